#pragma once
// The window's actions, one row each: the window takes its keys from this table (and its menu
// and key list read it). A key belongs to one action only.

#include <QKeySequence>
#include <QList>
#include <vector>

class TForm1;

struct TActionRow {
    // As the menu and the key list name it.
    const char* name;
    // The first is the one shown; the others take the same action.
    QList<QKeySequence> keys;
    // Runs the action through the window's guard.
    void (*run)(TForm1& form);
    // Whether the action can run now (its shortcut is off otherwise); null: always.
    bool (*enabled)(const TForm1& form);
};

const std::vector<TActionRow>& ActionRows();

// The keys and mouse moves that the view takes itself (no action of the table), for the list of
// keys: what to press, and what it does.
struct TKeyHint {
    const char* keys;
    const char* does;
};
const std::vector<TKeyHint>& ViewKeyHints();

// The row a key press takes, or null. A key's modifiers count as pressed, except the keypad's
// (keypad + is +) and, where no row has the key with Shift, Shift: a symbol typed with Shift
// ("+", "{") arrives with it on some keyboards and without it on others.
const TActionRow* ActionForKey(int key, Qt::KeyboardModifiers modifiers);
