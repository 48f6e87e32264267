// Entry assembly: the rows of one fetch array turned into entries.
//
// This is the export's hot path (about fourteen rows per entry, a million
// entries and more), so a row costs no allocation beyond the value copies
// and records the entry keeps: a row's value is handed to the merge as a
// berval over the column buffer, and the schema facts of an attribute name
// (its descriptor, whether it is binary) come from the connection's table of
// the names met in this search (StoreConnection::nameFacts), so the schema's
// hash is asked once per name and search.
#include <cstring>

#include "korvex/gsldf.h"
#include "korvex/gslsbnr.h"
#include "korvex/gslsbsc.h"
#include "korvex/gslsfbe.h"
#include "korvex/gslsfsch.h"
#include "korvex/gsluf.h"
#include "korvex/gsluh.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"
#include "platform/charset.h"

namespace {

using NameFacts = StoreNameFacts;

// A hash of a name from its length and three of its bytes: the names of a
// store are few, and a clash costs only a probe (LookUpName).
uint32_t NameHash(const char* name, uint32_t length) {
  if (length == 0) return 0;
  const auto byte = [name](uint32_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(name[i]));
  };
  const uint32_t h = length ^ byte(0) << 8 ^ byte(length / 2) << 16 ^ byte(length - 1) << 24;
  return (h * 2654435761u) >> 8;
}

// Slots a lookup probes after a name's own before it takes that one over.
constexpr uint32_t kNameProbes = 8;

bool IsEntryDnName(const char* name, uint32_t length) {
  return length == sizeof kEntryDnAttribute - 1 &&
         charsetCompare(nullptr, name, kEntryDnAttribute, length, true) == 0;
}

// Copies the schema type of an attribute name (the part before any ';'
// option) into type in lower case, cut to fit.
template <size_t N>
void LowerType(const char* name, size_t length, char (&type)[N]) {
  size_t n = 0;
  while (n < length && n < sizeof type - 1 && name[n] != ';' && name[n] != '\0') {
    type[n] = static_cast<char>(charsetAsciiLower(static_cast<unsigned char>(name[n])));
    ++n;
  }
  type[n] = '\0';
}

// The registered type of the lower-case name, or null.
const AttributeTypeDef* TypeOf(Backend* backend, const char* type) {
  void* record = nullptr;
  if (backend->attributeHash == nullptr ||
      gsluhdSearchStr(backend->attributeHash, type, &record) != GSL_SUCCESS)
    return nullptr;
  return static_cast<const AttributeTypeDef*>(record);
}

// Superiors followed at most to find an inherited syntax: no schema nests
// types this deep, so a longer chain loops.
constexpr int kSuperiorChainMax = 32;

// Whether def's syntax, its own or inherited, must travel in binary.  Most
// types name their syntax; cn, sn and the like inherit it from name, one
// lookup in the attribute table away (the registry's own walk would also
// lower-case and bound every step, once per name and fetch array).
bool NeedsBinaryTransfer(Backend* backend, const AttributeTypeDef* def) {
  for (int step = 0; def != nullptr && def->syntax == 0 && def->sup != nullptr; ++step) {
    if (step == kSuperiorChainMax) return false;
    char sup[kSchemaNameBuffer];  // every registered name fits
    LowerType(def->sup, std::strlen(def->sup), sup);
    def = TypeOf(backend, sup);
  }
  return def != nullptr && gslIsBinaryTransferSyntax(def->syntax);
}

// The schema facts of the attribute stored as name, from its schema type (the
// name before any ';' option, in lower case): whether its values live in
// ds_battrstore (the type's binary flag, from the backend's attribute table,
// or the schema's answer when the table does not hold it), and whether its
// syntax must travel in binary.
void TypeFactsOf(Backend* backend, const char* name, uint32_t length, NameFacts* facts) {
  facts->binary = false;
  facts->binaryTransfer = false;
  if (backend == nullptr) return;
  char type[kStoreAttrNameSize];
  LowerType(name, length, type);
  const AttributeTypeDef* def = TypeOf(backend, type);
  if (def != nullptr) {
    facts->binary = def->binary != 0;
  } else {
    int32_t binary = 0;
    gslScmIsAttrBinary(backend, nullptr, type, &binary);
    facts->binary = binary != 0;
    def = gslGetAttrFromSchema(backend, nullptr, type);
  }
  facts->binaryTransfer = NeedsBinaryTransfer(backend, def);
}

NameFacts& LookUpName(StoreConnection* connection, Backend* backend, const char* name,
                            uint32_t length) {
  // Open addressing: the name's own slot and the next few, so two names of
  // one hash do not put each other out on every entry.  A name met where
  // every one of them is taken replaces its own slot's.
  const uint32_t home = NameHash(name, length) % kStoreNameFactsSlots;
  NameFacts* free = nullptr;
  for (uint32_t probe = 0; probe <= kNameProbes; ++probe) {
    NameFacts& f = connection->nameFacts[(home + probe) % kStoreNameFactsSlots];
    if (f.name[0] == '\0') {
      free = &f;
      break;
    }
    if (f.length == length && std::memcmp(f.name, name, length) == 0) return f;
  }
  // A name put out may have an attribute in the entry at hand.
  if (free == nullptr) connection->batch.entryUntracked = true;
  NameFacts& f = free != nullptr ? *free : connection->nameFacts[home];
  std::memcpy(f.name, name, length);
  f.name[length] = '\0';
  f.length = length;
  f.entryDn = IsEntryDnName(name, length);
  f.plain = true;
  for (uint32_t i = 0; i < length && f.plain; ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    f.plain = b != '\0' && b < 0x80 && !(b >= 'A' && b <= 'Z');
  }
  f.seenIn = 0;
  f.binary = false;
  f.binaryTransfer = false;
  if (!f.entryDn) TypeFactsOf(backend, name, length, &f);
  return f;
}

// The version stamp of a row in version mode: version "^" time "^" server.
// A stamp without a version (the one blank of a missing one) gives -1.
struct VersionStamp {
  int32_t version = -1;
  char timestamp[kAttrTimestampSize] = {};
  char modifier[kAttrModifierSize] = {};
};

void CopyPart(char* field, size_t capacity, const char* from, size_t length) {
  const size_t n = charsetWholePrefix(nullptr, from, length < capacity ? length : capacity - 1);
  std::memcpy(field, from, n);
  field[n] = '\0';
}

VersionStamp ParseStamp(const char* stamp, uint32_t length) {
  VersionStamp s;
  const char* end = stamp + length;
  const char* first = static_cast<const char*>(std::memchr(stamp, '^', length));
  if (first == nullptr) return s;
  char digits[16];
  CopyPart(digits, sizeof digits, stamp, static_cast<size_t>(first - stamp));
  if (digits[0] == '\0' || digits[0] == ' ') return s;
  s.version = gslusicIsatoi(nullptr, digits);
  const char* second =
      static_cast<const char*>(std::memchr(first + 1, '^', static_cast<size_t>(end - first - 1)));
  const char* timeEnd = second != nullptr ? second : end;
  CopyPart(s.timestamp, sizeof s.timestamp, first + 1, static_cast<size_t>(timeEnd - first - 1));
  if (second != nullptr)
    CopyPart(s.modifier, sizeof s.modifier, second + 1, static_cast<size_t>(end - second - 1));
  return s;
}

// Sets the entry's DN from its krvxentrydn value and, unless the caller
// never reads it (withNormalized false: ndn stays null), normalizes it
// beside.  A value beginning with a blank is the empty DN (the root).
gslstatus SetEntryDn(Backend* backend, Entry* entry, const char* value, uint32_t length,
                     bool withNormalized) {
  if (length > 0 && value[0] == ' ') length = 0;
  // A packed entry's DN lives in its pack (never freed alone).
  const bool packed = entry->pack != nullptr;
  char* dn = gslfenEntryCopyText(entry, value, length);
  char* ndn = withNormalized ? static_cast<char*>(gslfenEntryAllocate(
                                   entry, gslsbnrNormalizedCapacity(length)))
                             : nullptr;
  if (dn == nullptr || (withNormalized && ndn == nullptr)) {
    if (!packed && dn != nullptr) gslumfFree(nullptr, dn);
    if (!packed && ndn != nullptr) gslumfFree(nullptr, ndn);
    return GSL_NO_MEMORY;
  }
  const gslstatus st =
      withNormalized ? gslsbnrNormalizeDNWithEscapeChars(backend, dn, ndn) : GSL_SUCCESS;
  if (st != GSL_SUCCESS) {
    // The DN as stored is kept; only its normalized form is unknown (empty).
    int32_t id = entry->entryId;
    int32_t code = static_cast<int32_t>(st);
    gslufpFLog(kTraceStore, "entry %d: its DN does not normalize (%d)\n",
               {GsluArg::Int32(&id), GsluArg::Int32(&code)});
    ndn[0] = '\0';
  }
  // A second krvxentrydn row (a damaged store) replaces the first.
  if (!packed && entry->dn != nullptr) gslumfFree(nullptr, entry->dn);
  if (!packed && entry->ndn != nullptr) gslumfFree(nullptr, entry->ndn);
  entry->dn = dn;
  entry->ndn = ndn;
  return GSL_SUCCESS;
}

// Reads every value of a binary attribute and merges them into the entry.
gslstatus MergeBinary(StoreConnection* connection, Entry* entry, const char* name, const char* kind,
                      const VersionStamp& stamp) {
  berval* values = nullptr;
  uint32_t count = 0;
  gslstatus st = gsldbc_AttrBValWindowFetch(connection, entry->entryId, name, &values, &count);
  if (st != GSL_SUCCESS) return st;
  if (count == 0) return GSL_SUCCESS;
  // The merge takes a null-terminated list of pointers to the values.
  berval* inline_list[kBinaryValuesInitial + 1];
  berval** list = inline_list;
  if (count > kBinaryValuesInitial) {
    list = static_cast<berval**>(gslumcCalloc(nullptr, count + 1, sizeof(berval*)));
    if (list == nullptr) {
      gsldbb_FreeBValues(values, count);
      return GSL_NO_MEMORY;
    }
  }
  for (uint32_t i = 0; i < count; ++i) list[i] = &values[i];
  list[count] = nullptr;
  st =
      gslfat2DAttrMerge(entry, name, 0, list, stamp.version, stamp.timestamp, stamp.modifier, kind);
  if (list != inline_list) gslumfFree(nullptr, list);
  gsldbb_FreeBValues(values, count);
  return st;
}

// Marks the entry's attribute stored as name for the ";binary" transfer
// option.  Only types of a certificate or algorithm syntax come here, so the
// walk of the attribute list is rare.
void MarkBinaryTransfer(Entry* entry, const char* name) {
  Attribute* a = gslfatEAttrFind(entry->attrs, name);
  if (a != nullptr) a->syntax |= kSyntaxFlagBinaryTransfer;
}

void FreeBatch(FetchBatch* batch) {
  gslfenCEntryListFree(batch->head);
  batch->head = nullptr;
  batch->tail = nullptr;
  batch->count = 0;
}

}  // namespace

Entry* gslsfg_getNewEntry(StoreConnection* connection, Entry* prev) {
  GsluContext* ctx = connection != nullptr ? connection->context : nullptr;
  Entry* e = connection != nullptr && connection->search.packEntries
                 ? gslfenNewPackedEntry()
                 : static_cast<Entry*>(gslumcCalloc(ctx, 1, sizeof(Entry)));
  if (e == nullptr) return nullptr;
  e->entryId = -1;
  e->prev = prev;
  e->next = nullptr;
  if (prev != nullptr) prev->next = e;
  return e;
}

gslstatus gsldfa_GenObjEntries(Backend* backend, Operation* /*operation*/,
                               StoreConnection* connection, uint32_t sizeLimit, uint32_t rowCount,
                               int32_t kindColumn, FetchBatch* batch) {
  if (connection == nullptr || batch == nullptr || rowCount > kStoreFetchRows)
    return GSL_BAD_ARGUMENT;
  batch->sizeLimitReached = false;
  batch->batchFull = false;
  const uint32_t batchLimit = connection->batchSize != 0 ? connection->batchSize : kStoreBatchSize;
  const uint32_t earlier = connection->batch.earlierEntries;
  const bool versions = gsldpReadsVersions(connection);
  const StoreColumns& cols = connection->columns;
  // Reached: the entries of the whole search are at the limit, so the next
  // entry would exceed it.
  auto atLimit = [&] { return sizeLimit != 0 && batch->count + earlier >= sizeLimit; };

  if (!connection->batch.namesKnown) {
    for (NameFacts& f : connection->nameFacts) f.name[0] = '\0';
    connection->batch.namesKnown = true;
  }
  // One attribute's values from a run of rows, as bervals over the column
  // buffers (the merge copies them).
  berval runValues[kStoreFetchRows];
  berval* runList[kStoreFetchRows + 1];

  // Without version mode every value has no version and empty stamps.
  VersionStamp stamp;
  Entry* current = batch->tail;
  // The final null link of current's attribute list, found again from here
  // whenever attributes were added.
  Attribute** attrEnd = current != nullptr ? &current->attrs : nullptr;
  uint32_t row = connection->batch.nextRow;
  gslstatus status = GSL_SUCCESS;
  for (; row < rowCount; ++row) {
    const int32_t id = cols.entryIds[row];
    if (current == nullptr || current->entryId != id) {
      if (atLimit()) {
        batch->sizeLimitReached = true;
        break;
      }
      if (connection->batch.batchEntries >= batchLimit) {
        batch->batchFull = true;
        break;
      }
      Entry* e = gslsfg_getNewEntry(connection, current);
      if (e == nullptr) {
        status = GSL_NO_MEMORY;
        break;
      }
      if (batch->head == nullptr) batch->head = e;
      batch->tail = e;
      ++batch->count;
      ++connection->batch.batchEntries;
      e->entryId = id;
      current = e;
      attrEnd = &e->attrs;
      ++connection->batch.entrySerial;
      connection->batch.entryUntracked = false;
    }

    const char* name = cols.attrNames[row];
    const uint32_t nameLength = cols.nameLengths[row];
    const char* value = cols.attrValues[row];
    const uint32_t valueLength = cols.valueLengths[row];
    NameFacts& facts = LookUpName(connection, backend, name, nameLength);
    if (!facts.plain) connection->batch.entryUntracked = true;
    if (facts.entryDn) {
      status = SetEntryDn(backend, current, value, valueLength,
                          !connection->search.skipNormalizedDn);
      if (status != GSL_SUCCESS) break;
      continue;
    }
    const char* kind = kindColumn != 0 ? cols.attrKinds[row] : nullptr;
    if (versions) stamp = ParseStamp(cols.versions[row], cols.versionLengths[row]);
    if (facts.binary) {
      // The row is only a marker: every value comes with the first one.
      if (kind != nullptr && kind[0] == kStoreKindDeleted) continue;
      if (gslfatEAttrFind(current->attrs, name) != nullptr) continue;
      status = MergeBinary(connection, current, name, kind, stamp);
      if (status != GSL_SUCCESS) break;
      facts.seenIn = connection->batch.entrySerial;
      if (facts.binaryTransfer) MarkBinaryTransfer(current, name);
      continue;
    }
    // The rows that follow with the same entry and name are further values
    // of this attribute (the rows come ordered by name within an entry): one
    // merge takes them all, so the value array is sized once from the rows
    // in hand instead of grown a row at a time.  In version mode each row
    // carries its own stamp and is merged on its own.
    uint32_t runEnd = row + 1;
    if (!versions)
      while (runEnd < rowCount && cols.entryIds[runEnd] == id &&
             cols.nameLengths[runEnd] == nameLength &&
             std::memcmp(cols.attrNames[runEnd], name, nameLength) == 0)
        ++runEnd;
    for (uint32_t r = row; r < runEnd; ++r) {
      runValues[r - row] = berval{cols.valueLengths[r], const_cast<char*>(cols.attrValues[r])};
      runList[r - row] = &runValues[r - row];
    }
    runList[runEnd - row] = nullptr;
    // A plain name the entry has not had yet makes a new attribute at the
    // end of its list; anything else is merged by name.
    if (!versions && !connection->batch.entryUntracked &&
        facts.seenIn != connection->batch.entrySerial) {
      while (*attrEnd != nullptr) attrEnd = &(*attrEnd)->next;
      status = gslfatAppendNewAttr(current, attrEnd, name, nameLength, runList, kind, nullptr);
    } else {
      status = gslfat2DAttrMerge(current, name, 0, runList, stamp.version, stamp.timestamp,
                                 stamp.modifier, kind);
    }
    if (status != GSL_SUCCESS) break;
    facts.seenIn = connection->batch.entrySerial;
    if (facts.binaryTransfer) MarkBinaryTransfer(current, name);
    row = runEnd - 1;
  }

  connection->batch.nextRow = row;
  if (status != GSL_SUCCESS) {
    connection->batch.batchEntries = 0;
    FreeBatch(batch);
    return status;
  }
  // Rows remain and the limit is reached: the search has more entries than
  // the limit allows.
  if (row < rowCount && atLimit()) batch->sizeLimitReached = true;
  return GSL_SUCCESS;
}
