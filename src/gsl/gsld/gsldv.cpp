// Catalog reads (gsldv.h).
#include "korvex/gsldv.h"

#include <cstring>
#include <string>
#include <string_view>

#include "gsl/gsld/gsldf_internal.h"
#include "korvex/gsldr.h"
#include "korvex/gsluf.h"
#include "korvex/gslus.h"
#include "korvex/store_layout.h"
#include "platform/dbclient.h"

namespace {

// The catalog table's name: the catalog prefix and the catalog.
constexpr size_t kTableNameSize = kStoreAttrNameSize + sizeof kStoreCatalogPrefix - 1;
// The statements built here: the scope condition and a few lines.
constexpr size_t kStatementSize = kFilterSqlSize + 640;

// The name goes into the statement text itself, where a bound value cannot stand, so a null name
// or anything but a plain lower-case identifier gives false, as does a name too long for the table
// buffer.
bool TableName(const char* catalog, char (&table)[kTableNameSize]) {
  return catalog != nullptr && gsldf_detail::IsPlainLowerIdentifier(catalog) &&
         GsluTextBuilder(table).Add(kStoreCatalogPrefix).Add(catalog).ok();
}

// Binds the scope condition's values and the entry-id floor.
DbRc BindScope(StoreConnection* connection, DbCursor* cursor, const int32_t* firstId) {
  // The four names must match the placeholders in the statement text. The first bind that fails
  // stops the rest and its code is returned.
  DbRc rc = dbcBindByName(cursor, ":bdn", connection->bdnValue, -1, kDbTypeText);
  if (rc == kDbOk) rc = dbcBindByName(cursor, ":rdn", connection->rdnValue, -1, kDbTypeText);
  if (rc == kDbOk) rc = dbcBindByName(cursor, ":pdn", connection->pdnValue, -1, kDbTypeText);
  // Bound by address: both callers pass their own parameter, which lives until they have closed
  // the cursor.
  if (rc == kDbOk) rc = dbcBindByName(cursor, ":firstId", firstId, sizeof *firstId, kDbTypeInt);
  return rc;
}

// Starts sql with head, the subtree's scope condition and the entry-id
// floor.
gslstatus ScopedStatement(StoreConnection* connection, const char* baseDn, std::string_view head,
                          GsluTextBuilder* sql) {
  // The condition is built in its own buffer, then copied behind head. The head must therefore end
  // in "WHERE " and give CT_DN the alias dn, which the floor condition uses.
  char conditionText[kFilterSqlSize];
  GsluTextBuilder condition(conditionText);
  const gslstatus st = gsldf_detail::SubtreeCondition(connection, baseDn, &condition);
  if (st != GSL_SUCCESS) return st;
  // The floor is inclusive: a firstId of 100 keeps entry 100 itself.
  sql->Add(head).Add(condition.view()).Add(" AND dn.entryid >= :firstId");
  return condition.ok() && sql->ok() ? static_cast<gslstatus>(GSL_SUCCESS) : kFilterSqlNoRoom;
}

void TraceCode(const char* format, gslstatus code) {
  const int32_t c = static_cast<int32_t>(code);
  gslufpFLog(kTraceAnyError, format, {GsluArg::Int32(&c)});
}

}  // namespace

gslstatus gsldvCatalogHasSequence(StoreConnection* connection, const char* catalog,
                                  bool* sequenced) {
  if (connection == nullptr || sequenced == nullptr) return GSL_BAD_ARGUMENT;
  *sequenced = false;
  char table[kTableNameSize];
  if (!TableName(catalog, table)) return GSL_BAD_ARGUMENT;
  const DbRc rc = dbcTableHasColumn(&connection->logon, table, kStoreSequenceColumn, sequenced);
  return rc == kDbOk ? static_cast<gslstatus>(GSL_SUCCESS) : rc;
}

// The status and rc are kept apart so that the caller can tell a database error from a statement
// that could not be built: in the second case rc stays kDbOk. The count is 0 on every failure.
gslstatus gsldf_detail::CountSubtree(StoreConnection* connection, const char* baseDn,
                                     int32_t firstId, int32_t limit, int64_t* count, DbRc* rc) {
  *count = 0;
  *rc = kDbOk;
  char statement[kStatementSize];
  GsluTextBuilder sql(statement);
  const gslstatus st = ScopedStatement(
      connection, baseDn, "SELECT COUNT(*) FROM (SELECT dn.entryid FROM CT_DN dn WHERE ", &sql);
  if (st != GSL_SUCCESS) return st;
  // The limit stands inside the subquery, so it bounds the rows counted and not the single row of
  // the result. With limit 500, a subtree of 20000 entries counts as 500; a limit of 0 counts them
  // all.
  if (limit > 0) sql.Add(" LIMIT ").AddDecimal(limit);
  sql.Add(") sub");
  if (!sql.ok()) return kFilterSqlNoRoom;
  DbCursor cursor{};
  int32_t value = 0;
  int16_t indicator = 0;
  *rc = dbcOpen(&cursor, &connection->logon);
  if (*rc == kDbOk) *rc = dbcParse(&cursor, statement, -1, true);
  if (*rc == kDbOk) *rc = BindScope(connection, &cursor, &firstId);
  if (*rc == kDbOk) *rc = dbcDefine(&cursor, 1, &value, sizeof value, kDbTypeInt, &indicator);
  if (*rc == kDbOk) *rc = dbcExecuteFetch(&cursor, 1);
  // No row is no failure here: value keeps its initial 0 and becomes the count.
  if (*rc == kDbNoData) *rc = kDbOk;
  // Reached after a failed step too, so an opened cursor is closed on each path; a null statement
  // means there is nothing to close.
  if (cursor.statement != nullptr) dbcClose(&cursor);
  if (*rc != kDbOk) return *rc;
  *count = indicator == -1 ? 0 : value;
  return GSL_SUCCESS;
}

gslstatus gsldvCountSubtree(StoreConnection* connection, const char* baseDn, int32_t firstId,
                            int32_t limit, int64_t* count) {
  if (connection == nullptr || baseDn == nullptr || count == nullptr || limit < 0)
    return GSL_BAD_ARGUMENT;
  DbRc rc = kDbOk;
  const gslstatus st = gsldf_detail::CountSubtree(connection, baseDn, firstId, limit, count, &rc);
  // Only database errors are traced; a statement that could not be built is reported by the status
  // alone.
  if (rc != kDbOk) TraceCode("[gsldvCountSubtree] KVX error %d encountered\n", rc);
  return st;
}

// Hands the values to sink batch by batch. The rows point into the connection's column buffers,
// which the next fetch overwrites, so sink must copy what it wants to keep. When sink returns
// false, the read ends with GSL_ABANDONED.
gslstatus gsldvReadCatalog(StoreConnection* connection, const char* catalog, const char* baseDn,
                           int32_t firstId, GsldvSink sink, void* state) {
  if (connection == nullptr || baseDn == nullptr || sink == nullptr) return GSL_BAD_ARGUMENT;
  char table[kTableNameSize];
  if (!TableName(catalog, table)) return GSL_BAD_ARGUMENT;
  // A positive attrseq: a value stored under the catalog's own name.
  char statement[kStatementSize];
  GsluTextBuilder sql(statement);
  const std::string head =
      std::string("SELECT cat.entryid, cat.attrvalue FROM CT_DN dn, ") + table + " cat WHERE ";
  const gslstatus st = ScopedStatement(connection, baseDn, head, &sql);
  if (st != GSL_SUCCESS) return st;
  // The order keeps the values of one entry together, but a batch can end in the middle of an
  // entry, so sink may see the same entry id again at the start of the next batch.
  sql.Add(" AND cat.entryid = dn.entryid AND cat.attrseq > 0 ORDER BY cat.entryid, cat.attrseq");
  if (!sql.ok()) return kFilterSqlNoRoom;
  gslufpFLog(kTraceStore, "Catalog Sql: %s\n", {GsluArg::Text(statement)});

  // These buffers are shared by whatever uses this connection's columns; sink must not start such
  // a read while it still needs its rows.
  StoreColumns& c = connection->columns;
  DbCursor cursor{};
  DbRc rc = dbcOpen(&cursor, &connection->logon);
  if (rc == kDbOk) rc = dbcParse(&cursor, statement, -1, true);
  if (rc == kDbOk) rc = BindScope(connection, &cursor, &firstId);
  if (rc == kDbOk) rc = dbcDefine(&cursor, 1, c.entryIds, sizeof c.entryIds[0], kDbTypeInt);
  if (rc == kDbOk)
    rc = dbcDefine(&cursor, 2, c.attrValues, kStoreValueSize, kDbTypeText, c.valueIndicators,
                   c.valueLengths);
  if (rc == kDbOk) rc = dbcExecute(&cursor);
  gslstatus status = GSL_SUCCESS;
  while (rc == kDbOk) {
    // rowsProcessed runs on over the fetches, so the difference is the size of this batch: 200
    // before and 260 after means 60 rows.
    const uint64_t before = cursor.rowsProcessed;
    rc = dbcFetch(&cursor, kStoreFetchRows);
    // kDbNoData may come with a last, partly filled batch, so it must still pass through the sink
    // call; the loop condition ends the read afterwards.
    if (rc != kDbOk && rc != kDbNoData) break;
    // The values lie in one block at a fixed stride: value i starts at i * kStoreValueSize.
    const GsldvRows rows{c.entryIds, &c.attrValues[0][0], kStoreValueSize, c.valueLengths,
                         static_cast<uint32_t>(cursor.rowsProcessed - before)};
    if (rows.count > 0 && !sink(state, rows)) {
      status = GSL_ABANDONED;
      break;
    }
  }
  if (cursor.statement != nullptr) dbcClose(&cursor);
  if (status != GSL_SUCCESS) return status;
  // A complete read ends with kDbNoData, so any other code is an error from one of the steps
  // above. Batches delivered before it are not taken back.
  if (rc != kDbNoData) {
    TraceCode("[gsldvReadCatalog] KVX error %d encountered\n", rc);
    return rc;
  }
  return GSL_SUCCESS;
}
