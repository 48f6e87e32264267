// DN utilities: the textual DN operations behind the store's tree form (an
// entry's RDN and its parent DN in reversed component order), and the pretty
// form of a DN.
//
// DNs mean what RFC 4514 says.  The component operations split at ',' and
// ';' that are neither escaped ('\' protects the character after it) nor
// inside a legacy double-quoted value, and keep every component exactly as
// written (escapes and quotes included), so an escaped separator never splits
// a DN and joining components again gives a DN of the same meaning.  None of
// them normalizes case or escapes; callers apply them to DNs already
// normalized (gslsbnr.h) when they need normalized forms.  All are re-entrant.
//
// Store tree form: in a normalized DN every '\' begins a two-character escape
// and every unescaped ',' separates RDNs.  The reversed parent DN joins such
// components with ',', so a text that starts with a reversed DN followed by
// ',' is the form of that DN's subtree and of nothing else: reading from the
// left, the ',' that ends the prefix is a separator in both texts.
#ifndef KORVEX_GSLSBZ_H_
#define KORVEX_GSLSBZ_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "korvex/status.h"

struct GsluContext;

// A DN equal to a single blank becomes the empty (root) DN, in place.
void gslfdnADnNormalize(char* dn);

// Storage of gslsbzzDecomposeDn for a DN of dnLength bytes (its NUL not
// counted).  A DN has at most dnLength + 1 components (one more than its
// separators), so dnLength + 2 slots hold them and the null.  Each component
// takes its bytes, a NUL and at most 3 bytes of padding to the next 4-byte
// boundary, and every separator is dropped, so the texts need at most
// 4 x dnLength + 1 bytes.
constexpr size_t gslsbzComponentSlots(size_t dnLength) { return dnLength + 2; }
constexpr size_t gslsbzTextAreaSize(size_t dnLength) { return 4 * dnLength + 4; }
// DNs this long or longer are refused by the functions that size storage
// themselves: component counts are 32-bit and the storage is about 12 bytes
// per DN byte.  No directory DN comes near it.
constexpr size_t kDnUtilityMaxLength = size_t{1} << 26;

// Splits dn into components (see the module for the escape, quote and
// separator rules); with typesOff the attribute types are dropped (the text
// before each unescaped, unquoted '=').  components receives
// *count pointers into textArea followed by a null; each component starts at a
// 4-byte aligned offset of textArea.  When dn ends inside double quotes the
// last component's slot is null (*count still counts it).  A null dn gives no
// components.  REQUIRES: components holds gslsbzComponentSlots(strlen(dn))
// pointers and textArea gslsbzTextAreaSize(strlen(dn)) bytes.  Always 0.
gslstatus gslsbzzDecomposeDn(GsluContext* ctx, const char* dn, int32_t typesOff,
                             int32_t* count, char** components, char* textArea);
// A new component array (one heap block: pointers, then the texts; free it
// with one gslumfFree), or null when there is no memory, dn is null or of
// kDnUtilityMaxLength bytes or more.
char** gslsbzBExplodeDn(const char* dn, int32_t typesOff);
// The first RDN of dn into rdn and the rest into parent (empty when dn has
// fewer than two components).  0; 5 for a null dn, a dn that ends inside
// double quotes or one of kDnUtilityMaxLength bytes or more; 24 no memory for
// working storage (on every failure both outputs are empty).
// REQUIRES: rdn and parent hold strlen(dn) + 1 bytes.
gslstatus gslsbzGetRDNParentDnFromDN(const char* dn, char* rdn, char* parent);
// The components of dn in reverse order joined by ",".  0; 5 for a null dn
// (out untouched), or a dn that ends inside double quotes or is of
// kDnUtilityMaxLength bytes or more (out empty); 24 no memory (out empty).
// REQUIRES: out holds strlen(dn) + 1 bytes.
gslstatus gslsbzReverseDN(const char* dn, char* out);

// The pretty form of dn: a valid RFC 4514 string of the same meaning that
// keeps its types and values as written (case included).  Each value is its
// characters once read (escapes and hex pairs decoded, legacy quotes
// removed, unescaped blanks at its ends dropped), escaped again with '\'
// before , + ; " \ < > = and before a leading '#' or blank and a trailing
// blank, a tab as \09; RDNs are joined by ',' and AVAs by '+', without
// blanks.  A DN
// already written so is unchanged.  The empty DN and " " give "".  0; 21 a
// malformed DN (*why, when why is not null, says what is wrong); 24.  On
// failure *out is empty.
gslstatus gslsbzPrettyDN(std::string_view dn, std::string* out, const char** why);

#endif  // KORVEX_GSLSBZ_H_
