// `cmake --install` puts the program, its desktop entry and its icon where desktops look.

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(Install, PlacesProgramDesktopEntryAndIcon) {
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    QProcess install;
    install.start(SPLITVIEW_CMAKE, {"--install", SPLITVIEW_BINARY_DIR, "--prefix", prefix.path()});
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    const QFileInfo program(prefix.filePath("bin/splitview"));
    EXPECT_TRUE(program.isFile() && program.isExecutable());

    const QString entryPath = prefix.filePath("share/applications/splitview.desktop");
    ASSERT_TRUE(QFileInfo::exists(entryPath));
    QSettings entry(entryPath, QSettings::IniFormat);
    entry.beginGroup("Desktop Entry");
    EXPECT_EQ(entry.value("Type").toString(), "Application");
    EXPECT_EQ(entry.value("Exec").toString(), "splitview");
    EXPECT_EQ(entry.value("Icon").toString(), "splitview");
    EXPECT_EQ(entry.value("Terminal").toString(), "false");
    EXPECT_FALSE(entry.value("Name").toString().isEmpty());

    const QString iconPath = prefix.filePath("share/icons/hicolor/scalable/apps/splitview.svg");
    ASSERT_TRUE(QFileInfo::exists(iconPath));
    const QImage icon = QIcon(iconPath).pixmap(64, 64).toImage();
    ASSERT_FALSE(icon.isNull()) << "the icon does not render";
    // The picture has the divider's magenta in it.
    bool magenta = false;
    for (int y = 0; y < icon.height() && !magenta; ++y)
        for (int x = 0; x < icon.width() && !magenta; ++x)
            magenta = icon.pixel(x, y) == qRgb(255, 0, 255);
    EXPECT_TRUE(magenta);
}

} // namespace
