#include "Regions.h"

#include "ColourDelta.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

// The mask grown by one pixel all round is labelled by runs: the runs of each grown row are
// joined with the runs of the row above them that they touch (8-connected: column spans that
// overlap or meet at a corner), in bands of rows on several threads, each band with a
// union-find of its own; the bands are then joined along their first rows, and each run's
// mask pixels are added to the region of its run's set.

namespace measure {

namespace {

struct TRun {
    int y, x0, x1; // columns [x0, x1) of the grown row y
};

struct TBandRuns {
    int y0 = 0, y1 = 0;
    std::vector<TRun> runs;
    // Index of the first run of each row y0 .. y1 (one past the last at the end).
    std::vector<uint32_t> rowStart;
    std::vector<uint32_t> parent; // band-local union-find
};

uint32_t Find(std::vector<uint32_t>& parent, uint32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// The earlier run stays the root, so that a set's root is its first run in row order.
void Union(std::vector<uint32_t>& parent, uint32_t a, uint32_t b) {
    a = Find(parent, a);
    b = Find(parent, b);
    if (a < b)
        parent[b] = a;
    else if (b < a)
        parent[a] = b;
}

// Joins the runs [a0, a1) of one row with the touching runs [b0, b1) of the next, ids offset
// by base into parent.
void JoinRows(const std::vector<TRun>& ra, uint32_t a0, uint32_t a1, const std::vector<TRun>& rb,
              uint32_t b0, uint32_t b1, std::vector<uint32_t>& parent, uint32_t baseA,
              uint32_t baseB) {
    uint32_t i = a0, j = b0;
    while (i < a1 && j < b1) {
        const TRun& p = ra[i];
        const TRun& q = rb[j];
        if (p.x1 < q.x0) {
            ++i;
        } else if (q.x1 < p.x0) {
            ++j;
        } else {
            Union(parent, baseA + i, baseB + j);
            if (p.x1 < q.x1)
                ++i;
            else
                ++j;
        }
    }
}

// The runs of the grown row y: where any of mask rows y - 1 .. y + 1 holds a pixel, widened
// by one column each way.
void GrownRuns(const TIEBitmap& mask, int y, std::vector<uint8_t>& v, std::vector<TRun>& out) {
    const int w = mask.Width(), h = mask.Height();
    const uint8_t* r0 = mask.ScanLine(std::max(y - 1, 0));
    const uint8_t* r1 = mask.ScanLine(y);
    const uint8_t* r2 = mask.ScanLine(std::min(y + 1, h - 1));
    uint8_t* d = v.data();
    for (int x = 0; x < w; ++x)
        d[x] = r0[x] | r1[x] | r2[x];
    int x = 0;
    while (x < w) {
        // Eight empty columns at a time.
        while (x + 8 <= w) {
            uint64_t word;
            std::memcpy(&word, d + x, 8);
            if (word) break;
            x += 8;
        }
        while (x < w && !d[x])
            ++x;
        if (x >= w) break;
        const int s = x;
        while (x < w && d[x])
            ++x;
        const int b = std::max(s - 1, 0), e = std::min(x + 1, w);
        if (!out.empty() && out.back().y == y && b <= out.back().x1)
            out.back().x1 = e;
        else
            out.push_back(TRun{y, b, e});
    }
}

struct TRunStats {
    int64_t pixels = 0;
    int x1 = std::numeric_limits<int>::max(), x2 = -1;
    double max = 0;
};

bool Before(const TRegion& a, const TRegion& b) {
    if (a.MaxDifference != b.MaxDifference) return a.MaxDifference > b.MaxDifference;
    if (a.Pixels != b.Pixels) return a.Pixels > b.Pixels;
    if (a.Y1 != b.Y1) return a.Y1 < b.Y1;
    return a.X1 < b.X1;
}

} // namespace

void RegionsPass(const TPairRows& pair, const TOptions& opt, const TIEBitmap& mask, TFigures& f,
                 TPasses& passes) {
    const int w = pair.Width(), h = pair.Height();
    std::mutex m;
    std::map<int, TBandRuns> bands;
    passes.Run(h, 8, [&](int64_t y0, int64_t y1) {
        TBandRuns band;
        band.y0 = int(y0);
        band.y1 = int(y1);
        std::vector<uint8_t> v(static_cast<size_t>(w));
        for (int y = band.y0; y < band.y1 && !passes.Stop(); ++y) {
            band.rowStart.push_back(uint32_t(band.runs.size()));
            GrownRuns(mask, y, v, band.runs);
        }
        band.rowStart.push_back(uint32_t(band.runs.size()));
        band.parent.resize(band.runs.size());
        for (uint32_t i = 0; i < band.parent.size(); ++i)
            band.parent[i] = i;
        for (size_t r = 1; r + 1 < band.rowStart.size(); ++r)
            JoinRows(band.runs, band.rowStart[r - 1], band.rowStart[r], band.runs, band.rowStart[r],
                     band.rowStart[r + 1], band.parent, 0, 0);
        const std::lock_guard lock(m);
        bands.emplace(band.y0, std::move(band));
    });

    // One union-find over all runs, in row order; the bands joined where they meet.
    uint64_t count = 0;
    for (const auto& [y, b] : bands)
        count += b.runs.size();
    if (count >= std::numeric_limits<uint32_t>::max())
        throw EIEError("The pictures differ in too many separate places to count the regions");
    std::vector<uint32_t> parent(count);
    std::vector<const TBandRuns*> order;
    std::vector<uint32_t> base;
    uint32_t next = 0;
    for (auto& [y, b] : bands) {
        for (uint32_t i = 0; i < b.runs.size(); ++i)
            parent[next + i] = next + Find(b.parent, i);
        if (!order.empty()) {
            const TBandRuns& a = *order.back();
            const size_t last = a.rowStart.size() - 2;
            JoinRows(a.runs, a.rowStart[last], a.rowStart[last + 1], b.runs, b.rowStart[0],
                     b.rowStart[1], parent, base.back(), next);
        }
        order.push_back(&b);
        base.push_back(next);
        next += uint32_t(b.runs.size());
    }
    std::vector<uint32_t> id(count);
    uint32_t regions = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t r = Find(parent, i);
        id[i] = r == i ? regions++ : id[r];
    }

    // Each run's mask pixels: how many, their columns, their largest difference.
    std::vector<TRunStats> stats(count);
    const TMetricTest test(opt.Metric, opt.Threshold);
    passes.Run(h, 8, [&](int64_t y0, int64_t y1) {
        TPairRows::TReader reader(pair, 1);
        size_t k = size_t(std::upper_bound(order.begin(), order.end(), int(y0),
                                           [](int y, const TBandRuns* b) { return y < b->y0; }) -
                          order.begin()) -
                   1;
        for (int y = int(y0); y < int(y1) && !passes.Stop(); ++y) {
            while (y >= order[k]->y1)
                ++k;
            const TBandRuns& b = *order[k];
            const uint32_t bandBase = base[k];
            const uint32_t r0 = b.rowStart[size_t(y - b.y0)], r1 = b.rowStart[size_t(y - b.y0 + 1)];
            if (r0 == r1) continue;
            const uint8_t* row = mask.ScanLine(y);
            const TRgba* pa = nullptr;
            const TRgba* pb = nullptr;
            if (opt.Metric != TMetric::Channel) {
                pa = reader.Image(y);
                pb = reader.Other(y);
            }
            for (uint32_t r = r0; r < r1; ++r) {
                TRunStats& s = stats[bandBase + r];
                for (int x = b.runs[r].x0; x < b.runs[r].x1; ++x) {
                    if (!row[x]) continue;
                    ++s.pixels;
                    s.x1 = std::min(s.x1, x);
                    s.x2 = x;
                    s.max = std::max(s.max, pa ? test.Value(pa[x], pb[x]) : double(row[x]));
                }
            }
        }
    });

    std::vector<TRegion> all(regions);
    std::vector<bool> seen(regions);
    for (size_t k = 0; k < order.size(); ++k) {
        const TBandRuns& b = *order[k];
        for (uint32_t r = 0; r < b.runs.size(); ++r) {
            const TRunStats& s = stats[base[k] + r];
            if (s.pixels == 0) continue;
            const uint32_t i = id[base[k] + r];
            TRegion& g = all[i];
            const int y = b.runs[r].y;
            if (!seen[i]) {
                seen[i] = true;
                g = TRegion{s.x1, y, s.x2, y, 0, 0};
            }
            g.X1 = std::min(g.X1, s.x1);
            g.X2 = std::max(g.X2, s.x2);
            g.Y2 = y;
            g.Pixels += s.pixels;
            g.MaxDifference = std::max(g.MaxDifference, s.max);
        }
    }
    const size_t listed = std::min(all.size(), kMaxRegionsListed);
    std::partial_sort(all.begin(), all.begin() + std::ptrdiff_t(listed), all.end(), Before);
    all.resize(listed);
    f.RegionsCounted = true;
    f.RegionCount = regions;
    f.Regions = std::move(all);
}

} // namespace measure
