#include "CommandLine.h"

#include "sandbox/Launcher.h"

#include <QSet>
#include <cmath>

namespace {

// Options that QApplication reads and removes itself, with and without a value after them.
const QSet<QString>& QtOptionsWithValue() {
    // Names are stored without dashes, because the parser strips one or two before looking them
    // up.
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

namespace {

// A whole number in [least, most], or nullopt.
std::optional<int> WholeNumber(const QString& s, int least, int most) {
    bool ok = false;
    const int v = s.toInt(&ok);
    if (!ok || v < least || v > most) return std::nullopt;
    return v;
}

std::optional<measure::TIgnoreRect> Rectangle(const QString& s) {
    const QStringList parts = s.split(QLatin1Char(','));
    if (parts.size() != 4) return std::nullopt;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        const auto n = WholeNumber(parts[i].trimmed(), 0, (1 << 24) - 1);
        if (!n) return std::nullopt;
        v[i] = *n;
    }
    return measure::TIgnoreRect{v[0], v[1], v[2], v[3]};
}

} // namespace

namespace {

// Which of the options that only make sense together were given.
struct TGiven {
    bool mode = false, gain = false, scale = false;
};

// Applies `name value` (name one of the diff options that take a value) to cl; returns what is
// wrong with it, empty when nothing is.
QString ApplyValue(const QString& name, const QString& value, TDiffCommandLine& cl, TGiven& given) {
    if (QString* file = name == QLatin1String("--output")   ? &cl.output
                        : name == QLatin1String("--pairs")  ? &cl.pairs
                        : name == QLatin1String("--report") ? &cl.report
                        : name == QLatin1String("--junit")  ? &cl.junit
                                                            : nullptr) {
        if (value.isEmpty())
            return QStringLiteral("%1 needs a %2 name")
                .arg(name, name == QLatin1String("--report") ? QStringLiteral("folder")
                                                             : QStringLiteral("file"));
        *file = value;
    } else if (name == QLatin1String("--mode")) {
        const auto m = measure::ModeFromName(value.toStdString());
        if (!m)
            return QStringLiteral(
                       "unknown mode '%1': give absolute, amplified, heatmap, threshold or ssim")
                .arg(value);
        cl.mode.Mode = *m;
        given.mode = true;
    } else if (name == QLatin1String("--threshold")) {
        bool ok = false;
        const double t = value.toDouble(&ok);
        if (!ok || !(t >= 0) || !std::isfinite(t))
            return QStringLiteral("the threshold must be a number of at least 0, not '%1'")
                .arg(value);
        cl.options.Threshold = t;
    } else if (name == QLatin1String("--metric")) {
        const auto m = measure::MetricFromName(value.toStdString());
        if (!m)
            return QStringLiteral("unknown metric '%1': give channel, yiq, oklab or de2000")
                .arg(value);
        cl.options.Metric = *m;
    } else if (name == QLatin1String("--ignore")) {
        const auto r = Rectangle(value);
        if (!r)
            return QStringLiteral("--ignore takes x1,y1,x2,y2 (four whole numbers of at least 0), "
                                  "not '%1'")
                .arg(value);
        cl.options.Ignore.push_back(*r);
    } else if (name == QLatin1String("--gain")) {
        const auto g = WholeNumber(value, 1, 255);
        if (!g)
            return QStringLiteral("the gain must be a whole number from 1 to 255, not '%1'")
                .arg(value);
        cl.mode.Gain = *g;
        given.gain = true;
    } else {
        if (value == QLatin1String("max"))
            cl.mode.Scale = measure::THeatScale::PairMax;
        else if (value == QLatin1String("255"))
            cl.mode.Scale = measure::THeatScale::Full;
        else
            return QStringLiteral("--scale takes 255 or max, not '%1'").arg(value);
        given.scale = true;
    }
    return {};
}

} // namespace

TDiffCommandLine ParseDiffCommandLine(const QStringList& args) {
    TDiffCommandLine cl;
    const auto fail = [&](const QString& why) {
        cl.action = TDiffCommandLine::Action::Error;
        cl.error = why;
        return cl;
    };
    static const QStringList withValue{"--output", "--mode",  "--threshold", "--metric", "--ignore",
                                       "--gain",   "--scale", "--pairs",     "--report", "--junit"};
    QStringList files;
    TGiven given;
    bool options = true;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (options && a == QLatin1String("--")) {
            options = false;
            continue;
        }
        if (!options || a.size() < 2 || !a.startsWith(QLatin1Char('-'))) {
            files << a;
            continue;
        }
        if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            cl.action = TDiffCommandLine::Action::Help;
            return cl;
        }
        const qsizetype eq = a.indexOf(QLatin1Char('='));
        const QString name = eq > 0 ? a.left(eq) : a;
        bool* flag = name == QLatin1String("--json")           ? &cl.json
                     : name == QLatin1String("--antialiasing") ? &cl.options.IgnoreAntialiasing
                     : name == QLatin1String("--allow-resize") ? &cl.allowResize
                                                               : nullptr;
        if (flag) {
            if (eq > 0) return fail(QStringLiteral("%1 takes no value").arg(name));
            *flag = true;
            continue;
        }
        if (!withValue.contains(name)) return fail(QStringLiteral("unknown option '%1'").arg(a));
        if (eq < 0 && i + 1 >= args.size())
            return fail(QStringLiteral("%1 needs a value").arg(name));
        const QString error = ApplyValue(name, eq > 0 ? a.mid(eq + 1) : args[++i], cl, given);
        if (!error.isEmpty()) return fail(error);
    }
    if (!cl.pairs.isEmpty() && !files.isEmpty())
        return fail(QStringLiteral("--pairs takes the pairs from a list; give no IMAGE or OTHER "
                                   "besides it (%1 given)")
                        .arg(files.size()));
    if (cl.pairs.isEmpty() && files.size() != 2)
        return fail(QStringLiteral("diff compares two image files, IMAGE and OTHER, or two "
                                   "folders; %1 given")
                        .arg(files.size()));
    if (!cl.pairs.isEmpty() && !cl.output.isEmpty())
        return fail(QStringLiteral("--output writes the difference picture of two files; for a "
                                   "list, --report DIR writes each pair's"));
    if (given.mode && cl.output.isEmpty() && cl.report.isEmpty())
        return fail(QStringLiteral("--mode chooses the picture that --output or --report writes; "
                                   "give --output FILE.png or --report DIR too"));
    if (given.gain && cl.mode.Mode != measure::TMode::Amplified)
        return fail(QStringLiteral("--gain applies to --mode amplified only"));
    if (given.scale && cl.mode.Mode != measure::TMode::HeatMap)
        return fail(QStringLiteral("--scale applies to --mode heatmap only"));
    cl.modeGiven = given.mode;
    if (files.size() == 2) {
        cl.image = files[0];
        cl.other = files[1];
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
        "       splitview diff [DIFF OPTION...] IMAGE OTHER\n"
        "       splitview diff [DIFF OPTION...] DIR_A DIR_B\n"
        "       splitview diff [DIFF OPTION...] --pairs LIST\n"
        "Shows a before/after comparison of a picture, or measures how two pictures differ.\n"
        "\n"
        "With IMAGE, opens it as \"Open...\" does: its negative left of the divider, the image\n"
        "as loaded right of it. With OTHER as well, OTHER takes the left side instead of the\n"
        "negative, as \"Compare with...\" does.\n"
        "\n"
        "  -h, --help     print this text and exit\n"
        "      --version  print the version and exit\n"
        "      --         end of options: the arguments after it are file names (a file named\n"
        "                 diff is opened as ./diff or after --)\n"
        "\n"
        "splitview diff compares IMAGE and OTHER without a window (no display needed), read as\n"
        "the window reads them, and prints the figures: the largest channel difference and\n"
        "where, mean absolute error, RMSE, PSNR (over all channels and per channel), SSIM, the\n"
        "pixels over the threshold and the regions they form. OTHER is sampled onto IMAGE's\n"
        "pixels when the sizes differ.\n"
        "      --json               print one JSON object instead of text\n"
        "      --output FILE.png    write the difference picture, at IMAGE's size\n"
        "      --mode MODE          the picture --output writes: absolute (default), amplified,\n"
        "                           heatmap, threshold or ssim (and --report's thumbnails)\n"
        "      --gain N             amplified: times N, 1 to 255 (default: 255 over the 99.9th\n"
        "                           percentile of the differences)\n"
        "      --scale 255|max      heatmap: over 0 to 255 (default) or to the largest difference\n"
        "      --threshold N        count a pixel when its difference exceeds N (default 0)\n"
        "      --metric METRIC      what a pixel's difference is: channel (largest channel\n"
        "                           difference, 0 to 255; the default), yiq (pixelmatch before\n"
        "                           version 8 and odiff, 0 to 1), oklab (pixelmatch 8, 0 to 1) or\n"
        "                           de2000 (CIEDE2000)\n"
        "      --ignore X1,Y1,X2,Y2 leave out IMAGE's pixels X1..X2, Y1..Y2 (repeatable)\n"
        "      --antialiasing       leave out pixels on anti-aliased edges\n"
        "      --allow-resize       pictures of different sizes are no difference by themselves\n"
        "\n"
        "With two folders, splitview diff compares every pair of images in them: paired by their\n"
        "path below each folder (sub-folders included, symbolic links followed but never in a\n"
        "loop); an image on one side only is paired with the one of the same path but for its\n"
        "extension (x.png with x.jxl) when that is the only such image on each side. The pairs\n"
        "run in parallel, as many as memory allows, and are printed in natural name order\n"
        "(img2 before img10, letters in either case alike), one line each: name, status\n"
        "(identical, differs, only left, only right, cannot be read), PSNR and the share of\n"
        "pixels over the threshold; then a line that sums the batch up. Progress goes to\n"
        "standard error when it is a terminal.\n"
        "      --pairs LIST         take the pairs from the file LIST (- for standard input)\n"
        "                           instead of two folders, in its order: one pair a line,\n"
        "                           IMAGE and OTHER split at a tab when the line has one, else\n"
        "                           as a shell splits two words ('...', \"...\", \\); blank lines\n"
        "                           and lines starting with # are skipped\n"
        "      --json               one JSON object a line for each pair (\"name\", \"status\" "
        "and\n"
        "                           the figures of two files), then {\"summary\": ...}: the\n"
        "                           count of each status and the most different pair\n"
        "      --report DIR         write DIR/index.html, a page with the pairs most different\n"
        "                           first, thumbnails of both pictures and of the difference (in\n"
        "                           --mode; default threshold) in DIR/thumbs, figures and links\n"
        "      --junit FILE         write the pairs as JUnit XML test cases: a failure when a\n"
        "                           pair differs or is missing on a side, an error when it cannot\n"
        "                           be read\n"
        "\n"
        "Exit status: 0 when the window was closed or the text printed, 1 when there is no\n"
        "display, 2 for a command line that cannot be understood. splitview diff: 0 when no\n"
        "pixel is over the threshold, 1 when some are or the sizes differ (unless\n"
        "--allow-resize), 2 on an error; of a batch: 2 when any pair could not be read (once\n"
        "all the others are done), else 1 when any pair differs or is missing on a side, else "
        "0.\n");
}

QString VersionText() {
    return QStringLiteral("splitview " SPLITVIEW_VERSION "\n") +
           QString::fromStdString(sandbox::SandboxSummary()) + "\n";
}
