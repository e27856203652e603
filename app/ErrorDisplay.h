#pragma once
// How failures that no command handles reach the user.
//
// The default error display: a modal box owned by the application with the failure's message,
// the application title as caption, the stop icon and OK; the program then goes on.
// The start-up failure box: captioned "Application Error", shown when the program cannot start.

#include <QString>

#include <exception>

// The message as shown: a "." is appended unless the message is empty or its last byte (UTF-8)
// sorts at or before "." byte by byte.
QString WithClosingDot(const QString& message);

// The failure's message (what() of a std::exception, read as UTF-8); empty for other kinds.
QString FailureMessage(std::exception_ptr failure);

// The failure's kind: the type's name, e.g. "EOleException".
QString FailureKind(std::exception_ptr failure);

// Releases a mouse grab held by one of the program's windows, then shows the box and returns once
// it is closed.
void ShowDefaultErrorDisplay(const QString& message);

// The text of the start-up failure box: the failure's kind and module, then its message.
QString StartupFailureText(std::exception_ptr failure);
void ShowStartupFailure(std::exception_ptr failure);
