// Change-log and change-status views: rows of vmq_chg_log / mrx_chg_log and
// of vmq_chg_stat presented as entries to a one-level search.
#include <cstring>

#include "gsl/gsld/gsldf_internal.h"
#include "korvex/gsldf.h"
#include "korvex/gsluf.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"
#include "platform/charset.h"
#include "platform/dbclient.h"

namespace {

// The server whose change log is vmq_chg_log; empty: none (the export).
char own_server_name[kChangePatternSize] = "";

// Column buffers of the change-log reads.  The DN and change columns hold
// the longest text the store keeps in a column (kStoreValueMax) so that no
// stored row is refused; the short texts (type, time, server) have the width
// of the server's own buffers, and a GUID column holds a GUID's text (32 hex
// digits, 36 with dashes) with room to spare.  A longer stored text is a
// truncation the client reports: the search then fails, nothing is cut.
constexpr uint32_t kChangeShortTextSize = 128;
constexpr uint32_t kChangeGuidSize = 64;
constexpr uint32_t kChangeColumns = 9;

struct ChangeLogColumns {
  int32_t changeNumber[kStoreFetchRows];
  char targetDn[kStoreFetchRows][kStoreValueSize];
  char type[kStoreFetchRows][kChangeShortTextSize];
  char change[kStoreFetchRows][kStoreValueSize];
  char opTime[kStoreFetchRows][kChangeShortTextSize];
  char server[kStoreFetchRows][kChangeShortTextSize];
  char guid[kStoreFetchRows][kChangeGuidSize];
  char parentGuid[kStoreFetchRows][kChangeGuidSize];
  int32_t retryCount[kStoreFetchRows];
  int16_t indicators[kChangeColumns][kStoreFetchRows];
  uint16_t lengths[kChangeColumns][kStoreFetchRows];
};

struct ChangeStatusColumns {
  int32_t changeNumber[kStoreFetchRows];
  char consumer[kStoreFetchRows][kChangePatternSize];
  int16_t indicators[2][kStoreFetchRows];
  uint16_t lengths[2][kStoreFetchRows];
};

// The change-status statements, as the directory server has always sent
// them (the tab characters are part of the texts).
constexpr char kChangeStatusWithConsumer[] =
    "SELECT chg_no, consumer\t  \t\t\tFROM vmq_chg_stat\t\t\t\tWHERE supplier like :Supplier and "
    "consumer like :Consumer\t\t\t\tORDER BY chg_no";
constexpr char kChangeStatusAll[] =
    "SELECT chg_no, consumer\t\t\t\t    FROM vmq_chg_stat\t\t\t\t    WHERE supplier like "
    ":Supplier ORDER BY chg_no";

// A change-log or change-status entry's DN: "Changenumber=%d, cn=%s" is at
// most this long.
constexpr size_t kChangeDnSize = 64;
// The decimal text of a 32-bit number and its NUL.
constexpr size_t kDecimalSize = 16;


bool TypeIs(const char* type, const char* name) {
  return type != nullptr && charsetCompare(nullptr, type, name, kCharsetToNul, true) == 0;
}

// The value text of an equality operand of type name, or null.
const char* EqualityValue(const Filter* node, const char* name) {
  if (node->choice != FILTER_EQUALITY || !TypeIs(node->ava.type, name)) return nullptr;
  return node->ava.value.bv_val;
}

// The entries built so far, with the size limit of the search.
struct EntryList {
  Entry* head = nullptr;
  Entry* tail = nullptr;
  uint32_t count = 0;
  uint32_t limit = 0;  // 0: none

  // A new entry at the end, or null: no memory, or (*full set) the limit is
  // reached and a further entry would exceed it.
  Entry* Add(int32_t id, bool* full) {
    *full = limit != 0 && count >= limit;
    if (*full) return nullptr;
    Entry* e = gslsfg_getNewEntry(nullptr, tail);
    if (e == nullptr) return nullptr;
    if (head == nullptr) head = e;
    tail = e;
    ++count;
    e->entryId = id;
    return e;
  }
  void Free() {
    gslfenCEntryListFree(head);
    head = tail = nullptr;
    count = 0;
  }
};

// Adds one value of length bytes (values of length 0 add nothing).
gslstatus AddValue(Entry* entry, const char* type, const char* value, size_t length) {
  berval bv{static_cast<uint32_t>(length), const_cast<char*>(value)};
  berval* vals[2] = {&bv, nullptr};
  return gslfat2DAttrMerge(entry, type, 0, vals, -1, nullptr, nullptr, nullptr);
}

gslstatus AddText(Entry* entry, const char* type, const char* text) {
  return AddValue(entry, type, text, std::strlen(text));
}

gslstatus AddNumber(Entry* entry, const char* type, int32_t number) {
  char text[kDecimalSize];
  gsluspSprintf(nullptr, text, "%d", {GsluArg::Int32(&number)});
  return AddText(entry, type, text);
}

// The DN, the object classes and the change number common to both views.
gslstatus StartChangeEntry(Entry* entry, int32_t changeNumber, const char* objectClass) {
  char dn[kChangeDnSize];
  gsluspSprintf(nullptr, dn, "Changenumber=%d, cn=%s",
                {GsluArg::Int32(&changeNumber), GsluArg::Text(objectClass)});
  entry->dn = gslussdStrdup(nullptr, dn);
  if (entry->dn == nullptr) return GSL_NO_MEMORY;
  berval top{3, const_cast<char*>("top")};
  berval cls{static_cast<uint32_t>(std::strlen(objectClass)), const_cast<char*>(objectClass)};
  berval* classes[3] = {&top, &cls, nullptr};
  return gslfat2DAttrMerge(entry, "objectclass", 0, classes, -1, nullptr, nullptr, nullptr);
}

// The change texts of the current change number, joined.
class ChangeText {
 public:
  ChangeText() = default;
  ChangeText(const ChangeText&) = delete;
  ChangeText& operator=(const ChangeText&) = delete;
  ~ChangeText() {
    if (bytes_ != nullptr) gslumfFree(nullptr, bytes_);
  }
  void Clear() { length_ = 0; }
  bool Append(const char* text, size_t n) {
    if (length_ + n + 1 > capacity_) {
      size_t grown = capacity_ == 0 ? kStoreValueSize : capacity_;
      while (grown < length_ + n + 1) {
        if (grown > UINT32_MAX / 2) return false;
        grown *= 2;
      }
      char* bigger = static_cast<char*>(gslumrRealloc(nullptr, grown, bytes_, capacity_));
      if (bigger == nullptr) return false;
      bytes_ = bigger;
      capacity_ = grown;
    }
    if (n > 0) std::memcpy(bytes_ + length_, text, n);
    length_ += n;
    bytes_[length_] = '\0';
    return true;
  }
  // The Changes value: the joined texts and their terminating NUL.
  gslstatus AddTo(Entry* entry) const {
    if (bytes_ == nullptr) return AddValue(entry, "Changes", "", 1);
    return AddValue(entry, "Changes", bytes_, length_ + 1);
  }

 private:
  char* bytes_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
};

// Where the change-log view stands between fetch arrays: the rows of one
// change number are adjacent but may straddle two arrays.
struct ChangeLogBuild {
  EntryList entries;
  Entry* current = nullptr;  // the change whose rows are being read
  ChangeText changes;
};

// The rows of one fetch array turned into change-log entries.  0; 24 (the
// list is freed); 1203 when a further change would exceed the size limit
// (the entries so far stay).
gslstatus gsldfh_GenChgLogEntries(const ChangeLogColumns& c, uint32_t rows, ChangeLogBuild* b) {
  for (uint32_t r = 0; r < rows; ++r) {
    const int32_t number = c.changeNumber[r];
    if (b->current == nullptr || b->current->entryId != number) {
      if (b->current != nullptr && b->changes.AddTo(b->current) != GSL_SUCCESS) {
        b->entries.Free();
        return GSL_NO_MEMORY;
      }
      b->current = nullptr;
      bool full = false;
      Entry* e = b->entries.Add(number, &full);
      if (full) return GSL_SIZE_LIMIT;
      gslstatus st = e != nullptr ? StartChangeEntry(e, number, kChangeLogClass) : GSL_NO_MEMORY;
      if (st == GSL_SUCCESS) st = AddText(e, "targetdn", c.targetDn[r]);
      if (st == GSL_SUCCESS) st = AddText(e, "changetype", c.type[r]);
      if (st == GSL_SUCCESS) st = AddText(e, "operationtime", c.opTime[r]);
      if (st == GSL_SUCCESS) st = AddText(e, "servername", c.server[r]);
      if (st == GSL_SUCCESS) st = AddText(e, "krvxguid", c.guid[r]);
      if (st == GSL_SUCCESS) st = AddText(e, "krvxparentguid", c.parentGuid[r]);
      if (st == GSL_SUCCESS) st = AddNumber(e, "changenumber", number);
      if (st == GSL_SUCCESS) st = AddNumber(e, "krvxchangeretrycount", c.retryCount[r]);
      if (st != GSL_SUCCESS) {
        b->entries.Free();
        return GSL_NO_MEMORY;
      }
      b->current = e;
      b->changes.Clear();
    }
    if (!b->changes.Append(c.change[r], c.lengths[3][r])) {
      b->entries.Free();
      return GSL_NO_MEMORY;
    }
  }
  return GSL_SUCCESS;
}

// Completes the change being read: its Changes value.
gslstatus FinishChangeLog(ChangeLogBuild* b) {
  if (b->current == nullptr) return GSL_SUCCESS;
  const gslstatus st = b->changes.AddTo(b->current);
  b->current = nullptr;
  if (st != GSL_SUCCESS) b->entries.Free();
  return st;
}

DbRc DefineChangeLogColumns(DbCursor* cursor, ChangeLogColumns* c) {
  struct Column {
    void* buffer;
    int32_t rowLength;
    int type;
  };
  const Column columns[kChangeColumns] = {
      {c->changeNumber, sizeof(int32_t), kDbTypeInt},
      {c->targetDn, kStoreValueSize, kDbTypeText},
      {c->type, kChangeShortTextSize, kDbTypeText},
      {c->change, kStoreValueSize, kDbTypeText},
      {c->opTime, kChangeShortTextSize, kDbTypeText},
      {c->server, kChangeShortTextSize, kDbTypeText},
      {c->guid, kChangeGuidSize, kDbTypeText},
      {c->parentGuid, kChangeGuidSize, kDbTypeText},
      {c->retryCount, sizeof(int32_t), kDbTypeInt},
  };
  for (uint32_t i = 0; i < kChangeColumns; ++i) {
    const DbRc rc = dbcDefine(cursor, i + 1, columns[i].buffer, columns[i].rowLength,
                              columns[i].type, c->indicators[i], c->lengths[i]);
    if (rc != kDbOk) return rc;
  }
  return kDbOk;
}

// The cursor-cache slot of a change-log read.  0 for an operator without one.
uint32_t ChangeLogSlot(int32_t op, bool ownServer) {
  switch (op) {
    case kChangeNumberEqual:
      return ownServer ? 11 : 12;
    case kChangeNumberFrom:
      return ownServer ? 13 : 14;
    case kChangeNumberUpTo:
      return ownServer ? 15 : 16;
    case kChangeRetryPending:
      return ownServer ? 57 : 58;
    default:
      return 0;
  }
}

// Heap storage of one record, released with the object.
template <typename T>
class HeapRecord {
 public:
  HeapRecord() : p_(static_cast<T*>(gslumcCalloc(nullptr, 1, sizeof(T)))) {}
  ~HeapRecord() {
    if (p_ != nullptr) gslumfFree(nullptr, p_);
  }
  HeapRecord(const HeapRecord&) = delete;
  HeapRecord& operator=(const HeapRecord&) = delete;
  T* get() const { return p_; }

 private:
  T* p_;
};

// Ends a view: the entries go to the caller (also with 1203), or are freed
// on a database error (traced, 5) or another failure (traced, its code).
gslstatus EndView(const char* function, DbRc rc, gslstatus status, EntryList* entries,
                  int32_t* sizeLimit, Entry** result) {
  const bool databaseError = rc != kDbOk && rc != kDbNullFetched && rc != kDbNoData;
  if (databaseError || (status != GSL_SUCCESS && status != GSL_SIZE_LIMIT)) {
    entries->Free();
    *sizeLimit = 0;
    int32_t code = databaseError ? rc : static_cast<int32_t>(status);
    gslufpFLog(
        kTraceAnyError,
        databaseError ? "[%s] KVX error %d encountered\n" : "[%s] Err %d from gsldfa_GenObjEntries",
        {GsluArg::Text(function), GsluArg::Int32(&code)});
    return databaseError ? GSL_CONTEXT_NOMEM : status;
  }
  *result = entries->head;
  *sizeLimit = static_cast<int32_t>(entries->count);
  entries->head = entries->tail = nullptr;
  return status;
}

}  // namespace

gslstatus gsldfn_SetOwnServerName(const char* name) {
  if (name == nullptr) {
    own_server_name[0] = '\0';
    return GSL_SUCCESS;
  }
  return gslusspStrcpy(nullptr, own_server_name, name);
}

int32_t gsldfi_CheckObjectClassinFilter(const Filter* filter, const char* objectClass) {
  if (filter == nullptr || filter->choice != FILTER_AND || objectClass == nullptr) return 0;
  for (const Filter* f = filter->children; f != nullptr; f = f->next) {
    const char* value = EqualityValue(f, "objectclass");
    if (value != nullptr && charsetCompare(nullptr, value, objectClass, kCharsetToNul, true) == 0)
      return 1;
  }
  return 0;
}

gslstatus gsldfm_GetFilterValues(const Filter* filter, int32_t* changeNumber,
                                 std::span<char> server, int32_t* op) {
  *changeNumber = 0;
  *op = kChangeNumberNone;
  const char* pattern = "%";
  if (filter != nullptr && filter->choice == FILTER_AND) {
    for (const Filter* f = filter->children; f != nullptr; f = f->next) {
      if (f->choice == FILTER_EQUALITY || f->choice == FILTER_GE || f->choice == FILTER_LE) {
        if (TypeIs(f->ava.type, "changenumber")) {
          *changeNumber = gslusicIsatoi(nullptr, f->ava.value.bv_val);
          *op = f->choice == FILTER_EQUALITY ? kChangeNumberEqual
                : f->choice == FILTER_GE     ? kChangeNumberFrom
                                             : kChangeNumberUpTo;
          continue;
        }
      }
      if (const char* s = EqualityValue(f, "server")) pattern = s;
      const char* retry = EqualityValue(f, "krvxChangeRetryCount");
      if (retry != nullptr && gslusicIsatoi(nullptr, retry) == -1) *op = kChangeRetryPending;
    }
  }
  return gslusspStrcpy(nullptr, server.data(), server.size(), pattern);
}

gslstatus gsldff_FetchChgLogObjs(StoreConnection* connection, Operation* /*operation*/,
                                 Backend* /*backend*/, Filter* filter, const char* /*baseDn*/,
                                 const char* const* /*attrList*/, int32_t* sizeLimit,
                                 Entry** result, int32_t* done) {
  if (connection == nullptr || sizeLimit == nullptr || result == nullptr || done == nullptr)
    return GSL_BAD_ARGUMENT;
  *done = 1;
  *result = nullptr;
  int32_t changeNumber = 0;
  int32_t op = kChangeNumberNone;
  char server[kChangePatternSize];
  if (gsldfm_GetFilterValues(filter, &changeNumber, server, &op) != GSL_SUCCESS) {
    *sizeLimit = 0;
    return GSL_BAD_ARGUMENT;
  }
  const bool ownServer = own_server_name[0] != '\0' && std::strcmp(server, own_server_name) == 0;
  const uint32_t slot = ChangeLogSlot(op, ownServer);
  if (slot == 0) {
    gslufpFLog(kTraceStore, "Illegal change log search condition %d detected.\n",
               {GsluArg::Int32(&op)});
    *sizeLimit = 0;
    return GSL_NO_FILTER;
  }

  HeapRecord<ChangeLogColumns> columns;
  if (columns.get() == nullptr) return GSL_NO_MEMORY;
  DbCursor* cursor = &connection->cursorCache[slot];
  DbRc rc = DefineChangeLogColumns(cursor, columns.get());
  if (rc == kDbOk)
    rc = dbcBindByName(cursor, ":aNo", &changeNumber, sizeof changeNumber, kDbTypeInt);
  if (rc == kDbOk) rc = dbcBindByName(cursor, ":aServer", server, -1, kDbTypeText);

  ChangeLogBuild build;
  build.entries.limit = *sizeLimit > 0 ? static_cast<uint32_t>(*sizeLimit) : 0;
  gslstatus status = GSL_SUCCESS;
  bool first = true;
  while (rc == kDbOk) {
    const uint32_t before = first ? 0 : cursor->rowsProcessed;
    rc = first ? dbcExecuteFetch(cursor, kStoreFetchRows) : dbcFetch(cursor, kStoreFetchRows);
    first = false;
    if (rc != kDbOk && rc != kDbNullFetched && rc != kDbNoData) break;
    const DbRc fetched = rc;
    status = gsldfh_GenChgLogEntries(*columns.get(), cursor->rowsProcessed - before, &build);
    if (status != GSL_SUCCESS) break;
    if (fetched == kDbNoData) break;
    rc = kDbOk;
  }
  // The binds and column definitions point at this call's storage.
  gsldf_detail::ReleaseCursor(connection, slot);
  if (status == GSL_SUCCESS || status == GSL_SIZE_LIMIT) {
    const gslstatus finished = FinishChangeLog(&build);
    if (finished != GSL_SUCCESS) status = finished;
  }
  return EndView("gsldff_FetchChgLogObjs", rc, status, &build.entries, sizeLimit, result);
}

gslstatus gsldfj_FetchChgStatusObjs(StoreConnection* connection, Operation* /*operation*/,
                                    Backend* /*backend*/, Filter* filter, const char* /*baseDn*/,
                                    const char* const* /*attrList*/, int32_t* sizeLimit,
                                    Entry** result, int32_t* done) {
  if (connection == nullptr || sizeLimit == nullptr || result == nullptr || done == nullptr)
    return GSL_BAD_ARGUMENT;
  *done = 1;
  *result = nullptr;
  const char* supplier = "%";
  const char* consumer = nullptr;
  if (filter != nullptr && filter->choice == FILTER_AND) {
    for (const Filter* f = filter->children; f != nullptr; f = f->next) {
      if (const char* s = EqualityValue(f, "supplier")) supplier = s;
      if (const char* s = EqualityValue(f, "consumer")) consumer = s;
    }
  }

  HeapRecord<ChangeStatusColumns> columns;
  if (columns.get() == nullptr) return GSL_NO_MEMORY;
  ChangeStatusColumns& c = *columns.get();
  DbCursor* cursor = &connection->workCursor;
  DbRc rc = cursor->statement != nullptr ? kDbOk : dbcOpen(cursor, &connection->logon);
  if (rc == kDbOk)
    rc = dbcParse(cursor, consumer != nullptr ? kChangeStatusWithConsumer : kChangeStatusAll, -1,
                  false);
  if (rc == kDbOk && consumer != nullptr)
    rc = dbcBindByName(cursor, ":Consumer", consumer, -1, kDbTypeText);
  if (rc == kDbOk)
    rc = dbcDefine(cursor, 1, c.changeNumber, sizeof(int32_t), kDbTypeInt, c.indicators[0],
                   c.lengths[0]);
  if (rc == kDbOk)
    rc = dbcDefine(cursor, 2, c.consumer, kChangePatternSize, kDbTypeText, c.indicators[1],
                   c.lengths[1]);
  if (rc == kDbOk) rc = dbcBindByName(cursor, ":Supplier", supplier, -1, kDbTypeText);

  EntryList entries;
  entries.limit = *sizeLimit > 0 ? static_cast<uint32_t>(*sizeLimit) : 0;
  gslstatus status = GSL_SUCCESS;
  bool first = true;
  while (rc == kDbOk && status == GSL_SUCCESS) {
    const uint32_t before = first ? 0 : cursor->rowsProcessed;
    rc = first ? dbcExecuteFetch(cursor, kStoreFetchRows) : dbcFetch(cursor, kStoreFetchRows);
    first = false;
    if (rc != kDbOk && rc != kDbNoData) break;
    // gsldfk_GenChgStatusEntries: one entry per row.
    for (uint32_t r = 0; r < cursor->rowsProcessed - before && status == GSL_SUCCESS; ++r) {
      bool full = false;
      Entry* e = entries.Add(c.changeNumber[r], &full);
      if (full) {
        status = GSL_SIZE_LIMIT;
        break;
      }
      gslstatus st =
          e != nullptr ? StartChangeEntry(e, c.changeNumber[r], kChangeStatusClass) : GSL_NO_MEMORY;
      if (st == GSL_SUCCESS) st = AddText(e, "supplier", supplier);
      if (st == GSL_SUCCESS) st = AddText(e, "consumer", c.consumer[r]);
      if (st == GSL_SUCCESS) st = AddNumber(e, "changenumber", c.changeNumber[r]);
      if (st != GSL_SUCCESS) status = GSL_NO_MEMORY;
    }
    if (rc == kDbNoData) break;
  }
  // Closing the cursor drops its binds to the filter's texts.
  dbcClose(cursor);
  return EndView("gsldfj_FetchChgStatusObjs", rc, status, &entries, sizeLimit, result);
}
