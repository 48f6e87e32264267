// The reader thread: pulls the subtree out of the store batch by batch,
// has each batch encoded where it was read (s0gslfmt.h) and queues the
// chunks of output in the hand-off ring (s0gslring.h).
//
// The reader never ends the process and never prints: how its work ended
// (the whole subtree delivered, the search failed, no entry at or below the
// base, a ring wait failed) goes to the writer as the ring's outcome, and the
// main thread reports it.  The one exception is a ring post that fails: the
// writer could then never be woken, so the reader prints 9214 and ends the
// process with status 1 (output files still being written are removed at
// the process end).
#ifndef KORVEX_S0GSL_S0GSLREAD_H_
#define KORVEX_S0GSL_S0GSLREAD_H_

#include <cstdint>

#include "korvex/status.h"
#include "s0gslring.h"

struct ExportJob;
struct S0gslChunk;

// Where chunks come from: one call of next per batch of the search, with
// the store search's conventions.  *done is in: 1 to start the search, 0 to
// continue it; out: 1 when this was the last batch.  *chunk receives the
// batch's output (null: the search brought no entries) which the caller
// then owns (it goes back through the ring, s0gslWReturnBatch).  A chunk
// may hold nothing when the selection kept none of the batch's entries.
// The status is the search's.  end
// (may be null) is called once when reading is over, before the ring is
// finished: after the final wake-up the process may end at any moment, so
// the reader must be done with the store by then.
// baseFound (may be null) tells, after a first call that brought nothing,
// whether the base entry exists (an export that selects may match nothing).
struct S0gslBatchSource {
  gslstatus (*next)(void* state, S0gslChunk** chunk, int32_t* done);
  void (*end)(void* state);
  void* state;
  bool (*baseFound)(void* state) = nullptr;
};

// The reader's loop over source: queues every chunk in order, then finishes
// the ring with the outcome.  baseDn is the 9209 message's argument and must
// live until the process ends.  A search that finds no entry fails with 9209,
// unless selective (a filter, or a scope other than the subtree, which may
// rightly match nothing) and the source finds the base: then the export is
// complete and empty.  Returns when the ring is finished (or when
// the writer abandoned it).
// REQUIRES: the ring is created; the writer runs the take operation.
void s0gslRunReader(const S0gslBatchSource& source, const char* baseDn, bool selective = false);

// Finishes the ring with a failure met before the first search call.
void s0gslFinishReaderEarly(ReaderOutcome outcome);

// Chunks the one search holds at most, from their making until they come
// back written (s0gslhold.h): when the writer is that far behind it has
// work queued, and the search waits for it instead of filling the ring.
// The search frees each batch once it is encoded, so what it holds is the
// chunks' bytes (a batch's LDIF is some 50 KB) and one batch.
constexpr uint32_t kSearchHeldChunks = 4;

// The reader thread's body over the store search: the job's scope below its
// base DN, the filter the store answers for the job's selection
// (s0gslsel.h; "objectclass=*" when there is none), the attributes of
// s0gslReadAttrs, in batches of 100 entries, all in one read-only snapshot
// of the store, each encoded by the job's formatter.  argument is the
// ExportJob.  Returns null once the ring is finished.
void* s0gslSReadEntriesFromDB(void* argument);

// The attribute list the search reads for job: its own, or all of them
// when entries are tested in memory.
const char* const* s0gslReadAttrs(const ExportJob* job);

// The most chunks the one search of the latest export has held at once, so
// far (the tests check it against the bound while the writer is
// held up).
uint32_t s0gslSearchPeakHeldChunks();

// Starts s0gslSReadEntriesFromDB on job as a detached thread.  0, or 6001
// after message 9206.  REQUIRES: the ring is created; job stays alive.
gslstatus s0gslRSpawnReaderThread(ExportJob* job);

#endif  // KORVEX_S0GSL_S0GSLREAD_H_
