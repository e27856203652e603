#pragma once
// FreeRDP's and WinPR's log (WLog) into the veskor.session.freerdp logging category, instead of
// straight onto the terminal. Only text messages pass; WLog's data, image and packet messages
// (hex dumps of protocol traffic) are dropped, whatever the level. ALSA's error messages (from
// FreeRDP's ALSA sound backend, looking for a device that may not be there) go there too, as
// debug messages.

// Once per process, before any other FreeRDP call: the root logger's level is read as FreeRDP's
// loggers are made. The level follows what the category has switched on (off by default).
void routeFreeRdpLog();
