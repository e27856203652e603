// Both windows rendered with their Chinese texts: the font must resolve to an installed CJK face
// (otherwise every caption turns into empty boxes). The pictures are kept in the build folder
// for a look by eye.
#include "SiteStore.h"
#include "Unit2.h"
#include "Unit3.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPixmap>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

void expectCjkFont(const QWidget& widget)
{
    const QFontInfo info(widget.font());
    EXPECT_TRUE(info.family() == QStringLiteral("微软雅黑") ||
                info.family().startsWith(QStringLiteral("Noto Sans CJK")) ||
                info.family() == QStringLiteral("WenQuanYi Micro Hei"))
        << info.family().toStdString();
    const QFontMetrics metrics(widget.font());
    for (QChar c : QStringLiteral("站点管理编辑服务器地址登陆密码远程端口确定取消"))
        EXPECT_TRUE(metrics.inFont(c)) << QString(c).toStdString();
}

} // namespace

TEST(SiteWindows, RenderTheirChineseTextsWithACjkFont)
{
    const std::filesystem::path out = SITES_SCREENSHOT_DIR;
    std::filesystem::create_directories(out);
    const std::filesystem::path file = out / "kaldrop.ini";
    SaveSiteTable(file, {{"", "办公室", "10.0.0.10", "admin", "abc123", "3389"},
                         {"", "家里", "home.example", "me", "secret", ""}});
    TfrmZdgl manager(nullptr, SiteTableIo::forFile(file));
    manager.show();
    manager.lv1->selectRow(1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&manager));
    expectCjkFont(manager);
    EXPECT_TRUE(manager.grab().save(QString::fromStdString((out / "site-manager.png").string())));

    TfrmEdit editor(nullptr);
    editor.edName->setText(QStringLiteral("家里"));
    editor.edServer->setText(QStringLiteral("home.example"));
    editor.edPassword->setText(QStringLiteral("secret"));
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
    expectCjkFont(editor);
    EXPECT_TRUE(editor.grab().save(QString::fromStdString((out / "site-editor.png").string())));
}
