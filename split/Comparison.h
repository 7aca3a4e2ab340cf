#pragma once
// The split comparison: its state and the handlers the main window forwards to. One object
// per window, created and freed with it; everything here runs on the GUI thread.
//
// Coordinates: SplitPos is a column of OrgBitmap (image columns, 0 = leftmost) while the
// divider is vertical, a row (0 = top) while it is horizontal; the view converts it to and
// from client columns (XBmp2Scr, XScr2Bmp) or rows (YBmp2Scr, YScr2Bmp) at its current zoom
// and scroll. "Across" below is the divider's axis: columns when vertical, rows when not.

#include "Bitmap.h"
#include "Difference.h"
#include "IEBitmap.h"
#include "IETypes.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QtCore/qnamespace.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TImageEnView;
class TOpenedImage;
class TProgress;
class TOpenImageEnDialog;
class QImage;
class QLabel;
class QWidget;

namespace split {

class TOpenAhead;

// Divider colours, in pixel byte order.
constexpr TRGB24 LineColor1{255, 0, 255};   // magenta
constexpr TRGB24 LineColor2{255, 255, 255}; // white
// A press grabs the divider when |SplitPos - column| < GrabDistance (image columns; rows for
// a horizontal divider) or when it is at most GrabPixels of the widget's own pixels
// (GrabPixels times the device pixel ratio client pixels, rounded) from the divider's client
// column (row), whichever zone is wider.
constexpr int GrabDistance = 10;
constexpr int GrabPixels = 5;

class TComparison {
public:
    // The image as loaded (before the negative). Filled by every Open; empty before the first.
    TIEBitmap OrgBitmap;
    // Render cache: OrgBitmap's visible part at screen size, 24-bit, of the size of the view's
    // VisibleRect() at its last render and drawn at the view's render rectangles. Cache pixel
    // (i, j) stands for client pixel (VisibleRect().Left + i, VisibleRect().Top + j). A row that
    // repeats the row above it may be held by that row only: read rows through CacheRow.
    TBitmap CacheBitmap;
    // Divider position, a column (a row when Horizontal) of OrgBitmap, within 0 .. width - 1
    // (height - 1) once an image is open.
    int32_t SplitPos = 0;
    // The divider is a dashed row, the negative above it and the image as loaded below it;
    // false (the default): a dashed column, the negative left of it.
    bool Horizontal = false;
    // A divider drag is on.
    bool Dragging = false;
    // The render cache must be rendered again at the next back-buffer rebuild.
    bool Dirty = true;
    // Number of cache renders so far; never decreases.
    int32_t DirtyCount = 0;

    // Called on the Open's worker thread at each of its progress reports (the tests cancel or
    // fail an Open from here at a given point); empty normally.
    std::function<void(TProgress&)> ProgressObserver;

    // Open: dialog, load, copy to OrgBitmap, Dirty, negative, SplitPos = width / 2 (height / 2
    // when Horizontal), fit.
    // dialogParent is the window the dialog is modal over.
    void OpenImage(TOpenImageEnDialog& dlgOpen, TImageEnView& ieView, QWidget* dialogParent);
    // Everything Open does once the dialog has named FileName. The load and the copy with its
    // negative run on a worker (longwork::Run, with the progress and Cancel of ieView's
    // window); then, on this thread: any other image dropped (the negative back on the left),
    // OrgBitmap assigned, Dirty, the view's image replaced by the negative, SplitPos, fit. Any
    // failure (EAbort for Cancel) is thrown before anything here or in the view has changed.
    // ahead: work begun for the file before the window existed, taken over when it is for
    // FileName.
    void OpenFile(TImageEnView& ieView, const QString& FileName, TOpenAhead* ahead = nullptr);

    // Patches ieView's freshly drawn back buffer: the cache right of (below) the divider, the
    // divider, and the label "DirtyCount = n". The dashes are four pixels LineColor1, four
    // LineColor2, counted from the client area's top row (left column when Horizontal).
    void DrawBackBuffer(TImageEnView& ieView, QLabel& lblBox1);

    // Row y of the render cache (0 <= y < CacheBitmap.Height()), wherever it is held; valid
    // until the next render of the cache.
    const uint8_t* CacheRow(int y) const;

    // The divider's client column (row when Horizontal).
    int SplitScr(const TImageEnView& ieView) const;
    // Whether a press at client pixel (X, Y) grabs the divider.
    bool InGrabZone(const TImageEnView& ieView, int X, int Y) const;
    void MouseDown(TImageEnView& ieView, int X, int Y);
    // Drags the divider when a drag is on; either way the view shows the resize cursor across
    // the divider while a drag is on or (X, Y) is in the grab zone, its own cursor otherwise.
    void MouseMove(TImageEnView& ieView, int X, int Y);
    void MouseUp(TImageEnView& ieView, int X, int Y);
    // Stores v clamped to the image (0 first, then width - 1, or height - 1 when Horizontal)
    // and requests a repaint of the client columns (rows) from the old divider to the new one.
    void SetSplitPos(TImageEnView& ieView, int v);
    // Key V: the divider turns (vertical <-> horizontal) and goes to the middle of the image,
    // as after an Open; a repaint, no render (the cache holds the whole visible image).
    void ToggleOrientation(TImageEnView& ieView);
    void KeyDown(TImageEnView& ieView);
    void KeyUp(TImageEnView& ieView);
    void ViewChange();
    // The "Smooth" check box: the view's smooth reduction on or off, and the cache stale so
    // that both halves use the same filter.
    void SetSmooth(TImageEnView& ieView, bool on);

    // The window-wide keys that act on the view and the divider (split/Keys.cpp): + and = zoom
    // in and - out by one wheel step about the view's centre; Ctrl+0 fits as an Open does;
    // Ctrl+1 sets 100 % about the centre; [ and ] move the divider one image column left and
    // right (row up and down when Horizontal), with Shift ({ and }) a tenth of the image width
    // (height; at least one); Home and End to the first and the last column (row); V turns the
    // divider. Divider moves do nothing before an image is open. Returns whether the key was
    // one of these.
    bool WindowKey(TImageEnView& ieView, int Key, Qt::KeyboardModifiers Shift);

    // Readout texts for the panel (split/Readouts.cpp).
    // "Zoom 137.5 %": one decimal, none when it is 0; three significant digits below 1 %.
    static QString ZoomText(double zoom);
    // For the pointer at client pixel (X, Y): "x 1203, y 88", and the left side's (the view's
    // image) and the right side's (OrgBitmap) pixel there as "L r g b" and "R r g b", with the
    // alpha value appended for an image that has an alpha plane. All three empty when the
    // pointer is outside the image or no image is open.
    struct TReadout {
        QString Point, Left, Right;
    };
    TReadout PointReadout(const TImageEnView& ieView, int X, int Y) const;

    // --- Comparing with another image (Compare.cpp) ---
    // What one side of the divider shows.
    enum class TSide { Negative, Image, Other, Difference };

    // The file of the image as loaded (absolute path); empty before the first Open.
    QString FileName;
    // The other image: empty while the comparison is with the negative. It covers exactly the
    // area of the image as loaded, drawn from its own pixels by the same point sampler.
    TIEBitmap OtherBitmap;
    QString OtherFileName;
    // OtherBitmap rendered at the render cache's rectangles, and the difference picture of the
    // two caches; both of CacheBitmap's size while in use.
    TBitmap OtherCacheBitmap;
    TBitmap DiffCacheBitmap;
    // The side caches must be rendered again at the next rebuild (Dirty covers them too).
    bool SidesDirty = true;
    // The two sides exchanged: the image as loaded on the left.
    bool Swapped = false;
    // The left side shows the difference of the two images.
    bool ShowDifference = false;
    // Of the current pair, computed when the pair is formed (a Compare or a Reload).
    std::optional<TDifferenceStats> Stats;
    // The file of the image as loaded / of the other image is gone from disk; the last image
    // read stays shown.
    bool FileMissing = false;
    bool OtherFileMissing = false;
    // Completed reloads so far.
    int32_t ReloadCount = 0;

    TSide LeftSide() const;
    TSide RightSide() const;
    bool Comparing() const { return OtherBitmap.HasPixels(); }

    // "Compare with...": dialog, then CompareFile. Needs an open image (else does nothing).
    void CompareImage(TOpenImageEnDialog& dlgCompare, TImageEnView& ieView, QWidget* dialogParent);
    // Reads FileName as the other image (the memory budget counting what is shown); on any
    // error nothing changes. Keeps zoom, scroll, divider, swap and difference mode.
    void CompareFile(TImageEnView& ieView, const QString& FileName);
    // The two sides exchange their images; the view shows the same part of the picture.
    void Swap(TImageEnView& ieView);
    // Difference on the left, or off again. Only while comparing with another image.
    void ToggleDifference(TImageEnView& ieView);
    // Reads the image as loaded (reloadImage) and the other image (reloadOther) again from
    // their files, all or nothing, keeping zoom, scroll, divider and mode.
    void Reload(TImageEnView& ieView, bool reloadImage = true, bool reloadOther = true);
    // A file shown is gone from disk: the last image stays, the panel says so.
    void FileDeleted(const QString& path);
    // Files dropped on the view at client column X: one opens as "Open..." does, or, with an
    // image open and X left of the divider, as "Compare with..." does; two open the first and
    // compare with the second. Anything else (not local files, more than two, unreadable)
    // throws before anything changes.
    void DropFiles(TImageEnView& ieView, const QList<QUrl>& urls, int X);

    // Panel lines: which side shows what, and the difference's summary (empty when none).
    QString LeftCaption() const;
    QString RightCaption() const;
    QString DifferenceCaption() const;
    QString MissingCaption() const;
    // Full paths for the lines' tooltips.
    QString LeftPath() const;
    QString RightPath() const;

    // What the view shows (its back buffer, both sides and the divider), device pixels.
    QImage ViewPicture(TImageEnView& ieView) const;
    // Saves ViewPicture as PNG to path, atomically: no partial file on failure (throws).
    void ExportPicture(TImageEnView& ieView, const QString& path) const;
    // Save dialog, then ExportPicture. lastPath: the dialog's start, updated on success.
    void ExportImage(TImageEnView& ieView, QWidget* dialogParent, QString& lastPath) const;
    // ViewPicture to the clipboard.
    void CopyPicture(TImageEnView& ieView) const;

private:
    // Called by ShowOpened once the new image has loaded: back to the negative on the left.
    void StartOver(const QString& path);
    // The steps of an Open on this thread once its worker has read FileName into loaded and
    // written its negative (OpenFile's, and a drop's of two files).
    void ShowOpened(TImageEnView& ieView, const QString& FileName, TIEBitmap&& loaded,
                    TIEBitmap&& negative);
    // A render of the cache is done: clean, and counted in DirtyCount.
    void CountRender();
    // Where the cache's rows are held since its last render: an address for each row, a row
    // that repeats the one above it at that row's (which the render wrote once). Null: each
    // row in its own place.
    std::shared_ptr<std::vector<const uint8_t*>> CacheRows;
    // Every row of CacheBitmap written in its own place, for what reads it as a whole.
    void CompleteCache();
    // The view's image was made as OrgBitmap's negative and has not changed since: the view's
    // ImageGeneration() then (none before the first Open).
    std::optional<uint64_t> NegativeGeneration;
    // Whether the view's image is OrgBitmap's negative, both 24-bit and opaque: then one
    // reading of OrgBitmap gives the smooth renders of both, and the point-sampled render of
    // the one is the other's negative.
    bool ViewShowsNegative(const TImageEnView& ieView) const;
    // Renders the side caches when stale (after the render cache, same rectangles).
    void RenderSides(TImageEnView& ieView, bool cacheRendered);
    TBitmap* CacheOf(TSide side);
};

// The Open of the file the program is started with, begun before its window exists: the
// decode and the negative run on a thread of their own while Qt starts and the window is
// made, and the Open of that file (TComparison::OpenFile) takes their result, with its
// progress and Cancel. Begun only for a file ReadsAsPngOrJpeg accepts; any other file it has
// opened (once: OpenImage) for the Open to read.
class TOpenAhead {
public:
    explicit TOpenAhead(const QString& FileName);
    // Cancels the work if it is still under way, and waits for it.
    ~TOpenAhead();
    TOpenAhead(const TOpenAhead&) = delete;
    TOpenAhead& operator=(const TOpenAhead&) = delete;

    // On the Open's worker: when this holds work for FileName not taken yet, waits for it
    // (its progress shown on progress, a Cancel of progress passed on to it), then gives its
    // image and negative, or throws what it threw; false otherwise.
    bool Take(const QString& FileName, TProgress& progress, TIEBitmap& loaded, TIEBitmap& negative);
    // When no work began: FileName as this opened it, the first time it is asked for; else
    // OpenImage(FileName).
    TOpenedImage File(const QString& FileName);

private:
    struct Work;
    QString fileName_;
    std::unique_ptr<TOpenedImage> file_; // opened, no work begun for it, not taken yet
    std::unique_ptr<Work> work_;         // null: nothing begun, or taken
};

} // namespace split
