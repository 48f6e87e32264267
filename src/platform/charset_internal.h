// Pieces of the character-set service shared by its own source files only.
#ifndef KORVEX_PLATFORM_CHARSET_INTERNAL_H_
#define KORVEX_PLATFORM_CHARSET_INTERNAL_H_

#include <unicode/ucnv.h>

#include <cstddef>

#include "platform/charset.h"

namespace charset_internal {

// Position of cs in kCharsetTable.  REQUIRES: cs is an entry of it.
size_t IndexOf(const CharsetInfo* cs);
// This thread's converter for cs, opened on first use with callbacks that
// stop at ill-formed or unmappable input; null when ICU cannot open it.
UConverter* Converter(const CharsetInfo* cs);
// True when bytes 0x00-0x7f of cs are the ASCII characters (so ASCII text is
// the same bytes in both of two such sets).
bool AsciiIdentity(const CharsetInfo* cs);

}  // namespace charset_internal

#endif  // KORVEX_PLATFORM_CHARSET_INTERNAL_H_
