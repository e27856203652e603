#pragma once
// The SessionFactory made of RdpSession.

#include "Session.h"

#include <memory>

std::unique_ptr<SessionFactory> makeFreeRdpSessions();
