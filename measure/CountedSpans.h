#pragma once
// The columns of a grid row that count: the row less the ignored rectangles that cross it.

#include "Measure.h"

#include <utility>
#include <vector>

namespace measure {

class TCountedSpans {
public:
    TCountedSpans(const std::vector<TIgnoreRect>& ignore, int width)
        : ignore_(ignore), width_(width) {}
    // The spans [begin, end) of row y that no rectangle covers, left to right, disjoint and
    // not empty. Valid until the next call.
    const std::vector<std::pair<int, int>>& Row(int y);

private:
    const std::vector<TIgnoreRect>& ignore_;
    int width_;
    std::vector<std::pair<int, int>> covered_, spans_;
};

} // namespace measure
