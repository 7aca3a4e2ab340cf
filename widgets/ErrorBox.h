#pragma once
// The default error box and the one guard that every event handler runs through.

#include <QString>
#include <exception>
#include <functional>

class QWidget;

// The message the box shows for an exception: the innermost nested exception's message,
// with a full stop appended when its last character sorts after '.'.
QString ExceptionMessage(const std::exception& e);
QString FormatErrorText(const QString& message);

// Shows a modal critical message box: caption the application title (the program file's
// name), text as above. EAbort shows nothing.
void ShowException(std::exception_ptr e);

// Runs handler; any exception leaving it is shown by ShowException and swallowed.
void RunGuarded(const std::function<void()>& handler);

// RunGuarded for handlers that run inside a paint: the box would run its event loop inside the
// paint, and the repaints it causes would fail and open it again. The exception is shown once
// the paint is over (from the event loop); failures after it are dropped until a handler run
// here succeeds again, so a paint that keeps failing is reported once.
void RunGuardedInPaint(const std::function<void()>& handler);
