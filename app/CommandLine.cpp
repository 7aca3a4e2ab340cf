#include "CommandLine.h"

#include <QSet>

namespace {

// Options that QApplication reads and removes itself, with and without a value after them.
const QSet<QString>& QtOptionsWithValue() {
    static const QSet<QString> s{"platform",        "platformpluginpath",
                                 "platformtheme",   "plugin",
                                 "display",         "style",
                                 "stylesheet",      "session",
                                 "qwindowgeometry", "qwindowtitle",
                                 "qwindowicon",     "geometry",
                                 "title",           "name",
                                 "qmljsdebugger"};
    return s;
}
const QSet<QString>& QtFlags() {
    static const QSet<QString> s{"reverse", "widgetcount", "nograb", "dograb", "sync"};
    return s;
}

} // namespace

TCommandLine ParseCommandLine(const QStringList& args) {
    TCommandLine cl;
    bool options = true;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (options && a == QLatin1String("--")) {
            options = false;
            continue;
        }
        if (options && a.size() > 1 && a.startsWith(QLatin1Char('-'))) {
            if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
                if (cl.action == TCommandLine::Action::Run) cl.action = TCommandLine::Action::Help;
                continue;
            }
            if (a == QLatin1String("--version")) {
                if (cl.action == TCommandLine::Action::Run)
                    cl.action = TCommandLine::Action::Version;
                continue;
            }
            QString name = a.mid(a.startsWith(QLatin1String("--")) ? 2 : 1);
            QString value;
            const qsizetype eq = name.indexOf(QLatin1Char('='));
            if (eq >= 0) name.truncate(eq);
            if (QtOptionsWithValue().contains(name)) {
                // Without "=", its value follows.
                const QString v = eq >= 0 ? a.mid(a.indexOf(QLatin1Char('=')) + 1)
                                          : (i + 1 < args.size() ? args[i + 1] : QString());
                if (eq < 0) ++i;
                if (name == QLatin1String("platform")) cl.platform = v;
                continue;
            }
            if (QtFlags().contains(name)) continue;
            cl.action = TCommandLine::Action::Error;
            cl.error = QStringLiteral("unknown option '%1'").arg(a);
            return cl;
        }
        cl.files << a;
    }
    if (cl.files.size() > 2) {
        cl.action = TCommandLine::Action::Error;
        cl.error =
            QStringLiteral("at most two image files can be given, not %1").arg(cl.files.size());
    }
    return cl;
}

QStringList QtArguments(const QStringList& args) {
    QStringList out;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--")) {
            out << args.mid(i);
            break;
        }
        const qsizetype eq = a.indexOf(QLatin1Char('='));
        if (a.startsWith(QLatin1Char('-')) && eq > 1) {
            const qsizetype start = a.startsWith(QLatin1String("--")) ? 2 : 1;
            const QString name = a.mid(start, eq - start);
            if (QtOptionsWithValue().contains(name)) {
                out << QLatin1Char('-') + name << a.mid(eq + 1);
                continue;
            }
        }
        out << a;
    }
    return out;
}

QString UsageText() {
    return QStringLiteral(
        "Usage: splitview [OPTION...] [IMAGE [OTHER]]\n"
        "Shows a before/after comparison of a picture.\n"
        "\n"
        "With IMAGE, opens it as \"Open...\" does: its negative left of the divider, the image\n"
        "as loaded right of it. With OTHER as well, OTHER takes the left side instead of the\n"
        "negative, as \"Compare with...\" does.\n"
        "\n"
        "  -h, --help     print this text and exit\n"
        "      --version  print the version and exit\n"
        "      --         end of options: the arguments after it are file names\n"
        "\n"
        "Exit status: 0 when the window was closed or the text printed, 1 when there is no\n"
        "display, 2 for a command line that cannot be understood.\n");
}

QString VersionText() {
    return QStringLiteral("splitview " SPLITVIEW_VERSION "\n");
}
