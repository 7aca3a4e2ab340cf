#pragma once
// Image file input bound to one view: a successful load replaces the view's image.

#include <QString>

class TImageEnView;

class TImageEnIO {
public:
    explicit TImageEnIO(TImageEnView& view) : view_(view) {}

    // Reads the first image of FileName (LoadImageFile) and makes it the view's image, then
    // ImageChanged(). On any error (the exceptions of LoadImageFile) the view keeps its image.
    // Does not change the zoom.
    void LoadFromFile(const QString& FileName, bool bCheckUnknown = true);

private:
    TImageEnView& view_;
};
