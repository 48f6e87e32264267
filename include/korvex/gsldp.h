// Store connection: the record through which every store operation runs,
// the connect sequence and the cursor cache.
//
// The directory's entries live in relational tables (ct_dn, ds_attrstore,
// ds_battrstore, the ct_<attribute> catalogs, the change-log tables and
// system.vmq_instance).  gsdsiConnect logs on as the login role (the
// user the connect string names, else the common schema user vmqcommon), reads the enciphered name and password of the directory's
// database role from system.vmq_instance, deciphers them with DES
// (gsludes.h), enables that role and opens the cursor cache: one cursor per
// statement the store layer reuses, each parsed once at connect.
//
// Secrets: the role password and the common user's password live only in
// local buffers of gsdsiConnect, which are wiped before it returns; they
// never reach a trace, message or log, and never stay in the record.
//
// Threads: a connection is used by one thread at a time (the export hands it
// to its reader thread after start-up).
#ifndef KORVEX_GSLDP_H_
#define KORVEX_GSLDP_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "korvex/dbrecords.h"
#include "korvex/status.h"
#include "korvex/store_layout.h"

struct GsluContext;
struct CharsetLanguage;
struct CharsetState;
struct StoreBinaryWindow;  // gsldf.h: the binary values read ahead in a search
struct StorePackRead;      // gsldf_packs.cpp: a search's read of packed entries

// The connect string field.  The command line accepts connect strings of up
// to 254 characters (its option buffer); a file path or a libpq string is
// often longer than the 32 bytes this field once had, and a cut string
// would name another store, so the field holds the whole option.
constexpr uint32_t kConnectStringSize = 255;
// The role whose row of system.vmq_instance the export reads.
constexpr uint32_t kConnectRoleNameSize = 64;
constexpr char kConnectServerRole[] = "vmq_server";

// What gsdsiConnect is handed.  Zero-filled before use; only connectString
// is read by the connect.
struct ConnectParams {
  int32_t reserved;                          // 0
  GsluContext* context;                      // the runtime context
  char roleName[kConnectRoleNameSize];       // "vmq_server"
  char connectString[kConnectStringSize];    // NUL-terminated, as given to -c
};

// The common schema user a store connection logs on as when its connect
// string names no user (PostgreSQL; a store made with korvex-store init
// --login-role NAME is read with user=NAME), and the setting that holds the
// password of that login role (else libpq's own sources: PGPASSWORD,
// ~/.pgpass; a password= of the connect string wins over all of them).
// SQLite has no logon.
constexpr char kStoreCommonUser[] = "vmqcommon";
constexpr char kStoreCommonPasswordSetting[] = "KORVEX_COMMON_PASSWORD";

// The role a connection with this connect string logs on as: its user=,
// else kStoreCommonUser.  Meaningful on PostgreSQL only.
std::string gsdsiLoginRole(std::string_view connect);

// The query of the directory role's enciphered name (key0) and password
// (key1).
constexpr char kStoreRoleQuery[] =
    "select key0, key1 from system.vmq_instance where roleid = 'vmq_server'";

// Array-fetch geometry of the search layer.
constexpr uint32_t kStoreFetchRows = 100;        // rows per array fetch
constexpr uint32_t kStoreBatchSize = 100;        // entries per search batch
constexpr uint32_t kStoreAttrNameSize = 50;      // attribute name column, NUL included
// The value column holds the longest stored text value (kStoreValueMax,
// store_layout.h) and its NUL; the store never keeps a longer text value.
constexpr uint32_t kStoreValueSize = kStoreValueMax + 1;
constexpr uint32_t kStoreKindSize = 2;           // attrkind: one character and NUL
constexpr uint32_t kStoreVersionSize = 50;       // AttrVer
constexpr uint32_t kStoreDnValueSize = 256;      // :rdn, :bdn, :pdn
constexpr uint32_t kStoreBindSlots = 32;
constexpr uint32_t kStoreBindNameSize = 16;
constexpr uint32_t kStoreBindValueSize = 750;
// Statements of the cursor cache (gsldcuCursorCache).
constexpr uint32_t kStoreCursorCacheSlots = 66;

// Spare slots: cursors that other operations re-parse with statements they
// build.
constexpr uint32_t kSlotSubtreeFetch = 20;
constexpr uint32_t kSlotOneLevelFetch = 21;
constexpr uint32_t kSlotBinaryFetch = 22;
constexpr uint32_t kSlotBaseLookup = 62;
constexpr uint32_t kSlotExistence = 64;

// One bind variable of the filter translation.
struct BindSlot {
  char name[kStoreBindNameSize];    // ":0", ":an1", ...
  char value[kStoreBindValueSize];  // NUL-terminated
};

// Array-fetch column buffers for kStoreFetchRows rows.  Every text column
// has its per-row indicator and returned-length arrays (dbcDefine).
struct StoreColumns {
  int32_t entryIds[kStoreFetchRows];
  char attrNames[kStoreFetchRows][kStoreAttrNameSize];
  char attrValues[kStoreFetchRows][kStoreValueSize];
  char attrKinds[kStoreFetchRows][kStoreKindSize];       // base-object fetch
  char versions[kStoreFetchRows][kStoreVersionSize];
  int16_t nameIndicators[kStoreFetchRows];
  int16_t valueIndicators[kStoreFetchRows];
  int16_t kindIndicators[kStoreFetchRows];
  int16_t versionIndicators[kStoreFetchRows];
  uint16_t nameLengths[kStoreFetchRows];
  uint16_t valueLengths[kStoreFetchRows];
  uint16_t kindLengths[kStoreFetchRows];
  uint16_t versionLengths[kStoreFetchRows];
};

// How one search reads: given with the call that starts it
// (gsldpSearchStart with done 1) and kept by the connection for that search
// alone, so a continuation reads as its search began and the next search
// starts from what its own call gives.  Zero-filled (the default): whole
// entries with their normalized DNs, the whole scope.
struct StoreSearchOptions {
  // For a caller that never reads Entry::ndn (the export's readers): the
  // assembly leaves ndn null instead of normalizing every entry's DN.
  bool skipNormalizedDn;
  // For a caller that only reads the entries it gets and frees them with
  // gslfenCEntryFree (the export's readers): the assembly makes packed
  // entries (gslsfen.h), a few heap blocks per entry instead of dozens.
  bool packEntries;
  // A range search, for a caller that splits one subtree or one-level search
  // by entry ids (the export's partitioned reader): only the entries whose
  // ids lie in [entryIdFloor, entryIdCeiling).  0 (or a floor below
  // kSearchEntryIdThreshold) leaves that end as it is.
  int32_t entryIdFloor;
  int32_t entryIdCeiling;
  // For a caller that reads many whole entries (the export's partitioned
  // reader): a subtree read of every entry (objectClass present) on a
  // SQLite store reads each entry's rows from its pack (ds_entrypack,
  // store_pack.h), one row per entry instead of one per value, and the rows
  // of an entry without a pack from ds_attrstore.  The entries are the
  // same, byte for byte; any other read goes on as without it.
  bool readPacks;
};

// Where an open search stands between calls.
struct StoreBatchState {
  uint32_t nextRow;         // next unprocessed row of the current fetch array
  uint32_t batchEntries;    // entries put into the batch being assembled
  uint32_t earlierEntries;  // entries returned by earlier batches of the search
  uint32_t rowsBefore;      // the cursor's row count before the current array
  bool namesKnown;          // StoreConnection::nameFacts holds this search's names
  uint32_t entrySerial;     // of the entry being assembled, counted from 1 in the search
  // The entry being assembled may hold an attribute that nameFacts does not
  // tell of (a name not plain, or a name's slot taken over): its attributes
  // are then found by walking its list.
  bool entryUntracked;
};

// The schema facts of one attribute name as the entry assembly met it in a
// row (gsldf_assembly.cpp): the names of a search, direct-mapped by a hash of the
// name, so that the schema is asked once per name and search rather than
// once per fetch array.  Twice as many slots as an array has rows keeps a
// slot reused by two names (then looked up again) rare.
struct StoreNameFacts {
  char name[kStoreAttrNameSize];  // the row's name as stored; empty: slot unused
  uint32_t length;
  bool entryDn;         // the krvxentrydn row of the entry
  bool binary;          // the values live in ds_battrstore
  bool binaryTransfer;  // the values are written with ";binary" (kSyntaxFlagBinaryTransfer)
  // Lower-case ASCII without a NUL: any other spelling of the name that
  // equals it ignoring case has other bytes and is not plain.
  bool plain;
  uint32_t seenIn;      // the batch's entrySerial of the last entry given this attribute
};
constexpr uint32_t kStoreNameFactsSlots = 2 * kStoreFetchRows;

// One store connection.  Allocated zero-filled by gsdsiConnect from the
// runtime context's heap; released by gsdsiDisconnect (the export never
// releases it: the process end does).
struct StoreConnection {
  DbLogon logon;                  // its rc holds the last database return code
  DbCursor workCursor;            // used by the connect sequence; stays open
  GsluContext* context;
  const CharsetLanguage* language;  // the context's internal language
  CharsetState* charset;            // the context's character-set service
  char connectString[kConnectStringSize];
  int32_t bindCount;              // bind slots in use by the current filter translation
  StoreBatchState batch;
  uint32_t batchSize;             // entries per batch; kStoreBatchSize at connect
  // The open search's options, copied from the call that started it; the
  // range's bounds are bound to its statement from here.  Only
  // gsldpSearchStart writes them.
  StoreSearchOptions search;
  // Set by the subtree fetch when a new search starts: true for a base below
  // the root whose subtree holds at most kSubtreeByIndexEntries entries
  // (gsldpSubtreeByIndex); the statement then reads only the subtree's
  // entries through the DN index instead of the whole entry table.
  bool subtreeByIndex;
  uint32_t sizeLimit;             // of the current search
  StoreColumns columns;
  // Valid while batch.namesKnown: a new search (its batch state reset)
  // starts with none, so a schema read again between searches is asked anew.
  StoreNameFacts nameFacts[kStoreNameFactsSlots];
  char rdnValue[kStoreDnValueSize];
  char bdnValue[kStoreDnValueSize];
  char pdnValue[kStoreDnValueSize];
  BindSlot bindTable[kStoreBindSlots];
  // Version stamps are read when versionMode is kVersionModeOn or
  // versionMode2 is kVersionMode2On (gsldpReadsVersions); only the directory
  // server sets them, so they stay 0 here.
  int32_t versionMode;
  int32_t versionMode2;
  DbCursor cursorCache[kStoreCursorCacheSlots];
  // The window through which a search reads binary values
  // (gsldbc_AttrBValWindowFetch); null until the first, owned by the
  // connection and released with it or at the end of a search.
  StoreBinaryWindow* binaryWindow;
  // The pack read of the open search (StoreSearchOptions::readPacks): null
  // until the first, owned by the connection and released with it.
  StorePackRead* packRead;
};

// The mode words' values that turn the version column on.
constexpr int32_t kVersionModeOn = 144;
constexpr int32_t kVersionMode2On = 102;

// True when the connection's reads fetch version stamps (the mode words).
inline bool gsldpReadsVersions(const StoreConnection* connection) {
  return connection->versionMode == kVersionModeOn || connection->versionMode2 == kVersionMode2On;
}

// The statement texts of the cursor cache, kStoreCursorCacheSlots of them
// followed by a null entry.  Slot k of every connection is parsed with text k.
// Statements for operations the export never runs are written for this
// store's schema: each translates and prepares on both engines.
extern const char* const gsldcuCursorCache[kStoreCursorCacheSlots + 1];

// Connects to the store named by params->connectString.  Returns 0 and
// stores the new connection in *connection, or returns a non-zero code and
// stores null; on failure nothing stays allocated or logged on.
// Codes: GSL_BAD_ARGUMENT (null arguments, a connect string without its NUL
// in the field); GSL_NO_MEMORY; the client's code of a failed logon
// (kDbErrNoStore, kDbErrConnect, kDbErrPasswordRefused, ...); of the role query (kDbNoData when the
// store holds no "vmq_server" row, kDbErrSql when it has no directory
// schema); GSL_KEY_UNUSABLE when no usable DES key is configured;
// GSL_DECIPHER_FAILED when a role credential does not decipher into a
// name or password; the code of the role statement; the code of the cursor
// cache (gsldpzInitCursorCache).
// REQUIRES: the runtime context exists (gsluinit).
gslstatus gsdsiConnect(const ConnectParams* params, StoreConnection** connection);

// Begins a read-only snapshot (gsldpBeginSnapshot) on each of count readers
// such that all of them read the same state of the store.  On SQLite the
// store's write lock is held on lockHolder (which reads nothing and is not
// in a transaction afterwards) while the readers' snapshots are fixed, so no
// write can fall between them; writers wait only for those moments.  A
// store that cannot be written (kDbErrReadOnly for the lock) has the
// snapshots begun one after another and checked by lockHolder's data
// version to be of one state (tried a few times; kDbErrBusy when writes kept
// falling between them).  On PostgreSQL lockHolder begins a snapshot, every
// reader imports it (dbcBeginSnapshotOf: on a primary or a hot standby) and
// lockHolder ends it again.  0; 3 for bad arguments (readers of another
// engine than lockHolder's) and on other engines (not available); a
// database code when the lock or a snapshot cannot be had, and then no
// reader is left in a snapshot.
gslstatus gsldpBeginSharedSnapshot(StoreConnection* lockHolder, StoreConnection* const* readers,
                                   size_t count);
// The largest entry id of the store (0 when it has no entries) in *maxId.
// Inside a snapshot it is the snapshot's.  0 or a database code.
gslstatus gsldpMaxEntryId(StoreConnection* connection, int32_t* maxId);

// The largest subtree (in entries, the base included) that a search reads
// through the DN index: its entry ids are read from the index range of the
// parent key and sorted, and only those entries' values are read.  Larger
// subtrees, and the root's, are read along the entry table in entry-id order
// (no sort; on SQLite by the partitioned read), the plan the whole-store
// export takes.
constexpr int32_t kSubtreeByIndexEntries = 8192;
// ... and then only when the store's entry ids from kSearchEntryIdThreshold
// on span at least this many times the subtree's entries: a subtree that is
// most of its store is read along the entry table too.
constexpr int32_t kSubtreeByIndexShare = 4;

// Whether a subtree search of baseDn (normalized) reads its entries through
// the DN index: *byIndex true when the base lies below the root and its
// subtree holds at most kSubtreeByIndexEntries entries (counted through the
// index, at most one more than that) and at most 1/kSubtreeByIndexShare of
// the span of the store's entry ids.  0 or the code of the pattern, the
// count or the largest id.
gslstatus gsldpSubtreeByIndex(StoreConnection* connection, const char* baseDn, bool* byIndex);

// The entry id that has exactly `ids` entry ids from `from` (inclusive)
// before it, in *next, and *found true; *found false when fewer ids than
// that lie at or after `from`.  The partitioned read cuts its chunks with it,
// so that a chunk holds `ids` entries however sparse the ids are.  0 or a
// database code.
gslstatus gsldpEntryIdAfter(StoreConnection* connection, int32_t from, int32_t ids, int32_t* next,
                            bool* found);

// Opens cursor k of connection and parses statement k of gsldcuCursorCache
// in deferred mode, for k = 0 to 65 in order.  Returns 0; 5 for a null
// connection; or the return code of the first open or parse that failed
// (the cursors opened before it stay open; dbcLogoff closes them).
gslstatus gsldpzInitCursorCache(StoreConnection* connection);

// One line, for the tools, saying why gsdsiConnect returned code (never a
// secret): a missing store, a refused logon, no usable DES key, ...  connect
// (when given) is the connect string, whose login role the line names.
std::string gsdsiConnectFailureText(gslstatus code, std::string_view connect = {});

// Closes every cursor, logs off and releases the record.  Null does nothing.
void gsdsiDisconnect(StoreConnection* connection);

#endif  // KORVEX_GSLDP_H_
