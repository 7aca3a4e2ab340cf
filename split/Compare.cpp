// Comparing the image as loaded with another image: loading it, which side shows what, swap,
// difference, reload and drops.
#include "Comparison.h"

#include "Difference.h"
#include "ImageEnView.h"
#include "LoadImage.h"
#include "LongWork.h"
#include "Negative.h"
#include "OpenImageEnDialog.h"
#include "PixelOps.h"

#include <QDir>
#include <QFileInfo>
#include <utility>

namespace split {

namespace {

// Makes a relative path absolute against the current directory and drops "." and ".." parts, so
// "/a/b/../c.png" gives "/a/c.png". Symbolic links are not resolved. FileName and OtherFileName
// are stored in this form, which lets FileDeleted compare them with a plain ==.
QString Absolute(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString NameOf(const QString& path) {
    return QFileInfo(path).fileName();
}

} // namespace

// Back to a single image: with no other image and both switches off, LeftSide gives the negative
// and RightSide the image. OrgBitmap and SplitPos are not touched here.
void TComparison::StartOver(const QString& path) {
    FileName = Absolute(path);
    OtherBitmap.Clear();
    OtherFileName.clear();
    OtherCacheBitmap.SetSize(0, 0);
    DiffCacheBitmap.SetSize(0, 0);
    SidesDirty = true;
    Swapped = false;
    ShowDifference = false;
    Stats.reset();
    FileMissing = false;
    OtherFileMissing = false;
}

// The difference takes precedence over the swap. With both on, the left shows the difference and
// the right the other image.
TComparison::TSide TComparison::LeftSide() const {
    if (ShowDifference && Comparing()) return TSide::Difference;
    if (Swapped) return TSide::Image;
    return Comparing() ? TSide::Other : TSide::Negative;
}

// Never the difference, which appears on the left only. Without a second image, a swap puts the
// negative here.
TComparison::TSide TComparison::RightSide() const {
    if (!Swapped) return TSide::Image;
    return Comparing() ? TSide::Other : TSide::Negative;
}

// Null for the negative, which has no cache among these, so a caller must test the result. The
// other pointers are to members and last as long as this object.
TBitmap* TComparison::CacheOf(TSide side) {
    switch (side) {
    case TSide::Negative:
        return nullptr;
    case TSide::Image:
        return &CacheBitmap;
    case TSide::Other:
        return &OtherCacheBitmap;
    case TSide::Difference:
        return &DiffCacheBitmap;
    }
    return nullptr;
}

void TComparison::RenderSides(TImageEnView& ieView, bool cacheRendered) {
    if (!Comparing()) {
        SidesDirty = false;
        return;
    }
    // The same rectangles and visible part as the render cache's, so both sides agree.
    const TRenderRects rects = ieView.GetRenderRectangles();
    const TRect shown = ieView.VisibleRect();
    const int w = shown.Width(), h = shown.Height();
    const bool diff = ShowDifference;
    const bool stale = cacheRendered || SidesDirty || OtherCacheBitmap.Width() != w ||
                       OtherCacheBitmap.Height() != h ||
                       (diff && (DiffCacheBitmap.Width() != w || DiffCacheBitmap.Height() != h));
    if (!stale) return;
    OtherCacheBitmap.SetSize(w, h);
    if (OtherBitmap.HasAlphaChannel() || rects.dxSrc <= 0 || rects.dySrc <= 0)
        FillRect(OtherCacheBitmap, 0, 0, w, h, ColorToRGB24(ieView.Background()));
    OtherBitmap.RenderMappedToTBitmap(OtherCacheBitmap, rects.Shifted(-shown.Left, -shown.Top),
                                      OrgBitmap.Width(), OrgBitmap.Height(), ieView.RenderFilter());
    if (diff) {
        CompleteCache();
        DifferenceBitmap(CacheBitmap, OtherCacheBitmap, DiffCacheBitmap);
    }
    SidesDirty = false;
    // A new render may differ anywhere on either side.
    ieView.WidenRebuild();
}

void TComparison::CompareImage(TOpenImageEnDialog& dlgCompare, TImageEnView& ieView,
                               QWidget* dialogParent) {
    if (!OrgBitmap.HasPixels()) return;
    if (!dlgCompare.Execute(dialogParent)) return;
    CompareFile(ieView, dlgCompare.FileName());
}

// The worker fills locals only, and the members change after Run has returned. Swapped and
// ShowDifference stay as they are, so a difference on display is redrawn for the new pair.
void TComparison::CompareFile(TImageEnView& ieView, const QString& path) {
    if (!OrgBitmap.HasPixels())
        throw EIEError("Open an image first; \"Compare with...\" shows a second image beside it");
    // The budget counts the images held now (OrgBitmap, the cache, the other image it replaces).
    // The comparison's figures are a pass over both whole images: on the worker too.
    TProgress progress(1);
    TIEBitmap other;
    TDifferenceStats stats;
    longwork::Run(ieView.window(), progress, [&] {
        other = LoadImageFile(path, true, &progress);
        const TProgressScope scope(&progress);
        stats = DifferenceStats(OrgBitmap, other);
    });
    OtherBitmap = std::move(other);
    OtherFileName = Absolute(path);
    OtherFileMissing = false;
    Stats = stats;
    SidesDirty = true;
    ieView.Update();
}

// No SidesDirty here: the caches belong to images, not to sides, so a swap only changes which one
// each side uses.
void TComparison::Swap(TImageEnView& ieView) {
    if (!OrgBitmap.HasPixels()) return;
    Swapped = !Swapped;
    ieView.Update();
}

// The difference cache is not kept up to date while hidden. After a scroll it could still have the
// right size with old content, so the size test in RenderSides is not enough and SidesDirty forces
// the render.
void TComparison::ToggleDifference(TImageEnView& ieView) {
    if (!Comparing()) return;
    ShowDifference = !ShowDifference;
    SidesDirty = true;
    ieView.Update();
}

void TComparison::Reload(TImageEnView& ieView, bool reloadImage, bool reloadOther) {
    if (!OrgBitmap.HasPixels()) return;
    reloadOther = reloadOther && Comparing();
    if (!reloadImage && !reloadOther) return;
    // Both are read before anything changes; the budget counts every image held meanwhile.
    // So are the negative and the comparison's figures; the window only takes the results.
    std::optional<TIEBitmap> image, negative, other;
    std::optional<TDifferenceStats> stats;
    TProgress progress(3);
    longwork::Run(ieView.window(), progress, [&] {
        if (reloadImage) image = LoadImageFile(FileName, true, &progress);
        progress.BeginStep(1);
        if (reloadOther) other = LoadImageFile(OtherFileName, true, &progress);
        progress.BeginStep(2);
        if (image) negative = NegativeCopy(*image, &progress);
        if (Comparing()) {
            const TProgressScope scope(&progress);
            stats = DifferenceStats(image ? *image : OrgBitmap, other ? *other : OtherBitmap);
        }
    });
    if (image) {
        OrgBitmap = std::move(*image);
        *ieView.IEBitmap() = std::move(*negative);
        Dirty = true;
        ieView.ImageChanged();
        NegativeGeneration = ieView.ImageGeneration();
        SplitPos = std::min(SplitPos, OrgBitmap.Width() - 1);
        FileMissing = false;
    }
    if (other) {
        OtherBitmap = std::move(*other);
        OtherFileMissing = false;
    }
    if (stats) Stats = *stats;
    SidesDirty = true;
    ++ReloadCount;
    ieView.Update();
}

// Two separate tests, since an image can be compared with itself and then both flags apply. Only
// flags change; the bitmaps stay on display.
void TComparison::FileDeleted(const QString& path) {
    const QString p = Absolute(path);
    if (p == FileName) FileMissing = true;
    if (Comparing() && p == OtherFileName) OtherFileMissing = true;
}

// One file opens or compares depending on where it lands; of two, the first becomes the image and
// the second the other. All URLs are checked before any file is read.
void TComparison::DropFiles(TImageEnView& ieView, const QList<QUrl>& urls, int X) {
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
    if (paths.size() == 1) {
        // SplitPos is in image pixels and X in view coordinates, hence the conversion. With the
        // split at 300 on screen, a drop at 299 compares and one at 300 opens.
        if (OrgBitmap.HasPixels() && X < ieView.XBmp2Scr(SplitPos))
            CompareFile(ieView, paths[0]);
        else
            OpenFile(ieView, paths[0]);
        return;
    }
    // Each file is read once, on one worker: the first with its negative, as an Open reads it,
    // held (and so counted by the memory budget) while the second is read; nothing changes
    // before both have been read.
    TProgress progress(3);
    progress.Observer = ProgressObserver;
    TIEBitmap first, negative, other;
    TDifferenceStats stats;
    longwork::Run(ieView.window(), progress, [&] {
        first = LoadImageFile(paths[0], true, &progress);
        progress.BeginStep(1);
        negative = NegativeCopy(first, &progress);
        progress.BeginStep(2);
        other = LoadImageFile(paths[1], true, &progress);
        const TProgressScope scope(&progress);
        stats = DifferenceStats(first, other);
    });
    ShowOpened(ieView, paths[0], std::move(first), std::move(negative));
    OtherBitmap = std::move(other);
    OtherFileName = Absolute(paths[1]);
    Stats = stats;
    SidesDirty = true;
    ieView.Update();
}

// The difference gives two lines, the other file first, in the order its caption names them. The
// default covers the negative too, as it is made from FileName.
QString TComparison::LeftPath() const {
    switch (LeftSide()) {
    case TSide::Other:
        return OtherFileName;
    case TSide::Difference:
        return OtherFileName + "\n" + FileName;
    default:
        return FileName;
    }
}

QString TComparison::RightPath() const {
    return RightSide() == TSide::Other ? OtherFileName : FileName;
}

namespace {

// Only images shown as they are get their size, as in "cat.png (640 × 480)"; the negative and the
// difference are named by their sources.
QString Describe(TComparison::TSide side, const TComparison& c) {
    const auto sized = [](const QString& path, const TIEBitmap& b) {
        return QStringLiteral("%1 (%2 \u00d7 %3)").arg(NameOf(path)).arg(b.Width()).arg(b.Height());
    };
    switch (side) {
    case TComparison::TSide::Negative:
        return "negative of " + NameOf(c.FileName);
    case TComparison::TSide::Image:
        return sized(c.FileName, c.OrgBitmap);
    case TComparison::TSide::Other:
        return sized(c.OtherFileName, c.OtherBitmap);
    case TComparison::TSide::Difference:
        return "difference of " + NameOf(c.OtherFileName) + " and " + NameOf(c.FileName);
    }
    return {};
}

} // namespace

QString TComparison::LeftCaption() const {
    return OrgBitmap.HasPixels() ? "Left: " + Describe(LeftSide(), *this) : QString();
}

QString TComparison::RightCaption() const {
    return OrgBitmap.HasPixels() ? "Right: " + Describe(RightSide(), *this) : QString();
}

QString TComparison::DifferenceCaption() const {
    if (!ShowDifference || !Comparing() || !Stats) return {};
    // Tested before the figures are formatted, because PSNR has no finite value when there is no
    // error.
    if (Stats->Identical()) return QStringLiteral("Difference: identical");
    return QStringLiteral("Difference: max %1, PSNR %2 dB")
        .arg(Stats->MaxDifference)
        .arg(Stats->Psnr, 0, 'f', 1);
}

// Names one or both files, as in "a.png and b.png were deleted; the last image read is shown". The
// other file's flag counts only while comparing.
QString TComparison::MissingCaption() const {
    QStringList gone;
    if (FileMissing) gone << NameOf(FileName);
    if (OtherFileMissing && Comparing()) gone << NameOf(OtherFileName);
    if (gone.isEmpty()) return {};
    return gone.join(" and ") + (gone.size() > 1 ? " were" : " was") +
           " deleted; the last image read is shown";
}

} // namespace split
