// The string form of LDAP filters to a filter tree: a recursive descent over
// groups, lists and terms.
//
// The parser works on byte ranges of the text and never writes into it, so
// the text is the same afterwards whatever happens, and pieces are copied by
// length.  Each character is examined a bounded number of times: a list finds
// the end of each element by parsing it (the element reports where its group
// closes), and only a term scans ahead for the ")" that closes it, over its own
// characters.  The matching-parenthesis scan of the whole group is therefore
// never repeated at every level of nesting, which would make deep texts
// quadratic.  (With parse tracing on, the traces scan again to show each
// element's text; tracing is for debugging.)
//
// Why a list can stop at the first ")" of its own level: inside a group that
// starts with "(&", "(|" or "(!", the list sees only white space, elements in
// parentheses and single characters; a backslash element or any other single
// character but "=" fails the whole parse, so no ")" of the list level is ever
// escaped and the first one is the one that closes the group.
#include <cstring>

#include "korvex/gslsffi.h"
#include "korvex/gsluf.h"
#include "korvex/gslum.h"
#include "platform/charset.h"

namespace {

// Trace lines show at most this many bytes of a text (cut at a whole
// character); trace lines are cut by the trace writer anyway.
constexpr size_t kTraceTextMax = 1024;

const CharsetInfo* Internal() { return charsetUtf8(); }

bool TracingParse() { return gsluTraceOn(kTraceFilter); }

// A cursor on text[0..length), or on the text up to its NUL when end is null.
void OpenCursor(CharsetCursor* c, const char* text, const char* end) {
  charsetCursorOpen(c, text, end != nullptr ? static_cast<size_t>(end - text) : kCharsetToNul,
                    Internal());
}

// Traces fmt (one %s) with text[0..length).
void TraceText(const char* fmt, const char* text, size_t length) {
  char shown[kTraceTextMax + 1];
  const size_t n =
      charsetWholePrefix(Internal(), text, length < kTraceTextMax ? length : kTraceTextMax);
  std::memcpy(shown, text, n);
  shown[n] = '\0';
  gslufdDebug(nullptr, fmt, shown);
}

// A NUL-terminated heap copy of text[0..length), or null.
char* CopyText(const char* text, size_t length) {
  char* copy = static_cast<char*>(gslummMalloc(nullptr, length + 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

Filter* NewNode(uint32_t choice) {
  auto* node = static_cast<Filter*>(gslumcCalloc(nullptr, 1, sizeof(Filter)));
  if (node != nullptr) node->choice = choice;
  return node;
}

// The position of the first whole character ch in text[0..end) (end null: up
// to the NUL), or null.
const char* FindChar(const char* text, const char* end, char ch) {
  CharsetCursor c;
  for (OpenCursor(&c, text, end); !charsetAtEnd(c); charsetAdvance(&c))
    if (charsetIs(c, ch)) return reinterpret_cast<const char*>(c.pos);
  return nullptr;
}

// The ")" that closes the "(" at text (or text itself when it starts with
// another character), looking no further than end (null: the NUL); null when
// there is none.
const char* MatchParen(const char* text, const char* end) {
  CharsetCursor c;
  OpenCursor(&c, text, end);
  if (charsetAtEnd(c)) return nullptr;
  // Wide enough for any text in memory.
  ptrdiff_t depth = 0;
  bool escaped = false;
  for (;;) {
    if (!escaped) {
      if (charsetIs(c, '('))
        ++depth;
      else if (charsetIs(c, ')'))
        --depth;
    }
    if (depth == 0) return reinterpret_cast<const char*>(c.pos);
    escaped = charsetIs(c, '\\') ? !escaped : false;
    charsetAdvance(&c);
    if (charsetAtEnd(c)) return nullptr;
  }
}

// Appends a copy of piece[0..length) to node->sub.any.  False (nothing kept)
// when memory runs out.
bool AppendPiece(Filter* node, const char* piece, size_t length) {
  char* copy = CopyText(piece, length);
  if (copy == nullptr) return false;
  gslfcaACharrayAdd(&node->sub.any, copy);
  if (node->sub.any == nullptr) {  // the append failed and left no array
    gslumfFree(nullptr, copy);
    return false;
  }
  return true;
}

// The kind a '<', '>' or '~' makes when an '=' follows it, else 0.
uint32_t OperatorKind(const CharsetCursor& c) {
  if (charsetIs(c, '<')) return FILTER_LE;
  if (charsetIs(c, '>')) return FILTER_GE;
  if (charsetIs(c, '~')) return FILTER_APPROX;
  return 0;
}

// The list kind that '&', '|' or '!' opens, else 0.
uint32_t ListKind(const CharsetCursor& c) {
  if (charsetIs(c, '&')) return FILTER_AND;
  if (charsetIs(c, '|')) return FILTER_OR;
  if (charsetIs(c, '!')) return FILTER_NOT;
  return 0;
}

// gslfsfDStr2SubVals on value[0..length).
gslstatus SplitSubstrings(const char* value, size_t length, Filter* node) {
  const char* end = value + length;
  const char* piece = value;
  bool first = true;
  CharsetCursor c;
  OpenCursor(&c, value, end);
  while (!charsetAtEnd(c)) {
    if (!charsetIs(c, '*')) {
      charsetAdvance(&c);
      continue;
    }
    const char* star = reinterpret_cast<const char*>(c.pos);
    const size_t n = static_cast<size_t>(star - piece);
    if (first) {
      node->sub.initial = CopyText(piece, n);
      if (node->sub.initial == nullptr) return GSL_NO_MEMORY;
      first = false;
    } else if (!AppendPiece(node, piece, n)) {
      return GSL_NO_MEMORY;
    }
    charsetAdvance(&c);
    piece = reinterpret_cast<const char*>(c.pos);
  }
  const size_t rest = static_cast<size_t>(end - piece);
  if (first) {
    node->sub.initial = CopyText(piece, rest);
    if (node->sub.initial == nullptr) return GSL_NO_MEMORY;
  } else if (rest > 0) {  // a value that ends with '*' has no final
    node->sub.final = CopyText(piece, rest);
    if (node->sub.final == nullptr) return GSL_NO_MEMORY;
  }
  return GSL_SUCCESS;
}

// gslfsfCStr2Simple on text[0..length).
Filter* ParseTerm(const char* text, size_t length) {
  if (TracingParse()) TraceText("gslfsfCStr2Simple \"%s\"\n", text, length);
  const char* end = text + length;
  if (FindChar(text, end, '=') == nullptr) return nullptr;

  Filter* node = NewNode(FILTER_MALFORMED);
  if (node == nullptr) {
    gslufpFLog(kTraceEntryExit, "Error in allocating memory in gslfsfCStr2Simple \n");
    return nullptr;
  }

  // Find the operator.  '<', '>' and '~' end the type and make LE, GE or
  // APPROX when an '=' follows; any other character is stepped over and an
  // '=' right after it makes EQUALITY (or PRESENT / SUBSTRINGS).  So the
  // first character is never the '=' of an operator.
  size_t typeLength = length;  // the whole text until a '<', '>' or '~' is met
  size_t valueStart = 0;
  bool found = false;
  uint32_t kind = FILTER_EQUALITY;
  CharsetCursor c;
  OpenCursor(&c, text, end);
  while (!charsetAtEnd(c)) {
    const uint32_t ordering = OperatorKind(c);
    if (ordering != 0)
      typeLength = static_cast<size_t>(c.pos - reinterpret_cast<const unsigned char*>(text));
    charsetAdvance(&c);
    if (charsetIs(c, '=')) {
      const size_t at = static_cast<size_t>(c.pos - reinterpret_cast<const unsigned char*>(text));
      if (ordering == 0) typeLength = at;
      kind = ordering != 0 ? ordering : FILTER_EQUALITY;
      valueStart = at + 1;
      found = true;
      break;
    }
  }

  if (!found) {  // the only '=' is the first character
    node->type = CopyText(text, typeLength);
    if (node->type == nullptr) {
      gslffiDFilterFree(node);
      return nullptr;
    }
    return node;
  }

  const char* value = text + valueStart;
  const size_t valueLength = length - valueStart;
  if (kind == FILTER_EQUALITY) {
    const char* star = FindChar(value, end, '*');
    if (star == value)
      kind = FILTER_PRESENT;
    else if (star != nullptr)
      kind = FILTER_SUBSTRINGS;
  }
  // bv_len is 32 bits wide; a longer value cannot be held.
  if (valueLength > UINT32_MAX) {
    gslumfFree(nullptr, node);
    return nullptr;
  }

  node->choice = kind;
  node->type = CopyText(text, typeLength);
  if (node->type == nullptr) {
    gslffiDFilterFree(node);
    return nullptr;
  }
  if (kind == FILTER_PRESENT) return node;
  if (kind == FILTER_SUBSTRINGS) {
    if (SplitSubstrings(value, valueLength, node) != GSL_SUCCESS) {
      gslffiDFilterFree(node);
      return nullptr;
    }
    return node;
  }
  node->ava.value.bv_val = CopyText(value, valueLength);
  if (node->ava.value.bv_val == nullptr) {
    gslffiDFilterFree(node);
    return nullptr;
  }
  node->ava.value.bv_len = static_cast<uint32_t>(valueLength);
  return node;
}

Filter* ParseGroup(const char* open, uint32_t depth, const char** close);

// The list that starts at text: the list of the group that opens at open,
// which ends at the ")" that closes the group (*close receives its position),
// or, when open is null, the list of a whole text, which ends at the NUL.
// Its elements are groups at depth + 1.
Filter* ParseList(const char* text, uint32_t choice, uint32_t depth, const char* open,
                  const char** close) {
  const bool closedByParen = open != nullptr;
  if (TracingParse()) {
    const char* end = closedByParen ? MatchParen(open, nullptr) : nullptr;
    TraceText("gslfsfBStr2List \"%s\"\n", text,
              end != nullptr ? static_cast<size_t>(end - text) : std::strlen(text));
  }
  Filter* node = NewNode(choice);
  if (node == nullptr) {
    gslufpFLog(kTraceAnyError, "Error in allocating memory in gslfsfBStr2List\n");
    return nullptr;
  }
  Filter** tail = &node->children;
  CharsetCursor c;
  OpenCursor(&c, text, nullptr);
  for (;;) {
    while (!charsetAtEnd(c) && charsetIsSpace(c)) charsetAdvance(&c);
    const char* here = reinterpret_cast<const char*>(c.pos);
    if (charsetAtEnd(c)) {
      if (!closedByParen) return node;
      break;  // the group is not closed
    }
    if (closedByParen && charsetIs(c, ')')) {
      *close = here;
      return node;
    }
    Filter* child = nullptr;
    const char* next = nullptr;
    if (charsetIs(c, '(')) {
      if (TracingParse()) {
        const char* elementEnd = MatchParen(here, nullptr);
        if (elementEnd != nullptr)
          TraceText("gslfsfAStr2Filter \"%s\"\n", here, static_cast<size_t>(elementEnd - here) + 1);
      }
      const char* childClose = nullptr;
      child = ParseGroup(here, depth + 1, &childClose);
      if (child != nullptr) next = childClose + 1;
    } else {
      // An element without parentheses runs to what the matching scan finds:
      // the character itself, or for a ")" (possible only in a whole text) the
      // scan's end.  It is parsed as a bare term.
      const char* last = MatchParen(here, nullptr);
      if (last != nullptr) {
        CharsetCursor at;
        OpenCursor(&at, last, nullptr);
        next = last + at.width;
        if (TracingParse()) {
          TraceText("gslfsfAStr2Filter \"%s\"\n", here, static_cast<size_t>(next - here));
          gslufdDebug(nullptr, "gslfsfAStr2Filter: default\n");
        }
        child = ParseTerm(here, static_cast<size_t>(next - here));
      }
    }
    if (child == nullptr) break;
    *tail = child;
    tail = &child->next;
    OpenCursor(&c, next, nullptr);
  }
  gslffiDFilterFree(node);
  return nullptr;
}

// Parses the group that starts with the "(" at open, at the given nesting
// depth (the root group is 1).  *close receives the ")" that closes it.
Filter* ParseGroup(const char* open, uint32_t depth, const char** close) {
  if (depth > kFilterNestingMax) return nullptr;
  const char* body = open + 1;  // "(" is one byte
  CharsetCursor c;
  OpenCursor(&c, body, nullptr);
  const uint32_t kind = ListKind(c);
  if (kind != 0) {
    if (TracingParse()) {
      // An unclosed group ends here untraced, as the scan for its end would.
      if (MatchParen(open, nullptr) == nullptr) return nullptr;
      gslufdDebug(nullptr, kind == FILTER_AND  ? "gslfsfAStr2Filter: AND\n"
                           : kind == FILTER_OR ? "put_filter: OR\n"
                                               : "put_filter: NOT\n");
    }
    return ParseList(body + 1, kind, depth, open, close);
  }
  const char* closing = MatchParen(open, nullptr);
  if (closing == nullptr) return nullptr;
  if (TracingParse()) gslufdDebug(nullptr, "gslfsfAStr2Filter: simple\n");
  *close = closing;
  return ParseTerm(body, static_cast<size_t>(closing - body));
}

}  // namespace

Filter* gslfsfAStr2Filter(const char* text) {
  if (TracingParse()) gslufdDebug(nullptr, "gslfsfAStr2Filter \"%s\"\n", text);
  if (text == nullptr || text[0] == '\0') return nullptr;
  CharsetCursor c;
  OpenCursor(&c, text, nullptr);
  if (!charsetIs(c, '(')) {
    if (TracingParse()) gslufdDebug(nullptr, "gslfsfAStr2Filter: default\n");
    return ParseTerm(text, std::strlen(text));
  }
  const char* close = nullptr;
  return ParseGroup(text, 1, &close);
}

Filter* gslfsfBStr2List(const char* text, uint32_t choice) {
  if (text == nullptr) return nullptr;
  return ParseList(text, choice, 0, nullptr, nullptr);
}

Filter* gslfsfCStr2Simple(const char* text) {
  if (text == nullptr) return nullptr;
  return ParseTerm(text, std::strlen(text));
}

gslstatus gslfsfDStr2SubVals(const char* value, Filter* node) {
  if (value == nullptr || node == nullptr) return GSL_BAD_ARGUMENT;
  return SplitSubstrings(value, std::strlen(value), node);
}

const char* gslfsfEFindMatchingParen(const char* text) {
  if (text == nullptr) return nullptr;
  return MatchParen(text, nullptr);
}
