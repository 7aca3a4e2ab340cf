// The command line: what it accepts, and what the program prints and returns for it.

#include "CommandLine.h"
#include "sandbox/Launcher.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

namespace {

using Action = TCommandLine::Action;

TEST(CommandLine, ParsesOptionsAndFiles) {
    const struct {
        QStringList args;
        Action action;
        QStringList files;
        QString error;
        QString platform = {};
    } cases[] = {
        {{}, Action::Run, {}, {}},
        {{"a.png"}, Action::Run, {"a.png"}, {}},
        {{"a.png", "b.jpg"}, Action::Run, {"a.png", "b.jpg"}, {}},
        {{"--help"}, Action::Help, {}, {}},
        {{"-h", "a.png"}, Action::Help, {"a.png"}, {}},
        {{"--version"}, Action::Version, {}, {}},
        {{"--version", "--help"}, Action::Version, {}, {}},
        {{"-platform", "offscreen", "a.png"}, Action::Run, {"a.png"}, {}, "offscreen"},
        {{"--platform", "xcb"}, Action::Run, {}, {}, "xcb"},
        {{"--platform=offscreen", "-reverse", "a.png"}, Action::Run, {"a.png"}, {}, "offscreen"},
        {{"-platform=minimal", "-platform", "offscreen"}, Action::Run, {}, {}, "offscreen"},
        {{"-style=fusion", "a.png"}, Action::Run, {"a.png"}, {}},
        {{"--", "-odd.png", "--help"}, Action::Run, {"-odd.png", "--help"}, {}},
        {{"-"}, Action::Run, {"-"}, {}},
        {{"--bogus"}, Action::Error, {}, "unknown option '--bogus'"},
        {{"a.png", "-x"}, Action::Error, {"a.png"}, "unknown option '-x'"},
        {{"a", "b", "c"},
         Action::Error,
         {"a", "b", "c"},
         "at most two image files can be given, not 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const TCommandLine cl = ParseCommandLine(c.args);
        EXPECT_EQ(cl.action, c.action);
        EXPECT_EQ(cl.files, c.files);
        EXPECT_EQ(cl.error, c.error);
        EXPECT_EQ(cl.platform, c.platform);
    }
}

// Qt reads its options with a value only as "-name value".
TEST(CommandLine, QtGetsItsOptionsInTheFormItReads) {
    EXPECT_EQ(QtArguments({"--platform=offscreen", "a.png", "-style=fusion", "--", "-x=1"}),
              QStringList({"-platform", "offscreen", "a.png", "-style", "fusion", "--", "-x=1"}));
    EXPECT_EQ(QtArguments({"--bogus=1", "-platform", "xcb"}),
              QStringList({"--bogus=1", "-platform", "xcb"}));
}

struct Result {
    int code;
    QString out, err;
};

// Runs the program without any display: these answers must not need one.
Result RunProgram(const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes as well: if the test run itself uses the offscreen platform, an
    // inherited value would hide a program that needs a display.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(SPLITVIEW_EXE, args);
    EXPECT_TRUE(p.waitForStarted(10000));
    if (!p.waitForFinished(20000)) {
        // The second wait lets the killed process end before its status is read. A killed process
        // does not report NormalExit, so the check below fails too.
        p.kill();
        p.waitForFinished();
        ADD_FAILURE() << "the program did not stop";
    }
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardOutput()),
            QString::fromLocal8Bit(p.readAllStandardError())};
}

TEST(CommandLine, ProgramAnswersHelpVersionAndMistakes) {
    const Result help = RunProgram({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out, UsageText());
    EXPECT_TRUE(help.out.startsWith("Usage: splitview [OPTION...] [IMAGE [OTHER]]\n"));
    EXPECT_EQ(help.err, "");

    const Result version = RunProgram({"--version"});
    EXPECT_EQ(version.code, 0);
    // The second line says what the decoder children get here, as a child found it.
    EXPECT_EQ(version.out, "splitview " SPLITVIEW_VERSION "\n" +
                               QString::fromStdString(sandbox::SandboxSummary()) + "\n");
    EXPECT_TRUE(version.out.contains("\ndecoder sandbox: seccomp, no new privileges"));
    EXPECT_EQ(version.err, "");

    const Result bogus = RunProgram({"--bogus", "a.png"});
    EXPECT_EQ(bogus.code, 2);
    EXPECT_EQ(bogus.out, "");
    EXPECT_EQ(bogus.err, "splitview: unknown option '--bogus'\n"
                         "Try 'splitview --help' for more information.\n");

    const Result many = RunProgram({"a", "b", "c"});
    EXPECT_EQ(many.code, 2);
    EXPECT_TRUE(many.err.startsWith("splitview: at most two image files"))
        << many.err.toStdString();
}

} // namespace
