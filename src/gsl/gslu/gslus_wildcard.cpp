// Wildcard match of a whole text against a pattern in which '*' stands for
// any run of characters.
//
// Greedy with one remembered star: on a mismatch after a '*' the pattern goes
// back to just after the last '*' and the text to one character after where
// that star's run last began.  Going back to the last star is enough, since
// an earlier star could only absorb text the last one can absorb as well, so
// the match never needs more than one remembered point and ends after at
// most (text length x pattern length) steps.
#include "korvex/gslus.h"
#include "platform/charset.h"

int32_t gsluurmExpressionMatch(GsluContext* /*ctx*/, const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return 0;
  CharsetCursor t, p;
  charsetCursorOpen(&t, text, kCharsetToNul, charsetUtf8());
  charsetCursorOpen(&p, pattern, kCharsetToNul, charsetUtf8());

  // Before the first '*' every character must match in place.
  while (!charsetAtEnd(p) && !charsetIs(p, '*')) {
    if (charsetAtEnd(t) || !charsetCharsEqual(t, p)) return 0;
    charsetAdvance(&t);
    charsetAdvance(&p);
  }
  if (charsetAtEnd(p)) return charsetAtEnd(t) ? 1 : 0;

  CharsetCursor afterStar = p;  // set properly at the first '*' below
  CharsetCursor runStart = t;
  for (;;) {
    if (charsetIs(p, '*')) {
      charsetAdvance(&p);
      if (charsetAtEnd(p)) return 1;  // a final '*' takes the rest of the text
      afterStar = p;
      runStart = t;
      continue;
    }
    if (!charsetAtEnd(p) && !charsetAtEnd(t) && charsetCharsEqual(t, p)) {
      charsetAdvance(&t);
      charsetAdvance(&p);
      continue;
    }
    if (charsetAtEnd(p) && charsetAtEnd(t)) return 1;
    // A mismatch, or one side ended first: let the last star take one more
    // character of the text and try again from there.
    if (charsetAtEnd(runStart)) return 0;
    charsetAdvance(&runStart);
    t = runStart;
    p = afterStar;
  }
}
