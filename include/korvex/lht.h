// String-keyed hash tables.
//
// A table maps NUL-terminated string keys to opaque pointer values; each key
// occurs at most once.  The table stores the key and value pointers exactly as
// given: it never copies or releases them, so the caller owns both and keeps a
// key alive (and unchanged) while it is in the table.  A null value is a legal
// value: presence is told by the status of a search, never by the value.
//
// Open addressing with linear probing over a fixed ascending table of prime
// capacities; the table grows before it is half full (deleted entries count
// towards that), so every probe sequence ends at an empty entry.  Each table
// carries its own mutex and every operation holds it for its whole duration,
// so a table may be shared between threads.
//
// Results: 1 (or another non-negative value) is success, a negative value a
// failure (the kLht* codes below).  A table's error recorder keeps the number
// of its last release failure (9), refusal in use (18), lack of memory (24)
// or removal of an absent key (27), see LhtStrStats; a search miss is an
// answer, not an error, and a duplicate insert is told by its status alone.
#ifndef KORVEX_LHT_H_
#define KORVEX_LHT_H_

#include <cstddef>
#include <cstdint>

struct GsluContext;

constexpr int kLhtOk = 1;
constexpr int kLhtErrBadArgument = -3;  // null key or other unusable argument
constexpr int kLhtErrNoTable = -6;      // the table argument is null
constexpr int kLhtErrRelease = -9;      // the allocator failed to release a block
constexpr int kLhtErrDuplicate = -12;   // insert: the key is already present
constexpr int kLhtErrInUse = -18;       // the in-use counter refuses the operation
constexpr int kLhtErrNoMemory = -24;    // no memory (or the largest capacity is full)
constexpr int kLhtErrAbsent = -27;      // the key is not in the table

// Key comparison: negative, 0 or positive like strcmp.
using LhtCompareFunction = int (*)(const char* a, const char* b);
// Key hash.  Keys that compare equal must hash equal.
using LhtHashFunction = uint64_t (*)(const char* key);
// Visitor of LhtStrDestroy; a negative result stops the destruction.
using LhtVisitFunction = int (*)(void* context, const char* key, void* value);

// Where a table's memory comes from.  allocate returns null on failure;
// release returns 0 on success.  Both must be callable from any thread that
// uses the table.
struct LhtAllocator {
  void* (*allocate)(void* context, size_t size);
  int (*release)(void* context, void* block);
  void* context;
};

struct LhtOptions {
  uint32_t capacityHint = 0;                // keys expected; 0: a small default
  LhtCompareFunction compare = nullptr;     // null: exact byte comparison
  LhtHashFunction hash = nullptr;           // REQUIRES: non-null when compare is set
  const LhtAllocator* allocator = nullptr;  // null: the runtime context's heap
};

// What a table looks like now, for callers that size or watch it.
struct LhtStats {
  uint32_t capacity;      // entries in all pages (a prime)
  uint32_t sizeIndex;     // index of capacity in the prime table
  uint32_t liveCount;     // occupied entries
  uint32_t deletedCount;  // entries freed by removal and not yet reclaimed
  uint32_t lowWaterMark;  // a removal that leaves fewer live entries may shrink
  uint32_t inUse;         // the in-use counter
  int lastError;          // last error recorded (9, 18, 24, 27), 0 if none
};

struct LhtStrTable;

// A new empty table, or null (no memory, or a comparison without a hash).
// ctx is the runtime context whose heap serves when options->allocator is
// null (null: the process context).  options may be null for all defaults;
// the allocator record must outlive the table.
LhtStrTable* LhtStrCreate(GsluContext* ctx, const LhtOptions* options);

// Adds key -> value.  1; kLhtErrDuplicate when the key is present (the table
// is unchanged); kLhtErrNoMemory when the table could not grow;
// kLhtErrBadArgument for a null key; kLhtErrNoTable.
int LhtStrInsert(LhtStrTable* table, const char* key, void* value);

// Looks key up.  1 and *value (when value is not null) set to the stored
// value; kLhtErrAbsent when the key is not present (*value untouched);
// kLhtErrBadArgument for a null key; kLhtErrNoTable.  Allocates nothing.
int LhtStrSearch(LhtStrTable* table, const char* key, void** value);

// Removes key.  1 and the old value in *value (when value is not null);
// kLhtErrAbsent; kLhtErrInUse while the in-use counter is non-zero;
// kLhtErrNoTable.  When the live count falls below the low-water mark and the
// size index is at least 4, the table shrinks to the next smaller prime; if
// that shrink finds no memory the table keeps its size (the removal stands).
int LhtStrRemove(LhtStrTable* table, const char* key, void** value);

// Destroys the table.  With a visitor, first calls visit(context, key, value)
// for every live pair, page by page in entry order; a negative visitor result
// is returned at once and the table is left as it is (pairs already visited
// stay in it).  Keys and values are never released by the table.
// 1 on success; kLhtErrNoTable; kLhtErrInUse (the table is left intact);
// kLhtErrRelease when the allocator failed to release a block, in which case
// the destruction was still carried through and the table is gone.
// REQUIRES: no other thread uses the table any more.
int LhtStrDestroy(LhtStrTable* table, LhtVisitFunction visit, void* context);

// The in-use counter: while it is non-zero, removal and destruction are
// refused.  Hold increments it, Unhold decrements it.  1; kLhtErrNoTable;
// kLhtErrBadArgument for an Unhold at 0.
int LhtStrHold(LhtStrTable* table);
int LhtStrUnhold(LhtStrTable* table);

// Fills *stats.  1; kLhtErrNoTable; kLhtErrBadArgument for a null stats.
int LhtStrStats(LhtStrTable* table, LhtStats* stats);

// Capacity at a size index (0 beyond the last), so callers can relate stats.
uint32_t LhtStrCapacityAt(uint32_t sizeIndex);

#endif  // KORVEX_LHT_H_
