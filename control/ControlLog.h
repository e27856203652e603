#pragma once
// The widget half's log category, silent unless switched on
// (QT_LOGGING_RULES='veskor.control.debug=true'). Never a password.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcControl)
