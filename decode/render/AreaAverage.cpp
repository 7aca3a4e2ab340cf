// The area average (TIEResampleFilter::rfAreaAverage): the cover tables, the scalar loops for
// every source and the choice of loop for a job; the vector loops are in AreaAverageSimd.cpp.

#include "AreaAverage.h"

#include "Parallel.h"

#include <climits>
#include <stdexcept>

namespace render {

std::vector<Span> CoverTable(int64_t begin, int64_t end, int64_t start, int64_t dSrc, int64_t dDst,
                             int64_t last) {
    std::vector<Span> t(size_t(end - begin));
    for (int64_t i = begin; i < end; ++i) {
        const int64_t a = std::clamp<int64_t>(start + i * dSrc / dDst, 0, last);
        const int64_t b = std::clamp<int64_t>(start + (i + 1) * dSrc / dDst, a + 1, last + 1);
        t[size_t(i - begin)] = Span{int(a), int(b)};
    }
    return t;
}

// CoverTable for a bitmap of size pixels standing in for a reference of refSize: destination
// offset i covers reference positions [start + i * dSrc / dDst, start + (i + 1) * dSrc / dDst),
// which are this bitmap's indices [floor(that start * size / refSize), the larger of that + 1
// and floor(that end * size / refSize)), within [0, size). With size == refSize this is
// CoverTable. 128 bits for the same reason as MappedTable.
std::vector<Span> MappedCoverTable(int64_t begin, int64_t end, int64_t start, int64_t dSrc,
                                   int64_t dDst, int64_t size, int64_t refSize) {
    std::vector<Span> t(size_t(end - begin));
    const __int128 den = __int128(dDst) * refSize;
    const auto at = [&](int64_t i) {
        const __int128 num = (__int128(start) * dDst + __int128(i) * dSrc) * size;
        return num >= 0 ? num / den : -((-num + den - 1) / den);
    };
    for (int64_t i = begin; i < end; ++i) {
        const __int128 a = std::clamp<__int128>(at(i), 0, size - 1);
        const __int128 b = std::clamp<__int128>(at(i + 1), a + 1, size);
        t[size_t(i - begin)] = Span{int(a), int(b)};
    }
    return t;
}

namespace {

const uint8_t* Colours24(const TIEBitmap& src, int y, int x0, int, uint8_t*) {
    return src.ScanLine(y) + 3 * size_t(x0);
}

// The grey bytes themselves, one a pixel, for a loop that sums one channel for all three.
const uint8_t* GreyBytes(const TIEBitmap& src, int y, int x0, int, uint8_t*) {
    return src.ScanLine(y) + x0;
}

template <class Fetch>
const uint8_t* UnpackColours(const TIEBitmap& src, const Fetch& fetch, int y, int x0, int n,
                             uint8_t* buf) {
    const uint8_t* row = src.ScanLine(y);
    for (int i = 0; i < n; ++i) {
        const TRGB24 c = fetch(row, x0 + i);
        buf[3 * size_t(i)] = c.b;
        buf[3 * size_t(i) + 1] = c.g;
        buf[3 * size_t(i) + 2] = c.r;
    }
    return buf;
}
const uint8_t* Colours32(const TIEBitmap& src, int y, int x0, int n, uint8_t* buf) {
    return UnpackColours(src, Fetch32{}, y, x0, n, buf);
}
const uint8_t* Colours8g(const TIEBitmap& src, int y, int x0, int n, uint8_t* buf) {
    return UnpackColours(src, Fetch8g{}, y, x0, n, buf);
}
const uint8_t* Colours8p(const TIEBitmap& src, int y, int x0, int n, uint8_t* buf) {
    return UnpackColours(src, Fetch8p{src.Palette().data()}, y, x0, n, buf);
}
const uint8_t* Colours1g(const TIEBitmap& src, int y, int x0, int n, uint8_t* buf) {
    return UnpackColours(src, Fetch1g{}, y, x0, n, buf);
}

ColourRow ColoursFor(TIEPixelFormat pf) {
    switch (pf) {
    case TIEPixelFormat::ie1g:
        return Colours1g;
    case TIEPixelFormat::ie8g:
        return Colours8g;
    case TIEPixelFormat::ie8p:
        return Colours8p;
    case TIEPixelFormat::ie24RGB:
        break;
    case TIEPixelFormat::ie32RGB:
        return Colours32;
    }
    return Colours24;
}

// With an alpha plane: sums[3 * i + c] (+)= the colour bytes times their pixel's alpha, and
// weights[i] (+)= the alphas, over the rows, for pixels i < n.
template <class Acc>
void AddWeightedColumns(const uint8_t* const* rows, const uint8_t* const* alphas, int count,
                        size_t n, bool add, Acc* sums, Acc* weights) {
    for (size_t i = 0; i < n; ++i) {
        Acc b = 0, g = 0, r = 0, w = 0;
        if (add) {
            b = sums[3 * i];
            g = sums[3 * i + 1];
            r = sums[3 * i + 2];
            w = weights[i];
        }
        for (int k = 0; k < count; ++k) {
            const Acc a = alphas[k][i];
            const uint8_t* p = rows[k] + 3 * i;
            b += p[0] * a;
            g += p[1] * a;
            r += p[2] * a;
            w += a;
        }
        sums[3 * i] = b;
        sums[3 * i + 1] = g;
        sums[3 * i + 2] = r;
        weights[i] = w;
    }
}

// What divides one destination pixel's sums: the pixels it covers (times 255 with an alpha
// plane), half of that for the rounding, and its reciprocal multiplier.
struct Divisor {
    uint64_t div, half, mul;
};

template <bool kReciprocal> inline uint8_t Quotient(uint64_t n, const Divisor& d, int shift) {
    if constexpr (kReciprocal)
        return uint8_t(DivideByReciprocal(n, d.mul, shift));
    else
        return uint8_t(n / d.div);
}

// Per band: the divisors of each destination column for destination rows that cover a given
// number of source rows, made when first needed (a reduction has two or three such numbers).
class DivisorTables {
public:
    DivisorTables(const AverageJob& job, const AveragePlan& plan) : job_(job), plan_(plan) {}

    const Divisor* For(int rowCount) {
        for (const auto& [count, table] : tables_)
            if (count == rowCount) return table.data();
        if (tables_.size() == kKept) tables_.erase(tables_.begin());
        std::vector<Divisor> t(job_.cols.size());
        for (size_t k = 0; k < t.size(); ++k) {
            const uint64_t div =
                plan_.scale * uint64_t(rowCount) * uint64_t(job_.cols[k].end - job_.cols[k].first);
            t[k] =
                Divisor{div, div / 2, plan_.shift > 0 ? ReciprocalMultiplier(div, plan_.shift) : 0};
        }
        tables_.emplace_back(rowCount, std::move(t));
        return tables_.back().second.data();
    }

private:
    static constexpr size_t kKept = 8;
    const AverageJob& job_;
    const AveragePlan& plan_;
    std::vector<std::pair<int, std::vector<Divisor>>> tables_;
};

// Destination rows [j0, j1) of an opaque source.
template <class Acc, bool kReciprocal>
void AverageOpaqueRows(const AverageJob& job, const AveragePlan& plan, int64_t j0, int64_t j1) {
    const size_t n = job.cols.size();
    const size_t bytes = 3 * size_t(plan.width);
    std::vector<Acc> sums(bytes);
    std::vector<uint8_t> unpacked(Unpacks(plan.colours) ? kRowsPerSweep * bytes : 0);
    DivisorTables tables(job, plan);
    for (int64_t j = j0; j < j1; ++j) {
        if (CopiesRowAbove(job, j, j0)) continue;
        const Span rs = job.rows[size_t(j)];
        SumRows(job, plan, rs, unpacked.data(), sums.data());
        const Divisor* div = tables.For(rs.end - rs.first);
        uint8_t* dst = job.dest.ScanLine(job.dstY0 + int(j)) + 3 * size_t(job.dstX0);
        uint8_t* neg = job.negDest ? NegativeRow(job, j) : nullptr;
        for (size_t k = 0; k < n; ++k, dst += 3) {
            const Acc* p = sums.data() + 3 * size_t(job.cols[k].first - plan.x0);
            const int c = job.cols[k].end - job.cols[k].first;
            uint64_t b = 0, g = 0, r = 0;
            for (int t = 0; t < c; ++t, p += 3) {
                b += p[0];
                g += p[1];
                r += p[2];
            }
            const Divisor& d = div[k];
            dst[0] = Quotient<kReciprocal>(b + d.half, d, plan.shift);
            dst[1] = Quotient<kReciprocal>(g + d.half, d, plan.shift);
            dst[2] = Quotient<kReciprocal>(r + d.half, d, plan.shift);
            if (neg) {
                // The negative's pixels add up to 255 per pixel covered less these sums.
                const uint64_t all = 255 * d.div + d.half;
                neg[3 * k] = Quotient<kReciprocal>(all - b, d, plan.shift);
                neg[3 * k + 1] = Quotient<kReciprocal>(all - g, d, plan.shift);
                neg[3 * k + 2] = Quotient<kReciprocal>(all - r, d, plan.shift);
            }
        }
    }
}

// Destination rows [j0, j1) of a source with an alpha plane: the mean of each covered pixel
// blended over what the destination held, (s * a + d * (255 - a)) / 255, rounded once.
template <class Acc, bool kReciprocal>
void AverageAlphaRows(const AverageJob& job, const AveragePlan& plan, int64_t j0, int64_t j1) {
    const size_t n = job.cols.size();
    const size_t bytes = 3 * size_t(plan.width);
    std::vector<Acc> sums(bytes), weights(size_t(plan.width));
    std::vector<uint8_t> unpacked(Unpacks(plan.colours) ? kRowsPerSweep * bytes : 0);
    const uint8_t* rows[kRowsPerSweep];
    const uint8_t* alphas[kRowsPerSweep];
    DivisorTables tables(job, plan);
    for (int64_t j = j0; j < j1; ++j) {
        const Span rs = job.rows[size_t(j)];
        for (int sy = rs.first; sy < rs.end; sy += kRowsPerSweep) {
            const int count = std::min(kRowsPerSweep, rs.end - sy);
            for (int r = 0; r < count; ++r) {
                rows[r] = plan.colours(job.src, sy + r, plan.x0, plan.width,
                                       unpacked.data() + size_t(r) * bytes);
                alphas[r] = job.src.AlphaScanLine(sy + r) + plan.x0;
            }
            AddWeightedColumns(rows, alphas, count, size_t(plan.width), sy != rs.first, sums.data(),
                               weights.data());
        }
        const Divisor* div = tables.For(rs.end - rs.first);
        uint8_t* dst = job.dest.ScanLine(job.dstY0 + int(j)) + 3 * size_t(job.dstX0);
        for (size_t k = 0; k < n; ++k, dst += 3) {
            const size_t first = size_t(job.cols[k].first - plan.x0);
            const int c = job.cols[k].end - job.cols[k].first;
            const Acc* p = sums.data() + 3 * first;
            const Acc* w = weights.data() + first;
            uint64_t b = 0, g = 0, r = 0, a = 0;
            for (int t = 0; t < c; ++t, p += 3) {
                b += p[0];
                g += p[1];
                r += p[2];
                a += w[t];
            }
            const Divisor& d = div[k];
            const uint64_t rest = d.div - a;
            dst[0] = Quotient<kReciprocal>(b + dst[0] * rest + d.half, d, plan.shift);
            dst[1] = Quotient<kReciprocal>(g + dst[1] * rest + d.half, d, plan.shift);
            dst[2] = Quotient<kReciprocal>(r + dst[2] * rest + d.half, d, plan.shift);
        }
    }
}

template <class Rows>
void RunAverage(const AverageJob& job, const AveragePlan& plan, const Rows& rowsOf,
                const std::function<void(int, int)>& rowsDone) {
    // Bands of at least 64 Ki source pixels read: enough bands for a 4k reduction to spread
    // evenly over the threads.
    const int64_t perRow =
        std::max<int64_t>(1, int64_t(job.rows[0].end - job.rows[0].first) * int64_t(plan.width));
    ParallelFor(int64_t(job.rows.size()), std::max<int64_t>(1, (1 << 16) / perRow),
                [&](int64_t j0, int64_t j1) {
                    rowsOf(job, plan, j0, j1);
                    if (rowsDone) rowsDone(job.dstY0 + int(j0), job.dstY0 + int(j1));
                });
}
} // namespace

bool Unpacks(ColourRow colours) {
    return colours != Colours24 && colours != GreyBytes;
}

// Picks the sums' width and the way of dividing that the job's largest spans allow.
std::pair<int, int> RunAverageJob(const AverageJob& job,
                                  const std::function<void(int, int)>& rowsDone) {
    int minRows = INT_MAX, maxRows = 0, minCols = INT_MAX, maxCols = 0;
    for (const Span& s : job.rows) {
        minRows = std::min(minRows, s.end - s.first);
        maxRows = std::max(maxRows, s.end - s.first);
    }
    // The columns covered, whatever order the table gives them in.
    int first = INT_MAX, end = 0;
    for (const Span& s : job.cols) {
        minCols = std::min(minCols, s.end - s.first);
        maxCols = std::max(maxCols, s.end - s.first);
        first = std::min(first, s.first);
        end = std::max(end, s.end);
    }
    const bool alpha = job.src.HasAlphaChannel();
    AveragePlan plan{first, end - first,       minCols, maxCols, ColoursFor(job.src.PixelFormat()),
                     3,     alpha ? 255u : 1u, 0};
    const uint64_t minDiv = plan.scale * uint64_t(minRows) * uint64_t(minCols);
    const uint64_t maxDiv = plan.scale * uint64_t(maxRows) * uint64_t(maxCols);
    const bool reciprocal = maxDiv <= kMaxReciprocalDivisor;
    if (reciprocal) plan.shift = ReciprocalShift(maxDiv);
    if (!alpha) {
        // A column of sums holds up to maxRows * 255.
        const bool narrow = uint64_t(maxRows) * 255 <= UINT16_MAX;
#if defined(__SSE2__)
        if (const int shift = NarrowShift(minDiv, maxDiv)) {
            plan.shift = shift;
            if (job.src.PixelFormat() == TIEPixelFormat::ie8g) {
                plan.colours = GreyBytes;
                plan.channels = 1;
                RunAverage(job, plan, AverageNarrowRows<1>, rowsDone);
            } else {
                RunAverage(job, plan, AverageNarrowRows<3>, rowsDone);
            }
        } else
#endif
            if (narrow && reciprocal)
            RunAverage(job, plan, AverageOpaqueRows<uint16_t, true>, rowsDone);
        else if (narrow)
            RunAverage(job, plan, AverageOpaqueRows<uint16_t, false>, rowsDone);
        else if (reciprocal)
            RunAverage(job, plan, AverageOpaqueRows<uint64_t, true>, rowsDone);
        else
            RunAverage(job, plan, AverageOpaqueRows<uint64_t, false>, rowsDone);
    } else {
        // Up to maxRows * 255 * 255; where that needs 64 bits, the divisors are past the
        // reciprocals too.
        if (uint64_t(maxRows) * 255 * 255 > UINT32_MAX)
            RunAverage(job, plan, AverageAlphaRows<uint64_t, false>, rowsDone);
        else if (reciprocal)
            RunAverage(job, plan, AverageAlphaRows<uint32_t, true>, rowsDone);
        else
            RunAverage(job, plan, AverageAlphaRows<uint32_t, false>, rowsDone);
    }
    return {job.dstY0, job.dstY0 + int(job.rows.size())};
}
} // namespace render

using namespace render;

bool TIEBitmap::AveragesWithNegative() const {
    return pf_ == TIEPixelFormat::ie24RGB && !HasAlphaChannel();
}

std::pair<int, int>
TIEBitmap::RenderAveragesWithNegative(TBitmap& Dest, TBitmap& NegDest, int negDx, int negDy,
                                      const TRenderRects& r,
                                      const std::function<void(int, int)>& rowsDone) const {
    if (!AveragesWithNegative())
        throw std::invalid_argument("RenderAveragesWithNegative: not an opaque 24-bit bitmap");
    if (r.Empty() || !HasPixels()) return {0, 0};
    const auto [i0, i1, j0, j1] = ClipToDest(Dest, r);
    if (i0 >= i1 || j0 >= j1) return {0, 0};
    const int64_t negX = int64_t(r.xDst) + i0 + negDx, negY = int64_t(r.yDst) + j0 + negDy;
    if (negX < 0 || negY < 0 || negX + (i1 - i0) > NegDest.Width() ||
        negY + (j1 - j0) > NegDest.Height())
        throw std::invalid_argument("RenderAveragesWithNegative: the negative's render leaves "
                                    "its bitmap");
    AverageJob job{*this,
                   Dest,
                   int(r.xDst + i0),
                   int(r.yDst + j0),
                   CoverTable(i0, i1, r.xSrc, r.dxSrc, r.dxDst, width_ - 1),
                   CoverTable(j0, j1, r.ySrc, r.dySrc, r.dyDst, height_ - 1)};
    job.negDest = &NegDest;
    job.negX0 = int(negX);
    job.negY0 = int(negY);
    return RunAverageJob(job, rowsDone);
}

std::vector<TCoverSpan> CoverSpans(int64_t begin, int64_t end, int64_t start, int64_t dSrc,
                                   int64_t dDst, int size) {
    return render::CoverTable(begin, end, start, dSrc, dDst, int64_t(size) - 1);
}
