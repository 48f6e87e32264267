// Search filters: the tree of a parsed filter, the parser of the string form
// of LDAP filters, and the test of a filter against an entry held in memory.
//
// The tree is the shared form of a filter: the store search translates it
// into SQL, the base-object fetch and access control test it against one
// entry.  A tree belongs to whoever parsed (or built) it; every node and every
// string it points to is a separate block of the runtime context's heap,
// owned by the node, and gslffiDFilterFree releases a whole tree.
//
// Character handling: every character test is made on whole characters of the
// internal character set (UTF8) through the character-set service, so a byte
// of a multibyte character (or of a malformed sequence) is never taken for one
// of the special characters ( ) & | ! = < > ~ * and \.
//
// Texts are kept exactly as written: backslash escapes stay in the type, the
// value and the substring pieces, and blanks around a type or value are part
// of it.
#ifndef KORVEX_GSLSFFI_H_
#define KORVEX_GSLSFFI_H_

#include <cstddef>
#include <cstdint>

#include "korvex/gsles.h"
#include "korvex/gslsfen.h"
#include "korvex/status.h"

struct Backend;
struct GsluContext;

// Kinds of node: the context-specific tags of the LDAP Filter choice.
enum FilterChoice : uint32_t {
  FILTER_MALFORMED = 0,  // a term without an operator; see gslfsfCStr2Simple
  FILTER_AND = 0xA0,
  FILTER_OR = 0xA1,
  FILTER_NOT = 0xA2,  // the parser accepts any number of operands; tests use the first
  FILTER_EQUALITY = 0xA3,
  FILTER_SUBSTRINGS = 0xA4,
  FILTER_GE = 0xA5,
  FILTER_LE = 0xA6,
  FILTER_PRESENT = 0x87,
  FILTER_APPROX = 0xA8,
};

// The fields of a SUBSTRINGS node.  type is the same storage as Filter::type.
struct FilterSubstrings {
  char* type;     // the attribute type
  char* initial;  // the text before the first '*', or null
  char** any;     // the texts between two '*' in order (null-terminated array,
                  // managed with gslfcaACharrayAdd / gslfcaCCharrayFree), or null
  char* final;    // the text after the last '*', or null when the value ends in '*'
};

// One node of a filter tree, allocated zero-filled.
//
// The union holds the fields of the node's kind:
//   AND, OR, NOT                  children: first operand, linked through next
//   PRESENT                       type
//   EQUALITY, GE, LE, APPROX      ava: type and the assertion value (ava.type is
//   and FILTER_MALFORMED          type; ava.value.bv_val is a NUL-terminated copy
//                                 of ava.value.bv_len bytes).  The node is handed
//                                 as an Ava to operations that take one.
//   SUBSTRINGS                    sub: type, initial, any, final
// Storage is shared in this order: children / type; the bv_len of the value /
// initial; the bv_val of the value / any; final.
struct Filter {
  uint32_t choice;  // a FilterChoice
  union {
    Filter* children;
    char* type;
    Ava ava;
    FilterSubstrings sub;
  };
  Filter* next;  // next operand of the parent's list; null at the end and at the root
};

static_assert(offsetof(Ava, type) == 0 && offsetof(FilterSubstrings, type) == 0,
              "type must be the first field of every term layout");
static_assert(offsetof(FilterSubstrings, initial) ==
                  offsetof(Ava, value) + offsetof(berval, bv_len),
              "initial overlays the bv_len of the value");
static_assert(offsetof(FilterSubstrings, any) == offsetof(Ava, value) + offsetof(berval, bv_val),
              "any overlays the bv_val of the value");

// Groups may nest this deep; a deeper text gives null.  No filter a person
// or program writes comes near it, and it keeps the parse (and the recursive
// test and release of the tree) within a small, fixed part of any thread's
// stack however hostile the text is.
constexpr uint32_t kFilterNestingMax = 256;

// ---------------------------------------------------------------------------
// Parser
//
// Every failure gives null and releases whatever was built; nothing is
// printed except the traces of ldap_debug bit 0x20 (parse steps) and of its
// low 16 bits (allocation failures).  The text is only read: it is the same
// when the call returns, and several threads may parse one text at once.
// The whole parse takes time linear in the length of the text.
// ---------------------------------------------------------------------------

// Parses a filter: "(" body ")" where body is "&", "|" or "!" followed by
// zero or more filters (each optionally preceded by white space), or a term;
// or a bare term without parentheses.  Text after the group that closes the
// first "(" is ignored.  The root of a new tree, or null: null or empty text,
// no matching ")", a term without "=", a list element that fails to parse
// (a list element must be in parentheses, so "(&a=1)" fails), nesting deeper
// than kFilterNestingMax, or no memory.
Filter* gslfsfAStr2Filter(const char* text);

// A new node of the given kind (FILTER_AND, FILTER_OR or FILTER_NOT) whose
// children are the filters that follow one another in text (which holds no
// enclosing parentheses; white space between them is skipped), or null.  An
// empty text gives a node without children.
Filter* gslfsfBStr2List(const char* text, uint32_t choice);

// One term node for text of the form attribute, operator, value (no
// parentheses), or null when the text holds no "=" or memory runs out.
//   attr=value             EQUALITY
//   attr=*..., attr=*      PRESENT (a value that begins with '*', whatever follows)
//   attr=ab*cd*ef          SUBSTRINGS (see gslfsfDStr2SubVals)
//   attr>=v, attr<=v       GE, LE
//   attr~=v                APPROX
// The type is everything before the operator: "a<b=c" is EQUALITY with type
// "a<b".  A text whose only "=" is its first character gives a
// FILTER_MALFORMED node: type is the text up to the last '<', '>' or '~' (the
// whole text when there is none), the value is empty; later stages reject it.
Filter* gslfsfCStr2Simple(const char* text);

// Splits value at every '*' into node->sub: the first piece becomes initial
// (even when empty), every later piece followed by a '*' is appended to any
// (an empty piece between two '*' as an empty text), and a last piece not
// followed by '*' becomes final.  0; 24 when a copy cannot be allocated (what
// was stored stays in the node, which the caller releases).
// REQUIRES: node->sub holds no pieces yet.
gslstatus gslfsfDStr2SubVals(const char* value, Filter* node);

// The ")" that closes the "(" at the start of text, or null when there is
// none (or text is null or empty).  A parenthesis right after an odd number
// of backslashes is not counted.  Text whose first character is not a
// parenthesis gives that character itself.
const char* gslfsfEFindMatchingParen(const char* text);

// Releases the node, everything it owns and, for AND, OR and NOT, all its
// operands; not the node's own next.  Null is accepted.  A node of an unknown
// kind is traced ("unknown filter type %d", low 16 bits of ldap_debug) and
// released without its fields.
void gslffiDFilterFree(Filter* filter);

// ---------------------------------------------------------------------------
// Test against an entry held in memory
//
// Values are compared in their normalized form for the entry's DN, so that
// matching follows each attribute's matching rule.  Results:
//   0      the entry satisfies the filter (GSL_SUCCESS)
//   1010   it does not (GSL_NO_MATCH)
//   1022   the attribute of a presence, value or approximate term is absent
//          (GSL_ATTR_ABSENT)
//   -1     a kind the test does not handle; for substring terms also: no value
//          matches, or no work buffer could be allocated (kFilterNotHandled)
//   1019   the attribute type is not defined in the schema (GSL_NO_MATCHING_RULE)
//   other  a normalization failure, passed through
// Every caller treats a nonzero result as "does not match".  The tests keep
// no state and may run in several threads at once on different entries; the
// value tests fill in an attribute's syntax flags when they are 0, so an
// entry must not be changed (or tested by another thread) meanwhile.
// REQUIRES: entry is not null; backend may be null (every term is then 1019).
// ---------------------------------------------------------------------------

constexpr int32_t kFilterNotHandled = -1;

// Tests filter against entry.  NOT gives 1010 when its first operand gives 0,
// and 0 for any other result of it; a NOT without operands is malformed (-1).
int32_t gslffeATestFilter(Backend* backend, Entry* entry, const Filter* filter);

// AND (kind FILTER_AND): 0 when every operand gives 0 and there is at least
// one, else 1010 (the walk stops at the first operand that fails).  Any other
// kind combines as OR: 0 when an operand gives 0, else 1010; every operand is
// tested.  first may be null (no operands: 1010).
int32_t gslffeETestFilterList(Backend* backend, Entry* entry, const Filter* first, uint32_t kind);

// EQUALITY, GE or LE (kind): 0 when a value of the attribute compares equal,
// equal or greater, or equal or less than the assertion after normalization;
// 1010 when none does or the attribute has no values; 1022; 1019; a
// normalization failure.  An attribute whose syntax flags are 0 gets them
// from gslfatKAttrSyntax.
int32_t gslffeBTestAvaFilter(Backend* backend, Entry* entry, const Ava* ava, uint32_t kind);

// 0 when the entry has an attribute of the type (names compared ignoring
// case), else 1022; 1019 when the type is not in the schema.
int32_t gslffeCTestPresenceFilter(Backend* backend, Entry* entry, const char* type);

// 0 when every word of the assertion (as written) sounds like a word of one
// value (as stored), in order, by phonetic code (gslsfph.h); other words of
// the value may come between them.  An assertion without words gives 0 for
// any attribute with values.  1010; 1022; 1019.
int32_t gslffeDTestApproxFilter(Backend* backend, Entry* entry, const Ava* ava);

// 0 when a normalized value of the attribute matches the pattern made of the
// normalized pieces of the term (initial, every piece of any in order, final,
// with '*' between them and at an open end).  -1 when no value matches; 1010
// when the attribute is absent, has a binary syntax (syntax flag 0x4), or has
// no values and the term no piece; 1019; a normalization failure.
// REQUIRES: term->choice is FILTER_SUBSTRINGS.
int32_t gslffeITestSubstringFilter(Backend* backend, Entry* entry, const Filter* term);

#endif  // KORVEX_GSLSFFI_H_
