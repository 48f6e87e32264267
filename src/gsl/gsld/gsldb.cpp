// Binary values: every value of one binary attribute of one entry, read
// piecewise from ds_battrstore on the cursor-cache statement of slot 22.
#include <cstring>

#include "korvex/gsldf.h"
#include "korvex/gsluf.h"
#include "korvex/gslum.h"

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
    bytes = static_cast<char*>(gslumcCalloc(nullptr, 1, kBinaryBufferInitial));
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

  ValueArray out;
  PieceBuffer current;
  if (!current.Start()) return GSL_NO_MEMORY;

  DbCursor* cursor = &connection->cursorCache[kSlotBinaryFetch];
  int32_t id = entryId;
  DbRc rc = dbcBindByName(cursor, ":entryID", &id, sizeof id, kDbTypeInt);
  if (rc == kDbOk) rc = dbcBindByName(cursor, ":battrName", attrName, -1, kDbTypeText);
  if (rc == kDbOk) rc = dbcExecute(cursor);
  if (rc == kDbOk) rc = dbcDefinePiecewise(cursor, 1, kDbLongMax, kDbTypeLongRaw);

  gslstatus status = GSL_SUCCESS;
  uint32_t pieceLength = 0;
  bool pieceSet = false;  // a piece buffer was handed to the client for this fetch
  while (rc == kDbOk) {
    rc = dbcFetchRow(cursor);
    if (pieceSet) {
      current.length += pieceLength;
      pieceSet = false;
    }
    if (rc == kDbOk) {  // the value is complete
      if (!out.Append(current) || !current.Start()) {
        status = GSL_NO_MEMORY;
        break;
      }
      continue;
    }
    if (rc != kDbNeedPiece) break;
    uint32_t position = 0;
    uint32_t piece = 0;
    rc = dbcGetPieceInfo(cursor, &position, &piece);
    if (rc != kDbOk) break;
    if (!current.MakeRoom()) {
      status = GSL_NO_MEMORY;
      break;
    }
    pieceLength = kBinaryPieceSize;
    rc = dbcSetPieceBuffer(cursor, current.bytes + current.length, &pieceLength);
    pieceSet = rc == kDbOk;
  }
  UnbindSlot(cursor);
  current.Release();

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
