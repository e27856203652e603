#pragma once
// The program's informational message: a modal box centred on the screen with the application
// title as caption, no icon, the text wrapped at half the screen's width and one "OK" button that
// is both the default and the escape button. Returns once the user has closed it.

class QString;
class QWidget;

namespace sites {

// parent: only its screen is used; the box is centred on that screen. May be null.
void ShowInfoMessage(QWidget* parent, const QString& text);

} // namespace sites
