/*
 * Drives modal dialogs from a timer and records Qt's log messages for the tests. A modal dialog
 * blocks the test code that opened it, so ModalDriver's ticks, which run in the dialog's own event
 * loop, apply the step functions made here. MessageRecorder puts its own handler in front of the
 * current one and passes each message on.
 */
#include "AppFixture.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <mutex>

ModalDriver::ModalDriver(std::vector<Step> steps, int limitMs)
    : steps_(std::move(steps)), limitMs_(limitMs) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    timer_.start(10);
}

ModalDriver::~ModalDriver() {
    timer_.stop();
}

void ModalDriver::Tick() {
    // Time is counted in ticks, so a busy event loop stretches the limit.
    elapsedMs_ += 10;
    QWidget* modal = QApplication::activeModalWidget();
    // Past the limit no step runs again; whatever modal window is active at a later tick is closed
    // too. With no window open, nothing is marked as timed out.
    if (elapsedMs_ > limitMs_) {
        if (modal) {
            timedOut_ = true;
            if (auto* d = qobject_cast<QDialog*>(modal))
                d->reject();
            else
                modal->close();
        }
        return;
    }
    if (!modal || done_ >= int(steps_.size())) return;
    if (steps_[size_t(done_)](modal)) ++done_;
}

QFileDialog* FileDialogOf(QWidget* modal) {
    if (!modal) return nullptr;
    if (auto* fd = qobject_cast<QFileDialog*>(modal)) return fd;
    return modal->findChild<QFileDialog*>();
}

namespace {

QPushButton* DialogButton(QFileDialog* fd, QDialogButtonBox::StandardButton which) {
    auto* box = fd->findChild<QDialogButtonBox*>();
    return box ? box->button(which) : nullptr;
}

} // namespace

// The step keeps its own copy of path because it runs later, from the timer.
ModalDriver::Step TypeAndOpen(const QString& path) {
    return [path](QWidget* modal) {
        QFileDialog* fd = FileDialogOf(modal);
        if (!fd) return false;
        auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QPushButton* open = DialogButton(fd, QDialogButtonBox::Open);
        if (!edit || !open) {
            ADD_FAILURE() << "the file dialog has no name field or Open button";
            fd->reject();
            // True although it failed: the dialog is already rejected, and false would make the
            // driver try this step again.
            return true;
        }
        // Typing goes to the focused name field of the active dialog, as for a user; the
        // dialog's completion relies on that focus.
        QApplication::setActiveWindow(fd);
        edit->setFocus(Qt::OtherFocusReason);
        if (!QTest::qWaitFor([edit] { return edit->hasFocus(); }, 2000))
            ADD_FAILURE() << "the file name field does not take the focus";
        edit->selectAll();
        QTest::keyClicks(edit, path);
        // The name field's completer may have popped up a list; a user would dismiss it.
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        if (!open->isEnabled()) {
            ADD_FAILURE() << "Open is disabled after typing " << path.toStdString();
            fd->reject();
            return true;
        }
        open->click();
        return true;
    };
}

ModalDriver::Step CancelDialog() {
    return [](QWidget* modal) {
        QFileDialog* fd = FileDialogOf(modal);
        if (!fd) return false;
        if (QPushButton* cancel = DialogButton(fd, QDialogButtonBox::Cancel))
            cancel->click();
        else
            fd->reject();
        return true;
    };
}

ModalDriver::Step CloseMessageBox(QString* text, QString* caption) {
    return [text, caption](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return false;
        if (text) *text = box->text();
        if (caption) *caption = box->windowTitle();
        box->done(QMessageBox::Ok);
        return true;
    };
}

namespace {

// Guards the list, since Qt may call the handler from any thread. The state is global because a
// message handler is a plain function, so only one recorder may exist at a time.
std::mutex recorderMutex;
QStringList recorded;
QtMessageHandler previousHandler = nullptr;

void Record(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
    {
        std::lock_guard<std::mutex> lock(recorderMutex);
        recorded << msg;
    }
    // Called after the lock is released, so the earlier handler can take its time or read the
    // messages without blocking on the mutex.
    if (previousHandler) previousHandler(type, context, msg);
}

} // namespace

MessageRecorder::MessageRecorder() {
    // Held across the installation: a message arriving meanwhile waits in Record until
    // previousHandler is set.
    std::lock_guard<std::mutex> lock(recorderMutex);
    recorded.clear();
    previousHandler = qInstallMessageHandler(Record);
}

MessageRecorder::~MessageRecorder() {
    qInstallMessageHandler(previousHandler);
}

QStringList MessageRecorder::messages() const {
    std::lock_guard<std::mutex> lock(recorderMutex);
    return recorded;
}
