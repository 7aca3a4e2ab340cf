#include "PanelLayout.h"

#include <QEvent>
#include <QFrame>
#include <QVBoxLayout>

namespace {

// Between the footer's widgets, and around the column's.
constexpr int kGap = 4;

} // namespace

TPanelArrangement::TPanelArrangement(QFrame* panel, int columnTop, const QList<QWidget*>& header,
                                     const QList<QWidget*>& column, const QList<QWidget*>& footer)
    : QObject(panel), panel_(panel), columnTop_(columnTop), header_(header), footer_(footer) {
    scroll_ = new QScrollArea(panel);
    scroll_->setObjectName("scrPanel");
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    body->setObjectName("pnlColumn");
    auto* box = new QVBoxLayout(body);
    box->setContentsMargins(kGap, 0, kGap, kGap);
    box->setSpacing(3);
    for (QWidget* w : column)
        if (w)
            box->addWidget(w);
        else
            box->addSpacing(2 * kGap);
    box->addStretch(1);
    scroll_->setWidget(body);
    panel->installEventFilter(this);
    Arrange();
}

bool TPanelArrangement::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel_ && event->type() == QEvent::Resize) Arrange();
    return QObject::eventFilter(watched, event);
}

void TPanelArrangement::Arrange() {
    const QRect client = panel_->contentsRect();
    int bottom = client.bottom() + 1 - kGap;
    for (auto it = footer_.crbegin(); it != footer_.crend(); ++it) {
        QWidget* w = *it;
        bottom -= w->height();
        w->move(w->x(), bottom);
        bottom -= kGap;
    }
    int top = client.top() + columnTop_;
    const int width = client.width() - 2 * kGap;
    for (QWidget* w : header_) {
        if (w->isHidden()) continue;
        const int h = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
        w->setGeometry(client.left() + kGap, top, width, h);
        top += h + 3;
    }
    top += kGap;
    scroll_->setGeometry(client.left(), top, client.width(), std::max(0, bottom - top));
}
