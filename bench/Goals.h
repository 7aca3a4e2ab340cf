#pragma once
// The run's table and its goal lines (for the program's main).

#include "Registry.h"

#include <QString>

#include <map>
#include <string>

namespace bench {

using TFigures = std::map<std::string, TFigure>; // by goal name

// Runs the registered cases (in the order of results.order in the table), prints the table of
// medians (to the error output when toErrorOutput), and fills results' medians and errors.
void RunTable(TResults& results, bool toErrorOutput);

// The figure of each built goal of process.
TFigures Figures(TProcess process, const TResults& results);
// Figures as text, one line per goal, and back (for the hidpi child's output).
std::string EncodeFigures(const TFigures& figures);
TFigures DecodeFigures(const QString& text);

// Prints one line per goal, in the goals' order; false when a goal the run wanted has no figure
// (after naming each such goal in the error output).
bool PrintGoals(const TFigures& figures);

} // namespace bench
