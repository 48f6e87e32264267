// The partitioned read of a SQLite store: the subtree search split by entry
// ids over worker threads, each with a connection of its own, all reading
// one state of the store, the batches handed on in entry-id order.
//
// Why: one search is stepped by one engine thread and assembled by one
// reader thread, and on SQLite those two are the export's bound.  Searches
// over disjoint ranges of entry ids on separate connections run side by
// side.  The ranges are chunks of kPartitionChunkIds ids dealt to the
// workers in turn (chunk c to worker c % kPartitionWorkers); each worker
// queues its chunks' batches in order with an end mark per chunk, and the
// reader takes chunk 0 from worker 0, chunk 1 from worker 1 and so on, so the
// batches reach the ring exactly in the order one search would give them.
//
// Memory: a worker queues at most kPartitionQueueEntries entries (a whole
// chunk, so that it can assemble its next chunk while the previous one waits
// for the writer) and then waits; its connection has a small page cache.
// Two chunks a queue were measured about 4% faster on a quiet machine but
// take 8 MB more and let the peak vary more with how busy the machine is.
//
// One state of the store: the workers' snapshots are begun while the main
// connection holds the store's write lock (gsldpBeginSharedSnapshot).
//
// Only for SQLite stores; anything that stands in the way (another engine, a
// connection or thread that cannot be had, the write lock refused) leaves the
// export on its single search, before anything is read.
#ifndef KORVEX_S0GSL_S0GSLPART_H_
#define KORVEX_S0GSL_S0GSLPART_H_

#include <cstdint>

#include "s0gslread.h"

struct ExportJob;
struct S0gslPartitions;

// Worker threads, each stepping its own connection (no read-ahead thread:
// the workers are the parallel readers) and assembling its entries.  Four
// keep pace with the writer only just; six leave it the bound (1M entries:
// about 20% faster than four, 4 MB more at the peak).
constexpr uint32_t kPartitionWorkers = 6;
// Entry ids per chunk: large enough that a chunk's statement costs little
// per entry (about seven thousand rows each), small enough that whole
// chunks can wait in a worker's queue.
constexpr int32_t kPartitionChunkIds = 512;
constexpr uint32_t kPartitionQueueEntries = kPartitionChunkIds;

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

#endif  // KORVEX_S0GSL_S0GSLPART_H_
