// The one symbol libveskor-rdp-session.so exports (everything else stays hidden); SessionModule
// looks it up after loading the module.

#include "FreeRdpSessions.h"
#include "SessionModule.h"

extern "C" __attribute__((visibility("default"))) SessionFactory* veskorCreateSessionFactory()
{
    return makeFreeRdpSessions().release();
}
