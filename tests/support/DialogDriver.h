#pragma once
// Answering the program's open dialog the way a user does, from inside the modal loop that
// Execute runs.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QFileDialog;

// Types path into the dialog's file name field, as a user does.
void TypeFileName(QFileDialog& fd, const QString& path);

// Answers the next open dialog: types path into its file name field and confirms (after
// beforeAccept, if given), or cancels for an empty path. Every message box shown meanwhile,
// also after the dialog, is recorded and closed. Gives up waiting for a dialog after 10 s.
class DialogDriver {
public:
    explicit DialogDriver(const QString& path, std::function<void()> beforeAccept = {});
    ~DialogDriver();
    // A dialog was answered.
    bool answered() const;
    // The texts of the message boxes closed so far, in order.
    QStringList messages() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};
