// The error box: its text, and that it really appears as a modal box and the program goes on.
#include "ErrorBox.h"
#include "IETypes.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <new>
#include <optional>

namespace {

// Follows an exception from its message text to the box the user sees. The text tests call
// FormatErrorText and ExceptionMessage directly, while the box tests throw inside RunGuarded. A
// modal box blocks the guarded call, so CaptureBoxes polls with a timer that fires in the box's
// own event loop, records the box and closes it, which lets the call return. FailingPainter takes
// the same route for errors thrown during a paint, where the box must wait until the paint is
// over.
TEST(FormatErrorText, AppendsAFullStopAfterCharactersSortingAfterIt) {
    // The last character decides. '/' is 0x2F, one above '.' (0x2E), so "path/" gains a full stop,
    // while '-' (0x2D), ')' (0x29) and '!' (0x21) sort below it and stay as they are. Empty text
    // stays empty.
    const struct {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"abc", u"abc."},
        {u"abc.", u"abc."},
        {u"abc!", u"abc!"},
        {u"", u""},
        {u"a)", u"a)"},
        {u"file 2", u"file 2."},
        {u"path/", u"path/."},
        {u"a-", u"a-"},
        {u"Größe ü", u"Größe ü."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatErrorText(QString::fromUtf16(c.in)), QString::fromUtf16(c.out))
            << QString::fromUtf16(c.in).toStdString();
}

// Builds a chain of three: "outer" holds "middle", which holds "The inner cause".
// std::throw_with_nested attaches the exception being handled at that moment, so each wrap has to
// happen inside a catch block.
std::exception_ptr Nested3() {
    try {
        try {
            try {
                throw ECorruptImage("The inner cause");
            } catch (...) {
                std::throw_with_nested(EIEError("middle"));
            }
        } catch (...) {
            std::throw_with_nested(std::runtime_error("outer"));
        }
    } catch (...) {
        return std::current_exception();
    }
    // Not reached, because the outer try block can be left only by a throw and its handler
    // returns.
    return nullptr;
}

// Rethrows to get a reference that ExceptionMessage can take. p must not be null, and an exception
// not derived from std::exception passes through to the caller.
std::string MessageOf(std::exception_ptr p) {
    try {
        std::rethrow_exception(p);
    } catch (const std::exception& e) {
        return ExceptionMessage(e).toStdString();
    }
}

TEST(ExceptionMessage, UsesTheInnermostMessage) {
    EXPECT_EQ(MessageOf(Nested3()), "The inner cause.");
    EXPECT_EQ(ExceptionMessage(EIEError("Plain")).toStdString(), "Plain.");

    // An inner exception without a message of its own leaves the outer message.
    std::exception_ptr p;
    try {
        try {
            // An int has no what(), so the search for an inner message has to fall back to the
            // wrapper.
            throw 42;
        } catch (...) {
            std::throw_with_nested(EIEError("Outer only"));
        }
    } catch (...) {
        p = std::current_exception();
    }
    EXPECT_EQ(MessageOf(p), "Outer only.");
    try {
        try {
            // Here the inner exception does have a what(), but an empty one, which must count as
            // no message.
            throw std::runtime_error("");
        } catch (...) {
            std::throw_with_nested(EIEError("Outer again"));
        }
    } catch (...) {
        p = std::current_exception();
    }
    EXPECT_EQ(MessageOf(p), "Outer again.");
}

// Holds copies of what the box showed, because the box is closed before the test looks at the
// values. The parent is kept just for comparing addresses.
struct Box {
    QString text, title;
    QMessageBox::Icon icon;
    bool modal;
    QWidget* parent;
};

// Runs action and captures, then closes, every message box it shows.
std::vector<Box> CaptureBoxes(const std::function<void()>& action) {
    std::vector<Box> boxes;
    QTimer poll;
    poll.setInterval(5);
    // Runs while action is still blocked inside a box, since the modal box keeps delivering timer
    // events.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Ticks that find no message box, or one not yet on screen, are skipped, so a box is
        // recorded once it is visible.
        if (!box || !box->isVisible()) return;
        boxes.push_back(
            {box->text(), box->windowTitle(), box->icon(), box->isModal(), box->parentWidget()});
        // Ends the box's event loop. Without this the guarded call would never return and the test
        // would hang.
        box->done(0);
    });
    poll.start();
    action();
    poll.stop();
    QCoreApplication::processEvents();
    return boxes;
}

TEST(ErrorBox, ShowsTheMessageModallyWithTheProgramNameAsCaption) {
    int after = 0;
    const auto boxes = CaptureBoxes([&] {
        RunGuarded([] { throw EFOpenError("Cannot open file \"/x/y.png\". No such file"); });
        ++after;
        RunGuarded([] { std::rethrow_exception(Nested3()); });
        ++after;
    });
    EXPECT_EQ(after, 2); // each box returned and the program went on
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Cannot open file \"/x/y.png\". No such file.");
    EXPECT_EQ(boxes[1].text, "The inner cause.");
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).baseName();
    // Two empty names would also compare equal below, so the name must first be shown to exist.
    EXPECT_FALSE(program.isEmpty());
    for (const Box& b : boxes) {
        EXPECT_EQ(b.title, program);
        EXPECT_EQ(b.title, QCoreApplication::applicationName());
        EXPECT_EQ(b.icon, QMessageBox::Critical);
        EXPECT_TRUE(b.modal);
    }
}

TEST(ErrorBox, IsParentedToTheActiveWindow) {
    QWidget window;
    window.resize(200, 100);
    window.show();
    window.activateWindow();
    // The parent is taken from the active window, so the test stops here if the window system
    // never activates this one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const auto boxes = CaptureBoxes([] { RunGuarded([] { throw EIEError("Bad"); }); });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].parent, &window);
}

TEST(ErrorBox, OutOfMemoryAndUnknownExceptions) {
    const auto boxes = CaptureBoxes([] {
        RunGuarded([] { throw std::bad_alloc(); });
        // A thrown int carries no text, so the test asks for some message without fixing its
        // wording.
        RunGuarded([] { throw 17; });
    });
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Out of memory.");
    EXPECT_FALSE(boxes[1].text.isEmpty());
}

TEST(ErrorBox, AbortShowsNothingAndTheProgramGoesOn) {
    bool ran = false, after = false;
    const auto boxes = CaptureBoxes([&] {
        RunGuarded([&] {
            ran = true;
            throw EAbort();
        });
        after = true;
        // No exception at all and an EAbort handed over directly must be as silent as an EAbort
        // thrown inside RunGuarded.
        ShowException(nullptr);
        ShowException(std::make_exception_ptr(EAbort()));
        // Give a box every chance to appear.
        QTest::qWait(30);
    });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(after);
    EXPECT_TRUE(boxes.empty());
}

TEST(ErrorBox, HandlerWithoutExceptionShowsNothing) {
    int calls = 0;
    const auto boxes = CaptureBoxes([&] { RunGuarded([&] { ++calls; }); });
    // Exactly one call shows that the guard neither skips nor repeats the handler.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(boxes.empty());
}

} // namespace

namespace {

// A widget whose paints fail while fail is set.
class FailingPainter : public QWidget {
public:
    bool fail = true;
    int paints = 0;
    bool boxInsidePaint = false;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        RunGuardedInPaint([this] {
            if (fail) throw ECorruptImage("The paint failed");
        });
        // Sampled after the guard has returned but still inside the paint. The "or" keeps an
        // earlier true from being overwritten by a later paint.
        boxInsidePaint = boxInsidePaint || QApplication::activeModalWidget() != nullptr;
    }
};

TEST(ErrorBox, APaintThatFailsIsReportedOnceAfterThePaint) {
    FailingPainter w;
    w.resize(50, 50);
    const auto boxes = CaptureBoxes([&] {
        w.show();
        // A failed ASSERT leaves just this lambda; the checks after CaptureBoxes still run.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        for (int i = 0; i < 5; ++i) {
            w.repaint();
            // Runs the event loop after every failing paint, so a report put off until after the
            // paint has time to appear.
            QTest::qWait(20);
        }
    });
    // Proves that the paint failed at least five times, so the single box below means the repeats
    // were held back.
    EXPECT_GE(w.paints, 5);
    EXPECT_FALSE(w.boxInsidePaint);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The paint failed.");
    // A paint that works again re-arms the report.
    const auto again = CaptureBoxes([&] {
        w.fail = false;
        w.repaint();
        w.fail = true;
        w.repaint();
        // The box comes after repaint has returned, so the loop must run while the capture is
        // still polling.
        QTest::qWait(50);
    });
    EXPECT_EQ(again.size(), 1u);
}

} // namespace
