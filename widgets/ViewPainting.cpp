// The view's painting: its drawing, the back buffer and its rebuilds, the handler's rebuild
// object, and the paint that takes the back buffer to the window.
#include "ImageEnView.h"

#include "Parallel.h"
#include "PixelOps.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace {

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

} // namespace

bool TImageEnView::FrameIsCurrent() const {
    return drawingValid_ && drawing_.Width() == PaneWidth() && drawing_.Height() == PaneHeight() &&
           backBuffer_.Width() == ClientWidth() && backBuffer_.Height() == ClientHeight();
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

void TImageEnView::RedrawDrawing() {
    // Rows a handler left undrawn belong to the drawing this one replaces.
    rowRender_.reset();
    const int width = PaneWidth(), height = PaneHeight();
    drawing_.SetSize(width, height);
    backBuffer_.SetSize(ClientWidth(), ClientHeight());
    const TRenderRects rects = GetRenderRectangles();
    const TRGB24 bg = ColorToRGB24(background_);
    drawingValid_ = true;
    ++drawCount_;
    if (ownerFills_ && RenderFilter() == TIEResampleFilter::rfNone) {
        // Left to DrawRows(), which the owner calls band by band while it fills the frame.
        rowRender_ = std::make_unique<TRowRender>(*bitmap_, drawing_, rects);
        backgroundRow_.resize(3 * size_t(width));
        FillPixels(backgroundRow_.data(), size_t(width), bg);
        rowImage_ = VisibleRect();
        rowAlpha_ = bitmap_->HasAlphaChannel() || rects.dxSrc <= 0 || rects.dySrc <= 0;
        rowDrawn_.assign(size_t(height), 0);
        return;
    }
    if (bitmap_->HasAlphaChannel() || rects.dxSrc <= 0 || rects.dySrc <= 0) {
        FillRect(drawing_, 0, 0, width, height, bg);
    } else {
        // An opaque image covers its rectangle: only the margins need the background.
        const TRect in = VisibleRect();
        FillRect(drawing_, 0, 0, width, in.Top, bg);
        FillRect(drawing_, 0, in.Bottom, width, height, bg);
        FillRect(drawing_, 0, in.Top, in.Left, in.Bottom, bg);
        FillRect(drawing_, in.Right, in.Top, width, in.Bottom, bg);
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
    if (paneLayout_ != TPaneLayout::One) {
        render({});
        RestoreDrawing(TRect{0, 0, ClientWidth(), ClientHeight()});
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
        if (!drawingValid_ || drawing_.Width() != PaneWidth() ||
            drawing_.Height() != PaneHeight()) {
            RedrawDrawing();
        } else {
            backBuffer_.SetSize(ClientWidth(), ClientHeight());
            if (!ownerFills_) {
                FinishDrawing();
                RestoreDrawing(all);
            }
        }
    } else {
        // The part is written now, by the view and the handler or by the handler alone; a
        // handler's pieces still hold the last frame everywhere else.
        if (backRows_)
            backWritten_ +=
                QRect(area.Left, area.Top, area.Right - area.Left, area.Bottom - area.Top);
        if (!ownerFills_) {
            FinishDrawing();
            RestoreDrawing(area);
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
    TRebuild rebuild(*this);
    emit OnDrawBackBuffer(rebuild);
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
        RestoreDrawing(all);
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

bool TImageEnView::DeferBackBuffer(TFrameRows rows) {
    const TRect all{0, 0, ClientWidth(), ClientHeight()};
    if (!inRebuild_ || !rowTarget_.bits || !SameRect(rebuildRect_, all)) return false;
    backRows_ = std::move(rows);
    return true;
}

void TImageEnView::ShowPieces(int y0, int y1) {
    const DirectTarget& t = rowTarget_;
    if (!t.bits || !inRebuild_ || !backRows_) return;
    y0 = std::max(y0, rebuildRect_.Top);
    y1 = std::min(y1, rebuildRect_.Bottom);
    if (y0 >= y1) return;
    backRows_.Convert(y0, y1, t.bits + (y0 + t.offset.y()) * t.stride + 4 * qsizetype(t.offset.x()),
                      t.stride);
    rowsShown_ += y1 - y0;
}

void TImageEnView::WriteDeferredBackBuffer() {
    if (!backRows_) return;
    const TFrameRows rows = std::move(backRows_);
    const QRegion left = QRegion(0, 0, backBuffer_.Width(), backBuffer_.Height()) - backWritten_;
    DropDeferredBackBuffer();
    for (const QRect& r : left)
        ParallelFor(r.height(), RowsPerBand(3 * int64_t(r.width())), [&](int64_t b, int64_t e) {
            rows.Write(r.top() + int(b), r.top() + int(e), r.left(), r.right() + 1, backBuffer_);
        });
}

void TImageEnView::DropDeferredBackBuffer() {
    backRows_ = TFrameRows{};
    backWritten_ = QRegion();
}

void TImageEnView::RestoreDrawing(const TRect& area) {
    const TRect all{0, 0, ClientWidth(), ClientHeight()};
    if (paneLayout_ == TPaneLayout::One) {
        if (SameRect(area, all))
            CopyPixels(drawing_, backBuffer_);
        else
            backBuffer_.Canvas().CopyRect(area, drawing_.Canvas(), area);
        return;
    }
    // The background between and beside the panes, each pane's part from the drawing.
    FillRect(backBuffer_, area.Left, area.Top, area.Right, area.Bottom, ColorToRGB24(background_));
    const TPanes panes = Panes();
    for (int i = 0; i < panes.Count(); ++i) {
        const TRect r = Intersect(area, panes.Rect(i));
        if (IsEmpty(r)) continue;
        const QPoint o = panes.Origin(i);
        backBuffer_.Canvas().CopyRect(
            r, drawing_.Canvas(),
            TRect{r.Left - o.x(), r.Top - o.y(), r.Right - o.x(), r.Bottom - o.y()});
    }
}

TFrameRows TFrameRows::Of(TRowPieces rows) {
    return TFrameRows{[rows](int y0, int y1, int x0, int x1, TBitmap& to) {
                          WritePieces(rows, y0, y1, x0, x1, to);
                      },
                      [rows](int y0, int y1, uchar* dest, qsizetype bpl) {
                          ConvertPieces(rows, y0, y1, dest, bpl);
                      }};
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

TRect TRebuild::Rect() const {
    return view_.rebuildRect_;
}

void TRebuild::Widen() {
    view_.WidenRebuild();
}

bool TRebuild::Restored() const {
    return view_.rebuildRestored_;
}

TBitmap& TRebuild::BackBuffer() {
    return view_.backBuffer_;
}

const TBitmap& TRebuild::Drawing() const {
    return view_.drawing_;
}

void TRebuild::DrawRows(int y0, int y1) {
    view_.DrawRows(y0, y1);
}

void TRebuild::DeferDrawing() {
    view_.deferDrawing_ = true;
}

TBitmap* TRebuild::TakeDrawingRender() {
    return view_.TakeDrawingRender();
}

void TRebuild::ShowRows(int y0, int y1) {
    view_.ShowRows(y0, y1);
}

bool TRebuild::DeferBackBuffer(TFrameRows rows) {
    return view_.DeferBackBuffer(std::move(rows));
}

void TRebuild::ShowPieces(int y0, int y1) {
    view_.ShowPieces(y0, y1);
}
