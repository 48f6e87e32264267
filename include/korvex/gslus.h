// Strings of the internal character set (UTF8).
//
// Texts are NUL-terminated byte strings; lengths are byte lengths.  Copies,
// comparisons, searches, class tests and the tokenizer work on whole
// characters, so a byte inside a multibyte character never counts as an ASCII
// character and a copy never splits a character.  Every call takes the
// runtime context first (null: the process context); none of them needs it
// built, since the internal character set is always UTF8.  All calls are
// re-entrant and nothing here traces or prints.
//
// Writes into caller buffers are bounded: a call that takes a capacity
// refuses (status 3, or 2 for formatting) text that would not fit, and then
// leaves the destination an empty text (or, for gslusscStrcat, unchanged).
#ifndef KORVEX_GSLUS_H_
#define KORVEX_GSLUS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "korvex/gsluf.h"
#include "korvex/status.h"

struct GsluContext;

// Byte length of s; 0 for null.
size_t gslusslStrlen(GsluContext* ctx, const char* s);

// Copies src with its NUL into dst[0..capacity).  0; 3 if either is null or
// src does not fit.
gslstatus gslusspStrcpy(GsluContext* ctx, char* dst, size_t capacity, const char* src);
template <size_t N>
gslstatus gslusspStrcpy(GsluContext* ctx, char (&dst)[N], const char* src) {
  return gslusspStrcpy(ctx, dst, N, src);
}

// Copies the whole characters of src that lie within its first n bytes (and
// before its NUL) to dst, adding no terminator (callers terminate).  0; 3 if
// either is null.  REQUIRES: dst has room for n bytes.
gslstatus gslussnStrncpy(GsluContext* ctx, char* dst, const char* src, size_t n);

// A heap copy of s (gslumfFree releases it), or null for a null s or no memory.
char* gslussdStrdup(GsluContext* ctx, const char* s);
// A heap copy of s in lower case (never longer than s), or null.
char* gslussiStrcasedup(GsluContext* ctx, const char* s);

// Appends src to the text in dst[0..capacity).  0; 3 if either is null or
// the result does not fit (dst is then unchanged).
gslstatus gslusscStrcat(GsluContext* ctx, char* dst, size_t capacity, const char* src);
template <size_t N>
gslstatus gslusscStrcat(GsluContext* ctx, char (&dst)[N], const char* src) {
  return gslusscStrcat(ctx, dst, N, src);
}

// Formats fmt with the typed argument list (gsluf.h) into buf[0..capacity),
// always NUL-terminated.  0; 3 if buf or fmt is null or capacity is 0; 2 if
// formatting fails or the result does not fit (buf then holds "").
gslstatus gsluspSprintf(GsluContext* ctx, char* buf, size_t capacity, const char* fmt,
                        GsluArgs args = {});
template <size_t N>
gslstatus gsluspSprintf(GsluContext* ctx, char (&buf)[N], const char* fmt, GsluArgs args = {}) {
  return gsluspSprintf(ctx, buf, N, fmt, args);
}

// Compare: 0 equal, negative or positive by order (code-point order).  Both
// null: 0; exactly one null: 1.
int32_t gsluscmStrcmp(GsluContext* ctx, const char* a, const char* b);
// As gsluscmStrcmp, ignoring case.
int32_t gslusicStrcasecmp(GsluContext* ctx, const char* a, const char* b);
// Compares the characters within the first n bytes of a and b, ignoring case.
// Either null: 0 if both are null, else 1.
int32_t gslusicStrncasecmp(GsluContext* ctx, const char* a, const char* b, size_t n);

// The first occurrence of the one-byte character c (the low byte of c) in s,
// or null.  c 0 finds the terminator.
char* gslusstStrChr(GsluContext* ctx, const char* s, int c);
// The first occurrence of pattern in s, or null; an empty pattern gives s.
char* gslusstStrStr(GsluContext* ctx, const char* s, const char* pattern);

// Class tests of the character that begins at p (non-zero when it is one);
// null p or the terminator: 0.
int gslusibIsAlpha(GsluContext* ctx, const char* p);
int gslusibIsDigit(GsluContext* ctx, const char* p);
int gslusibIsPunct(GsluContext* ctx, const char* p);
int gslusibIsSpace(GsluContext* ctx, const char* p);
// Non-zero when the character at p is the one-byte character c.
int gslusicIsEqual(GsluContext* ctx, const char* p, int c);

// The signed 32-bit value of the decimal text s: leading white space, an
// optional sign, digits; beyond the 32-bit range it saturates; null or no
// digits give 0.
int32_t gslusicIsatoi(GsluContext* ctx, const char* s);

// One node of a token list.  Both the node and its token come from the
// context heap; gslusTokenListFree releases a whole list.
struct GsluToken {
  char* token;
  GsluToken* next;
};

// Splits s at every character that is one of the characters of delimiters.
// Delimiters never appear in tokens; two delimiters in a row give an empty
// token and so does a delimiter at the end ("a,,b" gives a, "", b).  Returns
// the first node and stores the number of tokens in *count (when not null);
// an empty or null s gives null and 0, and so does a failed allocation (with
// nothing left allocated).
GsluToken* gslusistokenize(GsluContext* ctx, const char* s, const char* delimiters,
                           uint32_t* count);
// Releases every node and token of list (null is fine).
void gslusTokenListFree(GsluContext* ctx, GsluToken* list);

// A bounded text builder over a caller's fixed buffer: the one way fixed
// statement and value buffers are written.  Text is appended in whole pieces
// (whole texts are whole characters); the first piece that would not fit,
// with the NUL after it, puts the builder in the failed state: the buffer
// then holds the empty text and every later append is ignored, so a buffer
// is never overrun and a cut text is never mistaken for a whole one.  The
// builder does not own the buffer and allocates nothing.
class GsluTextBuilder {
 public:
  // Starts an empty text in out.  An empty span is failed from the start.
  explicit GsluTextBuilder(std::span<char> out);
  // Continues the text already in out (up to its first NUL).  A buffer that
  // holds no NUL is failed from the start (and left as it is).
  static GsluTextBuilder Continuing(std::span<char> out);

  GsluTextBuilder& Add(std::string_view text);
  GsluTextBuilder& Add(char c) { return Add(std::string_view(&c, 1)); }
  // The decimal form of value.
  GsluTextBuilder& AddDecimal(int64_t value);

  // False once an append did not fit.
  bool ok() const { return ok_; }
  size_t size() const { return length_; }
  std::string_view view() const { return {buffer_.data(), length_}; }
  const char* c_str() const { return ok_ ? buffer_.data() : ""; }

 private:
  GsluTextBuilder(std::span<char> out, size_t length, bool ok)
      : buffer_(out), length_(length), ok_(ok) {}
  void Fail();

  std::span<char> buffer_;
  size_t length_;
  bool ok_;
};

// Wildcard match of the whole text against pattern: '*' matches any run of
// characters, including none; every other character of the pattern must equal
// the text's character at that place (exact, whole characters of the internal
// character set).  No escape character, no single-character wildcard.  1 on a
// match, 0 otherwise (also when either is null).  ctx may be null.
int32_t gsluurmExpressionMatch(GsluContext* ctx, const char* text, const char* pattern);

#endif  // KORVEX_GSLUS_H_
