// Scoped fetches: the base, one-level and subtree searches of the store, with
// the array-fetch loop they share.
//
// A one-level or subtree search stays open across calls while the done flag
// is 0: its cursor (spare cursor 20 or 21), the column buffers and the batch
// state of the connection carry it, and the next call continues at the first
// row not yet turned into an entry.  The base fetch never leaves a search
// open.
#include "korvex/gsldf.h"

#include <cstring>
#include <mutex>

#include "gsl/gsld/gsldf_internal.h"
#include "gsl/gsld/gsldr_internal.h"
#include "korvex/gsldr.h"
#include "korvex/gslsbz.h"
#include "korvex/gsluf.h"
#include "korvex/gslup.h"
#include "korvex/gslus.h"
#include "platform/dbclient.h"

namespace {

// While a non-blocking call is still running the loop sleeps this long
// before asking again.
constexpr uint32_t kStillRunningPauseMillis = 5;

// The statement built by the filter translation.
constexpr size_t kStatementSize = kFilterSqlSize;

// What the :entryThreshold bind of a search points at: the value lives as
// long as the program, so the cursor never holds a dangling address.
constexpr int32_t kThreshold = kSearchEntryIdThreshold;

// The texts of one scope.
struct ScopeTexts {
  const char* searchDone;  // after the execution
  const char* fetchDone;   // after each further array
  const char* error;       // a database error: code and the client's text
};

constexpr ScopeTexts kBaseTexts = {"Base Search Completed with: %d [rpc=%d]\n",
                                   "Base Fetch Completed with: %d [rpc=%d]\n",
                                   "[gsldfb_FetchBaseObjs] KVX error %d: %s encountered\n"};
constexpr ScopeTexts kOneLevelTexts = {"OneLevel Search Completed with: %d [rpc=%d]\n",
                                       "OneLevel Fetch Completed with: %d [rpc=%d]\n",
                                       "[gsldfc_FetchOneLevelObjs] KVX error %d:  %s\n"};
constexpr ScopeTexts kSubtreeTexts = {"Subtree Search Completed with: %d [rpc=%d]\n",
                                      "Subtree Fetch Completed with: %d [rpc=%d]\n",
                                      "[gsldfc_FetchSubTreeObjs] KVX error %d:  %s\n"};

void TraceFetch(const char* format, const DbCursor& cursor) {
  if (!gsluTraceOn(kTraceStore)) return;
  int32_t rc = cursor.rc;
  int32_t rows = static_cast<int32_t>(cursor.rowsProcessed);
  gslufpFLog(kTraceStore, format, {GsluArg::Int32(&rc), GsluArg::Int32(&rows)});
}

// One array of rows, in non-blocking mode as the client offers it: the call
// is repeated while it is still running.
DbRc FetchArray(StoreConnection* connection, DbCursor* cursor, bool execute) {
  dbcNonBlockingOn(&connection->logon);
  DbRc rc;
  do {
    rc = execute ? dbcExecuteFetch(cursor, kStoreFetchRows) : dbcFetch(cursor, kStoreFetchRows);
    if (rc == kDbStillRunning) gslupslSleep(connection->context, kStillRunningPauseMillis);
  } while (rc == kDbStillRunning);
  dbcNonBlockingOff(&connection->logon);
  return rc;
}

DbRc DefineRowColumns(StoreConnection* connection, DbCursor* cursor, bool kindColumn) {
  StoreColumns& c = connection->columns;
  DbRc rc = dbcDefine(cursor, 1, c.entryIds, sizeof c.entryIds[0], kDbTypeInt);
  if (rc == kDbOk)
    rc = dbcDefine(cursor, 2, c.attrNames, kStoreAttrNameSize, kDbTypeText, c.nameIndicators,
                   c.nameLengths);
  if (rc == kDbOk)
    rc = dbcDefine(cursor, 3, c.attrValues, kStoreValueSize, kDbTypeText, c.valueIndicators,
                   c.valueLengths);
  uint32_t next = 4;
  if (rc == kDbOk && kindColumn)
    rc = dbcDefine(cursor, next++, c.attrKinds, kStoreKindSize, kDbTypeText, c.kindIndicators,
                   c.kindLengths);
  if (rc == kDbOk && gsldpReadsVersions(connection))
    rc = dbcDefine(cursor, next, c.versions, kStoreVersionSize, kDbTypeText, c.versionIndicators,
                   c.versionLengths);
  return rc;
}

// Binds the slots of the bind table in use (attribute names, term values).
DbRc BindTable(StoreConnection* connection, DbCursor* cursor) {
  const int32_t used = connection->bindCount < static_cast<int32_t>(kStoreBindSlots)
                           ? connection->bindCount
                           : static_cast<int32_t>(kStoreBindSlots);
  for (int32_t i = 0; i < used; ++i) {
    const BindSlot& slot = connection->bindTable[i];
    const DbRc rc = dbcBindByName(cursor, slot.name, slot.value, -1, kDbTypeText);
    if (rc != kDbOk) return rc;
  }
  return kDbOk;
}

// The array-fetch loop of the three scopes, after the statement has been
// parsed and bound (a new search) or to resume the open one.  The entries of
// this call go to *result and their number to *sizeLimit.
gslstatus RunFetchLoop(StoreConnection* connection, Operation* operation, Backend* backend,
                       uint32_t slot, const ScopeTexts& texts, bool newSearch, bool kindColumn,
                       int32_t* sizeLimit, Entry** result, int32_t* done) {
  DbCursor* cursor = &connection->cursorCache[slot];
  // A subtree search that reads packs fills the columns from them; its row
  // count is the rows filled, not the cursor's (one row per entry).
  const bool packs = slot == kSlotSubtreeFetch &&
                     gsldf_detail::PackReadMode(connection) == gsldf_detail::PackMode::kOn;
  uint32_t total = 0;
  auto fetch = [&](bool execute) {
    if (packs) return gsldf_detail::FetchPackArray(connection, cursor, execute, &total);
    const DbRc fetched = FetchArray(connection, cursor, execute);
    total = cursor->rowsProcessed;
    return fetched;
  };
  DbRc rc;
  if (newSearch) {
    connection->batch = StoreBatchState{};
    connection->sizeLimit = *sizeLimit > 0 ? static_cast<uint32_t>(*sizeLimit) : 0;
    rc = fetch(true);
    TraceFetch(texts.searchDone, *cursor);
  } else {
    // Of the array still in the buffers.
    rc = packs ? gsldf_detail::PackLastRc(connection) : cursor->rc;
    total = packs ? gsldf_detail::PackRowsFilled(connection) : cursor->rowsProcessed;
  }

  FetchBatch batch{};
  gslstatus status = GSL_SUCCESS;
  bool databaseError = false;
  for (;;) {
    if (rc == kDbOk) {
      *done = 0;
    } else if (rc == kDbNoData || (kindColumn && rc == kDbNullFetched)) {
      *done = 1;
    } else {
      databaseError = true;
      break;
    }
    const uint32_t rows = total - connection->batch.rowsBefore;
    if (rows == 0) break;
    status = gsldfa_GenObjEntries(backend, operation, connection, connection->sizeLimit, rows,
                                  kindColumn ? 1 : 0, &batch);
    if (status != GSL_SUCCESS) break;
    if (batch.sizeLimitReached) {
      *done = 1;
      status = GSL_SIZE_LIMIT;
      break;
    }
    if (batch.batchFull) {
      // The unprocessed rows stay in the buffers; nextRow points at the first.
      connection->batch.earlierEntries += connection->batch.batchEntries;
      connection->batch.batchEntries = 0;
      *done = 0;
      break;
    }
    if (*done != 0) break;
    connection->batch.rowsBefore = total;
    connection->batch.nextRow = 0;
    rc = fetch(false);
    TraceFetch(texts.fetchDone, *cursor);
  }

  // A search that is over reads no more binary values.
  if (*done != 0 || databaseError || (status != GSL_SUCCESS && status != GSL_SIZE_LIMIT))
    gsldbd_EndBValWindow(connection);
  if (databaseError || (status != GSL_SUCCESS && status != GSL_SIZE_LIMIT)) {
    gslfenCEntryListFree(batch.head);
    *result = nullptr;
    *sizeLimit = 0;
    *done = 1;  // the search cannot go on
    return databaseError ? gsldf_detail::DatabaseError(connection, rc, texts.error) : status;
  }
  *sizeLimit = static_cast<int32_t>(batch.count);
  *result = batch.head;
  return status;
}

// Bytes of text once the translation has LIKE-escaped it ('%', '_' and '\'
// take two).
size_t EscapedLength(const char* text) {
  size_t length = 0;
  for (const char* p = text; *p != '\0'; ++p)
    length += (*p == '%' || *p == '_' || *p == gsldf_detail::kLikeEscape) ? 2 : 1;
  return length;
}

void TraceStatus(const char* format, gslstatus st) {
  int32_t code = static_cast<int32_t>(st);
  gslufpFLog(kTraceStore, format, {GsluArg::Int32(&code)});
}

}  // namespace

namespace gsldf_detail {

namespace {
// gsldfLastFailure's text.
std::mutex g_lastFailureMutex;
char g_lastFailure[kDbErrorTextSize] = {};
}  // namespace

gslstatus DatabaseError(StoreConnection* connection, DbRc rc, const char* format) {
  char text[kDbErrorTextSize];
  dbcErrorText(&connection->logon, rc, text, sizeof text);
  {
    std::lock_guard<std::mutex> lock(g_lastFailureMutex);
    static_assert(sizeof g_lastFailure == sizeof text);
    std::memcpy(g_lastFailure, text, sizeof text);
  }
  if (gsluTraceOn(kTraceAnyError)) {
    int32_t code = rc;
    gslufpFLog(kTraceAnyError, format, {GsluArg::Int32(&code), GsluArg::Text(text)});
  }
  return GSL_CONTEXT_NOMEM;
}

gslstatus RefuseLongDn(const char* function, const char* dn) {
  gslufpFLog(kTraceAnyError, "[%s] the DN does not fit the store's DN fields: %s\n",
             {GsluArg::Text(function), GsluArg::Text(dn != nullptr ? dn : "")});
  return GSL_BAD_ARGUMENT;
}

void ReleaseCursor(StoreConnection* connection, uint32_t slot) {
  dbcParse(&connection->cursorCache[slot], gsldcuCursorCache[slot], -1, true);
}

bool IsRootDn(const char* dn) { return dn[0] == '\0' || std::strcmp(dn, " ") == 0; }

bool EscapeLike(std::string_view text, std::span<char> out) {
  size_t at = 0;
  for (const char c : text) {
    const bool special = c == '%' || c == '_' || c == kLikeEscape;
    if (at + (special ? 2 : 1) >= out.size()) {
      if (!out.empty()) out[0] = '\0';
      return false;
    }
    if (special) out[at++] = kLikeEscape;
    out[at++] = c;
  }
  if (out.empty()) return false;
  out[at] = '\0';
  return true;
}

}  // namespace gsldf_detail

// ---------------------------------------------------------------------------
// Base fetch
// ---------------------------------------------------------------------------

namespace {

// Writes dn's components in reverse order followed by suffix into out.  0;
// GSL_BAD_ARGUMENT when it would not fit (traced, out empty); the reversal's
// code (traced with reverseTrace under 0x400).
gslstatus ReverseInto(const char* function, const char* reverseTrace, const char* dn,
                      const char* suffix, std::span<char> out) {
  out[0] = '\0';
  // The reversed DN is never longer than the DN.
  if (std::strlen(dn) + std::strlen(suffix) >= out.size())
    return gsldf_detail::RefuseLongDn(function, dn);
  const gslstatus st = gslsbzReverseDN(dn, out.data());
  if (st != GSL_SUCCESS) {
    TraceStatus(reverseTrace, st);
    return st;
  }
  return gslusscStrcat(nullptr, out.data(), out.size(), suffix);
}

bool IsObjectClassShortcut(const Filter* filter) {
  if (filter->choice == FILTER_PRESENT) return std::strcmp(filter->type, "objectclass") == 0;
  return filter->choice == FILTER_EQUALITY && std::strcmp(filter->ava.type, "objectclass") == 0 &&
         filter->ava.value.bv_val != nullptr && std::strcmp(filter->ava.value.bv_val, "TOP") == 0;
}

// The slot of the cursor cache that reads the base entry; the name binds it
// needs are the first bindCount slots of the bind table.
uint32_t ChooseBaseSlot(StoreConnection* connection, Filter* filter, const char* const* attrList) {
  connection->bindCount = 0;
  const bool versions = gsldpReadsVersions(connection);
  if (attrList == nullptr) return versions ? 5 : 3;
  if (attrList != NO_ATTR_LIST &&
      gsldrb_Filter2Types(connection, filter, attrList, kFilterAttrNameSlots) == GSL_SUCCESS) {
    if (!versions) return 6;
    return connection->versionMode2 == kVersionMode2On ? 8 : 65;
  }
  connection->bindCount = 0;
  return versions ? 2 : 0;
}

// Tests the one entry against the filter.  An entry that does not satisfy it
// is not returned: it is released and the code is 1010 (1019 for a type the
// schema lacks).
gslstatus CheckBaseFilter(Backend* backend, Filter* filter, Entry** result) {
  if (filter == nullptr || *result == nullptr || IsObjectClassShortcut(filter)) return GSL_SUCCESS;
  const int32_t test = gslffeATestFilter(backend, *result, filter);
  if (test == 0) return GSL_SUCCESS;
  gslfenCEntryListFree(*result);
  *result = nullptr;
  return test == static_cast<int32_t>(GSL_NO_MATCHING_RULE) ? GSL_NO_MATCHING_RULE : GSL_NO_MATCH;
}

}  // namespace

gslstatus gsldfb_FetchBaseObjs(StoreConnection* connection, Operation* operation, Backend* backend,
                               const char* parentDn, Filter* filter, const char* rdn, int32_t root,
                               const char* const* attrList, int32_t* sizeLimit, Entry** result,
                               int32_t* done) {
  static constexpr char kFunction[] = "gsldfb_FetchBaseObjs";
  if (connection == nullptr || sizeLimit == nullptr || result == nullptr || done == nullptr)
    return GSL_BAD_ARGUMENT;
  *result = nullptr;
  *done = 1;
  const char* name = root != 0 ? kStoreRootRdn : rdn;
  if (name == nullptr) return GSL_BAD_ARGUMENT;
  if (gslusspStrcpy(nullptr, connection->rdnValue, name) != GSL_SUCCESS)
    return gsldf_detail::RefuseLongDn(kFunction, name);
  if (root != 0 || parentDn == nullptr || parentDn[0] == '\0') {
    gslusspStrcpy(nullptr, connection->pdnValue, kStoreRootParent);
  } else {
    const gslstatus st =
        ReverseInto(kFunction, "[gsldfb_FetchBaseObjs] err %d from gslsbzReverseDN", parentDn, ",",
                    connection->pdnValue);
    if (st != GSL_SUCCESS) return st;
  }

  const uint32_t slot = ChooseBaseSlot(connection, filter, attrList);
  DbCursor* cursor = &connection->cursorCache[slot];
  gslufpFLog(kTraceStore, "Base Search Sql: %s\n", {GsluArg::Text(gsldcuCursorCache[slot])});
  DbRc rc = dbcBindByName(cursor, ":szCommonName", connection->rdnValue, -1, kDbTypeText);
  if (rc == kDbOk)
    rc = dbcBindByName(cursor, ":szBaseDomain", connection->pdnValue, -1, kDbTypeText);
  if (rc == kDbOk) rc = BindTable(connection, cursor);
  if (rc == kDbOk) rc = DefineRowColumns(connection, cursor, true);
  if (rc != kDbOk) return gsldf_detail::DatabaseError(connection, rc, kBaseTexts.error);

  gslstatus status = RunFetchLoop(connection, operation, backend, slot, kBaseTexts, true, true,
                                  sizeLimit, result, done);
  *done = 1;
  if (status != GSL_SUCCESS) return status;
  status = CheckBaseFilter(backend, filter, result);
  if (*result == nullptr) *sizeLimit = 0;
  return status;
}

// ---------------------------------------------------------------------------
// One-level and subtree fetches
// ---------------------------------------------------------------------------

namespace {

// Translates the filter for the scope, parses the statement on the scope's
// spare cursor and binds it.  pattern is the translation's parent-DN value.
gslstatus PrepareScopedSearch(StoreConnection* connection, Backend* backend, Filter* filter,
                              const char* const* attrList, const char* base, const char* pattern,
                              int32_t scope, int32_t* done) {
  const bool subtree = scope == kFilterScopeSubtree;
  const int32_t audit = std::strcmp(base, kAuditLogBase) == 0 ? 1 : 0;
  char statement[kStatementSize];
  const int32_t version = gsldpReadsVersions(connection) ? 1 : 0;
  const gslstatus st = gsldra_filter2Sql(connection, backend, filter, attrList, base, pattern,
                                         scope, statement, audit, version);
  if (st != GSL_SUCCESS) {
    TraceStatus(subtree ? "[gsldfd_FetchSubTreeObjs] Err %d from gsldra_filter2Sql"
                        : "[gsldfc_FetchOneLevelObjs] Err %d from gsldra_filter2Sql",
                st);
    return st;
  }
  gslufpFLog(kTraceStore, subtree ? "Subtree Sql: %s\n" : "Onelevel Sql: %s\n",
             {GsluArg::Text(statement)});
  DbCursor* cursor = &connection->cursorCache[subtree ? kSlotSubtreeFetch : kSlotOneLevelFetch];
  if (subtree) gsldf_detail::SettlePackRead(connection);
  const bool packs = subtree && gsldf_detail::PackReadMode(connection) == gsldf_detail::PackMode::kOn;
  DbRc rc = dbcParse(cursor, statement, -1, true);
  if (rc == kDbOk)
    rc = packs ? gsldf_detail::DefinePackColumns(connection, cursor)
               : DefineRowColumns(connection, cursor, false);
  if (rc == kDbOk && subtree)
    rc = dbcBindByName(cursor, ":bdn", connection->bdnValue, -1, kDbTypeText);
  if (rc == kDbOk && subtree)
    rc = dbcBindByName(cursor, ":rdn", connection->rdnValue, -1, kDbTypeText);
  if (rc == kDbOk) rc = dbcBindByName(cursor, ":pdn", connection->pdnValue, -1, kDbTypeText);
  if (rc == kDbOk) rc = BindTable(connection, cursor);
  // A range search's floor stands in for the threshold when it is higher;
  // both live as long as the connection.
  const int32_t* floor =
      connection->search.entryIdFloor > kThreshold ? &connection->search.entryIdFloor
                                                   : &kThreshold;
  if (rc == kDbOk) rc = dbcBindByName(cursor, ":entryThreshold", floor, sizeof *floor, kDbTypeInt);
  if (rc == kDbOk && connection->search.entryIdCeiling != 0)
    rc = dbcBindByName(cursor, ":entryCeiling", &connection->search.entryIdCeiling,
                       sizeof connection->search.entryIdCeiling, kDbTypeInt);
  if (rc == kDbOk) return GSL_SUCCESS;
  *done = 1;
  return gsldf_detail::DatabaseError(connection, rc,
                                     subtree ? kSubtreeTexts.error : kOneLevelTexts.error);
}

bool UsableFetchArguments(StoreConnection* connection, const char* baseDn, int32_t* sizeLimit,
                          Entry** result, int32_t* done) {
  if (connection == nullptr || baseDn == nullptr || sizeLimit == nullptr || result == nullptr ||
      done == nullptr)
    return false;
  *result = nullptr;
  return true;
}

}  // namespace

gslstatus gsldfc_FetchOneLevelObjs(StoreConnection* connection, Operation* operation,
                                   Backend* backend, const char* baseDn, Filter* filter,
                                   const char* const* attrList, int32_t* sizeLimit, Entry** result,
                                   int32_t* done) {
  if (!UsableFetchArguments(connection, baseDn, sizeLimit, result, done)) return GSL_BAD_ARGUMENT;
  if (gsldfi_CheckObjectClassinFilter(filter, kChangeLogClass) != 0)
    return gsldff_FetchChgLogObjs(connection, operation, backend, filter, baseDn, attrList,
                                  sizeLimit, result, done);
  if (gsldfi_CheckObjectClassinFilter(filter, kChangeStatusClass) != 0)
    return gsldfj_FetchChgStatusObjs(connection, operation, backend, filter, baseDn, attrList,
                                     sizeLimit, result, done);

  const bool newSearch = *done != 0;
  if (newSearch) {
    const bool isRoot = gsldf_detail::IsRootDn(baseDn);
    // The parentdn of the base's children: the reversed base and ",".
    char parent[kStoreDnValueSize];
    if (isRoot) {
      gslusspStrcpy(nullptr, parent, kStoreRootParent);
    } else {
      const gslstatus st = ReverseInto("gsldfc_FetchOneLevelObjs",
                                       "[gsldfc_FetchOneLevelObjs] err %d from gslsbzReverseDN",
                                       baseDn, ",", parent);
      if (st != GSL_SUCCESS) return st;
    }
    const gslstatus st =
        PrepareScopedSearch(connection, backend, filter, attrList, isRoot ? kStoreRootRdn : baseDn,
                            parent, kFilterScopeOneLevel, done);
    if (st != GSL_SUCCESS) return st;
  }
  return RunFetchLoop(connection, operation, backend, kSlotOneLevelFetch, kOneLevelTexts, newSearch,
                      false, sizeLimit, result, done);
}

namespace {

constexpr char kSubtreeFunction[] = "gsldfd_FetchSubTreeObjs";

// The pattern of the descendants of base (not the root): the reversed base
// and ",%".  Over normalized DNs that prefix names the base's subtree and
// nothing else, escaped separators included (gslsbz.h, "Store tree form");
// LIKE escaping keeps it a plain prefix.  The base's RDN and parent form are
// shorter than the base, so they fit their fields when the escaped pattern
// fits its own.
gslstatus SubtreePattern(const char* base, std::span<char> pattern) {
  const gslstatus st = ReverseInto(kSubtreeFunction,
                                   "[gsldfd_FetchSubTreeObjs] err %d from gslsbzReverseDN", base,
                                   ",%", pattern);
  if (st != GSL_SUCCESS) return st;
  // Escaped: everything before the final '%'.
  if (EscapedLength(pattern.data()) - 1 >= kStoreDnValueSize)
    return gsldf_detail::RefuseLongDn(kSubtreeFunction, base);
  return GSL_SUCCESS;
}

// The parent-DN pattern of the subtree of base: "%" for the root.
gslstatus ScopePattern(const char* base, bool isRoot, std::span<char> pattern) {
  if (!isRoot) return SubtreePattern(base, pattern);
  gslusspStrcpy(nullptr, pattern.data(), pattern.size(), "%");
  return GSL_SUCCESS;
}

}  // namespace

gslstatus gsldf_detail::SubtreeCondition(StoreConnection* connection, const char* baseDn,
                                         GsluTextBuilder* condition) {
  const bool isRoot = gsldf_detail::IsRootDn(baseDn);
  char pattern[kStoreDnValueSize];
  const gslstatus st = ScopePattern(baseDn, isRoot, pattern);
  if (st != GSL_SUCCESS) return st;
  return gsldr_detail::ScopeCondition(connection, isRoot ? "" : baseDn, pattern, true, nullptr,
                                      nullptr, condition);
}

gslstatus gsldpSubtreeByIndex(StoreConnection* connection, const char* baseDn, bool* byIndex) {
  if (connection == nullptr || baseDn == nullptr || byIndex == nullptr) return GSL_BAD_ARGUMENT;
  *byIndex = false;
  if (gsldf_detail::IsRootDn(baseDn)) return GSL_SUCCESS;
  // The subtree's entries counted through the DN index, one past the bound
  // at most: the scope condition is a range of the parent key (the LIKE of
  // a prefix) or the base's own key.
  int64_t count = 0;
  DbRc rc = kDbOk;
  gslstatus st = gsldf_detail::CountSubtree(connection, baseDn, kThreshold,
                                            kSubtreeByIndexEntries + 1, &count, &rc);
  if (rc != kDbOk) return gsldf_detail::DatabaseError(connection, rc, kSubtreeTexts.error);
  if (st != GSL_SUCCESS) return st;
  if (count > kSubtreeByIndexEntries) return GSL_SUCCESS;
  // Against the entries the entry table holds at most (the span of the ids
  // above the threshold): a subtree that is a large part of a small store
  // is read along the entry table as well.
  int32_t maxId = 0;
  st = gsldpMaxEntryId(connection, &maxId);
  if (st != GSL_SUCCESS) return gsldf_detail::DatabaseError(connection, st, kSubtreeTexts.error);
  const int64_t span = static_cast<int64_t>(maxId) - kThreshold + 1;
  *byIndex = count * kSubtreeByIndexShare <= span;
  return GSL_SUCCESS;
}

gslstatus gsldfd_FetchSubTreeObjs(StoreConnection* connection, Operation* operation,
                                  Backend* backend, const char* baseDn, Filter* filter,
                                  const char* const* attrList, int32_t* sizeLimit, Entry** result,
                                  int32_t* done) {
  if (!UsableFetchArguments(connection, baseDn, sizeLimit, result, done)) return GSL_BAD_ARGUMENT;
  const bool newSearch = *done != 0;
  if (newSearch) {
    const bool isRoot = gsldf_detail::IsRootDn(baseDn);
    const char* base = isRoot ? "" : baseDn;
    char pattern[kStoreDnValueSize];
    if (const gslstatus st = ScopePattern(base, isRoot, pattern); st != GSL_SUCCESS) return st;
    // A range search (one part of a partitioned read) goes along the entry
    // table; a whole search of a small subtree reads it through the index.
    connection->subtreeByIndex = false;
    const StoreSearchOptions& options = connection->search;
    if (!isRoot && options.entryIdFloor == 0 && options.entryIdCeiling == 0) {
      const gslstatus st = gsldpSubtreeByIndex(connection, base, &connection->subtreeByIndex);
      if (st != GSL_SUCCESS) {
        *done = 1;
        return st;
      }
    }
    if (const gslstatus st = gsldf_detail::ChoosePackRead(connection); st != GSL_SUCCESS) {
      *done = 1;
      return st == GSL_NO_MEMORY ? st
                                 : gsldf_detail::DatabaseError(connection, st, kSubtreeTexts.error);
    }
    const gslstatus st = PrepareScopedSearch(connection, backend, filter, attrList, base, pattern,
                                             kFilterScopeSubtree, done);
    if (st != GSL_SUCCESS) return st;
  }
  return RunFetchLoop(connection, operation, backend, kSlotSubtreeFetch, kSubtreeTexts, newSearch,
                      false, sizeLimit, result, done);
}

void gsldfLastFailure(char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return;
  std::lock_guard<std::mutex> lock(gsldf_detail::g_lastFailureMutex);
  const size_t n = std::min(std::strlen(gsldf_detail::g_lastFailure), capacity - 1);
  std::memcpy(out, gsldf_detail::g_lastFailure, n);
  out[n] = '\0';
}
