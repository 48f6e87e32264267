// Search start, the base lookup, the existence test and the search snapshot.
#include <cstring>

#include "gsl/gsld/gsldf_internal.h"
#include "gsl/gsles/gsles_scratch.h"
#include "korvex/gsldf.h"
#include "korvex/gslsbnr.h"
#include "korvex/gslsbz.h"
#include "korvex/gslsfap.h"
#include "korvex/gsluf.h"
#include "korvex/gslus.h"
#include "platform/charset.h"
#include "platform/dbclient.h"

namespace {

// Inline storage of DN pieces; longer DNs take heap storage sized to them.
constexpr size_t kInlineDn = 512;
// The statements built here: a lookup holds kMatchDnPositionsPerStatement
// members of about a hundred bytes, the existence test one line.
constexpr size_t kLookupStatementSize = 4096;

void TraceCode(uint32_t mask, const char* format, gslstatus code) {
  int32_t c = static_cast<int32_t>(code);
  gslufpFLog(mask, format, {GsluArg::Int32(&c)});
}

}  // namespace

// ---------------------------------------------------------------------------
// Snapshot
// ---------------------------------------------------------------------------

gslstatus gsldpBeginSnapshot(StoreConnection* connection) {
  if (connection == nullptr) return GSL_BAD_ARGUMENT;
  gsldbd_EndBValWindow(connection);  // it reads outside the snapshot
  DbRc rc = dbcBeginSnapshot(&connection->logon);
  if (rc != kDbOk) return rc;
  // A transaction's snapshot is taken by its first statement on PostgreSQL;
  // one now makes the snapshot that of this moment on every engine.
  rc = dbcExecuteText(&connection->logon, "SELECT sysdate FROM dual");
  if (rc != kDbOk) {
    const DbRc error = connection->logon.lastError;
    dbcRollback(&connection->logon);
    connection->logon.lastError = error;
    return rc;
  }
  return GSL_SUCCESS;
}

gslstatus gsldpEndSnapshot(StoreConnection* connection) {
  if (connection == nullptr) return GSL_BAD_ARGUMENT;
  gsldbd_EndBValWindow(connection);  // its statement ends with the snapshot
  return dbcRollback(&connection->logon);
}

namespace {

// Attempts of the read-only way below before it gives up: each fails only
// when a commit fell among the snapshots' starts, which a store that others
// write all the time may do again and again.
constexpr int kCheckedSnapshotAttempts = 3;

// Begins the readers' snapshots without the write lock, for a store this
// process cannot write.  Nothing keeps a writer from committing between two
// of the starts, so they are checked instead: lockHolder's data version
// is read before the first start and after the last, and when it is the
// same no commit came in between, so every snapshot holds the state of the
// first reading.  The same holds for both journal modes: in WAL mode a
// snapshot is fixed by its first read, in rollback mode by its shared lock,
// and a commit in either makes the data version differ.  A store read
// without locks (immutable) keeps its version; the store file is watched
// by the client instead (dbclient.h).
gslstatus BeginCheckedSnapshots(StoreConnection* lockHolder, StoreConnection* const* readers,
                                size_t count) {
  gslstatus status = GSL_SUCCESS;
  for (int attempt = 0; attempt < kCheckedSnapshotAttempts; ++attempt) {
    uint64_t before = 0;
    uint64_t after = 0;
    if (const DbRc rc = dbcDataVersion(&lockHolder->logon, &before); rc != kDbOk) return rc;
    size_t begun = 0;
    for (status = GSL_SUCCESS; begun < count && status == GSL_SUCCESS; ++begun) {
      status = gsldpBeginSnapshot(readers[begun]);
      if (status != GSL_SUCCESS) break;
    }
    if (status == GSL_SUCCESS) {
      const DbRc rc = dbcDataVersion(&lockHolder->logon, &after);
      if (rc != kDbOk) status = rc;
      if (rc == kDbOk && after == before) return GSL_SUCCESS;
      if (rc == kDbOk) status = kDbErrBusy;  // a commit came between the starts
    }
    for (size_t i = 0; i < begun && i < count; ++i) gsldpEndSnapshot(readers[i]);
    if (status != kDbErrBusy) return status;
  }
  return status;
}

// PostgreSQL: lockHolder's snapshot, exported and imported by every reader,
// then ended (the readers hold the state from here on).
gslstatus BeginImportedSnapshots(StoreConnection* lockHolder, StoreConnection* const* readers,
                                 size_t count) {
  gslstatus status = gsldpBeginSnapshot(lockHolder);
  if (status != GSL_SUCCESS) return status;
  size_t begun = 0;
  for (; begun < count; ++begun) {
    gsldbd_EndBValWindow(readers[begun]);  // it reads outside the snapshot
    const DbRc rc = dbcBeginSnapshotOf(&readers[begun]->logon, &lockHolder->logon);
    if (rc != kDbOk) {
      status = rc;
      break;
    }
  }
  const gslstatus ended = gsldpEndSnapshot(lockHolder);
  if (status == GSL_SUCCESS && ended != GSL_SUCCESS) status = ended;
  if (status != GSL_SUCCESS)
    for (size_t i = 0; i < begun && i < count; ++i) gsldpEndSnapshot(readers[i]);
  return status;
}

}  // namespace

gslstatus gsldpBeginSharedSnapshot(StoreConnection* lockHolder, StoreConnection* const* readers,
                                   size_t count) {
  if (lockHolder == nullptr || readers == nullptr || count == 0) return GSL_BAD_ARGUMENT;
  const DbEngine engine = dbcEngine(&lockHolder->logon);
  for (size_t i = 0; i < count; ++i)
    if (readers[i] == nullptr || readers[i] == lockHolder ||
        dbcEngine(&readers[i]->logon) != engine)
      return GSL_BAD_ARGUMENT;
  if (engine == DbEngine::kPostgres) return BeginImportedSnapshots(lockHolder, readers, count);
  if (engine != DbEngine::kSqlite) return GSL_BAD_ARGUMENT;
  // A write transaction holds the store's write lock: while it stands no
  // other connection commits, so every snapshot fixed meanwhile is of the
  // same state.
  DbRc rc = dbcBegin(&lockHolder->logon);
  if (rc == kDbErrReadOnly) return BeginCheckedSnapshots(lockHolder, readers, count);
  if (rc != kDbOk) return rc;
  gslstatus status = GSL_SUCCESS;
  size_t begun = 0;
  for (; begun < count && status == GSL_SUCCESS; ++begun) {
    status = gsldpBeginSnapshot(readers[begun]);
    if (status != GSL_SUCCESS) break;
  }
  const DbRc released = dbcRollback(&lockHolder->logon);
  if (status == GSL_SUCCESS && released != kDbOk) status = released;
  if (status != GSL_SUCCESS)
    for (size_t i = 0; i < begun && i < count; ++i) gsldpEndSnapshot(readers[i]);
  return status;
}

gslstatus gsldpMaxEntryId(StoreConnection* connection, int32_t* maxId) {
  if (connection == nullptr || maxId == nullptr) return GSL_BAD_ARGUMENT;
  *maxId = 0;
  DbCursor cursor{};
  DbRc rc = dbcOpen(&cursor, &connection->logon);
  int32_t value = 0;
  int16_t indicator = 0;
  if (rc == kDbOk) rc = dbcParse(&cursor, "SELECT MAX(EntryID) FROM ct_dn", -1, true);
  if (rc == kDbOk) rc = dbcDefine(&cursor, 1, &value, sizeof value, kDbTypeInt, &indicator);
  if (rc == kDbOk) rc = dbcExecuteFetch(&cursor, 1);
  if (rc == kDbOk && cursor.rowsProcessed > 0 && indicator != -1) *maxId = value;
  if (rc == kDbNoData) rc = kDbOk;
  if (cursor.statement != nullptr) dbcClose(&cursor);
  return rc == kDbOk ? static_cast<gslstatus>(GSL_SUCCESS) : rc;
}

gslstatus gsldpEntryIdAfter(StoreConnection* connection, int32_t from, int32_t ids, int32_t* next,
                            bool* found) {
  if (connection == nullptr || next == nullptr || found == nullptr || ids < 1)
    return GSL_BAD_ARGUMENT;
  *next = 0;
  *found = false;
  DbCursor cursor{};
  DbRc rc = dbcOpen(&cursor, &connection->logon);
  int32_t value = 0;
  int16_t indicator = 0;
  // Stepped along the entry table's key: `ids` rows, whatever the gaps.
  if (rc == kDbOk)
    rc = dbcParse(&cursor,
                  "SELECT EntryID FROM ct_dn WHERE EntryID >= :fromId ORDER BY EntryID "
                  "LIMIT 1 OFFSET :skipIds",
                  -1, true);
  if (rc == kDbOk) rc = dbcBindByName(&cursor, ":fromId", &from, sizeof from, kDbTypeInt);
  if (rc == kDbOk) rc = dbcBindByName(&cursor, ":skipIds", &ids, sizeof ids, kDbTypeInt);
  if (rc == kDbOk) rc = dbcDefine(&cursor, 1, &value, sizeof value, kDbTypeInt, &indicator);
  if (rc == kDbOk) rc = dbcExecuteFetch(&cursor, 1);
  if (rc == kDbOk && cursor.rowsProcessed > 0 && indicator != -1) {
    *next = value;
    *found = true;
  }
  if (rc == kDbNoData) rc = kDbOk;
  if (cursor.statement != nullptr) dbcClose(&cursor);
  return rc == kDbOk ? static_cast<gslstatus>(GSL_SUCCESS) : rc;
}

// ---------------------------------------------------------------------------
// Search start
// ---------------------------------------------------------------------------

gslstatus gsldpSearchStart(StoreConnection* connection, Operation* operation, Backend* backend,
                           const char* baseDn, int32_t scope, int32_t* sizeLimit, int32_t /*count*/,
                           Filter* filter, const char* const* attrList, int32_t /*flag*/,
                           Entry** result, std::span<char> matchedDn, int32_t* done,
                           const StoreSearchOptions& options) {
  if (result != nullptr) *result = nullptr;
  if (!matchedDn.empty()) matchedDn[0] = '\0';
  if (connection == nullptr || baseDn == nullptr || sizeLimit == nullptr || result == nullptr ||
      done == nullptr)
    return GSL_BAD_ARGUMENT;
  const bool newSearch = *done != 0;
  // Every new search reads by its own options, none left by the last one.
  if (newSearch) connection->search = options;

  gslstatus status;
  const char* failure;
  switch (scope) {
    case kSearchScopeBase: {
      failure = "Error in gsldfb_FetchBaseObjs:%d\n";
      if (gsldf_detail::IsRootDn(baseDn)) {
        status = gsldfb_FetchBaseObjs(connection, operation, backend, kStoreRootRdn, filter,
                                      kStoreRootRdn, 1, attrList, sizeLimit, result, done);
        break;
      }
      const size_t length = std::strlen(baseDn);
      GslScratch<char, kInlineDn> rdn;
      GslScratch<char, kInlineDn> parent;
      if (!rdn.Reserve(length + 1) || !parent.Reserve(length + 1)) return GSL_NO_MEMORY;
      status = gslsbzGetRDNParentDnFromDN(baseDn, rdn.data(), parent.data());
      if (status == GSL_SUCCESS)
        status = gsldfb_FetchBaseObjs(connection, operation, backend, parent.data(), filter,
                                      rdn.data(), 0, attrList, sizeLimit, result, done);
      break;
    }
    case kSearchScopeOneLevel:
      failure = "Error in gsldfc_FetchOneLevelObjs:%d\n";
      status = gsldfc_FetchOneLevelObjs(connection, operation, backend, baseDn, filter, attrList,
                                        sizeLimit, result, done);
      break;
    case kSearchScopeSubtree:
      failure = "Error in gsldfd_FetchSubTreeObjs:%d\n";
      status = gsldfd_FetchSubTreeObjs(connection, operation, backend, baseDn, filter, attrList,
                                       sizeLimit, result, done);
      break;
    default:
      return GSL_CONTEXT_NOMEM;
  }

  if (status == GSL_SIZE_LIMIT || status == GSL_TIME_LIMIT) return status;
  const bool nonFatal = status == GSL_SUCCESS || status == GSL_NOT_TRANSLATABLE ||
                        status == GSL_NO_MATCHING_RULE ||
                        (scope == kSearchScopeBase && status == GSL_NO_MATCH);
  if (!nonFatal) {
    TraceCode(kTraceAnyError, failure, status);
    return status;
  }
  if (!newSearch || *result != nullptr || matchedDn.empty()) return status;
  // Nothing found: a missing base is told from a base without matches.
  const gslstatus lookup = gsldpd_MatchDN(connection, backend, baseDn, matchedDn);
  if (lookup != GSL_SUCCESS) return lookup;
  // A filter that could not be turned into SQL found nothing because it was
  // never asked: that stays a failure, also when the base exists.
  return status == GSL_NOT_TRANSLATABLE ? status : GSL_SUCCESS;
}

// ---------------------------------------------------------------------------
// Base lookup
// ---------------------------------------------------------------------------

gslstatus gsldpd_MatchDN(StoreConnection* connection, Backend* backend, const char* dn,
                         std::span<char> matchedDn) {
  if (!matchedDn.empty()) matchedDn[0] = '\0';
  if (connection == nullptr || dn == nullptr) return GSL_BAD_ARGUMENT;
  if (dn[0] == '\0' || gslusicStrcasecmp(nullptr, dn, " ") == 0) return GSL_SUCCESS;

  DbCursor* cursor = &connection->cursorCache[kSlotBaseLookup];
  char value[kStoreValueSize];
  int16_t indicator = 0;
  uint16_t length = 0;
  bool found = false;
  uint32_t position = 0;
  uint32_t positions = 1;
  while (!found && position < positions) {
    char statement[kLookupStatementSize];
    uint32_t next = 0;
    const gslstatus st =
        gsldry_MatchDNSql(connection, backend, dn, position, statement, &next, &positions);
    if (st != GSL_SUCCESS) {
      TraceCode(kTraceAnyError, "Error in gsldry_MatchDNSql:%d\n", st);
      return st;
    }
    DbRc rc = dbcParse(cursor, statement, -1, true);
    for (int32_t i = 0; rc == kDbOk && i < connection->bindCount; ++i)
      rc = dbcBindByName(cursor, connection->bindTable[i].name, connection->bindTable[i].value, -1,
                         kDbTypeText);
    if (rc == kDbOk)
      rc = dbcDefine(cursor, 1, value, sizeof value, kDbTypeText, &indicator, &length);
    if (rc == kDbOk) rc = dbcExecuteFetch(cursor, 1);
    if (rc == kDbOk || rc == kDbNoData) {
      found = cursor->rowsProcessed > 0;
    } else {
      TraceCode(kTraceAnyError, "[gsldpd_MatchDN] KVX error %d encountered\n", rc);
      gsldf_detail::ReleaseCursor(connection, kSlotBaseLookup);
      return GSL_CONTEXT_NOMEM;
    }
    position = next;
  }
  gsldf_detail::ReleaseCursor(connection, kSlotBaseLookup);
  if (!found) return GSL_BASE_MISSING;

  // The deepest existing entry on the path.  A value that begins with a
  // blank is the empty DN.
  if (length == 0 || value[0] == ' ') return GSL_SUCCESS;
  GslScratch<char, kInlineDn> normalized;
  if (!normalized.Reserve(gslsbnrNormalizedCapacity(length))) return GSL_NO_MEMORY;
  const gslstatus st = gslsbnrNormalizeDNWithEscapeChars(backend, value, normalized.data());
  if (st != GSL_SUCCESS) {
    TraceCode(kTraceAnyError, "[gsldpd_MatchDN] Error in gslsbnrNormalize:%d\n", st);
    return st;
  }
  if (std::strcmp(dn, normalized.data()) == 0) return GSL_SUCCESS;  // dn itself exists
  if (matchedDn.empty()) return GSL_SUCCESS;
  return gslusspStrcpy(nullptr, matchedDn.data(), matchedDn.size(), value);
}

// ---------------------------------------------------------------------------
// Existence test
// ---------------------------------------------------------------------------

int32_t gsldpm_CheckExistenece(Operation* operation, void* /*unused*/, const char* dn,
                               const char* attribute, const char* valuePattern) {
  StoreConnection* connection = operation != nullptr ? operation->store : nullptr;
  if (connection == nullptr || dn == nullptr || attribute == nullptr || valuePattern == nullptr)
    return static_cast<int32_t>(GSL_BAD_ARGUMENT);
  // The catalogue table is named after the attribute: only a plain name may
  // be spliced into the statement.
  char table[kStoreAttrNameSize];
  if (charsetCaseCopy(nullptr, table, sizeof table, attribute, kCharsetToNul, kCharsetLower) ==
          kCharsetNoRoom ||
      !gsldf_detail::IsPlainLowerIdentifier(table))
    return static_cast<int32_t>(GSL_BAD_ARGUMENT);

  // The DN's RDN and parent form, matched literally.
  const size_t length = std::strlen(dn);
  GslScratch<char, kInlineDn> rdn;
  GslScratch<char, kInlineDn> parent;
  GslScratch<char, kInlineDn> form;
  if (!rdn.Reserve(length + 1) || !parent.Reserve(length + 1) || !form.Reserve(length + 2))
    return static_cast<int32_t>(GSL_NO_MEMORY);
  if (dn[0] == '\0') {
    gslusspStrcpy(nullptr, rdn.data(), rdn.capacity(), kStoreRootRdn);
    gslusspStrcpy(nullptr, form.data(), form.capacity(), kStoreRootParent);
  } else {
    gslstatus st = gslsbzGetRDNParentDnFromDN(dn, rdn.data(), parent.data());
    if (st != GSL_SUCCESS) return static_cast<int32_t>(st);
    if (parent[0] == '\0') {
      gslusspStrcpy(nullptr, form.data(), form.capacity(), kStoreRootParent);
    } else {
      st = gslsbzReverseDN(parent.data(), form.data());
      if (st != GSL_SUCCESS) return static_cast<int32_t>(st);
      gslusscStrcat(nullptr, form.data(), form.capacity(), ",");
    }
  }
  // Escaping at most doubles a text.
  GslScratch<char, 2 * kInlineDn> rdnPattern;
  GslScratch<char, 2 * kInlineDn> parentPattern;
  if (!rdnPattern.Reserve(2 * std::strlen(rdn.data()) + 1) ||
      !parentPattern.Reserve(2 * std::strlen(form.data()) + 1))
    return static_cast<int32_t>(GSL_NO_MEMORY);
  gsldf_detail::EscapeLike(rdn.data(), {rdnPattern.data(), rdnPattern.capacity()});
  gsldf_detail::EscapeLike(form.data(), {parentPattern.data(), parentPattern.capacity()});

  char statement[kLookupStatementSize];
  gslstatus built = gsluspSprintf(
      nullptr, statement,
      "SELECT dn.entryid FROM ct_dn dn, CT_%s at1 WHERE dn.rdn LIKE :rdn" KORVEX_LIKE_ESCAPE_CLAUSE
      " AND dn.parentdn LIKE :pdn" KORVEX_LIKE_ESCAPE_CLAUSE
      " AND at1.entryid = dn.entryid AND at1.attrvalue LIKE :val" KORVEX_LIKE_ESCAPE_CLAUSE,
      {GsluArg::Text(table)});
  if (built != GSL_SUCCESS) return static_cast<int32_t>(GSL_BAD_ARGUMENT);

  DbCursor* cursor = &connection->cursorCache[kSlotExistence];
  int32_t entryId = 0;
  int16_t indicator = 0;
  DbRc rc = dbcParse(cursor, statement, -1, true);
  if (rc == kDbOk) rc = dbcBindByName(cursor, ":rdn", rdnPattern.data(), -1, kDbTypeText);
  if (rc == kDbOk) rc = dbcBindByName(cursor, ":pdn", parentPattern.data(), -1, kDbTypeText);
  if (rc == kDbOk) rc = dbcBindByName(cursor, ":val", valuePattern, -1, kDbTypeText);
  if (rc == kDbOk) rc = dbcDefine(cursor, 1, &entryId, sizeof entryId, kDbTypeInt, &indicator);
  if (rc == kDbOk) rc = dbcExecuteFetch(cursor, 1);
  const bool fetched = (rc == kDbOk || rc == kDbNoData) && cursor->rowsProcessed > 0;
  gsldf_detail::ReleaseCursor(connection, kSlotExistence);
  if (rc != kDbOk && rc != kDbNoData) {
    TraceCode(kTraceAnyError, "[gsldpm_CheckExistenece] KVX error %d encountered\n", rc);
    return static_cast<int32_t>(GSL_CONTEXT_NOMEM);
  }
  return fetched && indicator == 0 && entryId != 0 ? 1 : 0;
}
