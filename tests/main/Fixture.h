#pragma once
// The settings file that the site menu tests share (fixtures/kaldrop.ini).

#include <QByteArray>
#include <QFile>

inline QByteArray SiteMenuFixture()
{
    QFile file(QStringLiteral(MAIN_FIXTURE_DIR "/kaldrop.ini"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("fixture kaldrop.ini is missing");
    return file.readAll();
}
