#pragma once
// A disconnect reason code in the user's words.

#include "DisconnectCodes.h"

#include <QString>

// One Simplified Chinese line saying why a session ended, with the code; empty for the reasons
// that are not failures (1, 2).
QString explainDisconnect(int reason);
