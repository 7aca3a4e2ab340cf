#pragma once
// The split comparison: its state and the handlers the main window forwards to. One object
// per window, created and freed with it; everything here runs on the GUI thread.
//
// Coordinates: SplitPos is a column of OrgBitmap (image columns, 0 = leftmost) while the
// divider is vertical, a row (0 = top) while it is horizontal; the view converts it to and
// from client columns (XBmp2Scr, XScr2Bmp) or rows (YBmp2Scr, YScr2Bmp) at its current zoom
// and scroll. "Across" below is the divider's axis: columns when vertical, rows when not.
//
// Where the handlers live: Opening.cpp (every read of a file: Open, Compare with, Reload, the
// command line, drops), Sides.cpp (what each side shows, swap, difference, the panel's
// captions), Compositing.cpp (the back-buffer handler and the side caches), Divider.cpp (the
// divider's drag, keys and direction; pan mode; view changes), Looking.cpp (the ways of showing
// the two sides: wipe, side by side, blend, flicker, and Tab held), Blend.h (the blend's pixels),
// Readouts.cpp, Export.cpp.

#include "Bitmap.h"
#include "IEBitmap.h"
#include "IETypes.h"
#include "Measure.h"
#include "Modes.h"
#include "PixelOps.h"

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QRubberBand>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TImageEnView;
class TRebuild;
struct TFrameRows;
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
// The divider's colour at position k along it (client pixels from the client area's top row,
// or left column): dashes of four pixels, LineColor1 first. The current region's outline is
// dashed alike.
inline const TRGB24& DashColor(int k) {
    return ((k >> 2) & 1) == 0 ? LineColor1 : LineColor2;
}
// The ignored rectangles' outline: dashes of four pixels, yellow and black.
constexpr TRGB24 IgnoreColor1{0, 255, 255};
constexpr TRGB24 IgnoreColor2{0, 0, 0};
// A press grabs the divider when |SplitPos - column| < GrabDistance (image columns; rows for
// a horizontal divider) or when it is at most GrabPixels of the widget's own pixels
// (GrabPixels times the device pixel ratio client pixels, rounded) from the divider's client
// column (row), whichever zone is wider.
constexpr int GrabDistance = 10;
constexpr int GrabPixels = 5;

// What one side of the divider shows.
enum class TSideKind {
    Negative,   // the negative of the image as loaded: the view's own image
    Image,      // the image as loaded, OrgBitmap
    Other,      // the other image, covering exactly the image's area
    Difference, // the difference picture of the image as loaded and the other image, in a mode
};

// One side's content, the one value that the compositing, the captions, the readouts, the
// export and the figures read. Samples: every picture is held at 8 bits per channel.
struct TSideContent {
    TSideKind Kind = TSideKind::Image;
    // The picture shown has an alpha plane (composited over the view's background; its readout
    // names the alpha value).
    bool Alpha = false;
    // For the difference: which picture of the pair's differences it is (Modes.h).
    measure::TMode Mode = measure::TMode::Absolute;
    bool operator==(const TSideContent&) const = default;
};

// How the frame shows the two sides; the one value the compositing reads for it.
enum class TDisplayMode {
    Wipe,       // the divider: the left side before it, the right side from it on
    SideBySide, // two panes, left and right (above and below while Horizontal), each showing its
                // side whole at the view's one geometry (TImageEnView::SetPaneLayout)
    Blend,      // every pixel round((1 - a) * right + a * left), a = BlendPercent / 100
    Flicker,    // the whole view shows one side, then the other, every FlickerMs
};

// The cross that marks, side by side, the image point under the pointer in the other pane: in
// the divider's colours (dashes counted as the divider's), its arms the pixels CrossGap to
// CrossArm pane pixels left, right, above and below the pointer's pane pixel.
constexpr int CrossGap = 2;
constexpr int CrossArm = 6;

// A picture read from a file, and what the panel says of its file.
struct TFilePicture {
    TIEBitmap Bitmap;
    // Absolute path; empty while there is none.
    QString FileName;
    // The file is gone from disk; the last picture read stays shown.
    bool Missing = false;
};

// What one read of files does (TComparison::Read): which pictures it reads anew, and what
// happens to the rest of the comparison.
struct TReadRequest {
    // Read as the image as loaded (with its negative); empty: keep the one held.
    QString Image = {};
    // Read as the other image; empty: keep the one held (none after a StartOver).
    QString Other = {};
    // An Open: the comparison starts over with the image (any other image dropped unless
    // Other names one, the sides back to the negative and the image, the divider in the
    // middle, the view fitted). Otherwise zoom, scroll, divider, swap and difference stay.
    bool StartOver = false;
    // The reading begun before the window existed (TOpenAhead), taken when it is for Image.
    TOpenAhead* Ahead = nullptr;
    // Without StartOver and without Other: the other image goes (the comparison is with the
    // negative again), zoom, scroll and divider staying.
    bool DropOther = false;
};

// A rectangle outlined in dashes of four pixels: the client pixels of its edges, [Left, Right] x
// [Top, Bottom], both included, drawn only inside Clip (the pane it is drawn in).
struct TOutline {
    TRect Box;
    TRGB24 Color1, Color2;
    TRect Clip;
};
// One pixel drawn over the frame (the cross side by side), client pixels.
struct TMark {
    QPoint At;
    TRGB24 Color;
};
// Draws outlines over rows [y0, y1), columns [x0, x1) of back; dashes counted from the client
// area's top row (left column), as the divider's.
void DrawOutlines(const std::vector<TOutline>& outlines, TBitmap& back, int x0, int x1, int y0,
                  int y1);

class TComparison {
public:
    // --- The pictures ---
    // The image as loaded (before the negative). Filled by every Open; empty before the first.
    TIEBitmap OrgBitmap;
    // Its file (absolute path); empty before the first Open; Missing once deleted.
    QString FileName;
    bool FileMissing = false;
    // The other image: empty while the comparison is with the negative. It covers exactly the
    // area of the image as loaded, drawn from its own pixels by the same point sampler.
    TFilePicture Other;
    // How the pair differs (figures, the pixels over the threshold, regions), under Options;
    // computed on the worker whenever the pair or Options change, never at a repaint. Empty
    // while there is no pair. AnalysisCount counts the analyses made.
    std::optional<measure::TAnalysis> Analysis;
    measure::TOptions Options;
    int32_t AnalysisCount = 0;
    // The difference side's picture at full resolution (Modes.h) in the mode DiffMode asks for;
    // made on the worker while the difference is on, for the pair, Options and DiffMode it was
    // made for.
    measure::TModeSettings DiffMode;
    std::optional<measure::TModePicture> ModePicture;
    // The region the last N or Shift+N went to: an index into Analysis's regions, -1 for none.
    int CurrentRegion = -1;

    // --- What each side shows ---
    // The two sides' base contents (left, right); a swap exchanges them. The difference, while
    // on, takes the left side whatever it held.
    TSideKind Base[2] = {TSideKind::Negative, TSideKind::Image};
    bool ShowDifference = false;
    TSideContent LeftSide() const;
    TSideContent RightSide() const;
    bool Comparing() const { return Other.Bitmap.HasPixels(); }
    // The base sides are exchanged: the image as loaded on the left.
    bool Swapped() const { return Base[0] == TSideKind::Image; }

    // --- The caches ---
    // Render cache: OrgBitmap's visible part at screen size, 24-bit, of the size of the view's
    // VisibleRect() at its last render and drawn at the view's render rectangles. Cache pixel
    // (i, j) stands for client pixel (VisibleRect().Left + i, VisibleRect().Top + j). A row that
    // repeats the row above it may be held by that row only: read rows through CacheRow.
    TBitmap CacheBitmap;
    // The render cache must be rendered again at the next back-buffer rebuild.
    bool Dirty = true;
    // Number of cache renders so far; never decreases.
    int32_t DirtyCount = 0;
    // The other image and the difference at the render cache's rectangles, of CacheBitmap's
    // size while in use, each rendered at a rebuild only while a side shows it; stale
    // (Dirty covers them too) until then.
    struct TSideCaches {
        TBitmap Other, Difference;
        bool OtherDirty = true, DifferenceDirty = true;
    } SideCaches;

    // --- How the sides are shown (Looking.cpp) ---
    // The way the frame shows the sides; the wipe at first. Kept by every read of files.
    TDisplayMode Display = TDisplayMode::Wipe;
    // The blend's weight of the left side, a, in per cent (0 to 100): 50 until it is moved.
    int32_t BlendPercent = 50;
    // How long each side stays on screen while flickering, in milliseconds (100 to 2000), and
    // the side on screen now.
    int32_t FlickerMs = 500;
    bool FlickerShowsLeft = true;
    // Tab is held over the view: the whole view shows the left side (side by side, both panes
    // do), whatever the mode.
    bool HoldingLeft = false;
    // Side by side: the client pixel of the pointer while it is over a pane's picture, whose
    // image point the other pane marks with the cross; none otherwise.
    std::optional<QPoint> Pointer;

    // The mode (keys 1 to 4): the view's panes follow it (two for side by side). A repaint from
    // the caches, unless the panes change the view's geometry.
    void SetDisplayMode(TImageEnView& ieView, TDisplayMode mode);
    // The blend's weight, clamped to 0 .. 100; StepBlend by steps tenths. A repaint from the
    // caches, never a render.
    void SetBlend(TImageEnView& ieView, int percent);
    void StepBlend(TImageEnView& ieView, int steps);
    // The exposure of float pictures (Exposure.h), in stops: both sides alike, the samples
    // times 2^Exposure before they become 8 bits. Only pictures with float samples change;
    // figures and readouts stay the files'. SetExposure rounds to half stops within
    // +-kMaxExposure and makes the pictures again on the worker (a Cancel changes nothing);
    // StepExposure by steps half stops.
    double Exposure = 0;
    // The image as loaded, and the other picture, were read at 8 bits although their files hold
    // more: their precise samples did not fit in the memory budget (the figures say so).
    bool ImageAtEightBits = false, OtherAtEightBits = false;
    bool HasExposure() const;
    void SetExposure(TImageEnView& ieView, double stops);
    void StepExposure(TImageEnView& ieView, int steps);
    // Throws EIEError for an interval outside 100 .. 2000 ms, changing nothing.
    void SetFlickerInterval(int ms);
    // The flicker's switch to the other side (the window's timer): a repaint, never a render.
    void FlickerSwitch(TImageEnView& ieView);
    // Whether the flicker's timer runs: while flickering, with an image open and Tab not held.
    bool Flickering() const;
    // The side the whole view shows now (flicker, Tab held): "On screen: left (...)"; empty
    // while the frame shows both.
    QString ShownCaption() const;
    // The pointer over the view at client pixel p, or gone from it (none): side by side, the
    // cross moves with it (a repaint of where it was and where it is).
    void PointerMoved(TImageEnView& ieView, std::optional<QPoint> p);

    // --- The divider ---
    // Its position, a column (a row when Horizontal) of OrgBitmap, within 0 .. width - 1
    // (height - 1) once an image is open.
    int32_t SplitPos = 0;
    // The divider is a dashed row, the left side above it and the right side below it; false
    // (the default): a dashed column.
    bool Horizontal = false;
    // A divider drag is on.
    bool Dragging = false;

    // --- Reading files (Opening.cpp) ---
    // Called on the read's worker thread at each of its progress reports (the tests cancel or
    // fail a read from here at a given point); empty normally.
    std::function<void(TProgress&)> ProgressObserver;
    // Completed reloads so far, and reads of any kind (Read calls that took something over).
    int32_t ReloadCount = 0;
    int32_t ReadCount = 0;

    // Every read of files: the pictures the request names are read on a worker (longwork::Run,
    // with the progress and Cancel of ieView's window), the image with its negative, and the
    // figures of the pair that results; then, on this thread, one step takes them over. Any
    // failure (EAbort for Cancel) is thrown before anything here or in the view has changed.
    void Read(TImageEnView& ieView, const TReadRequest& request);
    // Open: dialog, then OpenFile; for a folder chosen in the dialog, its first image.
    // dialogParent is the window the dialog is modal over.
    void OpenImage(TOpenImageEnDialog& dlgOpen, TImageEnView& ieView, QWidget* dialogParent);
    // Reads FileName as the image as loaded and starts over with it: its negative on the left,
    // SplitPos = width / 2 (height / 2 when Horizontal), the view fitted.
    void OpenFile(TImageEnView& ieView, const QString& FileName, TOpenAhead* ahead = nullptr);
    // Reads FileName as the other image (the memory budget counting what is shown). Keeps zoom,
    // scroll, divider, swap and difference mode. Throws EIEError before any image is open.
    void CompareFile(TImageEnView& ieView, const QString& FileName);
    // Reads the image as loaded (reloadImage) and the other image (reloadOther) again from
    // their files, all or nothing, keeping zoom, scroll, divider and mode.
    void Reload(TImageEnView& ieView, bool reloadImage = true, bool reloadOther = true);
    // A file shown is gone from disk: the last image stays, the panel says so.
    void FileDeleted(const QString& path);

    // --- Many pictures (Stepping.cpp) ---
    // Page Down (direction 1) and Page Up (-1): the next or previous image of the folder of the
    // file on the left side when it is a file of its own (the other image, or the image as
    // loaded after a swap), else of the image as loaded; in natural name order, among the files
    // the reader registry takes by extension; read as Compare with (for the other image) or
    // Open (for the image as loaded) reads it, zoom, scroll, divider, the way of looking and
    // the difference's mode staying. A file that cannot be read is passed over; StepNote says
    // so, and says when the folder ends (nothing changes then).
    void StepImage(TImageEnView& ieView, int direction);
    QString StepNote;
    // Shows a pair of a list: its image as loaded (Left) and its other image (Right; a pair
    // missing a side shows the side it has, compared with the negative). The first pair shown
    // starts over as an Open does; later ones keep zoom, scroll, divider and the modes.
    void ShowPair(TImageEnView& ieView, const QString& image, const QString& other, bool first);
    // Files dropped on the view at client pixel (X, Y): one opens as "Open..." does, or, with
    // an image open and the point on the left side of the divider (above it when Horizontal),
    // as "Compare with..." does; two open the first and compare with the second. Anything else
    // (not local files, more than two, unreadable) throws before anything changes.
    void DropFiles(TImageEnView& ieView, const QList<QUrl>& urls, int X, int Y);

    // --- Sides (Sides.cpp) ---
    // The two sides exchange their contents; the view shows the same part of the picture.
    void Swap(TImageEnView& ieView);
    // Difference on the left, or off again. Only while comparing with another image.
    void ToggleDifference(TImageEnView& ieView);

    // --- Measuring the difference (Measuring.cpp) ---
    // The difference's mode (its gain and scale with it): the picture is made on the worker
    // (with progress and Cancel) and the difference turned on. M cycles through the modes.
    void SetDifferenceMode(TImageEnView& ieView, const measure::TModeSettings& mode);
    void CycleDifferenceMode(TImageEnView& ieView);
    // New measuring options (threshold, metric, ignored rectangles, anti-aliasing): the pair is
    // analysed again on the worker and the difference picture made anew. A failure, or a
    // Cancel, keeps the options and the figures that were.
    void SetOptions(TImageEnView& ieView, const measure::TOptions& options);
    // N and Shift+N: the next (delta 1) or previous (-1) region, in the list's order, wrapping:
    // the view zooms so that the region's box fills about half of it and centres it. W: the
    // pixel with the largest difference, centred at 800 %. Nothing without regions (a pixel).
    void StepRegion(TImageEnView& ieView, int delta);
    // Goes to region index of Analysis's list as StepRegion does.
    void GoToRegion(TImageEnView& ieView, int index);
    void GoToLargestDifference(TImageEnView& ieView);
    // The figures of the pair as text, one per line, for the panel; empty while there is no
    // pair. FiguresReport: the same with the files and the options, as `splitview diff` prints
    // them, for the clipboard.
    QString FiguresText() const;
    QString FiguresReport() const;
    // Panel lines: which side shows what, the difference's summary, and the notes of a deleted
    // file and of the last step through a folder (each empty when there is none); and the full
    // paths for the lines' tooltips.
    QString LeftCaption() const;
    QString RightCaption() const;
    QString DifferenceCaption() const;
    QString NoteCaption() const;
    QString LeftPath() const;
    QString RightPath() const;

    // --- The back buffer (Compositing.cpp) ---
    // Patches ieView's freshly rebuilt back buffer (rebuild: what the view hands its handler):
    // each side's picture on its side of the
    // divider, the divider, and the label "DirtyCount = n". The dashes are four pixels
    // LineColor1, four LineColor2, counted from the client area's top row (left column when
    // Horizontal).
    void DrawBackBuffer(TImageEnView& ieView, TRebuild& rebuild, QLabel& lblBox1);
    // Row y of the render cache (0 <= y < CacheBitmap.Height()), wherever it is held; valid
    // until the next render of the cache.
    const uint8_t* CacheRow(int y) const;

    // --- The divider, pan mode and view changes (Divider.cpp) ---
    // The divider's client column (row when Horizontal).
    int SplitScr(const TImageEnView& ieView) const;
    // Whether a press at client pixel (X, Y) grabs the divider.
    bool InGrabZone(const TImageEnView& ieView, int X, int Y) const;
    // A press in the grab zone starts a divider drag, with any button. While comparing, a left
    // press with Shift held elsewhere (and not panning) starts a rectangle of pixels to ignore:
    // a rubber band follows the pointer, and the release adds the image pixels it covers to
    // Options.Ignore (SetOptions).
    void MouseDown(TImageEnView& ieView, int X, int Y, Qt::MouseButton Button = Qt::LeftButton,
                   Qt::KeyboardModifiers Shift = {});
    // Drags the divider when a drag is on; either way the view shows the resize cursor across
    // the divider while a drag is on or (X, Y) is in the grab zone, its own cursor otherwise.
    void MouseMove(TImageEnView& ieView, int X, int Y);
    void MouseUp(TImageEnView& ieView, int X, int Y, Qt::MouseButton Button = Qt::LeftButton);
    // Stores v clamped to the image (0 first, then width - 1, or height - 1 when Horizontal)
    // and requests a repaint of the client columns (rows) from the old divider to the new one.
    void SetSplitPos(TImageEnView& ieView, int v);
    // The divider's keys: by delta image columns (rows when Horizontal), by delta tenths of the
    // image across the divider (at least one column each), or to the first (toEnd false) or
    // last column. Nothing before an image is open.
    void StepDivider(TImageEnView& ieView, int delta);
    void StepDividerTenths(TImageEnView& ieView, int delta);
    void DividerToEdge(TImageEnView& ieView, bool toEnd);
    // Key V: the divider turns (vertical <-> horizontal) and goes to the middle of the image,
    // as after an Open; a repaint, no render (the cache holds the whole visible image).
    void ToggleOrientation(TImageEnView& ieView);
    // A key pressed or released over the view (Key a Qt::Key): Space held is pan mode, Tab held
    // shows the left side; every release marks the render cache stale.
    void KeyDown(TImageEnView& ieView, int Key);
    void KeyUp(TImageEnView& ieView, int Key);
    void ViewChange();
    // The "Smooth" check box: the view's smooth reduction on or off, and the cache stale so
    // that both halves use the same filter.
    void SetSmooth(TImageEnView& ieView, bool on);

    // --- Readouts (Readouts.cpp) ---
    // "Zoom 137.5 %": one decimal, none when it is 0; three significant digits below 1 %.
    static QString ZoomText(double zoom);
    // For the pointer at client pixel (X, Y): "x 1203, y 88", and the pixel that each side
    // shows there as "L r g b" and "R r g b", with the alpha value appended for a side whose
    // picture has an alpha plane, and the file's own values after them for a picture with
    // precise samples ("R 199 0 0 (51234 0 17)", float with four decimals, before any
    // exposure). All three empty when the pointer is outside the image or no
    // image is open.
    struct TReadout {
        QString Point, Left, Right;
    };
    TReadout PointReadout(const TImageEnView& ieView, int X, int Y) const;

    // --- Export (Export.cpp) ---
    // What the view shows (its back buffer, both sides and the divider), device pixels.
    QImage ViewPicture(TImageEnView& ieView) const;
    // Saves ViewPicture as PNG to path, atomically: no partial file on failure (throws).
    void ExportPicture(TImageEnView& ieView, const QString& path) const;
    // Save dialog, then ExportPicture. lastPath: the dialog's start, updated on success.
    void ExportImage(TImageEnView& ieView, QWidget* dialogParent, QString& lastPath) const;
    // ViewPicture to the clipboard.
    void CopyPicture(TImageEnView& ieView) const;

private:
    struct TReadResult;
    // The take-over step of Read on this thread.
    void TakeOver(TImageEnView& ieView, const TReadRequest& request, TReadResult&& result);
    // The measuring options a read's pair (image its image as loaded) is analysed under:
    // Options, without the ignored areas when the read starts over, and without those that no
    // longer lie on image.
    measure::TOptions OptionsFor(const TReadRequest& request, const TIEBitmap& image) const;
    // What a side of this kind shows now.
    TSideContent Content(TSideKind kind) const;
    // The cache that holds a side's picture at the view's geometry; null for the negative,
    // which is the view's own drawing (or the render cache's negative).
    const TBitmap* CacheOf(const TSideContent& side) const;
    // A render of the cache is done: clean, and counted in DirtyCount.
    void CountRender();
    // Where the cache's rows are held since its last render: an address for each row, a row
    // that repeats the one above it at that row's (which the render wrote once). Null: each
    // row in its own place.
    std::shared_ptr<std::vector<const uint8_t*>> CacheRows;
    // The view's image was made as OrgBitmap's negative and has not changed since: the view's
    // ImageGeneration() then (none before the first Open).
    std::optional<uint64_t> NegativeGeneration;
    // Whether the view's image is OrgBitmap's negative, both 24-bit and opaque: then one
    // reading of OrgBitmap gives the smooth renders of both, and the point-sampled render of
    // the one is the other's negative.
    bool ViewShowsNegative(const TImageEnView& ieView) const;
    // The rebuild's frame: what it covers, and the render cache made for it (or begun, when its
    // bands go on into the frame as they are rendered); what it shows (the mode, and Tab held);
    // and its rows, as pieces or the blend's.
    struct TFrame;
    struct TFrameShows;
    TFrame BeginFrame(TImageEnView& ieView, TRebuild& rebuild);
    TFrameShows FrameShows() const;
    TFrameRows RowsOf(TImageEnView& ieView, TRebuild& rebuild, const TFrame& f,
                      const TFrameShows& shows, bool negativeOfCache) const;
    // Renders the side caches when stale (after the render cache, same rectangles).
    void RenderSides(TImageEnView& ieView, TRebuild& rebuild, bool cacheRendered);
    // The analysis and the difference picture of a pair, on the worker under the current
    // progress: the picture only when the difference is on (mode is DiffMode).
    struct TMeasured {
        std::optional<measure::TAnalysis> analysis;
        std::optional<measure::TModePicture> picture;
    };
    TMeasured Measure(const TIEBitmap& image, const TIEBitmap& other, const measure::TOptions& opt,
                      bool picture, const measure::TModeSettings& mode) const;
    // Takes over what Measure gave, on this thread.
    void TakeMeasured(TMeasured&& m);
    // An ignore drag: the client pixel it began at, and its rubber band (the view's child).
    std::optional<QPoint> IgnoreFrom;
    QPointer<QRubberBand> IgnoreBand;
    void ShowIgnoreBand(TImageEnView& ieView, QPoint to);
    // Ends an ignore drag at client pixel `to`; adds the rectangle unless cancelled.
    void EndIgnoreDrag(TImageEnView& ieView, QPoint to, bool add);
    // The outlines the frame shows while the difference is on: the ignored rectangles' and the
    // current region's, each just outside its box, in each pane (client pixels), and the cross
    // side by side.
    std::vector<TOutline> Outlines(const TImageEnView& ieView) const;
    // The pixels of the cross now (empty while there is none): its arm along the row in the
    // colours of a horizontal divider there, the other in those of a vertical one; and the
    // repaint of the box it covers.
    std::vector<TMark> CrossMarks(const TImageEnView& ieView) const;
    void RepaintCross(TImageEnView& ieView);
    // The view's panes for the mode and the divider's direction.
    void ApplyPanes(TImageEnView& ieView);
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
