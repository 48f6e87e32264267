// Binary values: every value of one binary attribute of one entry, read
// piecewise from ds_battrstore, on the cursor-cache statement of slot 22 (one
// statement per request) or through the connection's window (one statement
// per kBinaryWindowIds entry ids, read in entry-id order as a search asks).
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "gsl/gsld/gsldf_internal.h"
#include "korvex/gsldf.h"
#include "korvex/gsluf.h"
#include "korvex/gslum.h"
#include "korvex/store_layout.h"
#include "platform/dbclient.h"

// The store's binary values are read piecewise in one value each: the
// client must take values of the store's largest size.
static_assert(kStoreBinaryValueMax <= kDbLongMax,
              "the database client cannot read the store's largest binary value");

namespace {

// What the binds of slot 22 point at between fetches, so the cursor never
// holds the address of storage that is gone (a bind is read at execution).
constexpr int32_t kNoEntryId = 0;
constexpr char kNoName[] = "";

// One value being read: a heap buffer that doubles while pieces arrive.
struct PieceBuffer {
  char* bytes = nullptr;
  uint32_t capacity = 0;
  uint32_t length = 0;

  bool Start() {
    // Only the bytes read are ever looked at: nothing to clear.
    bytes = static_cast<char*>(gslummMalloc(nullptr, kBinaryBufferInitial));
    capacity = bytes != nullptr ? kBinaryBufferInitial : 0;
    length = 0;
    return bytes != nullptr;
  }
  // Room for one more piece after what has been read.
  bool MakeRoom() {
    while (capacity - length < kBinaryPieceSize) {
      if (capacity > UINT32_MAX / 2) return false;
      char* grown = static_cast<char*>(gslumrRealloc(nullptr, 2u * capacity, bytes, capacity));
      if (grown == nullptr) return false;
      bytes = grown;
      capacity *= 2;
    }
    return true;
  }
  void Release() {
    if (bytes != nullptr) gslumfFree(nullptr, bytes);
    bytes = nullptr;
    capacity = 0;
    length = 0;
  }
};

// The values read so far.
struct ValueArray {
  berval* values = nullptr;
  uint32_t count = 0;
  uint32_t room = 0;

  bool Append(const PieceBuffer& value) {
    if (count == room) {
      const uint32_t grown = room == 0 ? kBinaryValuesInitial : 2 * room;
      if (grown < room || grown > UINT32_MAX / sizeof(berval)) return false;
      auto* bigger = static_cast<berval*>(
          gslumrRealloc(nullptr, grown * sizeof(berval), values, room * sizeof(berval)));
      if (bigger == nullptr) return false;
      values = bigger;
      room = grown;
    }
    values[count++] = berval{value.length, value.bytes};
    return true;
  }
};

// Reads the next row of cursor, whose long column is read piecewise into
// value (started): kDbOk with the whole value, kDbNoData when no row
// remains, or the client's code.  When the value cannot grow, *status
// becomes GSL_NO_MEMORY and the code is kDbErrNoMemory: the partial value is
// never taken for a whole one.
DbRc ReadRow(DbCursor* cursor, PieceBuffer* value, gslstatus* status) {
  const DbRc rc = gsldf_detail::FetchLongRow(cursor, &value->length, kBinaryPieceSize, [value] {
    return value->MakeRoom() ? value->bytes + value->length : nullptr;
  });
  if (rc == kDbErrNoMemory) *status = GSL_NO_MEMORY;
  return rc;
}

void UnbindSlot(DbCursor* cursor) {
  dbcBindByName(cursor, ":entryID", &kNoEntryId, sizeof kNoEntryId, kDbTypeInt);
  dbcBindByName(cursor, ":battrName", kNoName, -1, kDbTypeText);
}

}  // namespace

void gsldbb_FreeBValues(berval* values, uint32_t count) {
  if (values == nullptr) return;
  for (uint32_t i = 0; i < count; ++i)
    if (values[i].bv_val != nullptr) gslumfFree(nullptr, values[i].bv_val);
  gslumfFree(nullptr, values);
}

gslstatus gsldba_AttrBValFetch(StoreConnection* connection, int32_t entryId, const char* attrName,
                               berval** values, uint32_t* count) {
  if (values != nullptr) *values = nullptr;
  if (count != nullptr) *count = 0;
  if (connection == nullptr || attrName == nullptr || values == nullptr || count == nullptr)
    return GSL_BAD_ARGUMENT;

  DbCursor* cursor = &connection->cursorCache[kSlotBinaryFetch];
  int32_t id = entryId;
  DbRc rc = dbcBindByName(cursor, ":entryID", &id, sizeof id, kDbTypeInt);
  if (rc == kDbOk) rc = dbcBindByName(cursor, ":battrName", attrName, -1, kDbTypeText);
  if (rc == kDbOk) rc = dbcExecute(cursor);
  if (rc == kDbOk) rc = dbcDefinePiecewise(cursor, 1, kStoreBinaryValueMax, kDbTypeLongRaw);

  ValueArray out;
  gslstatus status = GSL_SUCCESS;
  while (rc == kDbOk) {
    PieceBuffer current;
    if (!current.Start()) {
      status = GSL_NO_MEMORY;
      break;
    }
    rc = ReadRow(cursor, &current, &status);
    if (rc == kDbOk && !out.Append(current)) status = GSL_NO_MEMORY;
    if (rc != kDbOk || status != GSL_SUCCESS) current.Release();
    if (status != GSL_SUCCESS) break;
  }
  UnbindSlot(cursor);

  if (status == GSL_SUCCESS && rc != kDbNoData) {
    int32_t code = rc;
    gslufpFLog(kTraceStore, "[gsldba_AttrBValFetch] KVX error %d encountered\n",
               {GsluArg::Int32(&code)});
    status = rc;
  }
  if (status != GSL_SUCCESS) {
    gsldbb_FreeBValues(out.values, out.count);
    return status;
  }
  *values = out.values;
  *count = out.count;
  return GSL_SUCCESS;
}

// ---------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------

// The window statement: the binary values of the entries whose ids lie in
// [:firstID, :lastID], in the order of ds_battrstore's key, so the rows of
// one entry are adjacent and the values of one attribute in stored order,
// as slot 22 reads them.
constexpr char kWindowSql[] =
    "SELECT EntryID, AttrName, AttrVal FROM ds_BATTRSTORE WHERE EntryID >= :firstID AND "
    "EntryID <= :lastID ORDER BY EntryID, AttrName, AttrSeq";

// How far the window reads past the entry asked for.  Every read of the
// window is a call into the engine, which on SQLite parks the search's own
// read-ahead thread (platform/dbclient_sqlite.cpp) until the search reads
// its next row; one read takes the rows of the next entries too (a 5% share
// of entries with a photo: about one read per 600 entries instead of one per
// 20), bounded by values and by buffer bytes.
constexpr size_t kHeldAheadValues = 32;
constexpr size_t kHeldAheadBytes = 1u << 20;

// One value read ahead: its entry, its attribute name as stored, its bytes.
struct HeldValue {
  int32_t entryId;
  std::string name;
  PieceBuffer value;
};

struct StoreBinaryWindow {
  DbCursor cursor{};      // open while a window is read
  bool open = false;      // the statement runs over [firstId, lastId]
  bool exhausted = false; // its rows have all been read
  int32_t firstId = 0;
  int32_t lastId = 0;
  // Every entry id below this one has been passed: its rows are gone.
  int32_t passedId = 0;
  // Column buffers of the row being read.  The name buffer is larger than
  // any stored name, so a name cut to fit is never taken for another.
  int32_t rowId = 0;
  char rowName[kStoreValueSize] = {};
  int16_t nameIndicator = 0;
  uint16_t nameLength = 0;
  // Rows read and not yet passed: those of one entry, then at most the first
  // row of the next.
  std::vector<HeldValue> held;
  size_t heldBytes = 0;  // buffer capacity of held

  ~StoreBinaryWindow() { Close(); }

  void DropHeld(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      heldBytes -= held[i].value.capacity;
      held[i].value.Release();
    }
    held.erase(held.begin() + static_cast<std::ptrdiff_t>(from),
               held.begin() + static_cast<std::ptrdiff_t>(to));
  }

  void Close() {
    if (cursor.statement != nullptr) dbcClose(&cursor);
    cursor = DbCursor{};
    open = false;
    exhausted = false;
    DropHeld(0, held.size());
  }

  // Runs the statement over the window that starts at entryId.
  DbRc Start(DbLogon* logon, int32_t entryId) {
    Close();
    DbRc rc = dbcOpen(&cursor, logon);
    if (rc == kDbOk) rc = dbcParse(&cursor, kWindowSql, -1, true);
    firstId = entryId;
    lastId = entryId > INT32_MAX - (kBinaryWindowIds - 1) ? INT32_MAX
                                                           : entryId + (kBinaryWindowIds - 1);
    if (rc == kDbOk) rc = dbcBindByName(&cursor, ":firstID", &firstId, sizeof firstId, kDbTypeInt);
    if (rc == kDbOk) rc = dbcBindByName(&cursor, ":lastID", &lastId, sizeof lastId, kDbTypeInt);
    if (rc == kDbOk) rc = dbcDefine(&cursor, 1, &rowId, sizeof rowId, kDbTypeInt);
    if (rc == kDbOk)
      rc = dbcDefine(&cursor, 2, rowName, sizeof rowName, kDbTypeText, &nameIndicator, &nameLength);
    if (rc == kDbOk) rc = dbcExecute(&cursor);
    if (rc == kDbOk) rc = dbcDefinePiecewise(&cursor, 3, kStoreBinaryValueMax, kDbTypeLongRaw);
    if (rc != kDbOk) {
      Close();
      return rc;
    }
    open = true;
    passedId = entryId;
    return kDbOk;
  }

  // Reads rows until one of an entry after entryId is held, or none remain.
  // When it has to read at all, it reads on to the bounds of reading ahead,
  // so the next entries' requests find their rows held.
  gslstatus ReadThrough(int32_t entryId) {
    const auto through = [&] { return !held.empty() && held.back().entryId > entryId; };
    if (through()) return GSL_SUCCESS;
    while (!exhausted &&
           (!through() || (held.size() < kHeldAheadValues && heldBytes < kHeldAheadBytes))) {
      HeldValue v{0, std::string(), PieceBuffer()};
      if (!v.value.Start()) return GSL_NO_MEMORY;
      gslstatus status = GSL_SUCCESS;
      const DbRc rc = ReadRow(&cursor, &v.value, &status);
      if (rc != kDbOk || status != GSL_SUCCESS) v.value.Release();
      if (status != GSL_SUCCESS) return status;
      if (rc == kDbNoData) {
        exhausted = true;
        break;
      }
      if (rc != kDbOk) return rc;
      if (rowId < entryId) {  // an entry no request asked for
        v.value.Release();
        continue;
      }
      // A name cut to fit (indicator > 0 or -2) matches no request.
      if (nameIndicator == 0) v.name.assign(rowName, nameLength);
      v.entryId = rowId;
      const size_t capacity = v.value.capacity;
      held.push_back(std::move(v));
      heldBytes += capacity;
    }
    return GSL_SUCCESS;
  }
};

namespace {

// A copy of value as a heap block of the memory manager.
bool CopyValue(const PieceBuffer& value, ValueArray* out) {
  PieceBuffer copy;
  copy.bytes = static_cast<char*>(gslummMalloc(nullptr, value.length > 0 ? value.length : 1));
  if (copy.bytes == nullptr) return false;
  if (value.length > 0) std::memcpy(copy.bytes, value.bytes, value.length);
  copy.length = value.length;
  copy.capacity = value.length;
  if (!out->Append(copy)) {
    copy.Release();
    return false;
  }
  return true;
}

}  // namespace

gslstatus gsldbc_AttrBValWindowFetch(StoreConnection* connection, int32_t entryId,
                                     const char* attrName, berval** values, uint32_t* count) {
  if (values != nullptr) *values = nullptr;
  if (count != nullptr) *count = 0;
  if (connection == nullptr || attrName == nullptr || values == nullptr || count == nullptr)
    return GSL_BAD_ARGUMENT;
  StoreBinaryWindow* w = connection->binaryWindow;
  if (w == nullptr) {
    w = new (std::nothrow) StoreBinaryWindow;
    if (w == nullptr) return GSL_NO_MEMORY;
    connection->binaryWindow = w;
  }
  gslstatus status = GSL_SUCCESS;
  // An entry outside the window, or one already passed (a new search), is
  // read by a new window from it.
  if (!w->open || entryId < w->passedId || entryId > w->lastId) {
    const DbRc rc = w->Start(&connection->logon, entryId);
    if (rc != kDbOk) status = rc;
  }
  if (status == GSL_SUCCESS) {
    size_t before = 0;
    while (before < w->held.size() && w->held[before].entryId < entryId) ++before;
    w->DropHeld(0, before);
    w->passedId = entryId;
    status = w->ReadThrough(entryId);
  }
  ValueArray out;
  if (status == GSL_SUCCESS) {
    const std::string_view name(attrName);
    for (const HeldValue& v : w->held) {
      if (v.entryId != entryId) break;
      if (v.name != name) continue;
      if (!CopyValue(v.value, &out)) {
        status = GSL_NO_MEMORY;
        break;
      }
    }
  }
  if (status != GSL_SUCCESS) {
    if (status != GSL_NO_MEMORY) {
      int32_t code = static_cast<int32_t>(status);
      gslufpFLog(kTraceStore, "[gsldbc_AttrBValWindowFetch] KVX error %d encountered\n",
                 {GsluArg::Int32(&code)});
    }
    w->Close();  // what was read may be incomplete
    gsldbb_FreeBValues(out.values, out.count);
    return status;
  }
  *values = out.values;
  *count = out.count;
  return GSL_SUCCESS;
}

void gsldbd_EndBValWindow(StoreConnection* connection) {
  if (connection == nullptr || connection->binaryWindow == nullptr) return;
  delete connection->binaryWindow;
  connection->binaryWindow = nullptr;
}
