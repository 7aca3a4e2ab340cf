#pragma once
// Image processing bound to one view; works on the view's image in place.

class TImageEnView;
class TIEBitmap;

// Replaces every colour component of bmp by its complement, keeping the pixel format:
// 255 - c for 24-bit (32-bit: the fourth byte kept), every bit for 1-bit, every palette entry
// for palette images, every value for grey. The alpha plane is left alone.
void NegativeBitmap(TIEBitmap& bmp);

class TImageEnProc {
public:
    explicit TImageEnProc(TImageEnView& view) : view_(view) {}
    // Negative of the view's whole image, then ImageChanged(). Keeps no undo copy.
    void Negative();

private:
    TImageEnView& view_;
};
