// The one symbol libveskor-rdp-session.so exports (everything else stays hidden): what the
// module is, and how to make its sessions. SessionModule (control/) reads it after loading.

#include "FreeRdpSessions.h"
#include "SessionModuleInterface.h"
#include "VeskorBuildId.h"

extern "C" __attribute__((visibility("default"))) const SessionModuleInfo* veskorSessionModule()
{
    static const SessionModuleInfo info{
        sessionInterfaceVersion,
        VESKOR_BUILD_ID,
        [] { return static_cast<SessionFactory*>(makeFreeRdpSessions().release()); },
    };
    return &info;
}
