// The Open of the command line's first file, begun before the window exists.
#include "Comparison.h"

#include "LoadImage.h"
#include "Negative.h"
#include "Progress.h"
#include "Reading.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace split {

// The work's state. loaded is read by alongside's thread until alongside has gone.
struct TOpenAhead::Work {
    const QString fileName;
    TProgress progress{2};
    TIEBitmap loaded, negative;
    TNegativeAlongside alongside;
    std::exception_ptr failure;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread thread;

    explicit Work(const QString& FileName) : fileName(FileName) {
        progress.RowsFinal = [this](const TIEBitmap* bmp, int rows) { alongside.Rows(bmp, rows); };
        thread = std::thread([this] {
            try {
                ReadImageWithNegative(fileName, progress, alongside, loaded, negative);
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        });
    }
    ~Work() {
        progress.Cancel();
        thread.join();
    }
};

TOpenAhead::TOpenAhead(const QString& FileName) {
    if (ReadsAsPngOrJpeg(FileName)) work_ = std::make_unique<Work>(FileName);
}

TOpenAhead::~TOpenAhead() = default;

bool TOpenAhead::Take(const QString& FileName, TProgress& progress, TIEBitmap& loaded,
                      TIEBitmap& negative) {
    if (!work_ || work_->fileName != FileName) return false;
    const std::unique_ptr<Work> w = std::move(work_);
    std::unique_lock lock(w->m);
    bool second = false; // the work's second step, the negative, has begun
    while (!w->done) {
        w->cv.wait_for(lock, std::chrono::milliseconds(20));
        // Both have the same two steps.
        const double f = w->progress.Fraction();
        lock.unlock();
        // EAbort when cancelled: ~Work then stops the work at its next report.
        if (!second && f >= 0.5) {
            progress.BeginStep(1);
            second = true;
        }
        progress.Rows(std::lround((second ? 2 * f - 1 : 2 * f) * 1000), 1000);
        lock.lock();
    }
    lock.unlock();
    if (w->failure) std::rethrow_exception(w->failure);
    // Done, as the Open's own last report would say (and its Cancel is checked there too).
    if (!second) progress.BeginStep(1);
    progress.Rows(1, 1);
    loaded = std::move(w->loaded);
    negative = std::move(w->negative);
    return true;
}

} // namespace split
