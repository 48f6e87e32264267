// Counted values (berval) and their helpers.
//
// A berval is a counted byte string.  Copies made by the library are followed
// by a NUL byte that bv_len does not count, so text values can be read as C
// strings.  A value array is a null-terminated array of berval pointers; each
// berval and its bytes are separate heap blocks owned by the array.
#ifndef KORVEX_GSLES_H_
#define KORVEX_GSLES_H_

#include <cstdint>

#include "korvex/status.h"

struct berval {
  uint32_t bv_len;  // number of value bytes
  char* bv_val;     // the bytes (heap block of the holder)
};

// A new berval holding a copy of bv's bytes followed by a NUL, or null (bv null
// or no memory; the allocation failure is traced under mask 0x1).
berval* gsledeQBerBvdup(const berval* bv);
// Frees the bytes and the record.  Null is accepted.  Always 0.
gslstatus gsledeOBerBvfree(berval* bv);
// Frees every value of a null-terminated array and the array.  Null is
// accepted.  Always 0.
gslstatus gsledePBerBvecfree(berval** vals);

#endif  // KORVEX_GSLES_H_
