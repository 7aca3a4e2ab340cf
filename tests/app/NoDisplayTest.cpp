// Started where there is no display, the program says so and stops instead of aborting.

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

TEST(NoDisplay, ProgramStopsWithAClearMessage) {
    const struct {
        const char* platform; // nullptr: QT_QPA_PLATFORM not set
        const char* display;  // value given to DISPLAY, nullptr: not set
        QStringList args = {};
    } cases[] = {
        {nullptr, nullptr},
        {"", nullptr},
        {"xcb", nullptr},
        {"wayland", nullptr},
        {nullptr, ""},
        {"xcb", ""},
        // The command line's platform wins over the environment, in each form Qt's options take.
        {"offscreen", nullptr, {"--platform=xcb"}},
        {"offscreen", nullptr, {"-platform", "xcb"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "QT_QPA_PLATFORM=" << (c.platform ? c.platform : "(unset)")
                     << " DISPLAY=" << (c.display ? c.display : "(unset)") << " "
                     << c.args.join(' ').toStdString());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        if (c.platform) env.insert("QT_QPA_PLATFORM", c.platform);
        if (c.display) env.insert("DISPLAY", c.display);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(SPLITVIEW_EXE, c.args);
        ASSERT_TRUE(p.waitForStarted(10000)) << SPLITVIEW_EXE;
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
            FAIL() << "the program did not stop";
        }
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "it must not abort";
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_EQ(QString::fromLocal8Bit(p.readAllStandardError()),
                  "splitview: no display found (DISPLAY is not set); start it from a desktop "
                  "session, or run it under Xvfb\n");
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
    }
}

// A platform that needs no display, asked for on the command line in either form, starts the
// window: the display check and Qt read the same option.
TEST(NoDisplay, AWindowSystemWithoutADisplayGivenOnTheCommandLineStarts) {
    for (const QStringList& args :
         {QStringList{"--platform=offscreen"}, QStringList{"-platform", "offscreen"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("QT_QPA_PLATFORM", "xcb");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(SPLITVIEW_EXE, args);
        ASSERT_TRUE(p.waitForStarted(10000)) << SPLITVIEW_EXE;
        // Up and running: it neither refuses to start nor aborts in Qt's platform start-up.
        EXPECT_FALSE(p.waitForFinished(3000))
            << "it stopped: " << p.readAllStandardError().toStdString();
        p.kill();
        p.waitForFinished();
    }
}

} // namespace
