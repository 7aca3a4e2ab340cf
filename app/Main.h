#pragma once
// The main window: the image view with the comparison on the left, a side panel with the
// "Open..." button and the render counter on the right. Controls, their settings and the
// wiring of their events to the handlers below come from Main.ui.

#include "Measure.h"
#include "Modes.h"

#include <QList>
#include <QPoint>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class TForm1;
}
class TImageEnView;
class TRebuild;
class TOpenImageEnDialog;
class QPushButton;
class QProgressBar;
class QLabel;
class QFrame;
class QKeyEvent;
class QCheckBox;
class TProgress;
class TDifferencePanel;
class TLookingPanel;
class TPairsPanel;
class TPanelArrangement;
class RightDockLayout;
class TActionsMenu;
class TKeyList;
class QTimer;
namespace split {
class TPairList;
class TComparison;
class TFileWatch;
class TOpenAhead;
} // namespace split

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls, under their form names.
    QFrame* pnlView() const;
    TImageEnView* ieView() const;
    TOpenImageEnDialog* dlgOpen() const { return dlgOpen_; }
    QFrame* Panel1() const;
    QLabel* lblBox1() const;
    QPushButton* btnOpen() const;
    // "Compare with...", under "Open...", enabled once an image is open.
    QPushButton* btnCompare() const;
    // "Actions", beside "Open...": the menu of every action with its keys.
    QPushButton* btnMenu() const;
    TActionsMenu* mnuActions() const { return menu_; }
    // The list of keys over the view (F1).
    TKeyList* lblKeys() const { return keys_; }
    // The open dialog of "Compare with...", remembering its own last file.
    TOpenImageEnDialog* dlgCompare() const { return dlgCompare_; }
    // Panel lines under the counter: what each side shows, the difference's summary, and a
    // note when a file shown was deleted.
    QLabel* lblLeft() const;
    QLabel* lblRight() const;
    QLabel* lblDifference() const;
    QLabel* lblNote() const;
    // Watches the files shown and reloads them when they change on disk.
    split::TFileWatch& FileWatch() const { return *watch_; }
    // The readouts under the counter: zoom, image point under the pointer, its left and right
    // pixel.
    QLabel* lblZoom() const;
    QLabel* lblPoint() const;
    QLabel* lblLeftPixel() const;
    QLabel* lblRightPixel() const;
    QCheckBox* chkSmooth() const;
    // The panel's group that measures a pair (its mode, threshold, figures and regions).
    TDifferencePanel* Difference() const { return difference_; }
    // The panel's group for the ways of showing the sides, and the flicker's timer.
    TLookingPanel* Looking() const { return looking_; }
    QTimer* FlickerTimer() const { return flicker_; }
    // The progress of a long Open and its Cancel button, hidden at other times.
    QProgressBar* prgOpen() const;
    QPushButton* btnCancel() const;
    // The window's comparison: created by FormCreate, freed by FormDestroy.
    split::TComparison& Comparison() const { return *comparison_; }

    // Opens files[0] as "Open..." does (the command line's IMAGE), then, once that has
    // succeeded, files[1] as "Compare with..." does (OTHER); an error shows the error box.
    // ahead: the Open of files[0] begun before the window existed, or null.
    void OpenFiles(const QStringList& files, split::TOpenAhead* ahead = nullptr);
    // Saves what the view shows to path as PNG; an error shows the error box.
    void ExportTo(const QString& path);
    // Two folders compared pair by pair (MainPairs.cpp): image's files as the images as loaded,
    // other's as the pictures compared with them, paired by their paths in each folder. The
    // first pair by name is shown at once (as an Open shows it); the figures of every pair are
    // made in the background, and once they are in the list goes most different first and,
    // unless the user chose a pair meanwhile, shows the most different. An error (a folder that
    // cannot be read) shows the error box and changes nothing.
    void OpenFolders(const QString& image, const QString& other);
    // Called on the figures' workers of every list of pairs the window makes, at each report
    // (tests slow the figures from here); empty normally.
    std::function<void(TProgress&)> PairsObserver;
    // The list of pairs shown, or null.
    split::TPairList* PairList() const { return pairList_.get(); }
    TPairsPanel* Pairs() const { return pairsPanel_; }
    // Page Down (1) and Page Up (-1): the next or previous pair of the list as it stands, else
    // the next or previous image of the folder (TComparison::StepImage).
    void StepClick(int direction);
    // A pair of the list chosen (its index).
    void PairChosen(int index);
    // Runs an action on the comparison and the view through the handlers' guard, then shows
    // the panel's lines anew. startsWork: it reads or measures on the worker (ignored while
    // other work runs).
    void OnView(const std::function<void(split::TComparison&, TImageEnView&)>& action,
                bool startsWork = false);
    // Full screen and back (F11).
    void ToggleFullScreen();
    // The menu of every action: over the view (at the pointer when it is there), or under the
    // panel's button.
    void ShowActionsMenu();
    // The list of keys over the view, until a key is pressed (F1).
    void ShowKeys();

public slots:
    void btnOpenClick();
    void btnCompareClick();
    void SwapClick();
    void DifferenceClick();
    void ReloadClick();
    void ExportClick();
    void CopyClick();
    // Ctrl+Shift+D: the pair's figures as text to the clipboard.
    void CopyFiguresClick();
    // The measuring group's choices.
    void DifferenceModeChosen(const measure::TModeSettings& mode);
    void OptionsChosen(const measure::TOptions& options);
    void RegionChosen(int index);
    void ieViewDropFiles(const QList<QUrl>& Urls, int X, int Y);
    void chkSmoothClick(bool checked);
    void FormDestroy();
    void FormCreate();
    void ieViewDrawBackBuffer(TRebuild& rebuild);
    void ieViewMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void ieViewMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void ieViewMouseMove(Qt::KeyboardModifiers Shift, int X, int Y);
    void ieViewViewChange(int Change);
    void ieViewKeyDown(int Key, Qt::KeyboardModifiers Shift);
    void ieViewKeyUp(int Key, Qt::KeyboardModifiers Shift);

protected:
    // The window's keys (ActionRows()): they reach the window from whichever control has the
    // focus and does not take them itself (a focused button keeps Space and Enter, the view its
    // arrow keys).
    void keyPressEvent(QKeyEvent* e) override;
    // A new font: the buttons' widths follow their labels.
    void changeEvent(QEvent* e) override;
    // The pointer leaving the view blanks the point readouts.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // After every action that can change what is shown: panel lines, "Compare with..."'s
    // state and the files watched (their state taken anew when filesRead).
    void ComparisonChanged(bool filesRead = false);
    // The panel's group for the ways of showing the sides, and the flicker's timer, after
    // anything that can change them (a key over the view, a mode, a switch of the flicker).
    void LookingChanged();
    void FilesChangedOnDisk(const QStringList& changed, const QStringList& missing);
    // Readouts for the pointer at view client pixel pointer_ (blank while !pointerInView_).
    void ShowReadouts();
    void FitButtons();

    Ui::TForm1* ui_;
    TOpenImageEnDialog* dlgOpen_;
    TOpenImageEnDialog* dlgCompare_ = nullptr;
    split::TFileWatch* watch_ = nullptr;
    TDifferencePanel* difference_ = nullptr;
    TPanelArrangement* panel_ = nullptr;
    RightDockLayout* dock_ = nullptr;
    TLookingPanel* looking_ = nullptr;
    QTimer* flicker_ = nullptr;
    TActionsMenu* menu_ = nullptr;
    TKeyList* keys_ = nullptr;
    // The buttons' sizes as the form gives them: the least FitButtons() gives them.
    QSize openSize_, compareSize_, menuSize_;
    int panelWidth_ = 0;
    TPairsPanel* pairsPanel_ = nullptr;
    std::unique_ptr<split::TPairList> pairList_;
    // Shows pair index of the list; a pair that cannot be read leaves the view as it was and
    // the panel says why. first: as an Open shows it.
    void ShowPairAt(int index, bool first);
    // Runs handler (a handler that may read files) and ends the list of pairs when it read
    // something other than the list's pairs.
    void OutsideTheList(const std::function<void()>& handler);
    QString exportPath_;
    std::unique_ptr<split::TComparison> comparison_;
    QPoint pointer_;
    bool pointerInView_ = false;
    // The panel's last choices made while other work ran, applied once it has ended.
    std::optional<measure::TModeSettings> pendingMode_;
    std::optional<measure::TOptions> pendingOptions_;
};

// The application's one main window, set while it exists.
extern TForm1* Form1;
