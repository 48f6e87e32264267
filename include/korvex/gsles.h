// Counted values (berval) and their helpers.
//
// A berval is a counted byte string.  Copies made by the library are followed
// by a NUL byte that bv_len does not count, so text values can be read as C
// strings.  A value array is a null-terminated array of berval pointers; each
// berval and its bytes are owned by the array.  The bytes are a heap block of
// their own, or, in a copy made by gsledeQBerBvdup, lie in the berval's own
// block right behind the record (one allocation a value: entry assembly
// copies millions): gsledeOBerBvfree frees either form, and bytes are
// replaced only through gsledeRBerBvsetBytes.
#ifndef KORVEX_GSLES_H_
#define KORVEX_GSLES_H_

#include <cstddef>
#include <cstdint>

#include "korvex/status.h"

struct berval {
  uint32_t bv_len;  // number of value bytes
  char* bv_val;     // the bytes (heap block of the holder)
};

// A new berval holding a copy of bv's bytes followed by a NUL, or null (bv null
// or no memory; the allocation failure is traced under mask 0x1).
berval* gsledeQBerBvdup(const berval* bv);
// The bytes a copy of a value of length bytes takes, laid out as
// gsledeQBerBvdup lays it out (the record, the bytes, a NUL).
size_t gsledeBerBvdupSize(uint32_t length);
// Makes that copy of bv in storage (gsledeBerBvdupSize(bv->bv_len) bytes,
// aligned for a berval) and returns it; the caller owns the storage (for
// example a packed entry's block, gslsfen.h).
// REQUIRES: bv and storage are not null.
berval* gsledeBerBvdupInto(void* storage, const berval* bv);
// Frees the bytes and the record.  Null is accepted.  Always 0.
gslstatus gsledeOBerBvfree(berval* bv);
// Gives bv the bytes[0..length), a heap block it takes over, and frees the
// bytes it had (unless they lie in its own block).
// REQUIRES: bv is not null; bytes is a heap block of the context heap or null.
void gsledeRBerBvsetBytes(berval* bv, char* bytes, uint32_t length);
// Frees every value of a null-terminated array and the array.  Null is
// accepted.  Always 0.
gslstatus gsledePBerBvecfree(berval** vals);

#endif  // KORVEX_GSLES_H_
