// The rows of directory entries, written through the client's bulk path
// (prepared inserts on SQLite, COPY on PostgreSQL) inside one transaction.
//
// One entry is: its ct_dn row (normalized RDN, reversed normalized parent
// followed by ","), the krvxentrydn row holding the DN in its RFC 4514
// pretty form (gslsbzPrettyDN: as written, escapes made anew; value
// sequence 0, kind 'u', so reads without an attribute list see it), one
// ds_attrstore row per value in the order given (sequence 1, 2, ...), for
// binary values the value in ds_battrstore under the same sequence with a
// marker row (null value) in ds_attrstore, and the normalized value of every
// catalogued attribute in its ct_<name> table under the value's sequence
// (attrseq, negated for a value stored under another name of the type or
// with options; not in the catalog tables of a store made before they had
// it).  With packs (SQLite stores that have ds_entrypack), each entry also
// gets its pack: exactly the ds_attrstore rows written for it, in attrseq
// order (store_pack.h), none when it packs larger than kStorePackMax.  The
// writer leaves the pack triggers to its caller: while they are there, a
// value row written after its entry's pack drops that pack.
#ifndef KORVEX_TOOLS_STORE_STORE_ROWS_H_
#define KORVEX_TOOLS_STORE_STORE_ROWS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "korvex/store_layout.h"
#include "korvex/store_pack.h"
#include "platform/dbclient.h"

namespace korvex_store {

// Entry ids, row kinds and the tree form of the root: store_layout.h.

struct StoredValue {
  std::string name;        // as stored: lower case, options kept (";binary" dropped)
  std::string value;       // the bytes (text unless binary)
  char kind = kStoreKindUser;
  bool binary = false;
  std::string catalog;     // the catalog table's name (the base type) or empty
  std::string normalized;  // the catalog value when catalog is set
};

struct StoredEntry {
  int32_t id = 0;
  std::string rdn;       // tree form (kStoreRootRdn for the root)
  std::string parentDn;  // tree form (kStoreRootParent directly below the root)
  std::string dn;        // pretty form (as the export writes it); " " for the root
  std::vector<StoredValue> values;
};

// The attrseq of value's catalog row when the value has sequence seq:
// negated for a value stored under another name of the type or with
// options, which index data of the catalog's own name leaves out.
inline int32_t CatalogSequence(const StoredValue& value, int32_t seq) {
  return value.name == value.catalog ? seq : -seq;
}

// The tree form of a normalized DN: its first RDN, and its parent DN in
// reversed component order followed by "," (" ," below the root).  The empty
// DN is the root.  *parentNdn (when not null) receives the parent's
// normalized DN ("" below the root).  False when the DN cannot be split.
bool TreeForm(const std::string& normalizedDn, std::string* rdn, std::string* parentDn,
              std::string* parentNdn = nullptr);

// Where the rows of one of the store's tables go: the logon whose
// transaction writes them, and the name of the table there.
struct RowTarget {
  DbLogon* logon;
  std::string table;
  uint32_t options = 0;  // of dbcBulkOpen
};
// The target of each table the writer writes (ct_dn, ds_attrstore,
// ds_battrstore, ct_<catalog>); an empty function: every table on the
// writer's logon, under its own name.
using RowRouting = std::function<RowTarget(const std::string& table)>;

class RowWriter {
 public:
  explicit RowWriter(DbLogon* logon, RowRouting routing = {})
      : logon_(logon), routing_(std::move(routing)) {}
  // Streams still open are closed into the open transaction (the caller
  // rolls it back after a failure).
  ~RowWriter();
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;

  // Opens the streams; catalogs are the catalog names (plain identifiers),
  // unsequenced those whose table has no attrseq column; packs: ds_entrypack
  // gets each entry's pack.
  // REQUIRES: a dbcBegin transaction is open on the logon of every target.
  bool Open(const std::vector<std::string>& catalogs, std::string* error,
            const std::set<std::string>& unsequenced = {}, bool packs = false);
  bool AddEntry(const StoredEntry& entry, std::string* error);
  // Further values of an entry already stored, from value sequence firstSeq;
  // with packs, the entry's pack is deleted (its rows are read from
  // ds_attrstore until korvex-store upgrade packs them again).
  // REQUIRES: entryId was not added by this writer.
  bool AddValues(int32_t entryId, int32_t firstSeq, const std::vector<StoredValue>& values,
                 std::string* error);
  // Sends every buffered row.  REQUIRES: before the transaction ends.
  bool Close(std::string* error);

  uint64_t valueRows() const { return valueRows_; }

 private:
  bool OpenStream(DbBulk* bulk, const std::string& table, std::vector<std::string_view> columns,
                  std::string* error);
  bool Add(DbBulk* bulk, std::initializer_list<DbBulkValue> row, std::string* error);
  // The rows of values; each also goes into pack_ while packing_.
  bool WriteValues(int32_t entryId, int32_t firstSeq, const std::vector<StoredValue>& values,
                   std::string* error);
  void Pack(int32_t sequence, char kind, std::string_view name, const std::string* value);
  bool DeletePack(int32_t entryId, std::string* error);

  DbLogon* logon_;
  RowRouting routing_;
  DbBulk entries_{};
  DbBulk values_{};
  DbBulk binaries_{};
  struct CatalogStream {
    DbBulk bulk{};
    bool sequenced = true;  // the table has attrseq
  };
  std::map<std::string, std::unique_ptr<CatalogStream>> catalogs_;
  uint64_t valueRows_ = 0;
  // Packs: the stream, the pack being built (its room reused), whether the
  // entry's rows still fit one, and the statement that deletes one.
  bool packs_ = false;
  DbBulk packStream_{};
  StorePackWriter pack_;
  bool packing_ = false;
  DbCursor deletePack_{};
  int32_t deleteId_ = 0;
};

}  // namespace korvex_store

#endif  // KORVEX_TOOLS_STORE_STORE_ROWS_H_
