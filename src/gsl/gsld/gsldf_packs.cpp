// Pack reads of the subtree fetch (gsldf_internal.h).
//
// A SQLite store keeps beside each entry's value rows a pack of them
// (ds_entrypack, store_pack.h): the triggers on ds_attrstore drop an entry's
// pack whenever one of its rows is added, changed or removed, so a pack that
// is there is the entry's rows.  A read of many entries then steps one row
// per entry instead of one per value, which is where SQLite spends most of
// such a read.  The pack statement reads the subtree's entries along the
// entry table, each with its pack (null when it has none); the packs' rows
// of the kinds the row clause would keep go into the fetch columns exactly
// as an array fetch of the rows would put them, and entry assembly takes
// them from there as from any fetch.  An entry without a pack has its rows
// read from ds_attrstore and packed on the spot, so both go the same way.
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "gsl/gsld/gsld_sqlshape.h"
#include "gsl/gsld/gsldf_internal.h"
#include "korvex/gsldp.h"
#include "korvex/gsluassert.h"
#include "korvex/store_layout.h"
#include "korvex/store_pack.h"
#include "korvex/store_value_scan.h"

static_assert(kStorePackMax <= kDbLongMax, "a pack is read as one long value");

namespace {

// One entry's rows, for an entry without a pack: every row, whatever its
// kind (the kinds are chosen from the pack as from any other).
constexpr char kEntryRowsSql[] =
    "SELECT store.entryid, store.attrseq, store.attrkind, store.AttrName, store.AttrVal, "
    "store.AttrVer FROM ds_attrstore store WHERE store.entryid = :entryID" KORVEX_ENTRY_ROWS_ORDER;

constexpr uint32_t kPackPiece = 64u << 10;  // bytes asked of the client per piece

enum class Probe : uint8_t { kNotAsked, kAbsent, kPresent };

}  // namespace

struct StorePackRead {
  Probe table = Probe::kNotAsked;  // the pack table and its triggers, once per connection
  gsldf_detail::PackMode mode = gsldf_detail::PackMode::kOff;
  bool kinds[256] = {};  // the row kinds the search reads
  // The pack being read: its entry (column 1 of the pack statement), its
  // bytes and the rows read from them.
  int32_t fetchedId = 0;
  std::string bytes;
  uint32_t length = 0;   // of bytes in use
  // Its rows of the chosen kinds, read from bytes, and the next to fill.
  std::vector<StorePackRow> rowsOfPack;
  size_t nextOfPack = 0;
  bool pending = false;  // rowsOfPack has rows left
  bool exhausted = false;
  uint32_t filled = 0;  // rows filled since the search began
  DbRc lastRc = kDbOk;
  // The rows of an entry without a pack.
  std::unique_ptr<StoreValueScan> rows;
  int32_t rowsEntryId = 0;  // bound to their statement
  StorePackWriter writer;
};

namespace {

StorePackRead* PackRead(StoreConnection* connection) {
  if (connection->packRead == nullptr) connection->packRead = new (std::nothrow) StorePackRead;
  return connection->packRead;
}

// The pack table with its column, and every trigger that keeps it.
DbRc ProbeTable(StoreConnection* connection, bool* present) {
  DbRc rc = dbcTableHasColumn(&connection->logon, kStorePackTable, kStorePackColumn, present);
  for (const char* event : kStorePackTriggerEvents) {
    if (rc != kDbOk || !*present) break;
    const std::string trigger = std::string(kStorePackTriggerPrefix) + event;
    rc = dbcTableHasTrigger(&connection->logon, kStoreValueTable, trigger, present);
  }
  return rc;
}

// Reads the rows of the kinds chosen from the pack in read->bytes into
// read->rowsOfPack.  False when the pack does not read: it is then taken for
// none, and the entry's rows are read instead.
bool ReadRowsOfPack(StorePackRead* read) {
  read->rowsOfPack.clear();
  read->nextOfPack = 0;
  if (read->length == 0) return false;  // no pack: a pack holds its format byte
  StorePackReader reader(read->bytes.data(), read->length);
  StorePackRow row;
  while (reader.Next(&row))
    if (read->kinds[static_cast<unsigned char>(row.kind)]) read->rowsOfPack.push_back(row);
  return reader.ok();
}

// Reads the next pack of cursor into read->bytes: kDbOk, kDbNoData, or the
// client's code (kDbErrNoMemory when the bytes cannot grow).
DbRc ReadPack(StorePackRead* read, DbCursor* cursor) {
  read->length = 0;
  return gsldf_detail::FetchLongRow(cursor, &read->length, kPackPiece, [read]() -> char* {
    try {
      if (read->bytes.size() - read->length < kPackPiece) read->bytes.resize(read->length + kPackPiece);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    return read->bytes.data() + read->length;
  });
}

// Packs the rows of entry id from ds_attrstore that the search reads into
// read->bytes, as the statement of the rows reads them: only rows of the
// chosen kinds (a kind of other than one byte is none of them), and a name
// or value too long for its column is kDbErrTruncated, as that statement's
// fetch gives it.  Throws std::bad_alloc.
DbRc PackEntryRows(StoreConnection* connection, StorePackRead* read, int32_t id) {
  if (read->rows == nullptr) read->rows = std::make_unique<StoreValueScan>(&connection->logon);
  read->rowsEntryId = id;
  StoreValueScan& scan = *read->rows;
  DbRc rc = scan.Start(kEntryRowsSql, &read->rowsEntryId);
  read->writer.Start();
  StoreValueScan::Row v;
  while (rc == kDbOk && scan.Next(&v)) {
    if (v.kindNull || v.kind.size() != 1 || !read->kinds[static_cast<unsigned char>(v.kind[0])])
      continue;
    if (v.textCut) return kDbErrTruncated;
    StorePackRow row;
    row.sequence = v.sequence;
    row.kind = v.kind[0];
    row.name = v.name;
    row.valueNull = v.valueNull;
    row.value = v.value;
    read->writer.Add(row);  // the version is not read with packs
  }
  if (rc == kDbOk) rc = scan.rc();
  if (rc != kDbNoData) return rc;
  const std::string& packed = read->writer.bytes();
  if (read->bytes.size() < packed.size()) read->bytes.resize(packed.size());
  std::memcpy(read->bytes.data(), packed.data(), packed.size());
  read->length = static_cast<uint32_t>(packed.size());
  return kDbOk;
}

// Copies text into a fetch column of capacity bytes as the client would:
// the bytes and a NUL, the length; kDbErrTruncated when it does not fit.
DbRc PutText(char* column, uint32_t capacity, std::string_view text, uint16_t* length,
             int16_t* indicator) {
  if (text.size() >= capacity) return kDbErrTruncated;
  std::memcpy(column, text.data(), text.size());
  column[text.size()] = '\0';
  *length = static_cast<uint16_t>(text.size());
  *indicator = 0;
  return kDbOk;
}

}  // namespace

namespace gsldf_detail {

gslstatus ChoosePackRead(StoreConnection* connection) {
  const StoreSearchOptions& options = connection->search;
  if (!options.readPacks || gsldpReadsVersions(connection) || connection->subtreeByIndex ||
      dbcEngine(&connection->logon) != DbEngine::kSqlite) {
    if (connection->packRead != nullptr) connection->packRead->mode = PackMode::kOff;
    return GSL_SUCCESS;
  }
  StorePackRead* read = PackRead(connection);
  if (read == nullptr) return GSL_NO_MEMORY;
  read->mode = PackMode::kOff;
  if (read->table == Probe::kNotAsked) {
    bool present = false;
    const DbRc rc = ProbeTable(connection, &present);
    if (rc != kDbOk) return rc;
    read->table = present ? Probe::kPresent : Probe::kAbsent;
  }
  if (read->table == Probe::kPresent) read->mode = PackMode::kWanted;
  return GSL_SUCCESS;
}

PackMode PackReadMode(const StoreConnection* connection) {
  return connection->packRead != nullptr ? connection->packRead->mode : PackMode::kOff;
}

void TakePackStatement(StoreConnection* connection, const char* kinds) {
  StorePackRead* read = connection->packRead;
  std::memset(read->kinds, 0, sizeof read->kinds);
  for (const char* k = kinds; *k != '\0'; ++k) read->kinds[static_cast<unsigned char>(*k)] = true;
  read->mode = PackMode::kOn;
}

void SettlePackRead(StoreConnection* connection) {
  if (PackReadMode(connection) == PackMode::kWanted) connection->packRead->mode = PackMode::kOff;
}

DbRc DefinePackColumns(StoreConnection* connection, DbCursor* cursor) {
  StorePackRead* read = connection->packRead;
  read->pending = false;
  read->exhausted = false;
  read->filled = 0;
  read->lastRc = kDbOk;
  return dbcDefine(cursor, 1, &read->fetchedId, sizeof read->fetchedId, kDbTypeInt);
}

DbRc FetchPackArray(StoreConnection* connection, DbCursor* cursor, bool execute,
                    uint32_t* total) {
  StorePackRead* read = connection->packRead;
  StoreColumns& c = connection->columns;
  DbRc rc = kDbOk;
  if (execute) {
    rc = dbcExecute(cursor);
    if (rc == kDbOk) rc = dbcDefinePiecewise(cursor, 2, kStorePackMax, kDbTypeLongRaw);
  }
  uint32_t row = 0;
  while (rc == kDbOk && row < kStoreFetchRows) {
    if (!read->pending) {
      if (read->exhausted) {
        rc = kDbNoData;
        break;
      }
      rc = ReadPack(read, cursor);
      if (rc == kDbNoData) {
        read->exhausted = true;
        break;
      }
      if (rc != kDbOk) break;
      bool packed = false;
      try {
        packed = ReadRowsOfPack(read);
        if (!packed) {
          rc = PackEntryRows(connection, read, read->fetchedId);
          if (rc != kDbOk) break;
          packed = ReadRowsOfPack(read);
        }
      } catch (const std::bad_alloc&) {
        rc = kDbErrNoMemory;
        break;
      }
      KORVEX_ASSERT(packed);  // packed here from the rows
      read->pending = true;
    }
    if (read->nextOfPack == read->rowsOfPack.size()) {
      read->pending = false;
      continue;
    }
    const StorePackRow& r = read->rowsOfPack[read->nextOfPack++];
    c.entryIds[row] = read->fetchedId;
    rc = PutText(c.attrNames[row], kStoreAttrNameSize, r.name, &c.nameLengths[row],
                 &c.nameIndicators[row]);
    if (rc == kDbOk)
      rc = PutText(c.attrValues[row], kStoreValueSize, r.valueNull ? " " : r.value,
                   &c.valueLengths[row], &c.valueIndicators[row]);
    if (rc != kDbOk) break;
    ++row;
  }
  read->filled += row;
  *total = read->filled;
  read->lastRc = rc;
  return rc;
}

uint32_t PackRowsFilled(const StoreConnection* connection) {
  return connection->packRead != nullptr ? connection->packRead->filled : 0;
}

DbRc PackLastRc(const StoreConnection* connection) {
  return connection->packRead != nullptr ? connection->packRead->lastRc : kDbOk;
}

void FreePackRead(StoreConnection* connection) {
  delete connection->packRead;
  connection->packRead = nullptr;
}

}  // namespace gsldf_detail
