#pragma once
// The static HTML report of a batch (`splitview diff --report DIR`): one page, DIR/index.html,
// that opens in any browser from the disk, no server and no script; the pairs sorted by
// difference, each with thumbnails of both pictures and of the difference (small PNG files in
// DIR/thumbs, named by the pair's number only), its figures, and links to the files relative to
// DIR. Every name and message on the page is escaped for HTML and every link for URLs, so no
// file name can put markup or script into the page.

#include "Modes.h"
#include "Records.h"

#include <QString>
#include <map>
#include <mutex>
#include <set>

class TIEBitmap;

namespace batch {

// Thumbnails fit a square of this many pixels a side (a smaller picture keeps its size).
constexpr int kThumbnailSide = 240;

class THtmlReport {
public:
    // A report into dir, made with its sub-folder thumbs when missing; the difference
    // thumbnails in mode's picture. Throws EIEError naming the folder when it cannot be made.
    THtmlReport(const QString& dir, const measure::TModeSettings& mode);

    // On a worker, for several pairs at once: writes the thumbnails of pair index, its two
    // pictures (reduced by area averaging, over a chequerboard where transparent) and the
    // difference (the mode's picture reduced as the view reduces it: each thumbnail pixel the
    // most different pixel it covers). A mode picture the pair cannot have (SSIM of a picture
    // smaller than its window) is left out and the page says why. Throws EIEError when a file
    // cannot be written.
    void AddThumbnails(size_t index, const TIEBitmap& left, const TIEBitmap& right,
                       const measure::TAnalysis& analysis);

    // Writes DIR/index.html: title (e.g. the two folders), the summary, the options, and records
    // sorted by difference. Throws EIEError naming the file when it cannot be written.
    void Write(const QString& title, std::vector<TRecord> records, const TSummary& summary,
               const measure::TOptions& opt) const;

private:
    QString dir_;
    measure::TModeSettings mode_;
    mutable std::mutex mutex_;
    std::set<size_t> thumbnails_;            // pairs with thumbnails
    std::map<size_t, QString> noDifference_; // why a pair has no difference thumbnail
};

// The URL of file relative to the folder dir: each part percent-encoded (UTF-8), '/' between.
QString RelativeUrl(const QString& dir, const QString& file);

} // namespace batch
