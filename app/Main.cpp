#include "Main.h"

#include "Comparison.h"
#include "ErrorBox.h"
#include "ImageEnView.h"
#include "LongWork.h"
#include "OpenImageEnDialog.h"
#include "ui_Main.h"

#include <QLayout>
#include <QList>
#include <algorithm>

TForm1* Form1 = nullptr;

namespace {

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

} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui_(new Ui::TForm1), dlgOpen_(nullptr) {
    ui_->setupUi(this);

    // What the form file cannot hold:
    // - the font's size in pixels (the form format stores point sizes only);
    QFont f = font();
    f.setPixelSize(11);
    setFont(f);
    // - the panel docking (see RightDockLayout);
    new RightDockLayout(this, ui_->pnlView, ui_->Panel1);
    // - a label that sizes itself to its text;
    ui_->lblBox1->adjustSize();
    // - the view's wheel settings, a plain struct rather than Qt properties;
    TIEMouseWheelParams& wheel = ui_->ieView->MouseWheelParams();
    wheel.Action = iemwZoom;
    wheel.ZoomPosition = iemwMouse;
    // - the open dialog, which is no widget of the window;
    dlgOpen_ = new TOpenImageEnDialog(this);
    // - the controls that show a long Open;
    longwork::SetControls(this, ui_->prgOpen, ui_->btnCancel);
    // - and the creation handler: Qt widgets have no creation event, so it runs here, once
    //   every control exists with its settings and before the window can be shown.
    Form1 = this;
    FormCreate();
}

TForm1::~TForm1() {
    // The controls outlive this destructor's body (QWidget deletes its children later):
    // no event of theirs may reach a handler after the comparison state is gone.
    ui_->ieView->disconnect(this);
    ui_->btnOpen->disconnect(this);
    // Qt widgets have no destruction event either; the handler runs here, before the controls
    // are destroyed.
    FormDestroy();
    delete ui_;
    ui_ = nullptr;
    if (Form1 == this) Form1 = nullptr;
}

QFrame* TForm1::pnlView() const {
    return ui_->pnlView;
}
TImageEnView* TForm1::ieView() const {
    return ui_->ieView;
}
QFrame* TForm1::Panel1() const {
    return ui_->Panel1;
}
QLabel* TForm1::lblBox1() const {
    return ui_->lblBox1;
}
QPushButton* TForm1::btnOpen() const {
    return ui_->btnOpen;
}
QProgressBar* TForm1::prgOpen() const {
    return ui_->prgOpen;
}
QPushButton* TForm1::btnCancel() const {
    return ui_->btnCancel;
}

// While an Open runs, what would start another one is ignored (not queued).
void TForm1::btnOpenClick() {
    if (longwork::Running()) return;
    RunGuarded([this] { comparison_->OpenImage(*dlgOpen_, *ieView(), this); });
}

void TForm1::OpenFiles(const QStringList& files) {
    if (files.isEmpty() || longwork::Running()) return;
    RunGuarded([&] { comparison_->OpenFile(*ieView(), files[0]); });
}

void TForm1::FormCreate() {
    // An empty image, an empty 24-bit cache that is stale, no renders yet, the divider at 0.
    RunGuarded([this] { comparison_ = std::make_unique<split::TComparison>(); });
}

void TForm1::FormDestroy() {
    RunGuarded([this] { comparison_.reset(); });
}

void TForm1::ieViewDrawBackBuffer() {
    RunGuardedInPaint([this] {
        const QString before = lblBox1()->text();
        comparison_->DrawBackBuffer(*ieView(), *lblBox1());
        // Resizing the label relayouts the panel: only when the text has changed.
        if (lblBox1()->text() != before) lblBox1()->adjustSize();
    });
}

void TForm1::ieViewMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int X, int) {
    RunGuarded([this, X] { comparison_->MouseDown(*ieView(), X); });
}

void TForm1::ieViewMouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
    RunGuarded([this] { comparison_->MouseUp(); });
}

void TForm1::ieViewMouseMove(Qt::KeyboardModifiers, int X, int) {
    RunGuarded([this, X] { comparison_->MouseMove(*ieView(), X); });
}

void TForm1::ieViewViewChange(int) {
    RunGuarded([this] { comparison_->ViewChange(); });
}

void TForm1::ieViewKeyDown(int, Qt::KeyboardModifiers) {
    RunGuarded([this] { comparison_->KeyDown(*ieView()); });
}

void TForm1::ieViewKeyUp(int, Qt::KeyboardModifiers) {
    RunGuarded([this] { comparison_->KeyUp(*ieView()); });
}
