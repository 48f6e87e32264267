// Formatting where the entries are read: a batch of assembled entries
// becomes a chunk of finished output bytes on the thread that read it.
//
// Each reading thread (the one search's reader, each partition worker) has
// a formatter of its own.  It runs the job's in-memory selection (the
// --filter test and --attrs/--exclude-attrs), encodes the entries it keeps
// into LDIF (s0gslldif.h's format: gsldl.h lines refolded at the job's
// column) or, in index-data mode, into one byte string per NAME.dat file
// (s0gslim.h's format, output conversion of the value included), and the
// caller then frees the batch on that same thread.  The writer only writes
// the chunk's bytes and prints its notes.
//
// Notes: what the writer must print about the chunk's entries (an entry
// without a DN, a value that cannot be one line or cannot be converted, no
// memory), in entry order, each with the offsets in every part where it
// stands, so that the writer prints it after exactly the bytes that preceded
// it before (the writer used to print it between the writes of those
// entries).  A fatal note ends the chunk: the export stops after it, as it
// stopped at that entry before.
//
// Thread: a formatter is used by one thread at a time; any thread.
#ifndef KORVEX_S0GSL_S0GSLFMT_H_
#define KORVEX_S0GSL_S0GSLFMT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Entry;
struct ExportJob;
struct S0gslChunkHome;
struct S0gslFormatter;

// One thing the writer prints about a chunk.
struct S0gslNote {
  uint32_t message;   // its number (s0gsljob.h)
  int32_t entryId;    // the entry it names
  std::string dn;     // kMsgDnConvert, kMsgLdifValueConvert: the entry's DN
  std::string name;   // the attribute (the line's type, or the listed name)
  uint32_t part;      // kMsgValueLineEnd: the file it names
  std::vector<size_t> at;  // per part: the bytes written before it is printed
};

// The finished output of one batch.  parts holds one string for LDIF and
// one per listed name in index-data mode.
struct S0gslChunk {
  std::vector<std::string> parts;
  std::vector<S0gslNote> notes;  // in entry order
  uint32_t users = 0;            // user entries written (the progress line)
  uint64_t problems = 0;         // entries or values reported and not written
  bool fatal = false;            // the last note stops the export
  // No memory was left to encode entry outOfMemoryEntry (fatal): the writer
  // prints kMsgNoMemory after the notes and the bytes.
  bool outOfMemory = false;
  int32_t outOfMemoryEntry = 0;
  S0gslChunkHome* home = nullptr;  // the source that made it (s0gslhold.h)
  S0gslChunk* next = nullptr;      // in its home's lists
};

// A formatter for job (null: LDIF of every entry and attribute, folded at
// the default column, no conversion).  Null when there is no memory.
// REQUIRES: job (and its selection, attribute list, backend) outlives it.
S0gslFormatter* s0gslFNew(const ExportJob* job);
void s0gslFFree(S0gslFormatter* formatter);

// Fills chunk, empty as s0gslHTakeChunk gives it, with the output of batch
// (linked through next): its user entries that the selection wants,
// encoded.  The batch is only read (the filter test may fill in attributes'
// syntax flags); the caller frees it.
void s0gslFFormat(S0gslFormatter* formatter, Entry* batch, S0gslChunk* chunk);

// Appends the NAME.dat line of one value (both index-data writers write
// this form): the entry id in decimal, the byte 0xFF, the value, a line end.
void s0gslFAppendDatLine(std::string* out, int32_t entryId, std::string_view value);

// Empties a chunk for reuse (its strings keep their room unless it is
// larger than kChunkKeepBytes).
void s0gslFClear(S0gslChunk* chunk);
constexpr size_t kChunkKeepBytes = 1 << 20;

#endif  // KORVEX_S0GSL_S0GSLFMT_H_
