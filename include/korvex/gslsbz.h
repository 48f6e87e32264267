// DN utilities: the purely textual DN operations behind the store's tree
// form (an entry's RDN and its parent DN in reversed component order).
//
// None of them normalizes case or escapes; callers apply them to DNs already
// normalized (gslsbnr.h) when they need normalized forms.  All are re-entrant.
#ifndef KORVEX_GSLSBZ_H_
#define KORVEX_GSLSBZ_H_

#include <cstdint>

#include "korvex/status.h"

struct GsluContext;

// A DN equal to a single blank becomes the empty (root) DN, in place.
void gslfdnADnNormalize(char* dn);

// Splits dn into components (see the module for the quote and separator
// rules); with typesOff the attribute types are dropped.  components receives
// *count pointers into textArea followed by a null; each component starts at a
// 4-byte aligned position.  REQUIRES: components and textArea sized as
// gslsbzBExplodeDn sizes them for this dn.  Always 0.
gslstatus gslsbzzDecomposeDn(GsluContext* ctx, const char* dn, int32_t typesOff,
                             int32_t* count, char** components, char* textArea);
// A new component array (one heap block: pointers, then the texts; free it
// with one gslumfFree), or null when there is no memory.
char** gslsbzBExplodeDn(const char* dn, int32_t typesOff);
// The first RDN of dn into rdn and the rest into parent (empty when dn has
// fewer than two components).  0; 5 for a null dn (both outputs empty).
// REQUIRES: rdn and parent hold strlen(dn) + 1 bytes.
gslstatus gslsbzGetRDNParentDnFromDN(const char* dn, char* rdn, char* parent);
// The components of dn in reverse order joined by ",".  0; 5 for a null dn.
// REQUIRES: out holds strlen(dn) + 1 bytes.
gslstatus gslsbzReverseDN(const char* dn, char* out);

#endif  // KORVEX_GSLSBZ_H_
