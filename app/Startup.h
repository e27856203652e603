#pragma once
// The program's course from start to end: set up the application, create the main window with
// the control, show it, run the event loop.

#include <functional>

class IMsRdpClient;
class QApplication;

using ControlFactory = std::function<IMsRdpClient*()>;

// The program holds the passwords of every site in its memory: a crash must not leave them in a
// core file. Sets the core file size limit to 0, for good (soft and hard limit), before anything
// is read; processes the program starts inherit it.
void DisableCoreDumps();

// Returns the exit code: 0 after a normal end; 1 when the main window (the control included)
// could not be created, after the "Application Error" box was closed.
int RunProgram(QApplication& app, const ControlFactory& createControl);
