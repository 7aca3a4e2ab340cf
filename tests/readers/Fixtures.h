#pragma once
// Small images for the reader tests, written into a temporary folder by library writers
// (OpenImageIO, Qt) or by small writers of our own for the formats no library here writes.
//
// Every fixture shows one of a few reference pictures, 32 x 16 pixels in four 16 x 8
// quadrants, so one table of expected values serves every format.

#include "IEBitmap.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace fixtures {

constexpr int W = 32, H = 16;

enum class Picture {
    Rgb,       // red, green / blue, white
    Rgba,      // those colours with alpha 255, 128 / 32, 200
    Grey,      // 0, 85 / 170, 255
    GreyAlpha, // those greys with the alpha of Rgba
    BlackWhite // black, white / white, black
};

// The colour and alpha of the reference picture at (x, y).
TRGB24 Colour(Picture p, int x, int y);
uint8_t Alpha(Picture p, int x, int y);
bool HasAlpha(Picture p);

// A folder that lives as long as the test program.
QString TempDir();
QString TempPath(const std::string& name);
// Committed fixtures.
QString DataPath(const std::string& name);

void WriteFile(const QString& path, std::span<const uint8_t> bytes);
void WriteFile(const QString& path, const QByteArray& bytes);
std::vector<uint8_t> ReadFile(const QString& path);

// Interleaved samples of picture p, in red, green, blue (, alpha) order or grey (, alpha).
std::vector<uint8_t> Samples(Picture p);
int Channels(Picture p);

// Writes picture p through OpenImageIO with the writer its extension names. bits: sample
// size (1, 8, 16; 32 for float). Extra string or int attributes go to the file's spec.
struct Attr {
    std::string name;
    std::string text;
    int number = 0;
    bool isText = false;
};
bool WriteWithOiio(const QString& path, Picture p, int bits = 8, std::vector<Attr> attrs = {},
                   int tile = 0);

// Qt's writers: WBMP of BlackWhite; a cursor of Rgba (an icon written by OpenImageIO, its
// directory patched to say type 2 with a hot spot).
bool WriteWbmp(const QString& path);
bool WriteCur(const QString& path);

// Our own writers.
// PCX: bits per plane and planes as stored; rle or plain. Palette images show Rgb through a
// palette whose entries 0..3 are red, green, blue, white (in the header for up to 16 colours,
// after the data for 256); 8 x 1 without palette shows Grey; 1 x 1 shows BlackWhite; 8 x 3
// shows Rgb, 8 x 4 Rgba.
std::vector<uint8_t> MakePcx(int bits, int planes, bool rle = true, bool vgaPalette = true,
                             int width = W, int height = H);
// DCX holding the given pages.
std::vector<uint8_t> MakeDcx(const std::vector<std::vector<uint8_t>>& pages);
// PBM (binary) of BlackWhite.
std::vector<uint8_t> MakePbm();
// BMP 1 bit per pixel (BlackWhite), bottom-up; a header claiming another size when given.
std::vector<uint8_t> MakeBmp1(int claimWidth = W, int claimHeight = H);
// DICOM secondary capture, uncompressed: Grey (8 bit) or Rgb.
std::vector<uint8_t> MakeDicom(Picture p);
// Metafiles drawing Rgb as four rectangles, 32 x 16 pixels at 96 dpi.
std::vector<uint8_t> MakeWmf();
std::vector<uint8_t> MakeEmf();
// Linear DNG with the Rgb picture.
std::vector<uint8_t> MakeDng();
// Uncompressed RGB TIFF holding the 32 x 16 Rgb picture; the header claims width x height.
std::vector<uint8_t> MakeTiffClaiming(uint32_t width, uint32_t height);
// PNG of Rgb with the IHDR claiming width x height (the data stays 32 x 16).
std::vector<uint8_t> MakePngClaiming(uint32_t width, uint32_t height);

// The pixel format's name as the code spells it, for test messages.
const char* FormatName(TIEPixelFormat f);

} // namespace fixtures
