// The main window's layout, menus, help text, contact command and close confirmation.

#include "ModalTesting.h"
#include "TestWindow.h"
#include "UrlRecorder.h"

#include "InfoMessage.h"
#include "PanelStatusBar.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Drives a real window and checks its design, its two message boxes, the contact link and the
// question asked on closing. Captions turns a menu into a list of strings, with "-" for a
// separator, so that a whole menu is compared at once. Tests that measure or close the window show
// it and wait until it is exposed, since sizes and the native window are not settled before that.
// Tests that open a box install a ModalAnswer first, because the triggering call does not return
// until the box is closed.
QStringList Captions(const QList<QAction*>& actions)
{
    QStringList captions;
    for (QAction* a : actions)
        captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return captions;
}

} // namespace

TEST(MainWindow, HasTheDesignedCaptionMenusAndFont)
{
    TestWindow t;
    TfrmRdp& w = *t.window;
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Veskor远程桌面V1.0(x86)"));
    EXPECT_EQ(Captions(w.MainMenu1->actions()),
              (QStringList{"文件(&F)", "远程桌面站点(&D)", "操作控制(&C)", "帮助(&H)"}));
    EXPECT_EQ(Captions(w.F1->actions()), (QStringList{"站点管理...", "-", "退出(&X)"}));
    EXPECT_EQ(Captions(w.C1->actions()),
              (QStringList{"全屏显示(&U)", "-", "退出全全屏(&N)", "-", "断开远程(&T)"}));
    EXPECT_EQ(Captions(w.H1->actions()),
              (QStringList{"使用说明(&R)", QStringLiteral("开发邮箱：") + VESKOR_CONTACT_EMAIL}));
    // The captions show the texts; these lists also pin which member stands at which place, so two
    // swapped members would be noticed.
    EXPECT_EQ(w.F1->actions(), (QList<QAction*>{w.N7, w.N6, w.X1}));
    EXPECT_EQ(w.C1->actions(), (QList<QAction*>{w.N2, w.N3, w.N4, w.N5, w.T1}));
    EXPECT_EQ(w.H1->actions(), (QList<QAction*>{w.R1, w.E1}));
    for (QAction* a : {w.X1, w.N2, w.N4, w.T1, w.R1, w.E1, w.N7}) {
        EXPECT_TRUE(a->shortcut().isEmpty());
        EXPECT_FALSE(a->isCheckable());
        EXPECT_TRUE(a->icon().isNull());
    }
    // Qt reports -1 here for a font sized in points, so this also demands a size given in pixels.
    EXPECT_EQ(w.font().pixelSize(), 12);
    // This is the family asked for, not the one the system resolves, so the test does not depend
    // on the font being installed. For an empty list, value(0) gives an empty string instead of
    // failing.
    EXPECT_EQ(w.font().families().value(0), QStringLiteral("微软雅黑"));
    EXPECT_EQ(w.N1->font().pixelSize(), 12) << "menus inherit the window's font";
}

TEST(MainWindow, ControlFillsThePanelAboveTheStatusBarAndIsShownMaximised)
{
    TestWindow t;
    TfrmRdp& w = *t.window;
    EXPECT_EQ(w.rdp, t.rdp);
    EXPECT_EQ(w.rdp->parentWidget(), w.Panel1);
    EXPECT_EQ(w.centralWidget(), w.Panel1);
    EXPECT_EQ(w.statusBar(), w.sb1);
    EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);
    EXPECT_FALSE(w.isVisible()) << "the program shows the window, not the constructor";

    // The window is built maximised; without this reset it would open at the screen's size and the
    // restored bounds could not be measured.
    w.setWindowState(Qt::WindowNoState);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Restored bounds: the client area below the menu bar is 1289 x 617 at 195, 234.
    EXPECT_EQ(w.pos(), QPoint(195, 234));
    EXPECT_EQ(w.size(), QSize(1289, 617 + w.MainMenu1->height()));
    // The status bar takes 19 of the 617 pixels below the menu, which leaves 598 for the panel.
    EXPECT_EQ(w.Panel1->size(), QSize(1289, 598));
    // The control's geometry is relative to the panel, so equality with rect() means it starts at
    // 0, 0 and leaves no margin.
    EXPECT_EQ(w.rdp->geometry(), w.Panel1->rect());
    EXPECT_EQ(w.Panel1->width(), w.width());
    EXPECT_EQ(w.sb1->height(), 19);
    EXPECT_TRUE(w.sb1->isSizeGripEnabled());
}

TEST(MainWindow, StatusPanelsAreSunkenAndTheLastReachesTheRightEnd)
{
    TestWindow t;
    TfrmRdp& w = *t.window;
    w.setWindowState(Qt::WindowNoState);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The two fixed panels take 600 pixels, so the third has to absorb the change: about 300
    // remain at width 900 and about 1000 at 1600, less the room for the grip.
    for (const int width : {1289, 900, 1600}) {
        SCOPED_TRACE(width);
        w.resize(width, 500);
        // Lets the pending resize and layout events run before positions are read.
        QTest::qWait(0);
        QApplication::processEvents();
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(w.sb1->panel(i)->frameShadow(), QFrame::Sunken);
            EXPECT_EQ(w.sb1->panel(i)->text(), QString());
        }
        // Positions are mapped into the status bar so that they share one origin, whatever widget
        // directly holds a panel.
        const auto xIn = [&](int i) { return w.sb1->panel(i)->mapTo(w.sb1, QPoint(0, 0)).x(); };
        EXPECT_EQ(w.sb1->panel(0)->width(), 300);
        EXPECT_EQ(w.sb1->panel(1)->width(), 300);
        // Panels 300 wide whose left edges are 300 apart neither overlap nor leave a gap.
        EXPECT_EQ(xIn(1) - xIn(0), 300);
        EXPECT_EQ(xIn(2) - xIn(1), 300);
        // Panel 2 ends where the status bar's room for panels ends (left of the size grip).
        const int rightEnd = xIn(2) + w.sb1->panel(2)->width();
        // The 24 pixels are the allowance for the size grip: at width 900 the last panel must
        // reach at least 876.
        EXPECT_GE(rightEnd, w.sb1->width() - 24);
    }
}

TEST(MainWindow, HelpShowsTheTenLinesJoinedByLfCrInAnInformationalMessage)
{
    TestWindow t;
    SeenMessage seen;
    ModalAnswer answer([&](QWidget* modal) {
        seen = inspectMessage(modal);
        ClickButton(modal, QStringLiteral("OK"));
    });
    t.window->R1->trigger();
    ASSERT_TRUE(answer.answered());

    // The separator is LF followed by CR, the reverse of the usual pair, and the ninth line is
    // empty. The text is compared as bytes, so a normalised line ending would fail.
    const QByteArray expected = "文件夹下建立\n\r"
                                "kaldrop.ini文件\n\r"
                                "[REMOTE0]  最后一位0，取数从0-100\n\r"
                                "Name=显示远程名称\n\r"
                                "Server=服务器IP地址或域名\n\r"
                                "UserName=登陆用户名\n\r"
                                "PassWord=登陆密码\n\r"
                                "Port=远程桌面端口，默认为3389\n\r"
                                "\n\r"
                                "[REMOTE0]，[REMOTE1],[REMOTE2]...，同时支持100个远程桌面使用！";
    EXPECT_EQ(seen.text.toUtf8(), expected);
    EXPECT_EQ(seen.caption, QStringLiteral("Veskor远程桌面V1.0(x86)"));
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_EQ(seen.buttons, QStringList{"OK"});
    EXPECT_EQ(seen.defaultButton, QStringLiteral("OK"));
    // Escape has to act as OK, since the box has no other button.
    EXPECT_EQ(seen.escapeButton, QStringLiteral("OK"));
    const QRect screen = t.window->screen()->availableGeometry();
    // The horizontal and vertical offsets are added, so 2 and 2 pixels still pass while 3 and 2 do
    // not. This leaves room for rounding.
    EXPECT_LE((seen.geometry.center() - screen.center()).manhattanLength(), 4)
        << "centred on the screen";
}

TEST(InformationalMessage, WrapsLongTextAtHalfTheScreensWidth)
{
    TestWindow t;
    SeenMessage seen;
    ModalAnswer answer([&](QWidget* modal) {
        seen = inspectMessage(modal);
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    // Eight characters repeated 120 times give 960 on a single line, with spaces as places to
    // break.
    const QString longLine = QString(QStringLiteral("很长的说明文字 ")).repeated(120);
    ShowInfoMessage(t.window.get(), longLine);
    ASSERT_TRUE(answer.answered());
    const int half = t.window->screen()->availableGeometry().width() / 2;
    // The label takes exactly half the available width, for example 960 on a screen 1920 wide.
    EXPECT_EQ(seen.labelWidth, half);
    // Wrapping is left to the label; no line breaks are inserted into the text itself.
    EXPECT_EQ(seen.text, longLine);
}

TEST(MainWindow, ContactItemOpensAMailtoOfTheAddressItShows)
{
    TestWindow t;
    UrlRecorder recorder;
    // While the handler is registered, Qt passes mailto addresses to the recorder's "open" slot,
    // so no mail program is started by the test.
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &recorder, "open");
    t.window->E1->trigger();
    // The handler is removed before the first ASSERT, which may leave the test early; otherwise Qt
    // would keep pointing to a recorder that no longer exists.
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));

    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls[0].toString(), QStringLiteral("mailto:") + VESKOR_CONTACT_EMAIL);
    EXPECT_EQ(t.window->E1->text(), QStringLiteral("开发邮箱：") + VESKOR_CONTACT_EMAIL);
}

// The question comes before the control is touched. Cancel and Escape record no calls at all, not
// even a session check; after OK the window closes even if the state cannot be read or the
// disconnect is refused.
TEST(CloseConfirmation, AsksAndOnlyOkEndsWithADisconnectWhenConnected)
{
    struct Case
    {
        const char* name;
        const char* answer; // button clicked, or "Esc"
        QList<std::int16_t> connected;
        QStringList failing;
        bool closes;
        QStringList calls;
    };
    const Case cases[] = {
        {"cancel while connected", "Cancel", {1}, {}, false, {}},
        {"escape", "Esc", {1}, {}, false, {}},
        {"ok while connected", "OK", {1}, {}, true, {"Connected", "Disconnect"}},
        {"ok while connecting", "OK", {2}, {}, true, {"Connected", "Disconnect"}},
        {"ok without session", "OK", {0}, {}, true, {"Connected"}},
        {"ok, disconnect refused", "OK", {1}, {"Disconnect"}, true, {"Connected", "Disconnect"}},
        {"ok, state unreadable", "OK", {1}, {"Connected"}, true, {"Connected"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestWindow t;
        t.rdp->connectedAnswers = c.connected;
        t.rdp->failing = QSet<QString>(c.failing.begin(), c.failing.end());
        t.window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(t.window.get()));

        SeenMessage seen;
        ModalAnswer answer([&](QWidget* modal) {
            seen = inspectMessage(modal);
            if (QString::fromLatin1(c.answer) == QStringLiteral("Esc"))
                QTest::keyClick(modal, Qt::Key_Escape);
            else
                ClickButton(modal, QString::fromLatin1(c.answer));
        });
        // Returns after the box has been answered, so the checks below see the final state of the
        // window.
        t.window->X1->trigger();

        ASSERT_TRUE(answer.answered());
        EXPECT_EQ(seen.caption, QStringLiteral("提示"));
        EXPECT_EQ(seen.text, QStringLiteral("是否退出Veskor远程桌面？"));
        EXPECT_EQ(seen.icon, QMessageBox::Question);
        EXPECT_EQ(seen.buttons.size(), 2);
        EXPECT_EQ(seen.defaultButton, QStringLiteral("OK"));
        EXPECT_EQ(t.window->isVisible(), !c.closes);
        EXPECT_EQ(t.rdp->calls, c.calls);
    }
}

// Two rounds show that a refused close leaves the question in place for the next request.
TEST(CloseConfirmation, EveryCloseRequestAsks)
{
    TestWindow t;
    t.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(t.window.get()));
    int asked = 0;
    for (int round = 0; round < 2; ++round) {
        // A new answer is set up for the box of each round.
        ModalAnswer answer([&](QWidget* modal) {
            ++asked;
            ClickButton(modal, QStringLiteral("Cancel"));
        });
        // The close box and Alt+F4 arrive as a close request from the window system.
        QCloseEvent request;
        // The request goes to the native window and not to the widget, so it takes Qt's own way to
        // the close handler. The native window exists because the window has been shown.
        QApplication::sendEvent(t.window->windowHandle(), &request);
        // A QCloseEvent starts out accepted, so false here means that the refusal travelled back
        // from the widget to the window system's request.
        EXPECT_FALSE(request.isAccepted());
    }
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(t.window->isVisible());
}
