// The point sampler: each destination pixel takes one source pixel, by tables of the source
// column for each destination column and the source row for each destination row.

#include "RenderInternals.h"

#include "Parallel.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace render {
namespace {

inline uint8_t Blend(uint8_t s, uint8_t d, unsigned a) {
    return uint8_t((s * a + d * (255 - a) + 127) / 255);
}

// One destination row span: n pixels from the column table into dst.
template <class Fetch>
void OpaqueRow(const Fetch& fetch, const uint8_t* srcRow, const int* cols, int n, uint8_t* dst) {
    for (int k = 0; k < n; ++k, dst += 3) {
        const TRGB24 c = fetch(srcRow, cols[k]);
        dst[0] = c.b;
        dst[1] = c.g;
        dst[2] = c.r;
    }
}

// The 24-bit case of OpaqueRow: four-byte loads and stores, the fourth byte of each store
// overwritten by the next pixel; the last pixel, and sources whose four-byte read would leave
// the row, go bytewise.
inline void OpaqueRow24(const uint8_t* srcRow, const uint32_t* offsets, int wideCount, int n,
                        uint8_t* dst) {
    const int wide = std::min(wideCount, n - 1);
    int k = 0;
    for (; k < wide; ++k) {
        uint32_t v;
        std::memcpy(&v, srcRow + offsets[k], 4);
        std::memcpy(dst + 3 * size_t(k), &v, 4);
    }
    for (; k < n; ++k) {
        const uint8_t* p = srcRow + offsets[k];
        uint8_t* d = dst + 3 * size_t(k);
        d[0] = p[0];
        d[1] = p[1];
        d[2] = p[2];
    }
}

template <class Fetch>
void BlendRow(const Fetch& fetch, const uint8_t* srcRow, const uint8_t* alphaRow, const int* cols,
              int n, uint8_t* dst) {
    for (int k = 0; k < n; ++k, dst += 3) {
        const int c = cols[k];
        const unsigned a = alphaRow[c];
        if (a == 0) continue;
        const TRGB24 s = fetch(srcRow, c);
        if (a == 255) {
            dst[0] = s.b;
            dst[1] = s.g;
            dst[2] = s.r;
        } else {
            dst[0] = Blend(s.b, dst[0], a);
            dst[1] = Blend(s.g, dst[1], a);
            dst[2] = Blend(s.r, dst[2], a);
        }
    }
}

// Rows [j0, j1) of the job. Each band starts from its own first row, so the result does not
// depend on how the rows were split.
template <class Fetch>
void RenderRows(const RenderJob& job, const Fetch& fetch, size_t bytesPP, int64_t j0, int64_t j1) {
    const int n = int(job.cols.size());
    const int* cols = job.cols.data();
    const bool alpha = job.src.HasAlphaChannel();
    const size_t spanBytes = size_t(n) * 3;
    int prevRow = -1;
    uint8_t* prevDst = nullptr;
    for (int64_t j = j0; j < j1; ++j) {
        const int sy = job.rows[size_t(j)];
        uint8_t* dst = job.dest.ScanLine(job.dstY0 + int(j)) + 3 * size_t(job.dstX0);
        const uint8_t* srcRow = job.src.ScanLine(sy);
        if (alpha) {
            BlendRow(fetch, srcRow, job.src.AlphaScanLine(sy), cols, n, dst);
            continue;
        }
        if (sy == prevRow && job.rowsAt) {
            job.rowsAt[job.dstY0 + j] = prevDst;
            continue;
        }
        if (sy == prevRow) {
            // Enlarging repeats source rows: the row just written is the answer.
            std::memcpy(dst, prevDst, spanBytes);
        } else if (bytesPP == 3 && job.contiguous) {
            std::memcpy(dst, srcRow + 3 * size_t(cols[0]), spanBytes);
        } else if (bytesPP == 3) {
            OpaqueRow24(srcRow, job.offsets.data(), job.wideCount, n, dst);
        } else {
            OpaqueRow(fetch, srcRow, cols, n, dst);
        }
        if (job.rowsAt) job.rowsAt[job.dstY0 + j] = dst;
        prevRow = sy;
        prevDst = dst;
    }
}

template <class Fetch>
void RunRender(const RenderJob& job, const Fetch& fetch, size_t bytesPP,
               const std::function<void(int, int)>& rowsDone) {
    const int64_t rowBytes = std::max<int64_t>(1, int64_t(job.cols.size()) * 3);
    ParallelFor(int64_t(job.rows.size()), RowsPerBand(rowBytes), [&](int64_t j0, int64_t j1) {
        RenderRows(job, fetch, bytesPP, j0, j1);
        if (rowsDone) rowsDone(job.dstY0 + int(j0), job.dstY0 + int(j1));
    });
}

} // namespace

// The quotient and remainder of i * dSrc / dDst are stepped from one offset to the next: a
// division per entry took as long as the rest of a zoom's set-up.
std::vector<int> SampleTable(int64_t begin, int64_t end, int64_t start, int64_t dSrc, int64_t dDst,
                             int64_t last) {
    std::vector<int> t(size_t(std::max<int64_t>(0, end - begin)));
    int64_t q = begin * dSrc / dDst, r = begin * dSrc % dDst;
    const int64_t stepQ = dSrc / dDst, stepR = dSrc % dDst;
    for (int& v : t) {
        v = int(std::clamp<int64_t>(start + q, 0, last));
        q += stepQ;
        r += stepR;
        if (r >= dDst) {
            r -= dDst;
            ++q;
        }
    }
    return t;
}

namespace {

// Fills the job's derived fields once its tables are filled.
void PrepareJob(RenderJob& job, const TIEBitmap& src, int64_t dxSrc, int64_t dxDst) {
    job.contiguous = job.cols.back() - job.cols.front() == int(job.cols.size()) - 1 &&
                     (dxSrc == dxDst || job.cols.size() == 1);
    if (src.PixelFormat() == TIEPixelFormat::ie24RGB && !job.contiguous && !src.HasAlphaChannel()) {
        job.offsets.resize(job.cols.size());
        for (size_t k = 0; k < job.cols.size(); ++k) {
            job.offsets[k] = uint32_t(3 * job.cols[k]);
            if (job.offsets[k] + 4 <= src.RowLen()) job.wideCount = int(k) + 1;
        }
    }
}

// Calls f(fetch, bytes per pixel) with the fetcher of src's pixel format.
template <class F> void WithFetch(const TIEBitmap& src, const F& f) {
    switch (src.PixelFormat()) {
    case TIEPixelFormat::ie1g:
        f(Fetch1g{}, size_t(0));
        break;
    case TIEPixelFormat::ie8g:
        f(Fetch8g{}, size_t(1));
        break;
    case TIEPixelFormat::ie8p:
        f(Fetch8p{src.Palette().data()}, size_t(1));
        break;
    case TIEPixelFormat::ie24RGB:
        f(Fetch24{}, size_t(3));
        break;
    case TIEPixelFormat::ie32RGB:
        f(Fetch32{}, size_t(4));
        break;
    }
}

} // namespace

// Picks the row loop for the pixel format.
std::pair<int, int> RunJob(RenderJob& job, const TIEBitmap& src,
                           const std::function<void(int, int)>& rowsDone, int64_t dxSrc,
                           int64_t dxDst) {
    PrepareJob(job, src, dxSrc, dxDst);
    WithFetch(src,
              [&](const auto& fetch, size_t bytesPP) { RunRender(job, fetch, bytesPP, rowsDone); });
    return {job.dstY0, job.dstY0 + int(job.rows.size())};
}

// The product reaches about 2^79, hence 128 bits.
std::vector<int> MappedTable(int64_t begin, int64_t end, int64_t start, int64_t dSrc, int64_t dDst,
                             int64_t size, int64_t refSize) {
    std::vector<int> t(size_t(end - begin));
    const __int128 den = __int128(dDst) * refSize;
    for (int64_t i = begin; i < end; ++i) {
        const __int128 num = (__int128(start) * dDst + __int128(i) * dSrc) * size;
        const __int128 v = num >= 0 ? num / den : -((-num + den - 1) / den);
        t[size_t(i - begin)] = int(std::clamp<__int128>(v, 0, size - 1));
    }
    return t;
}

} // namespace render

using namespace render;

// The job's tables are made by the first Rows() call: a drawing left undrawn costs nothing.
struct [[gnu::visibility("hidden")]] TRowRender::Job {
    RenderJob job;
    int64_t i0, i1, j0, j1;
    TRenderRects rects;
    std::once_flag tables;
};

TRowRender::TRowRender(const TIEBitmap& src, TBitmap& Dest, const TRenderRects& r) {
    if (r.Empty() || !src.HasPixels()) return;
    const auto [i0, i1, j0, j1] = ClipToDest(Dest, r);
    if (i0 >= i1 || j0 >= j1) return;
    job_.reset(
        new Job{RenderJob{src, Dest, int(r.xDst + i0), {}, {}, int(r.yDst + j0), false, {}, 0},
                i0,
                i1,
                j0,
                j1,
                r,
                {}});
}

TRowRender::~TRowRender() = default;

int TRowRender::First() const {
    return job_ ? job_->job.dstY0 : 0;
}

int TRowRender::End() const {
    return job_ ? job_->job.dstY0 + int(job_->j1 - job_->j0) : 0;
}

void TRowRender::Rows(int y0, int y1) const {
    y0 = std::max(y0, First());
    y1 = std::min(y1, End());
    if (y0 >= y1) return;
    Job& j = *job_;
    std::call_once(j.tables, [&j] {
        const TIEBitmap& src = j.job.src;
        const TRenderRects& r = j.rects;
        j.job.cols = SampleTable(j.i0, j.i1, r.xSrc, r.dxSrc, r.dxDst, src.Width() - 1);
        j.job.rows = SampleTable(j.j0, j.j1, r.ySrc, r.dySrc, r.dyDst, src.Height() - 1);
        PrepareJob(j.job, src, r.dxSrc, r.dxDst);
    });
    const RenderJob& job = j.job;
    WithFetch(job.src, [&](const auto& fetch, size_t bytesPP) {
        RenderRows(job, fetch, bytesPP, y0 - job.dstY0, y1 - job.dstY0);
    });
}
