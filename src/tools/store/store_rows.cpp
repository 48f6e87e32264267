// Rows of directory entries through the bulk path.
#include "store_rows.h"

#include <cstring>

#include "korvex/gslsbsc.h"
#include "korvex/gslsbz.h"
#include "platform/dbclient.h"
#include "store_sql.h"

namespace korvex_store {

// Splits the DN with the gslsbz calls, then turns the parent around. "cn=a,ou=b,o=c" gives the RDN
// "cn=a", the parent "ou=b,o=c" in *parentNdn and "o=c,ou=b," in *parentDn. The outputs are filled
// step by step, so after false they may be partly set and must not be used.
bool TreeForm(const std::string& normalizedDn, std::string* rdn, std::string* parentDn,
              std::string* parentNdn) {
  if (parentNdn != nullptr) parentNdn->clear();
  if (normalizedDn.empty()) {
    *rdn = kStoreRootRdn;
    *parentDn = kStoreRootParent;
    return true;
  }
  // The C calls write into these buffers, so each has room for the whole DN and its terminating
  // zero.
  std::string first(normalizedDn.size() + 1, '\0');
  std::string parent(normalizedDn.size() + 1, '\0');
  if (gslsbzGetRDNParentDnFromDN(normalizedDn.c_str(), first.data(), parent.data()) != GSL_SUCCESS)
    return false;
  // Cuts the zero padding off; otherwise it would become part of the stored strings and break
  // comparisons.
  first.resize(std::strlen(first.c_str()));
  parent.resize(std::strlen(parent.c_str()));
  if (first.empty()) return false;
  *rdn = std::move(first);
  if (parentNdn != nullptr) *parentNdn = parent;
  if (parent.empty()) {
    *parentDn = kStoreRootParent;
    return true;
  }
  std::string reversed(parent.size() + 1, '\0');
  if (gslsbzReverseDN(parent.c_str(), reversed.data()) != GSL_SUCCESS) return false;
  reversed.resize(std::strlen(reversed.c_str()));
  *parentDn = reversed + ",";
  return true;
}

// An error of this close is lost, so a caller that has to know whether the last rows arrived calls
// Close itself first.
RowWriter::~RowWriter() {
  std::string ignored;
  Close(&ignored);
}

bool RowWriter::OpenStream(DbBulk* bulk, const std::string& table,
                           std::vector<std::string_view> columns, std::string* error) {
  // Without a routing function the table stays on the writer's logon, under its own name and with
  // options 0.
  const RowTarget target = routing_ ? routing_(table) : RowTarget{logon_, table};
  const DbRc rc = dbcBulkOpen(bulk, target.logon, target.table, columns, target.options);
  if (rc == kDbOk) return true;
  *error = DbFailure(*target.logon, rc, "cannot write to " + table);
  return false;
}

// A false return can leave earlier streams open; Close or the destructor ends them.
bool RowWriter::Open(const std::vector<std::string>& catalogs, std::string* error,
                     const std::set<std::string>& unsequenced, bool packs) {
  // The column order here is the order in which AddEntry and WriteValues list their values, so a
  // change needs both places.
  if (!OpenStream(&entries_, kStoreEntryTable,
                  {kStoreEntryIdColumn, kStoreRdnColumn, kStoreParentColumn}, error) ||
      !OpenStream(&values_, kStoreValueTable,
                  {kStoreEntryIdColumn, kStoreSequenceColumn, kStoreNameColumn, kStoreValueColumn,
                   kStoreKindColumn},
                  error) ||
      !OpenStream(&binaries_, kStoreBinaryTable,
                  {kStoreEntryIdColumn, kStoreSequenceColumn, kStoreNameColumn, kStoreValueColumn},
                  error))
    return false;
  packs_ = packs;
  if (packs_ && !OpenStream(&packStream_, kStorePackTable, {kStoreEntryIdColumn, kStorePackColumn},
                            error))
    return false;
  for (const std::string& name : catalogs) {
    // The name becomes part of a table name, so it is checked before it is used.
    if (!IsPlainIdentifier(name)) {
      *error = "catalog \"" + name + "\" is not a plain identifier";
      return false;
    }
    auto stream = std::make_unique<CatalogStream>();
    // Remembered per catalog because it decides whether WriteValues sends two or three values per
    // row.
    stream->sequenced = unsequenced.count(name) == 0;
    const std::string table = kStoreCatalogPrefix + name;
    const bool opened =
        stream->sequenced
            ? OpenStream(&stream->bulk, table,
                         {kStoreEntryIdColumn, kStoreSequenceColumn, kStoreCatalogValueColumn},
                         error)
            : OpenStream(&stream->bulk, table, {kStoreEntryIdColumn, kStoreCatalogValueColumn},
                         error);
    if (!opened) return false;
    catalogs_.emplace(name, std::move(stream));
  }
  return true;
}

bool RowWriter::Add(DbBulk* bulk, std::initializer_list<DbBulkValue> row, std::string* error) {
  const DbRc rc = dbcBulkAdd(bulk, std::span<const DbBulkValue>(row.begin(), row.size()));
  if (rc == kDbOk) return true;
  *error = DbFailure(*bulk->logon, rc, "the store refused rows");
  return false;
}

// Writes the tree row, the DN as value sequence 0, the other values from 1 on, and last the pack,
// which is complete only then.
bool RowWriter::AddEntry(const StoredEntry& entry, std::string* error) {
  if (!Add(&entries_,
           {DbBulkValue::Int(entry.id), DbBulkValue::Text(entry.rdn), DbBulkValue::Text(entry.parentDn)},
           error))
    return false;
  if (!Add(&values_,
           {DbBulkValue::Int(entry.id), DbBulkValue::Int(kStoreDnValueSequence),
            DbBulkValue::Text(kEntryDnAttribute),
            DbBulkValue::Text(entry.dn), DbBulkValue::Text(std::string_view(&kStoreKindUser, 1))},
           error))
    return false;
  // The DN row counts too: an entry with three values adds four to valueRows().
  ++valueRows_;
  // Set anew for each entry, since an oversized entry before this one may have cleared it.
  packing_ = packs_;
  if (packing_) {
    pack_.Start();
    Pack(kStoreDnValueSequence, kStoreKindUser, kEntryDnAttribute, &entry.dn);
  }
  if (!WriteValues(entry.id, kStoreDnValueSequence + 1, entry.values, error)) return false;
  // Either packs are off or this entry outgrew its pack; its rows are written all the same, so
  // this is success.
  if (!packing_) return true;
  return Add(&packStream_, {DbBulkValue::Int(entry.id), DbBulkValue::Binary(pack_.bytes())}, error);
}

void RowWriter::Pack(int32_t sequence, char kind, std::string_view name, const std::string* value) {
  if (!packing_) return;
  StorePackRow row;
  row.sequence = sequence;
  row.kind = kind;
  row.name = name;
  // Keeps a binary value's marker row (null) apart from a value that is an empty string.
  row.valueNull = value == nullptr;
  if (value != nullptr) row.value = *value;
  pack_.Add(row);
  // Too large: the entry is read from ds_attrstore, and the pack's room
  // stays near kStorePackMax.
  if (pack_.bytes().size() > kStorePackMax) packing_ = false;
}

bool RowWriter::AddValues(int32_t entryId, int32_t firstSeq, const std::vector<StoredValue>& values,
                          std::string* error) {
  // A pack built here would hold the new values only, not the rows the entry already has.
  packing_ = false;
  return WriteValues(entryId, firstSeq, values, error) && (!packs_ || DeletePack(entryId, error));
}

bool RowWriter::DeletePack(int32_t entryId, std::string* error) {
  // The delete must run where the packs are written, which routing may have made another logon
  // than logon_.
  DbLogon* logon = packStream_.logon;
  DbRc rc = kDbOk;
  // Prepared at the first call and reused until Close.
  if (deletePack_.statement == nullptr) {
    const std::string sql = "DELETE FROM " + std::string(kStorePackTable) + " WHERE " +
                            kStoreEntryIdColumn + " = :id";
    rc = dbcOpen(&deletePack_, logon);
    if (rc == kDbOk) rc = dbcParse(&deletePack_, sql.c_str(), -1, false);
    if (rc == kDbOk) rc = dbcBindByName(&deletePack_, ":id", &deleteId_, sizeof deleteId_, kDbTypeInt);
  }
  // The statement is bound to this member's address, so the id is set before each execute.
  deleteId_ = entryId;
  if (rc == kDbOk) rc = dbcExecute(&deletePack_);
  if (rc == kDbOk) return true;
  *error = DbFailure(*logon, rc, "cannot delete the pack of entry " + std::to_string(entryId));
  return false;
}

bool RowWriter::WriteValues(int32_t entryId, int32_t firstSeq,
                            const std::vector<StoredValue>& values, std::string* error) {
  int32_t seq = firstSeq;
  for (const StoredValue& v : values) {
    const DbBulkValue id = DbBulkValue::Int(entryId);
    // Every value takes a number, binary or not, so its rows in the different tables share one
    // sequence.
    const int32_t valueSeq = seq++;
    const DbBulkValue sequence = DbBulkValue::Int(valueSeq);
    const DbBulkValue name = DbBulkValue::Text(v.name);
    const DbBulkValue kind = DbBulkValue::Text(std::string_view(&v.kind, 1));
    if (v.binary) {
      if (!Add(&binaries_, {id, sequence, name, DbBulkValue::Binary(v.value)}, error) ||
          !Add(&values_, {id, sequence, name, DbBulkValue::Null(), kind}, error))
        return false;
    } else if (!Add(&values_, {id, sequence, name, DbBulkValue::Text(v.value), kind}, error)) {
      return false;
    }
    // Mirrors the ds_attrstore row just written, with null for a binary value.
    Pack(valueSeq, v.kind, v.name, v.binary ? nullptr : &v.value);
    ++valueRows_;
    if (v.catalog.empty()) continue;
    auto it = catalogs_.find(v.catalog);
    if (it == catalogs_.end()) {
      *error = "no catalog table for \"" + v.catalog + "\"";
      return false;
    }
    CatalogStream& catalog = *it->second;
    // With sequence 3 in catalog "cn", a value named "cn" gets 3 and one named "cn;lang-de" gets
    // -3.
    const DbBulkValue catalogued = DbBulkValue::Int(CatalogSequence(v, valueSeq));
    // The row must have as many values as the columns Open named for this catalog.
    if (!(catalog.sequenced ? Add(&catalog.bulk, {id, catalogued, DbBulkValue::Text(v.normalized)}, error)
                            : Add(&catalog.bulk, {id, DbBulkValue::Text(v.normalized)}, error)))
      return false;
  }
  return true;
}

// Goes on after a failure so that every stream is closed, and reports the first error only.
bool RowWriter::Close(std::string* error) {
  bool ok = true;
  auto close = [&](DbBulk* bulk) {
    // Skips streams that were never opened, such as the pack stream without packs.
    if (bulk->state == nullptr) return;
    DbLogon* logon = bulk->logon;
    const DbRc rc = dbcBulkClose(bulk);
    if (rc != kDbOk && ok) {
      *error = DbFailure(*logon, rc, "the store refused rows");
      ok = false;
    }
  };
  close(&entries_);
  close(&values_);
  close(&binaries_);
  for (auto& [name, catalog] : catalogs_) close(&catalog->bulk);
  close(&packStream_);
  if (deletePack_.statement != nullptr) dbcClose(&deletePack_);
  return ok;
}

}  // namespace korvex_store
