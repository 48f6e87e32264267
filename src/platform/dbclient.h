// Database client: the call interface through which the store layer reaches
// its tables, over two engines (SQLite, the embedded default, and PostgreSQL
// through libpq).  Nothing above src/platform talks to an engine directly.
//
// Records.  DbLogon (one connection) and DbCursor (one statement) are plain
// records owned by the caller; zero-filled means "not in use".  The client
// keeps its own state behind their pointers and frees it at log off / close.
// Every call returns a return code and also stores it in the record it was
// given (the logon's rc for logon calls, the cursor's rc for cursor calls);
// cursor calls store it in their logon's rc as well.
//
// Return codes.  0 success; 1403 no (more) rows; 1405 a null value was
// fetched into a column without an indicator; 3123 still running (never
// returned: the drivers finish every call before they return); 3130 the next
// piece of a long value needs a buffer; 1013 the call was cancelled by
// dbcBreak.  Every other value is an error from the kDbErr... list below, with
// a readable text from dbcErrorText.  No text ever holds a password.
//
// Statements are written in the store layer's dialect and translated for the
// engine when they are prepared (platform/sqldialect.h).  A deferred parse
// only stores the text: translation and preparation happen at the first
// execution, and so do their errors.
//
// Result sets stream: SQLite steps its statement (a long result read ahead
// by a thread of the statement, dbclient_sqlite.cpp); PostgreSQL reads a
// server-side cursor in chunks of about kDbPgFetchChunkBytes (the next chunk
// asked for while the current one is read), or, for one read of a snapshot
// transaction at a time, a binary COPY on a second connection that shares the
// snapshot (dbclient_pg.cpp); memory does not grow with the size of the result.
//
// Threads: a logon and its cursors are used by one thread at a time; only
// dbcBreak may be called from another thread while a call runs.
#ifndef KORVEX_PLATFORM_DBCLIENT_H_
#define KORVEX_PLATFORM_DBCLIENT_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "korvex/dbrecords.h"

// Return codes the store layer relies on.
constexpr DbRc kDbOk = 0;
constexpr DbRc kDbNoData = 1403;         // no (more) rows; the rows fetched are the last
constexpr DbRc kDbNullFetched = 1405;    // null into a column without an indicator
constexpr DbRc kDbStillRunning = 3123;   // a non-blocking call is in progress (never returned)
constexpr DbRc kDbNeedPiece = 3130;      // set the buffer of the next piece and fetch again
constexpr DbRc kDbCancelled = 1013;      // the running call was cancelled

// Error codes.  Stable: callers and messages may test them.
constexpr DbRc kDbErrConnect = 4001;        // the engine refused the logon or cannot be reached
constexpr DbRc kDbErrNoStore = 4002;        // the connect string names no store, or none is there
constexpr DbRc kDbErrNotOpen = 4003;        // logon or cursor not open, or closed by dbcLogoff
constexpr DbRc kDbErrSql = 4004;            // the engine rejected the statement (syntax, unknown table)
constexpr DbRc kDbErrUntranslatable = 4005; // a statement shape the translation does not understand
constexpr DbRc kDbErrBind = 4006;           // bad bind call, or a placeholder without a bound value
constexpr DbRc kDbErrDefine = 4007;         // bad column definition (position, type, lengths)
constexpr DbRc kDbErrTruncated = 4008;      // a text value did not fit its column buffer
constexpr DbRc kDbErrExecute = 4009;        // the engine failed while running the statement
constexpr DbRc kDbErrNoMemory = 4010;       // memory exhausted in the client
constexpr DbRc kDbErrSequence = 4011;       // call out of order (fetch before execute, ...)
constexpr DbRc kDbErrBusy = 4012;           // the store is locked by another connection
constexpr DbRc kDbErrConstraint = 4013;     // a unique, not-null or other constraint failed
constexpr DbRc kDbErrConnectionLost = 4014; // the connection to the server broke
constexpr DbRc kDbErrValue = 4015;          // a value cannot be converted to the column's type
constexpr DbRc kDbErrLongTooBig = 4016;     // a long value exceeds its column's maximum
constexpr DbRc kDbErrReadOnly = 4017;       // a write inside a read-only snapshot or store
constexpr DbRc kDbErrTransaction = 4018;    // transaction call out of order
constexpr DbRc kDbErrDamaged = 4031;        // the store's file is damaged, or is no database at all
constexpr DbRc kDbErrNoConnectionSlot = 4032;  // the server has no free connection slot
// PostgreSQL: the server asked for a password at logon and did not accept the
// one given, or none was given.
constexpr DbRc kDbErrPasswordRefused = 4019;
constexpr DbRc kDbErrTimeout = 4020;        // a wait passed its bound (connect or statement timeout)

// Data types of binds and column definitions.
constexpr int kDbTypeInt = 3;       // 32-bit signed integer (int32_t)
constexpr int kDbTypeText = 5;      // NUL-terminated text
constexpr int kDbTypeLongRaw = 24;  // long binary value, fetched piecewise

// Limits.
// The largest long value the client reads piecewise (4 MiB): the read-ahead
// and chunk sizes of the drivers are bounded with it, so dbcDefinePiecewise
// takes no larger maximum.
constexpr uint32_t kDbLongMax = 4194304;
constexpr uint32_t kDbMaxArrayRows = 1000;      // rows of one array fetch (the store asks 1 or 100)
// PostgreSQL reads a server-side cursor in chunks: the first of
// kDbPgFetchChunkRows rows, the next ones sized from the rows seen so that a
// chunk holds about kDbPgFetchChunkBytes, at most kDbPgFetchMaxChunkRows rows.
constexpr uint32_t kDbPgFetchChunkRows = 1000;
constexpr uint32_t kDbPgFetchChunkBytes = 2 << 20;
constexpr uint32_t kDbPgFetchMaxChunkRows = 20000;
constexpr int kDbSqliteBusyMillis = 5000;       // wait for a locked SQLite store before kDbErrBusy
// How often a bulk-writing SQLite logon starts the write-back of the store's
// dirty pages: at the ~100 MB/s a load writes, a quarter second leaves a few
// tens of MB for the disk at a time, far under the kernel's own threshold.
constexpr int kDbWriteBackMillis = 250;

struct DbBulkState;  // the client's state of one bulk-load stream

enum class DbEngine : uint8_t { kNone = 0, kSqlite = 1, kPostgres = 2 };

// Flags of dbcLogon.
constexpr uint32_t kDbLogonCreate = 1;  // SQLite: create the store file when it is missing
// PostgreSQL: a non-empty user (and password) given to dbcLogon take
// precedence over what the connect string names, so that a program that logs
// on as a fixed account does so whatever user the string holds.
constexpr uint32_t kDbLogonOverrideUser = 2;

// Logs on.  connect is "sqlite:PATH", a plain PATH (SQLite), "postgresql://..."
// / "postgres://..." or libpq "key=value ..." text.  user and password may be
// empty: an empty password leaves it to libpq's own sources (PGPASSWORD,
// ~/.pgpass); what the connect string names takes precedence over both unless
// flags hold kDbLogonOverrideUser.  SQLite
// ignores user and password; without kDbLogonCreate a missing store file is
// kDbErrNoStore.  A SQLite store may be followed by "?mode=ro" (read only,
// though others may write) and "?immutable=1" (a store on media that cannot
// change, read without locks), joined by "&"; any other parameter is
// kDbErrNoStore, and a path that holds "?" is written as a file: URI.  A
// store this process cannot write is opened read-only: reads work, writes
// give kDbErrReadOnly; a WAL-mode one whose folder cannot be written is read
// without locks and fails a read (kDbErrExecute) that ends after the file
// changed.  At logon SQLite gets WAL mode (when writable), case-sensitive LIKE and a busy
// timeout; PostgreSQL gets client encoding UTF8, standard conforming strings
// and custom plans for every statement (so a bound LIKE prefix uses an index).
// PostgreSQL waits are bounded, each by a default the connect string (or
// libpq's environment) replaces: the logon by connect_timeout (30 s), every
// statement by the server's statement_timeout (1 h where nothing set one),
// a vanished server host by TCP keepalives, and every call on the client's
// side by the statement timeout and a margin, for a server process that no
// longer keeps its own; a wait past one is kDbErrTimeout (dbclient_pg.cpp).
// A password the server asks for and does not accept (or none given when it
// asks for one) is kDbErrPasswordRefused; other refusals are kDbErrConnect.
// On failure nothing stays allocated: logon->session is null and
// logon->errorText says why.
// REQUIRES: logon is not in use (zero-filled or logged off).
DbRc dbcLogon(DbLogon* logon, std::string_view user, std::string_view password,
              std::string_view connect, uint32_t flags = 0);
// The engine a connect string names (as dbcLogon routes it); kNone for a
// string that names no store.
DbEngine dbcEngineOf(std::string_view connect);

// The user a PostgreSQL connect string names (user=, or the user part of a
// URI); "" when it names none, cannot be read, or is no PostgreSQL string.
std::string dbcConnectUser(std::string_view connect);

// Logs off: closes the cursors still open on it (their statement pointers
// become null), ends an open transaction with a rollback and frees the
// connection.  A logon that is not in use gives kDbErrNotOpen.
DbRc dbcLogoff(DbLogon* logon);
// Which engine the logon talks to; kNone when not logged on.
DbEngine dbcEngine(const DbLogon* logon);

// Opens cursor on logon.  REQUIRES: cursor not open.
DbRc dbcOpen(DbCursor* cursor, DbLogon* logon);
// Closes the cursor and frees its statement.  kDbErrNotOpen when not open.
DbRc dbcClose(DbCursor* cursor);

// Gives the cursor a statement text; length -1 means NUL-terminated.  Earlier
// binds and column definitions are dropped.  deferred: only the text is kept;
// it is translated and prepared at the first execution.  Otherwise both happen
// now and their errors are returned now.
DbRc dbcParse(DbCursor* cursor, const char* sql, int32_t length, bool deferred);

// Binds the placeholder name (":name", ":0", ...; the colon may be left out;
// compared without regard to case) to a caller buffer.  The buffer is read at
// every execution, so its value may change between executions.  type
// kDbTypeInt: buffer holds an int32_t.  kDbTypeText: NUL-terminated text;
// length -1, or the buffer's capacity (the text ends at its first NUL).
// indicator, when given, is read at execution too: -1 binds a null.  A later
// bind of the same name replaces the earlier one.
// REQUIRES: buffer (and indicator) stay valid until the cursor is re-parsed
// or closed.
DbRc dbcBindByName(DbCursor* cursor, const char* name, const void* buffer, int32_t length,
                   int type, const int16_t* indicator = nullptr);

// Defines result column position (from 1) as an array of rows in caller
// buffers: row i of the value at buffer + i * rowLength.  kDbTypeInt:
// rowLength 4, int32_t values.  kDbTypeText: rowLength bytes per row, the
// value and a NUL.  Per row, indicators[i] (optional) gets 0, -1 for null, or
// the value's full length (-2 when over 32767) when it was cut to fit, and
// returnedLengths[i] (optional) the bytes stored without the NUL.  A null
// into a column without indicators stores an empty value and makes the fetch
// return kDbNullFetched.  A value cut to fit makes the fetch return
// kDbErrTruncated (the row is counted; the cut is flagged, never silent).
// May be called before or after the execution; applies to later fetches.
// REQUIRES: the arrays hold as many rows as any fetch on this cursor asks.
DbRc dbcDefine(DbCursor* cursor, uint32_t position, void* buffer, int32_t rowLength, int type,
               int16_t* indicators = nullptr, uint16_t* returnedLengths = nullptr);
// Defines column position as a long value of at most maxLength bytes
// (kDbTypeLongRaw), fetched piecewise with dbcFetchRow, dbcGetPieceInfo and
// dbcSetPieceBuffer.  A null reads as an empty value.  kDbErrDefine for a
// maxLength over kDbLongMax.
DbRc dbcDefinePiecewise(DbCursor* cursor, uint32_t position, uint32_t maxLength, int type);

// Executes the statement with the current bind values.  A query is positioned
// before its first row (rowsProcessed 0); other statements run to the end
// (rowsProcessed = rows changed).  Re-executing a query starts it again.
DbRc dbcExecute(DbCursor* cursor);
// Executes and fetches the first array of rows (see dbcFetch).
DbRc dbcExecuteFetch(DbCursor* cursor, uint32_t rows);
// Fetches up to rows rows (1 to kDbMaxArrayRows) into row 0 onwards of the
// defined columns and adds them to rowsProcessed.  0: rows rows were fetched
// and more may follow; kDbNoData: the rows fetched (possibly none, the count
// is rowsProcessed minus its value before the call) are the last ones.
// kDbNullFetched and kDbErrTruncated are reported as described at dbcDefine;
// after kDbNullFetched the next call goes on with the following rows.
DbRc dbcFetch(DbCursor* cursor, uint32_t rows);
// Fetches one row for a piecewise column.  Returns kDbNeedPiece while the
// long value needs a buffer for its next piece (set it with
// dbcSetPieceBuffer and call again); 0 once the value is complete (the row is
// then counted); kDbNoData when no row remains.  The other defined columns
// get the row in their row 0.  A value over the column's maximum gives
// kDbErrLongTooBig.  Without a piecewise column it fetches one row like
// dbcFetch(cursor, 1).
DbRc dbcFetchRow(DbCursor* cursor);
// After kDbNeedPiece: the position of the column being fetched and the index
// of the piece (0 for the first).
DbRc dbcGetPieceInfo(DbCursor* cursor, uint32_t* position, uint32_t* pieceIndex);
// After kDbNeedPiece: the buffer for the next piece.  *length is its capacity
// now; the next dbcFetchRow stores the piece's length there.
// REQUIRES: buffer and length stay valid until that dbcFetchRow returns.
DbRc dbcSetPieceBuffer(DbCursor* cursor, void* buffer, uint32_t* length);

// Copies into buffer (capacity bytes, at least 1) the text of code: the
// logon's latest error text when it is the error of that code, else the
// code's general description.  Always NUL-terminated; 0, or kDbErrBind when
// the buffer is unusable.  Works on a logon whose logon failed.
DbRc dbcErrorText(const DbLogon* logon, DbRc code, char* buffer, size_t capacity);

// Non-blocking mode.  Recorded only: the drivers finish every call before
// returning, so kDbStillRunning never appears.
DbRc dbcNonBlockingOn(DbLogon* logon);
DbRc dbcNonBlockingOff(DbLogon* logon);

// Whether long results of the logon's queries may be read ahead by a thread
// of their own (SQLite; on by default; no effect on other engines).  A
// caller that already runs several logons side by side, one thread each,
// turns it off so that each logon costs one thread.  Takes effect for the
// next long result.  On PostgreSQL the same switch governs the stream
// connection of a snapshot (off: every query runs as a cursor on the logon's
// own connection, so that each logon costs one server connection).
DbRc dbcSetReadAhead(DbLogon* logon, bool allowed);
// The logon's page cache, in KiB (SQLite: the engine's default is 2000;
// no effect on other engines).  0, or the engine's refusal.
DbRc dbcSetPageCache(DbLogon* logon, uint32_t kib);
// Bulk writing: the logon is about to write one long transaction into a
// store that holds little yet (a load into a new store), or has ended it.
// SQLite, on: the store leaves WAL mode for a rollback journal, so that each
// page is written once rather than into the log and again into the store at
// the commit's checkpoint (the journal keeps only the few pages there were);
// readers of the store wait for the commit meanwhile.  When another logon
// has the store open it stays in WAL mode, which is only slower.  The kernel
// is also asked every kDbWriteBackMillis to start writing the store's dirty
// pages, so the commit's sync finds little left.  Off: back to WAL mode;
// the store's error when that fails (every logon puts the store back in WAL
// mode in any case).  No effect on other engines.
// REQUIRES: no transaction is open on logon.
DbRc dbcSetBulkWrite(DbLogon* logon, bool on);
// A number that is the same in two calls on logon only when no other
// connection committed a change to the store in between (SQLite: PRAGMA
// data_version; for a store read without locks, the store file unchanged).
// Lets connections that cannot take the store's write lock check that
// snapshots begun one after another are of one state.  kDbErrSequence on
// other engines.  REQUIRES: no transaction is open on logon.
DbRc dbcDataVersion(DbLogon* logon, uint64_t* version);
// Cancels the call running on logon (from another thread); that call returns
// kDbCancelled.  Without a running call it does nothing.
// REQUIRES: the logon stays logged on while dbcBreak runs.
DbRc dbcBreak(DbLogon* logon);

// Transactions.  Without one every statement commits on its own.
// dbcBegin starts a read-write transaction (SQLite takes the write lock now).
// dbcBeginSnapshot starts a read-only transaction in which every statement
// sees one snapshot of the store (PostgreSQL REPEATABLE READ READ ONLY; a
// SQLite read transaction with writes refused).  dbcCommit / dbcRollback end
// either; result sets opened inside it end with it.  kDbErrTransaction for a
// begin inside a transaction, or an end outside one.  On PostgreSQL a failed
// statement spoils the whole transaction: later statements fail until
// dbcRollback, and dbcCommit of such a transaction is kDbErrTransaction (it
// was rolled back), never a success.
DbRc dbcBegin(DbLogon* logon);
DbRc dbcBeginSnapshot(DbLogon* logon);
// Starts on logon a snapshot transaction (as dbcBeginSnapshot) that reads
// exactly the state source's open snapshot reads: PostgreSQL exports
// source's snapshot (pg_export_snapshot, once per transaction of source) and
// imports it here (SET TRANSACTION SNAPSHOT), on a primary as on a hot
// standby.  source must stay in its snapshot until this returns; afterwards
// either may end first.  kDbErrSequence on SQLite or when source has no
// snapshot open; kDbErrConnect when logon reached another server than source
// (of a list of hosts, each holds its own snapshots); the server's code when
// it refuses the snapshot, and then no transaction is open on logon.
DbRc dbcBeginSnapshotOf(DbLogon* logon, DbLogon* source);
DbRc dbcCommit(DbLogon* logon);
DbRc dbcRollback(DbLogon* logon);

// Runs one statement without binds or results (DDL, DML); translated like any
// other.  For set-up and maintenance; uses a cursor of its own.
DbRc dbcExecuteText(DbLogon* logon, std::string_view sql);

// *found: the table (a plain identifier, in the schema the logon's statements
// find it in: public on PostgreSQL) exists and has the column (a plain
// identifier, in lower case).  Lets a caller tell the layouts of one table
// apart without a failing statement (which spoils a PostgreSQL transaction).
// 0, kDbErrBind for names that are no plain identifiers, or the query's code.
DbRc dbcTableHasColumn(DbLogon* logon, std::string_view table, std::string_view column,
                       bool* found);
// *found: the trigger (a plain identifier) exists on the table (a plain
// identifier).  For a reader that trusts a copy only while the triggers that
// keep it exist.  0, kDbErrBind for names that are no plain identifiers, or
// the query's code.
DbRc dbcTableHasTrigger(DbLogon* logon, std::string_view table, std::string_view trigger,
                        bool* found);

// PostgreSQL: the server-side verifier of password for role (in the server's
// password_encryption scheme, computed here), for ALTER ROLE ... PASSWORD, so
// that the clear password never travels to the server or into its log.  The
// verifier holds only printable ASCII without quotes.  kDbErrSequence on
// SQLite, which has no roles.
DbRc dbcPasswordVerifier(DbLogon* logon, std::string_view role, std::string_view password,
                         std::string* verifier);

// Bulk load: rows appended to one table, fast (prepared INSERTs on SQLite,
// COPY FROM STDIN in chunks of kDbBulkChunkBytes on PostgreSQL).  Several
// streams may be open at once on one logon, for different tables.
// COPY data sent at a time.  Every chunk is a COPY statement of its own, with
// its round trips and the server's set-up of the table: a million entries at
// 1 MiB made about 1,700 of them, and 4 MiB loaded them clearly faster;
// 2 MiB loads as fast as 4 MiB (1M entries, 18.0-20.8 s against 18.3-18.6 s)
// with 18 MB less at the peak (a load holds a few chunks: dbclient_pg.cpp).
constexpr size_t kDbBulkChunkBytes = 2 << 20;
constexpr size_t kDbBulkMaxColumns = 32;

struct DbBulk {
  DbRc rc;               // return code of the latest call on this stream
  uint64_t rowsAdded;    // rows accepted so far (sent or buffered)
  DbLogon* logon;
  DbBulkState* state;    // null while closed
};

// One value of a bulk row.
struct DbBulkValue {
  enum Kind : uint8_t { kNull, kInt, kText, kBinary } kind;
  int64_t integer;        // kInt
  std::string_view bytes; // kText (no NUL bytes) or kBinary

  static DbBulkValue Null() { return {kNull, 0, {}}; }
  static DbBulkValue Int(int64_t v) { return {kInt, v, {}}; }
  static DbBulkValue Text(std::string_view s) { return {kText, 0, s}; }
  static DbBulkValue Binary(std::string_view b) { return {kBinary, 0, b}; }
};

// Options of a bulk stream.
// kDbBulkFrozen: PostgreSQL writes the rows frozen (COPY FREEZE), visible
// to every snapshot once committed, with no later pass over the pages to
// mark them so.  REQUIRES: the table was made in the open transaction.
// SQLite has nothing of the kind and ignores it.
constexpr uint32_t kDbBulkFrozen = 1;

// Opens a stream into table (columns in order).  Table and column names must
// be plain identifiers ([A-Za-z_][A-Za-z0-9_]*; the table may be SCHEMA.NAME,
// and system.NAME is the table system_NAME on SQLite); anything else is
// kDbErrBind, never spliced into SQL.  options: kDbBulk... flags.
// REQUIRES: a dbcBegin transaction is open on logon; bulk is not open.
DbRc dbcBulkOpen(DbBulk* bulk, DbLogon* logon, std::string_view table,
                 std::span<const std::string_view> columns, uint32_t options = 0);
// Appends one row (one value per column).  Errors may surface on a later
// call (rows are sent in chunks); after an error the transaction must be
// rolled back.
DbRc dbcBulkAdd(DbBulk* bulk, std::span<const DbBulkValue> row);
// Sends what is buffered and closes the stream.  The rows are committed with
// the transaction.  Always frees the stream.
DbRc dbcBulkClose(DbBulk* bulk);

#endif  // KORVEX_PLATFORM_DBCLIENT_H_
