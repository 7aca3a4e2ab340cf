#pragma once
// What a batch keeps of each pair for the files it writes at the end (the HTML report, the JUnit
// XML): the pair and its result without the list of regions, which those files do not show.

#include "Batch.h"

#include <cstddef>
#include <vector>

namespace batch {

struct TRecord {
    size_t Index = 0; // in the batch's list of pairs
    TPair Pair;
    TPairResult Result;
};

// The record of a result: its regions' list dropped (their count stays).
TRecord Recorded(size_t index, const TPair& pair, TPairResult&& result);

// records sorted as the list sorted by difference (MoreDifferent), most different first.
void SortByDifference(std::vector<TRecord>& records);

// Writes pairs as JUnit XML test cases into path, one a pair in the given order (classname
// "splitview diff", name the pair's name, time its seconds): a pair that differs or is missing
// on a side has a <failure>, one that cannot be read an <error>, each with its type (StatusKey)
// and a message. Throws EIEError naming the file when it cannot be written.
void WriteJUnit(const QString& path, const std::vector<TRecord>& records,
                const measure::TOptions& opt);

} // namespace batch
