// The desktop integration files agree with the reader registry and with each other: the
// registry's rows name the types shared-mime-info gives their extensions, and the desktop entry
// and the metainfo list exactly those, in the registry's order.

#include "readers/Registry.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>
#include <QXmlStreamReader>
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const QString kPackaging = QStringLiteral(SPLITVIEW_PACKAGING);
const QString kAppId = QStringLiteral(SPLITVIEW_APP_ID);

using Types = std::set<std::string>;

std::string Join(const Types& s) {
    std::string out;
    for (const std::string& t : s)
        out += (out.empty() ? "" : " ") + t;
    return out.empty() ? "(none)" : out;
}

QString ReadText(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) ADD_FAILURE() << "cannot read " << path.toStdString();
    return QString::fromUtf8(f.readAll());
}

// Extensions shared-mime-info has no pattern for. A file manager names such files by their
// content, as the type given here (empty: as no type that a viewer could claim).
const std::map<std::string, std::string> kWithoutPattern = {
    // JPEG's JFIF container: JPEG by content.
    {"jif", "image/jpeg"},
    {"jfif", "image/jpeg"},
    // Multi-page PCX: no type and no content rule.
    {"dcx", ""},
    // DICOM, by its "DICM" at offset 128.
    {"dic", "application/dicom"},
    {"dicom", "application/dicom"},
    // Targa's other endings.
    {"targa", "image/x-tga"},
    {"win", "image/x-tga"},
    // Photoshop's large documents: "8BPS", as PSD.
    {"psb", "image/vnd.adobe.photoshop"},
    // Portable FloatMap and Radiance HDR: no type in Debian 12's database.
    {"pfm", ""},
    {"hdr", ""},
    // HD Photo (JPEG XR): no type in Debian 12's database.
    {"wdp", ""},
    {"hdp", ""},
    {"jxr", ""},
    // Camera raw files of makers the database has no type for; most are TIFF inside, which
    // content sniffing names image/tiff (listed already).
    {"rwl", ""},
    {"ptx", ""},
    {"srw", ""},
    {"3fr", ""},
    {"erf", ""},
    {"mef", ""},
    {"mos", ""},
    {"iiq", ""},
};

// Types the database gives an extension that the reader of that extension does not read.
const std::set<std::string> kNotOurs = {
    "application/vnd.visio", // *.vst is a Visio template far more often than a Targa file
};

// The types shared-mime-info gives each simple "*.ext" pattern, at the pattern's highest
// weight (the types a file manager assigns by the name).
std::map<std::string, Types> PatternTypes() {
    std::map<std::string, std::pair<int, Types>> best;
    QFile globs(QStringLiteral(SPLITVIEW_MIME_GLOBS));
    EXPECT_TRUE(globs.open(QIODevice::ReadOnly | QIODevice::Text));
    QTextStream in(&globs);
    static const QRegularExpression simple(QStringLiteral("^\\*\\.([^*?\\[\\]]+)$"));
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.startsWith('#')) continue;
        // weight:type:pattern[:flags]
        const QStringList f = line.split(':');
        if (f.size() < 3) continue;
        const bool caseSensitive = f.size() > 3 && f[3].split(',').contains("cs");
        const QRegularExpressionMatch m = simple.match(f[2]);
        if (!m.hasMatch()) continue;
        const QString ext = m.captured(1);
        if (caseSensitive && ext != ext.toLower()) continue;
        auto& [weight, types] = best[ext.toLower().toStdString()];
        const int w = f[0].toInt();
        if (w > weight) {
            weight = w;
            types.clear();
        }
        if (w == weight) types.insert(f[1].toStdString());
    }
    std::map<std::string, Types> out;
    for (const auto& [ext, wt] : best)
        out[ext] = wt.second;
    return out;
}

// The types the database gives a reader's extensions (by the tables above where it has none).
Types DatabaseTypes(const readers::ImageReader& r, const std::map<std::string, Types>& patterns) {
    Types types;
    for (const std::string& ext : r.Extensions()) {
        const auto p = patterns.find(ext);
        const auto w = kWithoutPattern.find(ext);
        if (p != patterns.end()) {
            EXPECT_EQ(w, kWithoutPattern.end())
                << "." << ext << " has a pattern now: drop it from the table";
            for (const std::string& t : p->second)
                if (!kNotOurs.count(t)) types.insert(t);
        } else if (w != kWithoutPattern.end()) {
            if (!w->second.empty()) types.insert(w->second);
        } else {
            ADD_FAILURE() << r.Name() << " reads ." << ext
                          << ", which has no type in the database: add it to the table of "
                             "extensions without a pattern";
        }
    }
    return types;
}

// The registry's MIME types, reader after reader, each once.
std::vector<std::string> RegistryTypes() {
    std::vector<std::string> types;
    for (const readers::ImageReader* r : readers::Registry())
        for (const std::string& t : r->MimeTypes())
            if (std::find(types.begin(), types.end(), t) == types.end()) types.push_back(t);
    return types;
}

std::string JoinList(const std::vector<std::string>& v, const char* separator) {
    std::string out;
    for (const std::string& t : v)
        out += t + separator;
    return out;
}

// The keys of the desktop entry's [Desktop Entry] group, raw (no unescaping: none is used).
std::map<QString, QString> DesktopEntry() {
    std::map<QString, QString> keys;
    bool inGroup = false;
    for (const QString& line : ReadText(kPackaging + "/" + kAppId + ".desktop").split('\n')) {
        if (line.startsWith('[')) inGroup = line == QLatin1String("[Desktop Entry]");
        const qsizetype eq = line.indexOf('=');
        if (inGroup && !line.startsWith('#') && eq > 0) keys[line.left(eq)] = line.mid(eq + 1);
    }
    return keys;
}

// The MimeType list as written.
std::vector<std::string> DesktopEntryTypes() {
    std::vector<std::string> types;
    for (const QString& t : DesktopEntry()["MimeType"].split(';', Qt::SkipEmptyParts))
        types.push_back(t.toStdString());
    return types;
}

TEST(Registry, EachReadersTypesAreThoseTheDatabaseGivesItsExtensions) {
    const std::map<std::string, Types> patterns = PatternTypes();
    EXPECT_GT(patterns.size(), 100u) << "the database of types looks empty";
    for (const readers::ImageReader* r : readers::Registry()) {
        const Types row(r->MimeTypes().begin(), r->MimeTypes().end());
        EXPECT_EQ(row.size(), r->MimeTypes().size()) << r->Name() << " lists a type twice";
        EXPECT_EQ(Join(row), Join(DatabaseTypes(*r, patterns)))
            << "the MIME types in " << r->Name() << "'s row";
    }
}

TEST(DesktopEntry, ListsTheRegistrysTypesExactly) {
    EXPECT_EQ(JoinList(DesktopEntryTypes(), ";"), JoinList(RegistryTypes(), ";"))
        << "the desktop entry's MimeType, which must be the registry's types in its order";
}

TEST(DesktopEntry, StartsTheProgramWithTheFilesAFileManagerGives) {
    std::map<QString, QString> entry = DesktopEntry();
    EXPECT_EQ(entry["Type"], "Application");
    // %F: a file manager passes every selected file, so two selected images are compared.
    EXPECT_EQ(entry["Exec"], "splitview %F");
    EXPECT_EQ(entry["Icon"], "splitview");
    EXPECT_EQ(entry["Categories"], "Graphics;Viewer;");
}

TEST(Metainfo, NamesTheDesktopEntryProvidesItsTypesAndThisVersion) {
    QXmlStreamReader xml(ReadText(kPackaging + "/" + kAppId + ".metainfo.xml"));
    QString id, launchable, newestRelease;
    std::vector<std::string> mediatypes;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto name = xml.name();
        if (name == QLatin1String("id"))
            id = xml.readElementText();
        else if (name == QLatin1String("launchable"))
            launchable = xml.readElementText();
        else if (name == QLatin1String("mediatype"))
            mediatypes.push_back(xml.readElementText().toStdString());
        else if (name == QLatin1String("release") && newestRelease.isEmpty())
            newestRelease = xml.attributes().value("version").toString(); // newest first
    }
    ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(id, kAppId);
    EXPECT_EQ(launchable, kAppId + ".desktop");
    EXPECT_EQ(JoinList(mediatypes, " "), JoinList(RegistryTypes(), " "))
        << "the metainfo's mediatypes, which must be the registry's types in its order";
    EXPECT_EQ(newestRelease, SPLITVIEW_VERSION) << "add a <release> for this version";
}

TEST(ManPage, ListsEveryExtensionAndThisVersion) {
    const QString page = ReadText(kPackaging + "/splitview.1");
    // Extensions are written ".ext" after a comma, a space or the line start's "\&".
    for (const readers::ImageReader* r : readers::Registry())
        for (const std::string& ext : r->Extensions()) {
            const QRegularExpression written(
                QStringLiteral("(^|[ ,&])\\.%1($|[ ,])")
                    .arg(QRegularExpression::escape(QString::fromStdString(ext))),
                QRegularExpression::MultilineOption);
            EXPECT_TRUE(written.match(page).hasMatch())
                << r->Name() << " reads ." << ext << ", which the FILES section leaves out";
        }
    const QRegularExpression title(QStringLiteral("^\\.TH SPLITVIEW 1 \\S+ \"Split View (\\S+)\""),
                                   QRegularExpression::MultilineOption);
    EXPECT_EQ(title.match(page).captured(1), SPLITVIEW_VERSION);
}

} // namespace
