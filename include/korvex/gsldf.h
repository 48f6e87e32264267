// Store search: the search entry point, the scoped fetches, entry assembly
// from result rows, binary values, the DN lookups and the change-log views.
//
// Everything that reads entries from the store goes through
// gsldpSearchStart: the export's reader thread and the start-up loaders.  A
// search of one level or a subtree is one SQL query (built by the filter
// translation, gsldr.h) over ct_dn and ds_attrstore, ordered by entry id, so
// all rows of one entry are adjacent.  Rows arrive kStoreFetchRows at a time
// into the connection's column buffers; the assembly turns them into Entry
// records (gslsfen.h) and fetches the values of binary attributes from
// ds_battrstore piecewise.  A search is returned in batches of at most
// `batch size` entries: the state that lets the next call continue exactly at
// the first row not yet turned into an entry lives in the connection
// (StoreBatchState), so one connection runs one search at a time.
//
// Bind values: every text that comes from outside (DN texts, filter values,
// attribute names, patterns) reaches the database as a bind value, never
// inside a statement's text.  The only names spliced into SQL are catalogue
// table names, which must be plain identifiers.  LIKE patterns built from
// DNs escape '%', '_' and '\' and carry ESCAPE '\', so a DN holding a
// wildcard character never matches another.  Every bind points at storage
// that outlives the cursor's use of it (the connection's fields, or constant
// storage once a call is over), so no cursor ever holds a dangling bind.
//
// Fixed buffers: a text that does not fit its field is refused with a status,
// never cut.  The connection's DN fields (:rdn, :bdn, :pdn) hold
// kStoreDnValueSize - 1 bytes: a base whose RDN, reversed parent form or
// subtree pattern would be longer is refused with GSL_BAD_ARGUMENT (3).  A
// stored value or name longer than its column buffer makes the client report
// a truncation, which ends the search as a database error (5): no value is
// ever returned cut.
//
// One snapshot (gsldpBeginSnapshot): the caller decides.  The export's reader
// opens a read-only snapshot before its first search call and ends it after
// the last batch (or a failure), so that the whole export, binary fetches and
// base lookups included, sees the store as it was at one moment, whatever
// other connections write meanwhile.  The start-up loaders read without one.
//
// Operation records: the directory server's request record (time limit,
// abandon flag, entry-id threshold) is taken where the library's calls take
// it, but this build has no request processing: every caller passes none, and
// the store layer never reads it.  So the entry-id threshold is always
// kSearchEntryIdThreshold and no time limit or abandon applies.
//
// Threads: a connection, its search and the entries of a batch being
// assembled belong to one thread at a time.  The backend's schema registry is
// only read.  The returned entries belong to the caller, who frees the list
// with gslfenCEntryListFree.
#ifndef KORVEX_GSLDF_H_
#define KORVEX_GSLDF_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "korvex/gsldp.h"
#include "korvex/gsles.h"
#include "korvex/gslsfen.h"
#include "korvex/gslsffi.h"
#include "korvex/status.h"
#include "korvex/store_layout.h"

struct Backend;
struct Operation;  // the directory server's request record; the programs pass none

// Search scopes.
constexpr int32_t kSearchScopeBase = 0;
constexpr int32_t kSearchScopeOneLevel = 1;
constexpr int32_t kSearchScopeSubtree = 2;

// Entries with a smaller id (the system entries: the root, the subschema
// subentry, the catalog entry) are never returned by one-level and subtree
// searches.
constexpr int32_t kSearchEntryIdThreshold = kFirstConfigEntryId;

// The matched DN is the user-form DN of a stored entry, which is a value of
// krvxentrydn: at most kStoreValueMax bytes.  A buffer of this size always
// holds it.
constexpr size_t kSearchMatchedDnSize = kStoreValueSize;

// Binary values are read piecewise: value buffers start at this size and
// double whenever the next piece would not fit; pieces are read this many
// bytes at a time.
constexpr uint32_t kBinaryBufferInitial = 31744;
constexpr uint32_t kBinaryPieceSize = 8192;
// Room for this many values of one binary attribute is made at first; an
// attribute with more gets the array doubled as often as needed.
constexpr uint32_t kBinaryValuesInitial = 16;
// A search reads binary values through a window of this many entry ids: one
// statement for all entries in it, instead of one per entry and attribute.
// The window bounds what a request may read past the entries it serves (and,
// outside a transaction, what the server keeps for the statement).
constexpr int32_t kBinaryWindowIds = 4096;

// The base that selects the audit-log values (kind 'a') of a search.
constexpr char kAuditLogBase[] = "cn=auditlog";

// ---------------------------------------------------------------------------
// Snapshot
// ---------------------------------------------------------------------------

// Starts a read-only transaction on the connection in which every later
// statement sees one snapshot of the store (REPEATABLE READ on PostgreSQL, a
// read transaction on SQLite), and fixes that snapshot now, so that nothing
// another connection commits afterwards is seen.  Writes are refused while it
// lasts.  0, or the client's code (kDbErrTransaction inside a transaction).
// REQUIRES: no search is open on the connection.
gslstatus gsldpBeginSnapshot(StoreConnection* connection);
// Ends the snapshot (a read-only transaction has nothing to commit, so it is
// rolled back; this also ends one that a failed statement spoiled).  A search
// still open on the connection cannot be continued afterwards.  0, or the
// client's code (kDbErrTransaction when none is open).
gslstatus gsldpEndSnapshot(StoreConnection* connection);

// ---------------------------------------------------------------------------
// Search start
// ---------------------------------------------------------------------------

// Runs or continues a search and returns its next batch.
//   connection  the store connection; the search state lives in it
//   operation   the server's request record, or none (not read)
//   backend     the schema and catalogue that govern normalization and SQL
//   baseDn      the normalized base DN ("" or " " for the root)
//   scope       kSearchScope...: base (gsldfb_FetchBaseObjs), one level
//               (gsldfc_FetchOneLevelObjs), subtree (gsldfd_FetchSubTreeObjs)
//   sizeLimit   in: the limit of the whole search, 0 for none; out: the
//               number of entries in the returned batch
//   count       not consulted
//   filter      the parsed filter (the base scope accepts none)
//   attrList    null (user values), NO_ATTR_LIST (user and operational
//               values) or a null-terminated array of names (gsldr.h)
//   flag        not consulted
//   result      out: the batch (an entry list owned by the caller), or null
//   matchedDn   where a new search that finds no entry reports the deepest
//               existing entry on the base's path (see gsldpd_MatchDN), or
//               an empty span for none
//   done        in: 1 starts a new search (discarding an open one), 0
//               continues the open one; out: 1 when this was the last batch
//   options     how the search reads (gsldp.h); taken when it starts (done
//               1) and kept for its continuations, whatever they pass
// Codes: 0 (also with no entries); 1203 size limit reached (the entries up to
// it are returned); 5 a scope other than 0, 1 and 2, or a database error; 24
// no memory; 3 a base too long for the connection's DN fields, or a matched
// DN that does not fit matchedDn; 1201 a new search found no entry and
// neither the base nor any of its ancestors exists; 1202 no filter for a
// one-level or subtree search; 15 and 1019 (non-fatal) the filter cannot be
// turned into SQL or names a type the schema lacks, with no entries; 1010 a
// base entry that does not satisfy the filter (not returned); codes of the DN
// utilities, of normalization and of a failed binary fetch.  After a new
// search that finds no entry, a failed base lookup's code (1201, 5, 3)
// replaces 0, 15, 1019 and 1010; when the base exists, 0, 1019 and 1010 give
// 0 and 15 stays 15.  On every failure the result is null.
// REQUIRES: a continuation (done 0) has the scope of the open search.
gslstatus gsldpSearchStart(StoreConnection* connection, Operation* operation, Backend* backend,
                           const char* baseDn, int32_t scope, int32_t* sizeLimit, int32_t count,
                           Filter* filter, const char* const* attrList, int32_t flag,
                           Entry** result, std::span<char> matchedDn, int32_t* done,
                           const StoreSearchOptions& options = {});
// The same without a matched-DN buffer.
inline gslstatus gsldpSearchStart(StoreConnection* connection, Operation* operation,
                                  Backend* backend, const char* baseDn, int32_t scope,
                                  int32_t* sizeLimit, int32_t count, Filter* filter,
                                  const char* const* attrList, int32_t flag, Entry** result,
                                  std::nullptr_t, int32_t* done,
                                  const StoreSearchOptions& options = {}) {
  return gsldpSearchStart(connection, operation, backend, baseDn, scope, sizeLimit, count, filter,
                          attrList, flag, result, std::span<char>(), done, options);
}

// ---------------------------------------------------------------------------
// DN lookups
// ---------------------------------------------------------------------------

// Positions of the DN's path (the DN itself, then each ancestor) looked up
// by one statement: two bind slots each, within the kStoreBindSlots of the
// connection.  Deeper DNs are looked up by several statements, deepest
// positions first.
constexpr uint32_t kMatchDnPositionsPerStatement = kStoreBindSlots / 2;

// Looks up the deepest existing entry on the path of dn (normalized).  The
// root ("" or " ") always exists: 0 with matchedDn empty.  0 when an entry on
// the path exists: matchedDn empty when it is dn itself, else that entry's
// user-form DN.  1201 (matchedDn empty) when none exists.  5 a database error;
// 3 matchedDn too small for the DN found, or a DN whose texts do not fit the
// bind slots; normalization codes.  matchedDn may be empty (nothing written).
gslstatus gsldpd_MatchDN(StoreConnection* connection, Backend* backend, const char* dn,
                         std::span<char> matchedDn);

// Builds the lookup statement for positions firstPosition, firstPosition + 1,
// ... (at most kMatchDnPositionsPerStatement) of the path of dn: dn is
// normalized as a distinguishedName value (its first RDNs dropped while that
// fails), exploded into RDNs, and position i is the entry whose rdn is RDN i
// and whose parentdn is the reversed form of RDNs i+1 to the last followed by
// "," (" ," for the last).  Those texts go to bind slots ":0", ":1", ... of
// the connection (bindCount counts them); the statement selects the
// krvxentrydn value of the entries found, deepest first.  *nextPosition
// receives the position after the last one covered, *positions the number of
// positions of the whole path.  0; 3 for a text longer than a bind slot
// holds or a statement that does not fit; 24 no memory.
// REQUIRES: firstPosition < the number of positions (position 0 always exists).
gslstatus gsldry_MatchDNSql(StoreConnection* connection, Backend* backend, const char* dn,
                            uint32_t firstPosition, std::span<char> statement,
                            uint32_t* nextPosition, uint32_t* positions);

// Tells whether the entry of DN dn has a catalogued value of attribute
// matching valuePattern (a LIKE pattern: '%' any text, '_' one character,
// '\' escapes): 1 yes, 0 no.  The DN's RDN and parent form are matched
// literally.  Other results: 3 an attribute name that is not a plain
// identifier, or a null argument; 24 no memory; 5 a database error (also:
// no catalogue table for the attribute); the code of a failed DN split or
// reversal.  unused is not read.  operation carries the store connection
// (gslsfap.h; null, or one without a connection: 3).  This is the shape of
// GslfapExistenceCheck, the access-directive parser's group test.  It runs
// on its own spare cursor, so a search open on the connection goes on.
int32_t gsldpm_CheckExistenece(Operation* operation, void* unused, const char* dn,
                               const char* attribute, const char* valuePattern);

// ---------------------------------------------------------------------------
// Scoped fetches
//
// Common to the three: the size-limit cell holds the limit of the search on
// a new search (0 for none) and receives the number of entries in the batch;
// *result receives the batch (null when empty or on failure); *done is set
// as for gsldpSearchStart.  A batch ends early only at the first row of an
// entry beyond the connection's batch size (100 when it is 0), so every
// continuation returns at least one entry.  Codes as gsldpSearchStart, except
// that no base lookup is made.
// ---------------------------------------------------------------------------

// Base scope: the one entry whose RDN is rdn and whose parent DN (normalized,
// not reversed) is parentDn; root != 0 reads the root entry.  Always a new
// search.  The statement is a prepared one of the cursor cache: no attribute
// list reads kinds 'u' and 'a' (slot 3), NO_ATTR_LIST or a name list that
// does not fit four name slots every kind but 't' (slot 0), a shorter name
// list those names (slot 6).  A filter other than (objectclass=*) and
// (objectclass=TOP) is tested against the entry in memory (gslffe): an entry
// that does not satisfy it is not returned and the code is 1010; 1019 passes
// on; any other failure of the test (a malformed filter) is 1010 too.
gslstatus gsldfb_FetchBaseObjs(StoreConnection* connection, Operation* operation, Backend* backend,
                               const char* parentDn, Filter* filter, const char* rdn, int32_t root,
                               const char* const* attrList, int32_t* sizeLimit, Entry** result,
                               int32_t* done);
// One level: the children of baseDn satisfying filter, from the translated
// query on spare cursor kSlotOneLevelFetch.  A filter that is an AND holding
// objectclass=changelogentry or objectclass=changestatusentry is answered from
// the change log (gsldff_FetchChgLogObjs, gsldfj_FetchChgStatusObjs).
gslstatus gsldfc_FetchOneLevelObjs(StoreConnection* connection, Operation* operation,
                                   Backend* backend, const char* baseDn, Filter* filter,
                                   const char* const* attrList, int32_t* sizeLimit, Entry** result,
                                   int32_t* done);
// The server's reason for the latest failed statement of a search in this
// process (the database client's text, which never holds a password: for
// example "canceling statement due to statement timeout"), copied into out
// (cut to capacity, NUL-terminated); "" when no statement has failed.  The
// export names it in its own message.  Safe from any thread.
void gsldfLastFailure(char* out, size_t capacity);
// Subtree: baseDn and its descendants satisfying filter, from the translated
// query on spare cursor kSlotSubtreeFetch.
gslstatus gsldfd_FetchSubTreeObjs(StoreConnection* connection, Operation* operation,
                                  Backend* backend, const char* baseDn, Filter* filter,
                                  const char* const* attrList, int32_t* sizeLimit, Entry** result,
                                  int32_t* done);

// ---------------------------------------------------------------------------
// Entry assembly
// ---------------------------------------------------------------------------

// The entries one call of a fetch has assembled so far, and how the last
// assembly stopped.
struct FetchBatch {
  Entry* head;            // first entry of the batch, null while empty
  Entry* tail;            // the newest entry (the current one)
  uint32_t count;         // entries from head to tail
  bool sizeLimitReached;  // rows of an entry beyond the size limit remain
  bool batchFull;         // the next row starts an entry beyond the batch size
};

// Turns rows connection->batch.nextRow to rowCount - 1 of the column buffers
// into entries appended to batch, continuing batch->tail when the first rows
// belong to it (an entry's rows may straddle two arrays).  A new entry starts
// at each change of entry id; its DN comes from its krvxentrydn value (a
// value beginning with a blank is the empty DN) with the normalized DN
// beside it, and an entry without that row keeps a null DN.  Every other
// value is merged under its attribute name (gslfat2DAttrMerge; with the
// stored kind when kindColumn is set, and the version stamp in the
// connection's version mode).  A binary attribute (by its schema type, the
// name before any ';') is read once per entry from ds_battrstore
// (through the window, gsldbc_AttrBValWindowFetch), all its values at once;
// its rows in ds_attrstore are only markers, and one of kind 't' is
// skipped.  Zero-length values are values and are kept.  An attribute whose
// type's syntax must travel in binary (gslScmNeedsBinaryTransfer, the syntax
// inherited from a superior included) gets kSyntaxFlagBinaryTransfer in its
// syntax flags, whether or not the stored name carries ";binary".  Stops
// before the first row
// of an entry beyond the batch size (batchFull) or beyond sizeLimit (0: none;
// entries of earlier batches count), or after the last row.  Writes the next
// row and the batch's entry count back to the connection.
// 0; 24 no memory; a binary fetch's code.  On failure the whole batch is
// freed and emptied.  No allocation is made per row beyond the values and
// records kept; a schema type is looked up by hash once per name and search,
// and a name new to the entry makes its attribute without a walk of the list.
// REQUIRES: rowCount <= kStoreFetchRows; the rows are ordered by entry id.
gslstatus gsldfa_GenObjEntries(Backend* backend, Operation* operation, StoreConnection* connection,
                               uint32_t sizeLimit, uint32_t rowCount, int32_t kindColumn,
                               FetchBatch* batch);

// A new zero-filled entry with entry id -1, linked after prev (both ways;
// prev may be null), or null when there is no memory.
Entry* gslsfg_getNewEntry(StoreConnection* connection, Entry* prev);

// Reads every value of binary attribute attrName of entry entryId, in stored
// order, on cursor kSlotBinaryFetch, piecewise.  *values receives a heap array
// of *count values (null when there are none), each bv_val a heap block of
// its own; release them with gsldbb_FreeBValues.  0; 24 no memory (nothing
// left allocated); the client's code of a failed call (kDbErrLongTooBig for a
// value over kStoreBinaryValueMax bytes).
gslstatus gsldba_AttrBValFetch(StoreConnection* connection, int32_t entryId, const char* attrName,
                               berval** values, uint32_t* count);
// Frees count values of an array made by gsldba_AttrBValFetch and the array.
void gsldbb_FreeBValues(berval* values, uint32_t count);

// The same values as gsldba_AttrBValFetch, read through the connection's
// window: one statement reads, in entry-id order and piecewise, the binary
// values of every entry whose id lies in [entryId, entryId +
// kBinaryWindowIds), and later requests for entries up the window are
// served from it as it is read on.  Made for a search, which asks in
// ascending entry-id order: a request for an entry already passed, or beyond
// the window, starts a new window from it (so any order gives the right
// values, only slower).  The window holds the rows of the entry asked last
// and at most one row more.  Codes as gsldba_AttrBValFetch; after a failure
// the window is closed.  The window's statement stays open between requests:
// end it with gsldbd_EndBValWindow when the search ends, and before the
// transaction it runs in ends.
gslstatus gsldbc_AttrBValWindowFetch(StoreConnection* connection, int32_t entryId,
                                     const char* attrName, berval** values, uint32_t* count);
// Ends the connection's window, if any: closes its statement and frees what
// it holds.  Null does nothing.
void gsldbd_EndBValWindow(StoreConnection* connection);

// ---------------------------------------------------------------------------
// Change-log and change-status views
//
// The change logs (vmq_chg_log of this server, mrx_chg_log of the others)
// and the replication progress (vmq_chg_stat) are presented as entries to a
// one-level search whose filter is an AND holding objectclass=changelogentry
// or objectclass=changestatusentry.  Each call returns the complete result
// (*done 1).  The size-limit cell: 0 for no limit; 1203 when a further entry
// would exceed the limit (the entries up to it are returned).
// ---------------------------------------------------------------------------

constexpr char kChangeLogClass[] = "changelogentry";
constexpr char kChangeStatusClass[] = "changestatusentry";

// Change-log conditions (gsldfm_GetFilterValues): the filter operator of the
// changenumber term, or the retry-count condition.
constexpr int32_t kChangeNumberNone = 0;
constexpr int32_t kChangeRetryPending = 162;  // krvxChangeRetryCount=-1: chg_no <= N, retry -1
constexpr int32_t kChangeNumberEqual = 163;
constexpr int32_t kChangeNumberFrom = 165;  // >=
constexpr int32_t kChangeNumberUpTo = 166;  // <=, not waiting for retry

// Server and consumer patterns hold the stored columns' text (128 bytes).
constexpr size_t kChangePatternSize = 128;

// 1 when filter is an AND one of whose operands is the equality
// objectclass=objectClass (type and value compared without regard to case),
// else 0.
int32_t gsldfi_CheckObjectClassinFilter(const Filter* filter, const char* objectClass);

// Reads the change-log conditions from the operands of the AND filter (the
// last operand of a kind wins): changenumber >=, <= or = N gives the
// operator and N, krvxChangeRetryCount=-1 the operator kChangeRetryPending,
// server=S the server pattern (default "%", every server).  Returns 0; 3 for
// a server pattern longer than server holds (server then empty).
// REQUIRES: server holds at least one byte.
gslstatus gsldfm_GetFilterValues(const Filter* filter, int32_t* changeNumber,
                                 std::span<char> server, int32_t* op);

// Names this process's own directory server, whose change log is
// vmq_chg_log; a server pattern equal to it reads vmq_chg_log, any other
// mrx_chg_log.  Null (the default, and always in the export) names none.
// The text is copied; 3 when it is longer than kChangePatternSize - 1 bytes.
// REQUIRES: called before searches run, on one thread.
gslstatus gsldfn_SetOwnServerName(const char* name);

// The change-log view: one entry per change number (DN "Changenumber=N,
// cn=changelogentry"), with objectclass, targetdn, changetype,
// operationtime, servername, krvxguid, krvxparentguid, changenumber,
// krvxchangeretrycount and Changes, the change texts of all its rows joined
// in order (the value's length counts a terminating NUL byte, which belongs
// to the value).  1202 when the filter gives no change-number or retry-count
// condition; 5 a database error; 24.
gslstatus gsldff_FetchChgLogObjs(StoreConnection* connection, Operation* operation,
                                 Backend* backend, Filter* filter, const char* baseDn,
                                 const char* const* attrList, int32_t* sizeLimit, Entry** result,
                                 int32_t* done);
// The change-status view: one entry per vmq_chg_stat row whose supplier is
// LIKE the filter's supplier pattern (and consumer LIKE its consumer
// pattern, when given), in change-number order: DN "Changenumber=N,
// cn=changestatusentry", objectclass, supplier (the pattern), consumer,
// changenumber.  Runs on the connection's work cursor, which it closes.
// The patterns are bound as the filter holds them.  5 a database error; 24.
gslstatus gsldfj_FetchChgStatusObjs(StoreConnection* connection, Operation* operation,
                                    Backend* backend, Filter* filter, const char* baseDn,
                                    const char* const* attrList, int32_t* sizeLimit, Entry** result,
                                    int32_t* done);

#endif  // KORVEX_GSLDF_H_
