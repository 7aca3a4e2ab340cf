#pragma once
// Reading an image file into a new bitmap: the one entry point into the reader registry for
// the view's loader, the open dialog's preview, the tests and the fuzzers.

#include "IEBitmap.h"
#include "Progress.h"

#include <QString>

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
