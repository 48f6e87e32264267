// Index-data mode from the catalog tables (s0gslimcat.h).
#include "s0gslimcat.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "korvex/gsldf.h"
#include "korvex/gsldp.h"
#include "korvex/gsldv.h"
#include "korvex/gslsbnr.h"
#include "korvex/gslsbsc.h"
#include "korvex/gslsfbe.h"
#include "korvex/gslsfcf.h"
#include "korvex/gslsfsch.h"
#include "korvex/gslu.h"
#include "korvex/gsluf.h"
#include "korvex/gslus.h"
#include "korvex/gslusync.h"
#include "platform/charset.h"
#include "platform/dbclient.h"
#include "s0gslfmt.h"
#include "s0gslim.h"
#include "s0gsljob.h"
#include "s0gslout.h"
#include "s0gslpart.h"
#include "s0gslprog.h"
#include "s0gslwrite.h"

namespace {

// A chunk a reader hands the writer once it holds this much.
constexpr size_t kChunkBytes = 256 * 1024;
// Chunks of one reader at a time, wherever they are (being filled, queued,
// being written): memory stays bounded when the disk is slower than the
// store.
constexpr size_t kChunksPerReader = 3;

struct Reader;

// What a reader hands the writer, in order.
struct Item {
  Reader* reader;
  size_t file;         // the listed name's place
  std::string* chunk;  // null: the reader is done (status tells how)
};

// What the readers and the writer share.
struct Shared {
  GsluAnnotatedMutex m;
  std::condition_variable changed;  // an item was queued, or a chunk came back
  std::deque<Item> queue KORVEX_GUARDED_BY(m);
  std::atomic<bool> stop{false};
};

struct Reader {
  Shared* shared = nullptr;
  // The places of the listed names it reads, one after another, and the
  // catalog of each place (the listed names in lower case).
  std::vector<size_t> files;
  const std::vector<std::string>* catalogs = nullptr;
  size_t file = 0;  // the place being read
  StoreConnection* store = nullptr;
  bool inSnapshot = false;
  const char* baseDn = nullptr;
  std::thread thread;
  // The chunks it may fill (under shared->m), and the one being filled.
  std::vector<std::unique_ptr<std::string>> chunks;
  std::vector<std::string*> free KORVEX_GUARDED_BY(shared->m);
  std::string* filling = nullptr;
  gslstatus status = GSL_SUCCESS;  // how the read ended
  bool lineEnd = false;            // a value holds a line end
};

bool Queue(Reader* r, std::string* chunk) {
  Shared* s = r->shared;
  GsluMutexLock g(&s->m);
  try {
    s->queue.push_back(Item{r, r->file, chunk});
  } catch (const std::bad_alloc&) {
    return false;
  }
  g.Unlock();
  s->changed.notify_all();
  return true;
}

// The next empty chunk of r (waits for the writer); null once stopped.
std::string* TakeFree(Reader* r) {
  GsluMutexLock g(&r->shared->m);
  while (r->free.empty() && !r->shared->stop.load()) r->shared->m.Wait(&r->shared->changed);
  if (r->shared->stop.load()) return nullptr;
  std::string* chunk = r->free.back();
  r->free.pop_back();
  chunk->clear();
  return chunk;
}

bool TakeRows(void* state, const GsldvRows& rows) {
  auto* r = static_cast<Reader*>(state);
  if (r->shared->stop.load(std::memory_order_relaxed)) return false;
  for (uint32_t i = 0; i < rows.count; ++i) {
    const char* value = rows.values + static_cast<size_t>(i) * rows.stride;
    const size_t length = rows.lengths[i];
    // Reported by the assembling writer, which this leaves the export to.
    if (std::memchr(value, '\n', length) != nullptr) {
      r->lineEnd = true;
      return false;
    }
    std::string& out = *r->filling;
    s0gslFAppendDatLine(&out, rows.ids[i], std::string_view(value, length));
    if (out.size() >= kChunkBytes) {
      if (!Queue(r, r->filling)) return false;
      r->filling = TakeFree(r);
      if (r->filling == nullptr) return false;
    }
  }
  return true;
}

void RunReader(Reader* r) {
  r->filling = TakeFree(r);
  if (r->filling == nullptr) r->status = GSL_ABANDONED;
  for (size_t k = 0; r->status == GSL_SUCCESS && k < r->files.size(); ++k) {
    r->file = r->files[k];
    try {
      r->status = gsldvReadCatalog(r->store, (*r->catalogs)[r->file].c_str(), r->baseDn,
                                   static_cast<int32_t>(kFirstUserEntryId), TakeRows, r);
    } catch (const std::bad_alloc&) {
      r->status = GSL_NO_MEMORY;
    }
    // A file's last lines go before the next file's.
    if (r->status != GSL_SUCCESS || r->filling->empty()) continue;
    if (!Queue(r, r->filling)) {
      r->status = GSL_NO_MEMORY;
    } else {
      r->filling = TakeFree(r);
      if (r->filling == nullptr) r->status = GSL_ABANDONED;
    }
  }
  if (!Queue(r, nullptr)) {
    // The writer must not wait for an end that never comes.
    GsluMutexLock g(&r->shared->m);
    r->shared->stop.store(true);
    g.Unlock();
    r->shared->changed.notify_all();
  }
}

// The lower-case name of a listed name whose catalog holds exactly the
// values the assembling writer writes for it, or "".
std::string CatalogOfName(Backend* backend, const char* listed) {
  char lower[kStoreAttrNameSize];
  if (charsetCaseCopy(nullptr, lower, sizeof lower, listed, kCharsetToNul, kCharsetLower) ==
      kCharsetNoRoom)
    return "";
  int32_t indexed = 0;
  int32_t binary = 0;
  if (gslScmIsAttrIndexible(backend, "", lower, &indexed) != GSL_SUCCESS || indexed == 0 ||
      gslScmIsAttrBinary(backend, "", lower, &binary) != GSL_SUCCESS || binary != 0)
    return "";
  // A load catalogues a value under its type's first name: a catalogue of
  // another name of the type holds no user entry's values.
  const AttributeTypeDef* def = gslGetAttrFromSchema(backend, "", lower);
  if (def == nullptr || def->name == nullptr || gslusicStrcasecmp(nullptr, def->name, lower) != 0)
    return "";
  return lower;
}

struct CatalogRun {
  GsluContext* ctx = nullptr;
  ExportJob* job = nullptr;
  Shared shared;
  std::vector<std::unique_ptr<Reader>> readers;
  std::vector<S0gslOutputFile> files;
  size_t opened = 0;  // files[0..opened) are open

  ~CatalogRun() { Close(); }

  // Stops the readers, waits for them, ends their snapshots and logs off.
  void Close() {
    {
      GsluMutexLock g(&shared.m);
      shared.stop.store(true);
    }
    shared.changed.notify_all();
    for (auto& r : readers) {
      if (r->thread.joinable()) r->thread.join();
      if (r->inSnapshot) gsldpEndSnapshot(r->store);
      r->inSnapshot = false;
      if (r->store != nullptr) gsdsiDisconnect(r->store);
      r->store = nullptr;
    }
  }

  // Removes the temporary files without a word: the assembling writer runs.
  void DiscardFiles() {
    for (size_t k = 0; k < opened; ++k) {
      s0gslODiscard(ctx, &files[k]);
      s0gslORelease(ctx, &files[k]);
    }
    opened = 0;
  }
};

// Connections, one snapshot, the subtree not empty.  False: not taken.
bool Prepare(CatalogRun* run, const std::vector<std::string>& catalogs) {
  StoreConnection* main = run->job->config->store;
  for (const std::string& catalog : catalogs) {
    bool sequenced = false;
    if (gsldvCatalogHasSequence(main, catalog.c_str(), &sequenced) != GSL_SUCCESS || !sequenced)
      return false;
  }
  ConnectParams params{};
  params.context = main->context;
  gslusspStrcpy(nullptr, params.roleName, kConnectServerRole);
  if (gslusspStrcpy(nullptr, params.connectString, main->connectString) != GSL_SUCCESS)
    return false;
  // One connection per name, up to the readers a PostgreSQL store is read
  // with (ExportJob::pgReaders) or kPartitionWorkersMax; a server that gives
  // fewer is read by as many as it gave.
  size_t wanted = std::min(catalogs.size(), static_cast<size_t>(kPartitionWorkersMax));
  if (dbcEngine(&main->logon) == DbEngine::kPostgres && run->job->pgReaders > 0)
    wanted = std::min(wanted, static_cast<size_t>(run->job->pgReaders));
  std::vector<StoreConnection*> stores;
  for (size_t k = 0; k < wanted; ++k) {
    auto reader = std::make_unique<Reader>();
    reader->shared = &run->shared;
    reader->catalogs = &catalogs;
    reader->baseDn = run->job->baseDn;
    if (gsdsiConnect(&params, &reader->store) != GSL_SUCCESS || reader->store == nullptr) {
      reader->store = nullptr;
      if (k == 0) return false;
      break;
    }
    // One thread steps each connection, and one server connection each.
    dbcSetReadAhead(&reader->store->logon, false);
    stores.push_back(reader->store);
    for (size_t c = 0; c < kChunksPerReader; ++c) {
      reader->chunks.push_back(std::make_unique<std::string>());
      reader->chunks.back()->reserve(kChunkBytes + kStoreValueSize + 16);
      GsluMutexLock g(&reader->shared->m);
      reader->free.push_back(reader->chunks.back().get());
    }
    run->readers.push_back(std::move(reader));
  }
  // The names dealt to the readers in turn.
  for (size_t k = 0; k < catalogs.size(); ++k)
    run->readers[k % run->readers.size()]->files.push_back(k);
  if (gsldpBeginSharedSnapshot(main, stores.data(), stores.size()) != GSL_SUCCESS) return false;
  for (auto& r : run->readers) r->inSnapshot = true;
  // An entry from the search's threshold on: otherwise the assembling path
  // says whether the base is missing or its subtree empty.
  int64_t found = 0;
  return gsldvCountSubtree(stores[0], run->job->baseDn, kSearchEntryIdThreshold, 1, &found) ==
             GSL_SUCCESS &&
         found > 0;
}

}  // namespace

S0gslCatalogExport s0gslCatalogIndexData(ExportJob* job) {
  GsluContext* ctx = gsluResolveContext(job->config != nullptr ? job->config->context : nullptr);
  if (job->attrList == nullptr || job->attrList == NO_ATTR_LIST || job->attrList[0] == nullptr ||
      job->selection != nullptr || job->scope != kS0gslScopeSubtree || job->config == nullptr ||
      job->config->store == nullptr || (ctx != nullptr && ctx->convertOutput != 0) ||
      gslsbnrLowerCaseOnlyDn(job->baseDn) || std::strcmp(job->baseDn, kAuditLogBase) == 0)
    return S0gslCatalogExport::kNotTaken;
  const DbEngine engine = dbcEngine(&job->config->store->logon);
  if (engine != DbEngine::kSqlite && engine != DbEngine::kPostgres)
    return S0gslCatalogExport::kNotTaken;
  std::vector<std::string> catalogs;
  for (char** name = job->attrList; *name != nullptr; ++name) {
    std::string catalog = CatalogOfName(job->backend, *name);
    if (catalog.empty()) return S0gslCatalogExport::kNotTaken;
    catalogs.push_back(std::move(catalog));
  }

  CatalogRun run;
  run.ctx = ctx;
  run.job = job;
  if (!Prepare(&run, catalogs)) {
    run.Close();
    gslufpFLog(kTraceStore, "index data: the catalogs cannot give the files; entries are read\n");
    return S0gslCatalogExport::kNotTaken;
  }
  int64_t users = 0;
  if (s0gslProgressLine.enabled &&
      gsldvCountSubtree(run.readers[0]->store, job->baseDn,
                        static_cast<int32_t>(kFirstUserEntryId), 0, &users) != GSL_SUCCESS) {
    run.Close();
    return S0gslCatalogExport::kNotTaken;
  }

  // The files, in list order, as the assembling writer opens them.
  run.files.resize(catalogs.size());
  for (; run.opened < catalogs.size(); ++run.opened) {
    S0gslOutputFile& file = run.files[run.opened];
    file = S0gslOutputFile{};
    if (s0gslOOpen(ctx, s0gslLDatPath(job, run.opened).c_str(), &file) != GSL_SUCCESS) {
      run.Close();
      s0gslOReportOpenFailure(ctx, &file);
      s0gslORelease(ctx, &file);
      s0gslWFinishOutputs(ctx, run.files.data(), run.opened, false);
      return S0gslCatalogExport::kFailed;
    }
  }
  const int32_t readerCount = static_cast<int32_t>(run.readers.size());
  gslufpFLog(kTraceStore, "index data from the catalogs: %d readers\n",
             {GsluArg::Int32(&readerCount)});

  for (auto& r : run.readers) {
    try {
      r->thread = std::thread(RunReader, r.get());
    } catch (const std::system_error&) {
      run.Close();
      run.DiscardFiles();
      return S0gslCatalogExport::kNotTaken;
    }
  }

  // The writer: each chunk into its reader's file, in the order queued.
  size_t ended = 0;
  bool writeFailed = false;
  while (ended < run.readers.size() && !writeFailed) {
    GsluMutexLock g(&run.shared.m);
    while (run.shared.queue.empty() && !run.shared.stop.load()) run.shared.m.Wait(&run.shared.changed);
    if (run.shared.queue.empty()) break;  // a reader could not queue its end
    const Item item = run.shared.queue.front();
    run.shared.queue.pop_front();
    g.Unlock();
    if (item.chunk == nullptr) {
      ++ended;
      if (item.reader->status != GSL_SUCCESS) break;
      continue;
    }
    S0gslOutputFile& file = run.files[item.file];
    if (s0gslOWrite(ctx, &file, item.chunk->data(), item.chunk->size(), 0) != GSL_SUCCESS) {
      s0gslOReportFailure(ctx, &file);
      writeFailed = true;
    }
    s0gslPAddBytes(&s0gslProgressLine, item.chunk->size());
    GsluMutexLock back(&item.reader->shared->m);
    item.reader->free.push_back(item.chunk);
    back.Unlock();
    run.shared.changed.notify_all();
  }
  bool complete = ended == run.readers.size();
  for (auto& r : run.readers) complete = complete && r->status == GSL_SUCCESS && !r->lineEnd;
  run.Close();
  if (writeFailed) {
    s0gslWFinishOutputs(ctx, run.files.data(), run.opened, false);
    return S0gslCatalogExport::kFailed;
  }
  if (!complete) {
    gslufpFLog(kTraceStore, "index data: the catalog read stopped; entries are read\n");
    run.DiscardFiles();
    return S0gslCatalogExport::kNotTaken;
  }
  s0gslPCount(&s0gslProgressLine, static_cast<uint32_t>(users), s0gslNowNanos());
  const gslstatus st = s0gslWFinishOutputs(ctx, run.files.data(), run.opened, true);
  return st == GSL_SUCCESS ? S0gslCatalogExport::kWritten : S0gslCatalogExport::kFailed;
}
