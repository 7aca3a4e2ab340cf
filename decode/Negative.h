#pragma once
// The negative of a bitmap, in place.

#include "IEBitmap.h"
#include "Progress.h"

#include <memory>

// Replaces every colour component of bmp by its complement, keeping the pixel format:
// 255 - c for 24-bit (32-bit: the fourth byte kept), every bit for 1-bit, every palette entry
// for palette images, every value for grey. The alpha plane is left alone.
void NegativeBitmap(TIEBitmap& bmp);

// A new bitmap holding the negative of src (as NegativeBitmap would make it, alpha plane
// copied), written while src is read once. Reports src's rows to progress as they are done
// (on the calling thread) and stops with EAbort when it is cancelled. Throws std::bad_alloc.
TIEBitmap NegativeCopy(const TIEBitmap& src, TProgress* progress = nullptr);

// The negative made while the image is decoded, from the rows the reader reports final
// (TProgress::RowsFinal), on a thread of its own: when the decode ends the negative is all but
// done, and the decoding thread has not waited for any of it.
//
// A reader that reports the rows of a bitmap must report a null bitmap before that bitmap
// can go (RetractFinalRowsOnThrow): until then the thread here may be reading it.
class TNegativeAlongside {
public:
    TNegativeAlongside();
    // Stops the thread.
    ~TNegativeAlongside();
    TNegativeAlongside(const TNegativeAlongside&) = delete;
    TNegativeAlongside& operator=(const TNegativeAlongside&) = delete;

    // For TProgress::RowsFinal, on the decoding thread. Never throws (a negative that cannot
    // be had here is made by Take); a null bitmap returns once nothing here reads the last
    // one any more.
    void Rows(const TIEBitmap* bitmap, int rows) noexcept;
    // On the decoding thread: the negative of decoded, as NegativeCopy(decoded, progress)
    // makes it: the rows told of for this very bitmap, and the rest (everything, when they
    // were of another one) now. Throws as NegativeCopy.
    TIEBitmap Take(const TIEBitmap& decoded, TProgress* progress);

private:
    struct Shared;
    void Work();

    std::unique_ptr<Shared> shared_;
};
