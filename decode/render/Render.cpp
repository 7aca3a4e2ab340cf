// The renders' entry points: the arguments checked, the destination clipped, and the work
// handed to the point sampler (PointSampler.cpp) or the area average (AreaAverage.cpp).

#include "RenderInternals.h"

#include <stdexcept>

using namespace render;

void TIEBitmap::RenderToTBitmapEx(TBitmap& Dest, int xDst, int yDst, int dxDst, int dyDst, int xSrc,
                                  int ySrc, int dxSrc, int dySrc, TIEResampleFilter filter) const {
    RenderBands(Dest, xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc, {}, filter);
}

std::pair<int, int> TIEBitmap::RenderBands(TBitmap& Dest, int xDst, int yDst, int dxDst, int dyDst,
                                           int xSrc, int ySrc, int dxSrc, int dySrc,
                                           const std::function<void(int, int)>& rowsDone,
                                           TIEResampleFilter filter,
                                           std::vector<const uint8_t*>* rowsAt) const {
    if (rowsAt && rowsAt->size() < size_t(Dest.Height()))
        throw std::invalid_argument("RenderBands: fewer row addresses than rows");
    if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0 || !HasPixels()) return {0, 0};

    const auto [i0, i1, j0, j1] = ClipToDest(Dest, xDst, yDst, dxDst, dyDst);
    if (i0 >= i1 || j0 >= j1) return {0, 0};

    if (filter == TIEResampleFilter::rfAreaAverage) {
        const AverageJob job{*this,
                             Dest,
                             int(xDst + i0),
                             int(yDst + j0),
                             CoverTable(i0, i1, xSrc, dxSrc, dxDst, width_ - 1),
                             CoverTable(j0, j1, ySrc, dySrc, dyDst, height_ - 1)};
        return RunAverageJob(job, rowsDone);
    }

    RenderJob job{*this,
                  Dest,
                  int(xDst + i0),
                  SampleTable(i0, i1, xSrc, dxSrc, dxDst, width_ - 1),
                  SampleTable(j0, j1, ySrc, dySrc, dyDst, height_ - 1),
                  int(yDst + j0),
                  false,
                  {},
                  0};
    // A row left to another is that row in every column: only where the render writes them all.
    if (rowsAt && xDst + i0 == 0 && xDst + i1 == Dest.Width() && !HasAlphaChannel())
        job.rowsAt = rowsAt->data();
    return RunJob(job, *this, rowsDone, dxSrc, dxDst);
}

void TIEBitmap::RenderMappedToTBitmap(TBitmap& Dest, int xDst, int yDst, int dxDst, int dyDst,
                                      int xSrc, int ySrc, int dxSrc, int dySrc, int refWidth,
                                      int refHeight, TIEResampleFilter filter) const {
    if (dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0 || !HasPixels() || refWidth <= 0 ||
        refHeight <= 0)
        return;

    const auto [i0, i1, j0, j1] = ClipToDest(Dest, xDst, yDst, dxDst, dyDst);
    if (i0 >= i1 || j0 >= j1) return;

    if (filter == TIEResampleFilter::rfAreaAverage) {
        RunAverageJob(AverageJob{*this, Dest, int(xDst + i0), int(yDst + j0),
                                 MappedCoverTable(i0, i1, xSrc, dxSrc, dxDst, width_, refWidth),
                                 MappedCoverTable(j0, j1, ySrc, dySrc, dyDst, height_, refHeight)},
                      {});
        return;
    }

    RenderJob job{*this,
                  Dest,
                  int(xDst + i0),
                  MappedTable(i0, i1, xSrc, dxSrc, dxDst, width_, refWidth),
                  MappedTable(j0, j1, ySrc, dySrc, dyDst, height_, refHeight),
                  int(yDst + j0),
                  false,
                  {},
                  0};
    // Consecutive columns are one run only when the mapping is one to one.
    RunJob(job, *this, {}, int64_t(dxSrc) * width_, int64_t(dxDst) * refWidth);
}
