#include "LongWork.h"

#include "IETypes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMap>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

namespace longwork {

namespace {

// Guarded pointers: a control deleted while the work runs reads as null and is skipped.
struct Controls {
    QPointer<QProgressBar> bar;
    QPointer<QAbstractButton> cancel;
};

QMap<QWidget*, Controls>& AllControls() {
    static QMap<QWidget*, Controls> m;
    return m;
}

bool running = false;

struct Deferred {
    QPointer<QObject> context;
    std::function<void()> f;
};
std::vector<Deferred>& WhenIdleCalls() {
    static std::vector<Deferred> calls;
    return calls;
}

constexpr int kBarRange = 1000;

// While work runs: Esc anywhere, and closing its window, cancel it.
class CancelFilter : public QObject {
public:
    CancelFilter(QWidget* window, TProgress& progress) : window_(window), progress_(progress) {}
    bool closeRequested = false;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
            progress_.Cancel();
            return true;
        }
        // The filter sees events of all objects, hence the comparison. Ignoring the event keeps
        // the window open for now.
        if (e->type() == QEvent::Close && window_ && o == window_) {
            progress_.Cancel();
            closeRequested = true;
            e->ignore();
            return true;
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
    TProgress& progress_;
};

} // namespace

void SetControls(QWidget* window, QProgressBar* bar, QAbstractButton* cancel) {
    if (bar) {
        bar->setRange(0, kBarRange);
        bar->hide();
    }
    if (cancel) cancel->hide();
    AllControls()[window] = Controls{bar, cancel};
    QObject::connect(window, &QObject::destroyed, [window] { AllControls().remove(window); });
}

bool Running() {
    return running;
}

void WhenIdle(QObject* context, std::function<void()> f) {
    if (!running) {
        f();
        return;
    }
    WhenIdleCalls().push_back(Deferred{context, std::move(f)});
}

void Run(QWidget* window, TProgress& progress, const std::function<void()>& work) {
    if (running) throw EIEError("Another file is being opened; wait for it or cancel it first.");
    running = true;
    struct Reset {
        ~Reset() {
            running = false;
            // Queued, so that each runs after Run's caller has taken over what the work made.
            for (Deferred& d : std::exchange(WhenIdleCalls(), {}))
                if (d.context)
                    QTimer::singleShot(0, d.context.data(), [c = d.context, f = std::move(d.f)] {
                        if (c) WhenIdle(c.data(), f);
                    });
        }
    } reset;
    const Controls controls = AllControls().value(window);

    QEventLoop loop;
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        // Queued: delivered once the loop runs, however soon the work ends.
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });

    CancelFilter filter(window, progress);
    qApp->installEventFilter(&filter);
    QMetaObject::Connection onCancel;
    if (controls.cancel)
        onCancel = QObject::connect(controls.cancel, &QAbstractButton::clicked,
                                    [&progress] { progress.Cancel(); });
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.setInterval(40);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        if (clock.elapsed() < kShowProgressAfter.count()) return;
        if (controls.bar) {
            controls.bar->setValue(int(progress.Fraction() * kBarRange));
            controls.bar->show();
        }
        if (controls.cancel) controls.cancel->show();
    });
    tick.start();
    loop.exec();
    worker.join();
    tick.stop();
    qApp->removeEventFilter(&filter);
    QObject::disconnect(onCancel);
    if (controls.bar) controls.bar->hide();
    if (controls.cancel) controls.cancel->hide();
    if (filter.closeRequested && window)
        QTimer::singleShot(0, window, [w = QPointer<QWidget>(window)] {
            if (w) w->close();
        });
    if (failure) std::rethrow_exception(failure);
}

} // namespace longwork
