// Every read of files goes one way: the pictures are read on the worker (the image as loaded
// with its negative, the other image, the figures of the pair), and one step on the GUI thread
// takes them over. Open, Compare with, Reload, the command line and drops only say what to read.
#include "Comparison.h"
#include "Exposure.h"

#include "Folders.h"
#include "ImageEnView.h"
#include "LoadImage.h"
#include "LongWork.h"
#include "MemoryBudget.h"
#include "Negative.h"
#include "OpenImageEnDialog.h"
#include "Progress.h"
#include "Reading.h"

#include <algorithm>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>

namespace split {

void ReadImageWithNegative(TOpenedImage&& file, TProgress& progress, TNegativeAlongside& alongside,
                           TIEBitmap& image, TIEBitmap& negative) {
    image = LoadImage(std::move(file), true, &progress);
    progress.BeginStep(1);
    negative = alongside.Take(image, &progress);
}

// What the worker read; the bitmaps of what was not asked for stay empty.
struct TComparison::TReadResult {
    // The image's negative is made while it is read; its thread may read image until alongside
    // has gone, so alongside is declared after it.
    TIEBitmap image, negative, other;
    TNegativeAlongside alongside;
    TMeasured measured;
    // Read at 8 bits: their precise samples did not fit in the memory budget.
    bool imageAtEightBits = false, otherAtEightBits = false;
};

namespace {

// read(), and when the precise samples it keeps do not fit in the budget, read() again at 8
// bits, as the picture was read before there were any; atEightBits says so. What does not fit
// even then fails as before.
void ReadFallingBack(bool& atEightBits, const std::function<void()>& read) {
    try {
        read();
    } catch (const EImageTooLarge&) {
        const TEightBitOnly eightBits;
        read();
        atEightBits = true;
    }
}

} // namespace

void TComparison::Read(TImageEnView& ieView, const TReadRequest& request) {
    if (request.Image.isEmpty() && request.Other.isEmpty()) return;
    // A read of the other image alone needs the image as loaded to compare with.
    if (request.Image.isEmpty() && !OrgBitmap.HasPixels())
        throw EIEError("Open an image first; \"Compare with...\" shows a second image beside it");
    const bool readImage = !request.Image.isEmpty(), readOther = !request.Other.isEmpty();
    // Steps: the image's decode and its negative, then the other image with the figures.
    const int imageSteps = readImage ? 2 : 0;
    TProgress progress(imageSteps + (readOther ? 1 : 0));
    progress.Observer = ProgressObserver;
    TReadResult r;
    progress.RowsFinal = [&r](const TIEBitmap* bmp, int rows) { r.alongside.Rows(bmp, rows); };
    // Everything that can fail (the reads, the budget, an allocation, Cancel) happens on the
    // worker, into bitmaps of its own; the budget counts what is held meanwhile.
    longwork::Run(ieView.window(), progress, [&] {
        if (readImage) {
            TOpenAhead* ahead = request.Ahead;
            // A read ahead that did not fit is read again here (Take has let go of it).
            ReadFallingBack(r.imageAtEightBits, [&] {
                if (!ahead || !ahead->Take(request.Image, progress, r.image, r.negative))
                    ReadImageWithNegative(ahead ? ahead->File(request.Image)
                                                : ::OpenImage(request.Image),
                                          progress, r.alongside, r.image, r.negative);
            });
        }
        if (readOther) {
            if (imageSteps > 0) progress.BeginStep(imageSteps);
            ReadFallingBack(r.otherAtEightBits,
                            [&] { r.other = LoadImageFile(request.Other, true, &progress); });
        }
        // The pair that results, when there is one: the figures are a pass over both images.
        const TIEBitmap& image = readImage ? r.image : OrgBitmap;
        const bool keepsOther = !request.StartOver && !request.DropOther && Comparing();
        const TIEBitmap* other = readOther ? &r.other : (keepsOther ? &Other.Bitmap : nullptr);
        if (other) {
            const TProgressScope scope(&progress);
            r.measured = Measure(image, *other, OptionsFor(request, image),
                                 ShowDifference && !request.StartOver, DiffMode);
        }
        // The figures are the files'; what shows is at the window's exposure.
        if (Exposure != 0 && readImage && Exposable(r.image)) {
            Expose(r.image, Exposure);
            r.negative = NegativeCopy(r.image);
        }
        if (Exposure != 0 && readOther) Expose(r.other, Exposure);
    });
    TakeOver(ieView, request, std::move(r));
}

measure::TOptions TComparison::OptionsFor(const TReadRequest& request,
                                          const TIEBitmap& image) const {
    measure::TOptions o = Options;
    // The areas ignored were image pixels of the image it replaces: they mean nothing after an
    // Open; a step to another image keeps those that still lie on it.
    if (request.StartOver) o.Ignore.clear();
    std::erase_if(o.Ignore, [&](const measure::TIgnoreRect& r) {
        return r.X1 >= image.Width() || r.Y1 >= image.Height();
    });
    return o;
}

void TComparison::TakeOver(TImageEnView& ieView, const TReadRequest& request, TReadResult&& r) {
    const bool readImage = !request.Image.isEmpty(), readOther = !request.Other.isEmpty();
    // The other image goes at an Open, and when a pair without one is shown; the difference,
    // wished for, shows again with the next other image (but an Open starts over without it).
    if (request.StartOver || (request.DropOther && !readOther)) {
        // The back buffer left to the frame's rows is written before the caches they read go.
        ieView.BackBuffer();
        Other = TFilePicture{};
        SideCaches.Other.SetSize(0, 0);
        SideCaches.Difference.SetSize(0, 0);
        for (TSideKind& k : Base)
            if (k == TSideKind::Other) k = TSideKind::Negative;
        Analysis.reset();
        ModePicture.reset();
        CurrentRegion = -1;
        if (request.StartOver) Options.Ignore.clear();
    }
    if (request.StartOver) {
        Base[0] = TSideKind::Negative;
        Base[1] = TSideKind::Image;
        ShowDifference = false;
        StepNote.clear();
    }
    ++ReadCount;
    // The pictures shown before are freed while the new ones are painted (returning their
    // memory takes a good part of a paint's time), and gone when this returns.
    std::thread freeing;
    struct Join {
        std::thread& t;
        ~Join() {
            if (t.joinable()) t.join();
        }
    } join{freeing};
    if (readImage) {
        std::swap(OrgBitmap, r.image);
        std::swap(*ieView.IEBitmap(), r.negative);
        try {
            freeing =
                std::thread([old = std::move(r.image), oldNegative = std::move(r.negative)] {});
        } catch (const std::system_error&) {
            // No thread: they are freed here.
        }
        FileName = CleanPath(request.Image);
        FileMissing = false;
        ImageAtEightBits = r.imageAtEightBits;
        Dirty = true;
        ieView.ImageChanged();
        NegativeGeneration = ieView.ImageGeneration();
    }
    if (readOther) {
        Other.Bitmap = std::move(r.other);
        Other.FileName = CleanPath(request.Other);
        Other.Missing = false;
        OtherAtEightBits = r.otherAtEightBits;
        // The side that showed the negative shows the other image from now on.
        for (TSideKind& k : Base)
            if (k == TSideKind::Negative) k = TSideKind::Other;
    }
    SideCaches.OtherDirty = SideCaches.DifferenceDirty = true;
    TakeMeasured(std::move(r.measured));
    const int across = Horizontal ? OrgBitmap.Height() : OrgBitmap.Width();
    if (request.StartOver) {
        SplitPos = across >> 1;
        ieView.Fit(true);
    } else {
        if (readImage) SplitPos = std::clamp(SplitPos, 0, std::max(across - 1, 0));
        ieView.Update();
    }
}

void TComparison::OpenImage(TOpenImageEnDialog& dlgOpen, TImageEnView& ieView,
                            QWidget* dialogParent) {
    if (!dlgOpen.Execute(dialogParent)) return;
    if (!dlgOpen.FolderChosen()) {
        OpenFile(ieView, dlgOpen.FileName());
        return;
    }
    // A folder: its first image, from which Page Down goes on.
    const QStringList images = batch::FolderImages(dlgOpen.FileName());
    if (images.isEmpty())
        throw EIEError("There is no image in the folder \"" + dlgOpen.FileName().toStdString() +
                       "\"");
    OpenFile(ieView, images.front());
}

void TComparison::OpenFile(TImageEnView& ieView, const QString& FileName, TOpenAhead* ahead) {
    Read(ieView, TReadRequest{.Image = FileName, .StartOver = true, .Ahead = ahead});
}

void TComparison::CompareFile(TImageEnView& ieView, const QString& path) {
    Read(ieView, TReadRequest{.Other = path});
}

void TComparison::Reload(TImageEnView& ieView, bool reloadImage, bool reloadOther) {
    if (!OrgBitmap.HasPixels()) return;
    reloadOther = reloadOther && Comparing();
    if (!reloadImage && !reloadOther) return;
    Read(ieView, TReadRequest{.Image = reloadImage ? FileName : QString(),
                              .Other = reloadOther ? Other.FileName : QString()});
    ++ReloadCount;
}

void TComparison::FileDeleted(const QString& path) {
    const QString p = CleanPath(path);
    if (p == FileName) FileMissing = true;
    if (Comparing() && p == Other.FileName) Other.Missing = true;
}

void TComparison::DropFiles(TImageEnView& ieView, const QList<QUrl>& urls, int X, int Y) {
    if (urls.isEmpty()) return;
    if (urls.size() > 2)
        throw EIEError("Drop one image to open it, or two to compare them; " +
                       std::to_string(urls.size()) + " files were dropped");
    QStringList paths;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            throw EFOpenError("Cannot open \"" + url.toDisplayString().toStdString() +
                              "\". Only files on this computer can be opened");
        paths << url.toLocalFile();
    }
    if (paths.size() == 2) {
        // Each file is read once, on one worker; nothing changes before both have been read.
        Read(ieView, TReadRequest{.Image = paths[0], .Other = paths[1], .StartOver = true});
        return;
    }
    // The left side is the one before the divider along its axis, or the first pane.
    const auto pane = ieView.Panes().At(QPoint(X, Y));
    const bool leftSide = ieView.PaneLayout() != TPaneLayout::One
                              ? pane && pane->Pane == 0
                              : (Horizontal ? Y : X) < SplitScr(ieView);
    if (OrgBitmap.HasPixels() && leftSide)
        CompareFile(ieView, paths[0]);
    else
        OpenFile(ieView, paths[0]);
}

} // namespace split
