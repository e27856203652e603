// Session modules that are not this build's, for SessionModuleTest: built three times with
// FOREIGN_KIND 1 (an older module's entry point only), 2 (another interface version) and 3 (the
// same version from another build). None of them can make sessions.

#include "SessionModuleInterface.h"

#define EXPORTED extern "C" __attribute__((visibility("default")))

#if FOREIGN_KIND == 1
EXPORTED SessionFactory* veskorCreateSessionFactory()
{
    return nullptr;
}
#else
EXPORTED const SessionModuleInfo* veskorSessionModule()
{
#if FOREIGN_KIND == 2
    static const SessionModuleInfo info{sessionInterfaceVersion + 1, "any",
                                        [] { return static_cast<SessionFactory*>(nullptr); }};
#else
    static const SessionModuleInfo info{sessionInterfaceVersion, "1.0-another-build",
                                        [] { return static_cast<SessionFactory*>(nullptr); }};
#endif
    return &info;
}
#endif
