#pragma once
// Look and placement shared by the site manager and the site editor.

class QFont;
class QWidget;

namespace sites {

// The windows' font: "微软雅黑" where installed, else the CJK fonts Debian ships, at the given
// character height in pixels.
QFont windowFont(int pixelSize);

// Moves the window so it is centred over mainWindow, with a negative left or top clamped to 0.
// Does nothing without a main window (the window keeps Qt's own placement).
void centreOverMainWindow(QWidget* window, const QWidget* mainWindow);

} // namespace sites
