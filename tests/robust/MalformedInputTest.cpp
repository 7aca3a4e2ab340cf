// Every valid fixture, damaged every way we know: each load ends with an image or a clear
// error, and an error leaves the view exactly as it was.

#include "RobustSupport.h"

#include "IEBitmap.h"
#include "ImageEnView.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>

using namespace robust;

namespace {

constexpr auto kCaseBound = std::chrono::seconds(60);

// Loads every variant of f into a view that holds a known image at a known zoom.
void RunTable(const Fixture& f, bool mustRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TImageEnView view;
    Watchdog watchdog(kCaseBound);

    // The undamaged file must read, or the table below tests nothing.
    {
        const QString path = dir.filePath(QString::fromStdString("valid." + f.ext));
        ASSERT_TRUE(WriteFile(path, f.bytes));
        SetKnownImage(view);
        const Outcome o = Load(view, path);
        if (mustRead) {
            ASSERT_TRUE(o.image) << f.name << ": the valid fixture does not load: " << Describe(o);
        }
    }

    int images = 0, errors = 0;
    for (const Variant& v : Variants(f)) {
        SCOPED_TRACE(f.name + ", " + v.what + (v.ext.empty() ? "" : " (." + v.ext + ")"));
        const QString path =
            dir.filePath(QString::fromStdString(v.ext.empty() ? "damaged" : "damaged." + v.ext));
        ASSERT_TRUE(WriteFile(path, v.bytes));
        SetKnownImage(view);
        view.SetZoom(137.5);
        const ViewState before = CaptureView(view);

        watchdog.Start(f.name + ", " + v.what);
        const Outcome o = Load(view, path);
        watchdog.Stop();

        if (o.image) {
            ++images;
            const TIEBitmap& b = *view.IEBitmap();
            EXPECT_TRUE(b.HasPixels());
            EXPECT_EQ(view.Zoom(), before.zoom) << "a load changed the zoom";
            // Every pixel is there: reading them all shows a short buffer under ASan.
            (void)BitmapHash(b);
            EXPECT_NE(v.expect, Variant::Error)
                << "read an image: " << b.Width() << " x " << b.Height();
            // What the refusal of a huge header says is BudgetTest.cpp's concern.
            EXPECT_NE(v.expect, Variant::TooLarge)
                << "read an image: " << b.Width() << " x " << b.Height();
        } else {
            ++errors;
            EXPECT_TRUE(CaptureView(view) == before) << "a failed load changed the view";
        }
        QFile::remove(path);
    }
    std::printf("%s: %d variants read as an image, %d refused with an error\n", f.name.c_str(),
                images, errors);
}

class GeneratedFixtureTable : public ::testing::TestWithParam<std::string> {};

TEST_P(GeneratedFixtureTable, EveryDamageEndsInAnImageOrAClearError) {
    const std::optional<Fixture> f = GeneratedFixture(GetParam());
    if (!f) GTEST_SKIP() << "this Qt build has no writer for " << GetParam();
    RunTable(*f, true);
}

INSTANTIATE_TEST_SUITE_P(Formats, GeneratedFixtureTable,
                         ::testing::ValuesIn(GeneratedFixtureNames()),
                         [](const auto& info) { return info.param; });

std::string TestName(const std::string& path) {
    std::string rel = std::filesystem::relative(path, SPLITVIEW_TEST_DATA).string();
    for (char& c : rel)
        if (!std::isalnum(uint8_t(c))) c = '_';
    return rel;
}

class CommittedFixtureTable : public ::testing::TestWithParam<std::string> {};

TEST_P(CommittedFixtureTable, EveryDamageEndsInAnImageOrAClearError) {
    QFile file(QString::fromStdString(GetParam()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    Fixture f;
    f.name = TestName(GetParam());
    f.ext = QFileInfo(file.fileName()).suffix().toLower().toStdString();
    f.bytes = file.readAll();
    f.layout = LayoutFor(f.ext, f.bytes);
    // Some committed fixtures are broken on purpose; damaging them further must still be safe.
    RunTable(f, false);
}

INSTANTIATE_TEST_SUITE_P(Data, CommittedFixtureTable, ::testing::ValuesIn(CommittedFixturePaths()),
                         [](const auto& info) { return TestName(info.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CommittedFixtureTable);

} // namespace
