// The partitioned read of a SQLite store (s0gslpart.h).
#include "s0gslpart.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <new>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "korvex/gsldf.h"
#include "korvex/gsldp.h"
#include "korvex/gslsfbe.h"
#include "korvex/gslsfcf.h"
#include "korvex/gslsfen.h"
#include "korvex/gslsffi.h"
#include "korvex/gsluassert.h"
#include "korvex/gsluf.h"
#include "korvex/gslus.h"
#include "korvex/gslusync.h"
#include "platform/dbclient.h"
#include "s0gslfmt.h"
#include "s0gslhold.h"
#include "s0gsljob.h"
#include "s0gslring.h"
#include "s0gslsel.h"

namespace {

std::atomic<uint64_t> g_opened{0};
std::atomic<uint32_t> g_peakHeld{0};

// A worker's page cache: it holds the inner pages of the keys it seeks
// along; the leaves are each read once.
constexpr uint32_t kWorkerPageCacheKiB = 256;

// The count the search takes and does not consult.
constexpr int32_t kSearchCount = 10;

// What a worker hands the reader, in order.
struct Item {
  enum Kind { kBatch, kChunkEnd, kFinished, kFailed } kind;
  S0gslChunk* chunk;  // kBatch: a batch's output, the reader's once taken
  gslstatus status;   // kFailed: the search's status
};

struct Worker {
  StoreConnection* store = nullptr;
  Filter* filter = nullptr;
  bool inSnapshot = false;
  std::thread thread;
  GsluAnnotatedMutex m;
  std::condition_variable queued;                // the reader waits for an item
  std::deque<Item> queue KORVEX_GUARDED_BY(m);
  bool broken KORVEX_GUARDED_BY(m) = false;  // an item could not be queued (no memory)
  // This worker's chunks, wherever they are (a home lives until its last
  // chunk is back).
  S0gslChunkHome* home = nullptr;
  S0gslFormatter* formatter = nullptr;  // the job's encoding, on this thread
};

}  // namespace

struct S0gslPartitions {
  Backend* backend = nullptr;
  const char* baseDn = nullptr;  // the job's; lives as long as the job
  const char* const* attrList = nullptr;
  // The chunks' lower ends in entry-id order, cut from the ids that exist
  // as the workers come to them: chunk c is [starts[c], starts[c + 1]), the
  // last one cut open above once no more ids follow (lastCut).
  GsluAnnotatedMutex cutM;
  std::vector<int32_t> starts KORVEX_GUARDED_BY(cutM);
  bool lastCut KORVEX_GUARDED_BY(cutM) = false;
  uint32_t count = 0;  // workers in use, the first of workers
  int32_t chunkIds = kPartitionChunkIds;               // ids per chunk
  uint32_t workerChunks = kPartitionWorkerChunks;  // a worker's bound
  Worker workers[kPartitionWorkersMax];
  bool stop = false;  // under each worker's m (set under all of them)
  // The reader's side.
  uint64_t chunk = 0;        // the chunk whose batches come next
  bool anyEntries = false;   // a batch has been handed on
  bool baseFound = false;    // nothing was handed on, and the base exists
  char matchedDn[kSearchMatchedDnSize] = {};
};

namespace {

// Records how many chunks a worker holds.
void NoteHeld(uint32_t held) {
  for (uint32_t seen = g_peakHeld.load(std::memory_order_relaxed);
       held > seen && !g_peakHeld.compare_exchange_weak(seen, held, std::memory_order_relaxed);) {
  }
}

// Queues item.  False once stopped (the item's chunk is then still the
// caller's).  The queue needs no bound of its own: its chunks are the
// worker's held ones.
bool Push(S0gslPartitions* p, Worker& w, const Item& item) {
  GsluMutexLock g(&w.m);
  if (p->stop) return false;
  bool queued = true;
  try {
    w.queue.push_back(item);
  } catch (const std::bad_alloc&) {
    // The reader must not wait for what will never come.
    w.broken = true;
    queued = false;
  }
  g.Unlock();
  w.queued.notify_one();
  return queued;
}

Item Pop(Worker& w) {
  GsluMutexLock g(&w.m);
  while (w.queue.empty() && !w.broken) w.m.Wait(&w.queued);
  if (w.queue.empty()) return Item{Item::kFailed, nullptr, GSL_NO_MEMORY};
  Item item = w.queue.front();
  w.queue.pop_front();
  return item;
}

static_assert(kPartitionWorkerChunks >= 1 && kPgPartitionWorkerChunks >= 1,
              "a worker must have room for a chunk");

// The ids of chunk c in [*low, *high) (*high 0: open above): cuts the chunks
// up to c where they are not cut yet, each chunkIds existing ids
// on from the one before (stepped on this worker's connection: every worker
// reads the same state).  False with *status 0 when there is no chunk c;
// with the code when a cut failed.
bool ChunkIds(S0gslPartitions* p, Worker& w, uint64_t c, int32_t* low, int32_t* high,
              gslstatus* status) {
  *status = GSL_SUCCESS;
  KORVEX_ASSERT(p->chunkIds > 0);
  GsluMutexLock g(&p->cutM);
  KORVEX_ASSERT(!p->starts.empty());  // chunk 0's lower end is set before any worker runs
  while (!p->lastCut && p->starts.size() <= c + 1) {
    int32_t next = 0;
    bool found = false;
    *status = gsldpEntryIdAfter(w.store, p->starts.back(), p->chunkIds, &next, &found);
    if (*status != GSL_SUCCESS) return false;
    if (!found) {
      p->lastCut = true;
      break;
    }
    KORVEX_ASSERT(next > p->starts.back());  // the chunks' lower ends rise
    try {
      p->starts.push_back(next);
    } catch (const std::bad_alloc&) {
      *status = GSL_NO_MEMORY;
      return false;
    }
  }
  if (c >= p->starts.size()) return false;
  *low = p->starts[c];
  *high = c + 1 < p->starts.size() ? p->starts[c + 1] : 0;
  return true;
}

// A worker's thread: the chunks index, index + count, ... up to the last
// one, each one range search.
void RunWorker(S0gslPartitions* p, uint32_t index) {
  KORVEX_ASSERT(index < p->count && p->count <= kPartitionWorkersMax);
  Worker& w = p->workers[index];
  for (uint64_t c = index;; c += p->count) {
    int32_t low = 0;
    int32_t high = 0;
    gslstatus cut = GSL_SUCCESS;
    if (!ChunkIds(p, w, c, &low, &high, &cut)) {
      Push(p, w, cut == GSL_SUCCESS ? Item{Item::kFinished, nullptr, GSL_SUCCESS}
                                    : Item{Item::kFailed, nullptr, cut});
      return;
    }
    // The export's readers' options (s0gslread.cpp), over the chunk's ids.
    const StoreSearchOptions options = {.skipNormalizedDn = true,
                                        .packEntries = true,
                                        .entryIdFloor = low,
                                        .entryIdCeiling = high,
                                        .readPacks = true};
    int32_t done = 1;  // a new search
    do {
      uint32_t held = 0;
      S0gslChunk* chunk = s0gslHTakeChunk(w.home, &held);
      if (chunk == nullptr) {
        // Stopped, or no memory for a chunk: the reader must not wait.
        Push(p, w, Item{Item::kFailed, nullptr, GSL_NO_MEMORY});
        return;
      }
      NoteHeld(held);
      int32_t sizeLimit = 0;
      Entry* batch = nullptr;
      const gslstatus st = gsldpSearchStart(w.store, nullptr, p->backend, p->baseDn,
                                            kSearchScopeSubtree, &sizeLimit, kSearchCount,
                                            w.filter, p->attrList, 0, &batch, std::span<char>(),
                                            &done, options);
      gslstatus failure = st;
      // A continuation that brings nothing but says more would follow could
      // only repeat itself (the single search treats it the same way).
      if (st == GSL_SUCCESS && batch == nullptr && done != 1) failure = GSL_GENERAL_FAILURE;
      if (failure != GSL_SUCCESS) {
        gslfenCEntryListFree(batch);
        s0gslHGiveBack(chunk);
        Push(p, w, Item{Item::kFailed, nullptr, failure});
        return;
      }
      if (batch == nullptr) {
        s0gslHGiveBack(chunk);
        continue;
      }
      // Encoded here, and the entries freed on the thread that made them.
      s0gslFFormat(w.formatter, batch, chunk);
      gslfenCEntryListFree(batch);
      if (!Push(p, w, Item{Item::kBatch, chunk, GSL_SUCCESS})) {
        s0gslHGiveBack(chunk);
        return;
      }
    } while (done != 1);
    if (!Push(p, w, Item{Item::kChunkEnd, nullptr, GSL_SUCCESS})) return;
  }
}

gslstatus NextBatch(void* state, S0gslChunk** chunk, int32_t* done) {
  auto* p = static_cast<S0gslPartitions*>(state);
  KORVEX_ASSERT(p->count > 0 && p->count <= kPartitionWorkersMax);
  *chunk = nullptr;
  for (;;) {
    Item item = Pop(p->workers[p->chunk % p->count]);
    switch (item.kind) {
      case Item::kBatch:
        p->anyEntries = true;
        *chunk = item.chunk;
        *done = 0;
        return GSL_SUCCESS;
      case Item::kChunkEnd:
        ++p->chunk;
        continue;
      case Item::kFailed:
        return item.status;
      case Item::kFinished:
        // Nothing at all: a missing base is told from an empty subtree, as
        // the single search does when its first call finds nothing.
        if (!p->anyEntries) {
          const gslstatus lookup = gsldpd_MatchDN(p->workers[0].store, p->backend, p->baseDn,
                                                  std::span<char>(p->matchedDn));
          if (lookup != GSL_SUCCESS) return lookup;
          p->baseFound = p->matchedDn[0] == '\0';
        }
        *done = 1;
        return GSL_SUCCESS;
    }
  }
}

// Stops the workers, waits for them, and releases what they held.  Chunks
// still in the ring go back to their closed homes, which free them.
void Close(S0gslPartitions* p) {
  for (Worker& w : p->workers) {
    GsluMutexLock g(&w.m);
    p->stop = true;
  }
  for (Worker& w : p->workers) {
    if (w.home != nullptr) s0gslHStop(w.home);
    if (w.thread.joinable()) w.thread.join();
  }
  for (Worker& w : p->workers) {
    {
      // The worker is gone; the lock only tells the analysis so.
      GsluMutexLock g(&w.m);
      for (Item& item : w.queue)
        if (item.kind == Item::kBatch) s0gslHGiveBack(item.chunk);
      w.queue.clear();
    }
    s0gslHClose(w.home);
    w.home = nullptr;
    s0gslFFree(w.formatter);
    w.formatter = nullptr;
    if (w.inSnapshot) gsldpEndSnapshot(w.store);
    w.inSnapshot = false;
    gslffiDFilterFree(w.filter);
    w.filter = nullptr;
    if (w.store != nullptr) gsdsiDisconnect(w.store);
    w.store = nullptr;
  }
}

bool FoundBase(void* state) { return static_cast<S0gslPartitions*>(state)->baseFound; }

void EndRead(void* state) {
  auto* p = static_cast<S0gslPartitions*>(state);
  Close(p);
  delete p;
}

}  // namespace

S0gslPartitions* s0gslOpenPartitions(ExportJob* job, const char* filterText) {
  StoreConnection* main = job->config->store;
  const DbEngine engine = dbcEngine(&main->logon);
  uint32_t wanted = 0;
  if (engine == DbEngine::kSqlite) wanted = kPartitionWorkers;
  if (engine == DbEngine::kPostgres)
    wanted = job->pgReaders > 0 ? static_cast<uint32_t>(job->pgReaders) : kPgPartitionWorkers;
  // One reader is the single search.
  if (wanted < 2) return nullptr;
  wanted = std::min(wanted, kPartitionWorkersMax);
  // A small subtree is read through the DN index by the single search.
  bool byIndex = false;
  if (gsldpSubtreeByIndex(main, job->baseDn, &byIndex) != GSL_SUCCESS || byIndex) return nullptr;
  auto* p = new (std::nothrow) S0gslPartitions;
  if (p == nullptr) return nullptr;
  p->backend = job->backend;
  p->baseDn = job->baseDn;
  p->attrList = s0gslReadAttrs(job);
  if (engine == DbEngine::kPostgres) {
    p->chunkIds = kPgPartitionChunkIds;
    p->workerChunks = kPgPartitionWorkerChunks;
  }

  ConnectParams params{};
  params.context = main->context;
  gslusspStrcpy(nullptr, params.roleName, kConnectServerRole);
  bool ready = gslusspStrcpy(nullptr, params.connectString, main->connectString) == GSL_SUCCESS;
  StoreConnection* readers[kPartitionWorkersMax] = {};
  for (uint32_t i = 0; ready && i < wanted; ++i) {
    Worker& w = p->workers[i];
    if (gsdsiConnect(&params, &w.store) != GSL_SUCCESS || w.store == nullptr) {
      w.store = nullptr;
      // A server that gives fewer connections (max_connections, a role's
      // connection limit) is read by as many as it gave.
      if (engine == DbEngine::kPostgres && i >= 2) {
        const int32_t had = static_cast<int32_t>(i);
        const int32_t asked = static_cast<int32_t>(wanted);
        gslufpFLog(kTraceAnyError, "partitioned read: the server gave %d of %d connections\n",
                   {GsluArg::Int32(&had), GsluArg::Int32(&asked)});
        wanted = i;
        break;
      }
      ready = false;
      break;
    }
    p->count = i + 1;
    w.store->batchSize = kStoreBatchSize;
    // The workers are the parallel engine readers: one thread each.  On
    // PostgreSQL each reads its chunks as COPY streams (a second server
    // connection of its own, in its snapshot): a cursor's FETCHes read
    // slower and hold two chunks of rows (about 13 MB a worker).
    dbcSetReadAhead(&w.store->logon, engine == DbEngine::kPostgres);
    // Each reads its chunks once, in key order: a small page cache serves
    // (a refusal only leaves the default cache).
    dbcSetPageCache(&w.store->logon, kWorkerPageCacheKiB);
    w.filter = s0gslSelParse(filterText);
    w.formatter = s0gslFNew(job);
    w.home = s0gslHNew(p->workerChunks);
    ready = w.filter != nullptr && w.formatter != nullptr && w.home != nullptr;
    readers[i] = w.store;
  }
  if (ready) ready = gsldpBeginSharedSnapshot(main, readers, p->count) == GSL_SUCCESS;
  if (ready) {
    for (uint32_t i = 0; i < p->count; ++i) p->workers[i].inSnapshot = true;
    // No worker runs yet; the lock only tells the analysis so.
    GsluMutexLock g(&p->cutM);
    try {
      p->starts.push_back(kSearchEntryIdThreshold);
    } catch (const std::bad_alloc&) {
      ready = false;
    }
  }
  g_peakHeld.store(0);  // before any worker runs
  for (uint32_t i = 0; ready && i < p->count; ++i) {
    try {
      p->workers[i].thread = std::thread(RunWorker, p, i);
    } catch (const std::system_error&) {
      ready = false;
    }
  }
  if (!ready) {
    gslufpFLog(kTraceStore, "partitioned read not available: one search reads the subtree\n");
    Close(p);
    delete p;
    return nullptr;
  }
  const int32_t workers = static_cast<int32_t>(p->count);
  gslufpFLog(kTraceStore, "partitioned read: %d workers\n", {GsluArg::Int32(&workers)});
  g_opened.fetch_add(1);
  return p;
}

uint64_t s0gslPartitionedReads() { return g_opened.load(); }

uint32_t s0gslPartitionPeakHeldChunks() { return g_peakHeld.load(); }

S0gslBatchSource s0gslPartitionSource(S0gslPartitions* partitions) {
  return S0gslBatchSource{NextBatch, EndRead, partitions, FoundBase};
}
