#pragma once
// A control inside a host window (a widget with a layout, as the main window has it), set up to
// log on to a TestServer, with every event recorded, the full-screen and reconnect ones too.

#include "ControlHarness.h"
#include "TestServer.h"

#include <QVBoxLayout>
#include <QWidget>

#include <chrono>
#include <memory>

class TestServerSession
{
public:
    explicit TestServerSession(const TestServer& server, QSize size = QSize(1024, 768));
    ~TestServerSession();

    // Connects, accepts the certificate once, and waits for OnConnected.
    bool connect(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Points the control at another port (a proxy in front of the server).
    void setPort(int port);

    IsolatedConfig config;
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    QWidget host;
    TMsRdpClientNotSafeForScripting* control;
    EventLog log;
    // Those that EventLog leaves out.
    QStringList screenEvents;    // OnEnter/LeaveFullScreenMode, OnRequestGo/LeaveFullScreen
    QStringList reconnectEvents; // "OnAutoReconnecting(reason,attempt)"
};
