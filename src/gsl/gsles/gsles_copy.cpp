// Counted values: copy and release.
#include <cstring>

#include "korvex/gsles.h"
#include "korvex/gsluf.h"
#include "korvex/gslum.h"

namespace {

// Where the bytes of a copy made by gsledeQBerBvdup lie: right behind the
// record, in the same block.
char* InlineBytes(berval* bv) { return reinterpret_cast<char*>(bv + 1); }

}  // namespace

size_t gsledeBerBvdupSize(uint32_t length) {
  return sizeof(berval) + static_cast<size_t>(length) + 1;
}

berval* gsledeBerBvdupInto(void* storage, const berval* bv) {
  auto* copy = static_cast<berval*>(storage);
  char* bytes = InlineBytes(copy);
  // The NUL behind the bytes lets text values be read as C strings.
  if (bv->bv_len > 0) std::memcpy(bytes, bv->bv_val, bv->bv_len);
  bytes[bv->bv_len] = '\0';
  copy->bv_len = bv->bv_len;
  copy->bv_val = bytes;
  return copy;
}

berval* gsledeQBerBvdup(const berval* bv) {
  if (bv == nullptr) return nullptr;
  void* block = gslummMalloc(nullptr, gsledeBerBvdupSize(bv->bv_len));
  if (block == nullptr) {
    gslufpFLog(kTraceEntryExit, "Error in allocating memory \n");
    return nullptr;
  }
  return gsledeBerBvdupInto(block, bv);
}

gslstatus gsledeOBerBvfree(berval* bv) {
  if (bv == nullptr) return GSL_SUCCESS;
  if (bv->bv_val != nullptr && bv->bv_val != InlineBytes(bv)) gslumfFree(nullptr, bv->bv_val);
  gslumfFree(nullptr, bv);
  return GSL_SUCCESS;
}

void gsledeRBerBvsetBytes(berval* bv, char* bytes, uint32_t length) {
  if (bv->bv_val != nullptr && bv->bv_val != InlineBytes(bv)) gslumfFree(nullptr, bv->bv_val);
  bv->bv_val = bytes;
  bv->bv_len = length;
}

gslstatus gsledePBerBvecfree(berval** vals) {
  if (vals == nullptr) return GSL_SUCCESS;
  for (berval** v = vals; *v != nullptr; ++v) gsledeOBerBvfree(*v);
  gslumfFree(nullptr, vals);
  return GSL_SUCCESS;
}
