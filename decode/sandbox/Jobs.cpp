#include "Jobs.h"

#include "../readers/Codecs.h"
#include "../readers/ReaderSupport.h"
#include "Child.h"
#include "Launcher.h"

#include <sstream>

namespace sandbox {

namespace {

// The reader args name, first of its fields; null for an index out of range.
const readers::ImageReader* ReaderOf(std::istringstream& args) {
    size_t index = 0;
    if (!(args >> index) || index >= readers::Registry().size()) return nullptr;
    return readers::Registry()[index];
}

const readers::ImageReader& Reader(const TJobRequest& request) {
    std::istringstream args(request.args);
    const readers::ImageReader* r = ReaderOf(args);
    if (!r) throw std::invalid_argument("no such reader");
    return *r;
}

void Prepare(const TJobRequest& request) {
    const readers::ImageReader& r = Reader(request);
    if (r.UsesCodecs() && !request.codecs) throw readers::ENeedsCodecs();
    r.Prepare(request.codecs);
}

TJobOutcome Read(const TJobRequest& request, const readers::TImageSource& file) {
    TJobOutcome o;
    Reader(request).Read(file, o.bitmap);
    return o;
}

TJobOutcome Apart(const TJobRequest& request, const readers::TImageSource& file) {
    TJobOutcome o;
    Reader(request).ReadApart(file, o.bitmap);
    return o;
}

TJobOutcome Reduced(const TJobRequest& request, const readers::TImageSource& file) {
    std::istringstream args(request.args);
    const readers::ImageReader* r = ReaderOf(args);
    TPreviewSize size;
    if (!r || !(args >> size.BoxWidth >> size.BoxHeight >> size.Zoom))
        throw std::invalid_argument("no such preview");
    TJobOutcome o;
    int w = 0, h = 0;
    const auto minimum = [&](int width, int height) { return PreviewMinimum(size, width, height); };
    const bool got = r->ReadReduced(file, minimum, o.bitmap, w, h);
    o.values = {got ? 1 : 0, w, h};
    return o;
}

TJobRequest RequestFor(const readers::ImageReader& reader, const char* job, std::string args) {
    TJobRequest r{job, reader.Name(), std::move(args)};
    r.codecs = reader.UsesCodecs();
    return r;
}

std::string IndexOf(const readers::ImageReader& reader) {
    const auto& all = readers::Registry();
    return std::to_string(std::find(all.begin(), all.end(), &reader) - all.begin());
}

} // namespace

std::vector<TJob> ViewerJobs() {
    return {
        {"read", Prepare, Read},
        {"reduced", Prepare, Reduced},
        {"apart", Prepare, Apart},
        {"probe",
         {},
         [](const TJobRequest&, const readers::TImageSource&) {
             TJobOutcome o;
             o.text = SandboxDescription();
             return o;
         }},
    };
}

void ReadInChild(const readers::ImageReader& reader, const readers::TImageSource& file,
                 TIEBitmap& out) {
    TIEBitmap bmp;
    try {
        bmp = RunJob(RequestFor(reader, "read", IndexOf(reader)), &file, reader.ChildTime()).bitmap;
    } catch (const readers::EReadApart& apart) {
        TJobRequest request = RequestFor(reader, "apart", IndexOf(reader));
        request.codecs = true;
        try {
            bmp = RunJob(request, &file, reader.ChildTime()).bitmap;
        } catch (const ECorruptImage&) {
            readers::ThrowApartFailure(apart.error, std::current_exception());
        } catch (const EUnsupportedFormat&) {
            readers::ThrowApartFailure(apart.error, std::current_exception());
        }
    }
    if (!bmp.HasPixels()) readers::ThrowCorrupt(reader.Name(), "the decoder gave no image");
    out = std::move(bmp);
}

bool ReadReducedInChild(const readers::ImageReader& reader, const readers::TImageSource& file,
                        const TPreviewSize& size, TIEBitmap& out, int& fullWidth, int& fullHeight) {
    std::ostringstream args;
    args.precision(17);
    args << IndexOf(reader) << ' ' << size.BoxWidth << ' ' << size.BoxHeight << ' ' << size.Zoom;
    TJobOutcome o = RunJob(RequestFor(reader, "reduced", args.str()), &file, reader.ChildTime());
    if (o.values.size() != 3)
        readers::ThrowCorrupt(reader.Name(), "the decoder's answer was not understood");
    if (o.values[0] == 0) return false;
    if (!o.bitmap.HasPixels()) readers::ThrowCorrupt(reader.Name(), "the decoder gave no image");
    out = std::move(o.bitmap);
    fullWidth = o.values[1];
    fullHeight = o.values[2];
    return true;
}

} // namespace sandbox
