// The renders' entry points: the arguments checked, the destination clipped, and the work
// handed to the point sampler (PointSampler.cpp) or the area average (AreaAverage.cpp).

#include "RenderInternals.h"

#include <stdexcept>

using namespace render;

void TIEBitmap::RenderToTBitmapEx(TBitmap& Dest, const TRenderRects& r,
                                  TIEResampleFilter filter) const {
    RenderBands(Dest, r, {}, filter);
}

std::pair<int, int> TIEBitmap::RenderBands(TBitmap& Dest, const TRenderRects& r,
                                           const std::function<void(int, int)>& rowsDone,
                                           TIEResampleFilter filter,
                                           std::vector<const uint8_t*>* rowsAt) const {
    if (rowsAt && rowsAt->size() < size_t(Dest.Height()))
        throw std::invalid_argument("RenderBands: fewer row addresses than rows");
    if (r.Empty() || !HasPixels()) return {0, 0};

    const auto [i0, i1, j0, j1] = ClipToDest(Dest, r);
    if (i0 >= i1 || j0 >= j1) return {0, 0};

    if (filter == TIEResampleFilter::rfAreaAverage) {
        const AverageJob job{*this,
                             Dest,
                             int(r.xDst + i0),
                             int(r.yDst + j0),
                             CoverTable(i0, i1, r.xSrc, r.dxSrc, r.dxDst, width_ - 1),
                             CoverTable(j0, j1, r.ySrc, r.dySrc, r.dyDst, height_ - 1)};
        return RunAverageJob(job, rowsDone);
    }

    RenderJob job{*this,
                  Dest,
                  int(r.xDst + i0),
                  SampleTable(i0, i1, r.xSrc, r.dxSrc, r.dxDst, width_ - 1),
                  SampleTable(j0, j1, r.ySrc, r.dySrc, r.dyDst, height_ - 1),
                  int(r.yDst + j0),
                  false,
                  {},
                  0};
    // A row left to another is that row in every column: only where the render writes them all.
    if (rowsAt && r.xDst + i0 == 0 && r.xDst + i1 == Dest.Width() && !HasAlphaChannel())
        job.rowsAt = rowsAt->data();
    return RunJob(job, *this, rowsDone, r.dxSrc, r.dxDst);
}

void TIEBitmap::RenderMappedToTBitmap(TBitmap& Dest, const TRenderRects& r, int refWidth,
                                      int refHeight, TIEResampleFilter filter) const {
    if (r.Empty() || !HasPixels() || refWidth <= 0 || refHeight <= 0) return;

    const auto [i0, i1, j0, j1] = ClipToDest(Dest, r);
    if (i0 >= i1 || j0 >= j1) return;

    if (filter == TIEResampleFilter::rfAreaAverage) {
        RunAverageJob(
            AverageJob{*this, Dest, int(r.xDst + i0), int(r.yDst + j0),
                       MappedCoverTable(i0, i1, r.xSrc, r.dxSrc, r.dxDst, width_, refWidth),
                       MappedCoverTable(j0, j1, r.ySrc, r.dySrc, r.dyDst, height_, refHeight)},
            {});
        return;
    }

    RenderJob job{*this,
                  Dest,
                  int(r.xDst + i0),
                  MappedTable(i0, i1, r.xSrc, r.dxSrc, r.dxDst, width_, refWidth),
                  MappedTable(j0, j1, r.ySrc, r.dySrc, r.dyDst, height_, refHeight),
                  int(r.yDst + j0),
                  false,
                  {},
                  0};
    // Consecutive columns are one run only when the mapping is one to one.
    RunJob(job, *this, {}, int64_t(r.dxSrc) * width_, int64_t(r.dxDst) * refWidth);
}
