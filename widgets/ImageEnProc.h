#pragma once
// Image processing bound to one view; works on the view's image in place.

class TImageEnView;

class TImageEnProc {
public:
    explicit TImageEnProc(TImageEnView& view) : view_(view) {}
    // Negative of the view's whole image (NegativeBitmap), then ImageChanged(). Keeps no undo
    // copy.
    void Negative();

private:
    TImageEnView& view_;
};
