// `cmake --install` puts the program, its desktop entry, its icons, its manual page and its
// AppStream data where desktops, man and software centres look, its own libraries where only it
// looks, and nothing else.

#include "sandbox/Launcher.h"
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Every file under the prefix, relative to it, sorted.
QStringList InstalledFiles(const QString& prefix) {
    QStringList files;
    QDirIterator it(prefix, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(prefix).relativeFilePath(it.next());
    files.sort();
    return files;
}

bool HasMagenta(const QImage& image) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == qRgb(255, 0, 255)) return true;
    return false;
}

bool Near(QRgb a, QRgb b) {
    return qAlpha(a) == 255 && std::abs(qRed(a) - qRed(b)) <= 2 &&
           std::abs(qGreen(a) - qGreen(b)) <= 2 && std::abs(qBlue(a) - qBlue(b)) <= 2;
}

TEST(Install, PlacesTheProgramAndItsDesktopFilesAndNothingElse) {
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    QProcess install;
    install.start(SPLITVIEW_CMAKE, {"--install", SPLITVIEW_BINARY_DIR, "--prefix", prefix.path()});
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    // No test program, benchmark, header or library of the tests.
    const QString id = QStringLiteral(SPLITVIEW_APP_ID);
    const QString lib = QStringLiteral(SPLITVIEW_LIBDIR);
    QStringList expected = {
        "bin/splitview",
        lib + "/libsvcodecs.so",
        lib + "/libsvdecode.so",
        lib + "/splitview-decode",
        "share/applications/" + id + ".desktop",
        "share/icons/hicolor/256x256/apps/splitview.png",
        "share/icons/hicolor/48x48/apps/splitview.png",
        "share/icons/hicolor/scalable/apps/splitview.svg",
        "share/man/man1/splitview.1.gz",
        "share/metainfo/" + id + ".metainfo.xml",
    };
    expected.sort();
    EXPECT_EQ(InstalledFiles(prefix.path()).join('\n').toStdString(),
              expected.join('\n').toStdString());

    const QFileInfo program(prefix.filePath("bin/splitview"));
    EXPECT_TRUE(program.isFile() && program.isExecutable());
    // It finds its libraries where it was installed, not in the build folder.
    QProcess version;
    version.start(program.filePath(), {"--version"});
    ASSERT_TRUE(version.waitForFinished(20000));
    EXPECT_EQ(version.exitCode(), 0) << version.readAllStandardError().toStdString();
    // Its decoder program too: the second line comes from a decoder child.
    EXPECT_EQ(version.readAllStandardOutput().toStdString(),
              "splitview " SPLITVIEW_VERSION "\n" + sandbox::SandboxSummary() + "\n");

    // The icon renders, with the divider's magenta in it; the bitmaps are renderings of it.
    const QImage icon = QIcon(prefix.filePath("share/icons/hicolor/scalable/apps/splitview.svg"))
                            .pixmap(64, 64)
                            .toImage();
    ASSERT_FALSE(icon.isNull()) << "the icon does not render";
    EXPECT_TRUE(HasMagenta(icon));
    for (int size : {48, 256}) {
        const QImage png(prefix.filePath(
            QStringLiteral("share/icons/hicolor/%1x%1/apps/splitview.png").arg(size)));
        ASSERT_FALSE(png.isNull()) << size << " pixels: not a readable PNG";
        EXPECT_EQ(png.size(), QSize(size, size));
        // Points of the 64-unit drawing: the negative's sky, the picture's sky, the margin.
        const auto at = [&](int x, int y) { return png.pixel(x * size / 64, y * size / 64); };
        EXPECT_TRUE(Near(at(10, 14), qRgb(0x2a, 0x4f, 0x8f))) << size << " pixels";
        EXPECT_TRUE(Near(at(54, 14), qRgb(0xd5, 0xb0, 0x70))) << size << " pixels";
        EXPECT_EQ(qAlpha(at(1, 1)), 0) << size << " pixels";
    }

    // The manual page is compressed as man expects it.
    QProcess gunzip;
    gunzip.start("gzip", {"-dc", prefix.filePath("share/man/man1/splitview.1.gz")});
    ASSERT_TRUE(gunzip.waitForFinished(20000));
    EXPECT_EQ(gunzip.exitCode(), 0);
    EXPECT_TRUE(gunzip.readAllStandardOutput().startsWith(".TH SPLITVIEW 1 "));
}

} // namespace
