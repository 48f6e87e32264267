// Strings of the internal character set, over the character-set service.
//
// The internal set is always UTF8, so no call here needs the context: the
// argument is kept for the library's calling convention only.
#include "korvex/gslus.h"

#include <cstring>

#include "korvex/gslum.h"
#include "platform/charset.h"

namespace {

const CharsetInfo* Internal() { return charsetUtf8(); }

// Class test of the character that begins at p.
int HasClass(const char* p, uint8_t mask) {
  if (p == nullptr) return 0;
  CharsetCursor c;
  charsetCursorOpen(&c, p, kCharsetToNul, Internal());
  return charsetHasClass(c, mask) ? 1 : 0;
}

int Sign(int r) { return r < 0 ? -1 : (r > 0 ? 1 : 0); }

// Appends a heap copy of text[0..length) as a new node after *tail.
bool AppendToken(GsluContext* ctx, GsluToken*** tail, const char* text, size_t length) {
  auto* node = static_cast<GsluToken*>(gslumcCalloc(ctx, 1, sizeof(GsluToken)));
  if (node == nullptr) return false;
  node->token = static_cast<char*>(gslummMalloc(ctx, length + 1));
  if (node->token == nullptr) {
    gslumfFree(ctx, node);
    return false;
  }
  std::memcpy(node->token, text, length);
  node->token[length] = '\0';
  **tail = node;
  *tail = &node->next;
  return true;
}

// True when the current character equals one of the characters of delimiters.
bool IsDelimiter(const CharsetCursor& c, const char* delimiters, bool asciiDelimiters) {
  if (c.width == 1 && asciiDelimiters) return std::strchr(delimiters, c.pos[0]) != nullptr;
  CharsetCursor d;
  for (charsetCursorOpen(&d, delimiters, kCharsetToNul, Internal()); !charsetAtEnd(d);
       charsetAdvance(&d))
    if (charsetCharsEqual(c, d)) return true;
  return false;
}

}  // namespace

size_t gslusslStrlen(GsluContext* /*ctx*/, const char* s) {
  return s == nullptr ? 0 : std::strlen(s);
}

gslstatus gslusspStrcpy(GsluContext* /*ctx*/, char* dst, size_t capacity, const char* src) {
  if (dst == nullptr || src == nullptr) return GSL_BAD_ARGUMENT;
  // A whole text is whole characters: the bytes are copied as they stand.
  if (charsetCaseCopy(Internal(), dst, capacity, src, kCharsetToNul, kCharsetKeepCase) ==
      kCharsetNoRoom)
    return GSL_BAD_ARGUMENT;
  return GSL_SUCCESS;
}

gslstatus gslussnStrncpy(GsluContext* /*ctx*/, char* dst, const char* src, size_t n) {
  if (dst == nullptr || src == nullptr) return GSL_BAD_ARGUMENT;
  std::memmove(dst, src, charsetWholePrefix(Internal(), src, n));
  return GSL_SUCCESS;
}

char* gslussdStrdup(GsluContext* ctx, const char* s) {
  if (s == nullptr) return nullptr;
  const size_t n = std::strlen(s);
  char* copy = static_cast<char*>(gslummMalloc(ctx, n + 1));
  if (copy != nullptr) std::memcpy(copy, s, n + 1);
  return copy;
}

char* gslussiStrcasedup(GsluContext* ctx, const char* s) {
  if (s == nullptr) return nullptr;
  const size_t n = std::strlen(s);
  char* copy = static_cast<char*>(gslummMalloc(ctx, n + 1));
  if (copy != nullptr) charsetCaseCopy(Internal(), copy, n + 1, s, n, kCharsetLower);
  return copy;
}

gslstatus gslusscStrcat(GsluContext* /*ctx*/, char* dst, size_t capacity, const char* src) {
  if (dst == nullptr || src == nullptr) return GSL_BAD_ARGUMENT;
  const size_t have = strnlen(dst, capacity);
  if (have == capacity) return GSL_BAD_ARGUMENT;  // dst holds no terminated text
  const size_t add = std::strlen(src);
  if (add >= capacity - have) return GSL_BAD_ARGUMENT;
  std::memmove(dst + have, src, add + 1);
  return GSL_SUCCESS;
}

gslstatus gsluspSprintf(GsluContext* /*ctx*/, char* buf, size_t capacity, const char* fmt,
                        GsluArgs args) {
  if (buf == nullptr || fmt == nullptr || capacity == 0) return GSL_BAD_ARGUMENT;
  if (gsluFormatTyped(buf, capacity, fmt, args) < 0) {
    buf[0] = '\0';
    return GSL_PLATFORM_FAILED;
  }
  return GSL_SUCCESS;
}

int32_t gsluscmStrcmp(GsluContext* /*ctx*/, const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return (a == nullptr && b == nullptr) ? 0 : 1;
  return Sign(std::strcmp(a, b));
}

int32_t gslusicStrcasecmp(GsluContext* /*ctx*/, const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return (a == nullptr && b == nullptr) ? 0 : 1;
  return charsetCompare(Internal(), a, b, kCharsetToNul, /*ignoreCase=*/true);
}

int32_t gslusicStrncasecmp(GsluContext* /*ctx*/, const char* a, const char* b, size_t n) {
  if (a == nullptr || b == nullptr) return (a == nullptr && b == nullptr) ? 0 : 1;
  return charsetCompare(Internal(), a, b, n, /*ignoreCase=*/true);
}

char* gslusstStrChr(GsluContext* /*ctx*/, const char* s, int c) {
  if (s == nullptr) return nullptr;
  return const_cast<char*>(charsetFindChar(Internal(), s, static_cast<unsigned char>(c)));
}

char* gslusstStrStr(GsluContext* /*ctx*/, const char* s, const char* pattern) {
  if (s == nullptr || pattern == nullptr) return nullptr;
  return const_cast<char*>(charsetFindText(Internal(), s, pattern));
}

int gslusibIsAlpha(GsluContext* /*ctx*/, const char* p) { return HasClass(p, kCharClassAlpha); }
int gslusibIsDigit(GsluContext* /*ctx*/, const char* p) { return HasClass(p, kCharClassDigit); }
int gslusibIsPunct(GsluContext* /*ctx*/, const char* p) { return HasClass(p, kCharClassPunct); }
int gslusibIsSpace(GsluContext* /*ctx*/, const char* p) { return HasClass(p, kCharClassSpace); }

int gslusicIsEqual(GsluContext* /*ctx*/, const char* p, int c) {
  if (p == nullptr) return 0;
  CharsetCursor cur;
  charsetCursorOpen(&cur, p, kCharsetToNul, Internal());
  return charsetIs(cur, static_cast<char>(c)) ? 1 : 0;
}

int32_t gslusicIsatoi(GsluContext* /*ctx*/, const char* s) {
  return s == nullptr ? 0 : charsetToInteger(s);
}

GsluToken* gslusistokenize(GsluContext* ctx, const char* s, const char* delimiters,
                           uint32_t* count) {
  if (count != nullptr) *count = 0;
  if (s == nullptr || s[0] == '\0') return nullptr;
  if (delimiters == nullptr) delimiters = "";
  const bool asciiDelimiters = charsetIsAscii(delimiters, std::strlen(delimiters));

  // Tokens are runs of the text itself, so each is copied straight from it.
  GsluToken* head = nullptr;
  GsluToken** tail = &head;
  uint32_t n = 0;
  const char* tokenStart = s;
  CharsetCursor c;
  charsetCursorOpen(&c, s, kCharsetToNul, Internal());
  for (;; charsetAdvance(&c)) {
    const bool atEnd = charsetAtEnd(c);
    if (atEnd || IsDelimiter(c, delimiters, asciiDelimiters)) {
      const char* here = reinterpret_cast<const char*>(c.pos);
      if (!AppendToken(ctx, &tail, tokenStart, static_cast<size_t>(here - tokenStart))) {
        gslusTokenListFree(ctx, head);
        return nullptr;
      }
      ++n;
      if (atEnd) break;
      tokenStart = here + c.width;
    }
  }
  if (count != nullptr) *count = n;
  return head;
}

void gslusTokenListFree(GsluContext* ctx, GsluToken* list) {
  while (list != nullptr) {
    GsluToken* next = list->next;
    gslumfFree(ctx, list->token);
    gslumfFree(ctx, list);
    list = next;
  }
}
