// Database client records: the connection and statement records that the
// store layer embeds in its own records, and the return-code type they carry.
// The calls that fill them, the return codes and the limits are in the
// platform's client (src/platform/dbclient.h); this header only lets a
// public header hold the records by value without that one on its path.
#ifndef KORVEX_DBRECORDS_H_
#define KORVEX_DBRECORDS_H_

#include <cstddef>
#include <cstdint>

using DbRc = uint16_t;

constexpr size_t kDbErrorTextSize = 512;  // error text kept in the logon, NUL included

struct DbSession;    // the client's state of one logon
struct DbStatement;  // the client's state of one cursor

// One connection.  Zero-filled before dbcLogon; the caller owns the record.
struct DbLogon {
  DbRc rc;                              // return code of the latest call through this logon
  DbRc lastError;                       // code of the error whose text is in errorText
  bool nonBlocking;                     // set by dbcNonBlockingOn; the drivers still block
  // Set by dbcLogon: the server asked for a password and accepted the one
  // given (PostgreSQL).  False where it trusts the client without one.
  bool passwordUsed;
  DbSession* session;                   // null while not logged on
  char errorText[kDbErrorTextSize];     // text of the latest error (never holds a password)
};

// One statement on a logon.  Zero-filled before dbcOpen; the caller owns it.
struct DbCursor {
  DbRc rc;                 // return code of the latest call on this cursor
  uint32_t rowsProcessed;  // rows fetched since the execution (DML: rows changed)
  DbLogon* logon;          // set by dbcOpen
  DbStatement* statement;  // null while closed
};

#endif  // KORVEX_DBRECORDS_H_
