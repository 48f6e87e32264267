// korvex-store load.
#include "store_load.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "korvex/gsldp.h"
#include "ldif_reader.h"
#include "store_init.h"
#include "store_registry.h"
#include "store_rows.h"
#include "store_schema.h"
#include "store_sql.h"
#include "store_values.h"

namespace korvex_store {
namespace {

constexpr char kSubschemaRdn[] = "cn=subschemasubentry";
constexpr char kCatalogsRdn[] = "cn=catalogs";

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// A map key for an entry's tree form (neither part holds a NUL).
std::string TreeKey(const std::string& rdn, const std::string& parentDn) {
  std::string key = rdn;
  key.push_back('\0');
  key += parentDn;
  return key;
}

// (attrname, attrval) of the entry with the given tree form, in stored order.
bool EntryValues(DbLogon* logon, const char* rdn, const char* parentDn,
                 std::vector<std::vector<std::string>>* rows, std::string* error) {
  SqlStatement st(logon);
  DbRc rc = st.Parse(
      "SELECT store.attrname, store.attrval FROM ct_dn dn, ds_attrstore store WHERE dn.rdn = :rdn "
      "AND dn.parentdn = :pdn AND store.entryid = dn.entryid AND store.attrkind != 't' "
      "ORDER BY store.entryid");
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
    std::swap(filling_[used_++], *entry);
    return used_ < kPipeBatchEntries || Hand(false);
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
      for (const StoredEntry& entry : batch) {
        if (writer_->AddEntry(entry, &error)) continue;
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

class Loader {
 public:
  Loader(DbLogon* logon, LoadSummary* summary)
      : logon_(logon), rules_(&registry_), lookup_(logon), summary_(summary) {}

  // Reads what the load needs of the store: schema, catalogs, the root
  // entry and its naming contexts, the entry ids in use.
  bool ReadStore(std::string* error);
  const std::vector<std::string>& catalogs() const { return registry_.catalogs(); }
  // The store held no user entries before this load.
  bool freshStore() const { return !askStore_; }
  // Checks and normalizes one record into *stored (its values are moved
  // out of *record) and gives it the next entry id.
  bool Load(LdifRecord* record, StoredEntry* stored, std::string* error);
  // Adds the new naming contexts to the root entry.
  bool Finish(RowWriter* writer, std::string* error);

 private:
  bool Known(const std::string& rdn, const std::string& parentDn, bool* found, std::string* error);

  DbLogon* logon_;
  StoreRegistry registry_;
  AttributeRules rules_;  // after registry_, which it reads
  DnLookup lookup_;
  LoadSummary* summary_;
  int32_t rootId_ = 0;
  int32_t rootNextSeq_ = 1;
  int32_t nextId_ = kFirstUserEntryId;
  // With user entries in the store already, lookups that miss the map ask
  // the store; otherwise the map holds every entry there is.
  bool askStore_ = false;
  std::unordered_map<std::string, int32_t> known_;
  std::set<std::string> contexts_;  // normalized naming contexts
};

bool Loader::ReadStore(std::string* error) {
  std::vector<std::vector<std::string>> rows;
  if (!EntryValues(logon_, kSubschemaRdn, kRootParent, &rows, error)) return false;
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

  if (!EntryValues(logon_, kCatalogsRdn, kRootParent, &rows, error)) return false;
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

  int64_t value = 0;
  bool found = false;
  if (!QueryInt(logon_, "SELECT entryid FROM ct_dn WHERE rdn = :rdn AND parentdn = :pdn",
                {{":rdn", kRootRdn}, {":pdn", kRootParent}}, &value, &found, error))
    return false;
  if (!found) {
    *error = "the store has no root entry; was it made by korvex-store init?";
    return false;
  }
  rootId_ = static_cast<int32_t>(value);
  if (!QueryInt(logon_, "SELECT NVL(MAX(attrseq), 0) FROM ds_attrstore WHERE entryid = :id",
                {{":id", std::to_string(rootId_)}}, &value, &found, error))
    return false;
  rootNextSeq_ = static_cast<int32_t>(value) + 1;
  if (!EntryValues(logon_, kRootRdn, kRootParent, &rows, error)) return false;
  for (const auto& row : rows) {
    std::string ndn;
    if (row[0] == "namingcontexts" && NormalizeDn(&registry_, row[1], &ndn) == GSL_SUCCESS)
      contexts_.insert(ndn);
  }

  if (!QueryInt(logon_, "SELECT NVL(MAX(entryid), 0) FROM ct_dn", {}, &value, &found, error))
    return false;
  nextId_ = static_cast<int32_t>(std::max<int64_t>(kFirstUserEntryId, value + 1));
  askStore_ = value >= kFirstUserEntryId;
  if (askStore_) return lookup_.Prepare(error);
  SqlStatement all(logon_);
  DbRc rc = all.Parse("SELECT entryid, rdn, parentdn FROM ct_dn");
  if (rc == kDbOk) rc = all.FetchAll(3, &rows);
  if (rc != kDbOk) {
    *error = DbFailure(*logon_, rc, "cannot read the store's entries");
    return false;
  }
  for (const auto& row : rows) known_[TreeKey(row[1], row[2])] = std::atoi(row[0].c_str());
  return true;
}

bool Loader::Known(const std::string& rdn, const std::string& parentDn, bool* found,
                   std::string* error) {
  const std::string key = TreeKey(rdn, parentDn);
  if (known_.count(key) != 0) {
    *found = true;
    return true;
  }
  *found = false;
  if (!askStore_) return true;
  int32_t id = 0;
  if (!lookup_.Find(rdn, parentDn, found, &id, error)) return false;
  if (*found) known_[key] = id;
  return true;
}

bool Loader::Load(LdifRecord* in, StoredEntry* out, std::string* error) {
  const LdifRecord& record = *in;
  StoredEntry& stored = *out;
  auto fail = [&](uint64_t line, const std::string& what) {
    *error = "line " + std::to_string(line) + ": " + what + " (entry " + Quoted(record.dn) + ")";
    return false;
  };
  if (record.dn.find_first_not_of(' ') == std::string::npos)
    return fail(record.line, "the root entry is made by init and cannot be loaded");
  if (record.dn.size() > kStoreValueMax)
    return fail(record.line, "the DN is longer than " + std::to_string(kStoreValueMax) + " bytes");
  std::string ndn;
  if (const gslstatus st = NormalizeDn(&registry_, record.dn, &ndn); st != GSL_SUCCESS) {
    return fail(record.line, st == GSL_INVALID_DN ? "the DN is malformed"
                                                  : "the DN does not normalize (" + StatusText(st) + ")");
  }
  std::string parentNdn;
  if (ndn.empty() || !TreeForm(ndn, &stored.rdn, &stored.parentDn, &parentNdn))
    return fail(record.line, "the DN is malformed");
  if (stored.rdn.size() + stored.parentDn.size() > kStoreValueMax)
    return fail(record.line, "the normalized DN is longer than " + std::to_string(kStoreValueMax) +
                                 " bytes");
  bool found = false;
  if (!Known(stored.rdn, stored.parentDn, &found, error)) return false;
  if (found) return fail(record.line, "an entry with this DN exists already");
  const bool topLevel = parentNdn.empty();
  if (!topLevel && contexts_.count(ndn) == 0) {
    std::string prdn;
    std::string ppdn;
    if (!TreeForm(parentNdn, &prdn, &ppdn)) return fail(record.line, "the DN is malformed");
    if (!Known(prdn, ppdn, &found, error)) return false;
    if (!found) {
      // The usual first stumble: the top entry of a file is a suffix that
      // init was not told about.
      const std::string hint = summary_->entries == 0
                                   ? "; a naming context needs none: name it to init with --suffix"
                                   : "";
      return fail(record.line, "the parent " + Quoted(parentNdn) +
                                   " is neither in the store nor earlier in the input" + hint);
    }
  }

  // The entry is one written earlier: its values keep their room for these.
  size_t used = 0;
  for (LdifValue& v : in->values) {
    std::string problem;
    const AttributeRule* rule = rules_.Find(v.description, &problem);
    if (used == stored.values.size()) stored.values.emplace_back();
    StoredValue& value = stored.values[used++];
    if (rule == nullptr ||
        !PrepareUserValue(&registry_, ndn, *rule, std::move(v.value), &value, &problem))
      return fail(v.line, problem);
  }
  stored.values.resize(used);
  if (nextId_ == INT32_MAX) return fail(record.line, "the store has no entry id left");
  stored.id = nextId_++;
  known_[TreeKey(stored.rdn, stored.parentDn)] = stored.id;
  if (topLevel && contexts_.insert(ndn).second) summary_->newNamingContexts.push_back(record.dn);
  stored.dn = std::move(in->dn);
  ++summary_->entries;
  summary_->values += stored.values.size();
  return true;
}

bool Loader::Finish(RowWriter* writer, std::string* error) {
  std::vector<StoredValue> values;
  for (const std::string& dn : summary_->newNamingContexts) {
    StoredValue v;
    std::string problem;
    if (!PrepareSystemValue(&registry_, "", "namingcontexts", dn, &v, &problem)) {
      *error = "cannot add the naming context " + Quoted(dn) + ": " + problem;
      return false;
    }
    values.push_back(std::move(v));
  }
  return values.empty() || writer->AddValues(rootId_, rootNextSeq_, values, error);
}

bool LoadAll(DbLogon* logon, const LoadOptions& options, std::istream& in, LoadSummary* summary,
             std::string* error) {
  // Loads into one store run one after another: ids are taken from the
  // highest in use.  SQLite's write transaction already holds the store.
  if (dbcEngine(logon) == DbEngine::kPostgres &&
      !ExecSql(logon, "LOCK TABLE ct_dn IN EXCLUSIVE MODE", error))
    return false;
  Loader loader(logon, summary);
  if (!loader.ReadStore(error)) return false;
  // Into an empty store, indexes are built once after the rows; the loader
  // then finds entries in its map alone, never through pn_dn.
  const bool deferIndexes = loader.freshStore();
  if (deferIndexes && !DeferStoreIndexes(logon, loader.catalogs(), error)) return false;
  RowWriter writer(logon);
  if (!writer.Open(loader.catalogs(), error)) return false;
  LdifReader reader(in, LdifReaderOptions{options.allowFileUrls});
  // Into a fresh store the loader never asks the store, so the rows can be
  // written on a thread of their own.
  EntrySink sink(&writer, loader.freshStore());
  LdifRecord record;
  StoredEntry entry;
  while (true) {
    const LdifResult r = reader.Next(&record, error);
    if (r == LdifResult::kEnd) break;
    if (r == LdifResult::kError || !loader.Load(&record, &entry, error)) {
      sink.Abandon(error);
      return false;
    }
    if (!sink.Add(&entry, error)) return sink.End(error);
  }
  if (in.bad()) {
    *error = "the input could not be read to its end";
    sink.Abandon(error);
    return false;
  }
  return sink.End(error) && loader.Finish(&writer, error) && writer.Close(error) &&
         (!deferIndexes || RebuildStoreIndexes(logon, loader.catalogs(), error));
}

}  // namespace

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
  // A load into a store without user entries writes nearly every page of
  // the store anew: the store is told so (on SQLite it then writes each page
  // once, not twice).  Checked before the transaction, where the store's
  // mode can still change; a load started meanwhile only costs speed.
  bool bulk = false;
  if (ok) {
    int64_t highest = 0;
    bool found = false;
    ok = QueryInt(&logon, "SELECT NVL(MAX(entryid), 0) FROM ct_dn", {}, &highest, &found, error);
    if (ok && highest < kFirstUserEntryId) {
      if (const DbRc rc = dbcSetBulkWrite(&logon, true); rc != kDbOk) {
        *error = DbFailure(logon, rc, "cannot prepare the store for the load");
        ok = false;
      }
      bulk = true;
    }
  }
  if (ok) {
    if (const DbRc rc = dbcBegin(&logon); rc != kDbOk) {
      *error = DbFailure(logon, rc, "cannot start a transaction");
      ok = false;
    } else {
      ok = LoadAll(&logon, options, in, summary, error);
      const DbRc end = ok ? dbcCommit(&logon) : dbcRollback(&logon);
      if (ok && end != kDbOk) {
        *error = DbFailure(logon, end, "cannot commit the load");
        ok = false;
      }
    }
  }
  if (bulk && dbcSetBulkWrite(&logon, false) != kDbOk && ok)
    summary->notes.push_back(DbFailure(logon, logon.lastError,
                                       "the store stays in its load mode until it is next opened"));
  if (ok && dbcEngine(&logon) == DbEngine::kPostgres && summary->entries > 0) {
    // Fresh statistics keep the planner on the indexes after a bulk load.
    std::string problem;
    if (!ExecSql(&logon, "ANALYZE", &problem))
      summary->notes.push_back("the planner statistics were not updated: " + problem);
  }
  dbcLogoff(&logon);
  if (!ok) *summary = LoadSummary();
  return ok;
}

}  // namespace korvex_store
