#pragma once
// The control's connection state and every way it changes, in one table (GUI thread).

#include <cstdint>

// The values are what the control's Connected() member reports.
enum class ConnectionState : std::int16_t {
    Disconnected = 0,
    Connected = 1,
    Connecting = 2,
};

enum class ConnectionEvent {
    ConnectCalled,    // a session was created and started
    SessionConnected, // the session came up, or came back after a network loss
    SessionEnded,     // the session ended on its own (its last event)
    DisconnectCalled, // the user ended the session; its end is no longer waited for
};

constexpr ConnectionState nextState(ConnectionState state, ConnectionEvent event)
{
    switch (event) {
    case ConnectionEvent::ConnectCalled:
        return state == ConnectionState::Disconnected ? ConnectionState::Connecting : state;
    case ConnectionEvent::SessionConnected:
        return state == ConnectionState::Disconnected ? state : ConnectionState::Connected;
    case ConnectionEvent::SessionEnded:
    case ConnectionEvent::DisconnectCalled:
        return ConnectionState::Disconnected;
    }
    return state;
}
