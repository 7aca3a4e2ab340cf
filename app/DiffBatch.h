#pragma once
// `splitview diff DIR_A DIR_B` and `splitview diff --pairs LIST`: every pair measured as two
// files are (batch/), printed as a table or JSON lines, with an HTML report and JUnit XML when
// asked for.

#include "CommandLine.h"

// Runs the batch of cl (folders in image and other, or a list in pairs) and returns the exit
// status: 2 when a pair could not be read, else 1 when one differs or is missing on a side, else
// 0. Throws EIEError for what stops the batch as a whole (a folder or list that cannot be read,
// a report that cannot be written).
int RunDiffBatch(const TDiffCommandLine& cl);
