#pragma once
// The read of the image as loaded that every Open makes, also the one begun ahead of the window.

#include "IEBitmap.h"

#include <QString>

class TProgress;
class TNegativeAlongside;

namespace split {

// Reads path into image with its negative, as two steps of progress: the decode (with the
// negative made alongside from the rows the reader reports final; alongside must be progress's
// RowsFinal), then the rest of the negative. Throws what LoadImageFile throws.
void ReadImageWithNegative(const QString& path, TProgress& progress, TNegativeAlongside& alongside,
                           TIEBitmap& image, TIEBitmap& negative);

} // namespace split
