// The store's layout: what korvex-store creates and loads, and what the store
// layer and the export read.  Table and column names, the ranges of entry
// ids, the tree form of the root, the kinds of value rows and the value
// limits are written here once; the DDL (src/tools/store/store_schema.cpp),
// the loader's rows and the store layer's statements take them from here.
//
//   ct_dn(entryid, rdn, parentdn)
//       one row per entry, keyed by entryid (SQLite: the row id itself, so
//       the table's own order is entry-id order; PostgreSQL: ep_dn), unique
//       pn_dn(parentdn, rdn).  rdn and parentdn are normalized; parentdn is
//       the tree form of the parent (below).
//   ds_attrstore(entryid, attrseq, attrname, attrval, attrkind, attrver)
//       one row per value, keyed by (entryid, attrseq): attrseq numbers an
//       entry's values in the order they were loaded, so reads that feed
//       entry assembly order by (entryid, attrseq) and see one entry's rows
//       together and in stored order.  The entry's user-form DN is the value
//       of its kEntryDnAttribute row (gslsbsc.h), sequence 0.
//   ds_battrstore(entryid, attrseq, attrname, attrval binary)
//       binary values, keyed by (entryid, attrname, attrseq); each has a
//       marker row (null value) in ds_attrstore under the same sequence.
//   ds_entrypack(entryid, entryrows)                       SQLite only
//       one row per entry: all its ds_attrstore rows in attrseq order,
//       packed (store_pack.h), so that a read of many entries steps one row
//       per entry instead of one per value.  A copy, never the truth: the
//       triggers tr_attrstore_* drop an entry's pack when any of its value
//       rows is added, changed or removed, and a read finds the rows of an
//       entry without a pack in ds_attrstore.  A store made before it has
//       none until korvex-store upgrade.
//   ct_<attribute>(entryid, attrseq, attrvalue)
//       one catalog table per catalogued attribute: the normalized value of
//       the ds_attrstore value (entryid, attrseq), -attrseq for a value
//       stored under another name of the type or with options (surname,
//       sn;lang-de); indexes ev_<attribute>(entryid, attrseq) and
//       va_<attribute>(attrvalue).
//   vmq_chg_log, mrx_chg_log(chg_no, chg_seq, target_dn, type, change,
//                            op_time, server, krvxguid, krvxparentguid,
//                            retry_cnt)
//       the change logs of this server and of the others
//   vmq_chg_stat(supplier, consumer, chg_no)    replication progress
//   vmq_chg_log_id(last_no)                     the change number, one row
//   system.vmq_instance(roleid, key0, key1)     the enciphered role row
//
// Statement texts keep the spelling they were written with (the engines
// treat names without regard to case); a spelling that differs from the name
// here is tied to it by StoreNameIs.  A new table or column goes here
// first, then into the DDL and the statements that use it.
#ifndef KORVEX_STORE_LAYOUT_H_
#define KORVEX_STORE_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

// ---------------------------------------------------------------------------
// Tables and indexes
// ---------------------------------------------------------------------------

constexpr char kStoreEntryTable[] = "ct_dn";
constexpr char kStoreValueTable[] = "ds_attrstore";
constexpr char kStoreBinaryTable[] = "ds_battrstore";
// A catalog table is this prefix and the attribute's name (a plain
// identifier); its indexes are the index prefixes and the name.
constexpr char kStorePackTable[] = "ds_entrypack";       // SQLite stores
constexpr char kStoreCatalogPrefix[] = "ct_";
constexpr char kStoreCatalogEntryIndexPrefix[] = "ev_";
constexpr char kStoreCatalogValueIndexPrefix[] = "va_";
constexpr char kStoreChangeLogTable[] = "vmq_chg_log";         // this server's changes
constexpr char kStoreOtherChangeLogTable[] = "mrx_chg_log";    // the other servers'
constexpr char kStoreChangeStatusTable[] = "vmq_chg_stat";
constexpr char kStoreChangeNumberTable[] = "vmq_chg_log_id";  // one row: last_no
constexpr char kStoreInstanceTable[] = "system.vmq_instance";

constexpr char kStoreTreeIndex[] = "pn_dn";          // ct_dn(parentdn, rdn), unique
constexpr char kStoreEntryKey[] = "ep_dn";           // ct_dn(entryid), PostgreSQL
constexpr char kStoreValueKey[] = "ei_attrstore";    // ds_attrstore(entryid, attrseq)
// The triggers on ds_attrstore that drop the packs of the entries whose
// value rows change: this prefix and "insert", "update", "delete".
constexpr char kStorePackTriggerPrefix[] = "tr_attrstore_";
constexpr const char* kStorePackTriggerEvents[] = {"insert", "update", "delete"};

// ---------------------------------------------------------------------------
// Columns
// ---------------------------------------------------------------------------

// Every table of entries and values has the entry id.
constexpr char kStoreEntryIdColumn[] = "entryid";
// ct_dn
constexpr char kStoreRdnColumn[] = "rdn";
constexpr char kStoreParentColumn[] = "parentdn";
// ds_attrstore (and ds_battrstore: entryid, attrseq, attrname, attrval)
constexpr char kStoreSequenceColumn[] = "attrseq";
constexpr char kStoreNameColumn[] = "attrname";
constexpr char kStoreValueColumn[] = "attrval";
constexpr char kStoreKindColumn[] = "attrkind";
constexpr char kStoreVersionColumn[] = "attrver";
// Catalog tables: entryid, the value's attrseq (kStoreSequenceColumn) and
// the normalized value.  Further catalog columns go here.
constexpr char kStoreCatalogValueColumn[] = "attrvalue";
// ds_entrypack: entryid and the packed rows.
constexpr char kStorePackColumn[] = "entryrows";

// The value sequence of an entry's DN row; its other values follow from 1.
constexpr int32_t kStoreDnValueSequence = 0;

// ---------------------------------------------------------------------------
// Entry ids
// ---------------------------------------------------------------------------

// The system entries lie below the configuration subtree, which lies below
// the user entries.  Searches of one level or a subtree never return a
// system entry; the export never writes an entry below kFirstUserEntryId.
constexpr int32_t kRootEntryId = 1;
constexpr int32_t kSubschemaEntryId = 2;  // cn=subschemasubentry
constexpr int32_t kCatalogsEntryId = 3;   // cn=catalogs
constexpr int32_t kFirstConfigEntryId = 1000;
constexpr int32_t kFirstUserEntryId = 2000;
static_assert(kRootEntryId > 0 && kCatalogsEntryId < kFirstConfigEntryId &&
              kFirstConfigEntryId < kFirstUserEntryId);

// ---------------------------------------------------------------------------
// Tree form
// ---------------------------------------------------------------------------

// The root entry is stored with this RDN, and an entry directly below the
// root has this parent form.  Any other parent form is the parent's
// normalized RDNs in reverse order followed by kStoreParentEnd.
constexpr char kStoreRootRdn[] = " ";
constexpr char kStoreRootParent[] = " ,";
constexpr char kStoreParentEnd = ',';

// ---------------------------------------------------------------------------
// Row kinds (attrkind)
// ---------------------------------------------------------------------------

constexpr char kStoreKindUser = 'u';         // read by every entry read
constexpr char kStoreKindOperational = 'o';  // read with the operational values
constexpr char kStoreKindAudit = 'a';        // read only under cn=auditlog
constexpr char kStoreKindDeleted = 't';      // marked deleted: never read as a value

// ---------------------------------------------------------------------------
// Value limits
// ---------------------------------------------------------------------------

// The longest text value (attrval, attrvalue, rdn + parentdn), in bytes.
constexpr uint32_t kStoreValueMax = 2000;
// The largest binary value (ds_battrstore.attrval), in bytes: 4 MiB.  The
// store layer reads binary values piecewise up to this size; the database
// client's own bound (kDbLongMax) is checked to hold it where both meet
// (gsldf_binary.cpp).
constexpr uint32_t kStoreBinaryValueMax = 4u << 20;
// The largest pack (ds_entrypack.entryrows), in bytes: an entry whose rows
// pack larger has no pack and is read from ds_attrstore.
constexpr uint32_t kStorePackMax = 1u << 20;

// ---------------------------------------------------------------------------
// Names as statements spell them
// ---------------------------------------------------------------------------

// True when written names the same table or column as name: equal without
// regard to ASCII case.  For compile-time checks of statement texts.
constexpr bool StoreNameIs(std::string_view written, std::string_view name) {
  if (written.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char a = written[i];
    char b = name[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

#endif  // KORVEX_STORE_LAYOUT_H_
