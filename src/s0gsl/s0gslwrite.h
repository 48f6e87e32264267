// What both writers share: the take loop over the ring with its progress
// count and the notes of every chunk, the report of how the reader ended,
// and the all-or-nothing end of a set of output files.
#ifndef KORVEX_S0GSL_S0GSLWRITE_H_
#define KORVEX_S0GSL_S0GSLWRITE_H_

#include <cstddef>
#include <cstdint>

#include "korvex/status.h"
#include "s0gslout.h"

struct Entry;
struct GsluContext;
struct S0gslNote;

// Where a writer's chunks go: write takes part's bytes data[0..length)
// (part 0 the LDIF, else the NAME.dat file of that listed name) and returns
// 0 to go on; any other status ends the export at once, after the writer
// has printed why.  target names the file of a part for the notes that name
// it.
struct S0gslChunkWriter {
  gslstatus (*write)(void* writer, uint32_t part, const char* data, size_t length);
  const char* (*target)(void* writer, uint32_t part);
  void* writer;
};

// True for the entries a writer writes: store ids of 2000 and above
// (compared unsigned).
bool s0gslIsUserEntry(const Entry* entry);

// Takes chunks until the reader's last one and writes each: its parts'
// bytes in order, each note printed after the bytes that preceded it, then
// gives it back (s0gslWReturnBatch) and counts its user entries on the
// progress line.  *problems (may be null) receives the entries and values
// the notes reported and not written.  0 when every chunk was written and
// the reader delivered the whole subtree.  kS0gslExportFailed when a write
// failed or a chunk ended with a fatal note (the ring is then abandoned, so
// the reader stops), the reader failed (its message is printed here) or a
// ring operation failed (printed by the take).
gslstatus s0gslWDrainRing(GsluContext* ctx, const S0gslChunkWriter& out,
                          uint64_t* problems = nullptr);

// Prints note (target: the file a kMsgValueLineEnd note names).
void s0gslWPrintNote(GsluContext* ctx, const S0gslNote& note, const char* target);

// Prints the message of the reader's outcome when it failed.  True when the
// reader succeeded.
bool s0gslReportReaderOutcome(GsluContext* ctx);

// Ends an export with files[0..count): when ok, commits them all (a file that
// cannot be committed is reported and the rest are discarded); otherwise
// discards them all.  After a failure every regular-file target that was not
// replaced is named in the "not changed" message.  Returns 0 when all were committed,
// else kS0gslExportFailed.  Releases every record.
gslstatus s0gslWFinishOutputs(GsluContext* ctx, S0gslOutputFile* files, size_t count, bool ok);

#endif  // KORVEX_S0GSL_S0GSLWRITE_H_
