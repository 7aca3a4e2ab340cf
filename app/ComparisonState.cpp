#include "ComparisonState.h"

namespace Main {

// Static storage starts zeroed; FormCreate sets what needs another start value.
TIEBitmap* OrgBitmap = nullptr;
TBitmap* CacheBitmap = nullptr;
int32_t SplitPos = 0;
bool Dragging = false;
bool Dirty = false;
int32_t DirtyCount = 0;

}  // namespace Main
