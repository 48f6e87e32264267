// Heap memory of the runtime context.
//
// Every block of the library comes from here and goes back through
// gslumfFree; whoever holds the pointer owns the block.  Requested sizes are
// rounded up to a multiple of 4 bytes.  All calls are thread-safe.
#ifndef KORVEX_GSLUM_H_
#define KORVEX_GSLUM_H_

#include <cstddef>
#include <cstdint>

#include "korvex/status.h"

struct GsluContext;

// Size rounding applied to every request (4-byte granules).
constexpr size_t kGsluMemoryGranule = 4;

// A new block of at least size bytes (rounded up to 4), or null.  Size 0 gives
// null without allocating.  The block's contents are undefined.
void* gslummMalloc(GsluContext* ctx, size_t size);
// A zero-filled block of count x (element size rounded up to 4), or null; null
// if either is 0 or the product overflows.
void* gslumcCalloc(GsluContext* ctx, size_t count, size_t elementSize);
// A block of newSize bytes holding the first min(oldSize, newSize) bytes of
// old (which may be null); the block may move.  Null on failure, in which case
// old is left untouched and still owned by the caller.
void* gslumrRealloc(GsluContext* ctx, size_t newSize, void* old, size_t oldSize);
// Returns a block.  0; 3 when block is null.
gslstatus gslumfFree(GsluContext* ctx, void* block);

// Rounds a request up to the allocation granule (0 stays 0; saturates).
constexpr size_t gslumRoundSize(size_t size) {
  return size > SIZE_MAX - (kGsluMemoryGranule - 1)
             ? SIZE_MAX
             : (size + kGsluMemoryGranule - 1) & ~(kGsluMemoryGranule - 1);
}

#endif  // KORVEX_GSLUM_H_
