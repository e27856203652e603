#pragma once
// The program's course from start to end: set up the application, create the main window with
// the control, show it, run the event loop.

#include <functional>

class IMsRdpClient;
class QApplication;

using ControlFactory = std::function<IMsRdpClient*()>;

// Returns the exit code: 0 after a normal end; 1 when the main window (the control included)
// could not be created, after the "Application Error" box was closed.
int RunProgram(QApplication& app, const ControlFactory& createControl);
