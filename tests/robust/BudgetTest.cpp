// Every reader checks the memory budget before it allocates: headers claiming images far past
// it are refused under an address-space cap that would make any such allocation fail, and in
// the time it takes to read a header.

#include "RobustSupport.h"

#include "ImageEnView.h"
#include "MemoryBudget.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <typeinfo>

using namespace robust;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// Below any image the huge headers claim (>= 4 G pixels), above what a header read needs.
constexpr int kHeadroomMiB = 384;

TEST(MemoryBudget, HugeHeadersAreRefusedBeforeAllocating) {
    if (kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer reserves its shadow memory up front; an address-space "
                        "cap cannot be applied under it";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList args{QString::number(kHeadroomMiB)};
    QStringList names;
    QStringList bad;
    for (const Fixture& f : GeneratedFixtures()) {
        const QString valid = dir.filePath(QString::fromStdString(f.name + "." + f.ext));
        ASSERT_TRUE(WriteFile(valid, f.bytes));
        args << valid;
        const int64_t huge = HugeDimension(f.layout);
        if (auto b = PatchDimensions(f.layout, f.bytes, huge, huge)) {
            const QString path = dir.filePath(QString::fromStdString(f.name + "-huge." + f.ext));
            ASSERT_TRUE(WriteFile(path, *b));
            bad << path;
            names << QString::fromStdString(f.name);
        }
    }
    ASSERT_FALSE(bad.isEmpty());
    // The cap itself is checked by an allocation it must stop.
    args << "--" << QString("alloc:%1").arg(2 * kHeadroomMiB) << bad;

    QProcess probe;
    probe.setProcessChannelMode(QProcess::SeparateChannels);
    probe.start(ROBUST_BUDGET_PROBE, args);
    ASSERT_TRUE(probe.waitForFinished(100000)) << "the probe did not finish";
    const QString err = QString::fromLocal8Bit(probe.readAllStandardError());
    ASSERT_EQ(probe.exitStatus(), QProcess::NormalExit) << err.toStdString();
    const QStringList lines =
        QString::fromLocal8Bit(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(probe.exitCode(), 0) << lines.join('\n').toStdString() << err.toStdString();
    ASSERT_EQ(lines.size(), bad.size() + 1) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0], "bad_alloc") << "the address-space cap does not hold";
    // Any clear error will do here; what it says is the next test's concern.
    for (int i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        EXPECT_TRUE(lines[i + 1].startsWith("error ")) << lines[i + 1].toStdString();
    }
}

TEST(MemoryBudget, TheRefusalNamesTheDimensionsAndTheLimit) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TImageEnView view;
    for (const Fixture& f : GeneratedFixtures()) {
        const int64_t huge = HugeDimension(f.layout);
        const std::optional<QByteArray> b = PatchDimensions(f.layout, f.bytes, huge, huge);
        // WBMP has no signature: a header whose size does not match the file is not taken
        // for one, so there is no size to complain about.
        if (!b || f.layout == Layout::Wbmp) continue;
        SCOPED_TRACE(f.name);
        const QString path = dir.filePath(QString::fromStdString("huge." + f.ext));
        ASSERT_TRUE(WriteFile(path, *b));
        const Outcome o = Load(view, path);
        ASSERT_FALSE(o.image);
        EXPECT_EQ(o.type, typeid(EImageTooLarge).name()) << o.message;
        EXPECT_NE(o.message.find(std::to_string(huge)), std::string::npos) << o.message;
        EXPECT_NE(o.message.find(std::to_string(ImageMemoryBudget() >> 20)), std::string::npos)
            << o.message;
    }
}

} // namespace
