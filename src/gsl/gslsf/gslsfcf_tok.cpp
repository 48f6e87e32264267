// The two configuration-line tokenizers.
//
// A token is compacted in place: characters that stay are copied down to a
// write position that never runs ahead of the read cursor, so a dropped quote
// or backslash costs nothing and the bytes still to be read are never
// touched.  The bytes between a token's NUL and the stored position are left
// over from the compaction and belong to nobody; the next call starts at the
// stored position.
#include "korvex/gslsfcf.h"

#include <cstring>

#include "korvex/gsluf.h"
#include "platform/charset.h"

namespace {

// True when the current character is one of the one-byte separators.
bool IsSeparator(const CharsetCursor& c, const char* separators) {
  return c.width == 1 && c.pos[0] != '\0' &&
         std::strchr(separators, static_cast<char>(c.pos[0])) != nullptr;
}

bool IsQuote(const CharsetCursor& c) { return charsetIs(c, '"') || charsetIs(c, '\''); }
bool IsBlankOrTab(const CharsetCursor& c) { return charsetIs(c, ' ') || charsetIs(c, '\t'); }

// The token being built: where it starts, where its next kept byte goes, and
// the read cursor.  Invariant: write <= cursor.pos.
struct TokenBuilder {
  CharsetCursor cursor;
  char* start;
  char* write;

  explicit TokenBuilder(char* text) : cursor(), start(text), write(text) {
    charsetCursorOpen(&cursor, text, kCharsetToNul, nullptr);
  }
  bool AtEnd() const { return charsetAtEnd(cursor); }
  // Copies the current character to the token and moves on.
  void Keep() {
    std::memmove(write, cursor.pos, cursor.width);
    write += cursor.width;
    charsetAdvance(&cursor);
  }
  // Drops the current character.
  void Drop() { charsetAdvance(&cursor); }
  void DropBlanksAndTabs() {
    while (IsBlankOrTab(cursor)) Drop();
  }
  // The byte just before the current character as the line stands now, or 0
  // at the token's start (a token never follows an '=' directly).
  char PreviousKept() const { return write > start ? write[-1] : '\0'; }
  // Ends the token: NUL after what was kept, *position at next.
  char* Finish(const unsigned char* next, char** position) {
    *write = '\0';
    *position = const_cast<char*>(reinterpret_cast<const char*>(next));
    return start;
  }
};

// Where the next token starts: the line (or, without one, *position) after
// its separators.  Null when nothing but separators is left; position is then
// not changed.
char* TokenStart(char* line, const char* separators, char** position) {
  char* from = line != nullptr ? line : *position;
  if (from == nullptr) return nullptr;
  CharsetCursor c;
  charsetCursorOpen(&c, from, kCharsetToNul, nullptr);
  while (IsSeparator(c, separators)) charsetAdvance(&c);
  return charsetAtEnd(c) ? nullptr : const_cast<char*>(reinterpret_cast<const char*>(c.pos));
}

// --- access-control tokenizer ------------------------------------------------

// The value form a directive keyword selects for the rest of its token.
enum class AclMode { kPlain, kAttr, kFilter, kDnAttr, kDn, kGroup, kBindMode };

// Characters of a token remembered to recognise its keyword: the longest
// keyword ("bindmode") is shorter.
constexpr int kAclKeywordChars = 10;
// Stands in the keyword buffer for a character that is not ASCII, which no
// keyword holds.
constexpr char kNotAscii = '\x80';

bool IsDnLikeMode(AclMode m) {
  return m == AclMode::kDn || m == AclMode::kGroup || m == AclMode::kBindMode;
}
bool IsListMode(AclMode m) {
  return m == AclMode::kAttr || m == AclMode::kFilter || m == AclMode::kDnAttr;
}

// True when text[0..) begins with the lower-case ASCII word, ignoring case.
bool BeginsWithWord(const char* text, size_t length, const char* word) {
  const size_t n = std::strlen(word);
  if (length < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (static_cast<char>(charsetAsciiLower(static_cast<unsigned char>(text[i]))) != word[i])
      return false;
  return true;
}

struct AclToken : TokenBuilder {
  int depth = 0;
  bool inQuote = false;
  AclMode mode = AclMode::kPlain;
  char keyword[kAclKeywordChars] = {};
  int keywordLength = 0;

  explicit AclToken(char* text) : TokenBuilder(text) {}

  // Whether the token as it stands now (kept part, then the rest of the line)
  // begins with "dnattr".
  bool TokenBeginsWithDnAttr() const {
    char head[7] = {};
    size_t n = 0;
    for (const char* p = start; p < write && n < 6; ++p) head[n++] = *p;
    for (const unsigned char* p = cursor.pos; *p != '\0' && n < 6; ++p)
      head[n++] = static_cast<char>(*p);
    return BeginsWithWord(head, n, "dnattr");
  }

  // Remembers the current plain character, then keeps it and tests the
  // keywords in their fixed order.
  void KeepPlain() {
    if (keywordLength < kAclKeywordChars)
      keyword[keywordLength++] = (cursor.width == 1 && cursor.pos[0] < 0x80)
                                     ? static_cast<char>(charsetAsciiLower(cursor.pos[0]))
                                     : kNotAscii;
    Keep();
    const size_t n = static_cast<size_t>(keywordLength);
    if (BeginsWithWord(keyword, n, "attr")) mode = AclMode::kAttr;
    else if (BeginsWithWord(keyword, n, "filter")) mode = AclMode::kFilter;
    else if (BeginsWithWord(keyword, n, "dnattr")) mode = AclMode::kDnAttr;
    else if (BeginsWithWord(keyword, n, "dn") && !TokenBeginsWithDnAttr()) mode = AclMode::kDn;
    else if (BeginsWithWord(keyword, n, "group")) mode = AclMode::kGroup;
    else if (BeginsWithWord(keyword, n, "bindmode")) mode = AclMode::kBindMode;
  }
};

char* AclSyntaxError(gslstatus* status) {
  gslufpFLog(kTraceTokenizer, "illegal acl syntax in gslfcfUStrtokQuote\n");
  *status = GSL_ACL_ERROR;
  return nullptr;
}

}  // namespace

char* gslfcfCStrtokQuote(char* line, const char* separators, char** position) {
  if (position == nullptr) return nullptr;
  if (separators == nullptr) separators = "";
  char* start = TokenStart(line, separators, position);
  if (start == nullptr) return nullptr;

  TokenBuilder t(start);
  bool inQuote = false;
  while (!t.AtEnd()) {
    if (IsQuote(t.cursor)) {
      inQuote = !inQuote;
      t.Drop();
    } else if (charsetIs(t.cursor, '\\')) {
      t.Drop();  // what follows is examined like any other character
    } else if (!inQuote && IsSeparator(t.cursor, separators)) {
      return t.Finish(t.cursor.pos + t.cursor.width, position);
    } else {
      t.Keep();
    }
  }
  return t.Finish(t.cursor.pos, position);
}

char* gslfcfUStrtokQuote(char* line, const char* separators, gslstatus* status,
                         char** position) {
  if (status == nullptr || position == nullptr) return nullptr;
  *status = GSL_SUCCESS;
  if (separators == nullptr) separators = "";
  char* start = TokenStart(line, separators, position);
  if (start == nullptr) return nullptr;

  AclToken t(start);
  while (!t.AtEnd()) {
    const CharsetCursor& c = t.cursor;
    if (IsQuote(c)) {
      if (t.depth > 0) return AclSyntaxError(status);
      if (t.inQuote) {
        t.inQuote = false;
        if (IsDnLikeMode(t.mode)) return t.Finish(c.pos + 1, position);
      } else {
        t.inQuote = true;
      }
      t.Drop();
      t.DropBlanksAndTabs();
    } else if (charsetIs(c, '\\')) {
      t.Drop();
    } else if (charsetIs(c, '!')) {
      if (t.mode != AclMode::kAttr && t.mode != AclMode::kFilter) return AclSyntaxError(status);
      t.Keep();
    } else if (charsetIs(c, '=')) {
      if (t.PreviousKept() == '=') return AclSyntaxError(status);
      t.Keep();
    } else if (charsetIs(c, '(')) {
      if (t.inQuote) return AclSyntaxError(status);
      if (t.depth == 0) {
        t.depth = 1;
      } else {
        if (t.mode != AclMode::kFilter) return AclSyntaxError(status);
        ++t.depth;
      }
      if (t.mode == AclMode::kFilter) t.Keep();
      else t.Drop();
      t.DropBlanksAndTabs();
    } else if (charsetIs(c, ')')) {
      if (t.inQuote) return AclSyntaxError(status);
      if (t.depth == 1) {
        if (t.mode == AclMode::kAttr || t.mode == AclMode::kDnAttr)
          return t.Finish(c.pos + 1, position);
        if (t.mode == AclMode::kFilter) {
          t.Keep();
          // The character after the filter's closing parenthesis gives way
          // to the token's NUL; at the end of the line there is none to skip.
          const CharsetCursor& after = t.cursor;
          return t.Finish(after.pos + after.width, position);
        }
        t.Drop();
        t.depth = 0;
      } else {
        if (t.mode != AclMode::kFilter || t.depth == 0) return AclSyntaxError(status);
        --t.depth;
        t.Keep();
      }
    } else if (IsListMode(t.mode) || t.depth > 0) {
      if (IsBlankOrTab(c)) t.Drop();
      else if (t.depth == 0) return AclSyntaxError(status);
      else t.Keep();
    } else if (IsDnLikeMode(t.mode) || t.inQuote) {
      if (t.inQuote && t.mode != AclMode::kBindMode) t.Keep();
      else if (IsBlankOrTab(c)) t.Drop();
      else if (!t.inQuote) return AclSyntaxError(status);
      else t.Keep();
    } else if (IsSeparator(c, separators)) {
      return t.Finish(c.pos + c.width, position);
    } else {
      t.KeepPlain();
    }
  }
  if (t.depth != 0 || t.inQuote) return AclSyntaxError(status);
  return t.Finish(t.cursor.pos, position);
}

namespace {

using NextToken = char* (*)(char* line, gslstatus* status, char** position);

char* NextSimple(char* line, gslstatus* status, char** position) {
  *status = GSL_SUCCESS;
  return gslfcfCStrtokQuote(line, kConfigSeparators, position);
}
char* NextAcl(char* line, gslstatus* status, char** position) {
  return gslfcfUStrtokQuote(line, kConfigSeparators, status, position);
}

// Collects the tokens of a whole line; tooManyTrace names the caller.
gslstatus SplitLine(char* line, int32_t* count, char** tokens, NextToken next,
                    const char* tooManyTrace) {
  if (count == nullptr || tokens == nullptr) return GSL_BAD_ARGUMENT;
  *count = 0;
  tokens[0] = nullptr;
  char* position = nullptr;
  gslstatus status = GSL_SUCCESS;
  for (char* token = next(line, &status, &position); token != nullptr;
       token = next(nullptr, &status, &position)) {
    if (*count == kConfigMaxTokens) {
      const int32_t max = kConfigMaxTokens;
      gslufpFLog(kTraceEntryExit, tooManyTrace, {GsluArg::Int32(&max)});
      return GSL_GENERAL_FAILURE;
    }
    tokens[*count] = token;
    tokens[++*count] = nullptr;
  }
  return status;
}

}  // namespace

gslstatus gslfcfBFpParseLine(char* line, int32_t* count, char** tokens) {
  return SplitLine(line, count, tokens, NextSimple,
                   "Too many tokens(max %d) in gslfcfBFpParseLine\n");
}

gslstatus gslfcfVFpParseLine(char* line, int32_t* count, char** tokens) {
  return SplitLine(line, count, tokens, NextAcl,
                   "Too many tokens(max %d) in gslfcfVFpParseLine\n");
}
