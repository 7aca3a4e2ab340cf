#pragma once
// The panel's list of pairs (two folders compared file by file): each pair's name and status,
// in the list's order (by name, or most different first once a click on the header or the end
// of the figures says so), the progress of the figures being made and their Cancel. It shows
// what a split::TPairList holds and tells the window what the user chose.

#include <QGroupBox>

class QProgressBar;
class QPushButton;
class QTreeWidget;
namespace split {
class TPairList;
}

class TPairsPanel : public QGroupBox {
    Q_OBJECT
public:
    explicit TPairsPanel(QWidget* parent = nullptr);

    // Shows list (or hides the panel for null), in its order, the current pair selected.
    void Show(const split::TPairList* list);
    // Pair index's result has come in: its row and the progress, the rest as they are (while
    // the list is in name order; in another order, Show).
    void ShowResult(const split::TPairList& list, int index);

    QTreeWidget* lstPairs() const { return pairs_; }
    QProgressBar* prgFigures() const { return progress_; }
    QPushButton* btnCancelFigures() const { return cancel_; }

    // A pair's status as the list shows it: "identical", "differs: 38.1 dB, 0.25 % over",
    // "only left", "only right", "cannot be read: reason"; "…" while its figures are being made.
    static QString StatusLine(const split::TPairList& list, size_t index);

signals:
    // A click on a pair (its index in the list's pairs).
    void PairChosen(int index);
    // A click on the header: the other order.
    void OrderToggled();
    void CancelFigures();

private:
    QTreeWidget* pairs_;
    QProgressBar* progress_;
    QPushButton* cancel_;
};
