// The RFC 4514 reading of a DN string, shared by DN normalization
// (gslsbnr_dn.cpp) and the pretty form (gslsbzPrettyDN).
//
// A DN is read AVA by AVA.  In a value, '\' followed by one of
// , + ; " \ < > = # and blank stands for that character, and '\' followed by
// two hex digits for that byte; a legacy quoted value ("a, b") is read by its
// content, in which the same escapes hold; a separator (',' ';' '+') that is
// escaped or quoted is part of the value and never ends the AVA, the RDN or
// the DN.  Unescaped '<', '>' and '=' inside a value are taken as themselves
// (older writers left them so).  Blanks around separators and '=' and at
// either end of an unquoted value mean nothing; an escaped or quoted blank is
// a value character.  Refused (kDnFault*): a '\' before anything else, a
// quote inside an unquoted value or text after a closing quote, a value in
// the #hex (BER) form, hex pairs that decode to NUL or to no UTF-8, an empty
// type or value, and a separator with no AVA after it.
#ifndef KORVEX_GSLSBZ_RFC4514_H_
#define KORVEX_GSLSBZ_RFC4514_H_

#include <cstddef>
#include <string_view>

#include "gsl/gsles/gsles_scratch.h"

enum GslsbzDnFault {
  kDnFaultNone = 0,
  kDnFaultNoEquals,     // an AVA without '=' (also a separator at the end)
  kDnFaultBadType,      // an empty type, or '\' or '"' in a type
  kDnFaultEmptyValue,   // nothing after '='
  kDnFaultBadEscape,    // '\' not before a special character or two hex digits
  kDnFaultBadQuote,     // '"' inside an unquoted value, an unclosed quote, text after one
  kDnFaultHexValue,     // the #hex (BER) form, which is not read
  kDnFaultBadBytes,     // hex pairs that give NUL or bytes that are no UTF-8
  kDnFaultNoMemory,     // working storage
};

// What a fault means, for messages ("an escape '\\' must be followed by ...").
const char* gslsbzDnFaultText(GslsbzDnFault fault);

// How an AVA ended.
enum class GslsbzAvaEnd { kPlus, kRdn, kDn };

struct GslsbzAva {
  std::string_view type;   // as written without its blanks
  std::string_view value;  // the value's characters, escapes decoded; NUL-terminated
  // One byte per byte of value: 1 where it was written escaped or quoted
  // (so a blank there is a value character in every reading), else 0.
  std::string_view escaped;
  bool wildcard = false;   // a ".*" RDN (type and value empty)
  GslsbzAvaEnd end = GslsbzAvaEnd::kDn;
};

class GslsbzDnReader {
 public:
  // collapseBlanks: each run of unescaped blanks and tabs inside an unquoted
  // value becomes one blank (the normalized form); else the run is kept.
  // wildcards: a type holding ".*" makes its whole RDN a wildcard
  // (access-control DNs); else it is an ordinary type.
  // REQUIRES: dn[0..length) outlives the reader.
  GslsbzDnReader(const char* dn, size_t length, bool collapseBlanks, bool wildcards)
      : at_(dn), end_(dn + length), collapse_(collapseBlanks), wildcards_(wildcards) {}

  // Reads the next AVA into *ava (its texts live until the next call).
  // False after the AVA that ended the DN, or on a fault (fault() says).
  bool Next(GslsbzAva* ava);
  GslsbzDnFault fault() const { return fault_; }

 private:
  bool Fail(GslsbzDnFault fault) {
    fault_ = fault;
    return false;
  }
  bool ReadType(GslsbzAva* ava);
  bool ReadValue(GslsbzAva* ava);
  bool ReadQuoted();
  bool ReadEscape();
  void Put(char c, bool escaped) {
    escaped_[valueLength_] = escaped ? 1 : 0;
    value_[valueLength_++] = c;
  }
  bool SkipWildcard(GslsbzAva* ava);
  bool EndAt(GslsbzAva* ava);

  const char* at_;
  const char* const end_;
  const bool collapse_;
  const bool wildcards_;
  bool done_ = false;
  bool rdnStart_ = true;  // the next AVA begins an RDN
  bool decodedBytes_ = false;  // a hex pair gave a byte of the value
  GslsbzDnFault fault_ = kDnFaultNone;
  GslScratch<char, 256> type_, value_, escaped_;
  size_t typeLength_ = 0, valueLength_ = 0;
};

// How a value is escaped for a DN string.  Both forms put '\' before each of
// , + ; " \ = and before a leading '#' or blank and a trailing blank, and
// write a tab that is a value character as \09.  kNormalized (the store's
// form, read back with blank runs merged) escapes each blank after a blank
// as well, so that the text reads back as exactly value.  kPretty (RFC 4514
// text for peers, of a value read without merging) also escapes < and >, and
// a blank that escaped marks and that has a blank beside it; the other
// blanks stand as they were written, so peers, which merge nothing, and the
// normalization, which merges unescaped runs, each read the value they read
// in the input.
enum class GslsbzEscape { kNormalized, kPretty };
// Bytes of value once escaped.  REQUIRES: for kPretty, escaped is the
// GslsbzAva::escaped of value.
size_t gslsbzEscapedLength(std::string_view value, GslsbzEscape form,
                           std::string_view escaped = {});
// Writes value escaped at out; returns the end.  REQUIRES: out holds
// gslsbzEscapedLength(value, form, escaped) bytes.
char* gslsbzEscapeValue(std::string_view value, GslsbzEscape form, char* out,
                        std::string_view escaped = {});

#endif  // KORVEX_GSLSBZ_RFC4514_H_
