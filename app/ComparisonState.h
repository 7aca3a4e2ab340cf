#pragma once
// The comparison state shared by the main window's handlers: one instance for the whole
// run, created by FormCreate and freed by FormDestroy. Everything here is touched only on
// the GUI thread.

#include <cstdint>

class TIEBitmap;
class TBitmap;

namespace Main {

// The image as loaded (before the negative). Filled by every Open, never replaced.
extern TIEBitmap* OrgBitmap;
// Render cache: OrgBitmap's visible part at screen size, 24-bit, dxDst x dyDst of its last
// render. Cache pixel (i, j) stands for client pixel (xDst + i, yDst + j).
extern TBitmap* CacheBitmap;
// Divider position, a column of OrgBitmap; -1 only while OrgBitmap is empty.
extern int32_t SplitPos;
// A divider drag is on.
extern bool Dragging;
// The render cache must be rendered again at the next back-buffer rebuild.
extern bool Dirty;
// Number of cache renders so far; never decreases.
extern int32_t DirtyCount;

}  // namespace Main
