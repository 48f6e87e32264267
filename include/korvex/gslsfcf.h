// Configuration lines: the two tokenizers that split stored text values into
// words before they are parsed.
//
// Both work in place on a writable, NUL-terminated line in the internal
// character set (UTF8), character by character, so a byte inside a multibyte
// character is never taken for a separator, quote or parenthesis.  They write
// a NUL where a token ends and drop the quotes and backslashes they consume;
// the tokens are pointers into the line, so the line must outlive them.  On a
// failure the line has already been partly rewritten: callers discard it.
//
// - The simple tokenizer (gslfcfBFpParseLine over gslfcfCStrtokQuote) splits
//   schema definitions: blanks and tabs separate, '"' and '\'' (one shared
//   flag) quote, '\\' is dropped and protects nothing.
// - The access-control tokenizer (gslfcfVFpParseLine over gslfcfUStrtokQuote)
//   splits access directives and checks the value forms of their keywords
//   (attr=(..), filter=(..), dnattr=(..), dn='..', group='..', bindmode='..',
//   (rights)) while it splits; a syntax error is status 2002.
//
// Both are re-entrant: all state lives in the caller's position variable.
#ifndef KORVEX_GSLSFCF_H_
#define KORVEX_GSLSFCF_H_

#include <cstdint>

#include "korvex/status.h"

// A line holds at most this many tokens: schema definitions and directives
// are far shorter, and the loaders keep token arrays of a fixed size.
constexpr int32_t kConfigMaxTokens = 512;
// Slots a token array needs: the tokens and the null pointer after them.
constexpr int32_t kConfigTokenArraySize = kConfigMaxTokens + 1;
// The separators both line splitters use.
constexpr char kConfigSeparators[] = " \t";

// Splits the whole line with the simple tokenizer into tokens[0..*count),
// followed by a null pointer.  A null line gives no tokens.  0; 6001 when the
// line holds more than kConfigMaxTokens tokens (the first kConfigMaxTokens
// are in the array, null-terminated); 3 when count or tokens is null.
// REQUIRES: tokens has kConfigTokenArraySize slots.
gslstatus gslfcfBFpParseLine(char* line, int32_t* count, char** tokens);

// The next token of the simple tokenizer, or null at the end of the line.
// With a line the scan starts at its beginning; with null it continues from
// *position, which every call that returns a token updates.  Separators are
// the one-byte characters of separators.  An unclosed quote is not an error.
// REQUIRES: position is not null; line (or the text *position points into)
// is writable and NUL-terminated.
char* gslfcfCStrtokQuote(char* line, const char* separators, char** position);

// Splits the line with the access-control tokenizer until it finds no more
// tokens or an error; tokens[0..*count) and a null pointer.  0; 2002 syntax
// error (the tokens before the error are in the array); 6001 more than
// kConfigMaxTokens tokens; 3 when count or tokens is null.
// REQUIRES: tokens has kConfigTokenArraySize slots.
gslstatus gslfcfVFpParseLine(char* line, int32_t* count, char** tokens);

// The next token of the access-control tokenizer; null at the end of the line
// (*status 0) or on a syntax error (*status 2002, traced under 0x80).
// *status is set to 0 at the start of every call.  line and position as for
// gslfcfCStrtokQuote.  REQUIRES: status and position are not null.
char* gslfcfUStrtokQuote(char* line, const char* separators, gslstatus* status,
                         char** position);

#endif  // KORVEX_GSLSFCF_H_
