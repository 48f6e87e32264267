// The partitioned read of a store: the subtree search split by entry ids
// over worker threads, each with a connection of its own, all reading one
// state of the store, the batches handed on in entry-id order.
//
// Why: one search is stepped by one engine thread and assembled by one
// reader thread, and on SQLite those two are the export's bound; on
// PostgreSQL one server process reads everything.  Searches
// over disjoint ranges of entry ids on separate connections run side by
// side.  The ranges are chunks of kPartitionChunkIds entries, cut from the
// ids that exist (every kPartitionChunkIds-th id along the entry table, as
// the workers come to them; kPgPartitionChunkIds on PostgreSQL), so gaps in
// the ids cost nothing.  They are
// dealt to the workers in turn (chunk c to worker c % workers);
// each worker queues its chunks' batches (encoded) in order with an end mark per
// chunk, and the reader takes chunk 0 from worker 0, chunk 1 from worker 1
// and so on, so the batches reach the ring exactly in the order one search
// would give them.
//
// Formatting: each worker encodes its own batches (s0gslfmt.h) and frees
// their entries at once, on its own thread; its queue and the ring carry
// finished chunks of output, and the reader only passes them on in chunk
// order.
//
// Memory: a worker holds at most kPartitionWorkerChunks chunks, counted
// from their making until they are freed, wherever they are meanwhile (its
// queue, the ring, the writer).  Every written chunk goes back to its
// worker's home (s0gslhold.h), which reuses it.  The bound covers the
// ring's share too, so a worker's memory does not depend on how the threads
// happen to be scheduled.  Its connection has a small page cache.
//
// One state of the store: the workers' snapshots are begun while the main
// connection holds the store's write lock, or, on a store opened read-only
// (which cannot take it), begun one after another and checked to be of one
// state (gsldpBeginSharedSnapshot).  On PostgreSQL the main connection's
// snapshot is exported and every worker's transaction imports it, on a
// primary as on a hot standby; the workers' connections take the main one's
// connect string (target_session_attrs and all) and must reach its server.
// A server that gives at least two of the connections asked for is read by
// as many as it gave (a trace says so).
//
// Only for SQLite and PostgreSQL stores and subtrees too large to be read
// through the DN index (gsldpSubtreeByIndex); anything that stands in the
// way (one reader asked for, a connection or thread that cannot be had, the
// write lock or the snapshot refused, writes that keep falling between a
// read-only store's snapshots) leaves the export on its single search,
// before anything is read.
#ifndef KORVEX_S0GSL_S0GSLPART_H_
#define KORVEX_S0GSL_S0GSLPART_H_

#include <cstdint>

#include "korvex/gsldp.h"  // kStoreBatchSize
#include "s0gsljob.h"
#include "s0gslread.h"

struct ExportJob;
struct S0gslPartitions;

// Worker threads, each stepping its own connection (no read-ahead thread:
// the workers are the parallel readers), assembling and encoding its
// entries.  Six were chosen when the writer still encoded every entry (1M
// entries: about 20% faster than four, 4 MB more at the peak); now the
// workers are the bound, and eight were no faster beyond the noise of a
// busy machine (1M entries, six alternated rounds; 6 MB more at the peak).
constexpr uint32_t kPartitionWorkers = 6;
// PostgreSQL workers unless the job asks for another number
// (ExportJob::pgReaders): each a server process of its own.  1M entries:
// see the README's measurements.
constexpr uint32_t kPgPartitionWorkers = 4;
// Workers of one read at most.
constexpr uint32_t kPartitionWorkersMax = static_cast<uint32_t>(kPgReadersMax);
static_assert(kPartitionWorkers <= kPartitionWorkersMax && kPgPartitionWorkers <= kPartitionWorkersMax);
// Entries per chunk: large enough that a chunk's statement costs little
// per entry (about seven thousand rows each), small enough that whole
// chunks can wait in a worker's queue.
constexpr int32_t kPartitionChunkIds = 512;
// Chunks of output a worker holds at most (it waits before it would make
// one more): the id chunk the writer is on and the next one, so that a
// worker reads its next id chunk while the other workers' are written.  A
// chunk is one batch (at most kStoreBatchSize entries, some 50 KB of LDIF),
// so a worker holds about 0.6 MB.
constexpr uint32_t kPartitionWorkerChunks =
    2 * ((static_cast<uint32_t>(kPartitionChunkIds) + kStoreBatchSize - 1) / kStoreBatchSize + 1);
// PostgreSQL chunks are larger: a chunk's statements cost a few round trips
// to the server (the chunk's cut, its COPY stream) whatever its size.  200k
// entries, four readers, against one reader's 1.3-1.5 s on a busy machine:
// chunks of 512 ids 1.7 s, 1024 ids 1.2 s, 2048 ids 0.9-1.1 s (read as
// cursors then; as streams, 1M entries: 1024 ids 3.5 s, 2048 ids 3.3 s).  A
// worker holds the output of a chunk and a quarter of the next.
constexpr int32_t kPgPartitionChunkIds = 2048;
constexpr uint32_t kPgPartitionWorkerChunks =
    (static_cast<uint32_t>(kPgPartitionChunkIds + kPgPartitionChunkIds / 4) + kStoreBatchSize - 1) /
        kStoreBatchSize +
    1;

// Opens the partitioned read of the job's subtree (the text of the export's
// filter in filterText, the job's attribute list): the workers' connections,
// their shared snapshot and threads.  Null when it is not available; the
// caller then reads with its single search and nothing has been read.
// REQUIRES: the reader thread; the job's store is not in a snapshot.
S0gslPartitions* s0gslOpenPartitions(ExportJob* job, const char* filterText);

// The batch source over an open partitioned read (state: the
// S0gslPartitions).  Its end stops and joins the workers and ends their
// snapshots; afterwards the partitions must not be used again.
S0gslBatchSource s0gslPartitionSource(S0gslPartitions* partitions);

// How many partitioned reads this process has opened (the export's tests
// check that their SQLite exports took this path).
uint64_t s0gslPartitionedReads();

// The most chunks one worker of the latest partitioned read has held at
// once, so far (the export's tests check it against kPartitionWorkerChunks
// while the writer is held up).
uint32_t s0gslPartitionPeakHeldChunks();

#endif  // KORVEX_S0GSL_S0GSLPART_H_
