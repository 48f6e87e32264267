// Words of a text and the phonetic code of a word.
//
// The word functions walk whole characters of the internal character set with
// the character-set service's cursor and class tests.  The code works on the
// ASCII letters of the word only (it stops at the first byte of 128 or more),
// so its letter tests are plain byte tests against the class table vsvfn.
//
// The internal set is always UTF8, so nothing here needs the runtime context.
#include "korvex/gslsfph.h"

#include <cstddef>
#include <cstring>

#include "korvex/gslum.h"
#include "platform/charset.h"

namespace {

// Letter classes, one byte of bits per letter A to Z.
constexpr uint8_t kVowel = 0x01;        // A E I O U
constexpr uint8_t kWrittenAsIs = 0x02;  // F J L M N R
constexpr uint8_t kSilencesH = 0x04;    // C G P S T: a following H is silent
constexpr uint8_t kFrontVowel = 0x08;   // E I Y: soften C and G
constexpr uint8_t kBlocksGhAsF = 0x10;  // B D H: keep a later GH from sounding as F

constexpr uint8_t vsvfn[26] = {
    kVowel,                // A
    kBlocksGhAsF,          // B
    kSilencesH,            // C
    kBlocksGhAsF,          // D
    kVowel | kFrontVowel,  // E
    kWrittenAsIs,          // F
    kSilencesH,            // G
    kBlocksGhAsF,          // H
    kVowel | kFrontVowel,  // I
    kWrittenAsIs,          // J
    0,                     // K
    kWrittenAsIs,          // L
    kWrittenAsIs,          // M
    kWrittenAsIs,          // N
    kVowel,                // O
    kSilencesH,            // P
    0,                     // Q
    kWrittenAsIs,          // R
    kSilencesH,            // S
    kSilencesH,            // T
    kVowel,                // U
    0,                     // V
    0,                     // W
    0,                     // X
    kFrontVowel,           // Y
    0,                     // Z
};

// Class bits of a buffer byte: an upper-case letter, or the zero byte that
// pads the word buffer and stands for a dropped letter (no class).
bool Is(unsigned char letter, uint8_t cls) {
  return letter >= 'A' && letter <= 'Z' && (vsvfn[letter - 'A'] & cls) != 0;
}

// The rules look at most this many letters back and ahead of the current
// one, so the word buffer carries this many zero bytes on either side and no
// look-up ever leaves it.  (Ahead, the walk goes one position past the last
// letter and looks three further.)
constexpr size_t kLookBehind = 4;
constexpr size_t kLookAhead = 4;

bool IsBreak(const CharsetCursor& c) {
  return charsetHasClass(c, kCharClassSpace | kCharClassDigit | kCharClassPunct);
}

// A text whose first byte is 128 or more is all breaks.
bool StartsAllBreaks(const char* text) { return static_cast<unsigned char>(text[0]) >= 0x80; }

// Skips breaks from the cursor on; the first character of a word, or null.
const char* SkipBreaks(CharsetCursor* c) {
  while (!charsetAtEnd(*c) && IsBreak(*c)) charsetAdvance(c);
  return charsetAtEnd(*c) ? nullptr : reinterpret_cast<const char*>(c->pos);
}

// Takes the letters of the word at word into w[0..): upper case, at most
// kPhoneticWordMax of them; returns how many.
size_t ExtractLetters(const char* word, unsigned char* w) {
  size_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(word);
       *p != '\0' && n < kPhoneticWordMax; ++p) {
    if (*p >= 0x80) break;
    const uint8_t cls = charsetAsciiClass(*p);
    if (cls & (kCharClassSpace | kCharClassPunct | kCharClassDigit)) break;
    if (cls & kCharClassAlpha) w[n++] = charsetAsciiUpper(*p);
  }
  return n;
}

// Drops or changes the first letter by the first two; returns the position
// the code walk starts at (a dropped letter becomes a zero byte).
size_t AdjustFirstLetters(unsigned char* w) {
  switch (w[0]) {
    case 'A':
      if (w[1] == 'E') {
        w[0] = 0;
        return 1;
      }
      break;
    case 'G':
    case 'K':
    case 'P':
      if (w[1] == 'N') {
        w[0] = 0;
        return 1;
      }
      break;
    case 'W':
      if (w[1] == 'R') {
        w[0] = 0;
        return 1;
      }
      if (w[1] == 'H') {
        w[1] = 'W';
        w[0] = 0;
        return 1;
      }
      break;
    case 'X':
      w[0] = 'S';
      break;
    default:
      break;
  }
  return 0;
}

// The code character of the letter at `at` by its own rule (rule 5 of the
// walk), 0 when it is silent; *pendingS is set by X.  atStart and last tell
// whether the letter is at the walk's start position and the word's last.
char LetterRule(const unsigned char* at, bool atStart, bool last, bool* pendingS) {
  const unsigned char letter = at[0];
  const unsigned char prev = at[-1], next = at[1], next2 = at[2], next3 = at[3];
  switch (letter) {
    case 'B':
      return (last && prev != 'M') ? 'B' : 0;
    case 'C':
      if (prev == 'S' && Is(next, kFrontVowel)) return 0;
      if (next == 'I' && next2 == 'A') return 'X';
      if (Is(next, kFrontVowel)) return 'S';
      if (next == 'H') {
        if (atStart && !Is(next2, kVowel)) return 'K';
        return prev == 'S' ? 'K' : 'X';
      }
      return 'K';
    case 'D':
      return (next == 'G' && Is(next2, kFrontVowel)) ? 'J' : 'T';
    case 'G': {
      const bool silentOrF = (next == 'H' && !Is(next2, kVowel)) ||
                             (next == 'N' && next2 == 'E' && next3 == 'D') ||
                             (prev == 'D' && Is(next, kFrontVowel));
      if (silentOrF) {
        if (next != 'H') return 0;
        const bool blocked = Is(at[-3], kBlocksGhAsF) || at[-4] == 'H';
        return blocked ? 0 : 'F';
      }
      return (Is(next, kFrontVowel) && next2 != 'G') ? 'G' : 'K';
    }
    case 'H':
      if (Is(prev, kSilencesH)) return 0;
      if (Is(prev, kVowel)) return Is(next, kVowel) ? 'H' : 0;
      return 'H';
    case 'K':
      return prev == 'C' ? 0 : 'K';
    case 'P':
      return next == 'H' ? 'F' : 'P';
    case 'Q':
      return 'K';
    case 'S':
      return (next == 'H' || (next == 'I' && (next2 == 'O' || next2 == 'A'))) ? 'X' : 'S';
    case 'T':
      if (next == 'I' && (next2 == 'O' || next2 == 'A')) return 'X';
      if (next == 'H') return '0';
      if (next == 'C' && next2 == 'H') return 0;
      return 'T';
    case 'V':
      return 'F';
    case 'W':
    case 'Y':
      return Is(next, kVowel) ? static_cast<char>(letter) : 0;
    case 'X':
      *pendingS = true;
      return 'K';
    case 'Z':
      return 'S';
    default:
      return 0;
  }
}

}  // namespace

const char* gslfphAFirstWord(const char* text) {
  if (text == nullptr || StartsAllBreaks(text)) return nullptr;
  CharsetCursor c;
  charsetCursorOpen(&c, text, kCharsetToNul, charsetUtf8());
  return SkipBreaks(&c);
}

const char* gslfphBNextWord(const char* word) {
  if (word == nullptr || StartsAllBreaks(word)) return nullptr;
  CharsetCursor c;
  charsetCursorOpen(&c, word, kCharsetToNul, charsetUtf8());
  while (!charsetAtEnd(c) && !IsBreak(c)) charsetAdvance(&c);
  return SkipBreaks(&c);
}

char* gslfphDPhonetic(const char* word) {
  unsigned char buffer[kLookBehind + kPhoneticWordMax + kLookAhead] = {};
  unsigned char* w = buffer + kLookBehind;
  char code[kPhoneticCodeMax + 1] = {};
  size_t length = 0;

  const size_t n = word != nullptr ? ExtractLetters(word, w) : 0;
  if (n > 0) {
    const size_t start = AdjustFirstLetters(w);
    bool pendingS = false;
    // Up to and including the position after the last letter, where a
    // pending S of a final X is written.
    for (size_t i = start; i <= n && length < kPhoneticCodeMax; ++i) {
      if (pendingS) {
        code[length++] = 'S';
        pendingS = false;
        continue;
      }
      const unsigned char* at = w + i;
      const unsigned char letter = *at;
      if (letter == 0) continue;
      if (letter == at[-1] && letter != 'C') continue;
      char out;
      if (Is(letter, kWrittenAsIs)) {
        out = static_cast<char>(letter);
      } else if (Is(letter, kVowel)) {
        out = i == start ? static_cast<char>(letter) : 0;
      } else {
        out = LetterRule(at, i == start, i + 1 == n, &pendingS);
      }
      if (out != 0) code[length++] = out;
    }
  }

  char* copy = static_cast<char*>(gslummMalloc(nullptr, length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, code, length + 1);
  return copy;
}
