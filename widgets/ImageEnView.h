#pragma once
// The image view: shows one TIEBitmap at a zoom and scroll position, through a 24-bit back
// buffer that is rebuilt when something it shows changes and patched by the owner's
// OnDrawBackBuffer handler before it reaches the screen.
//
// Geometry: ViewGeometry.h holds all of it (zoom, scroll, the image <-> client conversions);
// the view keeps the zoom and the scroll position and answers every query from there, so
// drawing, hit tests and the two halves of a comparison agree.
//
// Painting: the view keeps its own drawing (background and sampled image, client size) apart
// from the back buffer. The drawing is made anew only after a change of image, background,
// zoom, scroll position or client size; a rebuild that follows an Update() alone copies it
// into the back buffer, so a repaint for the owner's sake (a divider move) re-samples nothing.
// An owner that knows its patch changed only a few columns asks with Update(changed): the
// rebuild then restores and shows only that part, and the back buffer keeps the last frame
// elsewhere. The patched back buffer is converted once, straight into the window's pixels
// where the window's buffer takes 32-bit pixels and the widget lies on whole device pixels,
// else through QPainter, one buffer pixel to one device pixel; a paint converts only what it
// must show.
//
// Units: client pixels are device pixels (ClientWidth()), at any device pixel ratio; only the
// QWidget interface (geometry, event positions as Qt delivers them) uses the widget's own
// device-independent pixels, and ToClient() is the one conversion from them.
//
// Panes: the client area shows the image in one pane (the default: everything below is as if
// there were no panes) or in two (SetPaneLayout), each at the one geometry whose client is a
// pane (ViewGeometry.h, TPanes). The geometry's queries (GetRenderRectangles, VisibleRect, the
// conversions) and the view's drawing are in pane pixels; the back buffer, the mouse events and
// Update(changed) in client pixels; Panes().At() maps a client pixel to its pane.
//
// Where it lives: ImageEnView.cpp (image, settings, zoom and scroll), ViewPainting.cpp (the
// back buffer, the drawing, rebuilds and paints, TRebuild), ViewInput.cpp (mouse, wheel, keys,
// drops).

#include "Bitmap.h"
#include "IEBitmap.h"
#include "IETypes.h"
#include "PixelOps.h"
#include "ViewGeometry.h"
#include "ViewRebuild.h"

#include <QList>
#include <QRegion>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class QPainter;
class TImageEnIO;
class TImageEnProc;

// Mouse interaction set: bit n set means the member with ordinal n is in the set.
using TIEMouseInteract = uint32_t;
// Pan mode is the only interaction; its ordinal stays 1 as in the original set.
enum TIEMouseInteractItems { miScroll = 1 };
constexpr TIEMouseInteract MouseInteractSet(TIEMouseInteractItems item) {
    return 1u << item;
}

// Kinds of view change reported by OnViewChange.
enum TViewChangeKind { vcScroll = 0, vcZoom = 1 };

enum TIEMouseWheelAction { iemwNone, iemwZoom };
enum TIEMouseWheelZoomPosition { iemwCenter, iemwMouse };
enum TIEMouseWheelVariation { iemwAbsolute, iemwPercentage };
struct TIEMouseWheelParams {
    TIEMouseWheelAction Action = iemwZoom;
    TIEMouseWheelZoomPosition ZoomPosition = iemwMouse;
    TIEMouseWheelVariation Variation = iemwPercentage;
    int Value = 8;
    bool InvertDirection = false;
};

class TImageEnView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(uint Background READ Background WRITE SetBackground)

public:
    explicit TImageEnView(QWidget* parent = nullptr);
    ~TImageEnView() override;

    // Colour drawn solid wherever the image does not cover the client area (0x00BBGGRR).
    TColor Background() const { return background_; }
    void SetBackground(TColor c);

    // The view's image; the object lives as long as the view. Starts as a 1 x 1 24-bit
    // placeholder. After changing it in place, call ImageChanged().
    TIEBitmap* IEBitmap() { return bitmap_.get(); }
    const TIEBitmap* IEBitmap() const { return bitmap_.get(); }
    // Tells the view its image has new contents or size: zoom and scroll position pulled into
    // range (OnViewChange for what moved) and a rebuild requested. Does not paint.
    void ImageChanged();
    // Counts the calls of ImageChanged(): while it stays the same, so do the image's pixels.
    uint64_t ImageGeneration() const { return imageGeneration_; }

    TImageEnIO& IO();
    TImageEnProc& Proc();

    // Smooth reduction, off at first: below 100 % the view draws its image with
    // TIEResampleFilter::rfAreaAverage, at 100 % and above with point sampling either way. A
    // change redraws at the next paint (a full rebuild).
    bool Smooth() const { return smooth_; }
    void SetSmooth(bool on);
    // The filter the view draws with at its current zoom; an owner drawing another image at the
    // render rectangles uses it too, so that both agree.
    TIEResampleFilter RenderFilter() const;

    // Mouse wheel (MouseWheelParams at their defaults): the vertical deltas are summed and
    // every 120 units (one notch) of the sum are one step, so a high-resolution wheel or a
    // touchpad zooms as fast as a notched wheel; away from the user zooms out, towards the user
    // in. Each step is one StepZoom. The image pixel under the pointer stays under it as far as the
    // scroll range allows; an axis whose zoomed image is smaller than the client is centred.
    // Events with only a horizontal delta are ignored, except with Alt held, where X11 turns
    // the vertical wheel into a horizontal one.
    TIEMouseWheelParams& MouseWheelParams() { return wheel_; }

    // The back buffer: exactly ClientWidth x ClientHeight after each rebuild. Outside a
    // rebuild, one that a handler left to its pieces (DeferBackBuffer) is written first.
    TBitmap& BackBuffer();

    // The client area in device pixels: the widget's size times its device pixel ratio,
    // rounded. Every client coordinate of this class (geometry, back buffer, the mouse events'
    // X and Y, Update(changed)) is a device pixel, so 100 % shows one image pixel per device
    // pixel.
    int ClientWidth() const;
    int ClientHeight() const;
    // A position in the widget's own (device-independent) coordinates as the client pixel that
    // holds it: the one conversion of event positions.
    QPoint ToClient(QPointF p) const;

    // Zoom in percent, > 0.
    double Zoom() const { return zoom_; }
    // Sets the zoom about the middle of the pane (the image point there stays put as
    // far as the scroll range allows), capped at MaxZoom(). Throws EIEError for a zoom that is
    // not a positive number. An unchanged value does nothing; a change raises
    // OnViewChange(vcZoom), then OnViewChange(vcScroll) if the scroll position moved, and
    // requests a rebuild.
    void SetZoom(double z);
    // The largest zoom the view allows for its current image: the zoomed image's larger side
    // stays at most 2^30 pixels (max(W, H) * Z / 100 <= 2^30), so every client and zoomed
    // coordinate fits 32 bits, and one image pixel covers at most 1000 x 1000 client pixels
    // (Z <= 100000). The wheel
    // and SetZoom never go past it; ImageChanged() and Update() pull a larger zoom back to it
    // (OnViewChange(vcZoom)).
    double MaxZoom() const;
    // Scroll position in zoomed pixels; setters clamp into range, raise OnViewChange(vcScroll)
    // when the position actually changes, and request a rebuild.
    int ViewX() const { return viewX_; }
    int ViewY() const { return viewY_; }
    void SetViewXY(int x, int y);

    // One zoom step (the wheel's and the +/- keys'), in (steps > 0) or out, |steps| times:
    // step = max(1, Value * Z / 100 rounded half to even) with MouseWheelParams' percentage
    // variation (Value itself with the absolute one); a result <= 0 ends the stepping, one
    // above MaxZoom() is capped. The image point under pane pixel anchor (a client pixel with
    // one pane) stays put as far as the scroll range allows.
    void StepZoom(int steps, QPoint anchor);

    // Zooms so the whole image fits a pane (StretchSmall: also enlarging small images):
    // Z = 100 * min(PaneWidth / W, PaneHeight / H), not rounded; without
    // StretchSmall at most 100. Images under 2 pixels wide or high, a client area of no
    // pixels, and a result equal to the current zoom leave everything alone. A changed zoom
    // raises OnViewChange(vcZoom) (then vcScroll if the scroll position moved) and then
    // repaints at once, so OnDrawBackBuffer runs inside Fit when the view is visible.
    void Fit(bool StretchSmall = true);

    // Requests a full rebuild of the back buffer at the next paint; merges with other requests.
    // Pulls the scroll position into range first (OnViewChange(vcScroll) if it moved).
    void Update();
    // Update() for an owner whose patch of the back buffer differs from the last rebuild's only
    // inside `changed` (client pixels, clipped to the client area). When nothing else has
    // asked for a rebuild since, the next one restores the view's drawing only inside the
    // union of such requests, keeps the last frame elsewhere, and only that part reaches the
    // screen; any other request makes it a full rebuild. OnDrawBackBuffer is raised either way.
    // At a whole device pixel ratio above 1, each request is widened to the device pixels of the
    // widget pixels it touches (the least the screen can be asked to take).
    void Update(const TRect& changed);
    // Off at first. With it on, no rebuild restores the view's drawing into the back buffer:
    // TRebuild::Rect() holds the last frame when OnDrawBackBuffer runs, and the handler writes
    // every pixel of it itself (from the drawing where the frame shows the view's drawing), so
    // that each repainted pixel is written once. TRebuild::Widen() then only widens the
    // rectangle.
    void SetOwnerFills(bool on) { ownerFills_ = on; }
    // The view's own drawing (background and sampled image, pane size) that a rebuild
    // restores, outside a rebuild (during one: TRebuild::Drawing()). Rows a handler left with
    // TRebuild::DeferDrawing() are drawn first (unless the image, zoom or scroll position has
    // changed since: the next rebuild draws anew).
    const TBitmap& Drawing();
    // The part of the back buffer the last rebuild restored (TRebuild::Rect()).
    TRect LastRebuildRect() const { return rebuildRect_; }
    // Whether the back buffer is still to be written from a handler's rows.
    bool BackBufferDeferred() const { return bool(backRows_); }

    // One pane at first. A change keeps the image point at the middle of the pane at the middle
    // of the new pane as far as the scroll range allows (OnViewChange(vcScroll) when the scroll
    // position moves) and requests a full rebuild; the view's drawing is made anew at the new
    // pane size.
    TPaneLayout PaneLayout() const { return paneLayout_; }
    void SetPaneLayout(TPaneLayout layout);
    // The panes of the client area now, and the size of each (the geometry's client).
    TPanes Panes() const;
    int PaneWidth() const;
    int PaneHeight() const;

    // The view's geometry now, of the pane's size, and its queries (each as TViewGeometry's,
    // ViewGeometry.h), in pane pixels: the sampler rectangles at which
    // TIEBitmap::RenderToTBitmapEx into a bitmap of the pane's size draws exactly what the view
    // draws in a pane (render only into bitmaps of about the pane's size: the extent can be far
    // larger), the pane pixels the image covers, and the conversions between image and pane
    // columns and rows.
    TViewGeometry Geometry() const;
    TRenderRects GetRenderRectangles() const;
    TRect VisibleRect() const;
    int XBmp2Scr(int x) const;
    int YBmp2Scr(int y) const;
    int XScr2Bmp(int x) const;
    int YScr2Bmp(int y) const;

    // Empty or MouseInteractSet(miScroll) (pan mode). Writing the current value does nothing;
    // a change restores the normal cursor and calls Update(). In pan mode a left press
    // records pointer and scroll position, each move with the left button down sets the
    // scroll position to the recorded one minus the pointer's offset, the release applies it
    // once more; from the press to the release the hand cursor shows over the whole
    // application when the zoomed image is larger than the client area. Arrow keys scroll
    // by 1 client pixel, 10 with Shift, in any mode.
    TIEMouseInteract MouseInteractGeneral() const { return mouseInteract_; }
    void SetMouseInteractGeneral(TIEMouseInteract v);

    // How long a release waits for the press of an auto-repeat pair, in milliseconds.
    static constexpr int KeyReleaseGrace() { return 150; }

    // Number of back-buffer rebuilds so far (each raised OnDrawBackBuffer once).
    int RebuildCount() const { return rebuildCount_; }
    // Number of times the view began drawing its image anew into its own drawing
    // (<= RebuildCount()); rows left by DeferDrawing() may be drawn later, or never.
    int DrawCount() const { return drawCount_; }
    // Number of paints that wrote the back buffer straight into the window's pixels; the others
    // went through QPainter.
    int DirectShowCount() const { return directShowCount_; }

signals:
    // Raised inside a paint after the view drew background and image into BackBuffer(),
    // before the buffer is shown; only when the buffer was rebuilt. rebuild lives as long as
    // the handlers run.
    void OnDrawBackBuffer(TRebuild& rebuild);
    // Raised after every actual change of zoom (vcZoom) or scroll position (vcScroll), before
    // the rebuild that shows it.
    void OnViewChange(int Change);
    // Mouse events, client coordinates; raised before the view's own handling of the event.
    void OnMouseDown(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    void OnMouseMove(Qt::KeyboardModifiers Shift, int X, int Y);
    void OnMouseUp(Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    // Key events while the view has the focus; Key is a Qt::Key. Auto-repeated presses raise
    // OnKeyDown again; auto-repeat releases raise nothing. A release that Qt could not tell
    // from a real one (the X server's auto-repeat sends release and press pairs, which a busy
    // program can read in separate batches) raises OnKeyUp only once KeyReleaseGrace()
    // milliseconds have passed without a press of the same key; such a press cancels it. A
    // release or press of another key raises a pending OnKeyUp at once, first.
    void OnKeyDown(int Key, Qt::KeyboardModifiers Shift);
    void OnKeyUp(int Key, Qt::KeyboardModifiers Shift);
    // Files dropped on the view at client point (X, Y). A drag is accepted only while every
    // address it carries is a local file; a drop delivers whatever addresses it carries.
    void OnDropFiles(const QList<QUrl>& Urls, int X, int Y);

protected:
    // Takes Tab (without Ctrl or Alt) as its own key before Qt's focus chain would move the
    // focus with it, so that Tab can be held over the view like any other key.
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragMoveEvent(QDragMoveEvent*) override;
    void dropEvent(QDropEvent*) override;
    void timerEvent(QTimerEvent*) override;

private:
    friend class TRebuild;
    // TRebuild's calls, valid only while OnDrawBackBuffer runs.
    void WidenRebuild();
    void DrawRows(int y0, int y1);
    TBitmap* TakeDrawingRender();
    void ShowRows(int y0, int y1);
    bool DeferBackBuffer(TFrameRows rows);
    void ShowPieces(int y0, int y1);
    // Takes zoom z and scroll position (x, y) (in range), raises OnViewChange(vcZoom), then
    // vcScroll when the position moved, and leaves the drawing to be made anew at the next
    // rebuild.
    void MoveTo(double z, int x, int y);
    // Pulls zoom (to MaxZoom()) and scroll position into range, raising OnViewChange for what
    // moved when notify is set.
    void ClampScroll(bool notify);
    // The view's drawing is valid and both it and the back buffer have the client size.
    bool FrameIsCurrent() const;
    // A rebuild that restores the view's drawing inside area (the whole client area when it
    // has to be drawn anew) and raises OnDrawBackBuffer.
    void RebuildBackBuffer(TRect area);
    // Background and image into drawing_, at the current geometry and client size (with
    // SetOwnerFills on and point sampling only set up, for DrawRows()).
    void RedrawDrawing();
    // Draws the rows of drawing_ that DrawRows() has not drawn yet.
    void FinishDrawing();
    // Makes the smooth render that RedrawDrawing left pending, if it still is.
    void RenderPendingSmooth();
    // The view's drawing into the back buffer inside area (client pixels): with one pane a copy
    // of the same pixels, with two the background and each pane's part.
    void RestoreDrawing(const TRect& area);
    // Writes the back buffer from the rows DeferBackBuffer() took, if any are left, except
    // where it has been written since.
    void WriteDeferredBackBuffer();
    // Forgets those rows: the back buffer is written anew everywhere.
    void DropDeferredBackBuffer();
    // Writes the back buffer into the painter's device when that is an image of 32-bit pixels
    // reached without scaling; false (nothing written) otherwise.
    bool ShowDirect(QPainter& painter) const;
    // Where a paint writes the window's pixels directly: back-buffer pixel (x, y) is device
    // pixel offset + (x, y) of an image whose rows start at bits, stride bytes apart, and the
    // paint may write only inside region (back-buffer pixels). bits is null where the paint
    // must go through QPainter.
    struct DirectTarget {
        uchar* bits = nullptr;
        qsizetype stride = 0;
        QPoint offset;
        QRegion region;
    };
    DirectTarget FindDirectTarget(QPainter& painter) const;
    // Sets zoom z (> 0, <= MaxZoom()) keeping the image point under pane pixel anchor in
    // place; raises OnViewChange and requests a rebuild. Does nothing for an unchanged zoom.
    void ApplyZoom(double z, QPoint anchor);
    void DropOverrideCursor();
    void PanTo(QPoint pos);
    // Raises the pending OnKeyUp, if any.
    void FlushKeyRelease();

    TColor background_ = 0x303030;
    bool smooth_ = false;
    std::unique_ptr<TIEBitmap> bitmap_;
    std::unique_ptr<TImageEnIO> io_;
    std::unique_ptr<TImageEnProc> proc_;
    TIEMouseWheelParams wheel_;
    // Wheel deltas not yet spent on a step, |wheelSum_| < 120.
    int64_t wheelSum_ = 0;
    TBitmap backBuffer_;
    // Set while the back buffer is still to be written from these rows, outside backWritten_
    // (the parts that rebuilds have written since).
    TFrameRows backRows_;
    QRegion backWritten_;
    TPaneLayout paneLayout_ = TPaneLayout::One;
    // The view's own drawing; valid only while drawingValid_ and of the pane size.
    TBitmap drawing_;
    bool drawingValid_ = false;
    // While a drawing is being made row by row: its render, the background row, the image's
    // client rectangle and which rows are drawn (one flag each, written only by the thread
    // that draws that row). Kept past the rebuild while DeferDrawing() leaves rows undrawn.
    std::unique_ptr<TRowRender> rowRender_;
    // The current rebuild's handler called DeferDrawing().
    bool deferDrawing_ = false;
    // The smooth render of the image into drawing_ is still to be made (RedrawDrawing with
    // SetOwnerFills on); the first DrawRows() makes it, under smoothLock_.
    std::atomic<bool> smoothPending_{false};
    std::mutex smoothLock_;
    uint64_t imageGeneration_ = 0;
    std::vector<uint8_t> backgroundRow_;
    TRect rowImage_;
    bool rowAlpha_ = false;
    std::vector<uint8_t> rowDrawn_;
    int drawCount_ = 0;
    bool needRebuild_ = true;
    // Update(changed) requests since the last rebuild, when no full one is pending.
    bool partialRebuild_ = false;
    TRect partialRect_;
    // The current rebuild's area (RebuildRect()).
    TRect rebuildRect_;
    bool ownerFills_ = false;
    bool rebuildRestored_ = true;
    // ShowRows' target during a rebuild it may show (bits null otherwise) and the rows shown
    // so far.
    DirectTarget rowTarget_;
    std::atomic<int64_t> rowsShown_{0};
    bool inRebuild_ = false;
    double zoom_ = 100.0;
    int viewX_ = 0, viewY_ = 0;
    TIEMouseInteract mouseInteract_ = 0;
    int rebuildCount_ = 0;
    mutable int directShowCount_ = 0;
    // pan state
    bool panning_ = false;
    QPoint panStart_;
    int panViewX_ = 0, panViewY_ = 0;
    bool overrideCursor_ = false;
    // A release waiting for KeyReleaseGrace() (QBasicTimer id and the event's key and modifiers).
    int releaseTimer_ = 0;
    int releaseKey_ = 0;
    Qt::KeyboardModifiers releaseMods_;
};
