#include "Report.h"

#include <QJsonArray>
#include <QStringList>
#include <cmath>

namespace measure {

namespace {

const char* const kChannelNames[4] = {"R", "G", "B", "A"};

QJsonValue Finite(double v) {
    return std::isfinite(v) ? QJsonValue(v) : QJsonValue(QJsonValue::Null);
}

QString Pixels(int64_t n) {
    return n == 1 ? QStringLiteral("1 pixel") : QStringLiteral("%1 pixels").arg(n);
}

QString Db(double v) {
    return std::isfinite(v) ? QString::number(v, 'f', 2) + " dB" : QStringLiteral("infinite");
}

QJsonObject FileJson(const TReportFile& f) {
    return QJsonObject{{"file", f.Path},
                       {"width", f.Width},
                       {"height", f.Height},
                       {"alpha", f.Alpha},
                       {"bit_depth", SampleDepthName(f.Depth)}};
}

QJsonObject PreciseJson(const TPreciseFigures& p) {
    QJsonObject max{{"value", p.MaxDifference}};
    if (p.MaxChannel >= 0) {
        max["x"] = p.MaxX;
        max["y"] = p.MaxY;
        max["channel"] = kChannelNames[p.MaxChannel];
    }
    QJsonObject perChannel;
    for (int c = 0; c < 3; ++c)
        perChannel[kChannelNames[c]] = Finite(p.PsnrPerChannel[size_t(c)]);
    QJsonObject o{{"scale", SampleDepthName(p.Scale)},
                  {"full_scale", p.FullScale},
                  {"max_difference", max},
                  {"mae", p.Mae},
                  {"rmse", p.Rmse},
                  {"psnr", Finite(p.Psnr)},
                  {"psnr_per_channel", perChannel},
                  {"threshold", p.Threshold},
                  {"over_threshold", qint64(p.OverThreshold)},
                  {"counts_at_precision", p.CountsAtPrecision}};
    if (p.Scale == TSampleDepth::f32) {
        o["above_full_scale"] = p.AboveFullScale;
        o["mean_relative_error"] = p.MeanRelative;
        o["mean_relative_squared_error"] = p.MeanRelativeSquared;
    }
    return o;
}

// A value on a precise scale: whole levels, or float's four decimals and more where it needs
// them.
QString Level(double v, TSampleDepth scale) {
    return scale == TSampleDepth::f32 ? QString::number(v, 'g', 6) : QString::number(v, 'f', 0);
}

QStringList PreciseLines(const TPreciseFigures& p) {
    QStringList lines;
    const QString scale = SampleDepthName(p.Scale);
    lines << QStringLiteral("Precision: %1 (image %2, other %3)")
                 .arg(scale, SampleDepthName(p.ImageDepth), SampleDepthName(p.OtherDepth));
    if (p.MaxChannel >= 0)
        lines << QStringLiteral("Largest difference (%1): %2 at %3,%4 in %5")
                     .arg(scale, Level(p.MaxDifference, p.Scale))
                     .arg(p.MaxX)
                     .arg(p.MaxY)
                     .arg(kChannelNames[p.MaxChannel]);
    else
        lines << QStringLiteral("Largest difference (%1): 0").arg(scale);
    const int digits = p.Scale == TSampleDepth::f32 ? 6 : 4;
    QStringList perChannel;
    for (int c = 0; c < 3; ++c)
        perChannel << QStringLiteral("%1 %2").arg(kChannelNames[c],
                                                  Db(p.PsnrPerChannel[size_t(c)]));
    lines << QStringLiteral("Mean absolute error (%1): %2").arg(scale).arg(p.Mae, 0, 'g', digits)
          << QStringLiteral("RMSE (%1): %2").arg(scale).arg(p.Rmse, 0, 'g', digits)
          << QStringLiteral("PSNR (%1, peak %2): %3 (%4)")
                 .arg(scale,
                      p.Scale == TSampleDepth::f32 ? QStringLiteral("relative to 1.0")
                                                   : QStringLiteral("65535"),
                      Db(p.Psnr), perChannel.join(", "));
    if (p.Scale == TSampleDepth::f32)
        lines << QStringLiteral("Relative error: mean %1, squared %2%3")
                     .arg(p.MeanRelative, 0, 'g', 6)
                     .arg(p.MeanRelativeSquared, 0, 'g', 6)
                     .arg(p.AboveFullScale ? QStringLiteral(" (values above 1.0: read RMSE and "
                                                            "these, not PSNR)")
                                           : QString());
    lines << QStringLiteral("Over threshold (%1 > %2): %3")
                 .arg(scale, Level(p.Threshold, p.Scale))
                 .arg(Pixels(p.OverThreshold));
    return lines;
}

QString Size(const TReportFile& f) {
    return QStringLiteral("%1, %2 x %3%4%5")
        .arg(f.Path)
        .arg(f.Width)
        .arg(f.Height)
        .arg(f.Alpha ? QStringLiteral(", with alpha") : QString())
        .arg(f.Depth != TSampleDepth::d8 ? QStringLiteral(", ") + SampleDepthName(f.Depth)
                                         : QString());
}

QString Box(const TRegion& r) {
    return QStringLiteral("%1,%2,%3,%4").arg(r.X1).arg(r.Y1).arg(r.X2).arg(r.Y2);
}

} // namespace

QJsonObject PairJson(const TReportFile& image, const TReportFile& other, const TFigures& f,
                     const TOptions& opt) {
    QJsonObject o{{"version", kReportVersion},
                  {"image", FileJson(image)},
                  {"other", FileJson(other)},
                  {"same_size", f.SameSize()},
                  {"identical", f.Identical()}};
    QJsonObject max{{"value", f.MaxDifference}};
    if (f.MaxChannel >= 0) {
        max["x"] = f.MaxX;
        max["y"] = f.MaxY;
        max["channel"] = kChannelNames[f.MaxChannel];
    }
    o["max_difference"] = max;
    o["mae"] = f.Mae;
    o["rmse"] = f.Rmse;
    o["psnr"] = Finite(f.Psnr);
    QJsonObject perChannel;
    for (int c = 0; c < f.Channels; ++c)
        perChannel[kChannelNames[c]] = Finite(f.PerChannel[size_t(c)].Psnr);
    o["psnr_per_channel"] = perChannel;
    o["ssim"] = f.Ssim ? QJsonValue(*f.Ssim) : QJsonValue(QJsonValue::Null);
    o["metric"] = MetricName(opt.Metric);
    o["threshold"] = opt.Threshold;
    QJsonArray ignored;
    for (const TIgnoreRect& r : opt.Ignore)
        ignored.append(QJsonObject{{"x1", r.X1}, {"y1", r.Y1}, {"x2", r.X2}, {"y2", r.Y2}});
    o["ignored"] = ignored;
    o["antialiasing"] = QJsonObject{{"ignored", opt.IgnoreAntialiasing},
                                    {"left_out", qint64(f.AntialiasedLeftOut)}};
    o["over_threshold"] =
        QJsonObject{{"count", qint64(f.OverThreshold)}, {"percent", f.OverThresholdPercent}};
    if (f.RegionsCounted) {
        QJsonArray listed;
        for (const TRegion& r : f.Regions)
            listed.append(QJsonObject{{"x1", r.X1},
                                      {"y1", r.Y1},
                                      {"x2", r.X2},
                                      {"y2", r.Y2},
                                      {"pixels", qint64(r.Pixels)},
                                      {"max_difference", r.MaxDifference}});
        o["regions"] = QJsonObject{{"count", qint64(f.RegionCount)}, {"listed", listed}};
    }
    if (f.Precise) o["precise"] = PreciseJson(*f.Precise);
    return o;
}

QString PairText(const TReportFile& image, const TReportFile& other, const TFigures& f,
                 const TOptions& opt, int regions) {
    QStringList lines;
    lines << QStringLiteral("Image: %1").arg(Size(image))
          << QStringLiteral("Other: %1%2")
                 .arg(Size(other), f.SameSize() ? QString()
                                                : QStringLiteral(" (another size: sampled onto "
                                                                 "the image's pixels)"))
          << QStringLiteral("Identical: %1").arg(f.Identical() ? "yes" : "no");
    if (f.MaxChannel >= 0)
        lines << QStringLiteral("Largest difference: %1 at %2,%3 in %4")
                     .arg(f.MaxDifference)
                     .arg(f.MaxX)
                     .arg(f.MaxY)
                     .arg(kChannelNames[f.MaxChannel]);
    else
        lines << QStringLiteral("Largest difference: 0");
    lines << QStringLiteral("Mean absolute error: %1").arg(f.Mae, 0, 'f', 4)
          << QStringLiteral("RMSE: %1").arg(f.Rmse, 0, 'f', 4);
    QStringList perChannel;
    for (int c = 0; c < f.Channels; ++c)
        perChannel << QStringLiteral("%1 %2").arg(kChannelNames[c],
                                                  Db(f.PerChannel[size_t(c)].Psnr));
    lines << QStringLiteral("PSNR: %1 (%2)").arg(Db(f.Psnr), perChannel.join(", "))
          << QStringLiteral("SSIM: %1")
                 .arg(f.Ssim ? QString::number(*f.Ssim, 'f', 6)
                             : QStringLiteral("none (needs 11 x 11 pixels)"));
    lines << QStringLiteral("Threshold: %1 > %2%3")
                 .arg(MetricName(opt.Metric))
                 .arg(opt.Threshold)
                 .arg(opt.IgnoreAntialiasing ? QStringLiteral(", %1 left out as anti-aliased")
                                                   .arg(Pixels(f.AntialiasedLeftOut))
                                             : QString());
    for (const TIgnoreRect& r : opt.Ignore)
        lines << QStringLiteral("Ignored: %1,%2,%3,%4").arg(r.X1).arg(r.Y1).arg(r.X2).arg(r.Y2);
    lines << QStringLiteral("Over threshold: %1 (%2 %)")
                 .arg(Pixels(f.OverThreshold))
                 .arg(f.OverThresholdPercent, 0, 'g', 4);
    if (f.Precise) lines << PreciseLines(*f.Precise);
    if (f.RegionsCounted) {
        lines << QStringLiteral("Regions: %1").arg(f.RegionCount);
        const int n = std::min(regions, int(f.Regions.size()));
        for (int i = 0; i < n; ++i) {
            const TRegion& r = f.Regions[size_t(i)];
            lines << QStringLiteral("  %1. %2: %3, largest %4")
                         .arg(i + 1)
                         .arg(Box(r), Pixels(r.Pixels))
                         .arg(r.MaxDifference, 0, 'g', 6);
        }
        if (f.RegionCount > n) lines << QStringLiteral("  and %1 more").arg(f.RegionCount - n);
    }
    return lines.join('\n') + '\n';
}

} // namespace measure
