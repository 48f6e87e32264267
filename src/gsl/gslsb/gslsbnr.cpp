// Value normalization by the equality matching rule of the attribute.
//
// Sizes: every transformation here drops characters, replaces a run of white
// space by at most one blank, or changes the case of a character.  A simple
// case mapping turns a character of w bytes of UTF-8 into one of at most
// w + w/2 bytes (1 -> 1, 2 -> 3 as U+023A -> U+2C65, 3 -> 3, 4 -> 4), so
// a text of n bytes never normalizes to more than n + n/2 bytes (the
// character-set layer goes further and never lengthens a character).  DN values
// follow the same bound (gslsbnr_dn.cpp).  The writers below are bounded by it
// all the same, so a fault in that reasoning would show as a status, never as
// a write past the caller's buffer.  A DN can grow further by its escapes
// (gslsbnr_dn.cpp), so the capacity every caller sizes by is 3n + 1.
#include "korvex/gslsbnr.h"

#include <cstring>

#include "korvex/gslsbsc.h"
#include "korvex/gslsfsch.h"
#include "korvex/gsluf.h"
#include "platform/charset.h"

namespace {

// Entries whose values are only lower-cased, whatever their rules: the
// access-control and schema subentries.
constexpr const char kSubAclDn[] = "cn=subacl";
constexpr const char kSubSchemaDn[] = "cn=subschemasubentry";
// The attribute whose values are always DNs.
constexpr const char kDnAttribute[] = "distinguishedname";

bool EqualsIgnoringCase(const char* text, size_t length, const char* fixed, size_t fixedLength) {
  return length == fixedLength && charsetCompare(nullptr, text, fixed, kCharsetToNul, true) == 0;
}

bool IsLowerCaseOnlyEntry(const char* dn) {
  const size_t n = std::strlen(dn);
  return EqualsIgnoringCase(dn, n, kSubAclDn, sizeof kSubAclDn - 1) ||
         EqualsIgnoringCase(dn, n, kSubSchemaDn, sizeof kSubSchemaDn - 1);
}

// Opens a writer on out for the normalized form of value, leaving room for
// the terminating NUL.
void OpenOutput(CharsetWriter* w, char* out, const char* value) {
  charsetWriterOpen(w, out, gslsbnrNormalizedCapacity(std::strlen(value)) - 1, nullptr);
}

// Leading white space skipped, each inner run of white space made one blank,
// trailing white space dropped; characters in the given case.
bool WriteString(CharsetWriter* w, const char* value, CharsetCase mode) {
  CharsetCursor c;
  charsetCursorOpen(&c, value, kCharsetToNul, nullptr);
  while (!charsetAtEnd(c) && charsetIsSpace(c)) charsetAdvance(&c);
  while (!charsetAtEnd(c)) {
    if (charsetIsSpace(c)) {
      while (!charsetAtEnd(c) && charsetIsSpace(c)) charsetAdvance(&c);
      if (!charsetAtEnd(c) && !charsetPutChar(w, ' ')) return false;
      continue;
    }
    if (!charsetCopyChar(w, &c, mode)) return false;
  }
  return true;
}

// Everything but white space (and '-' when dropDash) copied unchanged.
bool WriteWithout(CharsetWriter* w, const char* value, bool dropDash) {
  CharsetCursor c;
  charsetCursorOpen(&c, value, kCharsetToNul, nullptr);
  while (!charsetAtEnd(c)) {
    if (charsetIsSpace(c) || (dropDash && charsetIs(c, '-'))) {
      charsetAdvance(&c);
      continue;
    }
    if (!charsetCopyChar(w, &c)) return false;
  }
  return true;
}

// The frame of the three text transforms: traces before and after, and a
// bounded writer over out.  A writer that runs out of room (which the bound
// above rules out) leaves an empty output and status 18.
template <typename Write>
gslstatus Transform(const char* value, char* out, const char* enterTrace, const char* exitTrace,
                    Write write) {
  if (value == nullptr || out == nullptr) {
    if (out != nullptr) out[0] = '\0';
    return GSL_BAD_ARGUMENT;
  }
  gslufpFLog(kTraceEntryExit, enterTrace, {GsluArg::Text(value)});
  CharsetWriter w;
  OpenOutput(&w, out, value);
  gslstatus status = GSL_SUCCESS;
  if (write(&w, value)) {
    *w.pos = '\0';
  } else {
    out[0] = '\0';
    status = GSL_NO_NORMALIZATION;
  }
  gslufpFLog(kTraceEntryExit, exitTrace, {GsluArg::Text(out)});
  return status;
}

gslstatus CopyInCase(const char* value, char* out, CharsetCase mode) {
  const size_t n = std::strlen(value);
  return charsetCaseCopy(nullptr, out, gslsbnrNormalizedCapacity(n), value, n, mode) ==
                 kCharsetNoRoom
             ? GSL_NO_NORMALIZATION
             : GSL_SUCCESS;
}

}  // namespace

bool gslsbnrLowerCaseOnlyDn(const char* dn) { return dn != nullptr && IsLowerCaseOnlyEntry(dn); }

size_t gslsbnrNormalizedCapacity(size_t inputLength) {
  if (inputLength >= SIZE_MAX / 3) return SIZE_MAX;
  return 3 * inputLength + 1;
}

gslstatus gslsbnrNormalizeString(const char* value, char* out, int32_t lowerCase) {
  const CharsetCase mode = lowerCase != 0 ? kCharsetLower : kCharsetKeepCase;
  return Transform(value, out, "Enter: gslsbnrNormalizeString() String to Normalize: <%s> \n",
                   "Exit: gslsbnrNormalizeString() Normalized value: <%s>\n",
                   [mode](CharsetWriter* w, const char* v) { return WriteString(w, v, mode); });
}

gslstatus gslsbnrNormalizeTelephone(const char* value, char* out) {
  return Transform(value, out, "Enter: gslsbnrNormalizeTelephone() Telephone to Normalize: <%s> \n",
                   "Exit: gslsbnrNormalizeTelephone() Normalized value: <%s>\n",
                   [](CharsetWriter* w, const char* v) { return WriteWithout(w, v, true); });
}

gslstatus gslsbnrNumericString(const char* value, char* out) {
  return Transform(value, out, "Enter: gslsbnrNumericString() Numeric String to Normalize: <%s> \n",
                   "Exit: gslsbnrNumericString() Normalized value: <%s>\n",
                   [](CharsetWriter* w, const char* v) { return WriteWithout(w, v, false); });
}

gslstatus gslsbnrNormalize(Backend* backend, const char* dn, const char* type, const char* value,
                           char* out) {
  if (value == nullptr || out == nullptr) {
    if (out != nullptr) out[0] = '\0';
    return GSL_BAD_ARGUMENT;
  }
  if (dn != nullptr && IsLowerCaseOnlyEntry(dn)) return CopyInCase(value, out, kCharsetLower);
  if (type != nullptr && charsetCompare(nullptr, type, kDnAttribute, kCharsetToNul, true) == 0)
    return gslsbnrNormalizeDNWithEscapeChars(backend, value, out);

  int32_t rule = MR_NONE;
  const gslstatus status = gslScmGetMatchRule(backend, dn, type, kMatchEquality, &rule);
  if (status != GSL_SUCCESS) {
    out[0] = '\0';
    return status;
  }
  switch (rule) {
    case MR_OBJECTIDENTIFIER:
    case MR_CASEIGNORE:
    case MR_CASEIGNOREIA5:
    // UUIDs compare by their hex digits in either case (RFC 4530); keyword
    // and word matching ignore case as caseIgnoreMatch does.
    case MR_UUID:
    case MR_KEYWORD:
    case MR_WORD:
      return gslsbnrNormalizeString(value, out, 1);
    case MR_CASEEXACTIA5:
    case MR_CASEEXACT:
      return gslsbnrNormalizeString(value, out, 0);
    case MR_DISTINGUISHEDNAME:
      return gslsbnrNormalizeDNWithEscapeChars(backend, value, out);
    case MR_NUMERICSTRING:
      return gslsbnrNumericString(value, out);
    case MR_TELEPHONENUMBER:
      return gslsbnrNormalizeTelephone(value, out);
    case MR_CASEIGNORELIST:
    case MR_INTEGER:
    case MR_BITSTRING:
    case MR_OCTETSTRING:
    case MR_PRESENTATIONADDRESS:
    case MR_UNIQUEMEMBER:
    case MR_PROTOCOLINFORMATION:
    case MR_GENERALIZEDTIME:
    case MR_ACCESSDIRECTIVE:
    // Change sequence numbers are written in their one normal form by the
    // server that makes them; certificates, lists, pairs, algorithm
    // identifiers and attribute certificates are compared as their bytes;
    // authz identities and first-component values as written.
    case MR_CSN:
    case MR_CSNSID:
    case MR_CERTIFICATEEXACT:
    case MR_CERTIFICATE:
    case MR_CERTIFICATEPAIREXACT:
    case MR_CERTIFICATEPAIR:
    case MR_CERTIFICATELISTEXACT:
    case MR_CERTIFICATELIST:
    case MR_ALGORITHMIDENTIFIER:
    case MR_ATTRIBUTECERTIFICATEEXACT:
    case MR_AUTHZ:
    case MR_DIRECTORYSTRINGFIRSTCOMPONENT:
    case MR_INTEGERFIRSTCOMPONENT:
      return CopyInCase(value, out, kCharsetKeepCase);
    default:
      out[0] = '\0';
      return GSL_NO_NORMALIZATION;
  }
}
