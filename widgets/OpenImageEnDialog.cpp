#include "OpenImageEnDialog.h"

#include "Bitmap.h"
#include "IEBitmap.h"
#include "LoadImage.h"
#include "readers/Registry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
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
        entries.push_back({r->Description() + QStringLiteral(" (") + JoinPatterns(r->Extensions()) +
                               QLatin1Char(')'),
                           r->Extensions()});
    }

    // Video formats come last, grouped the way users know them; any other video extension a
    // reader owns gets its reader's own entry after these.
    struct VideoGroup {
        const char* name;
        std::vector<std::string> extensions;
    };
    const VideoGroup groups[] = {{"Windows Video", {"avi"}},
                                 {"MPEG Video", {"mpeg", "mpg"}},
                                 {"Windows Media Video", {"wmv"}}};
    std::set<std::string> grouped;
    for (const VideoGroup& g : groups) {
        std::vector<std::string> present;
        for (const std::string& e : g.extensions) {
            const readers::ImageReader* r = readers::ReaderForExtension(e);
            if (r && r->IsVideo()) present.push_back(e);
            grouped.insert(e);
        }
        if (!present.empty())
            entries.push_back({QString::fromLatin1(g.name) + QStringLiteral(" (") +
                                   JoinPatterns(present) + QLatin1Char(')'),
                               present});
    }
    for (const readers::ImageReader* r : registry) {
        if (!r->IsVideo()) continue;
        std::vector<std::string> rest;
        for (const std::string& e : r->Extensions())
            if (!grouped.count(e)) rest.push_back(e);
        if (!rest.empty())
            entries.push_back(
                {r->Description() + QStringLiteral(" (") + JoinPatterns(rest) + QLatin1Char(')'),
                 rest});
    }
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

// The preview beside the file list: a switch, a zoom box and the image, read by the same
// loader as the main view. A file it cannot read shows "No preview", never an error box.
class PreviewPane : public QWidget {
public:
    explicit PreviewPane(QWidget* parent) : QWidget(parent) {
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
        layout->addStretch(1);

        connect(check_, &QCheckBox::toggled, this, [this](bool on) {
            zoom_->setEnabled(on);
            image_->setVisible(on);
            if (on)
                Load();
            else
                Clear();
        });
        connect(zoom_, &QComboBox::currentIndexChanged, this, [this] { Show(); });
    }

    void SetPath(const QString& path) {
        path_ = path;
        if (check_->isChecked()) Load();
    }

private:
    void Clear() {
        loaded_ = false;
        image_->clear();
        bitmap_ = TIEBitmap();
    }

    void Load() {
        Clear();
        if (path_.isEmpty() || QFileInfo(path_).isDir()) return;
        try {
            bitmap_ = LoadImageFile(path_, true);
            loaded_ = bitmap_.HasPixels();
        } catch (...) {
            loaded_ = false;
        }
        Show();
    }

    void Show() {
        if (!check_->isChecked()) return;
        if (!loaded_) {
            image_->setPixmap(QPixmap());
            image_->setText(path_.isEmpty() || QFileInfo(path_).isDir()
                                ? QString()
                                : QStringLiteral("No preview"));
            return;
        }
        try {
            const TIEBitmap& bmp = bitmap_;
            const int percent = zoom_->currentData().toInt();
            const double f = percent > 0 ? percent / 100.0
                                         : std::min(double(kPreviewBox) / bmp.Width(),
                                                    double(kPreviewBox) / bmp.Height());
            int dx, xs, dxs, dy, ys, dys;
            PreviewAxis(bmp.Width(), f, kPreviewBox, dx, xs, dxs);
            PreviewAxis(bmp.Height(), f, kPreviewBox, dy, ys, dys);
            TBitmap out;
            out.SetSize(dx, dy);
            out.Fill(TRGB24{255, 255, 255});
            bmp.RenderToTBitmapEx(out, 0, 0, dx, dy, xs, ys, dxs, dys);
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
    QString path_;
    bool loaded_ = false;
    // The preview's image, read exactly as an Open reads it.
    TIEBitmap bitmap_;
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

    auto* preview = new PreviewPane(&dlg);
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

    const int result = dlg.exec();
    // Back to the window the dialog was modal over, so the focus returns to the control that
    // had it; not every platform re-activates it by itself when a modal window closes.
    if (parent && parent->window()->isVisible()) parent->window()->activateWindow();
    if (result != QDialog::Accepted) return false;
    const QStringList files = dlg.selectedFiles();
    if (files.isEmpty()) return false;
    fileName_ = files.first();
    return true;
}
