// Counted values: copy and release.
#include <cstring>

#include "korvex/gsles.h"
#include "korvex/gsluf.h"
#include "korvex/gslum.h"

berval* gsledeQBerBvdup(const berval* bv) {
  if (bv == nullptr) return nullptr;
  berval* copy = static_cast<berval*>(gslummMalloc(nullptr, sizeof(berval)));
  // The NUL behind the bytes lets text values be read as C strings.
  char* bytes = copy != nullptr
                    ? static_cast<char*>(gslummMalloc(nullptr, static_cast<size_t>(bv->bv_len) + 1))
                    : nullptr;
  if (bytes == nullptr) {
    if (copy != nullptr) gslumfFree(nullptr, copy);
    gslufpFLog(kTraceEntryExit, "Error in allocating memory \n");
    return nullptr;
  }
  if (bv->bv_len > 0) std::memcpy(bytes, bv->bv_val, bv->bv_len);
  bytes[bv->bv_len] = '\0';
  copy->bv_len = bv->bv_len;
  copy->bv_val = bytes;
  return copy;
}

gslstatus gsledeOBerBvfree(berval* bv) {
  if (bv == nullptr) return GSL_SUCCESS;
  if (bv->bv_val != nullptr) gslumfFree(nullptr, bv->bv_val);
  gslumfFree(nullptr, bv);
  return GSL_SUCCESS;
}

gslstatus gsledePBerBvecfree(berval** vals) {
  if (vals == nullptr) return GSL_SUCCESS;
  for (berval** v = vals; *v != nullptr; ++v) gsledeOBerBvfree(*v);
  gslumfFree(nullptr, vals);
  return GSL_SUCCESS;
}
