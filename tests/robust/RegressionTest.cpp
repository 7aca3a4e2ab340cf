// Inputs that once crashed or hung a reader (most found by the fuzzers), kept under
// tests/data/regress: each must now have the outcome tests/data/regress/outcomes.txt states
// (an image of a given size, or a given error that leaves the view alone).

#include "RobustSupport.h"

#include "ImageEnView.h"

#include <QString>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <typeinfo>

using namespace robust;

namespace {

namespace fs = std::filesystem;

// kOutcomes is built from kDir, so the two must stay in this order.
const fs::path kDir = fs::path(SPLITVIEW_TEST_DATA) / "regress";
const fs::path kOutcomes = kDir / "outcomes.txt";

// Sorted, because the outcome test compares this list with the keys of a std::map, which come in
// the same order. If the folder cannot be read, ec takes the error and the list is empty.
std::vector<std::string> RegressionFiles() {
    std::vector<std::string> v;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kDir, ec))
        if (e.is_regular_file() && e.path().extension() != ".md" && e.path() != kOutcomes)
            v.push_back(e.path().string());
    std::sort(v.begin(), v.end());
    return v;
}

// outcomes.txt: file name -> the fields after it ("image", W, H or "error", CLASS, MESSAGE).
std::map<std::string, std::vector<std::string>> Outcomes() {
    std::map<std::string, std::vector<std::string>> m;
    std::ifstream in(kOutcomes);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        // Fields are split at tabs, so a message may contain spaces. A line with the fields a.png,
        // image, 7 and 5 becomes the entry "a.png" with image, 7 and 5.
        for (std::string f; std::getline(ss, f, '\t');)
            fields.push_back(f);
        if (fields.empty()) continue;
        const std::string name = fields.front();
        fields.erase(fields.begin());
        m[name] = fields;
    }
    return m;
}

// typeid names depend on the compiler, so the list holds plain class names and this maps them to
// the form that Load stores in Outcome::type. Load records the type actually thrown, so a derived
// class does not match its base.
const char* ClassName(const std::string& name) {
    if (name == "ECorruptImage") return typeid(ECorruptImage).name();
    if (name == "EImageTooLarge") return typeid(EImageTooLarge).name();
    if (name == "EUnsupportedFormat") return typeid(EUnsupportedFormat).name();
    if (name == "EFOpenError") return typeid(EFOpenError).name();
    return "unknown class";
}

// gtest accepts only letters, digits and underscores in these names: a-b.png becomes a_b_png. The
// results must still differ from file to file.
std::string NameOf(const std::string& path) {
    std::string n = std::filesystem::path(path).filename().string();
    for (char& c : n)
        if (!std::isalnum(uint8_t(c))) c = '_';
    return n;
}

class Regression : public ::testing::TestWithParam<std::string> {};

// Catches both an input without a line and a line whose input is gone.
TEST(RegressionOutcomes, EveryInputHasExactlyOneStatedOutcome) {
    const auto outcomes = Outcomes();
    std::vector<std::string> listed, present;
    for (const auto& [name, fields] : outcomes)
        listed.push_back(name);
    for (const std::string& f : RegressionFiles())
        present.push_back(fs::path(f).filename().string());
    EXPECT_EQ(listed, present);
}

TEST_P(Regression, HasItsStatedOutcome) {
    const std::string name = fs::path(GetParam()).filename().string();
    const auto outcomes = Outcomes();
    const auto want = outcomes.find(name);
    ASSERT_NE(want, outcomes.end()) << name << " has no line in outcomes.txt";
    const std::vector<std::string>& w = want->second;
    // Either form needs three fields: image, width and height, or error, class and at least one
    // message.
    ASSERT_GE(w.size(), 3u) << name;
    TImageEnView view;
    SetKnownImage(view);
    // The last check expects this zoom after an image and after an error alike.
    view.SetZoom(250);
    const ViewState before = CaptureView(view);
    Watchdog watchdog(std::chrono::seconds(60));
    watchdog.Start(GetParam());
    const Outcome o = Load(view, QString::fromStdString(GetParam()));
    watchdog.Stop();
    std::printf("%s: %s\n", NameOf(GetParam()).c_str(), Describe(o).c_str());
    if (w[0] == "image") {
        ASSERT_TRUE(o.image) << Describe(o);
        EXPECT_EQ(std::to_string(view.IEBitmap()->Width()), w[1]);
        EXPECT_EQ(std::to_string(view.IEBitmap()->Height()), w[2]);
    } else {
        ASSERT_EQ(w[0], "error");
        ASSERT_FALSE(o.image);
        EXPECT_EQ(o.type, ClassName(w[1])) << o.message;
        const std::string prefix = "Cannot read the file \"" + GetParam() + "\". ";
        // {PATH} in a stated message stands for the file's path (a library may repeat it).
        const auto expand = [&](std::string m) {
            // Repeats until no mark is left; 6 is the length of "{PATH}".
            for (size_t at; (at = m.find("{PATH}")) != std::string::npos;)
                m.replace(at, 6, GetParam());
            return m;
        };
        // Each field from the third on is an accepted message, and matching one of them is enough.
        EXPECT_TRUE(std::any_of(w.begin() + 2, w.end(), [&](const std::string& m) {
            return o.message == prefix + expand(m);
        })) << o.message;
        EXPECT_TRUE(CaptureView(view) == before) << "a failed load changed the view";
    }
    EXPECT_EQ(view.Zoom(), 250);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Regression, ::testing::ValuesIn(RegressionFiles()),
                         [](const auto& info) { return NameOf(info.param); });
// Without any input files the suite has no instances, which gtest would otherwise report as a
// failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Regression);

} // namespace
