#pragma once
// Turning a decoded image upright: the eight orientations of EXIF (and of TIFF's Orientation
// tag, of HEIF and of JPEG XL, which use the same numbers).
//
// Memory: mirrors and the half turn (2, 3, 4) work in place. The orientations that swap width
// and height (5 to 8) build the turned planes beside the stored ones and then drop those, so
// for a moment the image is held twice: the readers' memory budget (MemoryBudget.h) counts one
// copy, and the budget is a sixteenth of physical memory, so the second copy is the same
// headroom a decoder's own buffer next to the bitmap already takes.

#include "IEBitmap.h"

// 1: as stored; 2: mirrored left to right; 3: turned half way; 4: mirrored top to bottom;
// 5: mirrored along the top-left to bottom-right diagonal (transposed); 6: stored turned a
// quarter counter-clockwise, so shown turned a quarter clockwise; 7: mirrored along the other
// diagonal; 8: shown turned a quarter counter-clockwise. Only 1 to 8 mean anything.
inline bool IsOrientation(int orientation) {
    return orientation >= 1 && orientation <= 8;
}
inline bool SwapsSides(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

// Rearranges bmp's pixels (every pixel format) and its alpha plane as orientation says, so
// that it shows the picture upright; the palette stays. A value outside 1 to 8 leaves bmp as
// it is. Throws std::bad_alloc (bmp unchanged) when the second buffer cannot be had, and
// EAbort (bmp of no use) when the thread's current progress (Progress.h) is cancelled meanwhile.
void ApplyOrientation(TIEBitmap& bmp, int orientation);
