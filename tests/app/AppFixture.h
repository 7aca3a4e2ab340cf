#pragma once
// Helpers for the main-window tests: a driver that answers modal windows the way a user does,
// and a recorder of Qt's warnings.

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

class QFileDialog;

// Answers modal windows in turn: each step runs on the active modal window (polled every
// 10 ms) and returns true once it has dealt with it; a step that returns false is tried again
// at the next tick. A step that leaves its window open hands that same window to the next. A window
// still active after the driver's time limit is closed so that a failing test cannot hang; that
// counts as a failure (timedOut()).
class ModalDriver {
public:
    using Step = std::function<bool(QWidget* modal)>;
    explicit ModalDriver(std::vector<Step> steps, int limitMs = 15000);
    ~ModalDriver();
    // Number of steps that have finished.
    int done() const { return done_; }
    bool timedOut() const { return timedOut_; }

private:
    void Tick();

    std::vector<Step> steps_;
    int done_ = 0;
    bool timedOut_ = false;
    int limitMs_;
    int elapsedMs_ = 0;
    QTimer timer_;
};

// The file dialog that is (or is inside) this modal window, or nullptr.
QFileDialog* FileDialogOf(QWidget* modal);
// Types path into the file dialog's name field key by key and clicks its Open button.
ModalDriver::Step TypeAndOpen(const QString& path);
// Presses the file dialog's Cancel button.
ModalDriver::Step CancelDialog();
// Records the message box's text and caption into *text / *caption and closes it.
ModalDriver::Step CloseMessageBox(QString* text, QString* caption = nullptr);

// Records every message Qt logs while it exists.
class MessageRecorder {
public:
    MessageRecorder();
    ~MessageRecorder();
    QStringList messages() const;
};
