#include "PairRows.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace measure {

namespace {

// Colours only; the alpha plane is laid over them by UnpackRow.
void Colours24(const uint8_t* s, int n, TRgba* out) {
    for (int x = 0; x < n; ++x, s += 3)
        out[x] = TRgba{s[0], s[1], s[2], kSampleMax};
}

void Colours32(const uint8_t* s, int n, TRgba* out) {
    for (int x = 0; x < n; ++x, s += 4)
        out[x] = TRgba{s[0], s[1], s[2], kSampleMax};
}

void Colours8g(const uint8_t* s, int n, TRgba* out) {
    for (int x = 0; x < n; ++x)
        out[x] = TRgba{s[x], s[x], s[x], kSampleMax};
}

void Colours8p(const uint8_t* s, int n, const TRGB24* palette, TRgba* out) {
    for (int x = 0; x < n; ++x) {
        const TRGB24 c = palette[s[x]];
        out[x] = TRgba{c.b, c.g, c.r, kSampleMax};
    }
}

void Colours1g(const uint8_t* s, int n, TRgba* out) {
    for (int x = 0; x < n; ++x) {
        const TSample v = (s[x >> 3] & (0x80 >> (x & 7))) ? kSampleMax : 0;
        out[x] = TRgba{v, v, v, kSampleMax};
    }
}

} // namespace

void UnpackRow(const TIEBitmap& bmp, int y, TRgba* out) {
    const uint8_t* s = bmp.ScanLine(y);
    const int n = bmp.Width();
    switch (bmp.PixelFormat()) {
    case TIEPixelFormat::ie1g:
        Colours1g(s, n, out);
        break;
    case TIEPixelFormat::ie8g:
        Colours8g(s, n, out);
        break;
    case TIEPixelFormat::ie8p:
        Colours8p(s, n, bmp.Palette().data(), out);
        break;
    case TIEPixelFormat::ie24RGB:
        Colours24(s, n, out);
        break;
    case TIEPixelFormat::ie32RGB:
        Colours32(s, n, out);
        break;
    }
    if (bmp.HasAlphaChannel()) {
        const uint8_t* a = bmp.AlphaScanLine(y);
        for (int x = 0; x < n; ++x)
            out[x].a = a[x];
    }
}

TPairRows::TPairRows(const TIEBitmap& image, const TIEBitmap& other)
    : image_(image), other_(other), width_(image.Width()), height_(image.Height()),
      same_(image.Width() == other.Width() && image.Height() == other.Height()),
      alpha_(image.HasAlphaChannel() || other.HasAlphaChannel()) {
    if (!image.HasPixels() || !other.HasPixels())
        throw std::invalid_argument("TPairRows: both pictures need pixels");
    cols_.resize(size_t(width_));
    for (int x = 0; x < width_; ++x)
        cols_[size_t(x)] = int(int64_t(x) * other.Width() / width_);
    rows_.resize(size_t(height_));
    for (int y = 0; y < height_; ++y)
        rows_[size_t(y)] = int(int64_t(y) * other.Height() / height_);
}

TPairRows::TReader::TReader(const TPairRows& pair, int keep)
    : pair_(pair), image_(size_t(std::max(keep, 1))), other_(size_t(std::max(keep, 1))) {}

const TRgba* TPairRows::TReader::Image(int y) {
    return Fetch(image_, y, false);
}

const TRgba* TPairRows::TReader::Other(int y) {
    return Fetch(other_, y, true);
}

namespace {
// The layout a picture's rows can be read in as they are, or nullopt.
std::optional<TLayout> Direct(const TIEBitmap& b) {
    if (b.HasAlphaChannel()) return std::nullopt;
    if (b.PixelFormat() == TIEPixelFormat::ie24RGB) return TLayout::Bgr24;
    if (b.PixelFormat() == TIEPixelFormat::ie32RGB) return TLayout::Bgrx32;
    return std::nullopt;
}
} // namespace

TRowView TPairRows::TReader::ImageView(int y) {
    if (const auto l = Direct(pair_.image_)) return TRowView{pair_.image_.ScanLine(y), *l};
    return TRowView{reinterpret_cast<const uint8_t*>(Image(y)), TLayout::Rgba};
}

TRowView TPairRows::TReader::OtherView(int y) {
    if (const auto l = Direct(pair_.other_); l && pair_.same_)
        return TRowView{pair_.other_.ScanLine(y), *l};
    return TRowView{reinterpret_cast<const uint8_t*>(Other(y)), TLayout::Rgba};
}

const TRgba* TPairRows::TReader::Fetch(std::vector<TSlot>& slots, int y, bool other) {
    TSlot& slot = slots[size_t(y) % slots.size()];
    if (slot.y == y) return slot.row.data();
    slot.row.resize(size_t(pair_.width_));
    if (!other) {
        UnpackRow(pair_.image_, y, slot.row.data());
    } else if (pair_.same_) {
        UnpackRow(pair_.other_, y, slot.row.data());
    } else {
        const int sy = pair_.rows_[size_t(y)];
        if (sy != sourceY_) {
            source_.resize(size_t(pair_.other_.Width()));
            UnpackRow(pair_.other_, sy, source_.data());
            sourceY_ = sy;
        }
        const int* cols = pair_.cols_.data();
        for (int x = 0; x < pair_.width_; ++x)
            slot.row[size_t(x)] = source_[size_t(cols[x])];
    }
    slot.y = y;
    return slot.row.data();
}

} // namespace measure
