// Character-set service over ICU: the set table, language handles, the slow
// paths of the cursors and the text operations.  Conversion is in
// charset_convert.cpp.
#include "platform/charset.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include "platform/charset_internal.h"

namespace {

using LeadTable = std::array<uint8_t, 256>;

constexpr LeadTable MakeLeadTable(int lo, int hi, int width) {
  LeadTable t{};
  for (int b = 0; b < 256; ++b) t[static_cast<size_t>(b)] = (b >= lo && b <= hi) ? width : 1;
  return t;
}

// Shift_JIS: double-byte lead bytes 0x81-0x9F and 0xE0-0xFC; 0xA1-0xDF are
// single-byte half-width katakana.
constexpr LeadTable MakeSjisTable() {
  LeadTable t = MakeLeadTable(0x81, 0x9F, 2);
  for (int b = 0xE0; b <= 0xFC; ++b) t[static_cast<size_t>(b)] = 2;
  return t;
}

// EUC-JP: 0x8E (SS2) + one byte, 0x8F (SS3) + two bytes, 0xA1-0xFE + one byte.
constexpr LeadTable MakeEucJpTable() {
  LeadTable t = MakeLeadTable(0xA1, 0xFE, 2);
  t[0x8E] = 2;
  t[0x8F] = 3;
  return t;
}

constexpr LeadTable kSjisLead = MakeSjisTable();
constexpr LeadTable kEucJpLead = MakeEucJpTable();
// GBK, Big5 (as Windows code page 950) and Windows code page 949: a lead byte
// 0x81-0xFE and one trail byte.
constexpr LeadTable kDbcsLead = MakeLeadTable(0x81, 0xFE, 2);

}  // namespace

const CharsetInfo kCharsetTable[] = {
    {"UTF8", "UTF-8", 1, kCharsetUtf8, 4, nullptr},
    {"AL32UTF8", "UTF-8", 1, kCharsetUtf8, 4, nullptr},
    {"US7ASCII", "US-ASCII", 2, kCharsetSingleByte, 1, nullptr},
    {"WE8ISO8859P1", "ISO-8859-1", 3, kCharsetSingleByte, 1, nullptr},
    {"WE8ISO8859P15", "ISO-8859-15", 4, kCharsetSingleByte, 1, nullptr},
    {"WE8MSWIN1252", "windows-1252", 5, kCharsetSingleByte, 1, nullptr},
    {"EE8ISO8859P2", "ISO-8859-2", 6, kCharsetSingleByte, 1, nullptr},
    {"EE8MSWIN1250", "windows-1250", 7, kCharsetSingleByte, 1, nullptr},
    {"CL8MSWIN1251", "windows-1251", 8, kCharsetSingleByte, 1, nullptr},
    {"CL8KOI8R", "KOI8-R", 9, kCharsetSingleByte, 1, nullptr},
    {"EL8ISO8859P7", "ISO-8859-7", 10, kCharsetSingleByte, 1, nullptr},
    {"WE8ISO8859P9", "ISO-8859-9", 11, kCharsetSingleByte, 1, nullptr},
    {"JA16SJIS", "Shift_JIS", 12, kCharsetMultiByte, 2, kSjisLead.data()},
    {"JA16EUC", "EUC-JP", 13, kCharsetMultiByte, 3, kEucJpLead.data()},
    {"ZHS16GBK", "GBK", 14, kCharsetMultiByte, 2, kDbcsLead.data()},
    {"ZHT16BIG5", "Big5", 15, kCharsetMultiByte, 2, kDbcsLead.data()},
    {"KO16MSWIN949", "windows-949", 16, kCharsetMultiByte, 2, kDbcsLead.data()},
};
const size_t kCharsetCount = sizeof kCharsetTable / sizeof kCharsetTable[0];

// ---------------------------------------------------------------------------
// Converters and per-set facts
// ---------------------------------------------------------------------------

namespace charset_internal {

size_t IndexOf(const CharsetInfo* cs) { return static_cast<size_t>(cs - kCharsetTable); }

namespace {

// ICU converters are not thread-safe; each thread keeps its own, opened on
// first use and closed when the thread ends.
struct ConverterCache {
  UConverter* conv[sizeof kCharsetTable / sizeof kCharsetTable[0]] = {};
  ~ConverterCache() {
    for (UConverter*& c : conv) {
      if (c != nullptr) ucnv_close(c);
      c = nullptr;
    }
  }
};
thread_local ConverterCache t_converters;

UConverter* OpenStrict(const char* name) {
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(name, &err);
  if (U_FAILURE(err)) return nullptr;
  // Stop at the first ill-formed or unmappable character instead of putting
  // a substitute in its place: nothing is silently changed.
  ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  if (U_FAILURE(err)) {
    ucnv_close(c);
    return nullptr;
  }
  return c;
}

struct StartState {
  bool ok = false;
  bool asciiIdentity[sizeof kCharsetTable / sizeof kCharsetTable[0]] = {};
};
StartState g_start;
std::once_flag g_start_once;

void DoStart() {
  g_start.ok = true;
  for (size_t i = 0; i < kCharsetCount; ++i) {
    UConverter* c = OpenStrict(kCharsetTable[i].converterName);
    if (c == nullptr) {
      g_start.ok = false;
      continue;
    }
    // Some vendor tables move control codes (IBM's Shift_JIS swaps 0x1A,
    // 0x1C and 0x7F); such a set never takes the ASCII copy shortcut.
    bool same = true;
    for (int b = 0; b < 0x80 && same; ++b) {
      const char in = static_cast<char>(b);
      UChar out[2];
      UErrorCode err = U_ZERO_ERROR;
      ucnv_resetToUnicode(c);
      const int32_t n = ucnv_toUChars(c, out, 2, &in, 1, &err);
      same = U_SUCCESS(err) && n == 1 && out[0] == b;
    }
    g_start.asciiIdentity[i] = same;
    ucnv_close(c);
  }
}

}  // namespace

UConverter* Converter(const CharsetInfo* cs) {
  UConverter*& slot = t_converters.conv[IndexOf(cs)];
  if (slot == nullptr) slot = OpenStrict(cs->converterName);
  return slot;
}

bool AsciiIdentity(const CharsetInfo* cs) {
  std::call_once(g_start_once, DoStart);
  return g_start.asciiIdentity[IndexOf(cs)];
}

}  // namespace charset_internal

CharsetState* charsetStart() {
  static CharsetState state{true};
  std::call_once(charset_internal::g_start_once, charset_internal::DoStart);
  return charset_internal::g_start.ok ? &state : nullptr;
}

const CharsetInfo* charsetByName(std::string_view name) {
  for (size_t i = 0; i < kCharsetCount; ++i) {
    const char* n = kCharsetTable[i].name;
    size_t j = 0;
    while (j < name.size() && n[j] != '\0' &&
           charsetAsciiUpper(static_cast<unsigned char>(name[j])) == static_cast<unsigned char>(n[j]))
      ++j;
    if (j == name.size() && n[j] == '\0') return &kCharsetTable[i];
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Language handles
// ---------------------------------------------------------------------------

namespace {

// What a message may show of a user's text: printable ASCII, at most 64 bytes.
std::string Printable(std::string_view s) {
  constexpr size_t kShown = 64;
  std::string out;
  for (size_t i = 0; i < s.size() && out.size() < kShown; ++i) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    out += (b >= 0x20 && b < 0x7f) ? static_cast<char>(b) : '?';
  }
  if (s.size() > kShown) out += "...";
  return out;
}

bool CopyItem(char (&item)[kCharsetItemMax], std::string_view text, const char* fallback) {
  if (text.empty()) text = fallback;
  if (text.size() >= kCharsetItemMax) return false;
  std::memcpy(item, text.data(), text.size());
  item[text.size()] = '\0';
  return true;
}

}  // namespace

CharsetLanguageStatus charsetLanguageFromName(std::string_view setting, CharsetLanguage* storage,
                                              std::string* problem) {
  const size_t dot = setting.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == setting.size()) return kCharsetLanguageAbsent;
  const std::string_view setName = setting.substr(dot + 1);
  const CharsetInfo* cs = charsetByName(setName);
  if (cs == nullptr) {
    if (problem != nullptr) *problem = Printable(setName);
    return kCharsetLanguageUnknownCharset;
  }
  const std::string_view langPart = setting.substr(0, dot);
  const size_t us = langPart.find('_');
  const std::string_view language = langPart.substr(0, us);
  const std::string_view territory =
      us == std::string_view::npos ? std::string_view() : langPart.substr(us + 1);
  CharsetLanguage h;
  if (!CopyItem(h.language, language, kCharsetDefaultLanguage) ||
      !CopyItem(h.territory, territory, kCharsetDefaultTerritory)) {
    if (problem != nullptr) *problem = Printable(langPart);
    return kCharsetLanguageMalformed;
  }
  h.charset = cs;
  *storage = h;
  return kCharsetLanguageOk;
}

CharsetLanguageStatus charsetLanguageFromEnvironment(CharsetLanguage* storage,
                                                     std::string* problem) {
  const char* env = std::getenv("NLS_LANG");
  if (env == nullptr || env[0] == '\0') return kCharsetLanguageAbsent;
  return charsetLanguageFromName(env, storage, problem);
}

bool charsetSetCharacterSet(CharsetLanguage* handle, std::string_view setting) {
  const size_t dot = setting.rfind('.');
  const CharsetInfo* cs =
      charsetByName(dot == std::string_view::npos ? setting : setting.substr(dot + 1));
  if (cs == nullptr) return false;
  handle->charset = cs;
  return true;
}

bool charsetLanguagesEqual(const CharsetLanguage& a, const CharsetLanguage& b) {
  return a.charset->encodingId == b.charset->encodingId &&
         std::strcmp(a.language, b.language) == 0 && std::strcmp(a.territory, b.territory) == 0;
}

size_t charsetLanguageText(const CharsetLanguage& handle, char* out, size_t capacity) {
  if (capacity == 0) return 0;
  std::string text = handle.language;
  text += '_';
  text += handle.territory;
  text += '.';
  text += handle.charset->name;
  const size_t n = text.size() < capacity ? text.size() : capacity - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return n;
}

// ---------------------------------------------------------------------------
// Slow paths of the cursors
// ---------------------------------------------------------------------------

namespace {

// Per single-byte set: each byte's code point and its case mappings inside
// the set, built once on first use.
struct SingleByteTables {
  int32_t toUnicode[256];
  unsigned char lower[256];
  unsigned char upper[256];
};
SingleByteTables g_sb_tables[sizeof kCharsetTable / sizeof kCharsetTable[0]];
std::once_flag g_sb_once[sizeof kCharsetTable / sizeof kCharsetTable[0]];

const SingleByteTables& SingleByte(const CharsetInfo* cs) {
  const size_t i = charset_internal::IndexOf(cs);
  std::call_once(g_sb_once[i], [cs, i] {
    SingleByteTables& t = g_sb_tables[i];
    UConverter* conv = charset_internal::Converter(cs);
    for (int b = 0; b < 256; ++b) {
      t.toUnicode[b] = kCharsetInvalid;
      if (conv == nullptr) continue;
      const char in = static_cast<char>(b);
      UChar out[2];
      UErrorCode err = U_ZERO_ERROR;
      ucnv_resetToUnicode(conv);
      if (ucnv_toUChars(conv, out, 2, &in, 1, &err) == 1 && U_SUCCESS(err))
        t.toUnicode[b] = out[0];
    }
    for (int b = 0; b < 256; ++b) {
      t.lower[b] = t.upper[b] = static_cast<unsigned char>(b);
      const int32_t cp = t.toUnicode[b];
      if (cp < 0) continue;
      const int32_t lo = u_tolower(cp), up = u_toupper(cp);
      for (int o = 0; o < 256; ++o) {
        if (lo != cp && t.toUnicode[o] == lo) t.lower[b] = static_cast<unsigned char>(o);
        if (up != cp && t.toUnicode[o] == up) t.upper[b] = static_cast<unsigned char>(o);
      }
    }
  });
  return g_sb_tables[i];
}

// True when cp belongs to any of the classes in mask; only those are asked.
bool CodePointHasClass(int32_t cp, uint8_t mask) {
  if (cp < 0) return false;
  if (cp < 0x80) return (charsetAsciiClass(static_cast<unsigned char>(cp)) & mask) != 0;
  return ((mask & kCharClassSpace) && u_isUWhiteSpace(cp)) ||
         ((mask & kCharClassDigit) && u_isdigit(cp)) ||
         ((mask & kCharClassAlpha) && u_isUAlphabetic(cp)) ||
         ((mask & kCharClassLower) && u_isULowercase(cp)) ||
         ((mask & kCharClassUpper) && u_isUUppercase(cp)) ||
         ((mask & kCharClassPunct) && (U_GET_GC_MASK(cp) & (U_GC_P_MASK | U_GC_S_MASK))) ||
         ((mask & kCharClassPrint) && u_isprint(cp));
}

int32_t MapCase(int32_t cp, CharsetCase mode) {
  return mode == kCharsetLower ? u_tolower(cp) : mode == kCharsetUpper ? u_toupper(cp) : cp;
}

// Encodes cp in a multibyte set; 0 when the set cannot encode it.
size_t EncodeMultiByte(const CharsetInfo* cs, int32_t cp, char* out, size_t capacity) {
  UConverter* conv = charset_internal::Converter(cs);
  if (conv == nullptr) return 0;
  UChar u[2];
  int32_t ulen = 0;
  UBool bad = false;
  U16_APPEND(u, ulen, 2, cp, bad);
  if (bad) return 0;
  UErrorCode err = U_ZERO_ERROR;
  ucnv_resetFromUnicode(conv);
  const int32_t n = ucnv_fromUChars(conv, out, static_cast<int32_t>(capacity), u, ulen, &err);
  return U_SUCCESS(err) && n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

namespace charset_detail {

int32_t DecodeSlow(const CharsetCursor& c) {
  if (c.width == 0) return 0;
  if (c.charset->kind == kCharsetUtf8) return c.codePoint;
  if (c.charset->kind == kCharsetSingleByte) return SingleByte(c.charset).toUnicode[c.pos[0]];
  UConverter* conv = charset_internal::Converter(c.charset);
  if (conv == nullptr) return kCharsetInvalid;
  UChar out[4];
  UErrorCode err = U_ZERO_ERROR;
  ucnv_resetToUnicode(conv);
  const int32_t n = ucnv_toUChars(conv, out, 4, reinterpret_cast<const char*>(c.pos),
                                  static_cast<int32_t>(c.width), &err);
  if (U_FAILURE(err) || n <= 0) return kCharsetInvalid;
  int32_t i = 0;
  UChar32 cp;
  U16_NEXT(out, i, n, cp);
  return i == n ? cp : kCharsetInvalid;
}

bool ClassSlow(const CharsetCursor& c, uint8_t mask) {
  return CodePointHasClass(charsetCodePoint(c), mask);
}

bool CopyCharSlow(CharsetWriter* w, const CharsetCursor& c, CharsetCase mode) {
  const uint32_t n = c.width;
  switch (c.charset->kind) {
    case kCharsetUtf8: {
      const int32_t mapped = MapCase(c.codePoint, mode);
      if (mapped != c.codePoint && static_cast<uint32_t>(U8_LENGTH(mapped)) <= n) {
        int32_t len = 0;
        U8_APPEND_UNSAFE(w->pos, len, mapped);
        w->pos += len;
        return true;
      }
      break;
    }
    case kCharsetSingleByte: {
      const SingleByteTables& t = SingleByte(c.charset);
      *w->pos++ = mode == kCharsetLower ? t.lower[c.pos[0]] : t.upper[c.pos[0]];
      return true;
    }
    case kCharsetMultiByte: {
      const int32_t cp = DecodeSlow(c);
      if (cp < 0) break;
      const int32_t mapped = MapCase(cp, mode);
      char buf[8];
      const size_t len = mapped == cp ? 0 : EncodeMultiByte(c.charset, mapped, buf, n);
      if (len > 0 && len <= n) {
        std::memcpy(w->pos, buf, len);
        w->pos += len;
        return true;
      }
      break;
    }
  }
  std::memmove(w->pos, c.pos, n);
  w->pos += n;
  return true;
}

}  // namespace charset_detail

// ---------------------------------------------------------------------------
// Text operations
// ---------------------------------------------------------------------------

namespace {

// Orders two characters by their bytes (for UTF-8: by code point).
int CompareChars(const unsigned char* a, uint32_t aw, const unsigned char* b, uint32_t bw) {
  const int r = std::memcmp(a, b, aw < bw ? aw : bw);
  if (r != 0) return r < 0 ? -1 : 1;
  return aw == bw ? 0 : (aw < bw ? -1 : 1);
}

// The character under c in the given case, as bytes in buf; returns the width.
uint32_t CasedChar(const CharsetCursor& c, unsigned char (&buf)[8]) {
  CharsetCursor copy = c;
  CharsetWriter w;
  charsetWriterOpen(&w, buf, sizeof buf, c.charset);
  charsetCopyChar(&w, &copy, kCharsetLower);
  return static_cast<uint32_t>(w.pos - buf);
}

bool MatchesAt(const CharsetInfo* cs, const char* at, const char* pattern) {
  CharsetCursor t, p;
  charsetCursorOpen(&t, at, kCharsetToNul, cs);
  charsetCursorOpen(&p, pattern, kCharsetToNul, cs);
  for (; !charsetAtEnd(p); charsetAdvance(&p), charsetAdvance(&t))
    if (charsetAtEnd(t) || !charsetCharsEqual(t, p)) return false;
  return true;
}

// True when every character of a UTF-8 text is well formed.
bool WellFormedUtf8(const char* text) {
  CharsetCursor c;
  for (charsetCursorOpen(&c, text, kCharsetToNul, charsetUtf8()); !charsetAtEnd(c);
       charsetAdvance(&c))
    if (c.codePoint == kCharsetInvalid) return false;
  return true;
}

}  // namespace

size_t charsetWholePrefix(const CharsetInfo* cs, const char* text, size_t n) {
  CharsetCursor c;
  charsetCursorOpen(&c, text, kCharsetToNul, cs);
  size_t used = 0;
  while (!charsetAtEnd(c) && c.width <= n - used) used += charsetAdvance(&c);
  return used;
}

int charsetCompare(const CharsetInfo* cs, const char* a, const char* b, size_t n,
                   bool ignoreCase) {
  if (!ignoreCase && n == kCharsetToNul) {
    const int r = std::strcmp(a, b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
  }
  // ia and ib stay on character boundaries, where a byte below 0x80 is an
  // ASCII character in every set of the table: those take the short path.
  size_t ia = 0, ib = 0;
  for (;;) {
    const bool endA = ia >= n || a[ia] == '\0';
    const bool endB = ib >= n || b[ib] == '\0';
    if (endA || endB) return endA == endB ? 0 : (endA ? -1 : 1);
    const unsigned char x = static_cast<unsigned char>(a[ia]), y = static_cast<unsigned char>(b[ib]);
    if ((x | y) < 0x80) {
      const unsigned char lx = ignoreCase ? charsetAsciiLower(x) : x;
      const unsigned char ly = ignoreCase ? charsetAsciiLower(y) : y;
      if (lx != ly) return lx < ly ? -1 : 1;
      ++ia;
      ++ib;
      continue;
    }
    CharsetCursor ca, cb;
    charsetCursorOpen(&ca, a + ia, kCharsetToNul, cs);
    charsetCursorOpen(&cb, b + ib, kCharsetToNul, cs);
    int r;
    if (!ignoreCase) {
      r = CompareChars(ca.pos, ca.width, cb.pos, cb.width);
    } else {
      unsigned char bufA[8], bufB[8];
      const uint32_t wa = CasedChar(ca, bufA), wb = CasedChar(cb, bufB);
      r = CompareChars(bufA, wa, bufB, wb);
    }
    if (r != 0) return r;
    ia += ca.width;
    ib += cb.width;
  }
}

size_t charsetCaseCopy(const CharsetInfo* cs, char* out, size_t capacity, const char* text,
                       size_t length, CharsetCase mode) {
  const size_t len = length == kCharsetToNul ? std::strlen(text) : length;
  if (capacity == 0) return kCharsetNoRoom;
  // Case changes never lengthen a text, so the source length bounds the result.
  if (len >= capacity) {
    out[0] = '\0';
    return kCharsetNoRoom;
  }
  if (mode == kCharsetKeepCase) {
    std::memmove(out, text, len);
    out[len] = '\0';
    return len;
  }
  // At each character boundary an ASCII byte is changed in place; other
  // characters go through a cursor one at a time.
  size_t i = 0, o = 0;
  while (i < len) {
    size_t run = i;
    while (run < len && static_cast<unsigned char>(text[run]) < 0x80) ++run;
    if (run > i) {
      if (mode == kCharsetLower)
        for (; i < run; ++i) out[o++] = static_cast<char>(charsetAsciiLower(static_cast<unsigned char>(text[i])));
      else
        for (; i < run; ++i) out[o++] = static_cast<char>(charsetAsciiUpper(static_cast<unsigned char>(text[i])));
      continue;
    }
    CharsetCursor c;
    CharsetWriter w;
    charsetCursorOpen(&c, text + i, len - i, cs);
    charsetWriterOpen(&w, out + o, len - o, cs);
    charsetCopyChar(&w, &c, mode);
    i += c.pos - reinterpret_cast<const unsigned char*>(text + i);
    o += w.pos - reinterpret_cast<unsigned char*>(out + o);
  }
  out[o] = '\0';
  return o;
}

const char* charsetFindChar(const CharsetInfo* cs, const char* text, unsigned char ch) {
  if (cs == nullptr) cs = charsetUtf8();
  // In UTF-8 a byte below 0x80 is always a whole character, and in a
  // single-byte set every byte is.
  if (cs->kind == kCharsetSingleByte || (cs->kind == kCharsetUtf8 && ch < 0x80))
    return std::strchr(text, ch);
  CharsetCursor c;
  for (charsetCursorOpen(&c, text, kCharsetToNul, cs); !charsetAtEnd(c); charsetAdvance(&c))
    if (c.width == 1 && c.pos[0] == ch) return reinterpret_cast<const char*>(c.pos);
  return ch == 0 ? reinterpret_cast<const char*>(c.pos) : nullptr;
}

const char* charsetFindText(const CharsetInfo* cs, const char* text, const char* pattern) {
  if (cs == nullptr) cs = charsetUtf8();
  // A well-formed UTF-8 pattern cannot match in the middle of a character.
  if (cs->kind == kCharsetSingleByte || (cs->kind == kCharsetUtf8 && WellFormedUtf8(pattern)))
    return std::strstr(text, pattern);
  CharsetCursor c;
  for (charsetCursorOpen(&c, text, kCharsetToNul, cs);; charsetAdvance(&c)) {
    const char* at = reinterpret_cast<const char*>(c.pos);
    if (MatchesAt(cs, at, pattern)) return at;
    if (charsetAtEnd(c)) return nullptr;
  }
}

int32_t charsetToInteger(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (charsetAsciiClass(*p) & kCharClassSpace) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t v = 0;
  constexpr int64_t kCap = int64_t{INT32_MAX} + 1;  // room for INT32_MIN
  for (; *p >= '0' && *p <= '9'; ++p)
    if (v < kCap) v = v * 10 + (*p - '0');
  if (v > kCap) v = kCap;
  if (negative) return static_cast<int32_t>(-v);
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

size_t charsetToHex(const void* bytes, size_t count, char* out, size_t capacity) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  if (count > (SIZE_MAX - 1) / 2 || capacity < 2 * count + 1) return kCharsetNoRoom;
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[b[i] >> 4];
    out[2 * i + 1] = kDigits[b[i] & 0x0F];
  }
  out[2 * count] = '\0';
  return 2 * count;
}
