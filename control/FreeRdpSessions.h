#pragma once
// Private to the control's session module: the SessionFactory made of RdpSession.

#include "Session.h"

#include <memory>

std::unique_ptr<SessionFactory> makeFreeRdpSessions();
