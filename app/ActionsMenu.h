#pragma once
// Every action of the window found without reading a manual: the menu of the table's actions
// (ActionRows()) with their keys, and the list of keys shown over the view (F1).

#include <QLabel>
#include <QMenu>
#include <QString>

class TForm1;

// A row's keys as the menu and the key list show them: "Ctrl+O", "Menu, Shift+F10".
QString KeysText(const QList<QKeySequence>& keys);

// The table's actions in its order, each named with its keys (in the menu's column for them:
// no shortcut is set, so the window's key handling stays the one way a key runs an action).
// Each is enabled as its row says when the menu opens; choosing one runs it on the window.
class TActionsMenu : public QMenu {
public:
    TActionsMenu(TForm1& form, QWidget* parent);

private:
    TForm1& form_;
};

// The keys of every action and those the view takes itself, in a box over the top-left of the
// view (its parent). Shown by ShowOver(); any key pressed anywhere in the program hides it (F1,
// its own key, goes no further; every other key still does what it does).
class TKeyList : public QLabel {
public:
    explicit TKeyList(QWidget* view);
    void ShowOver();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
};
