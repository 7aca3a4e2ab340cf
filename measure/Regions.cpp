#include "Regions.h"

#include "ColourDelta.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The mask grown by one pixel all round is labelled by runs, in bands of rows on several threads:
// each grown row is a row of bits (64 columns a word), its runs come from where the bits start
// and end, and each run is joined with the runs of the row above that it touches (8-connected:
// column spans that overlap or meet at a corner) in a union-find of the band's own. Each run
// adds its row's mask pixels to its set as soon as the band is labelled; the bands' sets are then
// joined along the rows where the bands meet, one small union-find over sets, not runs.

namespace measure {

namespace {

using TWord = uint64_t;
constexpr int kBits = 64;

struct TRun {
    int x0, x1; // columns [x0, x1) of the grown row
};

// What a run or a set holds of the mask: its pixels, their box, their largest difference, and
// the first of them in row order (for a sort that never depends on how bands were cut).
struct TStats {
    int64_t pixels = 0;
    int x1 = std::numeric_limits<int>::max(), y1 = 0, x2 = -1, y2 = 0;
    int firstX = 0;
    double max = 0;

    void Add(const TStats& s) {
        if (s.pixels == 0) return;
        if (pixels == 0 || s.y1 < y1 || (s.y1 == y1 && s.firstX < firstX)) {
            if (pixels == 0 || s.y1 < y1) y1 = s.y1;
            firstX = s.firstX;
        }
        x1 = std::min(x1, s.x1);
        x2 = std::max(x2, s.x2);
        y2 = std::max(y2, s.y2);
        pixels += s.pixels;
        max = std::max(max, s.max);
    }
};

struct TBandSets {
    int y0 = 0, y1 = 0;
    // The runs of the band's first and last rows, and the set of each.
    std::vector<TRun> firstRuns, lastRuns;
    std::vector<uint32_t> firstSets, lastSets;
    std::vector<TStats> sets;
};

// Set bits of a word, without the processor's instruction (not in the x86-64 baseline).
int Bits(TWord v) {
    v = v - ((v >> 1) & 0x5555555555555555u);
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return int((v * 0x0101010101010101u) >> 56);
}

uint32_t Find(std::vector<uint32_t>& parent, uint32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

void Union(std::vector<uint32_t>& parent, uint32_t a, uint32_t b) {
    a = Find(parent, a);
    b = Find(parent, b);
    if (a < b)
        parent[b] = a;
    else if (b < a)
        parent[a] = b;
}

// Calls join(i, j) for each run i of ra that touches run j of rb (both left to right).
template <class Join>
void Touching(const TRun* ra, size_t na, const TRun* rb, size_t nb, const Join& join) {
    size_t i = 0, j = 0;
    while (i < na && j < nb) {
        if (ra[i].x1 < rb[j].x0) {
            ++i;
        } else if (rb[j].x1 < ra[i].x0) {
            ++j;
        } else {
            join(i, j);
            if (ra[i].x1 < rb[j].x1)
                ++i;
            else
                ++j;
        }
    }
}

// The mask row's pixels as bits.
void MaskBits(const uint8_t* row, int w, TWord* bits) {
    const int words = (w + kBits - 1) / kBits;
    std::fill(bits, bits + words, TWord(0));
    int x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; x + 16 <= w; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        const TWord set = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero))) & 0xFFFFu;
        bits[x / kBits] |= set << (x % kBits);
    }
#endif
    for (; x < w; ++x)
        if (row[x]) bits[x / kBits] |= TWord(1) << (x % kBits);
}

class TBandLabeller {
public:
    TBandLabeller(const TPairRows& pair, const TOptions& opt, const TIEBitmap& mask)
        : pair_(pair), mask_(mask), test_(opt.Metric, opt.Threshold),
          channel_(opt.Metric == TMetric::Channel), reader_(pair, 1),
          words_((pair.Width() + kBits - 1) / kBits) {
        for (auto& b : bits_)
            b.assign(size_t(words_), 0);
        grown_.assign(size_t(words_), 0);
    }

    TBandSets Label(int y0, int y1, const TPasses& passes) {
        TBandSets band;
        band.y0 = y0;
        band.y1 = y1;
        const int h = pair_.Height();
        // Mask rows y - 1, y, y + 1 as bits, in a ring.
        const auto bitsOf = [&](int y) { return bits_[size_t((y + 3) % 3)].data(); };
        if (y0 > 0) MaskBits(mask_.ScanLine(y0 - 1), pair_.Width(), bitsOf(y0 - 1));
        MaskBits(mask_.ScanLine(y0), pair_.Width(), bitsOf(y0));
        size_t previous = 0, previousEnd = 0;
        for (int y = y0; y < y1 && !passes.Stop(); ++y) {
            if (y + 1 < h) MaskBits(mask_.ScanLine(y + 1), pair_.Width(), bitsOf(y + 1));
            const TWord* above = y > 0 ? bitsOf(y - 1) : nullptr;
            const TWord* below = y + 1 < h ? bitsOf(y + 1) : nullptr;
            const size_t start = runs_.size();
            Runs(above, bitsOf(y), below);
            for (size_t r = start; r < runs_.size(); ++r)
                parent_.push_back(uint32_t(r));
            RowStats(y, start);
            if (y > y0)
                Touching(runs_.data() + previous, previousEnd - previous, runs_.data() + start,
                         runs_.size() - start, [&](size_t i, size_t j) {
                             Union(parent_, uint32_t(previous + i), uint32_t(start + j));
                         });
            if (y == y0) band.firstRuns.assign(runs_.begin() + std::ptrdiff_t(start), runs_.end());
            if (y == y1 - 1)
                band.lastRuns.assign(runs_.begin() + std::ptrdiff_t(start), runs_.end());
            previous = start;
            previousEnd = runs_.size();
        }
        // Sets numbered by their first run, and each run's stats added to its set.
        std::vector<uint32_t> setOf(runs_.size());
        for (uint32_t r = 0; r < runs_.size(); ++r) {
            const uint32_t root = Find(parent_, r);
            if (root == r) {
                setOf[r] = uint32_t(band.sets.size());
                band.sets.emplace_back();
            } else {
                setOf[r] = setOf[root];
            }
            band.sets[setOf[r]].Add(stats_[r]);
        }
        for (size_t i = 0; i < band.firstRuns.size(); ++i)
            band.firstSets.push_back(setOf[i]);
        const size_t lastStart = runs_.size() - band.lastRuns.size();
        for (size_t i = 0; i < band.lastRuns.size(); ++i)
            band.lastSets.push_back(setOf[lastStart + i]);
        return band;
    }

private:
    // The runs of the grown row around mask rows above, row, below (null outside).
    void Runs(const TWord* above, const TWord* row, const TWord* below) {
        for (int i = 0; i < words_; ++i)
            grown_[size_t(i)] = row[i] | (above ? above[i] : 0) | (below ? below[i] : 0);
        const int w = pair_.Width();
        int x0 = -1;     // where the open run started, -1 for none
        TWord carry = 0; // the previous word's last column, at bit 0
        for (int i = 0; i < words_; ++i) {
            const TWord v = grown_[size_t(i)];
            const TWord next = i + 1 < words_ ? grown_[size_t(i) + 1] : 0;
            // Widened by one column each way.
            const TWord d = v | (v << 1) | carry | (v >> 1) | (next << (kBits - 1));
            carry = v >> (kBits - 1);
            // Runs start where a column is set and the one left of it is not, and end where
            // it is the other way round; the two alternate.
            const TWord left = (d << 1) | (x0 >= 0 ? 1 : 0);
            for (TWord events = (d & ~left) | (~d & left); events; events &= events - 1) {
                const int c = i * kBits + std::countr_zero(events);
                if (x0 < 0) {
                    x0 = c;
                } else {
                    runs_.push_back(TRun{x0, std::min(c, w)});
                    x0 = -1;
                }
            }
        }
        if (x0 >= 0) runs_.push_back(TRun{x0, w});
    }

    // Each new run's mask pixels of row y.
    void RowStats(int y, size_t start) {
        const uint8_t* row = mask_.ScanLine(y);
        const TWord* bits = bits_[size_t((y + 3) % 3)].data();
        const TRgba* a = nullptr;
        const TRgba* b = nullptr;
        for (size_t r = start; r < runs_.size(); ++r) {
            TStats s;
            const int x0 = runs_[r].x0, x1 = runs_[r].x1;
            for (int i = x0 / kBits; i <= (x1 - 1) / kBits; ++i) {
                TWord v = bits[i];
                if (i == x0 / kBits) v &= ~TWord(0) << (x0 % kBits);
                if (i == (x1 - 1) / kBits && x1 % kBits) v &= ~(~TWord(0) << (x1 % kBits));
                if (!v) continue;
                if (s.pixels == 0) s.x1 = s.firstX = i * kBits + std::countr_zero(v);
                s.x2 = i * kBits + kBits - 1 - std::countl_zero(v);
                s.pixels += Bits(v);
            }
            if (s.pixels > 0) {
                s.y1 = s.y2 = y;
                if (channel_) {
                    int m = 0;
                    for (int x = s.x1; x <= s.x2; ++x)
                        m = std::max(m, int(row[x]));
                    s.max = m;
                } else {
                    if (!a) {
                        a = reader_.Image(y);
                        b = reader_.Other(y);
                    }
                    for (int x = s.x1; x <= s.x2; ++x)
                        if (row[x]) s.max = std::max(s.max, test_.Value(a[x], b[x]));
                }
            }
            stats_.push_back(s);
        }
    }

    const TPairRows& pair_;
    const TIEBitmap& mask_;
    const TMetricTest test_;
    const bool channel_;
    TPairRows::TReader reader_;
    const int words_;
    std::vector<TWord> bits_[3], grown_;
    std::vector<TRun> runs_;
    std::vector<uint32_t> parent_;
    std::vector<TStats> stats_;
};

bool Before(const TStats& a, const TStats& b) {
    if (a.max != b.max) return a.max > b.max;
    if (a.pixels != b.pixels) return a.pixels > b.pixels;
    if (a.y1 != b.y1) return a.y1 < b.y1;
    if (a.x1 != b.x1) return a.x1 < b.x1;
    return a.firstX < b.firstX;
}

} // namespace

void RegionsPass(const TPairRows& pair, const TOptions& opt, const TIEBitmap& mask, TFigures& f,
                 TPasses& passes) {
    std::mutex m;
    std::map<int, TBandSets> bands;
    passes.Run(pair.Height(), 16, [&](int64_t y0, int64_t y1) {
        TBandSets band = TBandLabeller(pair, opt, mask).Label(int(y0), int(y1), passes);
        const std::lock_guard lock(m);
        bands.emplace(int(y0), std::move(band));
    });

    // The bands' sets in one union-find, joined where the bands meet.
    std::vector<uint32_t> base;
    uint64_t count = 0;
    for (const auto& [y, b] : bands) {
        base.push_back(uint32_t(count));
        count += b.sets.size();
    }
    if (count >= std::numeric_limits<uint32_t>::max())
        throw EIEError("The pictures differ in too many separate places to count the regions");
    std::vector<uint32_t> parent(count);
    for (uint32_t i = 0; i < count; ++i)
        parent[i] = i;
    const TBandSets* above = nullptr;
    size_t k = 0;
    for (const auto& [y, b] : bands) {
        if (above)
            Touching(above->lastRuns.data(), above->lastRuns.size(), b.firstRuns.data(),
                     b.firstRuns.size(), [&](size_t i, size_t j) {
                         Union(parent, base[k - 1] + above->lastSets[i], base[k] + b.firstSets[j]);
                     });
        above = &b;
        ++k;
    }
    std::vector<TStats> regions;
    std::vector<uint32_t> regionOf(count);
    k = 0;
    for (const auto& [y, b] : bands) {
        for (uint32_t i = 0; i < b.sets.size(); ++i) {
            const uint32_t g = base[k] + i, root = Find(parent, g);
            if (root == g) {
                regionOf[g] = uint32_t(regions.size());
                regions.emplace_back();
            } else {
                regionOf[g] = regionOf[root];
            }
            regions[regionOf[g]].Add(b.sets[i]);
        }
        ++k;
    }
    const size_t listed = std::min(regions.size(), kMaxRegionsListed);
    std::partial_sort(regions.begin(), regions.begin() + std::ptrdiff_t(listed), regions.end(),
                      Before);
    f.RegionsCounted = true;
    f.RegionCount = int64_t(regions.size());
    f.Regions.clear();
    for (size_t i = 0; i < listed; ++i) {
        const TStats& s = regions[i];
        f.Regions.push_back(TRegion{s.x1, s.y1, s.x2, s.y2, s.pixels, s.max});
    }
}

} // namespace measure
