#pragma once
// The merged image of Photoshop files (PSD and PSB): the "image data" section at the end of
// the file, which Photoshop writes as the flattened picture. The layer records before it are
// skipped by their length, so layers in any compression (ZIP among them) do not matter.
//
// Read here: bitmap (1 bit, ie1g), greyscale (8 and 16 bits, ie8g), indexed (8 bits, ie8p),
// RGB and CMYK (8 and 16 bits, ie24RGB), raw or RLE (PackBits). 16-bit samples become
// v * 255 / 65535, rounded. CMYK without a profile becomes R = C x K / 255 on the stored
// (inverted) samples, rounded, as CMYK JPEGs are converted. An embedded ICC profile (image
// resource 1039) converts grey, RGB and CMYK to sRGB (see ColourProfile.h); one that cannot be
// used, or a damaged resource block, leaves the pixels as stored. The merged image has an alpha
// plane when the layer count is negative (its first extra channel is the transparency of the
// merged result); its colours are stored blended over white, which is undone:
// c = (stored - (255 - a)) x 255 / a, rounded, within 0 to 255. Other extra channels (saved
// selections) are ignored. With a profile, alpha is undone before the conversion, in CMYK on
// the inks (white is no ink).
// Everything else (32-bit, Lab, duotone, multichannel, a ZIP-compressed merged image, a file
// that ends before its merged image) is left to OpenImageIO in a decoder child, and a file that
// neither reads is damaged. A file saved without "maximise compatibility" holds whatever
// merged image its writer stored, and that is what is shown.

#include "../IEBitmap.h"
#include <cstdint>
#include <span>

namespace readers {

// "8BPS", version 1 (PSD) or 2 (PSB).
bool IsPsd(std::span<const uint8_t> head);

// Decodes the merged image of a PSD or PSB file held in memory. The budget and the data
// the header claims are checked before anything is allocated. Throws ENotMyFormat,
// ECorruptImage, EUnsupportedFormat (kinds of file read only by the library) and
// EImageTooLarge, naming "PSD"; out is written only on success.
void DecodePsd(std::span<const uint8_t> file, TIEBitmap& out);

} // namespace readers
