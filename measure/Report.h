#pragma once
// The figures of a pair as text for a person (one figure a line) and as JSON for a program: what
// `splitview diff` prints, and what a list of pairs writes one line each.

#include "Measure.h"

#include <QJsonObject>
#include <QString>

namespace measure {

// Version of the JSON below; it goes up when a field changes meaning or goes away.
constexpr int kReportVersion = 1;

// One side of a pair as reported: the file as named, its picture's size.
struct TReportFile {
    QString Path;
    int Width = 0, Height = 0;
    bool Alpha = false;
    TSampleDepth Depth = TSampleDepth::d8; // the samples the figures took of it
};

// The pair's JSON object: "version", "image" and "other" ({"file", "width", "height",
// "alpha", "bit_depth": "8-bit", "16-bit" or "32-bit float"}), "same_size", "identical", the
// figures ("max_difference" {"value", "x", "y", "channel"}, "mae", "rmse", "psnr" and
// "psnr_per_channel" {"R", "G", "B"[, "A"]} in dB, null where infinite; "ssim", null without one),
// the "metric" and "threshold" used, "ignored" rectangles and "antialiasing" (whether anti-aliased
// pixels were left out, and how many), "over_threshold" {"count", "percent"}, and "regions"
// {"count", "listed": [{"x1", "y1", "x2", "y2", "pixels", "max_difference"}]} when they were
// counted; "precise" when either side has precise samples: {"scale": "16-bit" or "32-bit float",
// "full_scale" (65535 or 1.0, PSNR's peak), "max_difference" {"value", "x", "y", "channel"}, "mae",
// "rmse", "psnr", "psnr_per_channel", "threshold" (on the scale), "over_threshold",
// "counts_at_precision", and for float "above_full_scale", "mean_relative_error",
// "mean_relative_squared_error"}.
QJsonObject PairJson(const TReportFile& image, const TReportFile& other, const TFigures& f,
                     const TOptions& opt);

// The same figures as lines "Name: value", in the order above; at most `regions` regions
// listed.
QString PairText(const TReportFile& image, const TReportFile& other, const TFigures& f,
                 const TOptions& opt, int regions = 10);

} // namespace measure
