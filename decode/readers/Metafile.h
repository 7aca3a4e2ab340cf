#pragma once
// The Windows metafiles' content checks, for their readers (MetafileReader.cpp) and for the
// players in libsvcodecs, which check the whole file once they have read it.

#include <cstdint>
#include <span>

namespace readers {

// A placeable metafile's key, or a plain metafile's header (type, size, version).
bool IsWmf(std::span<const uint8_t> head);
// The EMR_HEADER record and its " EMF" signature.
bool IsEmf(std::span<const uint8_t> head);

} // namespace readers
