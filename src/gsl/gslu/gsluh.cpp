// Library status codes over the core string hash tables.
#include "korvex/gsluh.h"

gslstatus gsluhcCreateStrHash(GsluContext* ctx, uint32_t capacityHint, LhtStrTable** table) {
  if (table == nullptr) return GSL_BAD_ARGUMENT;
  LhtOptions options;
  options.capacityHint = capacityHint;
  *table = LhtStrCreate(ctx, &options);
  return *table != nullptr ? GSL_SUCCESS : GSL_PLATFORM_FAILED;
}

gslstatus gsluhbInsertStr(LhtStrTable* table, const char* key, void* value) {
  const int rc = LhtStrInsert(table, key, value);
  if (rc >= 0) return GSL_SUCCESS;
  return rc == kLhtErrDuplicate ? GSL_DUPLICATE_NAME : GSL_PLATFORM_FAILED;
}

gslstatus gsluhdSearchStr(LhtStrTable* table, const char* key, void** value) {
  return LhtStrSearch(table, key, value) >= 0 ? GSL_SUCCESS : GSL_PLATFORM_FAILED;
}

gslstatus gsluheRemoveStr(LhtStrTable* table, const char* key) {
  return LhtStrRemove(table, key, nullptr) >= 0 ? GSL_SUCCESS : GSL_PLATFORM_FAILED;
}

gslstatus gsluhaDestroyStrHash(GsluContext* /*ctx*/, LhtStrTable* table) {
  return LhtStrDestroy(table, nullptr, nullptr) >= 0 ? GSL_SUCCESS : GSL_PLATFORM_FAILED;
}
