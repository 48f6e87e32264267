// korvex-store load.
#include "store_load.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "korvex/gsldp.h"
#include "korvex/gslsbsc.h"
#include "korvex/gslsbz.h"
#include "korvex/store_value_scan.h"
#include "ldif_reader.h"
#include "platform/dbclient.h"
#include "store_entry_check.h"
#include "store_init.h"
#include "store_packs.h"
#include "store_registry.h"
#include "store_rows.h"
#include "store_schema.h"
#include "store_sql.h"
#include "store_stage.h"
#include "store_values.h"

namespace korvex_store {
namespace {

constexpr char kSubschemaRdn[] = "cn=subschemasubentry";
constexpr char kCatalogsRdn[] = "cn=catalogs";

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// The highest entry id in use (0 in a store without entries).
bool HighestEntryId(DbLogon* logon, int64_t* id, std::string* error) {
  bool found = false;
  return QueryInt(logon, "SELECT NVL(MAX(entryid), 0) FROM ct_dn", {}, id, &found, error);
}

// A map key for an entry's tree form (neither part holds a NUL).
std::string TreeKey(const std::string& rdn, const std::string& parentDn) {
  std::string key = rdn;
  key.push_back('\0');
  key += parentDn;
  return key;
}

// A 64-bit fingerprint of a tree key: SipHash-2-4 under a key drawn at
// random for the process, so that no input can be made to collide.
class KeyPrint {
 public:
  KeyPrint() {
    std::random_device random;
    k0_ = (static_cast<uint64_t>(random()) << 32) ^ random();
    k1_ = (static_cast<uint64_t>(random()) << 32) ^ random();
  }

  uint64_t operator()(std::string_view text) const {
    uint64_t v0 = k0_ ^ 0x736f6d6570736575ull, v1 = k1_ ^ 0x646f72616e646f6dull;
    uint64_t v2 = k0_ ^ 0x6c7967656e657261ull, v3 = k1_ ^ 0x7465646279746573ull;
    auto round = [&] {
      v0 += v1; v1 = Rotl(v1, 13); v1 ^= v0; v0 = Rotl(v0, 32);
      v2 += v3; v3 = Rotl(v3, 16); v3 ^= v2;
      v0 += v3; v3 = Rotl(v3, 21); v3 ^= v0;
      v2 += v1; v1 = Rotl(v1, 17); v1 ^= v2; v2 = Rotl(v2, 32);
    };
    auto word = [&](uint64_t m) {
      v3 ^= m;
      round();
      round();
      v0 ^= m;
    };
    const size_t whole = text.size() / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) {
      uint64_t m = 0;
      for (int b = 7; b >= 0; --b) m = m << 8 | static_cast<unsigned char>(text[i + b]);
      word(m);
    }
    uint64_t last = static_cast<uint64_t>(text.size()) << 56;
    for (size_t b = whole; b < text.size(); ++b)
      last |= static_cast<uint64_t>(static_cast<unsigned char>(text[b])) << (8 * (b - whole));
    word(last);
    v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) round();
    return v0 ^ v1 ^ v2 ^ v3;
  }

 private:
  static uint64_t Rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  uint64_t k0_, k1_;
};

// The entries of a load by the fingerprint of their tree key, where a map
// of the keys took about 155 bytes an entry: 8 bytes a slot, and 4 more for
// the entry's input line where the input cannot be read again (standard
// input).  A fresh store's DN index is built after the rows, so this is
// what the checks of a DN in use and of the parent ask.  Open addressing in
// 256 shards, each grown on its own at three quarters full, so that a
// growth moves a 256th of the table (3 million entries: 16384 slots a
// shard, 32 MB with lines not kept, 48 MB with them).
class KeyPrints {
 public:
  // keepLines: each print keeps the line Add gave it.
  explicit KeyPrints(bool keepLines) : keepLines_(keepLines) {}

  // True when print was added, with its line (0 when lines are not kept).
  bool Find(uint64_t print, uint32_t* line) const {
    print = Stored(print);
    const Shard& shard = shards_[print >> 56];
    if (shard.prints.empty()) return false;
    const size_t mask = shard.prints.size() - 1;
    for (size_t i = print & mask;; i = (i + 1) & mask) {
      const uint64_t at = shard.prints[i];
      if (at == kFree) return false;
      if (at == print) {
        *line = keepLines_ ? shard.lines[i] : 0;
        return true;
      }
    }
  }

  // Adds print (not there yet) with its line.
  void Add(uint64_t print, uint32_t line) {
    print = Stored(print);
    Shard& shard = shards_[print >> 56];
    if ((shard.used + 1) * 4 > shard.prints.size() * 3) Grow(&shard);
    Place(&shard, print, line);
    ++shard.used;
  }

 private:
  static constexpr uint64_t kFree = 0;
  // 0 marks a free slot, so a print of 0 is kept as 1: one value more that
  // two keys may share, which the odds of a shared print do not notice.
  static uint64_t Stored(uint64_t print) { return print == kFree ? 1 : print; }
  struct Shard {
    std::vector<uint64_t> prints;  // a power of two of them, or none
    std::vector<uint32_t> lines;   // beside them, when kept
    size_t used = 0;
  };
  void Place(Shard* shard, uint64_t print, uint32_t line) const {
    const size_t mask = shard->prints.size() - 1;
    size_t i = print & mask;
    while (shard->prints[i] != kFree) i = (i + 1) & mask;
    shard->prints[i] = print;
    if (keepLines_) shard->lines[i] = line;
  }
  void Grow(Shard* shard) const {
    Shard old;
    old.prints.resize(std::max<size_t>(64, shard->prints.size() * 2));
    if (keepLines_) old.lines.resize(old.prints.size());
    std::swap(old.prints, shard->prints);
    std::swap(old.lines, shard->lines);
    for (size_t i = 0; i < old.prints.size(); ++i)
      if (old.prints[i] != kFree) Place(shard, old.prints[i], keepLines_ ? old.lines[i] : 0);
  }
  bool keepLines_;
  Shard shards_[256];
};

// (attrname, attrval) of the entry with the given tree form, in stored order.
bool EntryValues(DbLogon* logon, const char* rdn, const char* parentDn,
                 std::vector<std::vector<std::string>>* rows, std::string* error) {
  SqlStatement st(logon);
  DbRc rc = st.Parse(
      "SELECT store.attrname, store.attrval FROM ct_dn dn, ds_attrstore store WHERE dn.rdn = :rdn "
      "AND dn.parentdn = :pdn AND store.entryid = dn.entryid AND store.attrkind != 't' "
      "ORDER BY store.entryid, store.attrseq");
  if (rc == kDbOk) rc = st.BindText(":rdn", rdn);
  if (rc == kDbOk) rc = st.BindText(":pdn", parentDn);
  if (rc == kDbOk) rc = st.FetchAll(2, rows);
  if (rc == kDbOk) return true;
  *error = DbFailure(*logon, rc, "cannot read the entry \"" + std::string(rdn) + "\"");
  return false;
}

// The entry id of a tree form, through one prepared statement.
class DnLookup {
 public:
  explicit DnLookup(DbLogon* logon) : logon_(logon) {}
  ~DnLookup() {
    if (cursor_.statement != nullptr) dbcClose(&cursor_);
  }
  DnLookup(const DnLookup&) = delete;
  DnLookup& operator=(const DnLookup&) = delete;

  bool Prepare(std::string* error) {
    DbRc rc = dbcOpen(&cursor_, logon_);
    if (rc == kDbOk)
      rc = dbcParse(&cursor_, "SELECT entryid FROM ct_dn WHERE rdn = :rdn AND parentdn = :pdn", -1,
                    false);
    if (rc == kDbOk) rc = dbcBindByName(&cursor_, ":rdn", rdn_, -1, kDbTypeText);
    if (rc == kDbOk) rc = dbcBindByName(&cursor_, ":pdn", pdn_, -1, kDbTypeText);
    if (rc == kDbOk) rc = dbcDefine(&cursor_, 1, &id_, sizeof id_, kDbTypeInt, &indicator_);
    if (rc == kDbOk) return true;
    *error = DbFailure(*logon_, rc, "cannot look entries up");
    return false;
  }

  // True with *found; false with *error.
  // REQUIRES: rdn and parentDn fit kStoreValueSize with their NUL.
  bool Find(const std::string& rdn, const std::string& parentDn, bool* found, int32_t* id,
            std::string* error) {
    std::memcpy(rdn_, rdn.c_str(), rdn.size() + 1);
    std::memcpy(pdn_, parentDn.c_str(), parentDn.size() + 1);
    const DbRc rc = dbcExecuteFetch(&cursor_, 1);
    if (rc != kDbOk && rc != kDbNoData) {
      *error = DbFailure(*logon_, rc, "cannot look entries up");
      return false;
    }
    *found = cursor_.rowsProcessed > 0;
    *id = id_;
    return true;
  }

 private:
  DbLogon* logon_;
  DbCursor cursor_{};
  char rdn_[kStoreValueSize] = {};
  char pdn_[kStoreValueSize] = {};
  int32_t id_ = 0;
  int16_t indicator_ = 0;
};

// Entries checked by the loader, written by a thread of their own: reading
// and normalizing the input and inserting the rows each take about half of a
// load, so the two run side by side.  Entries go over in batches, and at most
// kPipeBatches wait at a time, so memory stays bounded whatever the input.
// Without a thread (inline), every entry is written as it comes: a load into
// a store that holds entries already looks them up on the same logon, which
// one thread uses at a time.
constexpr size_t kPipeBatchEntries = 256;  // few handoffs, a small batch in memory
constexpr size_t kPipeBatches = 4;         // enough to ride out uneven entries
// A batch is handed over at this many bytes of values too: entries of a few
// hundred bytes fill their kPipeBatchEntries first, and entries near the
// record limit (kLdifMaxRecordBytes) go one a batch, so that the batches
// waiting hold at most kPipeBatches such entries.
constexpr size_t kPipeBatchBytes = 1 << 20;
// A written entry larger than this gives its values' memory back at once
// rather than when its room is next reused, which for a large entry in a
// rarely reused place could be never.
constexpr size_t kPipeKeepEntryBytes = 64 * 1024;

// The bytes an entry's values hold, as the batches count them.
size_t EntryBytes(const StoredEntry& entry) {
  size_t bytes = entry.dn.size();
  for (const StoredValue& v : entry.values) bytes += v.value.size() + v.normalized.size();
  return bytes;
}

class EntrySink {
 public:
  // REQUIRES: writer is open and outlives the sink; while a threaded sink
  // runs, nothing else uses the writer's logon.
  EntrySink(RowWriter* writer, bool threaded) : writer_(writer) {
    if (threaded) thread_ = std::thread([this] { Run(); });
  }
  ~EntrySink() { Stop(); }
  EntrySink(const EntrySink&) = delete;
  EntrySink& operator=(const EntrySink&) = delete;

  // Takes the entry; *entry is left holding an entry written earlier, whose
  // room the loader reuses.  False when the writing failed; End then gives
  // the reason.
  bool Add(StoredEntry* entry, std::string* error) {
    if (!thread_.joinable()) return writer_->AddEntry(*entry, error);
    if (used_ == filling_.size()) filling_.emplace_back();
    fillingBytes_ += EntryBytes(*entry);
    std::swap(filling_[used_++], *entry);
    return (used_ < kPipeBatchEntries && fillingBytes_ < kPipeBatchBytes) || Hand(false);
  }

  // Writes what is left and ends the thread.  False with the writer's error.
  bool End(std::string* error) {
    if (thread_.joinable()) {
      Hand(true);
      thread_.join();
    }
    if (failed_) *error = failure_;
    return !failed_;
  }

  // Ends the thread without writing what waits (the load failed).  When the
  // writer had failed first, on an earlier entry, *error becomes its reason.
  void Abandon(std::string* error) {
    Stop();
    if (failed_) *error = failure_;
  }

 private:
  // Queues the filled batch; last: no batch follows.  False once the writer
  // failed.
  bool Hand(bool last) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < kPipeBatches || failed_; });
    if (failed_) return false;
    if (used_ > 0) {
      filling_.resize(used_);
      queue_.push_back(std::move(filling_));
      filling_ = {};
      used_ = 0;
      fillingBytes_ = 0;
    }
    // A batch written earlier comes back whole: its entries are freed, or
    // their room reused, on this side, where they were made.
    if (!spare_.empty()) {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    }
    if (last) closed_ = true;
    changed_.notify_all();
    return true;
  }

  void Run() {
    std::vector<StoredEntry> batch;
    std::string error;
    while (true) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!batch.empty()) {
          spare_.push_back(std::move(batch));
          batch = {};
        }
        changed_.wait(lock, [&] { return !queue_.empty() || closed_ || stopped_; });
        if (stopped_ || queue_.empty()) return;
        batch = std::move(queue_.front());
        queue_.pop_front();
        changed_.notify_all();
      }
      for (StoredEntry& entry : batch) {
        if (writer_->AddEntry(entry, &error)) {
          if (EntryBytes(entry) > kPipeKeepEntryBytes) entry = StoredEntry();
          continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
        failure_ = error;
        changed_.notify_all();
        return;
      }
    }
  }

  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }

  RowWriter* writer_;
  std::thread thread_;
  std::vector<StoredEntry> filling_;  // the loader's side only: the batch being filled
  size_t used_ = 0;                   // entries of filling_ taken so far
  size_t fillingBytes_ = 0;           // their EntryBytes
  // Below: shared, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<StoredEntry>> queue_;
  std::vector<std::vector<StoredEntry>> spare_;  // batches written, back whole for reuse
  bool closed_ = false;   // no batch follows those queued
  bool stopped_ = false;  // the load failed: write nothing more
  bool failed_ = false;   // the writer failed, with failure_
  std::string failure_;
};

// "line N: what (entry "DN")", the form of every fault of an input record.
std::string RecordFault(uint64_t line, const std::string& what, const std::string& dn) {
  return "line " + std::to_string(line) + ": " + what + " (entry " + Quoted(dn) + ")";
}

// One input record after the checks that depend on the record and the
// schema alone: its DN normalized and in tree form, its values in stored
// form.  What depends on the records before it (whether the entry or its
// parent exists, its id) is decided later, in input order, by
// Loader::Admit; a fault found here waits for that turn, so that the
// first bad record in input order is the one reported.
struct PreparedEntry {
  StoredEntry entry;        // dn in pretty form, tree form, values; id not yet given
  std::string dn;           // as written, for messages
  uint64_t line = 0;        // of the dn: line
  std::string ndn;          // normalized DN
  std::string parentNdn;    // "" directly below the root
  std::string key;          // TreeKey of the entry
  bool parentFormed = false;  // parentRdn, parentParentDn and parentKey hold the parent
  std::string parentRdn;
  std::string parentParentDn;
  std::string parentKey;
  std::string dnFault;      // the whole message; the record goes no further
  std::string valueFault;   // the first bad value's message
};

// Prepares record into *out.
// REQUIRES: rules and check are used by this thread alone; the registry
// does not change.
void PrepareRecord(StoreRegistry* registry, AttributeRules* rules, EntryCheck* check,
                   const LdifRecord& record, PreparedEntry* out) {
  StoredEntry& stored = out->entry;
  // Copies, not moves: the record's strings stay with the reading thread,
  // which fills them again, and the entry's with the preparing threads.
  // Memory handed from one thread to be freed on another costs the C heap
  // far more than the copy (the reading thread spent a quarter of its time
  // in malloc when the values moved).
  out->dn = record.dn;
  out->line = record.line;
  out->dnFault.clear();
  out->valueFault.clear();
  out->parentFormed = false;
  auto dnFault = [&](const std::string& what) {
    out->dnFault = RecordFault(out->line, what, out->dn);
  };
  if (out->dn.find_first_not_of(' ') == std::string::npos)
    return dnFault("the root entry is made by init and cannot be loaded");
  // The DN is kept in its pretty form (RFC 4514, as python-ldap, slapadd
  // and ldapadd read it back): a legacy quoted value or an unescaped '<'
  // does not travel on into the export.  Written into the entry's own
  // string, whose room serves the next record too.
  const char* why = nullptr;
  if (const gslstatus st = gslsbzPrettyDN(record.dn, &stored.dn, &why); st != GSL_SUCCESS) {
    dnFault(st == GSL_INVALID_DN ? "the DN is malformed"
                                 : "the DN does not read (" + StatusText(st) + ")");
    if (st == GSL_INVALID_DN) out->dnFault += std::string(": ") + why;
    return;
  }
  if (stored.dn.size() > kStoreValueMax)
    return dnFault("the DN is longer than " + std::to_string(kStoreValueMax) + " bytes");
  if (const gslstatus st = NormalizeDn(registry, stored.dn, &out->ndn); st != GSL_SUCCESS) {
    return dnFault(st == GSL_INVALID_DN ? "the DN is malformed"
                                        : "the DN does not normalize (" + StatusText(st) + ")");
  }
  if (out->ndn.empty() || !TreeForm(out->ndn, &stored.rdn, &stored.parentDn, &out->parentNdn))
    return dnFault("the DN is malformed");
  if (stored.rdn.size() + stored.parentDn.size() > kStoreValueMax)
    return dnFault("the normalized DN is longer than " + std::to_string(kStoreValueMax) + " bytes");
  out->key = TreeKey(stored.rdn, stored.parentDn);
  // A parent that does not split is a fault only where the parent is looked
  // for (not for a naming context), which Admit knows.
  if (!out->parentNdn.empty() &&
      TreeForm(out->parentNdn, &out->parentRdn, &out->parentParentDn)) {
    out->parentFormed = true;
    out->parentKey = TreeKey(out->parentRdn, out->parentParentDn);
  }

  // The entry is one written earlier: its values keep their room for these.
  size_t used = 0;
  check->Start();
  for (const LdifValue& v : record.values) {
    std::string problem;
    const AttributeRule* rule = rules->Find(v.description, &problem);
    if (used == stored.values.size()) stored.values.emplace_back();
    StoredValue& value = stored.values[used++];
    if (rule == nullptr ||
        !PrepareUserValue(registry, out->ndn, *rule, v.value, &value, &problem)) {
      out->valueFault = RecordFault(v.line, problem, out->dn);
      return;
    }
    check->Add(rule->def);
  }
  stored.values.resize(used);
  uint64_t line = 0;
  std::string problem;
  if (!check->Check(out->ndn, record, stored, &line, &problem))
    out->valueFault = RecordFault(line, problem, stored.dn);
}

// Records prepared on a few threads while the reader goes on, in batches
// that come back in the order they went out.  At most kBatchesInFlight
// batches exist, each reused for the next records, so memory stays bounded
// whatever the input.  The threads start with the second batch: an input of
// one batch is prepared on the caller's thread and pays for no pool.
//
// Every function is for the one thread that reads (the caller).
class PreparePool {
 public:
  // Records of a batch: few handoffs per second, and little memory waiting.
  static constexpr size_t kBatchRecords = 256;
  // Preparing a record takes less time than reading it: on 1M entries
  // two threads are each busy about half the time (three, a third) while
  // the reading thread and the writing thread are busy all of it, and
  // three or four loaded no faster than two.  The threads share the
  // schema's hash tables, whose lookups take a lock, so more would only
  // wait on each other.
  static constexpr size_t kWorkers = 2;
  // Each thread has a batch in hand and one queued behind it; one more is
  // being filled and one given back to be admitted.
  static constexpr size_t kBatchesInFlight = 2 * kWorkers + 2;
  // A batch is closed at this many bytes of records too (LdifRecord::bytes):
  // records of a few hundred bytes fill their kBatchRecords first, records
  // near kLdifMaxRecordBytes go one a batch.
  static constexpr size_t kBatchBytes = 1 << 20;
  // The batches in flight hold at most about this many bytes of records
  // (and their prepared entries about as much again): the reader admits the
  // oldest before it reads more, so that many large records never add up
  // to kBatchesInFlight of them.
  static constexpr size_t kInFlightBytes = 8 << 20;
  // A batch that held more than this gives its records' and entries' memory
  // back when it is released, rather than when the same places are next
  // filled, which a batch of few large records may never be.
  static constexpr size_t kKeepBatchBytes = 2 * kBatchBytes;

  struct Batch {
    std::vector<LdifRecord> records;  // kBatchRecords, reused
    std::vector<PreparedEntry> prepared;
    size_t count = 0;                 // records filled
    size_t bytes = 0;                 // their LdifRecord::bytes
    bool done = false;                // under mutex_ while in flight
  };

  // REQUIRES: registry and schema outlive the pool and do not change
  // meanwhile.
  PreparePool(StoreRegistry* registry, const EntrySchema* schema)
      : registry_(registry), schema_(schema), rules_(registry), check_(schema) {
    for (Batch& b : batches_) {
      b.records.resize(kBatchRecords);
      b.prepared.resize(kBatchRecords);
    }
  }
  ~PreparePool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  PreparePool(const PreparePool&) = delete;
  PreparePool& operator=(const PreparePool&) = delete;

  // The batch to fill next (count 0), or null when every batch is in flight:
  // the oldest must be taken first.
  Batch* Free() {
    if (inFlight_ == kBatchesInFlight || inFlightBytes_ >= kInFlightBytes) return nullptr;
    Batch* b = &batches_[(oldest_ + inFlight_) % kBatchesInFlight];
    b->count = 0;
    b->bytes = 0;
    return b;
  }

  // Sends the batch Free gave to be prepared; last: no batch follows.
  void Submit(Batch* b, bool last) {
    ++inFlight_;
    inFlightBytes_ += b->bytes;
    if (threads_.empty() && last && inFlight_ == 1) {
      // The whole input in one batch: no thread pays off.
      for (size_t i = 0; i < b->count; ++i)
        PrepareRecord(registry_, &rules_, &check_, b->records[i], &b->prepared[i]);
      b->done = true;
      return;
    }
    if (threads_.empty()) {
      for (size_t i = 0; i < kWorkers; ++i) threads_.emplace_back([this] { Run(); });
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      b->done = false;
      queue_.push_back(b);
    }
    work_.notify_one();
  }

  // The oldest batch in flight once prepared, or null when none is in
  // flight (or, when wait is false, the oldest is not prepared yet).  It
  // stays the caller's until Release.
  Batch* Oldest(bool wait) {
    if (inFlight_ == 0) return nullptr;
    Batch* b = &batches_[oldest_];
    std::unique_lock<std::mutex> lock(mutex_);
    if (!wait && !b->done) return nullptr;
    done_.wait(lock, [b] { return b->done; });
    return b;
  }

  // Gives back the batch Oldest returned, for new records.
  void Release() {
    Batch& b = batches_[oldest_];
    inFlightBytes_ -= b.bytes;
    if (b.bytes > kKeepBatchBytes) {
      for (size_t i = 0; i < b.count; ++i) {
        b.records[i] = LdifRecord();
        b.prepared[i] = PreparedEntry();
      }
    }
    oldest_ = (oldest_ + 1) % kBatchesInFlight;
    --inFlight_;
  }

 private:
  void Run() {
    AttributeRules rules(registry_);  // the caches are not shared
    EntryCheck check(schema_);
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      Batch* b = queue_.front();
      queue_.pop_front();
      lock.unlock();
      for (size_t i = 0; i < b->count; ++i)
        PrepareRecord(registry_, &rules, &check, b->records[i], &b->prepared[i]);
      lock.lock();
      b->done = true;
      done_.notify_one();
    }
  }

  StoreRegistry* registry_;
  const EntrySchema* schema_;
  AttributeRules rules_;  // for a batch prepared on the caller's thread
  EntryCheck check_;
  Batch batches_[kBatchesInFlight];
  size_t oldest_ = 0;     // index of the oldest batch in flight
  size_t inFlight_ = 0;   // batches given out by Free and not yet released
  size_t inFlightBytes_ = 0;  // the bytes of those submitted
  std::vector<std::thread> threads_;
  // Below: shared, under mutex_ (and each in-flight batch's done).
  std::mutex mutex_;
  std::condition_variable work_;  // a batch is queued, or stopping_
  std::condition_variable done_;  // a batch is prepared
  std::deque<Batch*> queue_;
  bool stopping_ = false;
};

class Loader {
 public:
  // inputPath: the file being loaded, read again to name the line of a DN
  // given twice ("" for an input that cannot be read again, whose lines the
  // load keeps instead), with readerOptions.
  Loader(DbLogon* logon, bool classRules, LoadSummary* summary, std::string inputPath = {},
         LdifReaderOptions readerOptions = {})
      : logon_(logon),
        lookup_(logon),
        summary_(summary),
        classRules_(classRules),
        inputPath_(std::move(inputPath)),
        readerOptions_(readerOptions),
        prints_(inputPath_.empty()) {}

  // Reads what the load needs of the store: schema, catalogs, the root
  // entry and its naming contexts, the entry ids in use.
  bool ReadStore(std::string* error);
  const std::vector<std::string>& catalogs() const { return registry_.catalogs(); }
  // The store held no user entries before this load.
  bool freshStore() const { return !askStore_; }
  StoreRegistry* registry() { return &registry_; }
  // The rules of every entry (after ReadStore).
  const EntrySchema* entrySchema() const { return entrySchema_.get(); }
  // Takes a prepared record, in input order: false with the record's
  // fault (DN faults first, then a DN in use already, then an entry
  // outside every suffix, then a missing parent, then the first bad value
  // or broken schema rule).  Otherwise entry gets the next entry id.
  bool Admit(PreparedEntry* prepared, std::string* error);

 private:
  // Where the entry of a tree key is: in the store before this load (with
  // its id), earlier in this load (with its input line, kLineUnknown when
  // not known), or nowhere.
  enum class Where { kNowhere, kStore, kLoad };
  // The entry of key (print: its fingerprint).  before: the line of a
  // record whose own key this is, for which a print of this load is
  // checked against the input read again, when it can be; 0 for a parent.
  // *shared: the print is this load's, the key is not (a new entry of key
  // goes to collided_).  False with *error.
  bool Known(const std::string& key, const std::string& rdn, const std::string& parentDn,
             uint64_t print, uint64_t before, Where* where, int32_t* id, uint64_t* line,
             bool* shared, std::string* error);
  // Reads the input again up to line before for the first record of key:
  // *found with its *line; not found (with the whole input up to before
  // read as it was the first time), the key is new.
  void FirstLine(const std::string& key, uint64_t before, bool* found, uint64_t* line);
  // ndn is a naming context of the store or below one.
  bool BelowSuffix(const std::string& ndn) const;

  DbLogon* logon_;
  StoreRegistry registry_;
  std::unique_ptr<EntrySchema> entrySchema_;
  DnLookup lookup_;
  LoadSummary* summary_;
  bool classRules_;
  int32_t firstId_ = kFirstUserEntryId;  // of this load's entries
  int32_t nextId_ = kFirstUserEntryId;
  // With user entries in the store already, lookups that miss prints_ ask
  // the store (through its DN index); otherwise prints_ and storeEntries_
  // hold every entry there is.
  bool askStore_ = false;
  // An entry's input line where it is not known: the input is read again
  // and the line is past 32 bits, or the lines are kept and it is past them.
  static constexpr uint32_t kLineUnknown = 0;
  std::string inputPath_;
  LdifReaderOptions readerOptions_;
  // This load's entries by the fingerprint of their tree key; the rows
  // written may still wait in a bulk stream, where the store does not see
  // them yet.  The chance that two DNs of a load share a print is about
  // n * n / 2^65 for n entries (3 million: 2.4e-7).  Where the input is read
  // again, a DN whose print is taken is looked for in the input before it:
  // found, it is the DN given twice and that is its first line; not found,
  // the prints merely met, and the DN goes to collided_, so a shared print
  // refuses nothing.  Where the lines are kept instead, a shared print
  // refuses the load as a DN given twice (naming the line of the other one),
  // and a new run draws a new key.  The parent check asks the prints alone:
  // a missing parent is taken for present only when its print is one of the
  // n entries' before it (at most n / 2^64 for each such entry: 1.6e-13).
  KeyPrint print_;
  KeyPrints prints_;
  // This load's entries whose print another DN of the load has, exactly,
  // with their lines.
  std::unordered_map<std::string, uint64_t> collided_;
  // A fresh store's own entries (the root, the schema, the catalogs), exactly.
  std::unordered_map<std::string, int32_t> storeEntries_;
  // The store's entries found last, exactly, up to kRecentEntries (then
  // forgotten all at once): the parents a load's entries share.
  static constexpr size_t kRecentEntries = 4096;
  std::unordered_map<std::string, int32_t> recent_;
  void Remember(std::string key, int32_t id) {
    if (recent_.size() >= kRecentEntries) recent_.clear();
    recent_.emplace(std::move(key), id);
  }
  std::set<std::string> contexts_;  // normalized naming contexts
  std::unordered_set<int32_t> suffixedParents_;  // store entries found below a suffix
  std::string suffixes_;            // the naming contexts as written, for messages
};

bool Loader::ReadStore(std::string* error) {
  std::vector<std::vector<std::string>> rows;
  if (!EntryValues(logon_, kSubschemaRdn, kStoreRootParent, &rows, error)) return false;
  if (rows.empty()) {
    *error = "the store has no cn=subschemasubentry entry; was it made by korvex-store init?";
    return false;
  }
  std::vector<SchemaDefinition> definitions;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string& name = rows[i][0];
    if (name == kAttributeTypesAttr || name == kObjectClassesAttr || name == kMatchingRulesAttr)
      definitions.push_back({name, rows[i][1], "cn=subschemasubentry value " + std::to_string(i + 1)});
  }
  if (!registry_.Build(definitions, error)) return false;

  if (!EntryValues(logon_, kCatalogsRdn, kStoreRootParent, &rows, error)) return false;
  std::vector<std::string> catalogs;
  for (const auto& row : rows) {
    if (row[0] != "krvxindexedattribute") continue;
    std::string problem;
    const std::string name = CatalogName(row[1], &problem);
    if (name.empty()) {
      *error = "the store's cn=catalogs names " + Quoted(row[1]) + ": " + problem;
      return false;
    }
    catalogs.push_back(name);
  }
  registry_.SetCatalogs(catalogs);
  entrySchema_ = std::make_unique<EntrySchema>(&registry_, classRules_);

  int64_t value = 0;
  bool found = false;
  if (!QueryInt(logon_, "SELECT entryid FROM ct_dn WHERE rdn = :rdn AND parentdn = :pdn",
                {{":rdn", kStoreRootRdn}, {":pdn", kStoreRootParent}}, &value, &found, error))
    return false;
  if (!found) {
    *error = "the store has no root entry; was it made by korvex-store init?";
    return false;
  }
  if (!EntryValues(logon_, kStoreRootRdn, kStoreRootParent, &rows, error)) return false;
  for (const auto& row : rows) {
    std::string ndn;
    if (row[0] != "namingcontexts" || NormalizeDn(&registry_, row[1], &ndn) != GSL_SUCCESS ||
        !contexts_.insert(ndn).second)
      continue;
    suffixes_ += (suffixes_.empty() ? "" : "; ") + row[1];
  }

  if (!HighestEntryId(logon_, &value, error)) return false;
  nextId_ = static_cast<int32_t>(std::max<int64_t>(kFirstUserEntryId, value + 1));
  firstId_ = nextId_;
  askStore_ = value >= kFirstUserEntryId;
  if (askStore_) return lookup_.Prepare(error);
  SqlStatement all(logon_);
  DbRc rc = all.Parse("SELECT entryid, rdn, parentdn FROM ct_dn");
  if (rc == kDbOk) rc = all.FetchAll(3, &rows);
  if (rc != kDbOk) {
    *error = DbFailure(*logon_, rc, "cannot read the store's entries");
    return false;
  }
  for (const auto& row : rows) storeEntries_.emplace(TreeKey(row[1], row[2]), std::atoi(row[0].c_str()));
  return true;
}

bool Loader::Known(const std::string& key, const std::string& rdn, const std::string& parentDn,
                   uint64_t print, uint64_t before, Where* where, int32_t* id, uint64_t* line,
                   bool* shared, std::string* error) {
  *where = Where::kNowhere;
  *line = kLineUnknown;
  *shared = false;
  if (const auto it = collided_.empty() ? collided_.end() : collided_.find(key);
      it != collided_.end()) {
    *where = Where::kLoad;
    *line = it->second;
    return true;
  }
  // The prints first: they answer nearly every lookup.  A print of this
  // load's that a store entry's key shares answers a parent lookup rightly
  // (it is there either way).
  if (uint32_t kept = kLineUnknown; prints_.Find(print, &kept)) {
    if (before == 0 || inputPath_.empty()) {
      *where = Where::kLoad;
      *line = kept;
      return true;
    }
    bool found = false;
    FirstLine(key, before, &found, line);
    if (found) {
      *where = Where::kLoad;
      return true;
    }
    *shared = true;
  }
  if (const auto it = storeEntries_.find(key); it != storeEntries_.end()) {
    *where = Where::kStore;
    *id = it->second;
    return true;
  }
  if (!askStore_) return true;
  if (const auto it = recent_.find(key); it != recent_.end()) {
    *where = Where::kStore;
    *id = it->second;
    return true;
  }
  bool found = false;
  if (!lookup_.Find(rdn, parentDn, &found, id, error)) return false;
  if (found) {
    *where = Where::kStore;
    Remember(key, *id);
  }
  return true;
}

void Loader::FirstLine(const std::string& key, uint64_t before, bool* found, uint64_t* line) {
  *found = false;
  std::ifstream in(inputPath_, std::ios::binary);
  LdifReader reader(in, readerOptions_);
  LdifRecord record;
  std::string fault, dn, ndn, rdn, parentDn, parentNdn;
  while (in && reader.Next(&record, &fault) == LdifResult::kRecord) {
    if (record.line >= before) return;
    const char* why = nullptr;
    if (gslsbzPrettyDN(record.dn, &dn, &why) != GSL_SUCCESS ||
        NormalizeDn(&registry_, dn, &ndn) != GSL_SUCCESS || ndn.empty() ||
        !TreeForm(ndn, &rdn, &parentDn, &parentNdn) || TreeKey(rdn, parentDn) != key)
      continue;
    *found = true;
    *line = record.line;
    return;
  }
  // The input no longer reads as it did: the record stays a DN given twice,
  // its first line unknown.
  *found = true;
  *line = kLineUnknown;
}

bool Loader::BelowSuffix(const std::string& ndn) const {
  std::string at = ndn, rdn, parentDn, parent;
  while (!at.empty()) {
    if (contexts_.count(at) != 0) return true;
    if (!TreeForm(at, &rdn, &parentDn, &parent)) return false;
    at = std::move(parent);
  }
  return false;
}

bool Loader::Admit(PreparedEntry* prepared, std::string* error) {
  PreparedEntry& p = *prepared;
  StoredEntry& stored = p.entry;
  auto fail = [&](const std::string& what) {
    *error = RecordFault(p.line, what, p.dn);
    return false;
  };
  if (!p.dnFault.empty()) {
    *error = p.dnFault;
    return false;
  }
  Where where = Where::kNowhere;
  int32_t id = 0;
  uint64_t line = kLineUnknown;
  bool shared = false;
  const uint64_t print = print_(p.key);
  if (!Known(p.key, stored.rdn, stored.parentDn, print, std::max<uint64_t>(p.line, 1), &where, &id,
             &line, &shared, error))
    return false;
  if (where == Where::kStore) return fail("duplicate DN: an entry with this DN exists already in the store");
  if (where == Where::kLoad) {
    return fail("duplicate DN: an entry with this DN exists already, " +
                (line == kLineUnknown ? std::string("earlier in the input") : "on line " + std::to_string(line)));
  }
  // Every entry lies below a naming context of the root entry, as a
  // directory server holds it; an entry above or beside them would
  // otherwise start a tree of its own that no server takes back.
  auto outside = [&] {
    return fail("outside every suffix: the entry is not below any suffix of the store (" +
                (suffixes_.empty() ? std::string("it has none") : suffixes_) +
                "); add the suffix with korvex-store init --suffix or fix the DN");
  };
  if (contexts_.count(p.ndn) == 0) {
    if (p.parentNdn.empty()) return outside();
    if (!p.parentFormed) return fail("the DN is malformed");
    bool ignored = false;
    if (!Known(p.parentKey, p.parentRdn, p.parentParentDn, print_(p.parentKey), 0, &where, &id,
               &line, &ignored, error))
      return false;
    // A parent of this load passed this test itself, a parent in the store
    // is tested once.
    const bool tested =
        where == Where::kLoad || (where == Where::kStore && suffixedParents_.count(id) != 0);
    if (!tested && !BelowSuffix(p.parentNdn)) return outside();
    if (!tested && where == Where::kStore) suffixedParents_.insert(id);
    if (where == Where::kNowhere)
      return fail("the parent " + Quoted(p.parentNdn) +
                  " is neither in the store nor earlier in the input");
  }
  if (!p.valueFault.empty()) {
    *error = p.valueFault;
    return false;
  }
  if (nextId_ == INT32_MAX) return fail("the store has no entry id left");
  stored.id = nextId_++;
  if (shared) {
    collided_.emplace(p.key, p.line);
  } else {
    prints_.Add(print, p.line <= UINT32_MAX ? static_cast<uint32_t>(p.line) : kLineUnknown);
  }
  ++summary_->entries;
  summary_->values += stored.values.size();
  return true;
}

// The load's pipeline: reads the records of in in batches, has them
// prepared on the pool's threads, admits them in input order and hands the
// admitted entries to writer (through a thread of its own into a fresh
// store).  False with the first fault, the rows not yet written dropped.
bool RunPipeline(std::istream& in, const LoadOptions& options, Loader* loader, RowWriter* writer,
                 std::string* error) {
  LdifReader reader(in, LdifReaderOptions{options.allowFileUrls});
  // Into a fresh store the loader never asks the store, so the rows can be
  // written on a thread of their own.
  EntrySink sink(writer, loader->freshStore());
  PreparePool pool(loader->registry(), loader->entrySchema());
  // Admits the prepared batch in input order and hands its entries on.
  auto admit = [&](PreparePool::Batch* b) {
    for (size_t i = 0; i < b->count; ++i) {
      StoredEntry& entry = b->prepared[i].entry;
      if (!loader->Admit(&b->prepared[i], error)) {
        sink.Abandon(error);
        return false;
      }
      if (!sink.Add(&entry, error)) return sink.End(error);
    }
    pool.Release();
    return true;
  };
  // A fault of the reader comes after those of the records before it.
  std::string readFault;
  bool ended = false;
  while (!ended) {
    PreparePool::Batch* b = pool.Free();
    if (b == nullptr) {
      if (!admit(pool.Oldest(true))) return false;
      continue;
    }
    while (b->count < PreparePool::kBatchRecords && b->bytes < PreparePool::kBatchBytes) {
      const LdifResult r = reader.Next(&b->records[b->count], &readFault);
      if (r == LdifResult::kRecord) {
        b->bytes += b->records[b->count++].bytes;
        continue;
      }
      if (r == LdifResult::kEnd && in.bad()) readFault = "the input could not be read to its end";
      if (r == LdifResult::kError && readFault.empty()) readFault = "the input cannot be read";
      ended = true;
      break;
    }
    pool.Submit(b, ended);
    while (PreparePool::Batch* ready = pool.Oldest(false)) {
      if (!admit(ready)) return false;
    }
  }
  while (PreparePool::Batch* ready = pool.Oldest(true)) {
    if (!admit(ready)) return false;
  }
  if (!readFault.empty()) {
    *error = readFault;
    sink.Abandon(error);
    return false;
  }
  return sink.End(error);
}

// Logons that read the samples of ANALYZE after a PostgreSQL load side by
// side: one backend samples table after table (2.1 s after 1M entries), and
// the attribute table alone is about a third of it.
constexpr size_t kAnalyzeLogons = 4;

// ANALYZE of the store's tables (schemas public and system), the largest
// first, spread over kAnalyzeLogons logons: logon and further ones opened
// with connect.  False with the first failure of a statement.
bool RefreshStatistics(DbLogon* logon, const std::string& connect, std::string* error) {
  SqlStatement list(logon);
  std::vector<std::vector<std::string>> tables;
  DbRc rc = list.Parse(
      "SELECT quote_ident(n.nspname) || '.' || quote_ident(c.relname), "
      "pg_catalog.pg_relation_size(c.oid) FROM pg_catalog.pg_class c, pg_catalog.pg_namespace n "
      "WHERE n.oid = c.relnamespace AND c.relkind = 'r' AND n.nspname IN ('public', 'system') "
      "ORDER BY 2 DESC");
  if (rc == kDbOk) rc = list.FetchAll(2, &tables);
  if (rc != kDbOk) {
    *error = DbFailure(*logon, rc, "cannot list the store's tables");
    return false;
  }
  // Each table to the logon with the least to read so far.
  std::vector<std::string> statements(std::min(kAnalyzeLogons, std::max<size_t>(tables.size(), 1)));
  std::vector<int64_t> bytes(statements.size(), 0);
  for (const auto& table : tables) {
    const size_t k = static_cast<size_t>(std::min_element(bytes.begin(), bytes.end()) - bytes.begin());
    statements[k] += (statements[k].empty() ? "ANALYZE " : ", ") + table[0];
    bytes[k] += std::max<int64_t>(1, std::atoll(table[1].c_str()));
  }
  std::vector<std::string> failures(statements.size());
  // A share whose logon cannot be had (the server near its connection
  // limit) is read on the load's logon afterwards.
  std::vector<char> unread(statements.size(), 0);
  auto analyze = [&](DbLogon* on, size_t k) {
    if (!statements[k].empty()) ExecSql(on, statements[k], &failures[k]);
  };
  std::vector<std::thread> threads;
  for (size_t k = 1; k < statements.size(); ++k) {
    threads.emplace_back([&, k] {
      DbLogon other{};
      std::string ignored;
      if (!AdminLogon(&other, connect, false, &ignored)) {
        unread[k] = 1;
        return;
      }
      analyze(&other, k);
      dbcLogoff(&other);
    });
  }
  analyze(logon, 0);
  for (std::thread& t : threads) t.join();
  for (size_t k = 1; k < statements.size(); ++k) {
    if (unread[k]) analyze(logon, k);
  }
  for (const std::string& f : failures) {
    if (f.empty()) continue;
    *error = f;
    return false;
  }
  return true;
}


// Loads into one store run one after another, and an upgrade with them: ids
// are taken from the highest in use.  SQLite's write transaction already
// holds the store.  REQUIRES: inside dbcBegin.
bool LockStoreWriters(DbLogon* logon, std::string* error) {
  return dbcEngine(logon) != DbEngine::kPostgres ||
         ExecSql(logon, std::string("LOCK TABLE ") + kStoreEntryTable + " IN EXCLUSIVE MODE",
                 error);
}

// The engine path of a load, and its set-up and tear-down around the
// pipeline.  Into a store without user entries: on SQLite the store's bulk
// write mode and the indexes built once after the rows; on PostgreSQL the
// rows into staged copies of the tables where the store allows it (else
// into the tables, the indexes built after them).  On PostgreSQL every
// load ends with fresh planner statistics.
class EnginePath {
 public:
  EnginePath(DbLogon* logon, const LoadOptions& options, LoadSummary* summary)
      : logon_(logon), options_(options), summary_(summary) {}

  // Before the transaction.
  bool BeforeTransaction(std::string* error) {
    // A load into a store without user entries writes nearly every page of
    // the store anew: the store is told so (on SQLite it then writes each page
    // once, not twice).  Checked before the transaction, where the store's
    // mode can still change; a load started meanwhile only costs speed.
    int64_t highest = 0;
    if (!HighestEntryId(logon_, &highest, error)) return false;
    if (highest < kFirstUserEntryId) {
      if (const DbRc rc = dbcSetBulkWrite(logon_, true); rc != kDbOk) {
        *error = DbFailure(*logon_, rc, "cannot prepare the store for the load");
        return false;
      }
      bulk_ = true;
    }
    return true;
  }

  // With the store read by loader: chooses where the rows go.
  bool Begin(const Loader& loader, StagedLoad* staged, std::string* error) {
    staged_ = staged;
    catalogs_ = &loader.catalogs();
    // Into an empty store, indexes are built once after the rows; the loader
    // then finds entries by their prints alone, never through pn_dn.
    deferIndexes_ = loader.freshStore();
    // On PostgreSQL such a load goes into copies of the tables, on logons
    // side by side, where the store allows it.
    if (deferIndexes_ && dbcEngine(logon_) == DbEngine::kPostgres) {
      std::string note;
      if (!staged->Begin(logon_, options_.connect, *catalogs_, &note, error)) return false;
      if (!note.empty()) summary_->notes.push_back(note);
    }
    return !deferIndexes_ || staged->active() || DeferStoreIndexes(logon_, *catalogs_, error);
  }

  // Where the row writer sends the rows.  REQUIRES: Begin succeeded.
  RowRouting Routing() const { return staged_->active() ? staged_->Routing() : RowRouting(); }

  // Once every row is written: the staged copies put in place, or the
  // deferred indexes built.
  bool Finish(std::string* error) {
    if (staged_->active()) return staged_->Finish(error) && staged_->PutInPlace(logon_, error);
    return !deferIndexes_ || RebuildStoreIndexes(logon_, *catalogs_, error);
  }

  // After the transaction (committed when ok): the store's own mode back,
  // and on PostgreSQL fresh statistics.
  void AfterTransaction(bool ok) {
    if (bulk_ && dbcSetBulkWrite(logon_, false) != kDbOk && ok)
      summary_->notes.push_back(DbFailure(*logon_, logon_->lastError,
                                          "the store stays in its load mode until it is next opened"));
    if (ok && dbcEngine(logon_) == DbEngine::kPostgres && summary_->entries > 0) {
      // Fresh statistics keep the planner on the indexes after a bulk load.
      std::string problem;
      if (!RefreshStatistics(logon_, options_.connect, &problem))
        summary_->notes.push_back("the planner statistics were not updated: " + problem);
    }
  }

 private:
  DbLogon* logon_;
  const LoadOptions& options_;
  LoadSummary* summary_;
  bool bulk_ = false;  // the store's bulk write mode was set
  StagedLoad* staged_ = nullptr;
  const std::vector<std::string>* catalogs_ = nullptr;
  bool deferIndexes_ = false;
};

// One load in the open transaction: the engine path set up, the pipeline
// run, the path finished.
bool LoadAll(DbLogon* logon, const LoadOptions& options, std::istream& in, EnginePath* path,
             StagedLoad* staged, LoadSummary* summary, std::string* error) {
  if (!LockStoreWriters(logon, error)) return false;
  Loader loader(logon, options.schemaCheck, summary, options.inputPath,
                LdifReaderOptions{options.allowFileUrls});
  if (!loader.ReadStore(error)) return false;
  if (!path->Begin(loader, staged, error)) return false;
  // A store made before catalog rows carried attrseq gets rows without it.
  std::set<std::string> unsequenced;
  if (!UnsequencedCatalogs(logon, loader.catalogs(), &unsequenced, error)) return false;
  // SQLite: every entry gets its pack.  The triggers, which would otherwise
  // probe ds_entrypack for every value row (and drop the packs of entries
  // whose rows follow their packs), are away until the rows are in: the
  // transaction holds the store for writers meanwhile, and a failed load
  // rolls their removal back with everything else.  A store without all of
  // them keeps what it has; its packs are made whole by upgrade.
  PackState packs;
  if (!ReadPackState(logon, &packs, error)) return false;
  if (packs.table && !packs.complete()) {
    summary->notes.push_back(
        "the store lacks triggers of " + std::string(kStorePackTable) +
        ", so its packs may not match the entries: run korvex-store upgrade");
  }
  if (packs.complete() && !DropPackTriggers(logon, error)) return false;
  RowWriter writer(logon, path->Routing());
  if (!writer.Open(loader.catalogs(), error, unsequenced, packs.table)) return false;
  if (!RunPipeline(in, options, &loader, &writer, error)) return false;
  if (!writer.Close(error) || !path->Finish(error)) return false;
  return !packs.complete() || CreatePackTriggers(logon, error);
}

}  // namespace

namespace {

// Makes the catalogs in `catalogs` again from the store's values.
// REQUIRES: inside the upgrade's transaction; loader has read the store.
bool RebuildCatalogs(DbLogon* logon, Loader* loader, const std::set<std::string>& catalogs,
                     std::vector<std::string>* notes, std::string* error) {
  const DbEngine engine = dbcEngine(logon);
  std::map<std::string, int64_t> former;
  std::map<std::string, std::vector<std::string>> indexDdl;
  for (const std::string& name : catalogs) {
    bool found = false;
    if (!QueryInt(logon, "SELECT count(*) FROM " + CatalogTable(name), {}, &former[name], &found,
                  error))
      return false;
    std::vector<std::string> ddl = LoadedTableDdl(engine, CatalogTable(name));
    // The table first, its indexes once its rows are in.
    indexDdl[name].assign(ddl.begin() + 1, ddl.end());
    if (engine == DbEngine::kPostgres) {
      // Filled again in place (see CatalogRefillDdl), keeping its rights.
      for (const std::string& sql : CatalogRefillDdl(name)) {
        if (!ExecSql(logon, sql, error)) return false;
      }
      indexDdl[name].insert(indexDdl[name].begin(), CatalogRefillEndDdl(name));
      continue;
    }
    // A SQLite reader keeps the file as it was, its tables included.
    if (!ExecSql(logon, "DROP TABLE " + CatalogTable(name), error) ||
        !ExecSql(logon, ddl[0], error))
      return false;
  }
  std::map<std::string, std::unique_ptr<DbBulk>> streams;
  auto closeAll = [&](bool report) {
    bool ok = true;
    for (auto& [name, bulk] : streams) {
      if (bulk->state == nullptr) continue;
      const DbRc rc = dbcBulkClose(bulk.get());
      if (rc != kDbOk && report && ok) {
        *error = DbFailure(*logon, rc, "the store refused rows of " + CatalogTable(name));
        ok = false;
      }
    }
    return ok;
  };
  std::map<std::string, int64_t> rows;
  for (const std::string& name : catalogs) {
    auto bulk = std::make_unique<DbBulk>();
    const std::string_view columns[] = {kStoreEntryIdColumn, kStoreSequenceColumn,
                                        kStoreCatalogValueColumn};
    if (const DbRc rc = dbcBulkOpen(bulk.get(), logon, CatalogTable(name), columns); rc != kDbOk) {
      *error = DbFailure(*logon, rc, "cannot write to " + CatalogTable(name));
      closeAll(false);
      return false;
    }
    streams.emplace(name, std::move(bulk));
    rows[name] = 0;
  }

  // Every text value in entry order, each entry's DN (sequence 0) first.
  StoreValueScan scan(logon);
  DbRc rc = scan.Start(
      "SELECT entryid, attrseq, attrkind, attrname, attrval, attrver FROM ds_attrstore WHERE "
      "attrval IS NOT NULL ORDER BY entryid, attrseq");
  StoreRegistry* registry = loader->registry();
  AttributeRules rules(registry);
  int32_t entry = 0;
  std::string ndn;
  StoreValueScan::Row v;
  while (rc == kDbOk && scan.Next(&v)) {
    if (v.cut) {
      *error = "entry " + std::to_string(v.entry) + ": a value is longer than the store keeps";
      closeAll(false);
      return false;
    }
    const std::string name(v.name);
    std::string value(v.value);
    if (v.entry != entry || name == kEntryDnAttribute) {
      entry = v.entry;
      ndn.clear();
      if (name == kEntryDnAttribute && NormalizeDn(registry, value, &ndn) != GSL_SUCCESS) {
        *error = "entry " + std::to_string(entry) + ": its DN does not normalize";
        closeAll(false);
        return false;
      }
      if (name == kEntryDnAttribute) continue;
    }
    // As a load stores the value: the catalog and the normalized form.
    StoredValue stored;
    std::string problem;
    bool prepared = false;
    if (entry < kFirstUserEntryId) {
      prepared = PrepareSystemValue(registry, ndn, name, std::move(value), &stored, &problem);
    } else if (const AttributeRule* rule = rules.Find(name, &problem)) {
      prepared = PrepareUserValue(registry, ndn, *rule, std::move(value), &stored, &problem);
    }
    if (!prepared) {
      *error = "entry " + std::to_string(entry) + ": " + problem;
      closeAll(false);
      return false;
    }
    auto it = streams.find(stored.catalog);
    if (stored.catalog.empty() || it == streams.end()) continue;
    const DbBulkValue row[] = {DbBulkValue::Int(entry),
                               DbBulkValue::Int(CatalogSequence(stored, v.sequence)),
                               DbBulkValue::Text(stored.normalized)};
    if (const DbRc added = dbcBulkAdd(it->second.get(), row); added != kDbOk) {
      *error =
          DbFailure(*logon, added, "the store refused rows of " + CatalogTable(stored.catalog));
      closeAll(false);
      return false;
    }
    ++rows[stored.catalog];
  }
  if (rc == kDbOk) rc = scan.rc();
  if (rc != kDbNoData) {
    *error = DbFailure(*logon, rc, "cannot read the store's values");
    closeAll(false);
    return false;
  }
  if (!closeAll(true)) return false;
  for (const std::string& name : catalogs) {
    if (rows[name] != former[name]) {
      *error = CatalogTable(name) + " held " + std::to_string(former[name]) +
               " rows, but the store's values give " + std::to_string(rows[name]) +
               ": the store is left as it was";
      return false;
    }
    for (const std::string& sql : indexDdl[name]) {
      if (!ExecSql(logon, sql, error)) return false;
    }
    notes->push_back(CatalogTable(name) + ": " + std::to_string(rows[name]) +
                     " rows with their values' sequence");
  }
  return true;
}

}  // namespace

bool RunUpgrade(const std::string& connect, std::vector<std::string>* notes, std::string* error) {
  DbLogon logon{};
  if (!AdminLogon(&logon, connect, false, error)) return false;
  bool present = false;
  bool ok = StoreHasSchema(&logon, &present, error);
  if (ok && !present) {
    *error = "the store has no directory tables; run korvex-store init first";
    ok = false;
  }
  if (ok) {
    if (const DbRc rc = dbcBegin(&logon); rc != kDbOk) {
      *error = DbFailure(logon, rc, "cannot start a transaction");
      ok = false;
    } else {
      LoadSummary summary;
      Loader loader(&logon, false, &summary);
      std::set<std::string> unsequenced;
      // Loads wait for it, as they wait for one another.
      ok = LockStoreWriters(&logon, error) && loader.ReadStore(error) &&
           UnsequencedCatalogs(&logon, loader.catalogs(), &unsequenced, error);
      bool packed = false;
      try {
        if (ok && unsequenced.empty()) notes->push_back("every catalog has its values' sequence already");
        if (ok && !unsequenced.empty())
          ok = RebuildCatalogs(&logon, &loader, unsequenced, notes, error);
        if (ok) ok = UpgradePacks(&logon, notes, &packed, error);
      } catch (const std::bad_alloc&) {
        *error = "out of memory";
        ok = false;
      }
      const DbRc end =
          ok && (!unsequenced.empty() || packed) ? dbcCommit(&logon) : dbcRollback(&logon);
      if (ok && end != kDbOk) {
        *error = DbFailure(logon, end, "cannot commit the upgrade");
        ok = false;
      }
    }
  }
  if (ok && dbcEngine(&logon) == DbEngine::kPostgres) {
    // Fresh statistics keep the planner on the new indexes.
    std::string problem;
    if (!RefreshStatistics(&logon, connect, &problem))
      notes->push_back("the planner statistics were not updated: " + problem);
  }
  dbcLogoff(&logon);
  if (!ok) notes->clear();
  return ok;
}

bool RunLoad(const LoadOptions& options, std::istream& in, LoadSummary* summary,
             std::string* error) {
  DbLogon logon{};
  if (!AdminLogon(&logon, options.connect, false, error)) return false;
  bool present = false;
  bool ok = StoreHasSchema(&logon, &present, error);
  if (ok && !present) {
    *error = "the store has no directory tables; run korvex-store init first";
    ok = false;
  }
  EnginePath path(&logon, options, summary);
  if (ok) ok = path.BeforeTransaction(error);
  if (ok) {
    if (const DbRc rc = dbcBegin(&logon); rc != kDbOk) {
      *error = DbFailure(logon, rc, "cannot start a transaction");
      ok = false;
    } else {
      StagedLoad staged;
      try {
        ok = LoadAll(&logon, options, in, &path, &staged, summary, error);
      } catch (const std::bad_alloc&) {
        // Every record is bounded (ldif_reader.h), and so are the batches
        // in flight; what is left is a process given less memory than that.
        *error = "out of memory: the load needs more memory than this process may have";
        ok = false;
      }
      const DbRc end = ok ? dbcCommit(&logon) : dbcRollback(&logon);
      if (ok && end != kDbOk) {
        *error = DbFailure(logon, end, "cannot commit the load");
        ok = false;
      }
      staged.End(ok, &summary->notes);
    }
  }
  path.AfterTransaction(ok);
  dbcLogoff(&logon);
  if (!ok) {
    // Nothing was loaded; the notes say what a failure may have left.
    std::vector<std::string> notes = std::move(summary->notes);
    *summary = LoadSummary();
    summary->notes = std::move(notes);
  }
  return ok;
}

}  // namespace korvex_store
