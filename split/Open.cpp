#include "Comparison.h"

#include "ImageEnView.h"
#include "LoadImage.h"
#include "LongWork.h"
#include "Negative.h"
#include "OpenImageEnDialog.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace split {

void TComparison::OpenImage(TOpenImageEnDialog& dlgOpen, TImageEnView& ieView,
                            QWidget* dialogParent) {
    if (!dlgOpen.Execute(dialogParent)) return;
    OpenFile(ieView, dlgOpen.FileName());
}

void TComparison::OpenFile(TImageEnView& ieView, const QString& FileName, TOpenAhead* ahead) {
    // Everything that can fail (the read, the budget, an allocation, Cancel) happens on the
    // worker, into bitmaps of its own; nothing shown or held changes before it has all
    // succeeded. The copy for OrgBitmap is the decoded image itself; the negative is written
    // while it is decoded, where the reader allows, else while it is read once.
    TProgress progress(2);
    progress.Observer = ProgressObserver;
    // The negative's thread may read loaded until alongside has gone.
    TIEBitmap loaded, negative;
    TNegativeAlongside alongside;
    progress.RowsFinal = [&alongside](const TIEBitmap* bmp, int rows) {
        alongside.Rows(bmp, rows);
    };
    longwork::Run(ieView.window(), progress, [&] {
        if (ahead && ahead->Take(FileName, progress, loaded, negative)) return;
        loaded = ahead ? LoadImage(ahead->File(FileName), true, &progress)
                       : LoadImageFile(FileName, true, &progress);
        progress.BeginStep(1);
        negative = alongside.Take(loaded, &progress);
    });
    ShowOpened(ieView, FileName, std::move(loaded), std::move(negative));
}

void TComparison::ShowOpened(TImageEnView& ieView, const QString& FileName, TIEBitmap&& loaded,
                             TIEBitmap&& negative) {
    StartOver(FileName);
    // The pictures shown before are freed while the new ones are painted (returning their
    // memory takes a good part of a paint's time), and gone when this returns.
    std::swap(OrgBitmap, loaded);
    std::swap(*ieView.IEBitmap(), negative);
    std::thread freeing;
    try {
        freeing = std::thread([old = std::move(loaded), oldNegative = std::move(negative)] {});
    } catch (const std::system_error&) {
        // No thread: they have been freed here.
    }
    struct Join {
        std::thread& t;
        ~Join() {
            if (t.joinable()) t.join();
        }
    } join{freeing};
    Dirty = true;
    ieView.ImageChanged();
    NegativeGeneration = ieView.ImageGeneration();
    SplitPos = (Horizontal ? OrgBitmap.Height() : OrgBitmap.Width()) >> 1;
    ieView.Fit(true);
}

// The work's state. loaded is read by alongside's thread until alongside has gone.
struct TOpenAhead::Work {
    const QString fileName;
    TOpenedImage file; // until the thread takes it
    TProgress progress{2};
    TIEBitmap loaded, negative;
    TNegativeAlongside alongside;
    std::exception_ptr failure;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread thread;

    Work(const QString& FileName, TOpenedImage&& opened)
        : fileName(FileName), file(std::move(opened)) {
        progress.RowsFinal = [this](const TIEBitmap* bmp, int rows) { alongside.Rows(bmp, rows); };
        thread = std::thread([this] {
            try {
                loaded = LoadImage(std::move(file), true, &progress);
                progress.BeginStep(1);
                negative = alongside.Take(loaded, &progress);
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

TOpenAhead::TOpenAhead(const QString& FileName) : fileName_(FileName) {
    TOpenedImage file;
    try {
        file = OpenImage(FileName);
    } catch (const EFOpenError&) {
        return; // the Open tries again, and says why it cannot
    }
    if (ReadsAsPngOrJpeg(file))
        work_ = std::make_unique<Work>(FileName, std::move(file));
    else
        file_ = std::make_unique<TOpenedImage>(std::move(file));
}

TOpenedImage TOpenAhead::File(const QString& FileName) {
    if (!file_ || FileName != fileName_) return OpenImage(FileName);
    const std::unique_ptr<TOpenedImage> taken = std::move(file_);
    return std::move(*taken);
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
