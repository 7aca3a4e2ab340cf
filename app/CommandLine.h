#pragma once
// The program's command line: splitview [OPTION...] [IMAGE [OTHER]]

#include "Measure.h"
#include "Modes.h"

#include <QString>
#include <QStringList>
#include <optional>

struct TCommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    // IMAGE and OTHER, in order (at most two), as given.
    QStringList files;
    // For Error: what is wrong, one line without the program name.
    QString error;
    // The window-system plug-in asked for with -platform X, --platform X or --platform=X
    // (the last one given), empty when none was.
    QString platform;
};

// Parses the arguments after the program name. Qt's own window-system options (-platform X,
// -display X, -style X, ...) are passed over, as QApplication takes them itself; "--" ends the
// options, so a file name may start with "-".
TCommandLine ParseCommandLine(const QStringList& args);

// args as QApplication is to get them: Qt reads its options with a value only in the form
// "-name value", so "--name=value" and "-name=value" are split into two arguments; the rest is
// as given.
QStringList QtArguments(const QStringList& args);

// The command line of `splitview diff [OPTION...] IMAGE OTHER`, `splitview diff [OPTION...]
// DIR_A DIR_B` and `splitview diff [OPTION...] --pairs LIST` (the arguments after "diff").
struct TDiffCommandLine {
    enum class Action { Run, Help, Error };
    Action action = Action::Run;
    // For Error: what is wrong, one line without the program name.
    QString error;
    // IMAGE (the reference grid, as the window's image as loaded) and OTHER, or two folders;
    // empty with --pairs.
    QString image, other;
    // --pairs LIST: the list of pairs ("-": standard input), empty for none.
    QString pairs;
    bool json = false;
    // --output FILE.png: the mode picture's file, empty for none (two files only).
    QString output;
    // --report DIR and --junit FILE of a batch (folders or --pairs), empty for none.
    QString report, junit;
    measure::TModeSettings mode;
    // Whether --mode was given: else the report's difference thumbnails show the pixels over the
    // threshold.
    bool modeGiven = false;
    measure::TOptions options;
    bool allowResize = false;
};

// Parses the arguments after "diff". Options and files may come in any order; "--" ends the
// options. Every option that takes a value takes it as the next argument or after "=".
TDiffCommandLine ParseDiffCommandLine(const QStringList& args);

// The text that --help prints (ends with a newline).
QString UsageText();
// The text that --version prints: "splitview VERSION\n", then what the decoder children get on
// this machine and what they do not ("decoder sandbox: seccomp, ...\n", from a child that
// confines itself: sandbox/Launcher.h SandboxSummary).
QString VersionText();
