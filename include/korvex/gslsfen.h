// The in-memory form of directory data: attributes with their values, entries,
// entry lists, attribute value assertions and string arrays.
//
// Ownership: every record is owned by the list or record that links it, and
// freeing a container frees everything below it.  All memory comes from the
// runtime context's heap (gslum.h).  An entry and its parts belong to one
// thread at a time; nothing here takes a lock.
//
// A packed entry (Entry::pack set, made by gslfenNewPackedEntry) keeps its
// record, DN, attributes, value arrays and values in a few large blocks
// instead of one heap block each; gslfenCEntryFree releases them together.
// Its parts are read-only to everyone but the merge, append and DN functions
// of this module, which allocate from the pack: nothing may free, realloc or
// replace a part of a packed entry on its own (gslfatAAttrFree,
// gsledePBerBvecfree, gsledeRBerBvsetBytes).  Packing is for entries that are
// assembled once and then only read, such as an export's.
#ifndef KORVEX_GSLSFEN_H_
#define KORVEX_GSLSFEN_H_

#include <cstddef>
#include <cstdint>

#include "korvex/gsles.h"
#include "korvex/status.h"

struct GsluContext;
struct Backend;

// Sizes of the stamps of an Attribute (store metadata), NUL included.
constexpr uint32_t kAttrTimestampSize = 48;
constexpr uint32_t kAttrModifierSize = 128;
// gslfatBAttrNormalize works in a buffer of this size, which bounds a
// normalized attribute name to kAttrNameMax - 1 bytes.
constexpr uint32_t kAttrNameMax = 252;

// One attribute of an entry.  The record and its type name are one heap block:
// type points just behind the record.
//
// vals is read-only outside this module: the merge and append functions keep
// valCount and valRoom with it, so that adding a value to an attribute of many
// values (a large group) does not walk or copy the whole array each time.  A
// zero-filled record made elsewhere, or one whose kept count no longer ends
// at the array's terminator, is counted afresh before values are added.
struct Attribute {
  char* type;            // type name in lower case (inside this block)
  berval** vals;         // value array, null while the attribute has no values
  Attribute* next;       // next attribute of the entry, null at the end
  uint32_t attrNumber;   // numeric id from the Backend's name table; 0 if none
  int32_t syntax;        // syntax flags from gslfatKAttrSyntax; entry assembly adds
                         // kSyntaxFlagBinaryTransfer (gslsbsc.h)
  int32_t version;       // attribute version from the store; -1 until set
  char attrKind;         // kind from the store; 'u' when created without one
  uint32_t typeLen;      // byte length of the type name as given
  // The stamps, C strings of at most kAttrTimestampSize - 1 and
  // kAttrModifierSize - 1 bytes: "" until set, when their storage is
  // allocated beside the record (in the entry's pack when it is packed), so
  // that the records of an assembled entry, nearly all without stamps, stay
  // small.  Null (empty) in a zero-filled record made elsewhere.
  char* timestamp;
  char* modifier;
  uint32_t valCount;     // values in vals (kept by this module)
  uint32_t valRoom;      // slots allocated for vals, terminator included; 0 if none
};

// One entry.  Entries of a search result are linked through next and prev;
// the first entry stands for the list.
struct EntryPack;
struct Entry {
  char* dn;          // the DN as stored (heap string), null until known
  char* ndn;         // the normalized DN (heap string), null until known
  Attribute* attrs;  // first attribute, null when none
  int32_t entryId;   // the store's entry id; -1 until set
  Entry* next;
  Entry* prev;
  EntryPack* pack;   // null: every part is its own heap block; else see above
};

// An attribute value assertion: a type and a value.  Filter nodes of the value
// kinds embed one (their type and value fields are laid out as an Ava).
struct Ava {
  char* type;    // heap string
  berval value;  // bv_val is a heap string of bv_len bytes plus a NUL
};

// Attribute name normalization, in place: leading white space skipped, the
// name up to the first white space or ';' copied in lower case.  Returns
// type.  Names longer than kAttrNameMax - 1 bytes are cut there.
char* gslfatBAttrNormalize(char* type);

// The first attribute from first on whose name equals type ignoring case
// (byte lengths compared first), or null.
Attribute* gslfatEAttrFind(Attribute* first, const char* type);
// The link (address of a head or next field) that points to the matching
// attribute: by attrNumber when it is non-zero, else by name as
// gslfatEAttrFind.  No match: the address of the final null link, so that a
// new attribute stored there is appended at the end.
Attribute** gslfatZAttrFind(GsluContext* ctx, Attribute** head, uint32_t attrNumber,
                            const char* type);

// Adds copies of the values of vals (zero-length ones too) to the entry's
// attribute type (created at the end of the list when absent; type is cut at
// ';' in place).
// *created (when not null) receives the new attribute or null.  vals may be
// null (nothing is added).  0; 24; 3 for a null entry or type.
gslstatus gslfatDAttrMerge(Entry* entry, char* type, uint32_t attrNumber, berval** vals,
                           Attribute** created);
// As gslfatDAttrMerge without the ';' cut, with store metadata: a new attribute
// takes version, timestamp, modifier and *kind (when kind is not null); an
// existing one takes version/timestamp/modifier only when version is not -1
// and greater than its own.  timestamp and modifier may be null (empty); texts
// longer than their fields are cut at a whole character.  0; 24; 3 for a null
// entry or type.
gslstatus gslfat2DAttrMerge(Entry* entry, const char* type, uint32_t attrNumber,
                            berval** vals, int32_t version, const char* timestamp,
                            const char* modifier, const char* kind);
// gslfat2DAttrMerge's creation, for a caller that knows entry has no
// attribute named type[0..length) (ignoring case) and holds the final null
// link of its attribute list (*end null): the new attribute (no version,
// empty stamps, *kind when kind is not null) is stored at *end, without a
// walk of the list, and takes vals (which may be null).  *created (when not
// null) receives it.  0; 24; 3 for a null entry, type or end, or *end not null.
gslstatus gslfatAppendNewAttr(Entry* entry, Attribute** end, const char* type, size_t length,
                              berval** vals, const char* kind, Attribute** created);
// Appends value pieces: with no values yet the values are added; otherwise
// the first value becomes its bytes followed by those of every value of vals.
// 0; 24 (also for a joined value beyond 4 GiB); 3 for a null entry or type.
gslstatus gslfatOAttrAppend(Entry* entry, const char* type, berval** vals,
                            Attribute** created);

// Appends copies of the values of add, zero-length ones too, to *vals
// (created when null).
// Duplicates are not searched for.  0; 24 (the array stays valid).
gslstatus gslfvaBValueAdd(berval*** vals, berval** add);
// Normalizes ava's value under ava->type and value under type (both for the
// entry DN dn) and compares the results bytewise: 0 equal, else negative or
// positive by value's order against the assertion.  When a normalization
// fails, *failure (when not null) receives its status and the result is 1;
// otherwise *failure is set to 0.  Callers that must tell a failure from an
// order (the GE and LE tests) pass failure.
int32_t gslfvaXValueCmp(Backend* backend, const char* dn, const char* type, const berval* value,
                        const Ava* ava, gslstatus* failure = nullptr);

// A new zero-filled packed entry (entryId -1), or null when there is no
// memory.  Release it with gslfenCEntryFree like any other.
Entry* gslfenNewPackedEntry();
// One block of a packed entry.  The first block of an entry begins with the
// Entry record itself; later blocks are linked in front of it through
// previous, so the entry's pack is the block being filled.  The data follow
// the header in the same heap block.
struct alignas(16) EntryPack {
  EntryPack* previous;
  size_t used;      // bytes of data handed out
  size_t capacity;  // bytes of data
};
// The alignment of every part of a packed entry.
constexpr size_t kEntryPackAlign = 8;
// The slow path of gslfenEntryAllocate: a new block, or a heap block.
void* gslfenEntryAllocateMore(Entry* entry, size_t size);
// size bytes (8-aligned) that live as long as the entry: from its pack when
// it is packed, else a heap block the caller links into it.  Null when there
// is no memory.  Inline: an entry's assembly takes dozens of these.
inline void* gslfenEntryAllocate(Entry* entry, size_t size) {
  EntryPack* block = entry != nullptr ? entry->pack : nullptr;
  if (block == nullptr || size > block->capacity - block->used)
    return gslfenEntryAllocateMore(entry, size);
  void* p = reinterpret_cast<unsigned char*>(block + 1) + block->used;
  const size_t taken = (size + kEntryPackAlign - 1) & ~(kEntryPackAlign - 1);
  block->used = taken < block->capacity - block->used ? block->used + taken : block->capacity;
  return p;
}
// A copy of text[0..length) with a NUL, allocated as gslfenEntryAllocate.
char* gslfenEntryCopyText(Entry* entry, const char* text, size_t length);

// Frees an attribute, its values and its name.  Null does nothing.  Never
// for an attribute of a packed entry.
void gslfatAAttrFree(Attribute* attr);
// Frees dn, ndn, every attribute and the entry (a packed entry: its blocks).
// Null does nothing.
void gslfenCEntryFree(Entry* entry);
// Frees the entry and every entry after it through next.  Null does nothing.
void gslfenCEntryListFree(Entry* first);
// Frees the type and the value bytes, and the record when freeRecord != 0.
void gslfavBAvaFree(Ava* ava, int32_t freeRecord);

// String arrays: null-terminated arrays of heap strings, owning the strings.
// Appends s itself (not a copy); *array may be null.  Returns array; on
// allocation failure *array is left null (the old strings are freed) and s
// stays the caller's.
char*** gslfcaACharrayAdd(char*** array, char* s);
// Appends the pointers of second (not copies): the strings then belong to
// *array, the block of second stays the caller's (release it with gslumfFree).
// Returns array; on allocation failure *array is left null (its old strings
// are freed) and second is untouched.
char*** gslfcaBCharrayMerge(char*** array, char** second);
// Frees every string and the array.  Null does nothing.
void gslfcaCCharrayFree(char** array);
// Splits text at any of the delimiter characters (adjacent delimiters give
// empty strings) into a new array of copies; null when there are no tokens or
// no memory.
char** gslfcaFStr2Charray(const char* text, const char* delimiters);

#endif  // KORVEX_GSLSFEN_H_
