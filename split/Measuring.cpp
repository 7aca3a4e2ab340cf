// How the pair differs: the analysis and the difference picture, made on the worker; the
// difference's modes; the measuring options; stepping to the regions and the largest difference.
#include "Comparison.h"

#include "ImageEnView.h"
#include "LongWork.h"
#include "Progress.h"
#include "Report.h"
#include "Ssim.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace split {

namespace {

// Modes in the order M steps through them.
constexpr measure::TMode kModes[] = {measure::TMode::Absolute, measure::TMode::Amplified,
                                     measure::TMode::HeatMap, measure::TMode::OverThreshold,
                                     measure::TMode::Ssim};

} // namespace

TComparison::TMeasured TComparison::Measure(const TIEBitmap& image, const TIEBitmap& other,
                                            const measure::TOptions& opt, bool picture,
                                            const measure::TModeSettings& mode) const {
    TMeasured m;
    m.analysis = measure::Analyse(image, other, opt);
    // A pair too small for the SSIM window has no SSIM map: the absolute difference instead.
    measure::TModeSettings s = mode;
    if (s.Mode == measure::TMode::Ssim && !measure::HasSsim(image.Width(), image.Height()))
        s.Mode = measure::TMode::Absolute;
    if (picture) m.picture = measure::MakeModePicture(image, other, *m.analysis, s);
    return m;
}

void TComparison::TakeMeasured(TMeasured&& m) {
    if (m.analysis) {
        // The options as the analysis took them (a new image may have left out ignored areas).
        Options = m.analysis->Options;
        Analysis = std::move(m.analysis);
        ++AnalysisCount;
        CurrentRegion = -1;
    }
    if (m.picture) {
        DiffMode.Mode = m.picture->Mode;
        ModePicture = std::move(m.picture);
        SideCaches.DifferenceDirty = true;
    }
}

void TComparison::SetDifferenceMode(TImageEnView& ieView, const measure::TModeSettings& mode) {
    if (!Comparing() || !Analysis) return;
    if (mode.Mode == measure::TMode::Ssim &&
        !measure::HasSsim(OrgBitmap.Width(), OrgBitmap.Height()))
        throw EIEError(
            QStringLiteral("The SSIM map needs a picture of at least %1 \u00d7 %1 pixels; "
                           "this one is %2 \u00d7 %3")
                .arg(measure::kSsimWindow)
                .arg(OrgBitmap.Width())
                .arg(OrgBitmap.Height())
                .toStdString());
    if (mode.Gain < 0 || mode.Gain > 255)
        throw EIEError("The gain must be a whole number from 1 to 255, not " +
                       std::to_string(mode.Gain));
    TProgress progress(1);
    progress.Observer = ProgressObserver;
    std::optional<measure::TModePicture> picture;
    longwork::Run(ieView.window(), progress, [&] {
        const TProgressScope scope(&progress);
        picture = measure::MakeModePicture(OrgBitmap, Other.Bitmap, *Analysis, mode);
    });
    DiffMode = mode;
    ModePicture = std::move(picture);
    ShowDifference = true;
    SideCaches.DifferenceDirty = true;
    ieView.Update();
}

void TComparison::CycleDifferenceMode(TImageEnView& ieView) {
    if (!Comparing() || !ShowDifference) return;
    const auto* at = std::find(std::begin(kModes), std::end(kModes), DiffMode.Mode);
    measure::TModeSettings next = DiffMode;
    next.Mode = kModes[(at - std::begin(kModes) + 1) % std::size(kModes)];
    // The SSIM map is left out for a pair too small for its window.
    if (next.Mode == measure::TMode::Ssim &&
        !measure::HasSsim(OrgBitmap.Width(), OrgBitmap.Height()))
        next.Mode = kModes[0];
    SetDifferenceMode(ieView, next);
}

void TComparison::SetOptions(TImageEnView& ieView, const measure::TOptions& options) {
    if (!Comparing()) {
        Options = options;
        return;
    }
    measure::CheckOptions(options, OrgBitmap.Width(), OrgBitmap.Height());
    TProgress progress(1);
    progress.Observer = ProgressObserver;
    TMeasured m;
    longwork::Run(ieView.window(), progress, [&] {
        const TProgressScope scope(&progress);
        m = Measure(OrgBitmap, Other.Bitmap, options, ShowDifference, DiffMode);
    });
    Options = options;
    TakeMeasured(std::move(m));
    ieView.Update();
}

namespace {

// Zooms the view and scrolls it so that image point (cx, cy) (image pixels, fractional) lies
// at the middle of the client area, as far as the scroll range allows.
void CentreAt(TImageEnView& ieView, double zoom, double cx, double cy) {
    ieView.SetZoom(std::min(zoom, ieView.MaxZoom()));
    const double z = ieView.Zoom() / 100.0;
    ieView.SetViewXY(int(std::lround(cx * z - ieView.PaneWidth() / 2.0)),
                     int(std::lround(cy * z - ieView.PaneHeight() / 2.0)));
}

} // namespace

void TComparison::StepRegion(TImageEnView& ieView, int delta) {
    if (!Analysis || Analysis->Figures.Regions.empty()) return;
    const int n = int(Analysis->Figures.Regions.size());
    GoToRegion(ieView,
               CurrentRegion < 0 ? (delta > 0 ? 0 : n - 1) : ((CurrentRegion + delta) % n + n) % n);
}

void TComparison::GoToRegion(TImageEnView& ieView, int index) {
    if (!Analysis || index < 0 || index >= int(Analysis->Figures.Regions.size())) return;
    CurrentRegion = index;
    const measure::TRegion& r = Analysis->Figures.Regions[size_t(index)];
    const double w = r.X2 - r.X1 + 1, h = r.Y2 - r.Y1 + 1;
    // The box fills half the view along the axis that limits it.
    const double zoom = 50.0 * std::min(ieView.PaneWidth() / w, ieView.PaneHeight() / h);
    CentreAt(ieView, zoom, r.X1 + w / 2, r.Y1 + h / 2);
    ieView.Update();
}

void TComparison::GoToLargestDifference(TImageEnView& ieView) {
    if (!Analysis || Analysis->Figures.MaxX < 0) return;
    const measure::TFigures& f = Analysis->Figures;
    CentreAt(ieView, 800, f.MaxX + 0.5, f.MaxY + 0.5);
}

void TComparison::ShowIgnoreBand(TImageEnView& ieView, QPoint to) {
    if (!IgnoreBand) IgnoreBand = new QRubberBand(QRubberBand::Rectangle, &ieView);
    // Client pixels to the widget's own.
    const double dpr = ieView.devicePixelRatioF();
    const QRect r = QRect(*IgnoreFrom, to).normalized();
    IgnoreBand->setGeometry(int(std::floor(r.left() / dpr)), int(std::floor(r.top() / dpr)),
                            int(std::ceil((r.width() + 1) / dpr)),
                            int(std::ceil((r.height() + 1) / dpr)));
    IgnoreBand->show();
}

void TComparison::EndIgnoreDrag(TImageEnView& ieView, QPoint to, bool add) {
    const QPoint from = *IgnoreFrom;
    IgnoreFrom.reset();
    if (IgnoreBand) IgnoreBand->hide();
    if (!add || !Comparing()) return;
    // The image pixels under the two corners, clamped to the image; nothing when the drag lies
    // wholly beside it.
    const int w = OrgBitmap.Width(), h = OrgBitmap.Height();
    // In the pane pixels of the pane the drag began in.
    const QPoint o = from - ieView.Panes().ToPane(from);
    const int xa = ieView.XScr2Bmp(from.x() - o.x()), xb = ieView.XScr2Bmp(to.x() - o.x());
    const int ya = ieView.YScr2Bmp(from.y() - o.y()), yb = ieView.YScr2Bmp(to.y() - o.y());
    const int x1 = std::max(std::min(xa, xb), 0), x2 = std::min(std::max(xa, xb), w - 1);
    const int y1 = std::max(std::min(ya, yb), 0), y2 = std::min(std::max(ya, yb), h - 1);
    if (x1 > x2 || y1 > y2) return;
    measure::TOptions opt = Options;
    opt.Ignore.push_back({x1, y1, x2, y2});
    SetOptions(ieView, opt);
}

std::vector<TOutline> TComparison::Outlines(const TImageEnView& ieView) const {
    std::vector<TOutline> out;
    if (!Analysis || LeftSide().Kind != TSideKind::Difference) return out;
    // The box of image pixels [x1, x2] x [y1, y2], outlined just outside it in each pane.
    const TPanes panes = ieView.Panes();
    const auto add = [&](int x1, int y1, int x2, int y2, const TRGB24& c1, const TRGB24& c2) {
        for (int i = 0; i < panes.Count(); ++i) {
            const QPoint o = panes.Origin(i);
            out.push_back({TRect{o.x() + ieView.XBmp2Scr(x1) - 1, o.y() + ieView.YBmp2Scr(y1) - 1,
                                 o.x() + ieView.XBmp2Scr(x2 + 1), o.y() + ieView.YBmp2Scr(y2 + 1)},
                           c1, c2, panes.Rect(i)});
        }
    };
    for (const measure::TIgnoreRect& r : Options.Ignore)
        add(r.X1, r.Y1, r.X2, r.Y2, IgnoreColor1, IgnoreColor2);
    if (CurrentRegion >= 0 && CurrentRegion < int(Analysis->Figures.Regions.size())) {
        const measure::TRegion& r = Analysis->Figures.Regions[size_t(CurrentRegion)];
        add(r.X1, r.Y1, r.X2, r.Y2, LineColor1, LineColor2);
    }
    return out;
}

void DrawOutlines(const std::vector<TOutline>& outlines, TBitmap& back, int x0, int x1, int y0,
                  int y1) {
    for (const TOutline& o : outlines) {
        const TRect& r = o.Box;
        const auto put = [&](int x, int y, int k) {
            if (x < x0 || x >= x1 || y < y0 || y >= y1 || x < o.Clip.Left || x >= o.Clip.Right ||
                y < o.Clip.Top || y >= o.Clip.Bottom)
                return;
            std::memcpy(back.ScanLine(y) + 3 * std::ptrdiff_t(x),
                        ((k >> 2) & 1) ? &o.Color2 : &o.Color1, 3);
        };
        for (int y = std::max(r.Top, y0); y <= std::min(r.Bottom, y1 - 1); ++y) {
            put(r.Left, y, y);
            put(r.Right, y, y);
        }
        for (const int y : {r.Top, r.Bottom})
            if (y >= y0 && y < y1)
                for (int x = std::max(r.Left, x0); x <= std::min(r.Right, x1 - 1); ++x)
                    put(x, y, x);
    }
}

QString TComparison::FiguresText() const {
    if (!Analysis || !Comparing()) return {};
    const measure::TFigures& f = Analysis->Figures;
    const auto db = [](double v) {
        return std::isfinite(v) ? QString::number(v, 'f', 2) : QStringLiteral("\u221e");
    };
    static const char* const channels[] = {"R", "G", "B", "A"};
    QStringList lines;
    if (ImageAtEightBits || OtherAtEightBits)
        lines << QStringLiteral("Figures at 8 bits: the precise samples of %1 do not fit in "
                                "memory")
                     .arg(ImageAtEightBits && OtherAtEightBits ? QStringLiteral("both pictures")
                          : ImageAtEightBits                   ? QStringLiteral("the image")
                                             : QStringLiteral("the other picture"));
    if (f.MaxChannel >= 0)
        lines << QStringLiteral("Largest difference %1 at %2, %3 (%4)")
                     .arg(f.MaxDifference)
                     .arg(f.MaxX)
                     .arg(f.MaxY)
                     .arg(channels[f.MaxChannel]);
    else
        lines << QStringLiteral("No pixel differs");
    lines << QStringLiteral("MAE %1, RMSE %2").arg(f.Mae, 0, 'f', 3).arg(f.Rmse, 0, 'f', 3);
    QStringList per;
    for (int c = 0; c < f.Channels; ++c)
        per << QStringLiteral("%1 %2").arg(channels[c], db(f.PerChannel[size_t(c)].Psnr));
    lines << QStringLiteral("PSNR %1 dB (%2)").arg(db(f.Psnr), per.join(", "));
    if (f.Precise) {
        const measure::TPreciseFigures& p = *f.Precise;
        const bool real = p.Scale == TSampleDepth::f32;
        const QString largest = p.MaxChannel >= 0 ? QStringLiteral("largest %1 at %2, %3 (%4)")
                                                        .arg(p.MaxDifference, 0, 'g', real ? 6 : 10)
                                                        .arg(p.MaxX)
                                                        .arg(p.MaxY)
                                                        .arg(channels[p.MaxChannel])
                                                  : QStringLiteral("no sample differs");
        lines << QStringLiteral("%1: %2").arg(SampleDepthName(p.Scale), largest)
              << QStringLiteral("%1 RMSE %2, PSNR %3 dB (%4)")
                     .arg(SampleDepthName(p.Scale))
                     .arg(p.Rmse, 0, 'g', 4)
                     .arg(db(p.Psnr),
                          real ? QStringLiteral("relative to 1.0") : QStringLiteral("peak 65535"));
        if (real)
            lines << QStringLiteral("Relative error %1, squared %2")
                         .arg(p.MeanRelative, 0, 'g', 4)
                         .arg(p.MeanRelativeSquared, 0, 'g', 4);
    }
    lines << (f.Ssim ? QStringLiteral("SSIM %1").arg(*f.Ssim, 0, 'f', 6)
                     : QStringLiteral("SSIM \u2013"));
    lines << QStringLiteral("Over the threshold: %1 (%2 %)")
                 .arg(f.OverThreshold)
                 .arg(f.OverThresholdPercent, 0, 'f', 3);
    if (f.RegionsCounted) lines << QStringLiteral("Regions: %1").arg(f.RegionCount);
    return lines.join('\n');
}

} // namespace split

namespace split {

QString TComparison::FiguresReport() const {
    if (!Analysis || !Comparing()) return {};
    const auto file = [](const QString& path, const TIEBitmap& b) {
        return measure::TReportFile{path, b.Width(), b.Height(), b.HasAlphaChannel(),
                                    b.SampleDepth()};
    };
    return measure::PairText(file(FileName, OrgBitmap), file(Other.FileName, Other.Bitmap),
                             Analysis->Figures, Analysis->Options);
}

} // namespace split
