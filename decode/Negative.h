#pragma once
// The negative of a bitmap, in place.

#include "IEBitmap.h"
#include "Progress.h"

#include <sys/types.h>

// Replaces every colour component of bmp by its complement, keeping the pixel format:
// 255 - c for 24-bit (32-bit: the fourth byte kept), every bit for 1-bit, every palette entry
// for palette images, every value for grey. The alpha plane is left alone.
void NegativeBitmap(TIEBitmap& bmp);

// A new bitmap holding the negative of src (as NegativeBitmap would make it, alpha plane
// copied), written while src is read once. Reports src's rows to progress as they are done
// (on the calling thread) and stops with EAbort when it is cancelled. Throws std::bad_alloc.
TIEBitmap NegativeCopy(const TIEBitmap& src, TProgress* progress = nullptr);

// The negative made while the image is decoded, from the rows the reader reports final
// (TProgress::RowsFinal): each band is turned while it is still in the core's cache, and
// the negative is all but done when the decode is. Used on the decoding thread only.
class TNegativeAlongside {
public:
    TNegativeAlongside();
    // For TProgress::RowsFinal. Never throws: a negative that cannot be had here is made by
    // Take.
    void Rows(const TIEBitmap* bitmap, int rows) noexcept;
    // The negative of decoded, as NegativeCopy(decoded, progress) makes it: the rows told of
    // for this very bitmap, and the rest (everything, when they were of another one) now.
    // Throws as NegativeCopy.
    TIEBitmap Take(const TIEBitmap& decoded, TProgress* progress);

private:
    bool Matches(const TIEBitmap& bmp) const;

    const pid_t process_;
    const uint8_t* pixels_ = nullptr; // the told bitmap's first row; null: none
    TIEBitmap negative_;
    int done_ = 0; // rows of negative_ made
};
