/*
 * Inverts the view's bitmap in place, then invalidates its cached drawing.
 */
#include "ImageEnProc.h"

#include "ImageEnView.h"
#include "Negative.h"

void TImageEnProc::Negative() {
    NegativeBitmap(*view_.IEBitmap());
    view_.ImageChanged();
}
