// The reader thread: its loop over a batch source, and the source over the
// store search.
#include "s0gslread.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <span>

#include "korvex/gsldf.h"
#include "korvex/gsldp.h"
#include "korvex/gslsfbe.h"
#include "korvex/gslsfen.h"
#include "korvex/gslsffi.h"
#include "korvex/gslu.h"
#include "korvex/gsluf.h"
#include "korvex/gslup.h"
#include "s0gslfmt.h"
#include "s0gslhold.h"
#include "s0gsljob.h"
#include "s0gslpart.h"
#include "s0gslprog.h"
#include "s0gslring.h"
#include "s0gslsel.h"

#include <string>

namespace {

// Finishes the ring; a failed final post leaves the writer waiting for ever,
// so the process must end here.
void FinishRing(ReaderOutcome outcome) {
  if (s0gslFFinishReading(outcome) != GSL_SUCCESS) {
    gsluPrintMessage(nullptr, kMsgRingPost);
    std::exit(kExitFailure);
  }
}

}  // namespace

void s0gslFinishReaderEarly(ReaderOutcome outcome) { FinishRing(outcome); }

void s0gslRunReader(const S0gslBatchSource& source, const char* baseDn, bool selective) {
  // Every way out ends the source first.
  const auto Finish = [&source](ReaderOutcome outcome) {
    if (source.end != nullptr) source.end(source.state);
    FinishRing(outcome);
  };
  int32_t index = -1;
  bool first = true;
  for (;;) {
    if (s0gslring::abandoned.load() != 0) return Finish({0, GSL_ABANDONED, nullptr});
    S0gslChunk* chunk = nullptr;
    int32_t done = first ? 1 : 0;
    const gslstatus st = source.next(source.state, &chunk, &done);
    if (st != GSL_SUCCESS) {
      s0gslWReturnBatch(chunk);
      // The server's reason, when a statement failed (a timeout, a lost connection).
      static char why[kDbErrorTextSize];
      gsldfLastFailure(why, sizeof why);
      if (why[0] != '\0') return Finish({kMsgSearchFailedWhy, st, why});
      return Finish({kMsgSearchFailed, st, nullptr});
    }
    if (chunk == nullptr) {
      if (first && selective && source.baseFound != nullptr && source.baseFound(source.state))
        return Finish({0, GSL_SUCCESS, nullptr});
      if (first) return Finish({kMsgNoEntries, GSL_SUCCESS, baseDn});
      // A continuation that brings nothing ends the search when it says so;
      // one that says more would follow could only repeat itself.
      if (done == 1) return Finish({0, GSL_SUCCESS, nullptr});
      return Finish({kMsgSearchFailed, GSL_GENERAL_FAILURE, nullptr});
    }
    first = false;
    const gslstatus queued = s0gslQQueueBatch(&index, chunk);
    if (queued == GSL_ABANDONED || queued == kMsgRingWait) {
      s0gslWReturnBatch(chunk);
      return Finish({queued == GSL_ABANDONED ? 0u : static_cast<uint32_t>(kMsgRingWait), queued,
                     nullptr});
    }
    if (queued == kMsgRingPost) {
      gsluPrintMessage(nullptr, kMsgRingPost);
      std::exit(kExitFailure);
    }
    if (done == 1) return Finish({0, GSL_SUCCESS, nullptr});
  }
}

namespace {

// The filter of an export that selects no entries: every entry.
constexpr char kExportFilter[] = "objectclass=*";
// The export's searches: no output reads an entry's normalized DN
// (index-data values are normalized under the job's base DN), and the
// entries are only formatted and then freed whole.
constexpr StoreSearchOptions kExportSearchOptions = {.skipNormalizedDn = true,
                                                     .packEntries = true};
// The reader's own copy of the base DN.
constexpr size_t kReaderTextSize = 256;
// The count the search takes and does not consult.
constexpr int32_t kSearchCount = 10;

// The store search of one export.  It outlives the reader's stack: the
// process may end while the thread is still returning.
struct StoreSearch {
  StoreConnection* store;
  Backend* backend;
  char baseDn[kReaderTextSize];
  int32_t scope;
  Filter* filter;
  const char* const* attrList;
  bool snapshot;  // a read-only snapshot is open
  char matchedDn[kSearchMatchedDnSize];
  S0gslFormatter* formatter;  // the job's encoding, on this thread
  S0gslChunkHome* home;       // the search's chunks
};

StoreSearch g_search;
std::atomic<uint32_t> g_searchPeakHeld{0};

gslstatus NextBatch(void* state, S0gslChunk** chunk, int32_t* done) {
  auto* s = static_cast<StoreSearch*>(state);
  *chunk = nullptr;
  uint32_t held = 0;
  S0gslChunk* made = s0gslHTakeChunk(s->home, &held);
  if (made == nullptr) return GSL_NO_MEMORY;
  if (held > g_searchPeakHeld.load(std::memory_order_relaxed))
    g_searchPeakHeld.store(held, std::memory_order_relaxed);  // the reader alone writes it
  // No size limit; the search writes the batch's entry count back, so the
  // cell is set again for every call.
  int32_t sizeLimit = 0;
  Entry* batch = nullptr;
  const gslstatus st =
      gsldpSearchStart(s->store, nullptr, s->backend, s->baseDn, s->scope, &sizeLimit,
                       kSearchCount, s->filter, s->attrList, 0, &batch,
                       std::span<char>(s->matchedDn), done, kExportSearchOptions);
  if (batch == nullptr || st != GSL_SUCCESS) {
    gslfenCEntryListFree(batch);
    s0gslHGiveBack(made);
    return st;
  }
  s0gslFFormat(s->formatter, batch, made);
  gslfenCEntryListFree(batch);
  *chunk = made;
  return st;
}

// After a new search that found nothing: the base exists when no ancestor
// had to stand in for it (a missing base with no ancestor fails the search).
bool SearchFoundBase(void* state) { return static_cast<StoreSearch*>(state)->matchedDn[0] == '\0'; }

// Ends the snapshot and releases the filter: the search is over.
void EndSearch(void* state) {
  auto* s = static_cast<StoreSearch*>(state);
  // Chunks still in the ring go back to the closed home, which frees them.
  s0gslHClose(s->home);
  s->home = nullptr;
  s0gslFFree(s->formatter);
  s->formatter = nullptr;
  if (s->snapshot) gsldpEndSnapshot(s->store);
  s->snapshot = false;
  gslffiDFilterFree(s->filter);
  s->filter = nullptr;
}

}  // namespace

void* s0gslSReadEntriesFromDB(void* argument) {
  auto* job = static_cast<ExportJob*>(argument);
  StoreSearch* search = &g_search;
  *search = StoreSearch{};
  search->store = job->config->store;
  search->backend = job->backend;
  static_assert(sizeof search->baseDn == sizeof job->baseDn);
  std::memcpy(search->baseDn, job->baseDn, sizeof search->baseDn);
  search->attrList = s0gslReadAttrs(job);
  search->scope = s0gslSearchScope(job->scope);
  const bool selective = job->scope != kS0gslScopeSubtree || s0gslSelSqlFilter(job->selection) != nullptr;
  const char* sqlFilter = s0gslSelSqlFilter(job->selection);
  const std::string filterText = sqlFilter != nullptr ? sqlFilter : kExportFilter;
  search->filter = s0gslSelParse(filterText.c_str());
  if (search->filter == nullptr) {
    s0gslFinishReaderEarly({kMsgSearchFailed, GSL_NO_FILTER, nullptr});
    return nullptr;
  }
  // On SQLite a whole subtree is read by workers over ranges of entry ids
  // when they can be had; otherwise by the one search below.  A filter the
  // store answers goes to the one search: each range's statement would read
  // the filter's catalogues whole again (100k entries, 1% selected: 0.62 s
  // on the workers against 0.3 s for the whole subtree).
  const bool partitioned = job->scope == kS0gslScopeSubtree && sqlFilter == nullptr;
  S0gslPartitions* partitions = partitioned ? s0gslOpenPartitions(job, filterText.c_str()) : nullptr;
  if (partitions != nullptr) {
    gslffiDFilterFree(search->filter);
    search->filter = nullptr;
    s0gslRunReader(s0gslPartitionSource(partitions), job->baseDn, selective);
    return nullptr;
  }
  search->store->batchSize = kStoreBatchSize;
  // The whole export reads one state of the store, whatever is written
  // meanwhile.
  const gslstatus st = gsldpBeginSnapshot(search->store);
  if (st != GSL_SUCCESS) {
    s0gslFinishReaderEarly({kMsgSearchFailed, st, nullptr});
    return nullptr;
  }
  search->snapshot = true;
  search->formatter = s0gslFNew(job);
  search->home = s0gslHNew(kSearchHeldChunks);
  g_searchPeakHeld.store(0);
  if (search->formatter == nullptr || search->home == nullptr) {
    EndSearch(search);
    s0gslFinishReaderEarly({kMsgSearchFailed, GSL_NO_MEMORY, nullptr});
    return nullptr;
  }
  s0gslRunReader(S0gslBatchSource{NextBatch, EndSearch, search, SearchFoundBase}, job->baseDn,
                 selective);
  return nullptr;
}

const char* const* s0gslReadAttrs(const ExportJob* job) {
  // Entries tested in memory need every attribute the filter may name.
  return s0gslSelTestsInMemory(job->selection) ? NO_ATTR_LIST : job->attrList;
}

uint32_t s0gslSearchPeakHeldChunks() { return g_searchPeakHeld.load(); }

gslstatus s0gslRSpawnReaderThread(ExportJob* job) {
  GsluContext* ctx = gsluResolveContext(job->config != nullptr ? job->config->context : nullptr);
  if (gsluptsSpawn(ctx, s0gslSReadEntriesFromDB, job, 0, nullptr, kGsluSpawnDetached) !=
      GSL_SUCCESS) {
    s0gslPrintMessage(ctx, kMsgSpawnFailed);
    return GSL_GENERAL_FAILURE;
  }
  return GSL_SUCCESS;
}
