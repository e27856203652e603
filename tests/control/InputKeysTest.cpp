// Keys that need more than a scancode: Pause, and the lock keys told to the server on focus-in.

#include "ControlHarness.h"
#include "InputMapping.h"
#include "InputRecorder.h"
#include "LockKeys.h"
#include "ShadowServer.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

void sendKey(QWidget& widget, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers,
             quint32 xkbKeycode)
{
    // What Qt's xcb platform delivers: the XKB keycode as the native scan code.
    QKeyEvent event(type, key, modifiers, xkbKeycode, 0, 0);
    QCoreApplication::sendEvent(&widget, &event);
}

constexpr quint32 PauseKeycode = 127; // XKB keycode of Pause (evdev)
constexpr quint32 AKeycode = 38;
constexpr quint32 ControlKeycode = 37;

} // namespace

// Windows reads E1-prefixed Ctrl followed by Num Lock as Pause; FreeRDP's shadow server drops the
// prefix and plays the sequence on its X display as the two keys, each pressed once and released
// once. With Ctrl held the key is Break, which the server plays as the Pause key itself.
TEST(InputKeys, PauseGoesAsItsSequenceAndCtrlPauseAsTheKey)
{
    ShadowServer server;
    QTemporaryDir dir;
    InputRecorder recorder(server.display(), (dir.path() + "/input.log").toStdString(),
                           {.releases = true});
    IsolatedConfig config;
    auto prompts = std::make_shared<ScriptedPrompts>();
    TMsRdpClientNotSafeForScripting control{nullptr, prompts};
    EventLog log{control};
    control.resize(800, 600);
    control.setServer(QString::fromStdString(server.host()));
    control.setUserName(QString::fromStdString(server.user()));
    control.AdvancedSettings2().setRDPPort(server.port());
    control.AdvancedSettings2().setClearTextPassword(QString::fromStdString(server.password()));
    control.show();
    control.Connect();
    ASSERT_TRUE(log.waitFor("OnConnected", 20s)) << log.events();
    ASSERT_TRUE(waitUntil([&] { return !control.desktopImage().isNull(); }, 20s));

    sendKey(control, QEvent::KeyPress, Qt::Key_Pause, Qt::NoModifier, PauseKeycode);
    sendKey(control, QEvent::KeyRelease, Qt::Key_Pause, Qt::NoModifier, PauseKeycode);
    sendKey(control, QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier, ControlKeycode);
    sendKey(control, QEvent::KeyPress, Qt::Key_Pause, Qt::ControlModifier, PauseKeycode);
    sendKey(control, QEvent::KeyRelease, Qt::Key_Pause, Qt::ControlModifier, PauseKeycode);
    sendKey(control, QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier, ControlKeycode);
    // A last key shows that nothing more came of the above.
    sendKey(control, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, AKeycode);

    const std::vector<std::string> expected = {
        "key 37 Control_L",  "key 77 Num_Lock",    "keyup 37 Control_L",
        "keyup 77 Num_Lock", "key 37 Control_L",   "key 127 Pause",
        "keyup 127 Pause",   "keyup 37 Control_L", "key 38 a",
    };
    const auto lines = recorder.waitForLines(expected.size(), 10s);
    EXPECT_EQ(lines, expected);
    control.Disconnect();
}

// Fixed by the protocol (TS_SYNC_EVENT toggle flags), spelled out here on purpose.
TEST(InputKeys, LockKeyStatesBecomeSynchronizeFlags)
{
    struct Case
    {
        LockKeyStates states;
        std::uint16_t flags;
    };
    const Case cases[] = {
        {{}, 0x0},
        {{.capsLock = true}, 0x4},
        {{.numLock = true}, 0x2},
        {{.scrollLock = true}, 0x1},
        {{.capsLock = true, .numLock = true, .scrollLock = true}, 0x7},
    };
    for (const Case& c : cases) {
        const InputEvent event = synchronizeEvent(c.states);
        EXPECT_EQ(event.kind, InputEvent::Kind::Synchronize);
        EXPECT_EQ(event.flags, c.flags);
    }
}

// The offscreen platform has no keyboard to ask: nothing is claimed, so nothing is sent.
TEST(InputKeys, LockKeysAreUnknownWithoutX11)
{
    EXPECT_FALSE(localLockKeyStates().has_value());
}
