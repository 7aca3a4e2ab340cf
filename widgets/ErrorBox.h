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
