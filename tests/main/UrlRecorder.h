#pragma once
// Takes the place of the desktop's mail program: QDesktopServices hands it the URLs it would open.

#include <QObject>
#include <QUrl>

class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }
};
