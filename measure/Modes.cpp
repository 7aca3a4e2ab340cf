#include "Modes.h"

#include "PairRows.h"
#include "Parallel.h"
#include "Passes.h"
#include "Ssim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace measure {

namespace {

constexpr uint8_t kInferno[256][3] = {
    {0, 0, 4},       {1, 0, 5},       {1, 1, 6},       {1, 1, 8},       {2, 1, 10},
    {2, 2, 12},      {2, 2, 14},      {3, 2, 16},      {4, 3, 18},      {4, 3, 20},
    {5, 4, 23},      {6, 4, 25},      {7, 5, 27},      {8, 5, 29},      {9, 6, 31},
    {10, 7, 34},     {11, 7, 36},     {12, 8, 38},     {13, 8, 41},     {14, 9, 43},
    {16, 9, 45},     {17, 10, 48},    {18, 10, 50},    {20, 11, 52},    {21, 11, 55},
    {22, 11, 57},    {24, 12, 60},    {25, 12, 62},    {27, 12, 65},    {28, 12, 67},
    {30, 12, 69},    {31, 12, 72},    {33, 12, 74},    {35, 12, 76},    {36, 12, 79},
    {38, 12, 81},    {40, 11, 83},    {41, 11, 85},    {43, 11, 87},    {45, 11, 89},
    {47, 10, 91},    {49, 10, 92},    {50, 10, 94},    {52, 10, 95},    {54, 9, 97},
    {56, 9, 98},     {57, 9, 99},     {59, 9, 100},    {61, 9, 101},    {62, 9, 102},
    {64, 10, 103},   {66, 10, 104},   {68, 10, 104},   {69, 10, 105},   {71, 11, 106},
    {73, 11, 106},   {74, 12, 107},   {76, 12, 107},   {77, 13, 108},   {79, 13, 108},
    {81, 14, 108},   {82, 14, 109},   {84, 15, 109},   {85, 15, 109},   {87, 16, 110},
    {89, 16, 110},   {90, 17, 110},   {92, 18, 110},   {93, 18, 110},   {95, 19, 110},
    {97, 19, 110},   {98, 20, 110},   {100, 21, 110},  {101, 21, 110},  {103, 22, 110},
    {105, 22, 110},  {106, 23, 110},  {108, 24, 110},  {109, 24, 110},  {111, 25, 110},
    {113, 25, 110},  {114, 26, 110},  {116, 26, 110},  {117, 27, 110},  {119, 28, 109},
    {120, 28, 109},  {122, 29, 109},  {124, 29, 109},  {125, 30, 109},  {127, 30, 108},
    {128, 31, 108},  {130, 32, 108},  {132, 32, 107},  {133, 33, 107},  {135, 33, 107},
    {136, 34, 106},  {138, 34, 106},  {140, 35, 105},  {141, 35, 105},  {143, 36, 105},
    {144, 37, 104},  {146, 37, 104},  {147, 38, 103},  {149, 38, 103},  {151, 39, 102},
    {152, 39, 102},  {154, 40, 101},  {155, 41, 100},  {157, 41, 100},  {159, 42, 99},
    {160, 42, 99},   {162, 43, 98},   {163, 44, 97},   {165, 44, 96},   {166, 45, 96},
    {168, 46, 95},   {169, 46, 94},   {171, 47, 94},   {173, 48, 93},   {174, 48, 92},
    {176, 49, 91},   {177, 50, 90},   {179, 50, 90},   {180, 51, 89},   {182, 52, 88},
    {183, 53, 87},   {185, 53, 86},   {186, 54, 85},   {188, 55, 84},   {189, 56, 83},
    {191, 57, 82},   {192, 58, 81},   {193, 58, 80},   {195, 59, 79},   {196, 60, 78},
    {198, 61, 77},   {199, 62, 76},   {200, 63, 75},   {202, 64, 74},   {203, 65, 73},
    {204, 66, 72},   {206, 67, 71},   {207, 68, 70},   {208, 69, 69},   {210, 70, 68},
    {211, 71, 67},   {212, 72, 66},   {213, 74, 65},   {215, 75, 63},   {216, 76, 62},
    {217, 77, 61},   {218, 78, 60},   {219, 80, 59},   {221, 81, 58},   {222, 82, 56},
    {223, 83, 55},   {224, 85, 54},   {225, 86, 53},   {226, 87, 52},   {227, 89, 51},
    {228, 90, 49},   {229, 92, 48},   {230, 93, 47},   {231, 94, 46},   {232, 96, 45},
    {233, 97, 43},   {234, 99, 42},   {235, 100, 41},  {235, 102, 40},  {236, 103, 38},
    {237, 105, 37},  {238, 106, 36},  {239, 108, 35},  {239, 110, 33},  {240, 111, 32},
    {241, 113, 31},  {241, 115, 29},  {242, 116, 28},  {243, 118, 27},  {243, 120, 25},
    {244, 121, 24},  {245, 123, 23},  {245, 125, 21},  {246, 126, 20},  {246, 128, 19},
    {247, 130, 18},  {247, 132, 16},  {248, 133, 15},  {248, 135, 14},  {248, 137, 12},
    {249, 139, 11},  {249, 140, 10},  {249, 142, 9},   {250, 144, 8},   {250, 146, 7},
    {250, 148, 7},   {251, 150, 6},   {251, 151, 6},   {251, 153, 6},   {251, 155, 6},
    {251, 157, 7},   {252, 159, 7},   {252, 161, 8},   {252, 163, 9},   {252, 165, 10},
    {252, 166, 12},  {252, 168, 13},  {252, 170, 15},  {252, 172, 17},  {252, 174, 18},
    {252, 176, 20},  {252, 178, 22},  {252, 180, 24},  {251, 182, 26},  {251, 184, 29},
    {251, 186, 31},  {251, 188, 33},  {251, 190, 35},  {250, 192, 38},  {250, 194, 40},
    {250, 196, 42},  {250, 198, 45},  {249, 199, 47},  {249, 201, 50},  {249, 203, 53},
    {248, 205, 55},  {248, 207, 58},  {247, 209, 61},  {247, 211, 64},  {246, 213, 67},
    {246, 215, 70},  {245, 217, 73},  {245, 219, 76},  {244, 221, 79},  {244, 223, 83},
    {244, 225, 86},  {243, 227, 90},  {243, 229, 93},  {242, 230, 97},  {242, 232, 101},
    {242, 234, 105}, {241, 236, 109}, {241, 237, 113}, {241, 239, 117}, {241, 241, 121},
    {242, 242, 125}, {242, 244, 130}, {243, 245, 134}, {243, 246, 138}, {244, 248, 142},
    {245, 249, 146}, {246, 250, 150}, {248, 251, 154}, {249, 252, 157}, {250, 253, 161},
    {252, 255, 164},
};

// The faded grey of the over-threshold mode for luma 1000 Y = l (0 .. 255000): 255 + (Y - 255)
// / 10 rounded half up, in whole numbers: 255 - ceil(((255000 - l) - 5000) / 10000), at most 255.
uint8_t Faded(int l) {
    const int t = 255000 - l;
    return uint8_t(255 - (t <= 5000 ? 0 : (t - 5000 + 9999) / 10000));
}

// Pixels of a grid row for the modes that show the differences themselves.
void DifferenceRow(const TRgba* a, const TRgba* b, int w, const TModeSettings& s, int gain,
                   int scale, uint8_t* out, uint8_t* key) {
    const auto& inferno = InfernoColours();
    for (int x = 0; x < w; ++x, out += 3) {
        const int dr = std::abs(int(a[x].r) - int(b[x].r));
        const int dg = std::abs(int(a[x].g) - int(b[x].g));
        const int db = std::abs(int(a[x].b) - int(b[x].b));
        const int da = std::abs(int(a[x].a) - int(b[x].a));
        const int m = std::max(std::max(dr, dg), std::max(db, da));
        key[x] = uint8_t(m);
        switch (s.Mode) {
        case TMode::Amplified:
            out[0] = uint8_t(std::min(255, db * gain));
            out[1] = uint8_t(std::min(255, dg * gain));
            out[2] = uint8_t(std::min(255, dr * gain));
            break;
        case TMode::HeatMap: {
            const int i = std::min(255, (2 * 255 * m + scale) / (2 * scale));
            std::copy_n(&inferno[size_t(i)].b, 3, out);
            break;
        }
        default:
            out[0] = uint8_t(db);
            out[1] = uint8_t(dg);
            out[2] = uint8_t(dr);
            break;
        }
    }
}

void OverThresholdRow(const TRgba* a, const uint8_t* mask, int w, uint8_t* out, uint8_t* key) {
    for (int x = 0; x < w; ++x, out += 3) {
        key[x] = mask[x] != 0;
        if (mask[x]) {
            out[0] = kOverColour.b;
            out[1] = kOverColour.g;
            out[2] = kOverColour.r;
        } else {
            const uint8_t v = Faded(299 * a[x].r + 587 * a[x].g + 114 * a[x].b);
            out[0] = out[1] = out[2] = v;
        }
    }
}

// Centre row y's windows onto the picture's row y, and the rows beyond the outermost centres
// onto the nearest: each pixel takes the nearest window wholly inside.
void SsimRow(TModePicture& p, int y, const float* v) {
    const int w = p.Picture.Width(), h = p.Picture.Height();
    const int top = y == kSsimRadius ? 0 : y;
    const int bottom = y == h - 1 - kSsimRadius ? h - 1 : y;
    for (int r = top; r <= bottom; ++r) {
        uint8_t* out = p.Picture.ScanLine(r);
        uint8_t* key = p.Key.ScanLine(r);
        for (int x = 0; x < w; ++x, out += 3) {
            const int c = std::clamp(x, kSsimRadius, w - 1 - kSsimRadius) - kSsimRadius;
            const auto g = uint8_t(std::lround(255 * std::clamp(double(v[c]), 0.0, 1.0)));
            out[0] = out[1] = out[2] = g;
            key[x] = uint8_t(255 - g);
        }
    }
}

} // namespace

const char* ModeName(TMode m) {
    switch (m) {
    case TMode::Absolute:
        break;
    case TMode::Amplified:
        return "amplified";
    case TMode::HeatMap:
        return "heatmap";
    case TMode::OverThreshold:
        return "threshold";
    case TMode::Ssim:
        return "ssim";
    }
    return "absolute";
}

std::optional<TMode> ModeFromName(const std::string& name) {
    for (const TMode m :
         {TMode::Absolute, TMode::Amplified, TMode::HeatMap, TMode::OverThreshold, TMode::Ssim})
        if (name == ModeName(m)) return m;
    return std::nullopt;
}

const std::array<TRGB24, 256>& InfernoColours() {
    static const std::array<TRGB24, 256> table = [] {
        std::array<TRGB24, 256> t{};
        for (size_t i = 0; i < 256; ++i)
            t[i] = TRGB24{kInferno[i][2], kInferno[i][1], kInferno[i][0]};
        return t;
    }();
    return table;
}

TModePicture MakeModePicture(const TIEBitmap& image, const TIEBitmap& other,
                             const TAnalysis& analysis, const TModeSettings& s) {
    const TPairRows pair(image, other);
    const int w = pair.Width(), h = pair.Height();
    if (s.Gain < 0 || s.Gain > 255)
        throw EIEError("The gain must be a whole number from 1 to 255, not " +
                       std::to_string(s.Gain));
    if (s.Mode == TMode::Ssim && !HasSsim(w, h))
        throw EIEError("The SSIM picture needs pictures of at least 11 x 11 pixels; these are " +
                       std::to_string(w) + " x " + std::to_string(h));
    if (analysis.Mask.Width() != w || analysis.Mask.Height() != h)
        throw std::invalid_argument("MakeModePicture: the analysis is of another pair");
    TModePicture p;
    p.Mode = s.Mode;
    p.Picture.Allocate(w, h, TIEPixelFormat::ie24RGB);
    p.Key.Allocate(w, h, TIEPixelFormat::ie8g);
    TPasses passes(s.Mode == TMode::Ssim ? h - 2 * kSsimRadius : h);
    if (s.Mode == TMode::Ssim) {
        SsimRows(pair, passes, [&](int y, const float* v) { SsimRow(p, y, v); });
        return p;
    }
    const int gain = s.Gain > 0 ? s.Gain : analysis.Figures.DefaultGain;
    const int scale =
        s.Scale == THeatScale::Full ? 255 : std::max(1, analysis.Figures.MaxDifference);
    passes.Run(h, 4, [&](int64_t y0, int64_t y1) {
        TPairRows::TReader reader(pair, 1);
        for (int y = int(y0); y < int(y1) && !passes.Stop(); ++y) {
            uint8_t* out = p.Picture.ScanLine(y);
            uint8_t* key = p.Key.ScanLine(y);
            if (s.Mode == TMode::OverThreshold)
                OverThresholdRow(reader.Image(y), analysis.Mask.ScanLine(y), w, out, key);
            else
                DifferenceRow(reader.Image(y), reader.Other(y), w, s, gain, scale, out, key);
        }
    });
    return p;
}

void RenderModePicture(const TModePicture& picture, TBitmap& Dest, const TRenderRects& r) {
    const auto [xDst, yDst, dxDst, dyDst, xSrc, ySrc, dxSrc, dySrc] = r;
    const TIEBitmap& pic = picture.Picture;
    if (!pic.HasPixels() || dxDst <= 0 || dyDst <= 0 || dxSrc <= 0 || dySrc <= 0) return;
    const int64_t i0 = std::max<int64_t>(0, -int64_t(xDst));
    const int64_t i1 = std::min<int64_t>(dxDst, int64_t(Dest.Width()) - xDst);
    const int64_t j0 = std::max<int64_t>(0, -int64_t(yDst));
    const int64_t j1 = std::min<int64_t>(dyDst, int64_t(Dest.Height()) - yDst);
    if (i0 >= i1 || j0 >= j1) return;
    const std::vector<TCoverSpan> cols = CoverSpans(i0, i1, xSrc, dxSrc, dxDst, pic.Width());
    const std::vector<TCoverSpan> rows = CoverSpans(j0, j1, ySrc, dySrc, dyDst, pic.Height());
    const size_t n = cols.size();
    const auto single = [](const std::vector<TCoverSpan>& t) {
        return std::all_of(t.begin(), t.end(), [](TCoverSpan s) { return s.end == s.first + 1; });
    };
    if (single(cols) && single(rows)) {
        // At 100 % and above each destination pixel covers one pixel: point sampling, and a row
        // that repeats the one above it (enlarging) is a copy of it.
        std::vector<uint32_t> offsets(n);
        for (size_t i = 0; i < n; ++i)
            offsets[i] = 3 * uint32_t(cols[i].first);
        ParallelFor(int64_t(rows.size()), RowsPerBand(int64_t(n) * 3), [&](int64_t b, int64_t e) {
            const uint8_t* previous = nullptr;
            for (int64_t j = b; j < e; ++j) {
                uint8_t* d = Dest.ScanLine(int(yDst + j0 + j)) + 3 * size_t(xDst + i0);
                if (previous && rows[size_t(j)].first == rows[size_t(j - 1)].first) {
                    std::memcpy(d, previous, 3 * n);
                } else {
                    const uint8_t* src = pic.ScanLine(rows[size_t(j)].first);
                    for (size_t i = 0; i < n; ++i)
                        std::memcpy(d + 3 * i, src + offsets[i], 3);
                }
                previous = d;
            }
        });
        return;
    }
    ParallelFor(int64_t(rows.size()), RowsPerBand(int64_t(n) * 3), [&](int64_t b, int64_t e) {
        std::vector<int> best(n), bestX(n), bestY(n);
        for (int64_t j = b; j < e; ++j) {
            std::fill(best.begin(), best.end(), -1);
            for (int sy = rows[size_t(j)].first; sy < rows[size_t(j)].end; ++sy) {
                const uint8_t* key = picture.Key.ScanLine(sy);
                for (size_t i = 0; i < n; ++i)
                    for (int sx = cols[i].first; sx < cols[i].end; ++sx)
                        if (key[sx] > best[i]) {
                            best[i] = key[sx];
                            bestX[i] = sx;
                            bestY[i] = sy;
                        }
            }
            uint8_t* d = Dest.ScanLine(int(yDst + j0 + j)) + 3 * size_t(xDst + i0);
            for (size_t i = 0; i < n; ++i, d += 3)
                std::copy_n(pic.ScanLine(bestY[i]) + 3 * size_t(bestX[i]), 3, d);
        }
    });
}

} // namespace measure
