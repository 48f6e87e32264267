// Phonetic approximate matching: the words of a text and the sound code of a
// word, for approximate filter terms (attribute "~=" value).
//
// A word is a run of characters that are not breaks; white space, digits and
// punctuation (the class tests of the character-set service, on whole
// characters of the internal character set) are breaks.  A text whose first
// byte is 128 or more has no word at all: every character of it counts as a
// break.
//
// The code is of the Metaphone family: letter classes, silent letters and at
// most four code characters, computed from the first 31 ASCII letters of the
// word.  The same word always gives the same code, so two words "sound alike"
// exactly when their codes are equal.
//
// Every call is re-entrant: the work areas are local to the call and nothing
// here touches shared state.
#ifndef KORVEX_GSLSFPH_H_
#define KORVEX_GSLSFPH_H_

#include <cstdint>

// Letters of a word that take part in its code; later letters are ignored.
constexpr uint32_t kPhoneticWordMax = 31;
// Characters of a code (a NUL follows them).
constexpr uint32_t kPhoneticCodeMax = 4;

// The first character of the first word of text, or null (null text, a text
// of breaks only, or a text whose first byte is 128 or more).  The result
// points into text.
const char* gslfphAFirstWord(const char* text);

// The start of the word after the one that starts at word, or null when it is
// the last word (or word is null, or its first byte is 128 or more).  The
// result points into the same text.
const char* gslfphBNextWord(const char* word);

// The phonetic code of the word that starts at word: a new NUL-terminated heap
// text of 0 to kPhoneticCodeMax characters that the caller releases with
// gslumfFree.  A word without ASCII letters (or a null word) gives the empty
// code; null is returned only when the copy cannot be allocated.
char* gslfphDPhonetic(const char* word);

#endif  // KORVEX_GSLSFPH_H_
