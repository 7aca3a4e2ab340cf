#pragma once
// Reading an image file into a new bitmap: the one entry point into the reader registry for
// the view's loader, the open dialog's preview, the tests and the fuzzers.

#include "IEBitmap.h"
#include "Progress.h"

#include <QString>
#include <utility>

// Reads the first image of FileName into a new bitmap.
// The extension (any case) picks the reader; if it names none, or that reader fails, the
// content picks one (only when bCheckUnknown), and the file is read again with it when it
// differs. Throws EFOpenError ("Cannot open file \"path\". reason") when the file can't be
// opened, EImageTooLarge past the memory budget, EUnsupportedFormat or ECorruptImage otherwise;
// nothing is returned then.
// progress, when given, is the current one of this thread for the read: readers report the
// rows they decode to it, and a Cancel() of it ends the read with EAbort.
TIEBitmap LoadImageFile(const QString& FileName, bool bCheckUnknown = true,
                        TProgress* progress = nullptr);

// Whether LoadImageFile(FileName) reads it with the PNG or the JPEG reader alone: the reader
// of its content, and of its extension too when that names one. Those need nothing of Qt but its
// core, so such a file can be read before the application object exists. False when the file
// cannot be opened.
bool ReadsAsPngOrJpeg(const QString& FileName);

// What a preview needs of an image: with Zoom > 0 at least Zoom times its size, else at least
// a box of BoxWidth x BoxHeight pixels (never more than the image's own size).
struct TPreviewSize {
    int BoxWidth = 0;
    int BoxHeight = 0;
    double Zoom = 0;
};

// The fewest pixels (width, height) a preview of an image of Width x Height pixels needs.
std::pair<int, int> PreviewMinimum(const TPreviewSize& size, int Width, int Height);

// A preview's image: Bitmap may be smaller than the image, whose full (upright) size is
// FullWidth x FullHeight.
struct TPreviewImage {
    TIEBitmap Bitmap;
    int FullWidth = 0;
    int FullHeight = 0;
};

// Reads FileName for a preview at least PreviewMinimum(size, ...) large, upright and through
// its profile as an Open shows it, by the reduced read of the reader its content names
// (ImageReader::ReadReduced): an embedded thumbnail large enough (JPEG's EXIF thumbnail,
// PSD's thumbnail resource, HEIF's and AVIF's thumbnail items), else the smallest reduced
// resolution the file holds that is large enough (TIFF's reduced-resolution pages, TIFF and
// DDS MIP levels), else JPEG's scaled decoding (by 1/2, 1/4 or 1/8). The header is checked
// first as an Open checks it (the memory budget for the whole image, the data it claims), and
// what the preview decodes against the budget before it is allocated. Every other file as
// LoadImageFile(FileName, true, progress) reads it, errors included.
TPreviewImage LoadPreviewFile(const QString& FileName, const TPreviewSize& size,
                              TProgress* progress = nullptr);
