// What an export selects: which entries (--filter) and which of their
// attributes (--attrs, --exclude-attrs).
//
// Filters.  The text is an RFC 4515 filter, or one bare item without its
// parentheses ("uid=jdoe", as ldapsearch takes it).  s0gslSelCheckFilter
// checks it before anything starts and names the position of the first
// fault; the library's parser (gslsffi.h) then builds the tree, in which
// s0gslSelParse decodes the \XX escapes of the values (the library keeps
// them as written), lower-cases the attribute types (names in any case
// find their catalogues and schema entries) and makes a value that begins
// with '*' the substring term it is (the library's parser reads "(cn=*son)"
// as a presence test).  Not taken: extensible matches,
// a NUL byte (\00) in a value, an escaped '*' in a substring piece (the
// in-memory test would read it as a wildcard) or in a >= or <= value.
//
// Where a filter is answered.  When the store's filter translation (gsldr.h)
// takes the whole filter, the store search answers it: its SQL is joined to
// the scope's statement and only matching entries are read.  Otherwise, for
// an AND, the operands the translation takes are answered by the search and
// the whole filter is tested in memory on each entry the search returns
// (gslffeATestFilter); for anything else every entry in scope is read and
// tested in memory.  A base-scope export tests in memory.  Both ways give
// the same entries: the in-memory test is the filter's meaning, and the
// export's differential test holds the translation to it.
//
// Attributes.  A list is comma-separated attribute descriptions (a name or
// numeric OID with ;options), "*" (every user attribute), "+" (every
// operational one: an attribute whose schema USAGE is not
// userApplications) and "1.1" (none; alone it leaves only the DN lines).  A
// listed name selects the attribute in any case and with any options (cn
// selects cn;lang-de); a name with options selects only types that carry
// them all.  Without --attrs every attribute is written, as before.
// --exclude-attrs takes the same forms and wins over --attrs.
//
// The selection is built on the main thread at start-up and afterwards only
// read: by the reading threads' formatters (s0gslfmt.h), each testing its
// own entries with the filter tree and keeping its own memo of
// s0gslSelDecideAttr.
#ifndef KORVEX_S0GSL_S0GSLSEL_H_
#define KORVEX_S0GSL_S0GSLSEL_H_

#include <cstddef>
#include <cstdint>

#include "korvex/status.h"

struct Backend;
struct Entry;
struct Filter;
struct GsluContext;
struct S0gslOptions;
struct S0gslSelection;

// True when text is a filter this tool takes; else false after message
// 9466 with the 1-based position of the first fault and what is wrong.
bool s0gslSelCheckFilter(GsluContext* ctx, const char* text);

// True when list is an attribute list of --attrs or --exclude-attrs (the
// option's name, for the message); else false after message 9467.
bool s0gslSelCheckAttrList(GsluContext* ctx, const char* option, const char* list);

// Parses a filter that s0gslSelCheckFilter accepted (bare items get their
// parentheses) into a tree with decoded values and lower-case types.  Null
// when memory runs out (or the text is not one the checker takes).  Any thread; the caller frees the tree with
// gslffiDFilterFree.
Filter* s0gslSelParse(const char* text);

// Where the filter is answered: by the store where it can (see the head),
// or only in memory on every entry in scope (what the export's tests
// compare the store's answers with).
enum S0gslFilterPlace : int32_t {
  kS0gslFilterWhereBest = 0,
  kS0gslFilterInMemory = 1,
};

// Builds the selection of the options' --filter, --attrs and
// --exclude-attrs for a search of scope (gsldf.h) under backend's schema and
// catalogues.  *selection is null when nothing is selected (every entry,
// every attribute).  0; 24 no memory (after message 9245).  Release it with
// s0gslSelFree.
// REQUIRES: the options passed the checks above; backend is loaded.
gslstatus s0gslSelBuild(GsluContext* ctx, Backend* backend, const S0gslOptions& options,
                        int32_t scope, S0gslSelection** selection,
                        S0gslFilterPlace place = kS0gslFilterWhereBest);

// Releases a selection (null does nothing).
void s0gslSelFree(S0gslSelection* selection);

// The filter text the store search answers (every entry: null), and
// whether entries must be tested in memory as well.  selection may be null.
const char* s0gslSelSqlFilter(const S0gslSelection* selection);
bool s0gslSelTestsInMemory(const S0gslSelection* selection);

// True when the assembled entry matches the filter (always true without an
// in-memory test).  selection may be null.
bool s0gslSelWantEntry(S0gslSelection* selection, Entry* entry);

// True when an attribute of this type is written.  selection may be null.
// Any thread: it only reads the selection and the schema; a thread that asks
// often keeps its own memo of the answers (s0gslfmt.cpp does).
bool s0gslSelDecideAttr(const S0gslSelection* selection, const char* type);
// True when every attribute is written (no --attrs, no --exclude-attrs).
bool s0gslSelAllAttrs(const S0gslSelection* selection);

#endif  // KORVEX_S0GSL_S0GSLSEL_H_
