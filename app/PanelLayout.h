#pragma once
// The window's layout: the side panel docked at the right edge, and the panel's own arrangement
// (its buttons and counter where the form places them, the rest in a column that scrolls, the
// progress of a long Open at the bottom).

#include <QLayout>
#include <QList>
#include <QScrollArea>
#include <algorithm>

class QFrame;

// Docks one widget at the right edge, at its design width and the full height, and gives all
// the rest to the client widget. Qt Designer can only store Qt's stock layouts, and their box
// layouts neither keep a fixed-width item at its width once the window is narrower than it
// nor leave the window without a minimum size. Here the docked panel keeps its width (running
// off the left edge in a very narrow window), the client gets what is left (at least 0), and
// the window can be made as small as the system allows.
class RightDockLayout : public QLayout {
public:
    RightDockLayout(QWidget* parent, QWidget* client, QWidget* docked)
        : QLayout(parent), client_(client), docked_(docked), dockedWidth_(docked->width()) {
        setContentsMargins(0, 0, 0, 0);
        setSpacing(0);
        setSizeConstraint(QLayout::SetNoConstraint);
        addWidget(client);
        addWidget(docked);
    }
    ~RightDockLayout() override {
        while (!items_.isEmpty())
            delete items_.takeLast();
    }

    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override {
        return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal | Qt::Vertical; }
    QSize minimumSize() const override { return QSize(0, 0); }
    QSize sizeHint() const override {
        const QSize c = client_->sizeHint().expandedTo(QSize(0, 0));
        return QSize(c.width() + dockedWidth_, c.height());
    }
    // The docked widget's width from now on (at least its design width is up to the caller).
    void SetDockedWidth(int width) {
        if (width == dockedWidth_) return;
        dockedWidth_ = width;
        invalidate();
        if (parentWidget()) setGeometry(parentWidget()->rect());
    }
    int DockedWidth() const { return dockedWidth_; }
    void setGeometry(const QRect& r) override {
        QLayout::setGeometry(r);
        docked_->setGeometry(r.right() + 1 - dockedWidth_, r.top(), dockedWidth_, r.height());
        client_->setGeometry(r.left(), r.top(), std::max(0, r.width() - dockedWidth_), r.height());
    }

private:
    QList<QLayoutItem*> items_;
    QWidget* client_;
    QWidget* docked_;
    int dockedWidth_;
};

// Lays the panel out: its other children stay where the form put them; below columnTop (panel
// client pixels) come the header's widgets, one below the other at the panel's full width (the
// hidden ones left out, a word-wrapping label as tall as its text), then an area that scrolls
// vertically with the column's widgets (a null entry is a gap), down to the footer, whose
// widgets keep their sizes and stand at the panel's bottom edge, one above the other. Follows
// the panel's resizes; Arrange() again after a header widget's text or visibility changed.
class TPanelArrangement : public QObject {
public:
    TPanelArrangement(QFrame* panel, int columnTop, const QList<QWidget*>& header,
                      const QList<QWidget*>& column, const QList<QWidget*>& footer);
    QScrollArea* Scroll() const { return scroll_; }
    // Where the header begins (panel client pixels), from now on.
    void SetColumnTop(int columnTop) {
        columnTop_ = columnTop;
        Arrange();
    }
    void Arrange();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QFrame* panel_;
    int columnTop_;
    QScrollArea* scroll_;
    QList<QWidget*> header_, footer_;
};
