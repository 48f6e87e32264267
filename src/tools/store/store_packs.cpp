// The packs' part of korvex-store upgrade.
#include "store_packs.h"

#include "korvex/store_layout.h"
#include "korvex/store_pack.h"
#include "korvex/store_value_scan.h"
#include "store_schema.h"
#include "store_sql.h"

namespace korvex_store {
namespace {

struct PackCounts {
  uint64_t written = 0;
  uint64_t unpacked = 0;  // entries left without a pack
};

// Packs every entry without a pack from its ds_attrstore rows.
bool WriteMissingPacks(DbLogon* logon, PackCounts* counts, std::string* error) {
  DbBulk bulk{};
  const std::string_view columns[] = {kStoreEntryIdColumn, kStorePackColumn};
  if (const DbRc rc = dbcBulkOpen(&bulk, logon, kStorePackTable, columns); rc != kDbOk) {
    *error = DbFailure(*logon, rc, std::string("cannot write to ") + kStorePackTable);
    return false;
  }
  // Every value row of the entries without a pack, in entry order: the
  // table's own key order, read without a sort.
  StoreValueScan scan(logon);
  DbRc rc = scan.Start(
      "SELECT store.entryid, store.attrseq, store.attrkind, store.attrname, store.attrval, "
      "store.attrver FROM ds_attrstore store WHERE NOT EXISTS (SELECT 1 FROM ds_entrypack pack "
      "WHERE pack.entryid = store.entryid) ORDER BY store.entryid, store.attrseq");
  StorePackWriter pack;
  int32_t entry = 0;
  bool open = false;   // an entry's rows are being read
  bool exact = false;  // and its pack holds them exactly so far
  auto finish = [&]() {
    if (!open) return kDbOk;
    open = false;
    if (!exact) {
      ++counts->unpacked;
      return kDbOk;
    }
    const DbBulkValue row[] = {DbBulkValue::Int(entry), DbBulkValue::Binary(pack.bytes())};
    ++counts->written;
    return dbcBulkAdd(&bulk, row);
  };
  StoreValueScan::Row v;
  while (rc == kDbOk && scan.Next(&v)) {
    if (!open || v.entry != entry) {
      if (rc = finish(); rc != kDbOk) break;
      entry = v.entry;
      open = true;
      exact = true;
      pack.Start();
    }
    // A row the format cannot hold as it is stored: a cut value, a kind of
    // other than one byte.
    if (!exact || v.cut || (!v.kindNull && (v.kind.size() != 1 || v.kind[0] == '\0'))) {
      exact = false;
      continue;
    }
    StorePackRow row;
    row.sequence = v.sequence;
    row.kind = v.kindNull ? '\0' : v.kind[0];
    row.name = v.name;
    row.valueNull = v.valueNull;
    row.value = v.value;
    row.versionNull = v.versionNull;
    row.version = v.version;
    pack.Add(row);
    if (pack.bytes().size() > kStorePackMax) exact = false;
  }
  if (rc == kDbOk) rc = scan.rc() == kDbNoData ? finish() : scan.rc();
  if (rc != kDbOk) {
    *error = DbFailure(*logon, rc, "cannot pack the store's entries");
    dbcBulkClose(&bulk);
    return false;
  }
  if (const DbRc closed = dbcBulkClose(&bulk); closed != kDbOk) {
    *error = DbFailure(*logon, closed, std::string("the store refused rows of ") + kStorePackTable);
    return false;
  }
  return true;
}

}  // namespace

bool UpgradePacks(DbLogon* logon, std::vector<std::string>* notes, bool* changed,
                  std::string* error) {
  *changed = false;
  if (dbcEngine(logon) == DbEngine::kPostgres) return true;
  PackState state;
  if (!ReadPackState(logon, &state, error)) return false;
  const std::string table = kStorePackTable;
  std::string what;
  if (!state.table) {
    if (!CreatePackTable(logon, error)) return false;
    what = table + ": made, with its triggers; ";
  } else if (!state.complete()) {
    // Without every trigger, writers may have changed rows under their packs.
    if (!ExecSql(logon, "DELETE FROM " + table, error)) return false;
    what = table + ": its triggers were missing, so every pack is made again; ";
  }
  if (!state.complete() && !CreatePackTriggers(logon, error)) return false;
  PackCounts counts;
  if (!WriteMissingPacks(logon, &counts, error)) return false;
  *changed = !state.complete() || counts.written > 0;
  auto entries = [](uint64_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); };
  const std::string unpacked =
      counts.unpacked == 0
          ? ""
          : entries(counts.unpacked) + " that a pack cannot hold (larger than " +
                std::to_string(kStorePackMax) +
                " bytes packed, or a value longer than the store's columns)";
  if (!*changed) {
    what = "every entry has its pack already" + (unpacked.empty() ? "" : ", but for " + unpacked);
  } else {
    what += (what.empty() ? table + ": " : "") + entries(counts.written) + " packed" +
            (unpacked.empty() ? "" : "; none for " + unpacked);
  }
  notes->push_back(what);
  return true;
}

}  // namespace korvex_store
