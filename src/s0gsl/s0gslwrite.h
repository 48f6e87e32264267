// What both writers share: the take loop over the ring with its progress
// count, the report of how the reader ended, and the all-or-nothing end of
// a set of output files.
#ifndef KORVEX_S0GSL_S0GSLWRITE_H_
#define KORVEX_S0GSL_S0GSLWRITE_H_

#include <cstddef>
#include <cstdint>

#include "korvex/status.h"
#include "s0gslout.h"

struct Entry;
struct GsluContext;
struct S0gslSelection;

// Writes one batch.  0 to go on (entries that could not be written have
// been reported and counted by the writer); any other status ends the
// export at once, after the writer has printed why.
using S0gslBatchWriter = gslstatus (*)(void* writer, Entry* batch);

// True for the entries a writer writes: store ids of 2000 and above
// (compared unsigned).
bool s0gslIsUserEntry(const Entry* entry);

// Takes batches until the reader's last one, hands each to write, frees it
// and counts the user entries on the progress line.  When selection tests
// entries in memory (s0gslsel.h), write sees only the user entries that
// match, linked in their order (the batch is linked whole again before it
// is freed), and only those are counted.  0 when every batch was
// written and the reader delivered the whole subtree.  kS0gslExportFailed
// when write failed (the ring is then abandoned, so the reader stops), the
// reader failed (its message is printed here) or a ring operation failed
// (printed by the take).
gslstatus s0gslWDrainRing(GsluContext* ctx, S0gslBatchWriter write, void* writer,
                          S0gslSelection* selection = nullptr);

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
