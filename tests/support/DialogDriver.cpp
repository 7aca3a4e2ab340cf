/*
 * Answers a modal file dialog from a 5 ms timer, which keeps firing inside the nested event loop
 * that blocks the caller. Each tick looks at the active modal widget: a message box is recorded
 * and closed, the first file dialog gets the path or a cancel. The driver must exist before the
 * dialog opens and outlive it.
 */
#include "DialogDriver.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

void TypeFileName(QFileDialog& fd, const QString& path) {
    // A user's typing happens in the focused name field, and the dialog then drops the
    // selection it started with (the last file chosen); without the focus it keeps it and
    // returns that file instead of the typed one.
    fd.activateWindow();
    for (auto* view : fd.findChildren<QAbstractItemView*>())
        if (view->selectionModel()) view->selectionModel()->clearSelection();
    auto* edit = fd.findChild<QLineEdit*>("fileNameEdit");
    if (!edit) edit = fd.findChild<QLineEdit*>();
    if (!edit) return;
    edit->setFocus();
    edit->setText(path);
}

struct DialogDriver::State {
    QString path;
    std::function<void()> beforeAccept;
    bool answered = false;
    QStringList messages;
    QTimer timer;
    QElapsedTimer clock;
};

DialogDriver::DialogDriver(const QString& path, std::function<void()> beforeAccept)
    : state_(std::make_shared<State>()) {
    state_->path = path;
    state_->beforeAccept = std::move(beforeAccept);
    state_->clock.start();
    // The timer lives in State, so a shared pointer captured here would keep State alive through
    // its own connection.
    std::weak_ptr<State> weak = state_;
    QObject::connect(&state_->timer, &QTimer::timeout, [weak] {
        auto s = weak.lock();
        if (!s) return;
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            s->messages << box->text();
            box->done(QMessageBox::Ok);
            return;
        }
        // Ticks go on after the answer so that later message boxes are still closed.
        if (s->answered || !modal) {
            if (!s->answered && s->clock.elapsed() > 10000) s->timer.stop();
            return;
        }
        auto* fd = qobject_cast<QFileDialog*>(modal);
        if (!fd) fd = modal->findChild<QFileDialog*>();
        if (!fd) return;
        // Set before accepting, since a nested event loop in beforeAccept or accept can tick again
        // and would answer twice.
        s->answered = true;
        if (s->path.isEmpty()) {
            if (auto* d = qobject_cast<QDialog*>(modal))
                d->reject();
            else
                fd->reject();
            return;
        }
        TypeFileName(*fd, s->path);
        if (s->beforeAccept) s->beforeAccept();
        // accept is protected in QFileDialog but public in QDialog; the virtual call still runs
        // the file dialog's override.
        static_cast<QDialog*>(fd)->accept(); // as the Open button does
    });
    state_->timer.start(5);
}

DialogDriver::~DialogDriver() {
    state_->timer.stop();
}

bool DialogDriver::answered() const {
    return state_->answered;
}

QStringList DialogDriver::messages() const {
    return state_->messages;
}
