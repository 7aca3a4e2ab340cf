#pragma once
// Pointer and wheel input sent straight to a widget, as the window system delivers it.

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

// A move of the pointer to widget point p with buttons held (none: a hover); it reaches the
// widget whether or not it tracks the mouse. p in the widget's own (logical) pixels, fractions
// allowed.
inline void HoverTo(QWidget& w, QPointF p, Qt::MouseButtons buttons = Qt::NoButton) {
    QMouseEvent ev(QEvent::MouseMove, p, w.mapToGlobal(p), Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&w, &ev);
}

// One wheel event of delta (120 a notch; positive: away from the user) at widget point at.
inline void Wheel(QWidget& w, QPoint at, int delta, Qt::KeyboardModifiers mods = {}) {
    QWheelEvent ev(QPointF(at), QPointF(w.mapToGlobal(at)), QPoint(), QPoint(0, delta),
                   Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &ev);
}

// Drags urls over widget point p and drops them there, as Qt's drag and drop does: a drag
// refused at its entry never drops. Returns whether the widget accepted the drag.
inline bool DropUrls(QWidget& w, const QList<QUrl>& urls, QPoint p) {
    QMimeData mime;
    mime.setUrls(urls);
    QDragEnterEvent enter(p, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(p), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &drop);
    return true;
}
