#pragma once
// FreeRDP's callbacks for a session's client context, set up as the context is made.

#include <freerdp/freerdp.h>

// RDP_CLIENT_ENTRY_POINTS::ClientNew: points the instance's callbacks at the session's.
BOOL installSessionCallbacks(freerdp* instance, rdpContext* context);
