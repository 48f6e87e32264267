// String arrays: null-terminated arrays of heap strings that own the strings.
#include <cstddef>

#include "korvex/gslsfen.h"
#include "korvex/gsluf.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"

namespace {

size_t Count(char* const* array) {
  size_t n = 0;
  if (array != nullptr)
    while (array[n] != nullptr) ++n;
  return n;
}

// Grows *array to hold total strings and the terminator.  On failure frees
// the array with its strings and leaves *array null.
bool Grow(char*** array, size_t have, size_t total) {
  char** grown = total < SIZE_MAX / sizeof(char*)
                     ? static_cast<char**>(gslumrRealloc(nullptr, (total + 1) * sizeof(char*),
                                                         *array, (have + 1) * sizeof(char*)))
                     : nullptr;
  if (grown == nullptr) {
    gslfcaCCharrayFree(*array);
    *array = nullptr;
    return false;
  }
  *array = grown;
  return true;
}

}  // namespace

char*** gslfcaACharrayAdd(char*** array, char* s) {
  if (array == nullptr) return array;
  const size_t n = Count(*array);
  if (!Grow(array, n, n + 1)) {
    gslufpFLog(kTraceEntryExit, "Error in allocating memory in gslfcaACharrayAdd\n");
    return array;
  }
  (*array)[n] = s;
  (*array)[n + 1] = nullptr;
  return array;
}

char*** gslfcaBCharrayMerge(char*** array, char** second) {
  if (array == nullptr || second == nullptr) return array;
  const size_t n = Count(*array), m = Count(second);
  if (m == 0) return array;
  if (!Grow(array, n, n + m)) {
    gslufpFLog(kTraceEntryExit, "Error in allocating memory gslfcaBCharrayMerge\n");
    return array;
  }
  for (size_t i = 0; i < m; ++i) (*array)[n + i] = second[i];
  (*array)[n + m] = nullptr;
  return array;
}

void gslfcaCCharrayFree(char** array) {
  if (array == nullptr) return;
  for (char** s = array; *s != nullptr; ++s) gslumfFree(nullptr, *s);
  gslumfFree(nullptr, array);
}

char** gslfcaFStr2Charray(const char* text, const char* delimiters) {
  uint32_t count = 0;
  GsluToken* tokens = gslusistokenize(nullptr, text, delimiters, &count);
  if (tokens == nullptr) return nullptr;
  char** array =
      static_cast<char**>(gslummMalloc(nullptr, (static_cast<size_t>(count) + 1) * sizeof(char*)));
  if (array == nullptr) {
    gslufpFLog(kTraceEntryExit, "Error in allocating memory in gslfcaFStr2Charray \n");
    gslusTokenListFree(nullptr, tokens);
    return nullptr;
  }
  // The token texts are already heap copies of the pieces: take them over.
  size_t i = 0;
  for (GsluToken* t = tokens; t != nullptr && i < count; t = t->next) {
    array[i++] = t->token;
    t->token = nullptr;
  }
  array[i] = nullptr;
  gslusTokenListFree(nullptr, tokens);
  return array;
}
