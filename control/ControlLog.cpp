/*
 * Defines the category with QtFatalMsg as its threshold, so lesser messages stay off until a
 * logging rule enables them.
 */
#include "ControlLog.h"

Q_LOGGING_CATEGORY(lcControl, "veskor.control", QtFatalMsg)
