#pragma once
// Writers of PCX files from a QImage: 8-bit palette, 24-bit in three planes, one bit; each line
// run-length coded (or not, for the 24-bit one), padded to an even byte count as the format
// asks.

#include <QByteArray>
#include <QImage>

#include <algorithm>
#include <cstdint>
#include <vector>

// Appends line run-length coded to out (a QByteArray or a byte vector): runs of up to 63, a
// count byte before any run longer than one and before any byte that would read as a count.
template <class Out> void AppendPcxRle(Out& out, const std::vector<uint8_t>& line) {
    using Byte = typename Out::value_type;
    for (size_t i = 0; i < line.size();) {
        size_t run = 1;
        while (i + run < line.size() && run < 63 && line[i + run] == line[i])
            ++run;
        if (run > 1 || line[i] >= 0xC0) out.push_back(Byte(0xC0 | run));
        out.push_back(Byte(line[i]));
        i += run;
    }
}

inline QByteArray PcxHeader(int w, int h, int bits, int planes, int bytesPerLine, bool rle = true) {
    QByteArray hd(128, '\0');
    const auto le16 = [&](int at, int v) {
        hd[at] = char(v & 0xFF);
        hd[at + 1] = char((v >> 8) & 0xFF);
    };
    hd[0] = 0x0A;
    hd[1] = 5;
    hd[2] = rle ? 1 : 0;
    hd[3] = char(bits);
    le16(8, w - 1);
    le16(10, h - 1);
    le16(12, 72);
    le16(14, 72);
    hd[65] = char(planes);
    le16(66, bytesPerLine);
    le16(68, 1);
    return hd;
}

// 8 bits per pixel with the image's colour table after the pixels.
inline QByteArray Pcx8(const QImage& src) {
    const QImage img = src.convertToFormat(QImage::Format_Indexed8);
    const int w = img.width(), h = img.height(), bpl = (w + 1) & ~1;
    QByteArray out = PcxHeader(w, h, 8, 1, bpl);
    for (int y = 0; y < h; ++y) {
        std::vector<uint8_t> line(size_t(bpl), 0);
        std::copy_n(img.constScanLine(y), w, line.begin());
        AppendPcxRle(out, line);
    }
    out.append(char(0x0C));
    for (int i = 0; i < 256; ++i) {
        const QRgb c = i < img.colorCount() ? img.color(i) : 0;
        out.append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c)));
    }
    return out;
}

// 24 bits per pixel: each line as its red, green and blue planes.
inline QByteArray Pcx24(const QImage& img, bool rle = true) {
    const int w = img.width(), h = img.height(), bpl = (w + 1) & ~1;
    QByteArray out = PcxHeader(w, h, 8, 3, bpl, rle);
    out.reserve(out.size() + 3 * bpl * h);
    std::vector<uint8_t> line(static_cast<size_t>(bpl));
    for (int y = 0; y < h; ++y)
        for (int plane = 0; plane < 3; ++plane) {
            std::fill(line.begin(), line.end(), 0);
            for (int x = 0; x < w; ++x) {
                const QRgb c = img.pixel(x, y);
                line[size_t(x)] = uint8_t(plane == 0 ? qRed(c) : plane == 1 ? qGreen(c) : qBlue(c));
            }
            if (rle)
                AppendPcxRle(out, line);
            else
                out.append(reinterpret_cast<const char*>(line.data()), bpl);
        }
    return out;
}

// One bit per pixel: white where the image is light.
inline QByteArray Pcx1(const QImage& mono) {
    const int w = mono.width(), h = mono.height(), bpl = ((w + 15) / 16) * 2;
    QByteArray out = PcxHeader(w, h, 1, 1, bpl);
    for (int y = 0; y < h; ++y) {
        std::vector<uint8_t> line(size_t(bpl), 0);
        for (int x = 0; x < w; ++x)
            if (qGray(mono.pixel(x, y)) > 127) line[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        AppendPcxRle(out, line);
    }
    return out;
}

// A w x h 24-bit PCX, not run-length coded, of a gradient: red along x, green along y.
inline QByteArray GradientPcx(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = qRgb(x * 255 / w, y * 255 / h, (x + y) & 0xFF);
    }
    return Pcx24(img, false);
}
