// Inputs that once crashed or hung a reader (most found by the fuzzers), kept under
// tests/data/regress: each must now load as an image or fail with a clear error that leaves
// the view alone.

#include "RobustSupport.h"

#include "ImageEnView.h"

#include <QString>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace robust;

namespace {

std::vector<std::string> RegressionFiles() {
    namespace fs = std::filesystem;
    std::vector<std::string> v;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(SPLITVIEW_TEST_DATA) / "regress", ec))
        if (e.is_regular_file() && e.path().extension() != ".md") v.push_back(e.path().string());
    std::sort(v.begin(), v.end());
    return v;
}

std::string NameOf(const std::string& path) {
    std::string n = std::filesystem::path(path).filename().string();
    for (char& c : n)
        if (!std::isalnum(uint8_t(c))) c = '_';
    return n;
}

class Regression : public ::testing::TestWithParam<std::string> {};

TEST_P(Regression, LoadsOrFailsClearly) {
    TImageEnView view;
    SetKnownImage(view);
    view.SetZoom(250);
    const ViewState before = CaptureView(view);
    Watchdog watchdog(std::chrono::seconds(60));
    watchdog.Start(GetParam());
    const Outcome o = Load(view, QString::fromStdString(GetParam()));
    watchdog.Stop();
    std::printf("%s: %s\n", NameOf(GetParam()).c_str(), Describe(o).c_str());
    if (!o.image) {
        EXPECT_TRUE(CaptureView(view) == before) << "a failed load changed the view";
    }
    EXPECT_EQ(view.Zoom(), 250);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Regression, ::testing::ValuesIn(RegressionFiles()),
                         [](const auto& info) { return NameOf(info.param); });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Regression);

} // namespace
