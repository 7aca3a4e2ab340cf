#include "Main.h"

#include "Actions.h"
#include "Comparison.h"
#include "ErrorBox.h"
#include "FileWatch.h"
#include "ImageEnView.h"
#include "LongWork.h"
#include "OpenImageEnDialog.h"
#include "ui_Main.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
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
    ui_->ieView->installEventFilter(this);
    // - the view's wheel settings, a plain struct rather than Qt properties;
    TIEMouseWheelParams& wheel = ui_->ieView->MouseWheelParams();
    wheel.Action = iemwZoom;
    wheel.ZoomPosition = iemwMouse;
    // - the open dialog, which is no widget of the window;
    dlgOpen_ = new TOpenImageEnDialog(this);
    dlgCompare_ = new TOpenImageEnDialog(this);
    // - the watch on the files shown;
    watch_ = new split::TFileWatch(
        [this](const QStringList& changed, const QStringList& missing) {
            FilesChangedOnDisk(changed, missing);
        },
        250, this);
    // - the controls that show a long Open;
    longwork::SetControls(this, ui_->prgOpen, ui_->btnCancel);
    // - the view's repaints, whose every pixel the comparison's handler writes;
    ui_->ieView->SetOwnerFills(true);
    // - and the creation handler: Qt widgets have no creation event, so it runs here, once
    //   every control exists with its settings and before the window can be shown.
    Form1 = this;
    FormCreate();
}

TForm1::~TForm1() {
    // The controls outlive this destructor's body (QWidget deletes its children later):
    // no event of theirs may reach a handler after the comparison state is gone.
    ui_->ieView->disconnect(this);
    ui_->ieView->removeEventFilter(this);
    ui_->btnOpen->disconnect(this);
    ui_->btnCompare->disconnect(this);
    delete watch_;
    watch_ = nullptr;
    ui_->chkSmooth->disconnect(this);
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
QPushButton* TForm1::btnCompare() const {
    return ui_->btnCompare;
}
QLabel* TForm1::lblZoom() const {
    return ui_->lblZoom;
}
QLabel* TForm1::lblPoint() const {
    return ui_->lblPoint;
}
QLabel* TForm1::lblLeft() const {
    return ui_->lblLeft;
}
QLabel* TForm1::lblRight() const {
    return ui_->lblRight;
}
QLabel* TForm1::lblLeftPixel() const {
    return ui_->lblLeftPixel;
}
QLabel* TForm1::lblRightPixel() const {
    return ui_->lblRightPixel;
}
QLabel* TForm1::lblDifference() const {
    return ui_->lblDifference;
}
QLabel* TForm1::lblNote() const {
    return ui_->lblNote;
}

namespace {

// A panel line: elided in the middle to the label's width, the full text and path as tooltip.
void SetLine(QLabel& label, const QString& text, const QString& path) {
    const QString shown = label.fontMetrics().elidedText(text, Qt::ElideMiddle, label.width());
    if (label.text() != shown) label.setText(shown);
    const QString tip = path.isEmpty() ? QString() : text + "\n" + path;
    if (label.toolTip() != tip) label.setToolTip(tip);
}

} // namespace

void TForm1::ComparisonChanged(bool filesRead) {
    if (!comparison_) return;
    const split::TComparison& c = *comparison_;
    SetLine(*ui_->lblLeft, c.LeftCaption(), c.LeftCaption().isEmpty() ? QString() : c.LeftPath());
    SetLine(*ui_->lblRight, c.RightCaption(),
            c.RightCaption().isEmpty() ? QString() : c.RightPath());
    // These two carry no path: wrapped rather than elided, the note below the difference.
    const auto wrapped = [](QLabel& label, const QString& text) {
        if (label.text() != text) label.setText(text);
        label.resize(label.width(), text.isEmpty() ? 0 : label.heightForWidth(label.width()));
    };
    wrapped(*ui_->lblDifference, c.DifferenceCaption());
    wrapped(*ui_->lblNote, c.MissingCaption());
    const QLabel& above = c.DifferenceCaption().isEmpty() ? *ui_->lblRight : *ui_->lblDifference;
    ui_->lblNote->move(ui_->lblNote->x(), above.y() + above.height() + 3);
    ui_->btnCompare->setEnabled(c.OrgBitmap.HasPixels());
    QStringList files;
    if (!c.FileName.isEmpty()) files << c.FileName;
    if (c.Comparing()) files << c.Other.FileName;
    // After a read, the files' present state is the one the next change starts from.
    if (filesRead || files != watch_->Files()) watch_->SetFiles(files);
}

QCheckBox* TForm1::chkSmooth() const {
    return ui_->chkSmooth;
}

void TForm1::chkSmoothClick(bool checked) {
    RunGuarded([this, checked] { comparison_->SetSmooth(*ieView(), checked); });
}

void TForm1::OnView(const std::function<void(split::TComparison&, TImageEnView&)>& action) {
    RunGuarded([&] { action(*comparison_, *ieView()); });
}

void TForm1::ToggleFullScreen() {
    RunGuarded([this] { isFullScreen() ? showNormal() : showFullScreen(); });
}

void TForm1::keyPressEvent(QKeyEvent* e) {
    const TActionRow* row = ActionForKey(e->key(), e->modifiers());
    if (!row) {
        QWidget::keyPressEvent(e);
        return;
    }
    if (!row->enabled || row->enabled(*this)) row->run(*this);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->ieView && event->type() == QEvent::Leave) {
        pointerInView_ = false;
        ShowReadouts();
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::ShowReadouts() {
    RunGuarded([this] {
        const QString zoom = split::TComparison::ZoomText(ieView()->Zoom());
        if (lblZoom()->text() != zoom) lblZoom()->setText(zoom);
        const split::TComparison::TReadout r =
            pointerInView_ ? comparison_->PointReadout(*ieView(), pointer_.x(), pointer_.y())
                           : split::TComparison::TReadout{};
        // An unchanged text would still cost the label a relayout check.
        if (lblPoint()->text() != r.Point) lblPoint()->setText(r.Point);
        if (lblLeftPixel()->text() != r.Left) lblLeftPixel()->setText(r.Left);
        if (lblRightPixel()->text() != r.Right) lblRightPixel()->setText(r.Right);
    });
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
    ComparisonChanged(true);
    ShowReadouts();
}

void TForm1::btnCompareClick() {
    if (longwork::Running()) return;
    RunGuarded([this] { comparison_->CompareImage(*dlgCompare_, *ieView(), this); });
    ComparisonChanged(true);
}

void TForm1::SwapClick() {
    if (longwork::Running()) return;
    RunGuarded([this] { comparison_->Swap(*ieView()); });
    ComparisonChanged();
}

void TForm1::DifferenceClick() {
    if (longwork::Running()) return;
    RunGuarded([this] { comparison_->ToggleDifference(*ieView()); });
    ComparisonChanged();
}

void TForm1::ReloadClick() {
    if (longwork::Running()) return;
    RunGuarded([this] { comparison_->Reload(*ieView()); });
    ComparisonChanged(true);
}

void TForm1::ExportClick() {
    RunGuarded([this] { comparison_->ExportImage(*ieView(), this, exportPath_); });
}

void TForm1::CopyClick() {
    RunGuarded([this] { comparison_->CopyPicture(*ieView()); });
}

void TForm1::ExportTo(const QString& path) {
    RunGuarded([&] { comparison_->ExportPicture(*ieView(), path); });
}

void TForm1::ieViewDropFiles(const QList<QUrl>& Urls, int X, int Y) {
    if (longwork::Running()) return;
    RunGuarded([&] { comparison_->DropFiles(*ieView(), Urls, X, Y); });
    ComparisonChanged(true);
}

void TForm1::FilesChangedOnDisk(const QStringList& changed, const QStringList& missing) {
    // The watch reports again after the next change; an Open under way replaces the files.
    if (longwork::Running()) return;
    RunGuarded([&] {
        for (const QString& f : missing)
            comparison_->FileDeleted(f);
        const bool image = changed.contains(comparison_->FileName);
        const bool other =
            comparison_->Comparing() && changed.contains(comparison_->Other.FileName);
        comparison_->Reload(*ieView(), image, other);
    });
    ComparisonChanged(true);
}

void TForm1::OpenFiles(const QStringList& files, split::TOpenAhead* ahead) {
    if (files.isEmpty() || longwork::Running()) return;
    bool opened = false;
    RunGuarded([&] {
        comparison_->OpenFile(*ieView(), files[0], ahead);
        opened = true;
    });
    ComparisonChanged(true);
    ShowReadouts();
    if (!opened || files.size() < 2) return;
    RunGuarded([&] { comparison_->CompareFile(*ieView(), files[1]); });
    ComparisonChanged(true);
}

void TForm1::FormCreate() {
    // An empty image, an empty 24-bit cache that is stale, no renders yet, the divider at 0.
    RunGuarded([this] { comparison_ = std::make_unique<split::TComparison>(); });
}

void TForm1::FormDestroy() {
    RunGuarded([this] { comparison_.reset(); });
}

void TForm1::ieViewDrawBackBuffer(TRebuild& rebuild) {
    RunGuardedInPaint([&] {
        const QString before = lblBox1()->text();
        comparison_->DrawBackBuffer(*ieView(), rebuild, *lblBox1());
        // Resizing the label relayouts the panel: only when the text has changed.
        if (lblBox1()->text() != before) lblBox1()->adjustSize();
    });
}

void TForm1::ieViewMouseDown(Qt::MouseButton, Qt::KeyboardModifiers, int X, int Y) {
    RunGuarded([this, X, Y] { comparison_->MouseDown(*ieView(), X, Y); });
}

void TForm1::ieViewMouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int X, int Y) {
    RunGuarded([this, X, Y] { comparison_->MouseUp(*ieView(), X, Y); });
}

void TForm1::ieViewMouseMove(Qt::KeyboardModifiers, int X, int Y) {
    RunGuarded([this, X, Y] { comparison_->MouseMove(*ieView(), X, Y); });
    pointer_ = QPoint(X, Y);
    pointerInView_ = true;
    ShowReadouts();
}

void TForm1::ieViewViewChange(int) {
    RunGuarded([this] { comparison_->ViewChange(); });
    ShowReadouts();
}

void TForm1::ieViewKeyDown(int, Qt::KeyboardModifiers) {
    RunGuarded([this] { comparison_->KeyDown(*ieView()); });
}

void TForm1::ieViewKeyUp(int, Qt::KeyboardModifiers) {
    RunGuarded([this] { comparison_->KeyUp(*ieView()); });
}
