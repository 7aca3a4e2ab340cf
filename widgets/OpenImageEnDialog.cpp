#include "OpenImageEnDialog.h"

#include "Bitmap.h"
#include "IEBitmap.h"
#include "IETypes.h"
#include "LoadImage.h"
#include "Progress.h"
#include "readers/Registry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QMutex>
#include <QPixmap>
#include <QPushButton>
#include <QSplitter>
#include <QThreadPool>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// One entry of the file-type list: the text the user sees and the extensions it matches
// (empty for "All Files", which matches every name).
struct FilterEntry {
    QString label;
    std::vector<std::string> extensions;
};

QString JoinPatterns(const std::vector<std::string>& exts) {
    QStringList p;
    for (const std::string& e : exts)
        p << QStringLiteral("*.") + QString::fromStdString(e);
    return p.join(QLatin1Char(';'));
}

// "*.jpg" -> "*.[jJ][pP][gG]": Qt matches name filters case-sensitively where the file system
// is, but a file type is the same whatever the case of its extension.
QString AnyCasePattern(const std::string& ext) {
    QString p = QStringLiteral("*.");
    for (const QChar c : QString::fromStdString(ext)) {
        if (c.toLower() != c.toUpper())
            p += QLatin1Char('[') + c.toLower() + c.toUpper() + QLatin1Char(']');
        else
            p += c;
    }
    return p;
}

// "Name (*.a;*.b)", matching those extensions.
FilterEntry Entry(const QString& name, std::vector<std::string> extensions) {
    return {name + QStringLiteral(" (") + JoinPatterns(extensions) + QLatin1Char(')'),
            std::move(extensions)};
}

// Built anew for every showing, so the list follows the registry.
std::vector<FilterEntry> BuildEntries() {
    const auto& registry = readers::Registry();

    std::vector<std::string> all;
    std::set<std::string> seen;
    for (const readers::ImageReader* r : registry)
        for (const std::string& e : r->Extensions())
            if (seen.insert(e).second) all.push_back(e);

    std::vector<FilterEntry> entries;
    entries.push_back(
        {QStringLiteral("All Image Files (*.jpeg;*.jpg;*.gif;*.bmp;*.tiff...)"), all});
    entries.push_back({QStringLiteral("All Files (*.*)"), {}});

    for (const readers::ImageReader* r : registry) {
        if (r->IsVideo() || r->Extensions().empty()) continue;
        entries.push_back(Entry(r->Description(), r->Extensions()));
    }

    // Video formats come last, grouped the way users know them (FormatRow::videoGroup): one
    // entry a group, in the order of its first format, with the extensions of all of them.
    std::vector<std::pair<QString, std::vector<std::string>>> groups;
    for (const readers::ImageReader* r : registry) {
        if (!r->IsVideo()) continue;
        const QString& label = r->Row().videoGroup;
        auto g = std::find_if(groups.begin(), groups.end(),
                              [&](const auto& group) { return group.first == label; });
        if (g == groups.end()) g = groups.insert(groups.end(), {label, {}});
        g->second.insert(g->second.end(), r->Extensions().begin(), r->Extensions().end());
    }
    for (auto& [label, extensions] : groups)
        entries.push_back(Entry(label, std::move(extensions)));
    return entries;
}

QString MatchFilter(const FilterEntry& e) {
    const int open = int(e.label.lastIndexOf(QLatin1Char('(')));
    const QString name = e.label.left(open).trimmed();
    if (e.extensions.empty()) return name + QStringLiteral(" (*)");
    QStringList p;
    for (const std::string& x : e.extensions)
        p << AnyCasePattern(x);
    return name + QStringLiteral(" (") + p.join(QLatin1Char(' ')) + QLatin1Char(')');
}

enum { kPreviewBox = 200 };

// The visible part of an image of n pixels at scale f in a box of `box` pixels: the whole
// image when it fits, else its middle part.
void PreviewAxis(int n, double f, int box, int& dst, int& src, int& srcLen) {
    const long long zoomed = std::max(1LL, std::llround(n * f));
    if (zoomed <= box) {
        dst = int(zoomed);
        src = 0;
        srcLen = n;
    } else {
        dst = box;
        srcLen = int(std::clamp(std::llround(box / f), 1LL, (long long)n));
        src = (n - srcLen) / 2;
    }
}

// What a preview's worker hands back: the image (null when it could not be read) and the line
// under it.
struct PreviewResult {
    std::shared_ptr<TIEBitmap> bitmap;
    int fullWidth = 0, fullHeight = 0; // the image's own size, which bitmap may be below
    QString info;
};

// The format a file's content names, else its extension; empty when neither names one.
QString FormatName(const QString& path, const TOpenedImage* file) {
    const readers::ImageReader* r = file ? file->ByContent() : nullptr;
    if (!r) r = readers::ReaderForExtension(QFileInfo(path).suffix().toLower().toStdString());
    return r ? QString::fromStdString(r->Name()) : QString();
}

// "PNG, 40 x 20 pixels, 12 KB": the format, the image's full size when it was read, the
// file's size.
QString PreviewInfo(const QString& path, const QString& format, const PreviewResult& r) {
    QStringList parts;
    if (!format.isEmpty()) parts << format;
    if (r.bitmap) parts << QStringLiteral("%1 x %2 pixels").arg(r.fullWidth).arg(r.fullHeight);
    const qint64 bytes = QFileInfo(path).size();
    parts << (bytes < 1024 ? QStringLiteral("%1 bytes").arg(bytes)
              : bytes < (qint64(1) << 20)
                  ? QStringLiteral("%1 KB").arg((bytes + 512) / 1024)
                  : QStringLiteral("%1 MB").arg(double(bytes) / double(1 << 20), 0, 'f', 1));
    return parts.join(QStringLiteral(", "));
}

// The preview beside the file list: a switch, a zoom box, the image, read by the same loader as
// the main view, and a line with the file's format and size. A file it cannot read shows
// "No preview", never an error box. Files are read on a worker thread of the pane's own pool: a
// new selection cancels the read before it, whose result is dropped, so no file (a huge one, a
// hostile one) holds the dialog up; the pane's end cancels the read running and waits for it,
// so that no read outlives the dialog. The image label's property kPreviewOfProperty names the
// file its content is for.
class PreviewPane : public QWidget {
public:
    PreviewPane(QWidget* parent, std::function<void(TProgress&)> observer)
        : QWidget(parent), observer_(std::move(observer)) {
        setObjectName(QLatin1String(TOpenImageEnDialog::kPreviewPaneName));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(4, 0, 0, 0);

        check_ = new QCheckBox(QStringLiteral("Preview"), this);
        check_->setObjectName(QLatin1String(TOpenImageEnDialog::kPreviewCheckName));
        check_->setChecked(true);
        layout->addWidget(check_);

        zoom_ = new QComboBox(this);
        zoom_->setObjectName(QLatin1String(TOpenImageEnDialog::kPreviewZoomName));
        zoom_->addItem(QStringLiteral("Fit"), 0);
        for (int z : {25, 50, 100, 200})
            zoom_->addItem(QString::number(z) + QLatin1Char('%'), z);
        layout->addWidget(zoom_);

        image_ = new QLabel(this);
        image_->setObjectName(QLatin1String(TOpenImageEnDialog::kPreviewImageName));
        image_->setFixedSize(kPreviewBox + 2, kPreviewBox + 2);
        image_->setFrameShape(QFrame::StyledPanel);
        image_->setAlignment(Qt::AlignCenter);
        layout->addWidget(image_);
        info_ = new QLabel(this);
        info_->setObjectName(QLatin1String(TOpenImageEnDialog::kPreviewInfoName));
        info_->setFixedWidth(kPreviewBox + 2);
        info_->setWordWrap(true);
        layout->addWidget(info_);
        layout->addStretch(1);

        connect(check_, &QCheckBox::toggled, this, [this](bool on) {
            zoom_->setEnabled(on);
            image_->setVisible(on);
            info_->setVisible(on);
            if (on)
                Load();
            else
                Clear();
        });
        // A bitmap decoded at a reduced scale is read again when the new zoom needs more; a
        // read still running started for the old zoom, so it starts again.
        connect(zoom_, &QComboBox::currentIndexChanged, this, [this] {
            if (job_) return Load();
            if (loaded_) {
                const auto [w, h] = PreviewMinimum(Wanted(), fullWidth_, fullHeight_);
                if (w > bitmap_->Width() || h > bitmap_->Height()) return Load();
            }
            Show();
        });
    }
    ~PreviewPane() override {
        Cancel();
        pool_.waitForDone();
    }

    void SetPath(const QString& path) {
        path_ = path;
        if (check_->isChecked()) Load();
    }

private:
    // What a running read shares with its worker. pane is cleared (under the lock) when the
    // pane no longer wants the result, so the worker never posts to a pane that is gone.
    struct Job {
        QMutex lock;
        PreviewPane* pane = nullptr;
        TProgress progress;
    };

    TPreviewSize Wanted() const {
        return {kPreviewBox, kPreviewBox, zoom_->currentData().toInt() / 100.0};
    }

    void Cancel() {
        if (!job_) return;
        job_->progress.Cancel();
        QMutexLocker hold(&job_->lock);
        job_->pane = nullptr;
        job_.reset();
    }

    void Clear() {
        Cancel();
        loaded_ = false;
        image_->clear();
        image_->setProperty(TOpenImageEnDialog::kPreviewOfProperty, QString());
        image_->setProperty(TOpenImageEnDialog::kPreviewDecodedProperty, QSize());
        info_->clear();
        bitmap_.reset();
    }

    void Load() {
        Clear();
        if (path_.isEmpty() || QFileInfo(path_).isDir()) {
            image_->setProperty(TOpenImageEnDialog::kPreviewOfProperty, path_);
            return;
        }
        job_ = std::make_shared<Job>();
        job_->pane = this;
        const std::shared_ptr<Job> job = job_;
        const QString path = path_;
        const TPreviewSize wanted = Wanted();
        job_->progress.Observer = observer_;
        pool_.start([job, path, wanted] {
            PreviewResult r;
            QString format;
            try {
                TOpenedImage file = OpenImage(path);
                format = FormatName(path, &file);
                TPreviewImage p = LoadPreview(std::move(file), wanted, &job->progress);
                r.fullWidth = p.FullWidth;
                r.fullHeight = p.FullHeight;
                r.bitmap = std::make_shared<TIEBitmap>(std::move(p.Bitmap));
            } catch (const EAbort&) {
                return;
            } catch (...) {
                r.bitmap.reset();
            }
            r.info = PreviewInfo(path, format.isEmpty() ? FormatName(path, nullptr) : format, r);
            QMutexLocker hold(&job->lock);
            if (!job->pane) return;
            // Queued to the pane: dropped by Qt should the pane be deleted before it runs.
            PreviewPane* pane = job->pane;
            QMetaObject::invokeMethod(
                pane, [pane, job, path, r] { pane->Loaded(job.get(), path, r); },
                Qt::QueuedConnection);
        });
    }

    void Loaded(const Job* job, const QString& path, const PreviewResult& r) {
        if (job != job_.get()) return; // a read the pane has moved on from
        job_.reset();
        bitmap_ = r.bitmap;
        fullWidth_ = r.fullWidth;
        fullHeight_ = r.fullHeight;
        loaded_ = bitmap_ && bitmap_->HasPixels();
        if (loaded_)
            image_->setProperty(TOpenImageEnDialog::kPreviewDecodedProperty,
                                QSize(bitmap_->Width(), bitmap_->Height()));
        info_->setText(r.info);
        Show();
        image_->setProperty(TOpenImageEnDialog::kPreviewOfProperty, path);
    }

    void Show() {
        if (!check_->isChecked() || job_) return;
        if (!loaded_) {
            image_->setPixmap(QPixmap());
            image_->setText(path_.isEmpty() || QFileInfo(path_).isDir()
                                ? QString()
                                : QStringLiteral("No preview"));
            return;
        }
        try {
            const TIEBitmap& bmp = *bitmap_;
            const int percent = zoom_->currentData().toInt();
            // A zoom is of the image's full size, which the bitmap may be a reduction of.
            const double fx = percent > 0 ? percent / 100.0 * fullWidth_ / bmp.Width()
                                          : std::min(double(kPreviewBox) / bmp.Width(),
                                                     double(kPreviewBox) / bmp.Height());
            const double fy = percent > 0 ? percent / 100.0 * fullHeight_ / bmp.Height() : fx;
            int dx, xs, dxs, dy, ys, dys;
            PreviewAxis(bmp.Width(), fx, kPreviewBox, dx, xs, dxs);
            PreviewAxis(bmp.Height(), fy, kPreviewBox, dy, ys, dys);
            TBitmap out;
            out.SetSize(dx, dy);
            out.Fill(TRGB24{255, 255, 255});
            bmp.RenderToTBitmapEx(
                out,
                TRenderRects{
                    .dxDst = dx, .dyDst = dy, .xSrc = xs, .ySrc = ys, .dxSrc = dxs, .dySrc = dys});
            const QImage img(out.Bits(), dx, dy, out.RowBytes(), QImage::Format_BGR888);
            image_->setPixmap(QPixmap::fromImage(img.copy()));
        } catch (...) {
            image_->setPixmap(QPixmap());
            image_->setText(QStringLiteral("No preview"));
        }
    }

    QCheckBox* check_;
    QComboBox* zoom_;
    QLabel* image_;
    QLabel* info_;
    QString path_;
    bool loaded_ = false;
    // The preview's image, read as an Open reads it, or at a reduced scale where the format
    // allows (LoadPreviewFile); fullWidth_ x fullHeight_ is the image's own size.
    std::shared_ptr<TIEBitmap> bitmap_;
    int fullWidth_ = 0, fullHeight_ = 0;
    // The read running now, if any.
    std::shared_ptr<Job> job_;
    const std::function<void(TProgress&)> observer_;
    // The reads' threads, which end with the pane.
    QThreadPool pool_;
};

} // namespace

TOpenImageEnDialog::TOpenImageEnDialog(QObject* parent) : QObject(parent) {}

QStringList TOpenImageEnDialog::Filters() const {
    QStringList out;
    for (const FilterEntry& e : BuildEntries())
        out << e.label;
    return out;
}

QStringList TOpenImageEnDialog::MatchFilters() const {
    QStringList out;
    for (const FilterEntry& e : BuildEntries())
        out << MatchFilter(e);
    return out;
}

bool TOpenImageEnDialog::Execute(QWidget* parent) {
    QFileDialog dlg(parent);
    // Qt's own widget, the same on every desktop; AnyFile passes a typed name of a missing
    // file on (the dialog still opens a confirmed folder instead of returning it).
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::AnyFile);

    const std::vector<FilterEntry> entries = BuildEntries();
    QStringList match;
    for (const FilterEntry& e : entries)
        match << MatchFilter(e);
    dlg.setNameFilters(match);
    // The dialog matches by the entries above (it picks them by index); the user sees the
    // short labels.
    if (auto* types = dlg.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
        for (int i = 0; i < types->count() && i < int(entries.size()); ++i)
            types->setItemText(i, entries[size_t(i)].label);
        types->setCurrentIndex(0);
    }

    auto* preview = new PreviewPane(&dlg, PreviewObserver);
    if (auto* splitter = dlg.findChild<QSplitter*>(QStringLiteral("splitter"))) {
        splitter->addWidget(preview);
        splitter->setStretchFactor(splitter->indexOf(preview), 0);
    } else if (auto* grid = qobject_cast<QGridLayout*>(dlg.layout())) {
        grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    }
    QObject::connect(&dlg, &QFileDialog::currentChanged, preview,
                     [preview](const QString& path) { preview->SetPath(path); });
    dlg.resize(dlg.sizeHint().width() + kPreviewBox + 40, dlg.sizeHint().height());

    if (!fileName_.isEmpty()) {
        const QFileInfo last(fileName_);
        dlg.setDirectory(last.absolutePath());
        dlg.selectFile(last.fileName());
        preview->SetPath(last.absoluteFilePath());
    }

    // A folder is chosen as it stands in the dialog (a confirmed folder name opens it instead).
    bool folder = false;
    if (auto* buttons = dlg.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
        QPushButton* choose =
            buttons->addButton(QObject::tr("Choose &Folder"), QDialogButtonBox::ActionRole);
        choose->setObjectName(kChooseFolderName);
        QObject::connect(choose, &QPushButton::clicked, &dlg, [&] {
            folder = true;
            static_cast<QDialog&>(dlg).done(QDialog::Accepted);
        });
    }

    const int result = dlg.exec();
    // Back to the window the dialog was modal over, so the focus returns to the control that
    // had it; not every platform re-activates it by itself when a modal window closes.
    if (parent && parent->window()->isVisible()) parent->window()->activateWindow();
    if (result != QDialog::Accepted) return false;
    if (folder) {
        fileName_ = dlg.directory().absolutePath();
        folderChosen_ = true;
        return true;
    }
    folderChosen_ = false;
    const QStringList files = dlg.selectedFiles();
    if (files.isEmpty()) return false;
    fileName_ = files.first();
    return true;
}
