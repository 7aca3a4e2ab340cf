#include "ImageEnView.h"

#include "ImageEnIO.h"
#include "ImageEnProc.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

TViewGeometry TImageEnView::Geometry() const {
    const bool empty = !bitmap_->HasPixels();
    const TPanes panes = Panes();
    return TViewGeometry{.ImageWidth = empty ? 0 : bitmap_->Width(),
                         .ImageHeight = empty ? 0 : bitmap_->Height(),
                         .ClientWidth = panes.Width(),
                         .ClientHeight = panes.Height(),
                         .Zoom = zoom_,
                         .ViewX = viewX_,
                         .ViewY = viewY_};
}

TPanes TImageEnView::Panes() const {
    return TPanes{paneLayout_, ClientWidth(), ClientHeight()};
}

int TImageEnView::PaneWidth() const {
    return Panes().Width();
}

int TImageEnView::PaneHeight() const {
    return Panes().Height();
}

void TImageEnView::SetPaneLayout(TPaneLayout layout) {
    if (layout == paneLayout_) return;
    // The zoomed point at the middle of the old pane, which the new one shows at its middle.
    const TViewGeometry before = Geometry();
    const int64_t cx = before.ClientWidth / 2 - before.Columns().dst;
    const int64_t cy = before.ClientHeight / 2 - before.Rows().dst;
    paneLayout_ = layout;
    const TViewGeometry g = Geometry();
    const int x = int(std::clamp<int64_t>(cx - g.ClientWidth / 2, 0, g.MaxViewX()));
    const int y = int(std::clamp<int64_t>(cy - g.ClientHeight / 2, 0, g.MaxViewY()));
    const bool scrollMoved = x != viewX_ || y != viewY_;
    viewX_ = x;
    viewY_ = y;
    drawingValid_ = false;
    if (scrollMoved) emit OnViewChange(vcScroll);
    Update();
}

double TImageEnView::MaxZoom() const {
    return MaxZoomFor(std::max({bitmap_->Width(), bitmap_->Height(), 1}));
}

TRenderRects TImageEnView::GetRenderRectangles() const {
    return Geometry().GetRenderRectangles();
}

TRect TImageEnView::VisibleRect() const {
    return Geometry().VisibleRect();
}

int TImageEnView::XBmp2Scr(int x) const {
    return Geometry().XBmp2Scr(x);
}

int TImageEnView::YBmp2Scr(int y) const {
    return Geometry().YBmp2Scr(y);
}

int TImageEnView::XScr2Bmp(int x) const {
    return Geometry().XScr2Bmp(x);
}

int TImageEnView::YScr2Bmp(int y) const {
    return Geometry().YScr2Bmp(y);
}

void TImageEnView::ClampScroll(bool notify) {
    bool zoomMoved = false;
    if (zoom_ > MaxZoom()) {
        zoom_ = MaxZoom();
        zoomMoved = true;
    }
    const TViewGeometry g = Geometry();
    const int x = std::clamp(viewX_, 0, g.MaxViewX());
    const int y = std::clamp(viewY_, 0, g.MaxViewY());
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

void TImageEnView::SetZoom(double z) {
    if (!std::isfinite(z) || z <= 0)
        throw EIEError("The zoom must be a positive number of per cent, not " +
                       QString::number(z).toStdString());
    ApplyZoom(std::min(z, MaxZoom()), QPoint(PaneWidth() / 2, PaneHeight() / 2));
}

void TImageEnView::ApplyZoom(double z, QPoint anchor) {
    if (z == zoom_) return;
    const QPoint view = Geometry().AnchoredView(z, anchor);
    MoveTo(z, view.x(), view.y());
    update();
}

void TImageEnView::MoveTo(double z, int x, int y) {
    zoom_ = z;
    const bool scrollMoved = x != viewX_ || y != viewY_;
    viewX_ = x;
    viewY_ = y;
    needRebuild_ = true;
    drawingValid_ = false;
    emit OnViewChange(vcZoom);
    if (scrollMoved) emit OnViewChange(vcScroll);
}

void TImageEnView::SetViewXY(int x, int y) {
    const TViewGeometry g = Geometry();
    x = std::clamp(x, 0, g.MaxViewX());
    y = std::clamp(y, 0, g.MaxViewY());
    if (x == viewX_ && y == viewY_) return;
    viewX_ = x;
    viewY_ = y;
    needRebuild_ = true;
    drawingValid_ = false;
    emit OnViewChange(vcScroll);
    update();
}

void TImageEnView::Fit(bool StretchSmall) {
    if (bitmap_->Width() < 2 || bitmap_->Height() < 2) return;
    TViewGeometry g = Geometry();
    const double z = g.FitZoom(StretchSmall);
    if (!(z > 0) || z == zoom_) return;
    g.Zoom = std::min(z, MaxZoom());
    MoveTo(g.Zoom, std::clamp(viewX_, 0, g.MaxViewX()), std::clamp(viewY_, 0, g.MaxViewY()));
    repaint();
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

int TImageEnView::ClientWidth() const {
    return int(std::lround(width() * devicePixelRatioF()));
}

int TImageEnView::ClientHeight() const {
    return int(std::lround(height() * devicePixelRatioF()));
}

QPoint TImageEnView::ToClient(QPointF p) const {
    const double dpr = devicePixelRatioF();
    const auto floor = [](double v) { return SaturateToInt(TruncClamped(std::floor(v))); };
    return QPoint(floor(p.x() * dpr), floor(p.y() * dpr));
}
