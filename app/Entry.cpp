// Program entry: runs `splitview diff` before anything of the window starts; else reads the
// command line, checks for a display, starts the application, creates the main window, opens the
// files given and runs the event loop until the window is closed.
#include "CommandLine.h"
#include "Comparison.h"
#include "DiffCommand.h"
#include "ErrorBox.h"
#include "KeyState.h"
#include "Main.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

namespace {

// The platform plug-in Qt will use: the command line's wins over the environment.
std::string PlatformName(const TCommandLine& cl) {
    if (!cl.platform.isEmpty()) return cl.platform.toStdString();
    const char* env = std::getenv("QT_QPA_PLATFORM");
    return env ? env : "";
}

bool IsSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// Qt aborts with a core dump when its window-system plug-in finds no display; tell the user
// what is wrong instead.
bool DisplayMissing(const TCommandLine& cl) {
    const std::string platform = PlatformName(cl);
    const bool needsDisplay =
        platform.empty() || platform.rfind("xcb", 0) == 0 || platform.rfind("wayland", 0) == 0;
    return needsDisplay && !IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY");
}

// Last-resort net: an exception that escapes an event handler's own guard (from Qt's event
// delivery itself, say) is shown in the error box instead of ending the program.
class TApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (...) {
            ShowException(std::current_exception());
            return false;
        }
    }
};

void Terminate() {
    std::fputs("splitview: unexpected error", stderr);
    if (std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            std::fprintf(stderr, ": %s", ex.what());
        } catch (...) {
        }
    }
    std::fputs("\n", stderr);
    std::abort();
}

QIcon ProgramIcon() {
    // Installed, the icon theme has it; run from the build tree, take it from the sources.
    QIcon icon = QIcon::fromTheme(QStringLiteral("splitview"));
    if (icon.isNull()) {
        const QString source = QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() +
                               QStringLiteral("/../packaging/splitview.svg");
        if (QFileInfo::exists(source)) icon = QIcon(QDir::cleanPath(source));
    }
    return icon;
}

} // namespace

int main(int argc, char** argv) {
    std::set_terminate(Terminate);
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QFile::decodeName(argv[i]);
    // A command, not a file: a file named diff is given as ./diff or after "--".
    if (argc > 1 && std::strcmp(argv[1], "diff") == 0) return RunDiffCommand(args.mid(1));
    const TCommandLine cl = ParseCommandLine(args);
    switch (cl.action) {
    case TCommandLine::Action::Help:
        std::fputs(UsageText().toLocal8Bit().constData(), stdout);
        return 0;
    case TCommandLine::Action::Version:
        std::fputs(VersionText().toLocal8Bit().constData(), stdout);
        return 0;
    case TCommandLine::Action::Error:
        std::fprintf(stderr, "splitview: %s\nTry 'splitview --help' for more information.\n",
                     cl.error.toLocal8Bit().constData());
        return 2;
    case TCommandLine::Action::Run:
        break;
    }
    if (DisplayMissing(cl)) {
        std::fputs("splitview: no display found (DISPLAY is not set); start it from a desktop "
                   "session, or run it under Xvfb\n",
                   stderr);
        return 1;
    }

    // The first image is decoded while Qt starts and the window is made.
    std::optional<split::TOpenAhead> ahead;
    if (!cl.files.isEmpty()) ahead.emplace(cl.files[0]);

    // Qt's own options in the form it reads them; the strings live as long as the application.
    std::vector<QByteArray> qtArgs{QByteArray(argv[0])};
    for (const QString& a : QtArguments(args))
        qtArgs.push_back(QFile::encodeName(a));
    std::vector<char*> qtArgv;
    for (QByteArray& a : qtArgs)
        qtArgv.push_back(a.data());
    qtArgv.push_back(nullptr);
    int qtArgc = int(qtArgs.size());
    TApplication app(qtArgc, qtArgv.data());
    QGuiApplication::setDesktopFileName(QStringLiteral(SPLITVIEW_APP_ID));
    InstallKeyStateTracker();
    app.setWindowIcon(ProgramIcon());

    Form1 = new TForm1;
    Form1->show();
    // Window managers activate a new window themselves; without one it would stay inactive
    // and the keyboard would not reach "Open...".
    Form1->activateWindow();
    // Once the window is up, so that an error box has it to stand over.
    if (!cl.files.isEmpty())
        QTimer::singleShot(0, Form1, [files = cl.files, &ahead] {
            if (Form1) Form1->OpenFiles(files, &*ahead);
        });
    const int rc = app.exec();
    delete Form1;
    return rc;
}
