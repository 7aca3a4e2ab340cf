#include "ImageEnView.h"

#include "ImageEnIO.h"
#include "ImageEnProc.h"
#include "Parallel.h"
#include "PixelOps.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace {

constexpr double kMaxZoomedSize = double(1 << 30);
// At most 1000 x 1000 client pixels for one image pixel: zooming further shows nothing new.
constexpr double kMaxPixelZoom = 100000.0;
// Wheel delta of one notch of a notched wheel.
constexpr int kWheelNotch = 120;

int Saturate(int64_t v) {
    return int(
        std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Rounds to nearest (halves away from zero) after clamping into a range llround can take.
int64_t RoundClamped(double v) {
    if (std::isnan(v)) return 0;
    return std::llround(std::clamp(v, -4.0e18, 4.0e18));
}

int64_t TruncClamped(double v) {
    if (std::isnan(v)) return 0;
    return int64_t(std::trunc(std::clamp(v, -4.0e18, 4.0e18)));
}

int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

int64_t CeilDiv(int64_t a, int64_t b) {
    return -FloorDiv(-a, b);
}

// Zoomed size of an image side: llround(size * Z / 100).
int64_t ZoomedSize(int size, double zoom) {
    return RoundClamped(size * (zoom / 100.0));
}

// One axis of the view's geometry (columns; rows alike). The whole zoomed image, `zoomed`
// client pixels long, starts at client column dst; client column c inside it shows image
// column floor((c - dst) * size / zoomed). dst depends only on the scroll position (dst =
// -view while the zoomed image is at least as long as the client, the centring offset
// otherwise), so a scroll by one client pixel moves the whole picture by exactly one.
struct Axis {
    int64_t dst = 0, zoomed = 0, size = 0;

    bool Inside(int64_t client) const { return client >= dst && client < dst + zoomed; }

    // The column that the point sampler draws at client column c, for Inside(c).
    int64_t SampleAt(int64_t c) const { return (c - dst) * size / zoomed; }

    // Client column -> image column: the column drawn there inside, linear outside.
    int64_t Scr2Bmp(int64_t c, double zoom) const {
        if (Inside(c)) return SampleAt(c);
        return TruncClamped(double(c - dst) * 100.0 / zoom);
    }

    // Image column -> first client column whose sample is that column or a later one.
    int64_t Bmp2Scr(int64_t x, double zoom) const {
        if (x >= 0 && x < size) return dst + CeilDiv(x * zoomed, size);
        return RoundClamped(double(x) * (zoom / 100.0)) + dst;
    }
};

// The geometry of one axis for an image of `size` pixels (0 for an image of no pixels) in a
// client of `client` pixels at zoom (percent) and scroll position `view` (zoomed pixels, in
// range). Drawing, hit tests and the wheel's anchoring all come from here.
Axis ComputeAxis(int size, int client, double zoom, int view) {
    Axis a;
    if (size <= 0) {
        a.dst = std::max(client, 0) / 2;
        return a;
    }
    a.size = size;
    a.zoomed = ZoomedSize(size, zoom);
    a.dst = a.zoomed < client ? (client - a.zoomed) / 2 : -int64_t(view);
    return a;
}

TRect Intersect(const TRect& a, const TRect& b) {
    return TRect{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                 std::min(a.Bottom, b.Bottom)};
}

TRect Unite(const TRect& a, const TRect& b) {
    return TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
                 std::max(a.Bottom, b.Bottom)};
}

bool IsEmpty(const TRect& r) {
    return r.Left >= r.Right || r.Top >= r.Bottom;
}

bool SameRect(const TRect& a, const TRect& b) {
    return a.Left == b.Left && a.Top == b.Top && a.Right == b.Right && a.Bottom == b.Bottom;
}

// Largest scroll position of an axis: the zoomed image beyond the client area.
int MaxView(int size, int client, double zoom) {
    if (size <= 0) return 0;
    return Saturate(std::max<int64_t>(0, ZoomedSize(size, zoom) - client));
}

// The scroll position at zoom z2 that keeps the image point under client pixel p (at zoom z1,
// scroll v1) under p, as far as the scroll range allows. The point is the centre of p,
// u = (p + 0.5 - dst1) * size / zoomed1 in image columns; at z2 it lies at zoomed position
// u * zoomed2 / size, which is client position p + 0.5 for the scroll position
// u * zoomed2 / size - p - 0.5. Rounding that can put a neighbouring column under p; where
// the column under p at z1 is drawn at all at z2, the result is pulled into the scroll
// positions that show it there.
int AnchorView(int size, int client, double z1, int v1, double z2, int p) {
    const int maxView = MaxView(size, client, z2);
    if (maxView == 0) return 0;
    const Axis old = ComputeAxis(size, client, z1, v1);
    const int64_t zoomed2 = ZoomedSize(size, z2);
    const double u = old.zoomed > 0 ? (p + 0.5 - double(old.dst)) * size / double(old.zoomed)
                                    : (p + 0.5 - double(old.dst)) * 100.0 / z1;
    int64_t v =
        RoundClamped(std::clamp(u * double(zoomed2) / size - p - 0.5, 0.0, double(maxView)));
    if (old.Inside(p)) {
        const int64_t t = old.SampleAt(p);
        // Scroll positions v with floor((p + v) * size / zoomed2) == t: [lo, hi).
        const int64_t lo = CeilDiv(t * zoomed2, size) - p;
        const int64_t hi = CeilDiv((t + 1) * zoomed2, size) - p;
        if (lo < hi) v = std::clamp(v, lo, hi - 1);
    }
    return int(std::clamp<int64_t>(v, 0, maxView));
}

} // namespace

TImageEnView::TImageEnView(QWidget* parent)
    : QWidget(parent), bitmap_(std::make_unique<TIEBitmap>(1, 1, TIEPixelFormat::ie24RGB)) {
    uint8_t* p = bitmap_->ScanLine(0);
    p[0] = p[1] = p[2] = 0;
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    // Every paint covers the whole area from the back buffer: nothing to erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setAcceptDrops(true);
}

TImageEnView::~TImageEnView() {
    DropOverrideCursor();
}

void TImageEnView::SetBackground(TColor c) {
    if (c == background_) return;
    background_ = c;
    drawingValid_ = false;
    Update();
}

void TImageEnView::SetSmooth(bool on) {
    if (on == smooth_) return;
    smooth_ = on;
    drawingValid_ = false;
    Update();
}

TIEResampleFilter TImageEnView::RenderFilter() const {
    return smooth_ && zoom_ < 100.0 ? TIEResampleFilter::rfAreaAverage : TIEResampleFilter::rfNone;
}

void TImageEnView::ImageChanged() {
    ++imageGeneration_;
    drawingValid_ = false;
    Update();
}

TImageEnIO& TImageEnView::IO() {
    if (!io_) io_ = std::make_unique<TImageEnIO>(*this);
    return *io_;
}

TImageEnProc& TImageEnView::Proc() {
    if (!proc_) proc_ = std::make_unique<TImageEnProc>(*this);
    return *proc_;
}

double TImageEnView::MaxZoom() const {
    const int side = std::max({bitmap_->Width(), bitmap_->Height(), 1});
    return std::min(kMaxZoomedSize * 100.0 / side, kMaxPixelZoom);
}

TRenderRects TImageEnView::GetRenderRectangles() const {
    const bool empty = !bitmap_->HasPixels();
    const Axis h = ComputeAxis(empty ? 0 : bitmap_->Width(), ClientWidth(), zoom_, viewX_);
    const Axis v = ComputeAxis(empty ? 0 : bitmap_->Height(), ClientHeight(), zoom_, viewY_);
    return TRenderRects{.xDst = Saturate(h.dst),
                        .yDst = Saturate(v.dst),
                        .dxDst = Saturate(h.zoomed),
                        .dyDst = Saturate(v.zoomed),
                        .xSrc = 0,
                        .ySrc = 0,
                        .dxSrc = Saturate(h.size),
                        .dySrc = Saturate(v.size)};
}

TRect TImageEnView::VisibleRect() const {
    const TRenderRects r = GetRenderRectangles();
    const auto clip = [](int64_t v, int client) { return int(std::clamp<int64_t>(v, 0, client)); };
    return TRect{clip(r.xDst, ClientWidth()), clip(r.yDst, ClientHeight()),
                 clip(int64_t(r.xDst) + r.dxDst, ClientWidth()),
                 clip(int64_t(r.yDst) + r.dyDst, ClientHeight())};
}

int TImageEnView::XBmp2Scr(int x) const {
    const int w = bitmap_->HasPixels() ? bitmap_->Width() : 0;
    return Saturate(ComputeAxis(w, ClientWidth(), zoom_, viewX_).Bmp2Scr(x, zoom_));
}

int TImageEnView::YBmp2Scr(int y) const {
    const int h = bitmap_->HasPixels() ? bitmap_->Height() : 0;
    return Saturate(ComputeAxis(h, ClientHeight(), zoom_, viewY_).Bmp2Scr(y, zoom_));
}

int TImageEnView::XScr2Bmp(int x) const {
    const int w = bitmap_->HasPixels() ? bitmap_->Width() : 0;
    return Saturate(ComputeAxis(w, ClientWidth(), zoom_, viewX_).Scr2Bmp(x, zoom_));
}

int TImageEnView::YScr2Bmp(int y) const {
    const int h = bitmap_->HasPixels() ? bitmap_->Height() : 0;
    return Saturate(ComputeAxis(h, ClientHeight(), zoom_, viewY_).Scr2Bmp(y, zoom_));
}

void TImageEnView::ClampScroll(bool notify) {
    const bool empty = !bitmap_->HasPixels();
    const int w = empty ? 0 : bitmap_->Width(), h = empty ? 0 : bitmap_->Height();
    bool zoomMoved = false;
    if (zoom_ > MaxZoom()) {
        zoom_ = MaxZoom();
        zoomMoved = true;
    }
    const int x = std::clamp(viewX_, 0, MaxView(w, ClientWidth(), zoom_));
    const int y = std::clamp(viewY_, 0, MaxView(h, ClientHeight(), zoom_));
    const bool scrollMoved = x != viewX_ || y != viewY_;
    viewX_ = x;
    viewY_ = y;
    if (zoomMoved || scrollMoved) drawingValid_ = false;
    if (!notify) return;
    if (zoomMoved) emit OnViewChange(vcZoom);
    if (scrollMoved) emit OnViewChange(vcScroll);
}

void TImageEnView::Update() {
    ClampScroll(true);
    needRebuild_ = true;
    update();
}

bool TImageEnView::FrameIsCurrent() const {
    return drawingValid_ && drawing_.Width() == ClientWidth() &&
           drawing_.Height() == ClientHeight() && backBuffer_.Width() == ClientWidth() &&
           backBuffer_.Height() == ClientHeight();
}

void TImageEnView::Update(const TRect& changed) {
    ClampScroll(true);
    const TRect r = Intersect(changed, TRect{0, 0, ClientWidth(), ClientHeight()});
    // Only a frame that is still on the screen, of a drawing that is still valid, can be kept.
    if (needRebuild_ || !FrameIsCurrent() || IsEmpty(r)) {
        needRebuild_ = true;
        update();
        return;
    }
    // The widget's own coordinates, rounded outward to cover every device pixel of r.
    const double dpr = devicePixelRatioF();
    const int left = int(std::floor(r.Left / dpr)), top = int(std::floor(r.Top / dpr));
    const QRect widgetRect(left, top, int(std::ceil(r.Right / dpr)) - left,
                           int(std::ceil(r.Bottom / dpr)) - top);
    // At a whole ratio the paint shows every device pixel of that rectangle: the rebuild covers
    // them all, so that none is left to convert apart from the rest. (How a fractional ratio
    // rounds is Qt's; there the rest is converted from the last frame.)
    const int k = int(dpr);
    const TRect covered =
        dpr == k ? Intersect(TRect{widgetRect.left() * k, widgetRect.top() * k,
                                   (widgetRect.right() + 1) * k, (widgetRect.bottom() + 1) * k},
                             TRect{0, 0, ClientWidth(), ClientHeight()})
                 : r;
    partialRect_ = partialRebuild_ ? Unite(partialRect_, covered) : covered;
    partialRebuild_ = true;
    update(widgetRect);
}

void TImageEnView::SetZoom(double z) {
    if (!std::isfinite(z) || z <= 0)
        throw EIEError("The zoom must be a positive number of per cent, not " +
                       QString::number(z).toStdString());
    ApplyZoom(std::min(z, MaxZoom()), QPoint(ClientWidth() / 2, ClientHeight() / 2));
}

void TImageEnView::ApplyZoom(double z, QPoint anchor) {
    if (z == zoom_) return;
    const bool empty = !bitmap_->HasPixels();
    const int w = empty ? 0 : bitmap_->Width(), h = empty ? 0 : bitmap_->Height();
    const int x = AnchorView(w, ClientWidth(), zoom_, viewX_, z, anchor.x());
    const int y = AnchorView(h, ClientHeight(), zoom_, viewY_, z, anchor.y());
    zoom_ = z;
    const bool scrollMoved = x != viewX_ || y != viewY_;
    viewX_ = x;
    viewY_ = y;
    needRebuild_ = true;
    drawingValid_ = false;
    emit OnViewChange(vcZoom);
    if (scrollMoved) emit OnViewChange(vcScroll);
    update();
}

void TImageEnView::SetViewXY(int x, int y) {
    const bool empty = !bitmap_->HasPixels();
    const int w = empty ? 0 : bitmap_->Width(), h = empty ? 0 : bitmap_->Height();
    x = std::clamp(x, 0, MaxView(w, ClientWidth(), zoom_));
    y = std::clamp(y, 0, MaxView(h, ClientHeight(), zoom_));
    if (x == viewX_ && y == viewY_) return;
    viewX_ = x;
    viewY_ = y;
    needRebuild_ = true;
    drawingValid_ = false;
    emit OnViewChange(vcScroll);
    update();
}

void TImageEnView::Fit(bool StretchSmall) {
    const int w = bitmap_->Width(), h = bitmap_->Height();
    if (w < 2 || h < 2) return;
    double z = 100.0 * std::min(double(ClientWidth()) / w, double(ClientHeight()) / h);
    if (!StretchSmall) z = std::min(z, 100.0);
    if (!(z > 0) || z == zoom_) return;
    zoom_ = std::min(z, MaxZoom());
    const int x = std::clamp(viewX_, 0, MaxView(w, ClientWidth(), zoom_));
    const int y = std::clamp(viewY_, 0, MaxView(h, ClientHeight(), zoom_));
    const bool scrollMoved = x != viewX_ || y != viewY_;
    viewX_ = x;
    viewY_ = y;
    needRebuild_ = true;
    drawingValid_ = false;
    emit OnViewChange(vcZoom);
    if (scrollMoved) emit OnViewChange(vcScroll);
    repaint();
}

void TImageEnView::SetMouseInteractGeneral(TIEMouseInteract v) {
    if (v == mouseInteract_) return;
    mouseInteract_ = v;
    if (!(v & MouseInteractSet(miScroll))) panning_ = false;
    unsetCursor();
    DropOverrideCursor();
    Update();
}

void TImageEnView::DropOverrideCursor() {
    if (!overrideCursor_) return;
    overrideCursor_ = false;
    QApplication::restoreOverrideCursor();
}

void TImageEnView::RedrawDrawing() {
    // Rows a handler left undrawn belong to the drawing this one replaces.
    rowRender_.reset();
    drawing_.SetSize(ClientWidth(), ClientHeight());
    backBuffer_.SetSize(ClientWidth(), ClientHeight());
    const TRenderRects rects = GetRenderRectangles();
    const TRGB24 bg = ColorToRGB24(background_);
    drawingValid_ = true;
    ++drawCount_;
    if (ownerFills_ && RenderFilter() == TIEResampleFilter::rfNone) {
        // Left to DrawRows(), which the owner calls band by band while it fills the frame.
        rowRender_ = std::make_unique<TRowRender>(*bitmap_, drawing_, rects);
        // ClientWidth() asks the window for its screen's pixel ratio: once, not per pixel.
        const size_t width = size_t(ClientWidth());
        backgroundRow_.resize(3 * width);
        FillPixels(backgroundRow_.data(), width, bg);
        rowImage_ = VisibleRect();
        rowAlpha_ = bitmap_->HasAlphaChannel() || rects.dxSrc <= 0 || rects.dySrc <= 0;
        rowDrawn_.assign(size_t(ClientHeight()), 0);
        return;
    }
    if (bitmap_->HasAlphaChannel() || rects.dxSrc <= 0 || rects.dySrc <= 0) {
        FillRect(drawing_, 0, 0, ClientWidth(), ClientHeight(), bg);
    } else {
        // An opaque image covers its rectangle: only the margins need the background.
        const TRect in = VisibleRect();
        FillRect(drawing_, 0, 0, ClientWidth(), in.Top, bg);
        FillRect(drawing_, 0, in.Bottom, ClientWidth(), ClientHeight(), bg);
        FillRect(drawing_, 0, in.Top, in.Left, in.Bottom, bg);
        FillRect(drawing_, in.Right, in.Top, ClientWidth(), in.Bottom, bg);
    }
    const auto render = [&](const std::function<void(int, int)>& rowsDone) {
        return bitmap_->RenderBands(drawing_, rects, rowsDone, RenderFilter());
    };
    if (ownerFills_) {
        // The owner writes the back buffer itself, and may make this render together with one
        // of its own (TakeDrawingRender).
        smoothPending_.store(true, std::memory_order_release);
        return;
    }
    // Each band of rows goes on into the back buffer while it is still in the core's cache.
    const size_t rowBytes = size_t(ClientWidth()) * 3;
    const auto copyRows = [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            std::memcpy(backBuffer_.ScanLine(y), drawing_.ScanLine(y), rowBytes);
    };
    const auto [first, end] = render(copyRows);
    if (first < end) {
        copyRows(0, first);
        copyRows(end, ClientHeight());
    } else {
        CopyPixels(drawing_, backBuffer_);
    }
}

TBitmap* TImageEnView::TakeDrawingRender() {
    return smoothPending_.exchange(false, std::memory_order_acq_rel) ? &drawing_ : nullptr;
}

void TImageEnView::RenderPendingSmooth() {
    if (!smoothPending_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> lock(smoothLock_);
    if (!smoothPending_.load(std::memory_order_relaxed)) return;
    bitmap_->RenderToTBitmapEx(drawing_, GetRenderRectangles(), RenderFilter());
    smoothPending_.store(false, std::memory_order_release);
}

void TImageEnView::DrawRows(int y0, int y1) {
    RenderPendingSmooth();
    if (!rowRender_) return;
    y0 = std::max(y0, 0);
    y1 = std::min(y1, int(rowDrawn_.size()));
    const size_t width = size_t(drawing_.Width());
    const TRect& in = rowImage_;
    // Runs of rows not drawn yet: the background where the image does not cover them, then the
    // image's render.
    for (int y = y0; y < y1;) {
        if (rowDrawn_[size_t(y)]) {
            ++y;
            continue;
        }
        int end = y;
        for (; end < y1 && !rowDrawn_[size_t(end)]; ++end) {
            uint8_t* row = drawing_.ScanLine(end);
            if (rowAlpha_ || end < in.Top || end >= in.Bottom) {
                std::memcpy(row, backgroundRow_.data(), 3 * width);
            } else {
                std::memcpy(row, backgroundRow_.data(), 3 * size_t(in.Left));
                std::memcpy(row + 3 * size_t(in.Right), backgroundRow_.data(),
                            3 * (width - size_t(in.Right)));
            }
            rowDrawn_[size_t(end)] = 1;
        }
        rowRender_->Rows(y, end);
        y = end;
    }
}

const TBitmap& TImageEnView::Drawing() {
    if (!inRebuild_ && drawingValid_) FinishDrawing();
    return drawing_;
}

void TImageEnView::DeferDrawing() {
    if (inRebuild_) deferDrawing_ = true;
}

void TImageEnView::FinishDrawing() {
    RenderPendingSmooth();
    if (!rowRender_) return;
    // Usually the handler asked for every row: then there is nothing left to share out.
    if (std::find(rowDrawn_.begin(), rowDrawn_.end(), 0) != rowDrawn_.end())
        ParallelFor(int64_t(rowDrawn_.size()), RowsPerBand(3 * int64_t(drawing_.Width())),
                    [&](int64_t b, int64_t e) { DrawRows(int(b), int(e)); });
    rowRender_.reset();
}

void TImageEnView::RebuildBackBuffer(TRect area) {
    const TRect all{0, 0, ClientWidth(), ClientHeight()};
    if (SameRect(area, all)) {
        // Every pixel is written anew.
        DropDeferredBackBuffer();
        if (!drawingValid_ || drawing_.Width() != ClientWidth() ||
            drawing_.Height() != ClientHeight()) {
            RedrawDrawing();
        } else {
            backBuffer_.SetSize(ClientWidth(), ClientHeight());
            if (!ownerFills_) {
                FinishDrawing();
                CopyPixels(drawing_, backBuffer_);
            }
        }
    } else {
        // The part is written now, by the view and the handler or by the handler alone; a
        // handler's pieces still hold the last frame everywhere else.
        if (backPieces_)
            backWritten_ +=
                QRect(area.Left, area.Top, area.Right - area.Left, area.Bottom - area.Top);
        if (!ownerFills_) {
            FinishDrawing();
            backBuffer_.Canvas().CopyRect(area, drawing_.Canvas(), area);
        }
    }
    rebuildRect_ = area;
    rebuildRestored_ = !ownerFills_;
    // Cleared before the event: a handler that asks for another rebuild gets one.
    needRebuild_ = false;
    partialRebuild_ = false;
    ++rebuildCount_;
    deferDrawing_ = false;
    inRebuild_ = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{inRebuild_};
    emit OnDrawBackBuffer();
    if (deferDrawing_)
        RenderPendingSmooth();
    else
        FinishDrawing();
}

void TImageEnView::WidenRebuild() {
    const TRect all{0, 0, ClientWidth(), ClientHeight()};
    if (!inRebuild_ || SameRect(rebuildRect_, all)) return;
    // Every pixel is written now, by the view and the handler or by the handler alone.
    DropDeferredBackBuffer();
    if (!ownerFills_) {
        FinishDrawing();
        CopyPixels(drawing_, backBuffer_);
    }
    rebuildRect_ = all;
    // The widened rows are more than the paint under way may write.
    rowTarget_ = DirectTarget{};
    // The paint under way shows only the part it was asked for.
    update();
}

TImageEnView::DirectTarget TImageEnView::FindDirectTarget(QPainter& painter) const {
    QPaintEngine* engine = painter.paintEngine();
    QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image) return {};
    auto* image = static_cast<QImage*>(device);
    const double dpr = devicePixelRatioF();
    // A shared image would detach on write, away from what the painter shows.
    if (!IsXrgbFormat(image->format()) || image->devicePixelRatio() != dpr || !image->isDetached())
        return {};
    // The painter must map the widget onto device pixels by the ratio alone, from a whole
    // device pixel: then back-buffer pixel (x, y) is device pixel offset + (x, y).
    const QTransform t = painter.deviceTransform();
    if (t.type() > QTransform::TxScale || t.m11() != dpr || t.m22() != dpr ||
        t.dx() != std::trunc(t.dx()) || t.dy() != std::trunc(t.dy()))
        return {};
    DirectTarget target;
    target.offset = QPoint(int(t.dx()), int(t.dy()));
    const QRect area =
        QRect(target.offset, QSize(backBuffer_.Width(), backBuffer_.Height())) & image->rect();
    // Only what the paint may touch: the system clip is in device pixels.
    const QRegion clip = engine->systemClip();
    target.region = (clip.isEmpty() ? QRegion(area) : clip & area).translated(-target.offset);
    target.bits = image->bits();
    target.stride = image->bytesPerLine();
    return target;
}

bool TImageEnView::ShowDirect(QPainter& painter) const {
    const DirectTarget target = FindDirectTarget(painter);
    if (!target.bits) return false;
    for (const QRect& r : target.region)
        ConvertToScreen(backBuffer_, r,
                        target.bits + (r.top() + target.offset.y()) * target.stride +
                            4 * qsizetype(r.left() + target.offset.x()),
                        target.stride);
    ++directShowCount_;
    return true;
}

void TImageEnView::ShowRows(int y0, int y1) {
    const DirectTarget& t = rowTarget_;
    if (!t.bits || !inRebuild_) return;
    const TRect& r = rebuildRect_;
    y0 = std::max(y0, r.Top);
    y1 = std::min(y1, r.Bottom);
    if (y0 >= y1) return;
    ConvertToScreen(backBuffer_, QRect(r.Left, y0, r.Right - r.Left, y1 - y0),
                    t.bits + (y0 + t.offset.y()) * t.stride + 4 * qsizetype(r.Left + t.offset.x()),
                    t.stride);
    rowsShown_ += y1 - y0;
}

TBitmap& TImageEnView::BackBuffer() {
    if (!inRebuild_) WriteDeferredBackBuffer();
    return backBuffer_;
}

bool TImageEnView::DeferBackBuffer(TRowPieces rows) {
    const TRect all{0, 0, ClientWidth(), ClientHeight()};
    if (!inRebuild_ || !rowTarget_.bits || !SameRect(rebuildRect_, all)) return false;
    backPieces_ = std::move(rows);
    return true;
}

void TImageEnView::ShowPieces(int y0, int y1) {
    const DirectTarget& t = rowTarget_;
    if (!t.bits || !inRebuild_ || !backPieces_) return;
    y0 = std::max(y0, rebuildRect_.Top);
    y1 = std::min(y1, rebuildRect_.Bottom);
    if (y0 >= y1) return;
    ConvertPieces(backPieces_, y0, y1,
                  t.bits + (y0 + t.offset.y()) * t.stride + 4 * qsizetype(t.offset.x()), t.stride);
    rowsShown_ += y1 - y0;
}

void TImageEnView::WriteDeferredBackBuffer() {
    if (!backPieces_) return;
    const TRowPieces rows = std::move(backPieces_);
    const QRegion left = QRegion(0, 0, backBuffer_.Width(), backBuffer_.Height()) - backWritten_;
    DropDeferredBackBuffer();
    for (const QRect& r : left)
        ParallelFor(r.height(), RowsPerBand(3 * int64_t(r.width())), [&](int64_t b, int64_t e) {
            WritePieces(rows, r.top() + int(b), r.top() + int(e), r.left(), r.right() + 1,
                        backBuffer_);
        });
}

void TImageEnView::DropDeferredBackBuffer() {
    backPieces_ = nullptr;
    backWritten_ = QRegion();
}

void TImageEnView::paintEvent(QPaintEvent* e) {
    if (ClientWidth() <= 0 || ClientHeight() <= 0) return;
    const TRect all{0, 0, ClientWidth(), ClientHeight()};
    // Made before the rebuild, whose handler may show its rows through it.
    QPainter painter(this);
    const bool full = needRebuild_ || !FrameIsCurrent();
    if (full || partialRebuild_) {
        const TRect area = full ? all : partialRect_;
        const QRect part(area.Left, area.Top, area.Right - area.Left, area.Bottom - area.Top);
        DirectTarget target = FindDirectTarget(painter);
        // The handler's rows reach the window only where this paint may write all of them.
        if (target.bits && (QRegion(part) - target.region).isEmpty()) {
            rowTarget_ = std::move(target);
            rowsShown_ = 0;
        }
        struct Clear {
            DirectTarget& t;
            ~Clear() { t = DirectTarget{}; }
        } clear{rowTarget_};
        RebuildBackBuffer(area);
        // A paint of a part alone would leave the rest of the new frame off the screen.
        if (full && !(QRegion(rect()) - e->region()).isEmpty()) update();
        if (rowTarget_.bits && SameRect(rebuildRect_, area) && rowsShown_ == part.height()) {
            // Only what the clip holds beyond the rows shown is left to convert.
            const DirectTarget& t = rowTarget_;
            const QRegion rest = t.region - QRegion(part);
            if (!rest.isEmpty()) WriteDeferredBackBuffer();
            for (const QRect& r : rest)
                ConvertToScreen(backBuffer_, r,
                                t.bits + (r.top() + t.offset.y()) * t.stride +
                                    4 * qsizetype(r.left() + t.offset.x()),
                                t.stride);
            ++directShowCount_;
            return;
        }
    }
    WriteDeferredBackBuffer();
    if (ShowDirect(painter)) return;
    // Wraps the buffer's rows in place; the painter converts while drawing, one buffer pixel
    // to one device pixel.
    QImage image(static_cast<const uchar*>(backBuffer_.Bits()), backBuffer_.Width(),
                 backBuffer_.Height(), backBuffer_.RowBytes(), QImage::Format_BGR888);
    image.setDevicePixelRatio(devicePixelRatioF());
    painter.drawImage(QPointF(0, 0), image);
}

void TImageEnView::resizeEvent(QResizeEvent*) {
    ClampScroll(true);
}

int TImageEnView::ClientWidth() const {
    return int(std::lround(width() * devicePixelRatioF()));
}

int TImageEnView::ClientHeight() const {
    return int(std::lround(height() * devicePixelRatioF()));
}

QPoint TImageEnView::ToClient(QPointF p) const {
    const double dpr = devicePixelRatioF();
    const auto floor = [](double v) { return Saturate(TruncClamped(std::floor(v))); };
    return QPoint(floor(p.x() * dpr), floor(p.y() * dpr));
}

void TImageEnView::mousePressEvent(QMouseEvent* e) {
    const QPoint pos = ToClient(e->position());
    emit OnMouseDown(e->button(), e->modifiers(), pos.x(), pos.y());
    if (window()->isVisible() && isEnabled()) setFocus(Qt::MouseFocusReason);
    if (e->button() == Qt::LeftButton && (mouseInteract_ & MouseInteractSet(miScroll))) {
        panning_ = true;
        panStart_ = pos;
        panViewX_ = viewX_;
        panViewY_ = viewY_;
        const bool empty = !bitmap_->HasPixels();
        const bool larger = !empty && (ZoomedSize(bitmap_->Width(), zoom_) > ClientWidth() ||
                                       ZoomedSize(bitmap_->Height(), zoom_) > ClientHeight());
        if (larger && !overrideCursor_) {
            QApplication::setOverrideCursor(Qt::ClosedHandCursor);
            overrideCursor_ = true;
        }
    }
}

void TImageEnView::PanTo(QPoint pos) {
    // MouseScrollRate 1: the image follows the pointer pixel for pixel.
    const double rate = 1.0;
    const int64_t x = panViewX_ - TruncClamped((int64_t(pos.x()) - panStart_.x()) * rate);
    const int64_t y = panViewY_ - TruncClamped((int64_t(pos.y()) - panStart_.y()) * rate);
    SetViewXY(Saturate(x), Saturate(y));
}

void TImageEnView::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pos = ToClient(e->position());
    emit OnMouseMove(e->modifiers(), pos.x(), pos.y());
    if (panning_ && (e->buttons() & Qt::LeftButton)) PanTo(pos);
}

void TImageEnView::mouseReleaseEvent(QMouseEvent* e) {
    const QPoint pos = ToClient(e->position());
    emit OnMouseUp(e->button(), e->modifiers(), pos.x(), pos.y());
    if (panning_ && e->button() == Qt::LeftButton) {
        PanTo(pos);
        panning_ = false;
        DropOverrideCursor();
    }
}

void TImageEnView::StepZoom(int steps, QPoint anchor) {
    for (; steps != 0; steps += steps > 0 ? -1 : 1) {
        const double z = zoom_;
        const double step = wheel_.Variation == iemwPercentage
                                ? std::max(1.0, std::nearbyint(wheel_.Value * z / 100.0))
                                : double(wheel_.Value);
        const double next = steps > 0 ? z + step : z - step;
        if (!(next > 0)) return;
        ApplyZoom(std::min(next, MaxZoom()), anchor);
    }
}

void TImageEnView::wheelEvent(QWheelEvent* e) {
    int delta = e->angleDelta().y();
    // X11 delivers the vertical wheel as horizontal while Alt is held; modifiers must not
    // change what the wheel does.
    if (delta == 0 && (e->modifiers() & Qt::AltModifier)) delta = e->angleDelta().x();
    if (delta == 0 || wheel_.Action != iemwZoom) {
        e->ignore();
        return;
    }
    e->accept();
    wheelSum_ += delta;
    const int notches = int(wheelSum_ / kWheelNotch);
    wheelSum_ -= int64_t(notches) * kWheelNotch;
    if (notches == 0) return;
    // Towards the user (negative deltas) zooms in.
    const int steps = wheel_.InvertDirection ? notches : -notches;
    const QPoint anchor = wheel_.ZoomPosition == iemwMouse
                              ? ToClient(e->position())
                              : QPoint(ClientWidth() / 2, ClientHeight() / 2);
    StepZoom(steps, anchor);
}

void TImageEnView::keyPressEvent(QKeyEvent* e) {
    if (releaseTimer_ != 0 && releaseKey_ == e->key()) {
        // The press of an auto-repeat pair: the release before it was none.
        killTimer(releaseTimer_);
        releaseTimer_ = 0;
    }
    FlushKeyRelease();
    emit OnKeyDown(e->key(), e->modifiers());
    const int step = (e->modifiers() & Qt::ShiftModifier) ? 10 : 1;
    switch (e->key()) {
    case Qt::Key_Left:
        SetViewXY(viewX_ - step, viewY_);
        break;
    case Qt::Key_Right:
        SetViewXY(viewX_ + step, viewY_);
        break;
    case Qt::Key_Up:
        SetViewXY(viewX_, viewY_ - step);
        break;
    case Qt::Key_Down:
        SetViewXY(viewX_, viewY_ + step);
        break;
    default:
        QWidget::keyPressEvent(e);
        return;
    }
    e->accept();
}

void TImageEnView::keyReleaseEvent(QKeyEvent* e) {
    if (!e->isAutoRepeat()) {
        FlushKeyRelease();
        releaseKey_ = e->key();
        releaseMods_ = e->modifiers();
        releaseTimer_ = startTimer(KeyReleaseGrace());
    }
    QWidget::keyReleaseEvent(e);
}

namespace {

// Only a drag that carries files of this computer is taken.
bool CarriesLocalFiles(const QMimeData* mime) {
    if (!mime || !mime->hasUrls() || mime->urls().isEmpty()) return false;
    for (const QUrl& url : mime->urls())
        if (!url.isLocalFile()) return false;
    return true;
}

} // namespace

void TImageEnView::dragEnterEvent(QDragEnterEvent* e) {
    if (CarriesLocalFiles(e->mimeData()))
        e->acceptProposedAction();
    else
        e->ignore();
}

void TImageEnView::dragMoveEvent(QDragMoveEvent* e) {
    if (CarriesLocalFiles(e->mimeData()))
        e->acceptProposedAction();
    else
        e->ignore();
}

void TImageEnView::dropEvent(QDropEvent* e) {
    const QMimeData* mime = e->mimeData();
    if (!mime || !mime->hasUrls()) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    const QPoint p = ToClient(e->position());
    emit OnDropFiles(mime->urls(), p.x(), p.y());
}

void TImageEnView::FlushKeyRelease() {
    if (releaseTimer_ == 0) return;
    killTimer(releaseTimer_);
    releaseTimer_ = 0;
    emit OnKeyUp(releaseKey_, releaseMods_);
}

void TImageEnView::timerEvent(QTimerEvent* e) {
    if (e->timerId() == releaseTimer_)
        FlushKeyRelease();
    else
        QWidget::timerEvent(e);
}
