#pragma once
// The viewer's jobs for its decoder children (Child.h), and the reads that run them.
//   "read"    args: the reader's index in the registry. The reader's Read of the file.
//   "reduced" args: "index box-width box-height zoom". Its ReadReduced for a preview of that
//             size (LoadImage.h: TPreviewSize); values: 1 and the image's full width and
//             height, or 0 when the reader has no reduced image of the file.
//   "apart"   args: the reader's index. Its ReadApart, when its Read threw EReadApart
//             (readers/Registry.h); ReadInChild runs it.
//   "probe"   no file: the text says what the child's sandbox got (Sandbox.h: Describe).

#include "../LoadImage.h"
#include "Job.h"

#include <vector>

namespace sandbox {

std::vector<TJob> ViewerJobs();

// reader.Read(file, out) in a decoder child, as it throws it there (Launcher.h: RunJob).
void ReadInChild(const readers::ImageReader& reader, const readers::TImageSource& file,
                 TIEBitmap& out);
// reader.ReadReduced for a preview of size, in a decoder child.
bool ReadReducedInChild(const readers::ImageReader& reader, const readers::TImageSource& file,
                        const TPreviewSize& size, TIEBitmap& out, int& fullWidth, int& fullHeight);

} // namespace sandbox
