// What each side of the divider shows: swap, difference, and the panel's lines about them.
#include "Comparison.h"

#include "ImageEnView.h"

#include <QFileInfo>

namespace split {

namespace {

QString NameOf(const QString& path) {
    return QFileInfo(path).fileName();
}

} // namespace

TSideContent TComparison::Content(TSideKind kind) const {
    switch (kind) {
    case TSideKind::Negative:
    case TSideKind::Image:
        return {kind, OrgBitmap.HasAlphaChannel()};
    case TSideKind::Other:
        return {kind, Other.Bitmap.HasAlphaChannel()};
    case TSideKind::Difference:
        return {kind, false, DiffMode.Mode};
    }
    return {kind, false};
}

TSideContent TComparison::LeftSide() const {
    return Content(ShowDifference && Comparing() ? TSideKind::Difference : Base[0]);
}

TSideContent TComparison::RightSide() const {
    return Content(Base[1]);
}

const TBitmap* TComparison::CacheOf(const TSideContent& side) const {
    switch (side.Kind) {
    case TSideKind::Negative:
        return nullptr;
    case TSideKind::Image:
        return &CacheBitmap;
    case TSideKind::Other:
        return &SideCaches.Other;
    case TSideKind::Difference:
        return &SideCaches.Difference;
    }
    return nullptr;
}

void TComparison::Swap(TImageEnView& ieView) {
    if (!OrgBitmap.HasPixels()) return;
    std::swap(Base[0], Base[1]);
    ieView.Update();
}

void TComparison::ToggleDifference(TImageEnView& ieView) {
    if (!Comparing()) return;
    if (!ShowDifference) {
        // Its picture is made on the worker; the difference is on once it is there.
        SetDifferenceMode(ieView, DiffMode);
        return;
    }
    ShowDifference = false;
    ModePicture.reset();
    ieView.Update();
}

namespace {

QString PathOf(const TSideContent& side, const TComparison& c) {
    switch (side.Kind) {
    case TSideKind::Other:
        return c.Other.FileName;
    case TSideKind::Difference:
        return c.Other.FileName + "\n" + c.FileName;
    default:
        return c.FileName;
    }
}

QString DifferenceName(measure::TMode mode) {
    switch (mode) {
    case measure::TMode::Absolute:
        return QStringLiteral("difference");
    case measure::TMode::Amplified:
        return QStringLiteral("amplified difference");
    case measure::TMode::HeatMap:
        return QStringLiteral("heat map");
    case measure::TMode::OverThreshold:
        return QStringLiteral("pixels over the threshold");
    case measure::TMode::Ssim:
        return QStringLiteral("SSIM map");
    }
    return {};
}

QString Describe(const TSideContent& side, const TComparison& c) {
    const auto sized = [](const QString& path, const TIEBitmap& b) {
        return QStringLiteral("%1 (%2 \u00d7 %3)").arg(NameOf(path)).arg(b.Width()).arg(b.Height());
    };
    switch (side.Kind) {
    case TSideKind::Negative:
        return "negative of " + NameOf(c.FileName);
    case TSideKind::Image:
        return sized(c.FileName, c.OrgBitmap);
    case TSideKind::Other:
        return sized(c.Other.FileName, c.Other.Bitmap);
    case TSideKind::Difference:
        return QStringLiteral("%1 of %2 and %3")
            .arg(DifferenceName(side.Mode), NameOf(c.Other.FileName), NameOf(c.FileName));
    }
    return {};
}

} // namespace

QString TComparison::LeftPath() const {
    return PathOf(LeftSide(), *this);
}

QString TComparison::RightPath() const {
    return PathOf(RightSide(), *this);
}

QString TComparison::LeftCaption() const {
    return OrgBitmap.HasPixels() ? "Left: " + Describe(LeftSide(), *this) : QString();
}

QString TComparison::RightCaption() const {
    return OrgBitmap.HasPixels() ? "Right: " + Describe(RightSide(), *this) : QString();
}

QString TComparison::DifferenceCaption() const {
    if (LeftSide().Kind != TSideKind::Difference || !Analysis) return {};
    const measure::TFigures& f = Analysis->Figures;
    if (f.Identical()) return QStringLiteral("Difference: identical");
    if (f.Precise)
        return QStringLiteral("Difference: max %1 (%2), PSNR %3 dB")
            .arg(f.Precise->MaxDifference, 0, 'g', 6)
            .arg(SampleDepthName(f.Precise->Scale))
            .arg(f.Precise->Psnr, 0, 'f', 1);
    return QStringLiteral("Difference: max %1, PSNR %2 dB")
        .arg(f.MaxDifference)
        .arg(f.Psnr, 0, 'f', 1);
}

QString TComparison::NoteCaption() const {
    QStringList lines;
    QStringList gone;
    if (FileMissing) gone << NameOf(FileName);
    if (Other.Missing && Comparing()) gone << NameOf(Other.FileName);
    if (!gone.isEmpty())
        lines << gone.join(" and ") + (gone.size() > 1 ? " were" : " was") +
                     " deleted; the last image read is shown";
    if (!StepNote.isEmpty()) lines << StepNote;
    return lines.join('\n');
}

} // namespace split
