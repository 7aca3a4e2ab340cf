#pragma once
// The program's command line: splitview [OPTION...] [IMAGE [OTHER]]

#include <QString>
#include <QStringList>

struct TCommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    // IMAGE and OTHER, in order (at most two), as given.
    QStringList files;
    // For Error: what is wrong, one line without the program name.
    QString error;
};

// Parses the arguments after the program name. Qt's own window-system options (-platform X,
// -display X, -style X, ...) are passed over, as QApplication takes them itself; "--" ends the
// options, so a file name may start with "-".
TCommandLine ParseCommandLine(const QStringList& args);

// The text that --help prints (ends with a newline).
QString UsageText();
// The text that --version prints: "splitview VERSION\n".
QString VersionText();
