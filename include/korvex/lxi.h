// Character copy into a multibyte writing cursor.
//
// The value and DN normalizers build their output with it: they append whole
// characters (a single blank, a copied value) to a writer opened on their
// output buffer (platform/charset.h, CharsetWriter).
#ifndef KORVEX_LXI_H_
#define KORVEX_LXI_H_

#include <cstddef>
#include <cstdint>

struct CharsetWriter;

// Room meaning "as much as the writer has" (an unbounded writer: unlimited).
constexpr size_t kLxiUnlimited = SIZE_MAX;

// What one copy did.
struct LxiCopyResult {
  uint32_t status;    // always 0 (the copy itself cannot fail)
  uint32_t consumed;  // source bytes consumed
};

// Copies characters of src to dst: at most count characters and, in all,
// at most room bytes (and never more than the writer's own limit), whole
// characters only; in a single-byte set count and room both count bytes.  A
// NUL of src ends the copy: it is written (when it fits) but the position is
// not moved past it, so the next copy overwrites it.  result->consumed
// receives the source bytes taken, plus one when the copy ended before count
// at the end of src (its NUL).  Returns the bytes dst advanced.  A zero count
// or room copies nothing and returns 0.  REQUIRES: src is NUL-terminated and
// in dst's character set; result is not null.
size_t lxiccp(CharsetWriter* dst, size_t room, const char* src, size_t count,
              LxiCopyResult* result);

#endif  // KORVEX_LXI_H_
