// Program entry: the real remote desktop control in the main window.

#include "Startup.h"
#include "TMsRdpClient.h"
#include "VeskorApplication.h"

int main(int argc, char** argv)
{
    DisableCoreDumps();
    VeskorApplication app(argc, argv);
    return RunProgram(app, [] { return new TMsRdpClientNotSafeForScripting(); });
}
