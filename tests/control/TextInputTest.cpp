// Typing through the local input method: what it commits reaches the test server as Unicode
// keyboard events, code unit by code unit, while keys stay scancodes. The input method itself is
// played by QInputMethodEvents, as Qt's input method plugins send them.

#include "TestServerSession.h"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using namespace std::chrono_literals;

namespace {

constexpr quint32 AKeycode = 38; // XKB keycode of A (evdev), RDP scancode 0x1e

void commit(QWidget& widget, const QString& text)
{
    QInputMethodEvent event;
    event.setCommitString(text);
    QCoreApplication::sendEvent(&widget, &event);
}

void preedit(QWidget& widget, const QString& text)
{
    QInputMethodEvent event(text, {});
    QCoreApplication::sendEvent(&widget, &event);
}

void key(QWidget& widget, QEvent::Type type, const QString& text)
{
    // What Qt's xcb platform delivers: the XKB keycode as the native scan code.
    QKeyEvent event(type, Qt::Key_A, Qt::NoModifier, AKeycode, 0, 0, text);
    QCoreApplication::sendEvent(&widget, &event);
}

// The keyboard lines of connection 1 in the server's log, "key 0x1e down", "unicode U+4F60 up".
std::vector<std::string> keyboardLines(const TestServer& server)
{
    std::vector<std::string> lines;
    std::istringstream in(server.log());
    const std::string prefix = "conn 1: ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix + "key ", 0) == 0 || line.rfind(prefix + "unicode ", 0) == 0)
            lines.push_back(line.substr(prefix.size()));
    }
    return lines;
}

std::vector<std::string> unicodeTyping(std::initializer_list<const char*> units)
{
    std::vector<std::string> lines;
    for (const char* unit : units) {
        lines.push_back(std::string("unicode U+") + unit + " down");
        lines.push_back(std::string("unicode U+") + unit + " up");
    }
    return lines;
}

} // namespace

TEST(TextInput, CommittedTextArrivesAsUnicodeAndKeysAsScancodes)
{
    struct Case
    {
        const char* name;
        std::function<void(QWidget&)> type;
        std::vector<std::string> server;
    };
    const Case cases[] = {
        // Chinese and an emoji outside the BMP: its surrogate pair goes as two units.
        {"Chinese and an emoji", [](QWidget& w) { commit(w, QStringLiteral("你好😀")); },
         unicodeTyping({"4F60", "597D", "D83D", "DE00"})},
        {"a plain key",
         [](QWidget& w) {
             key(w, QEvent::KeyPress, "a");
             key(w, QEvent::KeyRelease, "a");
         },
         {"key 0x1e down", "key 0x1e up"}},
        // Some input methods let the key through and commit its character too.
        {"a key that also commits its own text",
         [](QWidget& w) {
             key(w, QEvent::KeyPress, "a");
             commit(w, "a");
             key(w, QEvent::KeyRelease, "a");
         },
         {"key 0x1e down", "key 0x1e up"}},
        {"text committed while another key is held",
         [](QWidget& w) {
             key(w, QEvent::KeyPress, "a");
             commit(w, QStringLiteral("啊"));
             key(w, QEvent::KeyRelease, "a");
         },
         {"key 0x1e down", "unicode U+554A down", "unicode U+554A up", "key 0x1e up"}},
        // The input method took the press (and composed with it); its release goes nowhere.
        {"the release of a key the input method took",
         [](QWidget& w) {
             preedit(w, "n");
             key(w, QEvent::KeyRelease, "n");
             commit(w, QStringLiteral("你"));
         },
         unicodeTyping({"4F60"})},
        {"text still being composed stays here",
         [](QWidget& w) {
             preedit(w, "ni");
             preedit(w, "nih");
             commit(w, QStringLiteral("你"));
         },
         unicodeTyping({"4F60"})},
    };

    TestServer server;
    TestServerSession s(server);
    ASSERT_TRUE(s.connect());
    ASSERT_TRUE(server.waitForLog("conn 1: activated"));
    std::size_t seen = 0;
    int stops = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.type(*s.control);
        // A full stop after each case shows that everything before it has arrived.
        commit(*s.control, ".");
        ++stops;
        ASSERT_TRUE(server.waitForLog("conn 1: unicode U+002E up", 10s, stops)) << server.log();
        auto lines = keyboardLines(server);
        std::vector<std::string> got(lines.begin() + static_cast<std::ptrdiff_t>(seen),
                                     lines.end() - 2);
        EXPECT_EQ(got, c.server);
        seen = lines.size();
    }
}

TEST(TextInput, InputMethodIsOnOnlyInASessionAndItsWindowFollowsTheLastClick)
{
    TestServer server;
    TestServerSession s(server);
    auto& control = *s.control;
    EXPECT_FALSE(control.testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_FALSE(control.inputMethodQuery(Qt::ImEnabled).toBool());

    ASSERT_TRUE(s.connect());
    EXPECT_TRUE(control.testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_TRUE(control.inputMethodQuery(Qt::ImEnabled).toBool());
    // Before any click: the middle of the desktop.
    EXPECT_EQ(control.inputMethodQuery(Qt::ImCursorRectangle).toRect().topLeft(),
              control.rect().center());
    const auto hints = Qt::InputMethodHints(control.inputMethodQuery(Qt::ImHints).toInt());
    EXPECT_TRUE(hints.testFlag(Qt::ImhNoAutoUppercase));
    EXPECT_TRUE(hints.testFlag(Qt::ImhNoPredictiveText));

    QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint(200, 150));
    EXPECT_EQ(control.inputMethodQuery(Qt::ImCursorRectangle).toRect().topLeft(), QPoint(200, 150));

    // What is being composed shows at that place, over the desktop, until it is committed.
    ASSERT_TRUE(waitUntil([&] { return !control.desktopImage().isNull(); }, 20s));
    ASSERT_TRUE(waitUntil(
        [&] { return colourNear(renderedPixel(control, 202, 153), server.colour(), 24); }, 10s));
    preedit(control, "nihao");
    EXPECT_FALSE(colourNear(renderedPixel(control, 202, 153), server.colour(), 24));
    commit(control, QStringLiteral("你好"));
    EXPECT_TRUE(waitUntil(
        [&] { return colourNear(renderedPixel(control, 202, 153), server.colour(), 24); }, 10s));

    control.Disconnect();
    EXPECT_FALSE(control.testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_FALSE(control.inputMethodQuery(Qt::ImEnabled).toBool());
}
