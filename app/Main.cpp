#include "Main.h"

#include "Actions.h"
#include "Comparison.h"
#include "DifferencePanel.h"
#include "ErrorBox.h"
#include "FileWatch.h"
#include "ImageEnView.h"
#include "LongWork.h"
#include "OpenImageEnDialog.h"
#include "PanelLayout.h"
#include "ui_Main.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QList>
#include <algorithm>

TForm1* Form1 = nullptr;

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui_(new Ui::TForm1), dlgOpen_(nullptr) {
    ui_->setupUi(this);

    // What the form file cannot hold:
    // - the font's size in pixels (the form format stores point sizes only);
    QFont f = font();
    f.setPixelSize(11);
    setFont(f);
    // - the panel docking (see RightDockLayout);
    new RightDockLayout(this, ui_->pnlView, ui_->Panel1);
    // - a label that sizes itself to its text, and a button as wide as its label;
    ui_->lblBox1->adjustSize();
    FitButtons();
    // - the panel's column below the buttons and the counter (what the sides show, the
    //   readouts, the measuring of a pair), and a long Open's progress at its bottom;
    difference_ = new TDifferencePanel;
    for (QLabel* l : {ui_->lblLeft, ui_->lblRight, ui_->lblDifference, ui_->lblNote, ui_->lblZoom,
                      ui_->lblPoint, ui_->lblLeftPixel, ui_->lblRightPixel})
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Shown once they have something to say.
    ui_->lblDifference->hide();
    ui_->lblNote->hide();
    panel_ = new TPanelArrangement(
        ui_->Panel1, ui_->lblBox1->geometry().bottom() + 8,
        {ui_->lblLeft, ui_->lblRight, ui_->lblDifference, ui_->lblNote},
        {ui_->lblZoom, ui_->lblPoint, ui_->lblLeftPixel, ui_->lblRightPixel, ui_->chkSmooth, nullptr,
         difference_},
        {ui_->prgOpen, ui_->btnCancel});
    connect(difference_, &TDifferencePanel::ModeChosen, this, &TForm1::DifferenceModeChosen);
    connect(difference_, &TDifferencePanel::OptionsChosen, this, &TForm1::OptionsChosen);
    connect(difference_, &TDifferencePanel::RegionChosen, this, &TForm1::RegionChosen);
    ui_->ieView->installEventFilter(this);
    ui_->lblLeft->installEventFilter(this);
    ui_->lblRight->installEventFilter(this);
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
    ui_->lblLeft->removeEventFilter(this);
    ui_->lblRight->removeEventFilter(this);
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
// The label's text, elided in the middle to its present width; kept whole in a property, so
// that a new width (the panel's column gaining a scroll bar, say) elides it anew.
void Elide(QLabel& label) {
    const QString text = label.property("fullText").toString();
    const QString shown = label.fontMetrics().elidedText(text, Qt::ElideMiddle, label.width());
    if (label.text() != shown) label.setText(shown);
}

void SetLine(QLabel& label, const QString& text, const QString& path) {
    label.setProperty("fullText", text);
    Elide(label);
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
    // These two carry no path: wrapped rather than elided, and shown only with a text.
    for (const auto& [label, text] : {std::pair{ui_->lblDifference, c.DifferenceCaption()},
                                      std::pair{ui_->lblNote, c.MissingCaption()}}) {
        if (label->text() != text) label->setText(text);
        label->setVisible(!text.isEmpty());
    }
    panel_->Arrange();
    difference_->Show(c);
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

void TForm1::DifferenceModeChosen(const measure::TModeSettings& mode) {
    if (longwork::Running()) return;
    RunGuarded([&] { comparison_->SetDifferenceMode(*ieView(), mode); });
    ComparisonChanged();
}

void TForm1::OptionsChosen(const measure::TOptions& options) {
    if (longwork::Running()) return;
    RunGuarded([&] { comparison_->SetOptions(*ieView(), options); });
    ComparisonChanged();
}

void TForm1::RegionChosen(int index) {
    RunGuarded([&] { comparison_->GoToRegion(*ieView(), index); });
}

void TForm1::CopyFiguresClick() {
    RunGuarded([this] {
        const QString text = comparison_->FiguresReport();
        if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
    });
}

void TForm1::FitButtons() {
    // The label whole at whatever font the desktop gives the window.
    QPushButton& b = *ui_->btnCompare;
    b.resize(std::max(b.width(), b.sizeHint().width()), b.height());
}

void TForm1::changeEvent(QEvent* e) {
    // (The form's own font arrives while it is being set up, before the controls are there.)
    if (e->type() == QEvent::FontChange && difference_) FitButtons();
    QWidget::changeEvent(e);
}

void TForm1::OnView(const std::function<void(split::TComparison&, TImageEnView&)>& action,
                    bool startsWork) {
    // Like the buttons: what would start work while an Open runs is ignored, not queued.
    if (startsWork && longwork::Running()) return;
    RunGuarded([&] { action(*comparison_, *ieView()); });
    ComparisonChanged();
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
    if ((watched == ui_->lblLeft || watched == ui_->lblRight) && event->type() == QEvent::Resize)
        Elide(*static_cast<QLabel*>(watched));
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

void TForm1::ieViewMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y) {
    RunGuarded([&] { comparison_->MouseDown(*ieView(), X, Y, Button, Shift); });
}

void TForm1::ieViewMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers, int X, int Y) {
    if (longwork::Running()) return;
    RunGuarded([&] { comparison_->MouseUp(*ieView(), X, Y, Button); });
    ComparisonChanged();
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
