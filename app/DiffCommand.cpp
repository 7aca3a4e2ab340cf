#include "DiffCommand.h"

#include "CommandLine.h"
#include "DiffBatch.h"
#include "LoadImage.h"
#include "Measure.h"
#include "Modes.h"
#include "PngWrite.h"
#include "Report.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>

namespace {

// Readers other than PNG's and JPEG's may use Qt's image plug-ins or draw with QPainter, which
// need an application object; made once, on the offscreen platform, whatever the environment
// says. A batch always makes it: looking into every file first would cost more.
void StartGui() {
    // Standard error carries the command's own message only: Qt's notes about its start-up
    // (no runtime folder, say) are not for the user of a command.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& msg) {
        if (type == QtFatalMsg) std::fprintf(stderr, "splitview: %s\n", qPrintable(msg));
    });
    static int argc = 3;
    static char name[] = "splitview", option[] = "-platform", platform[] = "offscreen";
    static char* argv[] = {name, option, platform, nullptr};
    static const std::unique_ptr<QGuiApplication> app =
        std::make_unique<QGuiApplication>(argc, argv);
}

// Both files at once, on two threads; the first error (IMAGE's before OTHER's) is rethrown.
std::pair<TIEBitmap, TIEBitmap> ReadBoth(const QString& a, const QString& b) {
    TIEBitmap image, other;
    std::exception_ptr imageError, otherError;
    std::thread reader([&] {
        try {
            other = LoadImageFile(b);
        } catch (...) {
            otherError = std::current_exception();
        }
    });
    try {
        image = LoadImageFile(a);
    } catch (...) {
        imageError = std::current_exception();
    }
    reader.join();
    if (imageError) std::rethrow_exception(imageError);
    if (otherError) std::rethrow_exception(otherError);
    return {std::move(image), std::move(other)};
}

measure::TReportFile Described(const QString& path, const TIEBitmap& b) {
    return measure::TReportFile{path, b.Width(), b.Height(), b.HasAlphaChannel(), b.SampleDepth()};
}

int Fail(const char* what) {
    std::fprintf(stderr, "splitview: %s\n", what);
    return 2;
}

} // namespace

int RunDiffCommand(const QStringList& args) {
    const TDiffCommandLine cl = ParseDiffCommandLine(args);
    switch (cl.action) {
    case TDiffCommandLine::Action::Help:
        std::fputs(UsageText().toLocal8Bit().constData(), stdout);
        return 0;
    case TDiffCommandLine::Action::Error:
        std::fprintf(stderr, "splitview diff: %s\nTry 'splitview --help' for more information.\n",
                     cl.error.toLocal8Bit().constData());
        return 2;
    case TDiffCommandLine::Action::Run:
        break;
    }
    try {
        const bool folders = cl.pairs.isEmpty() && QFileInfo(cl.image).isDir();
        if (cl.pairs.isEmpty() && folders != QFileInfo(cl.other).isDir())
            return Fail(
                qPrintable(QStringLiteral("diff compares two files or two folders; \"%1\" is "
                                          "a folder and \"%2\" is not")
                               .arg(folders ? cl.image : cl.other, folders ? cl.other : cl.image)));
        if (!cl.pairs.isEmpty() || folders) {
            if (!cl.output.isEmpty())
                return Fail("--output writes the difference picture of two files; for folders, "
                            "--report DIR writes each pair's");
            StartGui();
            return RunDiffBatch(cl);
        }
        if (!cl.report.isEmpty() || !cl.junit.isEmpty())
            return Fail("--report and --junit write the pairs of two folders or of --pairs LIST; "
                        "for two files, --output FILE.png writes the difference picture");
        if (!ReadsAsPngOrJpeg(cl.image) || !ReadsAsPngOrJpeg(cl.other)) StartGui();
        const auto [image, other] = ReadBoth(cl.image, cl.other);
        const measure::TAnalysis a = measure::Analyse(image, other, cl.options);
        if (!cl.output.isEmpty())
            batch::WritePng(cl.output, measure::MakeModePicture(image, other, a, cl.mode).Picture);
        const measure::TReportFile ri = Described(cl.image, image), ro = Described(cl.other, other);
        const QByteArray out = cl.json
                                   ? QJsonDocument(measure::PairJson(ri, ro, a.Figures, cl.options))
                                         .toJson(QJsonDocument::Indented)
                                   : measure::PairText(ri, ro, a.Figures, cl.options).toLocal8Bit();
        std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
        std::fflush(stdout);
        const bool sizesDiffer = !a.Figures.SameSize() && !cl.allowResize;
        return sizesDiffer || a.Figures.OverThreshold > 0 ? 1 : 0;
    } catch (const EIEError& e) {
        return Fail(e.what());
    } catch (const std::bad_alloc&) {
        return Fail("There is not enough memory to compare the two pictures");
    }
}
