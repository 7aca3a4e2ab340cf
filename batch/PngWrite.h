#pragma once
// PNG files of 24-bit pictures, written fast: the rows are filtered and compressed in bands on
// the program's threads, each band deflated on its own (no match reaches back into the band
// before) and ended by a flush to a byte boundary, so that the bands joined are one ordinary
// zlib stream that every PNG reader reads.

#include <QString>
#include <cstdint>
#include <functional>

class TBitmap;
class TIEBitmap;

namespace batch {

// Writes width x height pixels, row y given by row(y) as 3 bytes a pixel in blue, green, red
// order, to path as an 8-bit RGB PNG (replacing the file). row is called from several threads
// at once. Throws EIEError "Cannot write the file "path". reason" when the file cannot be
// written, and std::invalid_argument for a size that is not positive.
void WritePng(const QString& path, int width, int height,
              const std::function<const uint8_t*(int y)>& row);

// The same for a 24-bit bitmap (ie24RGB, alpha plane not written) and for a TBitmap.
void WritePng(const QString& path, const TIEBitmap& picture);
void WritePng(const QString& path, const TBitmap& picture);

} // namespace batch
