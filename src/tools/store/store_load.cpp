// korvex-store load.
#include "store_load.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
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

class Loader {
 public:
  Loader(DbLogon* logon, LoadSummary* summary) : logon_(logon), lookup_(logon), summary_(summary) {}

  // Reads what the load needs of the store: schema, catalogs, the root
  // entry and its naming contexts, the entry ids in use.
  bool ReadStore(std::string* error);
  const std::vector<std::string>& catalogs() const { return registry_.catalogs(); }
  // The store held no user entries before this load.
  bool freshStore() const { return !askStore_; }
  bool Load(const LdifRecord& record, RowWriter* writer, std::string* error);
  // Adds the new naming contexts to the root entry.
  bool Finish(RowWriter* writer, std::string* error);

 private:
  bool Known(const std::string& rdn, const std::string& parentDn, bool* found, std::string* error);

  DbLogon* logon_;
  StoreRegistry registry_;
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

bool Loader::Load(const LdifRecord& record, RowWriter* writer, std::string* error) {
  const std::string entry = " (entry " + Quoted(record.dn) + ")";
  auto fail = [&](uint64_t line, const std::string& what) {
    *error = "line " + std::to_string(line) + ": " + what + entry;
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
  StoredEntry stored;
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

  for (const LdifValue& v : record.values) {
    AttributeName name;
    std::string problem;
    StoredValue value;
    if (!SplitDescription(v.description, &name, &problem) ||
        !PrepareUserValue(&registry_, ndn, name, v.value, &value, &problem))
      return fail(v.line, problem);
    stored.values.push_back(std::move(value));
  }
  if (nextId_ == INT32_MAX) return fail(record.line, "the store has no entry id left");
  stored.id = nextId_++;
  stored.dn = record.dn;
  known_[TreeKey(stored.rdn, stored.parentDn)] = stored.id;
  if (topLevel && contexts_.insert(ndn).second) summary_->newNamingContexts.push_back(record.dn);
  if (!writer->AddEntry(stored, error)) return false;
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
  while (true) {
    LdifRecord record;
    const LdifResult r = reader.Next(&record, error);
    if (r == LdifResult::kError) return false;
    if (r == LdifResult::kEnd) break;
    if (!loader.Load(record, &writer, error)) return false;
  }
  if (in.bad()) {
    *error = "the input could not be read to its end";
    return false;
  }
  return loader.Finish(&writer, error) && writer.Close(error) &&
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
