// The packs' part of korvex-store upgrade.
#include "store_packs.h"

#include <memory>

#include "korvex/gsldp.h"
#include "korvex/store_layout.h"
#include "korvex/store_pack.h"
#include "store_schema.h"
#include "store_sql.h"

namespace korvex_store {
namespace {

// Value rows per fetch.
constexpr uint32_t kPackFetchRows = 100;

// The kind column holds one byte; a longer one is cut and so flagged.
constexpr int32_t kKindSize = 2;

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
  SqlStatement st(logon);
  DbRc rc = st.Parse(
      "SELECT store.entryid, store.attrseq, store.attrkind, store.attrname, store.attrval, "
      "store.attrver FROM ds_attrstore store WHERE NOT EXISTS (SELECT 1 FROM ds_entrypack pack "
      "WHERE pack.entryid = store.entryid) ORDER BY store.entryid, store.attrseq");
  struct Columns {
    int32_t ids[kPackFetchRows];
    int32_t seqs[kPackFetchRows];
    char kinds[kPackFetchRows][kKindSize];
    char names[kPackFetchRows][kStoreAttrNameSize];
    char values[kPackFetchRows][kStoreValueSize];
    char versions[kPackFetchRows][kStoreVersionSize];
    int16_t kindIndicators[kPackFetchRows];
    int16_t nameIndicators[kPackFetchRows];
    int16_t valueIndicators[kPackFetchRows];
    int16_t versionIndicators[kPackFetchRows];
    uint16_t kindLengths[kPackFetchRows];
    uint16_t nameLengths[kPackFetchRows];
    uint16_t valueLengths[kPackFetchRows];
    uint16_t versionLengths[kPackFetchRows];
  };
  auto c = std::make_unique<Columns>();
  DbCursor* cursor = st.cursor();
  if (rc == kDbOk) rc = dbcDefine(cursor, 1, c->ids, sizeof c->ids[0], kDbTypeInt);
  if (rc == kDbOk) rc = dbcDefine(cursor, 2, c->seqs, sizeof c->seqs[0], kDbTypeInt);
  if (rc == kDbOk)
    rc = dbcDefine(cursor, 3, c->kinds, kKindSize, kDbTypeText, c->kindIndicators, c->kindLengths);
  if (rc == kDbOk)
    rc = dbcDefine(cursor, 4, c->names, kStoreAttrNameSize, kDbTypeText, c->nameIndicators,
                   c->nameLengths);
  if (rc == kDbOk)
    rc = dbcDefine(cursor, 5, c->values, kStoreValueSize, kDbTypeText, c->valueIndicators,
                   c->valueLengths);
  if (rc == kDbOk)
    rc = dbcDefine(cursor, 6, c->versions, kStoreVersionSize, kDbTypeText, c->versionIndicators,
                   c->versionLengths);
  if (rc == kDbOk) rc = st.Execute();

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
  bool more = rc == kDbOk;
  while (more) {
    const uint64_t before = cursor->rowsProcessed;
    rc = dbcFetch(cursor, kPackFetchRows);
    const uint32_t got = static_cast<uint32_t>(cursor->rowsProcessed - before);
    // A value cut to fit is flagged in its row, which then gets no pack.
    if (rc != kDbOk && rc != kDbNoData && rc != kDbErrTruncated) break;
    more = rc == kDbOk || (rc == kDbErrTruncated && got == kPackFetchRows);
    for (uint32_t i = 0; i < got; ++i) {
      if (!open || c->ids[i] != entry) {
        if (const DbRc added = finish(); added != kDbOk) {
          rc = added;
          more = false;
          break;
        }
        entry = c->ids[i];
        open = true;
        exact = true;
        pack.Start();
      }
      if (!exact) continue;
      auto cut = [](int16_t indicator) { return indicator > 0 || indicator == -2; };
      const bool kindNull = c->kindIndicators[i] == -1;
      if (cut(c->kindIndicators[i]) || cut(c->nameIndicators[i]) ||
          cut(c->valueIndicators[i]) || cut(c->versionIndicators[i]) ||
          (!kindNull && (c->kindLengths[i] != 1 || c->kinds[i][0] == '\0'))) {
        exact = false;
        continue;
      }
      StorePackRow row;
      row.sequence = c->seqs[i];
      row.kind = kindNull ? '\0' : c->kinds[i][0];
      row.name = std::string_view(c->names[i], c->nameLengths[i]);
      row.valueNull = c->valueIndicators[i] == -1;
      if (!row.valueNull) row.value = std::string_view(c->values[i], c->valueLengths[i]);
      row.versionNull = c->versionIndicators[i] == -1;
      if (!row.versionNull) row.version = std::string_view(c->versions[i], c->versionLengths[i]);
      pack.Add(row);
      if (pack.bytes().size() > kStorePackMax) exact = false;
    }
  }
  if (rc == kDbNoData || rc == kDbErrTruncated) rc = finish();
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
  if (!*changed) {
    what = "every entry has its pack already";
  } else {
    what += (what.empty() ? table + ": " : "") + std::to_string(counts.written) +
            (counts.written == 1 ? " entry" : " entries") + " packed";
  }
  if (counts.unpacked > 0)
    what += " (" + std::to_string(counts.unpacked) +
            (counts.unpacked == 1 ? " entry stays" : " entries stay") + " without a pack: " +
            "larger than " + std::to_string(kStorePackMax) +
            " bytes packed, or values longer than the store's columns)";
  notes->push_back(what);
  return true;
}

}  // namespace korvex_store
