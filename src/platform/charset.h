// Character-set service: language handles, multibyte cursors, character
// classes, case mapping, text operations and conversion between character sets.
//
// This is the one place that knows how text is encoded.  Everything above it
// (strings, normalization, filters, tokenizers, the LDIF encoder) walks text
// through the cursors below, so a byte inside a multibyte character is never
// taken for a special character.  The internal character set of the library
// is UTF-8 (client names UTF8 and AL32UTF8); the client character sets are
// the names a user puts in NLS_LANG (WE8ISO8859P1, JA16SJIS, ...).
//
// Speed: ASCII bytes take an inline path that needs no table of the service
// and no allocation; UTF-8 is decoded inline.  Only non-ASCII characters of
// other sets, non-ASCII class tests and case changes, and real conversions
// call out of line (into ICU, which no header above this one sees).
//
// Threads: every function may be called from any number of threads at once.
// Language handles and character-set descriptions are read-only once built;
// conversion keeps one ICU converter per character set per thread.
//
// Invalid input: a byte that does not begin a well-formed character of its set
// (a stray UTF-8 continuation byte, an overlong form, a truncated sequence) is
// one single-byte character of its own that belongs to no class, so walking
// never stalls and never reads past the text.  Conversion refuses it.
#ifndef KORVEX_PLATFORM_CHARSET_H_
#define KORVEX_PLATFORM_CHARSET_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// ---------------------------------------------------------------------------
// Character sets
// ---------------------------------------------------------------------------

enum CharsetKind : uint8_t {
  kCharsetUtf8,        // UTF-8: widths from the lead byte, validated
  kCharsetSingleByte,  // every byte is one character
  kCharsetMultiByte,   // widths from a lead-byte table; no shift states
};

// Description of one client character set.  The table lives in charset.cpp;
// records are immutable and live for the whole process.
struct CharsetInfo {
  const char* name;            // client name, upper case: "WE8ISO8859P1"
  const char* converterName;   // ICU converter name
  uint16_t encodingId;         // equal ids: the same bytes (UTF8 and AL32UTF8)
  CharsetKind kind;
  uint8_t maxWidth;            // widest character in bytes
  const uint8_t* leadWidth;    // kCharsetMultiByte: byte width per lead byte
};

// Every set this build knows; entry 0 is UTF8, the internal character set.
extern const CharsetInfo kCharsetTable[];
extern const size_t kCharsetCount;

// Looks a client character-set name up (case is ignored).  Null when the name
// is unknown: callers report that, they never fall back to another set.
const CharsetInfo* charsetByName(std::string_view name);
// The internal character set (UTF8).
inline const CharsetInfo* charsetUtf8() { return &kCharsetTable[0]; }

// ---------------------------------------------------------------------------
// Language handles
// ---------------------------------------------------------------------------

// Longest language, territory or character-set name, plus its NUL.
constexpr size_t kCharsetItemMax = 62;
// Language and territory of a setting that names only a character set.
constexpr const char kCharsetDefaultLanguage[] = "AMERICAN";
constexpr const char kCharsetDefaultTerritory[] = "AMERICA";

// A language handle: the parsed form of LANGUAGE_TERRITORY.CHARSET.  Plain
// data: the caller owns the storage, copies are independent handles.
struct CharsetLanguage {
  char language[kCharsetItemMax];
  char territory[kCharsetItemMax];
  const CharsetInfo* charset;  // never null in a built handle
};

enum CharsetLanguageStatus : uint8_t {
  kCharsetLanguageOk,
  kCharsetLanguageAbsent,          // no setting, or one without a character-set part
  kCharsetLanguageUnknownCharset,  // the character-set part names no known set
  kCharsetLanguageMalformed,       // a part is longer than kCharsetItemMax - 1
};

// Builds a handle from a setting "LANGUAGE_TERRITORY.CHARSET", where
// "LANGUAGE", "_TERRITORY" and the language parts as a whole may be left out
// (".UTF8" names the character set alone; missing parts take the defaults
// above).  A setting without "." or with nothing after it is Absent.
// On any status but Ok *storage is left untouched.  When problem is not null
// and the status is UnknownCharset or Malformed, *problem names the part at
// fault (the character-set name as given, without control characters).
CharsetLanguageStatus charsetLanguageFromName(std::string_view setting, CharsetLanguage* storage,
                                              std::string* problem = nullptr);
// The same for the environment variable NLS_LANG (unset or empty: Absent).
CharsetLanguageStatus charsetLanguageFromEnvironment(CharsetLanguage* storage,
                                                     std::string* problem = nullptr);
// Replaces the character set of *handle.  setting is ".CHARSET", a whole
// setting (the part after its "." counts) or a bare character-set name.
// False (handle untouched) when it names no known set.
bool charsetSetCharacterSet(CharsetLanguage* handle, std::string_view setting);
// True when both handles name the same language, territory and encoding
// (UTF8 and AL32UTF8 are the same encoding).
bool charsetLanguagesEqual(const CharsetLanguage& a, const CharsetLanguage& b);
// Writes "LANGUAGE_TERRITORY.CHARSET" into out[0..capacity), NUL-terminated
// and cut at capacity - 1 bytes.  Returns the length written.
size_t charsetLanguageText(const CharsetLanguage& handle, char* out, size_t capacity);

// State of the started service.  It is shared by every thread and holds no
// mutable data: language handles carry everything a call needs.
struct CharsetState {
  bool started;
};

// Starts the service once per process: checks that the converters of every
// known set can be opened.  Returns the service state, or null when ICU is
// unusable (callers then report a failed service).
CharsetState* charsetStart();

// ---------------------------------------------------------------------------
// Byte classes of ASCII (the inline fast path)
// ---------------------------------------------------------------------------

enum : uint8_t {
  kCharClassSpace = 0x01,   // blank, \t \n \v \f \r
  kCharClassDigit = 0x02,   // 0-9
  kCharClassPunct = 0x04,   // printable, not a letter, digit or blank
  kCharClassAlpha = 0x08,   // A-Z a-z
  kCharClassUpper = 0x10,
  kCharClassLower = 0x20,
  kCharClassPrint = 0x40,   // 0x20-0x7e
};

namespace charset_detail {
struct AsciiTable {
  uint8_t cls[128];
  constexpr AsciiTable() : cls() {
    for (int c = 0; c < 128; ++c) {
      uint8_t m = 0;
      if (c == ' ' || (c >= '\t' && c <= '\r')) m |= kCharClassSpace;
      if (c >= '0' && c <= '9') m |= kCharClassDigit;
      if (c >= 'A' && c <= 'Z') m |= kCharClassAlpha | kCharClassUpper;
      if (c >= 'a' && c <= 'z') m |= kCharClassAlpha | kCharClassLower;
      if (c >= 0x20 && c <= 0x7e) m |= kCharClassPrint;
      if (c > 0x20 && c <= 0x7e && !(m & (kCharClassDigit | kCharClassAlpha))) m |= kCharClassPunct;
      cls[c] = m;
    }
  }
};
inline constexpr AsciiTable kAscii{};
}  // namespace charset_detail

// The class bits of an ASCII byte; 0 for bytes of 0x80 and above.
inline uint8_t charsetAsciiClass(unsigned char b) {
  return b < 0x80 ? charset_detail::kAscii.cls[b] : 0;
}
inline unsigned char charsetAsciiLower(unsigned char b) {
  return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + 32) : b;
}
inline unsigned char charsetAsciiUpper(unsigned char b) {
  return (b >= 'a' && b <= 'z') ? static_cast<unsigned char>(b - 32) : b;
}
// True when text[0..length) holds only bytes below 0x80.
inline bool charsetIsAscii(const void* text, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(text);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ull) return false;
  }
  for (; i < length; ++i)
    if (p[i] & 0x80) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Reading cursor
// ---------------------------------------------------------------------------

// Byte length meaning "the text ends at its NUL".
constexpr size_t kCharsetToNul = SIZE_MAX;
// codePoint of a character that is not well formed.
constexpr int32_t kCharsetInvalid = -1;
// codePoint of a character of a non-UTF-8 set not decoded yet.
constexpr int32_t kCharsetNotDecoded = -2;

// A position in a text, on a whole character.  The text is not owned.  With
// a NUL-terminated text the NUL is the end (width 0); with a byte length a NUL
// is an ordinary one-byte character.
struct CharsetCursor {
  const unsigned char* pos;    // first byte of the current character
  const unsigned char* limit;  // one past the text; null: ends at its NUL
  const CharsetInfo* charset;
  uint32_t width;              // bytes of the current character; 0 at the end
  int32_t codePoint;           // UTF-8 and ASCII: the character; else see above
};

namespace charset_detail {
inline bool Cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Decodes the UTF-8 character at c->pos (lead byte >= 0x80) with avail bytes.
inline void LoadUtf8Multi(CharsetCursor* c, size_t avail) {
  const unsigned char* p = c->pos;
  const unsigned b = p[0];
  c->width = 1;
  c->codePoint = kCharsetInvalid;
  if (b >= 0xC2 && b <= 0xDF) {
    if (avail >= 2 && Cont(p[1])) {
      c->width = 2;
      c->codePoint = static_cast<int32_t>(((b & 0x1F) << 6) | (p[1] & 0x3F));
    }
  } else if (b >= 0xE0 && b <= 0xEF) {
    const unsigned lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    if (avail >= 3 && p[1] >= lo && p[1] <= hi && Cont(p[2])) {
      c->width = 3;
      c->codePoint =
          static_cast<int32_t>(((b & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
    }
  } else if (b >= 0xF0 && b <= 0xF4) {
    const unsigned lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    if (avail >= 4 && p[1] >= lo && p[1] <= hi && Cont(p[2]) && Cont(p[3])) {
      c->width = 4;
      c->codePoint = static_cast<int32_t>(((b & 0x07) << 18) | ((p[1] & 0x3F) << 12) |
                                          ((p[2] & 0x3F) << 6) | (p[3] & 0x3F));
    }
  }
}

// Width of the multibyte-set character at p: its table width when all of its
// trail bytes are there (and none is the terminating NUL), else 1.
inline uint32_t MultiByteWidth(const CharsetInfo* cs, const unsigned char* p, size_t avail,
                               bool toNul) {
  const uint32_t w = cs->leadWidth[p[0]];
  if (w <= 1 || w > avail) return 1;
  if (toNul)
    for (uint32_t i = 1; i < w; ++i)
      if (p[i] == 0) return 1;
  return w;
}

inline void Load(CharsetCursor* c) {
  const size_t avail = c->limit ? static_cast<size_t>(c->limit - c->pos) : SIZE_MAX;
  if (avail == 0 || (c->limit == nullptr && c->pos[0] == 0)) {
    c->width = 0;
    c->codePoint = 0;
    return;
  }
  const unsigned char b = c->pos[0];
  if (b < 0x80) {
    c->width = 1;
    c->codePoint = b;
    return;
  }
  if (c->charset->kind == kCharsetUtf8) {
    LoadUtf8Multi(c, avail);
    return;
  }
  c->width = c->charset->kind == kCharsetMultiByte
                 ? MultiByteWidth(c->charset, c->pos, avail, c->limit == nullptr)
                 : 1;
  c->codePoint = kCharsetNotDecoded;
}

// Out-of-line parts (charset.cpp).
bool ClassSlow(const CharsetCursor& c, uint8_t mask);
int32_t DecodeSlow(const CharsetCursor& c);
}  // namespace charset_detail

// Opens a cursor on text[0..length) (kCharsetToNul: up to the NUL) in the
// given character set (null: UTF8), on its first character.
// REQUIRES: charset is null or an entry of kCharsetTable.
inline void charsetCursorOpen(CharsetCursor* c, const void* text, size_t length,
                              const CharsetInfo* charset) {
  c->pos = static_cast<const unsigned char*>(text);
  c->limit = length == kCharsetToNul ? nullptr : c->pos + length;
  c->charset = charset != nullptr ? charset : charsetUtf8();
  charset_detail::Load(c);
}
// True at the end of the text.
inline bool charsetAtEnd(const CharsetCursor& c) { return c.width == 0; }
// Moves to the next character; returns the byte width passed (0 at the end).
inline uint32_t charsetAdvance(CharsetCursor* c) {
  const uint32_t w = c->width;
  if (w != 0) {
    c->pos += w;
    charset_detail::Load(c);
  }
  return w;
}
// True when the current character is one byte, which the caller may then
// compare directly (charsetByte).
inline bool charsetIsSingleByte(const CharsetCursor& c) { return c.width == 1; }
inline unsigned char charsetByte(const CharsetCursor& c) { return c.pos[0]; }
// True when the whole current character is the ASCII character ch.
inline bool charsetIs(const CharsetCursor& c, char ch) {
  return c.width == 1 && c.pos[0] == static_cast<unsigned char>(ch);
}
// Class bits (kCharClass*) of the current character; 0 at the end or for an
// invalid byte.  Non-ASCII characters are classified by Unicode: space is
// White_Space, digit a decimal digit (Nd), alpha Alphabetic, punct any
// punctuation or symbol, print any graphic character or blank.
inline bool charsetHasClass(const CharsetCursor& c, uint8_t mask) {
  if (c.width == 1 && c.pos[0] < 0x80) return (charset_detail::kAscii.cls[c.pos[0]] & mask) != 0;
  if (c.width == 0) return false;
  return charset_detail::ClassSlow(c, mask);
}
inline bool charsetIsSpace(const CharsetCursor& c) { return charsetHasClass(c, kCharClassSpace); }
inline bool charsetIsDigit(const CharsetCursor& c) { return charsetHasClass(c, kCharClassDigit); }
inline bool charsetIsPunct(const CharsetCursor& c) { return charsetHasClass(c, kCharClassPunct); }
inline bool charsetIsAlpha(const CharsetCursor& c) { return charsetHasClass(c, kCharClassAlpha); }
inline bool charsetIsAlnum(const CharsetCursor& c) {
  return charsetHasClass(c, kCharClassAlpha | kCharClassDigit);
}
inline bool charsetIsPrint(const CharsetCursor& c) { return charsetHasClass(c, kCharClassPrint); }
// The Unicode code point of the current character; kCharsetInvalid for an
// invalid byte or one that the set does not map.
inline int32_t charsetCodePoint(const CharsetCursor& c) {
  return c.codePoint != kCharsetNotDecoded ? c.codePoint : charset_detail::DecodeSlow(c);
}
// True when the current characters of both cursors are the same bytes.
inline bool charsetCharsEqual(const CharsetCursor& a, const CharsetCursor& b) {
  return a.width == b.width && std::memcmp(a.pos, b.pos, a.width) == 0;
}

// ---------------------------------------------------------------------------
// Writing cursor
// ---------------------------------------------------------------------------

// Where characters are written.  limit null means the caller has sized the
// buffer for everything it writes (avoid: prefer a bounded writer).
struct CharsetWriter {
  unsigned char* pos;
  unsigned char* limit;
  const CharsetInfo* charset;
};

inline void charsetWriterOpen(CharsetWriter* w, void* buffer, size_t capacity,
                              const CharsetInfo* charset) {
  w->pos = static_cast<unsigned char*>(buffer);
  w->limit = capacity == kCharsetToNul ? nullptr : w->pos + capacity;
  w->charset = charset != nullptr ? charset : charsetUtf8();
}
// Bytes that still fit (SIZE_MAX for an unbounded writer).
inline size_t charsetRoom(const CharsetWriter& w) {
  return w.limit ? static_cast<size_t>(w.limit - w.pos) : SIZE_MAX;
}
// Writes the ASCII character ch.  False (nothing written) when it does not fit.
inline bool charsetPutChar(CharsetWriter* w, char ch) {
  if (w->limit != nullptr && w->pos >= w->limit) return false;
  *w->pos++ = static_cast<unsigned char>(ch);
  return true;
}

// Case mapping.  Simple (one character to one character) Unicode mappings;
// a mapping whose result would need more bytes than the original in its set,
// or that the set cannot encode, leaves the character as it is, so that a
// case-changed text is never longer than the original and fits where the
// original did.  Comparisons ignoring case use the same mapping.
enum CharsetCase : uint8_t { kCharsetKeepCase, kCharsetLower, kCharsetUpper };

namespace charset_detail {
bool CopyCharSlow(CharsetWriter* w, const CharsetCursor& c, CharsetCase mode);
}  // namespace charset_detail

// Copies the current character of src to w (lower- or upper-cased when asked)
// and advances src.  False (nothing written, src not advanced) at the end of
// src or when it does not fit.  REQUIRES: both in the same character set.
inline bool charsetCopyChar(CharsetWriter* w, CharsetCursor* src, CharsetCase mode = kCharsetKeepCase) {
  const uint32_t n = src->width;
  if (n == 0 || (w->limit != nullptr && static_cast<size_t>(w->limit - w->pos) < n)) return false;
  if (n == 1 && src->pos[0] < 0x80) {
    unsigned char b = src->pos[0];
    if (mode == kCharsetLower) b = charsetAsciiLower(b);
    else if (mode == kCharsetUpper) b = charsetAsciiUpper(b);
    *w->pos++ = b;
  } else if (mode == kCharsetKeepCase || src->codePoint == kCharsetInvalid) {
    std::memmove(w->pos, src->pos, n);  // may be in place
    w->pos += n;
  } else if (!charset_detail::CopyCharSlow(w, *src, mode)) {
    return false;
  }
  charsetAdvance(src);
  return true;
}

// ---------------------------------------------------------------------------
// Text operations (whole characters of the given set; null set: UTF8)
// ---------------------------------------------------------------------------

// Byte length of the longest prefix of text that consists of whole characters,
// ends before its NUL and has at most n bytes.
size_t charsetWholePrefix(const CharsetInfo* cs, const char* text, size_t n);
// Compares a and b (NUL-terminated) character by character, looking at no
// more than the characters that begin within the first n bytes of each
// (kCharsetToNul: all).  Exact comparison orders by bytes (for UTF-8 that is
// code-point order); ignoring case compares the lower-case mappings.
// Returns <0, 0 or >0.
int charsetCompare(const CharsetInfo* cs, const char* a, const char* b, size_t n, bool ignoreCase);
// Copies text[0..length) (kCharsetToNul: up to its NUL) in the given case into
// out[0..capacity) and NUL-terminates it; out may be text itself.  Returns the bytes written without
// the NUL, or kCharsetNoRoom (out then holds an empty text when capacity > 0).
constexpr size_t kCharsetNoRoom = SIZE_MAX;
size_t charsetCaseCopy(const CharsetInfo* cs, char* out, size_t capacity, const char* text,
                       size_t length, CharsetCase mode);
// First occurrence of the one-byte character ch as a whole character, or null.
// ch 0 finds the terminating NUL.
const char* charsetFindChar(const CharsetInfo* cs, const char* text, unsigned char ch);
// First occurrence of pattern (as whole characters) in text, or null.  An
// empty pattern is found at the start.
const char* charsetFindText(const CharsetInfo* cs, const char* text, const char* pattern);
// The signed 32-bit value of the decimal text: leading white space, an
// optional sign, digits up to the first other character; values beyond the
// 32-bit range saturate; no digits give 0.
int32_t charsetToInteger(const char* text);
// Writes two upper-case hexadecimal digits per byte of bytes[0..count) and a
// NUL into out[0..capacity).  Returns 2 x count, or kCharsetNoRoom when
// capacity < 2 x count + 1 (nothing written).
size_t charsetToHex(const void* bytes, size_t count, char* out, size_t capacity);

// ---------------------------------------------------------------------------
// Conversion
// ---------------------------------------------------------------------------

enum CharsetConvertStatus : uint8_t {
  kCharsetConverted,
  kCharsetIllFormed,    // source not valid in its set, or a character the target lacks
  kCharsetTargetFull,   // the result does not fit the capacity
  kCharsetNoConverter,  // the service could not open a converter
};

// Converts source[0..sourceLength) from one set to another into
// target[0..capacity).  *converted receives the result's byte length (0 on
// failure).  The result is not NUL-terminated.  Nothing is replaced or
// dropped: a character that cannot be represented fails the conversion.
CharsetConvertStatus charsetConvert(char* target, size_t capacity, const CharsetInfo* to,
                                    const char* source, size_t sourceLength,
                                    const CharsetInfo* from, size_t* converted);

#endif  // KORVEX_PLATFORM_CHARSET_H_
