#pragma once
// What one rebuild of the image view's back buffer hands its owner's handler (OnDrawBackBuffer):
// what is rebuilt, where the rows go and what may be deferred. It exists only while the handler
// runs; the view makes it, and every call here is about that one rebuild.
//
// Units: client pixels (device pixels of the view's client area, ViewGeometry.h).

#include "Bitmap.h"
#include "IETypes.h"
#include "PixelOps.h"

#include <QtGlobal>
#include <functional>

class TImageEnView;

// A frame's rows that a handler hands to the view instead of writing the back buffer
// (TRebuild::DeferBackBuffer). Both calls may run on several threads at once for different rows,
// and give the same pixels: Write as 24-bit pixels, Convert as the window's.
struct TFrameRows {
    // Rows [y0, y1), columns [x0, x1) of each, into the same pixels of to (client size).
    std::function<void(int y0, int y1, int x0, int x1, TBitmap& to)> Write;
    // Rows [y0, y1), every column, as 0xFFRRGGBB words: row y0's column 0 at dest, rows
    // destBytesPerLine apart (what ConvertToScreen gives for the pixels Write writes).
    std::function<void(int y0, int y1, uchar* dest, qsizetype destBytesPerLine)> Convert;

    explicit operator bool() const { return bool(Write); }
    // A frame of pieces of rows (PixelOps.h: WritePieces, ConvertPieces).
    static TFrameRows Of(TRowPieces rows);
};

class TRebuild {
public:
    TRebuild(const TRebuild&) = delete;
    TRebuild& operator=(const TRebuild&) = delete;

    // The part of the back buffer this rebuild restored, which is all the screen will take from
    // it: the whole client area except after TImageEnView::Update(changed). The handler draws
    // only inside it, or calls Widen() before drawing anything.
    TRect Rect() const;
    // Before the handler draws: makes this rebuild a full one (the whole client area shown, the
    // view's drawing restored everywhere unless the view's SetOwnerFills is on).
    void Widen();
    // Whether the view restored its drawing inside Rect() (always, unless SetOwnerFills is
    // on: then Rect() holds the last frame, or undefined pixels after a size change or where
    // the last frame was left to pieces, and the handler writes every pixel of it itself).
    bool Restored() const;
    // The back buffer, exactly the client size.
    TBitmap& BackBuffer();
    // The view's own drawing (background and sampled image, pane size: client size with one
    // pane); rows [y0, y1) of it are valid once DrawRows(y0, y1) has returned.
    const TBitmap& Drawing() const;

    // From any thread, for rows no other thread asks for at the same time: makes rows [y0, y1)
    // of Drawing() valid. With SetOwnerFills on and point sampling, a rebuild that draws anew
    // leaves the drawing's rows to the first call that asks for them, so that a handler can draw
    // each band of its frame while the band is in the core's cache; the rows no one asked for
    // are drawn after the handler. Otherwise, and for rows already drawn, it does nothing.
    void DrawRows(int y0, int y1);
    // On the GUI thread: the handler reads no row of Drawing() it has not asked for with
    // DrawRows() (it has the pixels from elsewhere), so the rows nobody asked for are not drawn
    // after it. They are drawn when a later rebuild asks for them or does not defer, or when
    // the view's Drawing() is read outside a rebuild; a drawing begun anew first never draws
    // them. Defers only the rows of a point-sampled drawing left to DrawRows(); a smooth render
    // is made after the handler as usual.
    void DeferDrawing();
    // On the GUI thread, before anything reads Drawing(): with SetOwnerFills on and smooth
    // reduction, a rebuild that draws anew leaves the render of the image into the drawing (its
    // background is drawn) to the first DrawRows() call, or to this one, which hands it to the
    // caller: it returns the drawing, into which the caller must render the image at the view's
    // render rectangles with its RenderFilter() before it reads a row or returns. Otherwise
    // (nothing left to render) null.
    TBitmap* TakeDrawingRender();
    // From any thread: rows [y0, y1) of Rect() are final in the back buffer, so the paint under
    // way may show them now, while they are still in the core's cache. It does so only where
    // the paint writes the window's pixels directly and may write all of Rect(), and not after
    // Widen() widened a partial rebuild; when every row of it has been reported exactly once,
    // the paint converts no more of it. Otherwise it does nothing.
    void ShowRows(int y0, int y1);
    // On the GUI thread, before any row is shown: a handler that has every pixel of a full
    // rebuild as rows it can write or convert at any time (TFrameRows) may hand them over
    // instead of writing the back buffer. What they read must stay unchanged until the back
    // buffer is next rebuilt whole. True when the view takes them: the handler then writes
    // nothing into the back buffer and passes every row to ShowPieces(); the view writes the
    // back buffer from them only when it is read (BackBuffer() outside a rebuild, a paint that
    // shows more of it than it rebuilds), and only where no rebuild of a part has written it
    // since. False, when the rebuild is a part or its rows cannot go straight to the window:
    // the handler writes the back buffer itself.
    bool DeferBackBuffer(TFrameRows rows);
    // The same for a frame of pieces of rows.
    bool DeferBackBuffer(TRowPieces rows) {
        return DeferBackBuffer(TFrameRows::Of(std::move(rows)));
    }
    // From any thread, after DeferBackBuffer() returned true: rows [y0, y1) of the handed-over
    // rows go to the window now, as ShowRows() would show them.
    void ShowPieces(int y0, int y1);

private:
    friend class TImageEnView;
    explicit TRebuild(TImageEnView& view) : view_(view) {}
    TImageEnView& view_;
};
