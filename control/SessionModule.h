#pragma once
// Private to the control: the sessions from libveskor-rdp-session.so, loaded at first use.
//
// Linking FreeRDP into the program would make every start load it and the ~150 libraries it
// pulls in (codecs, FFmpeg), which costs more than the rest of the start-up together; most
// starts only show the site list. The module is looked up beside the running program (its real
// folder, links resolved), as installed and as built; never through a search path, so neither
// the working directory nor a sanitizer's interposed dlopen changes which file is loaded.

#include "Session.h"

#include <QString>

#include <memory>

class SessionModule final : public SessionFactory
{
public:
    static constexpr const char* fileName = "libveskor-rdp-session.so";

    // path: the module to load; empty for the one beside the program.
    explicit SessionModule(QString path = {});

    // Both throw EOleException when the module cannot be loaded.
    std::shared_ptr<Session> create(quint64 id, SessionSettings settings, QObject* receiver,
                                    SessionHandler* handler,
                                    std::shared_ptr<Session> predecessor) override;
    std::uint32_t rdpScancode(std::uint32_t nativeScanCode) override;

private:
    SessionFactory& loaded();

    QString m_path;
    std::unique_ptr<SessionFactory> m_factory;
};

// The function the module exports under this name.
extern "C" {
using CreateSessionFactory = SessionFactory* (*)();
}
constexpr const char* createSessionFactorySymbol = "veskorCreateSessionFactory";
