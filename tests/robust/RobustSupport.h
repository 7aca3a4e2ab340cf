#pragma once
// Shared by the robustness tests: valid fixture files in every format whose layout we know,
// the ways to damage them, the open dialog's driver (DialogDriver.h), snapshots of
// what a failed load must leave alone, and a watchdog that names a case that never ends.

#include "DialogDriver.h"
#include "IETypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QFileDialog;
class TIEBitmap;
class TImageEnView;
namespace split {
class TComparison;
}

namespace robust {

// How a fixture's header stores its dimensions (for patching them).
enum class Layout { Unknown, Bmp, Png, Tga, Pcx, Dcx, Pnm, Tiff, Wbmp };

struct Fixture {
    std::string name; // unique, usable in a test name
    std::string ext;  // the extension it is saved under, lower case
    QByteArray bytes;
    Layout layout = Layout::Unknown;
};

// Fixtures written by the test itself: Qt's image writers where Qt has one, small writers of
// our own for PCX, DCX, Targa and WBMP. A format this system cannot write is left out and
// fails the calling test, naming it.
std::vector<Fixture> GeneratedFixtures();
// Names of the generated fixtures (without writing them; for parameterised tests).
std::vector<std::string> GeneratedFixtureNames();
std::optional<Fixture> GeneratedFixture(const std::string& name);
// The committed fixtures under tests/data (the regression fixtures excluded).
std::vector<std::string> CommittedFixturePaths();
Layout LayoutFor(const std::string& ext, const QByteArray& bytes);

// Header patches; nullopt when the bytes do not have the layout's header.
std::optional<QByteArray> PatchDimensions(Layout layout, const QByteArray& bytes, int64_t width,
                                          int64_t height);
// The largest dimension the header field can hold, capped at 1,000,000.
int64_t HugeDimension(Layout layout);

// One damaged variant of a fixture.
struct Variant {
    std::string what;
    QByteArray bytes;
    std::string ext;
    // Expected outcome: any (image or error), an error, or EImageTooLarge.
    enum Expect { ImageOrError, Error, TooLarge } expect = ImageOrError;
};
// Truncations, flipped header bytes, seeded random damage, huge and zero dimensions, and the
// unchanged file under every other reader's extension.
std::vector<Variant> Variants(const Fixture& f);

bool WriteFile(const QString& path, const QByteArray& bytes);

// A load's result: an image, or an error that a user can read.
struct Outcome {
    bool image = false;
    std::string type;    // exception class for errors
    std::string message; // what() of the error
};
// Loads path into view. Fails the current test (and returns) on an exception that is not an
// EIEError, or an EIEError without a message.
Outcome Load(TImageEnView& view, const QString& path);
std::string Describe(const Outcome& o);

// What a failed load or Open must leave as it was.
struct ViewState {
    int width = 0, height = 0, pf = 0;
    uint64_t hash = 0;
    double zoom = 0;
    int viewX = 0, viewY = 0;
    friend bool operator==(const ViewState&, const ViewState&) = default;
};
uint64_t BitmapHash(const TIEBitmap& bmp);
ViewState CaptureView(TImageEnView& view);
void SetKnownImage(TImageEnView& view);

struct ComparisonSnapshot {
    ViewState view;
    int orgWidth = 0, orgHeight = 0;
    uint64_t orgHash = 0;
    int32_t splitPos = 0;
    friend bool operator==(const ComparisonSnapshot&, const ComparisonSnapshot&) = default;
};
ComparisonSnapshot CaptureComparison(TImageEnView& view, const split::TComparison& cmp);
std::string Describe(const ComparisonSnapshot& s);

// Runs every pending event, paints included.
void Flush();

// Aborts the process with the current case's name when one case runs past the bound.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds bound);
    ~Watchdog();
    void Start(std::string what); // a new case begins
    void Stop();

private:
    std::chrono::seconds bound_;
    std::mutex m_;
    std::condition_variable cv_;
    std::string what_;
    std::chrono::steady_clock::time_point deadline_;
    bool active_ = false, quit_ = false;
    std::thread thread_;
};

// Environment integer, or fallback when unset or not a number.
long EnvLong(const char* name, long fallback);

} // namespace robust
