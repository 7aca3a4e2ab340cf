// The view's input: mouse (pan mode), wheel, keys and drops.
#include "ImageEnView.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Wheel delta of one notch of a notched wheel.
constexpr int kWheelNotch = 120;

} // namespace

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

void TImageEnView::mousePressEvent(QMouseEvent* e) {
    const QPoint pos = ToClient(e->position());
    emit OnMouseDown(e->button(), e->modifiers(), pos.x(), pos.y());
    if (window()->isVisible() && isEnabled()) setFocus(Qt::MouseFocusReason);
    if (e->button() == Qt::LeftButton && (mouseInteract_ & MouseInteractSet(miScroll))) {
        panning_ = true;
        panStart_ = pos;
        panViewX_ = viewX_;
        panViewY_ = viewY_;
        const TViewGeometry g = Geometry();
        const bool larger = g.MaxViewX() > 0 || g.MaxViewY() > 0;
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
    SetViewXY(SaturateToInt(x), SaturateToInt(y));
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
                              ? Panes().ToPane(ToClient(e->position()))
                              : QPoint(PaneWidth() / 2, PaneHeight() / 2);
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
    case Qt::Key_Tab:
        // The owner's (OnKeyDown): it goes no further.
        break;
    default:
        QWidget::keyPressEvent(e);
        return;
    }
    e->accept();
}

bool TImageEnView::event(QEvent* e) {
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Tab &&
            !(k->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            if (e->type() == QEvent::KeyPress)
                keyPressEvent(k);
            else
                e->accept();
            return true;
        }
    }
    return QWidget::event(e);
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
