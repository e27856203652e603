#pragma once
// The session module's log categories. Silent unless switched on, e.g.
//     QT_LOGGING_RULES='veskor.session*.debug=true'
// veskor.session is our own code, veskor.session.freerdp what FreeRDP and WinPR say (FreeRdpLog).
// Nothing logged here may carry a password.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcSession)
Q_DECLARE_LOGGING_CATEGORY(lcFreeRdp)
