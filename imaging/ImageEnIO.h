#pragma once
// Image file input bound to one view: a successful load replaces the view's image.

#include <QString>

class TImageEnView;

class TImageEnIO {
public:
    explicit TImageEnIO(TImageEnView& view) : view_(view) {}

    // Reads the first image of FileName into the view's image.
    // The extension (any case) picks the reader; if it names none, or that reader fails, the
    // content picks one (only when bCheckUnknown), and the file is read again with it when it
    // differs. The image is decoded into a new bitmap and handed to the view only on success,
    // so on any error the view keeps its image. Returns true when an image was read.
    // Throws EFOpenError ("Cannot open file \"path\". reason") when the file can't be opened,
    // EImageTooLarge past the memory budget, EUnsupportedFormat or ECorruptImage otherwise.
    // Does not change the zoom.
    bool LoadFromFile(const QString& FileName, bool bCheckUnknown = true);

private:
    TImageEnView& view_;
};
