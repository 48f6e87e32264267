// Heap memory: the C heap stands behind the context's memory manager.
#include "korvex/gslum.h"

#include <cstdlib>
#include <cstring>

#include "korvex/gslu.h"

void* gslummMalloc(GsluContext* /*ctx*/, size_t size) {
  if (size == 0) return nullptr;
  const size_t rounded = gslumRoundSize(size);
  if (rounded == SIZE_MAX) return nullptr;
  return std::malloc(rounded);
}

void* gslumcCalloc(GsluContext* /*ctx*/, size_t count, size_t elementSize) {
  if (count == 0 || elementSize == 0) return nullptr;
  const size_t element = gslumRoundSize(elementSize);
  if (element == SIZE_MAX || count > SIZE_MAX / element) return nullptr;
  return std::calloc(count, element);
}

void* gslumrRealloc(GsluContext* ctx, size_t newSize, void* old, size_t oldSize) {
  if (old == nullptr) return gslummMalloc(ctx, newSize);
  if (newSize == 0) return nullptr;
  const size_t rounded = gslumRoundSize(newSize);
  if (rounded == SIZE_MAX) return nullptr;
  (void)oldSize;  // the C heap knows the old size itself
  return std::realloc(old, rounded);
}

gslstatus gslumfFree(GsluContext* /*ctx*/, void* block) {
  if (block == nullptr) return GSL_BAD_ARGUMENT;
  std::free(block);
  return GSL_SUCCESS;
}
