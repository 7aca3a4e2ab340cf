#include "Main.h"

#include "Actions.h"
#include "ActionsMenu.h"
#include "Comparison.h"
#include "DifferencePanel.h"
#include "ErrorBox.h"
#include "FileWatch.h"
#include "ImageEnView.h"
#include "LongWork.h"
#include "MainLooking.h"
#include "OpenImageEnDialog.h"
#include "Pairs.h"
#include "PairsPanel.h"
#include "PanelLayout.h"
#include "ui_Main.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QList>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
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
    panelWidth_ = ui_->Panel1->width();
    dock_ = new RightDockLayout(this, ui_->pnlView, ui_->Panel1);
    // - a label that sizes itself to its text;
    ui_->lblBox1->adjustSize();
    // - the panel's column below the buttons and the counter (what the sides show, the
    //   readouts, the ways of showing the sides, the measuring of a pair), and a long Open's
    //   progress at its bottom;
    looking_ = new TLookingPanel;
    difference_ = new TDifferencePanel;
    pairsPanel_ = new TPairsPanel;
    for (QLabel* l : {ui_->lblLeft, ui_->lblRight, ui_->lblDifference, ui_->lblNote, ui_->lblZoom,
                      ui_->lblPoint, ui_->lblLeftPixel, ui_->lblRightPixel})
        l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Shown once they have something to say.
    ui_->lblDifference->hide();
    ui_->lblNote->hide();
    panel_ = new TPanelArrangement(ui_->Panel1, ui_->lblBox1->geometry().bottom() + 8,
                                   {ui_->lblLeft, ui_->lblRight, ui_->lblDifference, ui_->lblNote},
                                   {pairsPanel_, ui_->lblZoom, ui_->lblPoint, ui_->lblLeftPixel,
                                    ui_->lblRightPixel, ui_->chkSmooth, nullptr, looking_, nullptr,
                                    difference_},
                                   {ui_->prgOpen, ui_->btnCancel});
    // - buttons as large as their labels at whatever font the desktop gives the window, the
    //   panel as wide as they need;
    openSize_ = ui_->btnOpen->size();
    compareSize_ = ui_->btnCompare->size();
    menuSize_ = ui_->btnMenu->size();
    FitButtons();
    connect(difference_, &TDifferencePanel::ModeChosen, this, &TForm1::DifferenceModeChosen);
    connect(difference_, &TDifferencePanel::OptionsChosen, this, &TForm1::OptionsChosen);
    connect(difference_, &TDifferencePanel::RegionChosen, this, &TForm1::RegionChosen);
    connect(pairsPanel_, &TPairsPanel::PairChosen, this, &TForm1::PairChosen);
    connect(pairsPanel_, &TPairsPanel::CancelFigures, this, [this] {
        if (pairList_) pairList_->Cancel();
    });
    connect(pairsPanel_, &TPairsPanel::OrderToggled, this, [this] {
        if (!pairList_) return;
        using O = split::TPairList::TOrder;
        pairList_->Order = pairList_->Order == O::Name ? O::Difference : O::Name;
        pairsPanel_->Show(pairList_.get());
    });
    connect(looking_, &TLookingPanel::DisplayChosen, this, [this](split::TDisplayMode mode) {
        OnView([mode](split::TComparison& c, TImageEnView& v) { c.SetDisplayMode(v, mode); });
    });
    connect(looking_, &TLookingPanel::BlendChosen, this, [this](int percent) {
        OnView([percent](split::TComparison& c, TImageEnView& v) { c.SetBlend(v, percent); });
    });
    connect(looking_, &TLookingPanel::ExposureChosen, this, [this](double stops) {
        OnView([stops](split::TComparison& c, TImageEnView& v) { c.SetExposure(v, stops); }, true);
    });
    connect(looking_, &TLookingPanel::IntervalChosen, this, [this](int ms) {
        OnView([ms](split::TComparison& c, TImageEnView&) { c.SetFlickerInterval(ms); });
    });
    // - the flicker's timer, which runs only while the view flickers;
    flicker_ = new QTimer(this);
    flicker_->setObjectName("tmrFlicker");
    connect(flicker_, &QTimer::timeout, this, [this] {
        RunGuarded([this] { comparison_->FlickerSwitch(*ieView()); });
        LookingChanged();
    });
    // - the menu of every action, and the list of keys over the view;
    menu_ = new TActionsMenu(*this, this);
    ui_->btnMenu->setMenu(menu_);
    keys_ = new TKeyList(ui_->ieView);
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
    LookingChanged();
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
    looking_->disconnect(this);
    flicker_->stop();
    flicker_->disconnect(this);
    menu_->disconnect(this);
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
QPushButton* TForm1::btnMenu() const {
    return ui_->btnMenu;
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
                                      std::pair{ui_->lblNote, c.NoteCaption()}}) {
        if (label->text() != text) label->setText(text);
        label->setVisible(!text.isEmpty());
    }
    panel_->Arrange();
    difference_->Show(c);
    pairsPanel_->Show(pairList_.get());
    LookingChanged();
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

// A value typed into the panel while other work runs (a digit after the analysis of the first
// has started) is applied once that work has ended: the last one chosen, never dropped.
void TForm1::DifferenceModeChosen(const measure::TModeSettings& mode) {
    if (longwork::Running()) {
        if (!std::exchange(pendingMode_, mode))
            longwork::WhenIdle(this, [this] {
                if (const auto m = std::exchange(pendingMode_, std::nullopt))
                    DifferenceModeChosen(*m);
            });
        return;
    }
    RunGuarded([&] { comparison_->SetDifferenceMode(*ieView(), mode); });
    ComparisonChanged();
}

void TForm1::OptionsChosen(const measure::TOptions& options) {
    if (longwork::Running()) {
        if (!std::exchange(pendingOptions_, options))
            longwork::WhenIdle(this, [this] {
                if (const auto o = std::exchange(pendingOptions_, std::nullopt)) OptionsChosen(*o);
            });
        return;
    }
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

void TForm1::LookingChanged() {
    if (!comparison_) return;
    const split::TComparison& c = *comparison_;
    looking_->Show(c);
    if (!c.Flickering())
        flicker_->stop();
    else if (!flicker_->isActive() || flicker_->interval() != c.FlickerMs)
        flicker_->start(c.FlickerMs);
}

namespace {

// Whether a button of this size shows its whole label, and its menu's arrow, in its style.
bool ShowsWholeLabel(const QPushButton& b, QSize size) {
    QStyleOptionButton opt;
    opt.initFrom(&b);
    opt.rect = QRect(QPoint(), size);
    opt.text = b.text();
    if (b.menu()) opt.features |= QStyleOptionButton::HasMenu;
    if (b.autoDefault() || b.isDefault()) opt.features |= QStyleOptionButton::AutoDefaultButton;
    const QRect r = b.style()->subElementRect(QStyle::SE_PushButtonContents, &opt, &b);
    const int arrow =
        b.menu() ? b.style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &opt, &b) : 0;
    const QSize text = b.fontMetrics().size(Qt::TextShowMnemonic, b.text());
    return text.width() + arrow <= r.width() && text.height() <= r.height();
}

// The form's size, unless the label needs more: then the size the button asks for.
QSize Fitted(const QPushButton& b, QSize least) {
    return ShowsWholeLabel(b, least) ? least : least.expandedTo(b.sizeHint());
}

} // namespace

void TForm1::FitButtons() {
    // Each label whole at whatever font the desktop gives the window: "Open..." with "Actions"
    // beside it, "Compare with..." (as wide as it asks) under them and the counter under that,
    // all three as tall as the tallest needs and none smaller than the form makes it; the panel
    // as wide as the widest needs.
    QPushButton &open = *ui_->btnOpen, &menu = *ui_->btnMenu, &compare = *ui_->btnCompare;
    const QSize o = Fitted(open, openSize_), m = Fitted(menu, menuSize_);
    const QSize c =
        Fitted(compare, QSize(std::max(compareSize_.width(), compare.sizeHint().width()),
                              compareSize_.height()));
    const int height = std::max({o.height(), m.height(), c.height()});
    open.resize(o.width(), height);
    menu.setGeometry(open.geometry().right() + 7, open.y(), m.width(), height);
    compare.setGeometry(open.x(), open.geometry().bottom() + 6, c.width(), height);
    ui_->lblBox1->move(ui_->lblBox1->x(), compare.geometry().bottom() + 2);
    ui_->lblBox1->adjustSize();
    const int right = std::max(menu.geometry().right(), compare.geometry().right());
    dock_->SetDockedWidth(
        std::max(panelWidth_, right + 1 + open.x() + 2 * ui_->Panel1->frameWidth()));
    panel_->SetColumnTop(ui_->lblBox1->geometry().bottom() + 8);
}

void TForm1::changeEvent(QEvent* e) {
    // (The form's own font arrives while it is being set up, before the controls are there.)
    if (e->type() == QEvent::FontChange && panel_) FitButtons();
    QWidget::changeEvent(e);
}

void TForm1::ShowActionsMenu() {
    TImageEnView& v = *ieView();
    const QPoint at =
        pointerInView_ ? pointer_ / v.devicePixelRatioF() : QPoint(v.width() / 4, v.height() / 4);
    menu_->popup(v.mapToGlobal(at));
}

void TForm1::ShowKeys() {
    keys_->ShowOver();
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
        RunGuarded([this] { comparison_->PointerMoved(*ieView(), std::nullopt); });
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
    OutsideTheList(
        [this] { RunGuarded([this] { comparison_->OpenImage(*dlgOpen_, *ieView(), this); }); });
    ComparisonChanged(true);
    ShowReadouts();
}

void TForm1::btnCompareClick() {
    if (longwork::Running()) return;
    if (!comparison_->OrgBitmap.HasPixels() || !dlgCompare_->Execute(this)) return;
    const QString chosen = dlgCompare_->FileName();
    // A folder: compared pair by pair with the folder of the image as loaded.
    if (dlgCompare_->FolderChosen()) {
        OpenFolders(QFileInfo(comparison_->FileName).path(), chosen);
        return;
    }
    OutsideTheList([&] { RunGuarded([&] { comparison_->CompareFile(*ieView(), chosen); }); });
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
    // Two folders: compared pair by pair.
    if (Urls.size() == 2 && Urls[0].isLocalFile() && Urls[1].isLocalFile() &&
        QFileInfo(Urls[0].toLocalFile()).isDir() && QFileInfo(Urls[1].toLocalFile()).isDir()) {
        OpenFolders(Urls[0].toLocalFile(), Urls[1].toLocalFile());
        return;
    }
    OutsideTheList([&] { RunGuarded([&] { comparison_->DropFiles(*ieView(), Urls, X, Y); }); });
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
    if (files.size() == 2 && QFileInfo(files[0]).isDir() && QFileInfo(files[1]).isDir()) {
        OpenFolders(files[0], files[1]);
        return;
    }
    pairList_.reset();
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
    RunGuarded([this, X, Y] {
        comparison_->MouseMove(*ieView(), X, Y);
        comparison_->PointerMoved(*ieView(), QPoint(X, Y));
    });
    pointer_ = QPoint(X, Y);
    pointerInView_ = true;
    ShowReadouts();
}

void TForm1::ieViewViewChange(int) {
    RunGuarded([this] { comparison_->ViewChange(); });
    ShowReadouts();
}

void TForm1::ieViewKeyDown(int Key, Qt::KeyboardModifiers) {
    RunGuarded([this, Key] { comparison_->KeyDown(*ieView(), Key); });
    LookingChanged();
}

void TForm1::ieViewKeyUp(int Key, Qt::KeyboardModifiers) {
    RunGuarded([this, Key] { comparison_->KeyUp(*ieView(), Key); });
    LookingChanged();
}
