// A long seeded random sequence of what a user can do to the real window: presses, drags with
// every button, wheel notches up to the zoom limit and back, Space and arrow keys, resizes
// down to nothing and up again, Opens and Compares of good and bad files through the dialogs,
// drops of one file or two, F5, S, D, V, Smooth and the divider's keys. After every step the
// comparison's invariants must hold.
//
// SPLITVIEW_SOAK_STEPS sets the steps per seed (default 1200), SPLITVIEW_SOAK_SEED the base
// seed; a failure names the seed and step, and the test prints how to replay it.

#include "Pixels.h"
#include "Pointer.h"
#include "RobustSupport.h"
#include "ViewMapping.h"

#include "Bitmap.h"
#include "Comparison.h"
#include "IEBitmap.h"
#include "ImageEnView.h"
#include "KeyState.h"
#include "Main.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace robust;

// GoogleTest finds this by argument-dependent lookup in the namespace of TRGB24, so it stays
// outside the anonymous namespace. The casts make channels print as numbers, where a byte-sized
// one would stream as a character.
static void PrintTo(const TRGB24& c, std::ostream* os) {
    *os << "(b " << int(c.b) << ", g " << int(c.g) << ", r " << int(c.r) << ")";
}

namespace {

// For a good file, width and height are what Open expects of OrgBitmap. A bad file leaves them at
// 0, and Open never reads them.
struct SoakFile {
    QString path;
    bool good;
    int width = 0, height = 0; // of a good file
};

class EventSoak : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        InstallKeyStateTracker();
        MakeFiles();
        form = std::make_unique<TForm1>();
        form->resize(640, 420);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        Flush();
        // Answers every modal window: the file dialog of a pending Open gets its name typed,
        // any other file dialog is cancelled (a Space on the focused button opens one), and
        // message boxes are recorded and closed.
        QObject::connect(&responder, &QTimer::timeout, [this] {
            // One tick answers one window. When an Open ends in an error, the file dialog is
            // accepted on one tick and the message box that follows is closed on a later one.
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) return;
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                boxes << box->text();
                box->done(QMessageBox::Ok);
                return;
            }
            auto* fd = qobject_cast<QFileDialog*>(modal);
            if (!fd) return;
            if (pending.isEmpty()) {
                fd->reject();
                return;
            }
            TypeFileName(*fd, pending);
            // Cleared before accept, so that a file dialog appearing later is cancelled, and so
            // that Open can tell from the empty string that its path was used.
            pending.clear();
            // QFileDialog declares accept as protected, while QDialog has it public. The call is
            // virtual, so the file dialog's own accept still runs.
            static_cast<QDialog*>(fd)->accept();
        });
        responder.start(2);
    }
    void TearDown() override {
        // The timer stops first, so it can't answer anything while the form is being destroyed.
        responder.stop();
        form.reset();
        Flush();
    }

    // Fills files with ten good entries and then six bad ones. The order matters: the test opens
    // files[3], small.png, as its starting image, so new entries belong after it.
    void MakeFiles() {
        auto image = [this](const char* name, int w, int h) {
            QImage img(w, h, QImage::Format_RGB32);
            // Neighbouring pixels get different colours, so a view that is one column or row off
            // shows up in CheckPicture. qRgb keeps the low eight bits of each channel: at x = 40
            // the red value 280 is stored as 24.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    img.setPixel(x, y, qRgb(x * 7, y * 5, (x ^ y) & 255));
            const QString p = dir.filePath(name);
            ASSERT_TRUE(img.save(p));
            files.push_back({p, true, w, h});
        };
        image("one.png", 1, 1);
        image("column.png", 1, 9);
        image("row.png", 9, 1);
        image("small.png", 7, 5);
        image("photo.bmp", 300, 200);
        image("strip.png", 2000, 30);
        image("tall.jpg", 40, 900);
        for (const char* name : {"pcx_rgb", "tga_rle", "dcx"}) {
            const std::optional<Fixture> f = GeneratedFixture(name);
            ASSERT_TRUE(f);
            const QString p = dir.filePath(QString::fromStdString(f->name + "." + f->ext));
            ASSERT_TRUE(WriteFile(p, f->bytes));
            // The sizes repeat those of the generated fixtures: pcx_rgb is 7x5, dcx 6x4 and
            // tga_rle 9x4. They must change together with the fixtures. Wrapping in std::string
            // compares the text, where two char pointers would compare addresses.
            files.push_back({p, true,
                             name == std::string("pcx_rgb") ? 7
                             : name == std::string("dcx")   ? 6
                                                            : 9,
                             name == std::string("pcx_rgb") ? 5 : 4});
        }
        auto bad = [this](const char* name, const QByteArray& bytes) {
            const QString p = dir.filePath(name);
            ASSERT_TRUE(WriteFile(p, bytes));
            files.push_back({p, false});
        };
        const std::optional<Fixture> png = GeneratedFixture("png_rgb");
        ASSERT_TRUE(png);
        // A PNG signature takes 8 bytes and the IHDR chunk 25, so a cut at 30 ends inside the
        // checksum of IHDR, before any pixel data.
        bad("truncated.png", png->bytes.left(30));
        bad("empty.png", {});
        // The header claims 10^12 pixels, so the load has to fail on the size and not try to hold
        // such an image.
        bad("huge.png", *PatchDimensions(Layout::Png, png->bytes, 1000000, 1000000));
        bad("text.jpg", "plain text, not a picture\n");
        bad("zero.bmp", *PatchDimensions(Layout::Bmp, GeneratedFixture("bmp_rgb")->bytes, 0, 0));
        // Listed without being written, so this Open names a path that does not exist.
        files.push_back({dir.filePath("missing.tif"), false});
    }

    TImageEnView& view() { return *form->ieView(); }

    // The view's geometry, for failure messages.
    std::string Where() {
        const TRenderRects r = view().GetRenderRectangles();
        char buf[600];
        std::snprintf(
            buf, sizeof buf,
            "image %dx%d, OrgBitmap %dx%d, client %dx%d, zoom %.17g, scroll %d,%d, "
            "rects dst %d,%d %dx%d src %d,%d %dx%d, cache %dx%d, other %dx%d, "
            "horizontal %d, swapped %d, difference %d, smooth %d",
            view().IEBitmap()->Width(), view().IEBitmap()->Height(),
            form->Comparison().OrgBitmap.Width(), form->Comparison().OrgBitmap.Height(),
            view().ClientWidth(), view().ClientHeight(), view().Zoom(), view().ViewX(),
            view().ViewY(), r.xDst, r.yDst, r.dxDst, r.dyDst, r.xSrc, r.ySrc, r.dxSrc, r.dySrc,
            form->Comparison().CacheBitmap.Width(), form->Comparison().CacheBitmap.Height(),
            form->Comparison().Other.Bitmap.Width(), form->Comparison().Other.Bitmap.Height(),
            int(form->Comparison().Horizontal), int(form->Comparison().Swapped()),
            int(form->Comparison().ShowDifference), int(view().Smooth()));
        return buf;
    }

    // The invariants that hold after every step, whatever happened.
    void Check(const std::string& step) {
        SCOPED_TRACE(step);
        const split::TComparison& cmp = form->Comparison();
        const int across = cmp.Horizontal ? cmp.OrgBitmap.Height() : cmp.OrgBitmap.Width();
        if (across == 0) {
            EXPECT_TRUE(cmp.SplitPos == -1 || cmp.SplitPos == 0) << cmp.SplitPos;
        } else {
            EXPECT_GE(cmp.SplitPos, 0);
            EXPECT_LE(cmp.SplitPos, across - 1) << (cmp.Horizontal ? "rows" : "columns");
        }
        // What the sides show follows from the pair and the keys.
        EXPECT_EQ(cmp.ShowDifference, cmp.LeftSide().Kind == split::TSideKind::Difference);
        if (!cmp.Comparing()) {
            EXPECT_FALSE(cmp.ShowDifference);
        }
        EXPECT_EQ(cmp.Analysis.has_value(), cmp.Comparing());
        EXPECT_GE(form->Comparison().DirtyCount, lastDirtyCount) << "DirtyCount went down";
        EXPECT_GT(view().Zoom(), 0);
        EXPECT_LE(view().Zoom(), view().MaxZoom());

        // The visible part lies inside the client area, so what a paint allocates stays in
        // proportion to the window however far the wheel went in.
        const TRect shown = view().VisibleRect();
        EXPECT_GE(shown.Left, 0) << Where();
        EXPECT_GE(shown.Top, 0) << Where();
        EXPECT_LE(shown.Right, view().ClientWidth()) << Where();
        EXPECT_LE(shown.Bottom, view().ClientHeight()) << Where();

        if (view().width() > 0 && view().height() > 0 && view().isVisible()) {
            view().repaint();
            // After a paint: the back buffer is the client size, the cache holds the visible
            // part at screen size, the label shows the count, the dashed line stands at the
            // divider's column and right of it the image as loaded shows.
            EXPECT_EQ(view().BackBuffer().Width(), view().ClientWidth());
            EXPECT_EQ(view().BackBuffer().Height(), view().ClientHeight());
            EXPECT_EQ(form->Comparison().CacheBitmap.Width(), shown.Width()) << Where();
            EXPECT_EQ(form->Comparison().CacheBitmap.Height(), shown.Height()) << Where();
            EXPECT_EQ(form->lblBox1()->text(),
                      QString("DirtyCount = %1").arg(form->Comparison().DirtyCount));
            CheckPicture(shown);
        }
        EXPECT_GE(form->Comparison().DirtyCount, lastDirtyCount) << "DirtyCount went down";
        lastDirtyCount = form->Comparison().DirtyCount;
        if (!boxes.isEmpty()) {
            ADD_FAILURE() << "unexpected error box: " << boxes.join('\n').toStdString() << "\n"
                          << Where();
            boxes.clear();
        }
        if (::testing::Test::HasFailure()) failed = true;
    }

    // What side shows at client pixel (x, y) of the visible image, from the pictures the
    // comparison holds, as the plain mapping defines it (Frame.h does the same from files).
    TRGB24 SideAt(const split::TSideContent& side, int x, int y) {
        const split::TComparison& cmp = form->Comparison();
        const TIEBitmap& org = cmp.OrgBitmap;
        const TIEBitmap& other = cmp.Other.Bitmap;
        const auto pixelOf = [](const TIEBitmap& b) {
            return [&b](int i, int j) { return b.Pixel(i, j); };
        };
        if (side.Kind == split::TSideKind::Difference) {
            const auto diff = [](TRGB24 p, TRGB24 q) {
                const auto d = [](uint8_t u, uint8_t v) { return uint8_t(u > v ? u - v : v - u); };
                return TRGB24{d(p.b, q.b), d(p.g, q.g), d(p.r, q.r)};
            };
            return ShownDifference(view(), x, y, other.Width(), other.Height(), pixelOf(org),
                                   pixelOf(other), diff);
        }
        const bool theirs = side.Kind == split::TSideKind::Other;
        const TIEBitmap& pic = theirs ? other : org;
        const bool negative = side.Kind == split::TSideKind::Negative;
        const auto at = [&](int i, int j) {
            const TRGB24 c = pic.Pixel(i, j);
            return negative ? TRGB24{uint8_t(255 - c.b), uint8_t(255 - c.g), uint8_t(255 - c.r)}
                            : c;
        };
        const int ow = theirs ? pic.Width() : 0, oh = theirs ? pic.Height() : 0;
        if (view().Smooth() && view().Zoom() < 100) {
            const Covered u = *CoveredColumns(view(), x, ow), v = *CoveredRows(view(), y, oh);
            return MeanOf(u.first, u.end, v.first, v.end, at);
        }
        return at(*ShownColumn(view(), x, ow), *ShownRow(view(), y, oh));
    }

    // Two pixels of the dashed line, and one pixel of each side of the visible image (of an
    // opaque picture), against what that side shows.
    void CheckPicture(const TRect& shown) {
        const split::TComparison& cmp = form->Comparison();
        const TBitmap& back = view().BackBuffer();
        const bool turned = cmp.Horizontal;
        const int split = cmp.SplitScr(view());
        const int extent = turned ? back.Height() : back.Width();
        const bool line = split > 0 && split < extent;
        if (line) {
            for (const int k : {0, 4}) {
                if (k >= (turned ? back.Width() : back.Height())) break;
                const int x = turned ? k : split, y = turned ? split : k;
                EXPECT_EQ(back.Pixel(x, y), k == 0 ? split::LineColor1 : split::LineColor2)
                    << "no divider at " << split << (turned ? " (a row)" : "");
            }
        }
        if (!cmp.OrgBitmap.HasPixels()) return;
        for (const bool left : {true, false}) {
            const split::TSideContent side = left ? cmp.LeftSide() : cmp.RightSide();
            if (side.Alpha) continue;
            // The outlines of ignored areas and of the current region are drawn over the
            // difference (MeasuringTest checks them).
            const bool outlined = !cmp.Options.Ignore.empty() || cmp.CurrentRegion >= 0;
            if (side.Kind == split::TSideKind::Difference && outlined) continue;
            // The side's part of the visible image, along the divider's axis.
            const int lo = turned ? shown.Top : shown.Left,
                      hi = turned ? shown.Bottom : shown.Right;
            const int64_t from = left ? lo : std::max(split + (line ? 1 : 0), lo);
            const int64_t to = left ? std::min(split, hi) : hi;
            const int plo = turned ? shown.Left : shown.Top,
                      phi = turned ? shown.Right : shown.Bottom;
            if (from >= to || plo >= phi) continue;
            const int a = int(from + int64_t(probe() % uint64_t(to - from)));
            const int b = int(plo + int64_t(probe() % uint64_t(phi - plo)));
            const int x = turned ? b : a, y = turned ? a : b;
            ASSERT_TRUE(ShownColumn(view(), x) && ShownRow(view(), y))
                << "client pixel " << x << "," << y << " " << Where();
            const TRGB24 want = SideAt(side, x, y), got = back.Pixel(x, y);
            EXPECT_EQ(got, want) << "client pixel " << x << "," << y << " of the "
                                 << (left ? "left" : "right") << " side (kind " << int(side.Kind)
                                 << (view().Smooth() ? ", smooth" : "") << ") is wrong; "
                                 << Where();
        }
    }

    QPoint RandomPoint() {
        // Reaches 40 pixels outside the view on each side: a width of 600 gives x from -40 to 639.
        // The minimum of 1 covers a view resized to nothing. The remainder becomes int before 40
        // is subtracted, since unsigned arithmetic would wrap.
        const int w = std::max(1, view().width()), h = std::max(1, view().height());
        return QPoint(int(rng() % uint32_t(w + 80)) - 40, int(rng() % uint32_t(h + 80)) - 40);
    }
    Qt::MouseButton RandomButton() {
        static const Qt::MouseButton b[] = {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton};
        return b[rng() % 3];
    }
    Qt::KeyboardModifiers RandomModifiers() {
        // Each modifier is drawn independently, so combinations occur, and the three draws happen
        // whatever the results.
        Qt::KeyboardModifiers m;
        if (rng() % 5 == 0) m |= Qt::ShiftModifier;
        if (rng() % 7 == 0) m |= Qt::ControlModifier;
        if (rng() % 9 == 0) m |= Qt::AltModifier;
        return m;
    }

    void Wheel(int notch, QPoint at, Qt::KeyboardModifiers mods = {}) {
        // Qt counts wheel rotation in eighths of a degree, and 120 is one notch of an ordinary
        // mouse. The pixel delta stays empty, as it does for such a mouse.
        QWheelEvent ev(at, view().mapToGlobal(at), QPoint(), QPoint(0, 120 * notch), Qt::NoButton,
                       mods, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&view(), &ev);
    }

    QWidget* KeyTarget() {
        // Keys go where a user's would, to the focused widget, so Space can press a focused
        // button. The form takes them when nothing has focus.
        QWidget* f = QApplication::focusWidget();
        return f ? f : form.get();
    }

    void Open(const SoakFile& f, const std::string& step) {
        // Must be set before the click, because the responder may meet the dialog while the click
        // is still being handled.
        pending = f.path;
        const int before = form->Comparison().OrgBitmap.Width();
        QTest::mouseClick(form->btnOpen(), Qt::LeftButton);
        Flush();
        EXPECT_TRUE(pending.isEmpty()) << step << ": the open dialog never showed";
        // After a failure, a leftover path would otherwise be typed into some later, unrelated
        // file dialog.
        pending.clear();
        if (f.good) {
            EXPECT_TRUE(boxes.isEmpty()) << step << ": " << boxes.join('\n').toStdString();
            EXPECT_EQ(form->Comparison().OrgBitmap.Width(), f.width) << step;
            EXPECT_EQ(form->Comparison().OrgBitmap.Height(), f.height) << step;
        } else {
            // A failed load shows exactly one message and leaves the width of the image that was
            // there before.
            EXPECT_EQ(boxes.size(), 1) << step << ": " << boxes.join('\n').toStdString();
            EXPECT_EQ(form->Comparison().OrgBitmap.Width(), before) << step;
        }
        boxes.clear();
    }

    // "Compare with..." through its dialog (only while an image is open: the button is off
    // before).
    void Compare(const SoakFile& f, const std::string& step) {
        if (!form->btnCompare()->isEnabled()) return;
        pending = f.path;
        const int before = form->Comparison().Other.Bitmap.Width();
        QTest::mouseClick(form->btnCompare(), Qt::LeftButton);
        Flush();
        EXPECT_TRUE(pending.isEmpty()) << step << ": the compare dialog never showed";
        pending.clear();
        if (f.good) {
            EXPECT_TRUE(boxes.isEmpty()) << step << ": " << boxes.join('\n').toStdString();
            EXPECT_EQ(form->Comparison().Other.Bitmap.Width(), f.width) << step;
        } else {
            EXPECT_EQ(boxes.size(), 1) << step << ": " << boxes.join('\n').toStdString();
            EXPECT_EQ(form->Comparison().Other.Bitmap.Width(), before) << step;
        }
        boxes.clear();
    }

    // One file or two dropped at p: one error box when any of them cannot be read.
    void Drop(const std::vector<const SoakFile*>& dropped, QPoint p, const std::string& step) {
        QList<QUrl> urls;
        bool bad = false;
        for (const SoakFile* f : dropped) {
            urls << QUrl::fromLocalFile(f->path);
            bad = bad || !f->good;
        }
        EXPECT_TRUE(DropUrls(view(), urls, p)) << step;
        Flush();
        EXPECT_EQ(boxes.size(), bad ? 1 : 0) << step << ": " << boxes.join('\n').toStdString();
        boxes.clear();
    }

    void Key(Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(KeyTarget(), k, m); }

    void Step(int i) {
        const std::string step = "seed " + std::to_string(seed) + ", step " + std::to_string(i);
        const uint32_t r = rng() % 1000;
        if (trace) std::fprintf(stderr, "%s, choice %u\n", step.c_str(), r);
        std::string what;
        if (r < 160) {
            what = "press";
            const Qt::MouseButton b = RandomButton();
            QTest::mousePress(&view(), b, RandomModifiers(), RandomPoint());
            held.push_back(b);
        } else if (r < 320) {
            what = "move";
            QTest::mouseMove(&view(), RandomPoint());
        } else if (r < 450) {
            what = "release";
            Qt::MouseButton b = RandomButton();
            if (!held.empty() && rng() % 4 != 0) {
                b = held.back();
                held.pop_back();
            }
            QTest::mouseRelease(&view(), b, RandomModifiers(), RandomPoint());
        } else if (r < 520) {
            what = "drag of the divider";
            const Qt::MouseButton b = RandomButton();
            const int y = int(rng() % uint32_t(std::max(1, view().height())));
            QPoint p(view().XBmp2Scr(form->Comparison().SplitPos) + int(rng() % 9) - 4, y);
            QTest::mousePress(&view(), b, RandomModifiers(), p);
            for (int k = int(rng() % 12); k >= 0; --k) {
                p += QPoint(int(rng() % 61) - 30, int(rng() % 11) - 5);
                QTest::mouseMove(&view(), p);
                Check(step + ", drag move");
            }
            QTest::mouseRelease(&view(), b, {}, rng() % 3 == 0 ? RandomPoint() : p);
        } else if (r < 620) {
            what = "wheel";
            Wheel(rng() % 2 ? 1 : -1, RandomPoint(),
                  rng() % 6 == 0 ? RandomModifiers() : Qt::KeyboardModifiers());
        } else if (r < 624) {
            what = "wheel to the zoom limit and back";
            const QPoint at = RandomPoint();
            for (int dir : {-1, 1}) {
                for (int k = 0; k < 800; ++k) {
                    const double z = view().Zoom();
                    Wheel(dir, at);
                    Flush();
                    Check(step + ", notch " + std::to_string(k));
                    if (view().Zoom() == z || failed) break;
                }
            }
        } else if (r < 690) {
            what = "Space";
            QWidget* t = KeyTarget();
            QTest::keyPress(t, Qt::Key_Space);
            for (int k = int(rng() % 3); k > 0; --k) {
                QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, {}, " ", true);
                QApplication::sendEvent(t, &repeat);
            }
            if (rng() % 3 != 0) QTest::keyRelease(KeyTarget(), Qt::Key_Space);
        } else if (r < 740) {
            what = "arrow key";
            static const Qt::Key keys[] = {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down,
                                           Qt::Key_A};
            const Qt::Key k = keys[rng() % 5];
            const Qt::KeyboardModifiers m = rng() % 3 == 0 ? Qt::ShiftModifier : Qt::NoModifier;
            QTest::keyPress(KeyTarget(), k, m);
            QTest::keyRelease(KeyTarget(), k, m);
        } else if (r < 800) {
            what = "resize";
            const uint32_t kind = rng() % 6;
            const int w = kind == 0 ? 0 : kind == 1 ? int(rng() % 140) : int(rng() % 900);
            const int h = kind == 0 ? 0 : kind == 1 ? int(rng() % 3) : int(rng() % 700);
            form->resize(w, h);
        } else if (r < 830) {
            const SoakFile& f = files[rng() % files.size()];
            what = std::string("Open of ") + (f.good ? "good " : "bad ") +
                   QDir(dir.path()).relativeFilePath(f.path).toStdString();
            Open(f, step + ", " + what);
        } else if (r < 842) {
            const SoakFile& f = files[rng() % files.size()];
            what = std::string("Compare with ") + (f.good ? "good " : "bad ") +
                   QDir(dir.path()).relativeFilePath(f.path).toStdString();
            Compare(f, step + ", " + what);
        } else if (r < 852) {
            std::vector<const SoakFile*> dropped{&files[rng() % files.size()]};
            if (rng() % 3 == 0) dropped.push_back(&files[rng() % files.size()]);
            what = "drop of " + std::to_string(dropped.size()) + " file(s), " +
                   (dropped.front()->good ? "good" : "bad") + " first";
            Drop(dropped, RandomPoint(), step + ", " + what);
        } else if (r < 865) {
            what = "F5";
            Key(Qt::Key_F5);
        } else if (r < 885) {
            what = "S";
            Key(Qt::Key_S);
        } else if (r < 905) {
            what = "D";
            Key(Qt::Key_D);
        } else if (r < 920) {
            what = "V";
            Key(Qt::Key_V);
        } else if (r < 935) {
            what = "Smooth";
            QTest::mouseClick(form->chkSmooth(), Qt::LeftButton, {},
                              QPoint(6, form->chkSmooth()->height() / 2));
        } else if (r < 965) {
            static const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
                {Qt::Key_BracketLeft, {}},
                {Qt::Key_BracketRight, {}},
                {Qt::Key_BraceLeft, Qt::ShiftModifier},
                {Qt::Key_BraceRight, Qt::ShiftModifier},
                {Qt::Key_Home, {}},
                {Qt::Key_End, {}}};
            const auto& [k, m] = keys[rng() % 6];
            what = "divider key " + QKeySequence(k | m).toString().toStdString();
            Key(k, m);
        } else {
            what = "idle";
        }
        if (trace) std::fprintf(stderr, "%s: %s\n", step.c_str(), what.c_str());
        Flush();
        Check(step + ", " + what);
    }

    QTemporaryDir dir;
    std::unique_ptr<TForm1> form;
    std::vector<SoakFile> files;
    QTimer responder;
    QString pending;
    QStringList boxes;
    // Buttons pressed and not yet released, latest last. The test releases what remains at the
    // end.
    std::vector<Qt::MouseButton> held;
    std::mt19937 rng;
    std::mt19937 probe; // picks the pixels a check looks at, apart from the actions
    uint32_t seed = 0;
    int32_t lastDirtyCount = 0;
    bool failed = false;
    // SPLITVIEW_SOAK_TRACE=1 prints every step before it runs, to find a step that crashes.
    const bool trace = EnvLong("SPLITVIEW_SOAK_TRACE", 0) != 0;
};

TEST_P(EventSoak, RandomUserActionsKeepTheInvariants) {
    const uint32_t base = uint32_t(EnvLong("SPLITVIEW_SOAK_SEED", 20261221));
    // The replay line prints base, not seed, because the parameter is added again on replay: base
    // 100 with parameter 2 runs seed 102 both times.
    seed = base + uint32_t(GetParam());
    rng.seed(seed);
    // A separate generator for the checks means that drawing more or fewer probe pixels leaves the
    // sequence of actions unchanged.
    probe.seed(seed);
    const long steps = EnvLong("SPLITVIEW_SOAK_STEPS", 1200);
    std::printf("soak: seed %u, %ld steps; replay: SPLITVIEW_SOAK_SEED=%u SPLITVIEW_SOAK_STEPS=%ld "
                "robust_tests --gtest_filter='Seeds/EventSoak.*/%d'\n",
                seed, steps, base, steps, GetParam());
    // Start from a real comparison most of the time; one seed starts from the empty state.
    if (GetParam() != 0) Open(files[3], "initial open");
    // Stops at the first failing step, since later ones would mostly repeat the same broken state.
    for (long i = 0; i < steps && !failed; ++i)
        Step(int(i));
    // The application object outlives this test, so a button left down could carry over into the
    // next seed.
    for (Qt::MouseButton b : held)
        QTest::mouseRelease(&view(), b, {}, QPoint(1, 1));
    Flush();
}

// The values run from 0 in order, so each equals the index GoogleTest puts in the test name. The
// printed replay filter relies on that and on the prefix Seeds.
INSTANTIATE_TEST_SUITE_P(Seeds, EventSoak, ::testing::Values(0, 1, 2, 3));

} // namespace
