// Value normalization by equality matching rule, and DN normalization.
//
// Values are stored, indexed and compared in normalized form, so that values
// the directory considers equal have equal texts.  Every operation works on
// whole characters of the internal character set (UTF-8).
//
// Output buffers: a normalized form can be longer than its input (lower-casing
// can lengthen a UTF-8 character, a DN value gains escapes), so callers size
// outputs with gslsbnrNormalizedCapacity and never pass a smaller buffer.
#ifndef KORVEX_GSLSBNR_H_
#define KORVEX_GSLSBNR_H_

#include <cstddef>
#include <cstdint>

#include "korvex/status.h"

struct Backend;

// A buffer of this many bytes always holds the normalized form of a value (or
// DN) of inputLength bytes.
size_t gslsbnrNormalizedCapacity(size_t inputLength);

// Normalizes value for attribute type under the equality rule the schema gives
// it, into out.  dn is the DN of the entry the value belongs to (values of
// "cn=subacl" and "cn=subschemasubentry" are only lower-cased).  0; 18
// unsupported rule; 1018; 1019; 21 (DN values); 24 no memory for the working
// storage of a long DN value; 3 for a null value.  On failure out is empty.
// REQUIRES: out holds gslsbnrNormalizedCapacity(strlen(value)) bytes.
gslstatus gslsbnrNormalize(Backend* backend, const char* dn, const char* type, const char* value,
                           char* out);
// True for the DNs whose entries' values gslsbnrNormalize only lower-cases
// ("cn=subacl", "cn=subschemasubentry", in any case).
bool gslsbnrLowerCaseOnlyDn(const char* dn);
// String normalization: leading white space skipped, inner runs made one blank,
// trailing white space dropped, lower case when lowerCase != 0.  0; 3 for a
// null value or output.
// REQUIRES (this and the next two): out holds
// gslsbnrNormalizedCapacity(strlen(value)) bytes.
gslstatus gslsbnrNormalizeString(const char* value, char* out, int32_t lowerCase);
// Telephone normalization: white space and '-' dropped.  0; 3 as above.
gslstatus gslsbnrNormalizeTelephone(const char* value, char* out);
// Numeric-string normalization: white space dropped.  0; 3 as above.
gslstatus gslsbnrNumericString(const char* value, char* out);

// DN normalization: the DN read as RFC 4514 says (escapes, hex pairs and
// legacy quoted values give the same characters, so cn=a\,b, cn=a\2cb and
// cn="a,b" normalize alike; an escaped separator never ends an RDN; blanks
// around separators and at the ends of unquoted values mean nothing), then
// lower-case types without blanks, values normalized by their rules and
// written with '\' before , + ; " \ = and before a leading '#', a leading or
// trailing blank and a blank after a blank, a tab as \09 (nothing else is
// escaped, so a DN without those characters, '\' or quotes keeps the form it
// always had), multi-valued RDNs sorted, ","
// between RDNs.  0; 21 when the DN is not well formed (also a null DN, an
// empty attribute type or value, a bad escape, a #hex value, and a wildcard
// ".*" that is not a whole RDN); 24 no memory for the
// working storage of a long DN.  On failure out is empty.  The empty DN and a
// DN of one blank give the empty string.  Nothing is ever cut: the working
// storage is sized to the DN.
// REQUIRES: out holds gslsbnrNormalizedCapacity(strlen(dn)) bytes.
gslstatus gslsbnrNormalizeDNWithEscapeChars(Backend* backend, const char* dn, char* out);
// The same call; unused is not read.
gslstatus gslsbnrDNNormalize(Backend* backend, const void* unused, const char* dn, char* out);

#endif  // KORVEX_GSLSBNR_H_
