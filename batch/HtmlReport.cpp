#include "HtmlReport.h"

#include "Bitmap.h"
#include "IEBitmap.h"
#include "IETypes.h"
#include "Outputs.h"
#include "PngWrite.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <optional>

namespace batch {

namespace {

const QString kThumbs = QStringLiteral("thumbs");

std::pair<int, int> ThumbnailSize(int w, int h) {
    const int side = std::max(w, h);
    if (side <= kThumbnailSide) return {w, h};
    const double s = double(kThumbnailSide) / side;
    return {std::max(1, int(std::lround(w * s))), std::max(1, int(std::lround(h * s)))};
}

QString ThumbnailName(size_t index, const char* what) {
    return QStringLiteral("%1/%2-%3.png")
        .arg(kThumbs)
        .arg(index + 1, 6, 10, QLatin1Char('0'))
        .arg(QString::fromLatin1(what));
}

// Light and lighter grey squares of 8 pixels, what shows through a transparent pixel.
void Chequerboard(TBitmap& b) {
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int x = 0; x < b.Width(); ++x, p += 3)
            p[0] = p[1] = p[2] = ((x / 8 + y / 8) & 1) ? 204 : 255;
    }
}

void PictureThumbnail(const QString& path, const TIEBitmap& picture) {
    const auto [w, h] = ThumbnailSize(picture.Width(), picture.Height());
    TBitmap t;
    t.SetSize(w, h);
    Chequerboard(t);
    picture.RenderToTBitmapEx(t, TRenderRects{0, 0, w, h, 0, 0, picture.Width(), picture.Height()},
                              TIEResampleFilter::rfAreaAverage);
    WritePng(path, t);
}

QString H(const QString& s) {
    return MarkupEscaped(s);
}

QString Pixels(int64_t n) {
    return n == 1 ? QStringLiteral("1 pixel") : QString::number(n) + QStringLiteral(" pixels");
}

QString FiguresHtml(const TPairResult& r) {
    const measure::TFigures& f = r.Figures;
    QStringList parts;
    parts << QStringLiteral("PSNR ") + DbText(f.Psnr)
          << PercentText(f.OverThresholdPercent) + QStringLiteral(" over the threshold (") +
                 Pixels(f.OverThreshold) + QLatin1Char(')');
    if (f.MaxChannel >= 0)
        parts << QStringLiteral("largest difference %1 at %2,%3")
                     .arg(f.MaxDifference)
                     .arg(f.MaxX)
                     .arg(f.MaxY);
    else
        parts << QStringLiteral("largest difference 0");
    if (f.Ssim) parts << QStringLiteral("SSIM ") + QString::number(*f.Ssim, 'f', 6);
    if (f.RegionsCounted)
        parts << (f.RegionCount == 1 ? QStringLiteral("1 region")
                                     : QString::number(f.RegionCount) + QStringLiteral(" regions"));
    parts << QStringLiteral("%1 &times; %2").arg(f.Width).arg(f.Height) +
                 (f.SameSize()
                      ? QString()
                      : QStringLiteral(" and %1 &times; %2").arg(f.OtherWidth).arg(f.OtherHeight));
    return parts.join(QStringLiteral(" &middot; "));
}

const char* const kStyle = R"(
body { font: 15px/1.4 sans-serif; margin: 1.5em; color: #222; background: #fafafa; }
h1 { font-size: 1.4em; margin: 0; }
.title, .summary, .options { margin: .3em 0; }
ol.pairs { list-style: none; padding: 0; }
li.pair { background: #fff; border: 1px solid #ddd; border-left: 6px solid #999; margin: 1em 0;
  padding: .6em 1em; }
li.differs { border-left-color: #d33; }
li.only_left, li.only_right { border-left-color: #e90; }
li.cannot_read { border-left-color: #639; }
li.identical { border-left-color: #3a3; }
h2 { font-size: 1.05em; margin: 0 0 .3em; word-break: break-all; }
.status { display: inline-block; min-width: 8em; font-weight: normal; color: #555; }
.figures, .reason { margin: .2em 0 .5em; }
.pictures { display: flex; flex-wrap: wrap; gap: 1em; }
figure { margin: 0; max-width: 260px; }
figure img { display: block; border: 1px solid #ccc; image-rendering: pixelated; }
figcaption { font-size: .85em; word-break: break-all; }
)";

} // namespace

QString RelativeUrl(const QString& dir, const QString& file) {
    const QString rel = QDir(QFileInfo(dir).absoluteFilePath())
                            .relativeFilePath(QFileInfo(file).absoluteFilePath());
    QStringList parts = rel.split(QLatin1Char('/'));
    for (QString& p : parts)
        p = QString::fromLatin1(QUrl::toPercentEncoding(p));
    return parts.join(QLatin1Char('/'));
}

THtmlReport::THtmlReport(const QString& dir, const measure::TModeSettings& mode)
    : dir_(dir), mode_(mode) {
    if (!QDir().mkpath(QDir(dir).filePath(kThumbs)))
        throw EIEError("Cannot make the folder \"" + QDir(dir).filePath(kThumbs).toStdString() +
                       "\" for the report.");
}

void THtmlReport::AddThumbnails(size_t index, const TIEBitmap& left, const TIEBitmap& right,
                                const measure::TAnalysis& analysis) {
    const QDir dir(dir_);
    PictureThumbnail(dir.filePath(ThumbnailName(index, "left")), left);
    PictureThumbnail(dir.filePath(ThumbnailName(index, "right")), right);
    QString why;
    std::optional<measure::TModePicture> d;
    try {
        d = measure::MakeModePicture(left, right, analysis, mode_);
    } catch (const EIEError& e) {
        why = QString::fromStdString(e.what());
    }
    if (d) {
        const int w = d->Picture.Width(), h = d->Picture.Height();
        const auto [tw, th] = ThumbnailSize(w, h);
        TBitmap t;
        t.SetSize(tw, th);
        measure::RenderModePicture(*d, t, TRenderRects{0, 0, tw, th, 0, 0, w, h});
        WritePng(dir.filePath(ThumbnailName(index, "difference")), t);
    }
    const std::lock_guard lock(mutex_);
    thumbnails_.insert(index);
    if (!why.isEmpty()) noDifference_[index] = why;
}

namespace {

QString Figure(const QString& src, int w, int h, const QString& alt, const QString& href,
               const QString& caption) {
    const QString img = QStringLiteral("<img src=\"%1\" width=\"%2\" height=\"%3\" alt=\"%4\">")
                            .arg(src, QString::number(w), QString::number(h), alt);
    return QStringLiteral("<figure>") +
           (href.isEmpty() ? img
                           : QStringLiteral("<a href=\"") + href + QStringLiteral("\">") + img +
                                 QStringLiteral("</a>")) +
           QStringLiteral("<figcaption>") + caption + QStringLiteral("</figcaption></figure>");
}

// A side's caption: "Left: <a>path</a> (W × H)", or that it is missing.
QString SideCaption(const QString& side, const QString& path, const measure::TReportFile& f,
                    const QString& href) {
    if (path.isEmpty()) return side + QStringLiteral(": no file");
    QString c = side + QStringLiteral(": <a href=\"") + href + QStringLiteral("\">") + H(path) +
                QStringLiteral("</a>");
    if (f.Width > 0) c += QStringLiteral(" (%1 &times; %2)").arg(f.Width).arg(f.Height);
    return c;
}

} // namespace

void THtmlReport::Write(const QString& title, std::vector<TRecord> records, const TSummary& summary,
                        const measure::TOptions& opt) const {
    SortByDifference(records);
    QString page = QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'; "
        "object-src 'none'\">\n<meta name=\"viewport\" content=\"width=device-width, "
        "initial-scale=1\">\n");
    page += QStringLiteral("<title>splitview diff: ") + H(title) +
            QStringLiteral("</title>\n<style>") + QString::fromLatin1(kStyle) +
            QStringLiteral("</style>\n</head>\n<body>\n");
    page += QStringLiteral("<h1>splitview diff</h1>\n<p class=\"title\">") + H(title) +
            QStringLiteral("</p>\n<p class=\"summary\">") + H(SummaryText(summary).trimmed()) +
            QStringLiteral("</p>\n<p class=\"options\">") +
            H(QStringLiteral("Over the threshold: %1 > %2%3. Difference pictures: %4. Most "
                             "different first.")
                  .arg(QString::fromLatin1(measure::MetricName(opt.Metric)),
                       QString::number(opt.Threshold),
                       opt.IgnoreAntialiasing ? QStringLiteral(", anti-aliased pixels left out")
                                              : QString(),
                       QString::fromLatin1(measure::ModeName(mode_.Mode)))) +
            QStringLiteral("</p>\n<ol class=\"pairs\">\n");
    const std::lock_guard lock(mutex_);
    for (const TRecord& rec : records) {
        const TPairResult& r = rec.Result;
        const QString key = QString::fromLatin1(StatusKey(r.Status));
        page +=
            QStringLiteral("<li class=\"pair %1\" id=\"pair-%2\">\n<h2><span class=\"status\">%3"
                           "</span> <span class=\"name\">")
                .arg(key, QString::number(rec.Index + 1),
                     QString::fromLatin1(StatusText(r.Status))) +
            H(rec.Pair.Name) + QStringLiteral("</span></h2>\n");
        if (r.Status == TStatus::Identical || r.Status == TStatus::Differs)
            page +=
                QStringLiteral("<p class=\"figures\">") + FiguresHtml(r) + QStringLiteral("</p>\n");
        if (r.Status == TStatus::CannotRead)
            page += QStringLiteral("<p class=\"reason\">") + H(r.Reason) + QStringLiteral("</p>\n");
        const QString lHref =
            rec.Pair.Left.isEmpty() ? QString() : H(RelativeUrl(dir_, rec.Pair.Left));
        const QString rHref =
            rec.Pair.Right.isEmpty() ? QString() : H(RelativeUrl(dir_, rec.Pair.Right));
        const QString lCaption = SideCaption(QStringLiteral("Left"), rec.Pair.Left, r.Left, lHref);
        const QString rCaption =
            SideCaption(QStringLiteral("Right"), rec.Pair.Right, r.Right, rHref);
        page += QStringLiteral("<div class=\"pictures\">\n");
        if (thumbnails_.count(rec.Index)) {
            const auto [lw, lh] = ThumbnailSize(r.Left.Width, r.Left.Height);
            const auto [rw, rh] = ThumbnailSize(r.Right.Width, r.Right.Height);
            page += Figure(ThumbnailName(rec.Index, "left"), lw, lh, QStringLiteral("left picture"),
                           lHref, lCaption) +
                    QLatin1Char('\n') +
                    Figure(ThumbnailName(rec.Index, "right"), rw, rh,
                           QStringLiteral("right picture"), rHref, rCaption) +
                    QLatin1Char('\n');
            const auto why = noDifference_.find(rec.Index);
            if (why == noDifference_.end()) {
                const auto [dw, dh] = ThumbnailSize(r.Figures.Width, r.Figures.Height);
                page += Figure(ThumbnailName(rec.Index, "difference"), dw, dh,
                               QStringLiteral("difference"), QString(),
                               QStringLiteral("Difference (%1)")
                                   .arg(QString::fromLatin1(measure::ModeName(mode_.Mode)))) +
                        QLatin1Char('\n');
            } else {
                page += QStringLiteral("<p class=\"reason\">No difference picture: ") +
                        H(why->second) + QStringLiteral("</p>\n");
            }
        } else {
            page += QStringLiteral("<p>") + lCaption + QStringLiteral("<br>") + rCaption +
                    QStringLiteral("</p>\n");
        }
        page += QStringLiteral("</div>\n</li>\n");
    }
    page += QStringLiteral("</ol>\n</body>\n</html>\n");
    const QString path = QDir(dir_).filePath(QStringLiteral("index.html"));
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(page.toUtf8()) < 0 || !f.commit())
        throw EIEError("Cannot write the file \"" + path.toStdString() + "\". " +
                       f.errorString().toStdString());
}

} // namespace batch
