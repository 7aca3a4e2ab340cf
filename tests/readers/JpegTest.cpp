// JPEG: every kind of file gives exactly the image OpenImageIO's own decoding of it gives (as
// the program's JPEG reader did when it went through that library), whether the reader
// decodes it here with libjpeg-turbo or in a child; then damaged files. The files come from
// libjpeg-turbo's encoder, so that every sampling, coding and colour space exists.

#include "Fixtures.h"
#include "IEBitmap.h"
#include "LoadImage.h"
#include "readers/Registry.h"

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

using namespace fixtures;

namespace {

// One way to encode a JPEG. The defaults give a baseline colour file with chroma halved both ways,
// and each entry of Kinds changes only what sets it apart.
struct Kind {
    std::string name;
    int components = 3;               // 1 grey, 3 colour, 4 CMYK
    J_COLOR_SPACE stored = JCS_YCbCr; // as the file stores it
    int h = 2, v = 2;                 // sampling of the first component
    // Counted in rows of coding units, not pixels; 0 writes no restart markers.
    int restartRows = 0;
    bool arithmetic = false;
    bool progressive = false;
    // With 2 x 2 sampling a coding unit covers 16 x 16 pixels, so 61 x 37 takes 4 x 3 units, and
    // the last column and row of them are partly padding.
    int width = 61, height = 37; // not a whole number of blocks
};

void PrintTo(const Kind& k, std::ostream* os) {
    *os << k.name;
}

// The same arguments give the same value on every run. The ramp stays within 0 to 199 and the
// noise adds at most 31, so the sum peaks at 230 and fits a byte. The remainder also makes hard
// edges: along the top row of component 0 the ramp goes from 196 at x = 49 to 0 at x = 50.
uint8_t Sample(int x, int y, int c) {
    uint32_t h = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u ^ uint32_t(c) * 0xC2B2AE3Du;
    h ^= h >> 15;
    // Smooth ramps with a little noise: what a photograph looks like to the encoder.
    return uint8_t((x * 4 + y * 3 + c * 60) % 200 + (h & 31));
}

// Encodes the Sample pattern in memory. The order of the set-up calls matters, because the later
// ones refine or overwrite what the earlier ones filled in.
std::vector<uint8_t> Encode(const Kind& k) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // Starting from null and 0 makes the library allocate the buffer itself. Both variables hold
    // the final result only after jpeg_finish_compress, and the buffer is then ours to free.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(k.width);
    c.image_height = JDIMENSION(k.height);
    c.input_components = k.components;
    // The colour space of the rows handed in, which jpeg_set_defaults needs to know beforehand. It
    // can differ from the stored one: YCCK files are fed CMYK.
    c.in_color_space = k.components == 1 ? JCS_GRAYSCALE : k.components == 4 ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, k.stored);
    jpeg_set_quality(&c, 90, TRUE);
    // Set after jpeg_set_colorspace, which resets the sampling factors. Grey is held at 1 x 1
    // whatever the Kind says, as its defaults are 2 x 2.
    c.comp_info[0].h_samp_factor = k.components == 1 ? 1 : k.h;
    c.comp_info[0].v_samp_factor = k.components == 1 ? 1 : k.v;
    c.restart_in_rows = k.restartRows;
    c.arith_code = k.arithmetic ? TRUE : FALSE;
    // Builds the list of scans from the stored colour space, so that has to be chosen by now.
    if (k.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(size_t(k.width) * size_t(k.components));
    // jpeg_write_scanlines advances next_scanline, which ends the loop and also serves as y for
    // the pattern.
    while (c.next_scanline < c.image_height) {
        for (int x = 0; x < k.width; ++x)
            for (int ch = 0; ch < k.components; ++ch)
                row[size_t(x * k.components + ch)] = Sample(x, int(c.next_scanline), ch);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

// The names become test names and parts of file names, so they must be unique and keep to letters,
// digits and underscores.
std::vector<Kind> Kinds() {
    std::vector<Kind> v;
    auto add = [&](std::string name, auto change) {
        Kind k;
        k.name = std::move(name);
        change(k);
        v.push_back(k);
    };
    add("ycc_420", [](Kind&) {});
    // Sampling is relative to the chroma components at 1 x 1: h = 2, v = 1 halves chroma across
    // only, the next entry halves it down only, and h = 4 quarters it across.
    add("ycc_422", [](Kind& k) { k.v = 1; });
    add("ycc_440", [](Kind& k) { k.h = 1; });
    add("ycc_444", [](Kind& k) { k.h = k.v = 1; });
    add("ycc_411", [](Kind& k) {
        k.h = 4;
        k.v = 1;
    });
    add("grey", [](Kind& k) {
        k.components = 1;
        k.stored = JCS_GRAYSCALE;
    });
    add("rgb_stored_as_rgb", [](Kind& k) {
        k.stored = JCS_RGB;
        k.h = k.v = 1;
    });
    // At 37 rows and 16 rows a unit there are three rows of units, hence two restart markers
    // between them.
    add("restart_every_row", [](Kind& k) { k.restartRows = 1; });
    add("arithmetic", [](Kind& k) { k.arithmetic = true; });
    add("one_pixel", [](Kind& k) { k.width = k.height = 1; });
    add("one_row", [](Kind& k) { k.height = 1; });
    // Decoded in a child.
    add("progressive", [](Kind& k) { k.progressive = true; });
    add("cmyk", [](Kind& k) {
        k.components = 4;
        k.stored = JCS_CMYK;
        k.h = k.v = 1;
    });
    // Keeps the default 2 x 2 sampling, so this four-component file has reduced chroma where the
    // CMYK one has none.
    add("ycck", [](Kind& k) {
        k.components = 4;
        k.stored = JCS_YCCK;
    });
    return v;
}

// The image as OpenImageIO's JPEG plug-in decodes it, as the program's pixel format would
// hold it: one grey or three colour samples a pixel.
struct Reference {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> samples;
};

Reference LibraryDecode(const QString& path) {
    Reference r;
    auto in = OIIO::ImageInput::open(path.toStdString());
    // Failure to open leaves samples empty, as does a failed read below; the caller checks just
    // that.
    if (!in) return r;
    const OIIO::ImageSpec& spec = in->spec();
    r.width = spec.width;
    r.height = spec.height;
    // Fewer than three channels count as grey, and of more than three only the first three are
    // read.
    r.channels = spec.nchannels >= 3 ? 3 : 1;
    r.samples.resize(size_t(r.width) * size_t(r.height) * size_t(r.channels));
    if (!in->read_image(0, 0, 0, r.channels, OIIO::TypeDesc::UINT8, r.samples.data()))
        r.samples.clear();
    return r;
}

class JpegKinds : public ::testing::TestWithParam<Kind> {};

// Both decoders read the same file, and the pixels must match exactly. The Sample values
// themselves are no yardstick, since JPEG coding is lossy.
TEST_P(JpegKinds, SameImageAsTheLibrarysOwnDecoding) {
    const Kind& k = GetParam();
    const QString path = TempPath("kind-" + k.name + ".jpg");
    WriteFile(path, Encode(k));
    const Reference want = LibraryDecode(path);
    ASSERT_FALSE(want.samples.empty()) << "OpenImageIO cannot decode the fixture";

    const TIEBitmap bmp = LoadImageFile(path, true);
    ASSERT_EQ(bmp.Width(), want.width);
    ASSERT_EQ(bmp.Height(), want.height);
    EXPECT_EQ(bmp.PixelFormat(),
              want.channels == 3 ? TIEPixelFormat::ie24RGB : TIEPixelFormat::ie8g);
    EXPECT_FALSE(bmp.HasAlphaChannel());
    int wrong = 0;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            // Samples are interleaved without row padding: in a colour image 61 wide, pixel (2, 1)
            // starts at (61 + 2) * 3 = 189.
            const uint8_t* s =
                &want.samples[(size_t(y) * size_t(want.width) + size_t(x)) * size_t(want.channels)];
            // The library gives red first, while TRGB24 is initialised blue first, hence the
            // reversed indices.
            const TRGB24 w =
                want.channels == 3 ? TRGB24{s[2], s[1], s[0]} : TRGB24{s[0], s[0], s[0]};
            const TRGB24 got = bmp.Pixel(x, y);
            // Counts every wrong pixel but prints only the first three, so a wholly different
            // image does not flood the log.
            if (!(got == w) && ++wrong <= 3)
                ADD_FAILURE() << "pixel " << x << ", " << y << ": got " << int(got.r) << " "
                              << int(got.g) << " " << int(got.b) << ", want " << int(w.r) << " "
                              << int(w.g) << " " << int(w.b);
        }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Jpeg, JpegKinds, ::testing::ValuesIn(Kinds()),
                         [](const auto& info) { return info.param.name; });

// ---- damaged files ----

TIEBitmap Read(const std::vector<uint8_t>& bytes) {
    const QString path = TempPath("damaged.jpg");
    WriteFile(path, bytes);
    TIEBitmap out;
    readers::ReaderForExtension("jpg")->Read(OpenImage(path).Source(), out);
    return out;
}

bool SameRows(const TIEBitmap& a, const TIEBitmap& b, int rows) {
    // Comes first because the comparison below relies on equal widths and formats. It takes 3
    // bytes a pixel, so both images must be 24-bit, and rows must not exceed their height.
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
        return false;
    for (int y = 0; y < rows; ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(a.Width()) * 3) != 0) return false;
    return true;
}

// Where the frame's image data starts: just after the start-of-scan segment.
size_t ScanDataStart(const std::vector<uint8_t>& j) {
    // Skips the two-byte start marker, then hops from segment to segment. A segment's big-endian
    // length counts its own two bytes but not the marker's two: one at 2 with length 16 is
    // followed by one at 2 + 2 + 16 = 20.
    size_t at = 2;
    while (at + 4 < j.size() && j[at + 1] != 0xDA)
        at += 2 + size_t(j[at + 2] << 8 | j[at + 3]);
    return at + 2 + size_t(j[at + 2] << 8 | j[at + 3]);
}

TEST(JpegDamage, DamageInsideTheImageDecodesAsTheLibraryMakesOfIt) {
    Kind k;
    // 64 x 64 is exactly 4 x 4 coding units of 16 x 16 pixels, so no padding blurs which rows a
    // cut affects.
    k.width = 64;
    k.height = 64;
    const std::vector<uint8_t> whole = Encode(k);
    const TIEBitmap intact = Read(whole);
    const size_t data = ScanDataStart(whole);

    std::vector<uint8_t> trailing = whole;
    trailing.insert(trailing.end(), {'j', 'u', 'n', 'k'});
    EXPECT_TRUE(SameRows(Read(trailing), intact, k.height)) << "bytes after the end marker";
    // The end marker is the last two bytes the encoder writes.
    const std::vector<uint8_t> noEnd(whole.begin(), whole.end() - 2);
    EXPECT_TRUE(SameRows(Read(noEnd), intact, k.height)) << "no end marker";

    // Cut half-way through the image data: all of it there, the top as it was, the rest grey.
    const std::vector<uint8_t> cut(whole.begin(),
                                   whole.begin() + long(data + (whole.size() - data) / 2));
    const TIEBitmap part = Read(cut);
    // These 16 rows are the first of four rows of units. Half of the data reaches well past them,
    // so they must be unharmed.
    EXPECT_TRUE(SameRows(part, intact, 16)) << "the rows before the cut";
    // The last pixel belongs to the last unit, which the cut certainly removed. Missing blocks
    // decode as all-zero coefficients, which is mid-scale, 128.
    const TRGB24 bottom = part.Pixel(k.width - 1, k.height - 1);
    EXPECT_NEAR(bottom.g, 128, 2) << "the rows after the cut";
}

TEST(JpegDamage, DamageBeforeTheImageIsAnError) {
    const std::vector<uint8_t> whole = Encode(Kind{});
    const size_t data = ScanDataStart(whole);
    // The start-of-scan segment of a three-component file takes 14 bytes, so going back 20 from
    // the scan data cuts 6 bytes into the end of the segment before it, and no image data is ever
    // reached.
    const std::vector<uint8_t> inTables(whole.begin(), whole.begin() + long(data - 20));
    try {
        Read(inTables);
        ADD_FAILURE() << "read an image";
    } catch (const ECorruptImage& e) {
        // The part after the colon is libjpeg's own message text, passed on inside the program's
        // damaged-file wording.
        EXPECT_EQ(std::string(e.what()),
                  "The JPEG file is damaged or truncated: Premature end of JPEG file.");
    }
}

} // namespace
