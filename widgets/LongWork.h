#pragma once
// Long work (an Open) on a worker thread while the GUI thread goes on handling events: the
// window repaints, resizes and answers its Cancel button. One piece of work at a time in the
// whole application.
//
// Run blocks its caller (a handler on the GUI thread) in an event loop until the work has
// ended. After kShowProgressAfter the window's progress bar and Cancel button (SetControls)
// show the work's TProgress; Cancel, Esc or closing the window cancel it (the window closes
// once the work has stopped). The work must not touch widgets or anything the GUI thread
// uses while it runs; what it produces is taken over by the caller after Run returns.

#include "Progress.h"

#include <chrono>
#include <functional>

class QObject;
class QWidget;
class QProgressBar;
class QAbstractButton;

namespace longwork {

constexpr std::chrono::milliseconds kShowProgressAfter{300};

// The progress bar (range set here) and Cancel button that show the work of window; both are
// hidden except while Run shows them.
void SetControls(QWidget* window, QProgressBar* bar, QAbstractButton* cancel);

// Some work is running (inside Run). Handlers that would start another Open return at once.
bool Running();

// Runs f on the GUI thread once no work runs: at once when none runs, else queued after the
// running work has ended (after Run has returned to its caller). Not run when context has been
// destroyed by then. For a choice made while work runs that must not be lost.
void WhenIdle(QObject* context, std::function<void()> f);

// Runs work on a worker thread and returns when it has ended, rethrowing what it threw
// (EAbort when it was cancelled and stopped at a check of progress). window: whose controls
// show progress and whose closing cancels (may be null). Throws EIEError when work is already
// running.
void Run(QWidget* window, TProgress& progress, const std::function<void()>& work);

} // namespace longwork
