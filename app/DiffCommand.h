#pragma once
// `splitview diff IMAGE OTHER`: the comparison's figures without a window. Needs no display:
// no QApplication is made, and a QGuiApplication only where a reader draws (on the offscreen
// platform, chosen in its own arguments).

#include <QStringList>

// Runs the command on the arguments after "diff" and returns the exit status: 0 when no pixel
// is over the threshold, 1 when some are or the sizes differ without --allow-resize, 2 on an
// error (one line on standard error naming what went wrong).
int RunDiffCommand(const QStringList& args);
