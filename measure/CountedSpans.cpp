#include "CountedSpans.h"

#include <algorithm>

namespace measure {

const std::vector<std::pair<int, int>>& TCountedSpans::Row(int y) {
    spans_.clear();
    covered_.clear();
    for (const TIgnoreRect& r : ignore_)
        if (r.Y1 <= y && y <= r.Y2) {
            const int b = std::max(r.X1, 0), e = std::min(r.X2 + 1, width_);
            if (b < e) covered_.emplace_back(b, e);
        }
    std::sort(covered_.begin(), covered_.end());
    int x = 0;
    for (const auto& [b, e] : covered_) {
        if (b > x) spans_.emplace_back(x, b);
        x = std::max(x, e);
    }
    if (x < width_) spans_.emplace_back(x, width_);
    return spans_;
}

} // namespace measure
