// What the search files of the store layer share: the database-error exit,
// the refusal of a DN too long for the connection's fields, the root test
// and the literal LIKE pattern of a text.
#ifndef KORVEX_GSL_GSLD_GSLDF_INTERNAL_H_
#define KORVEX_GSL_GSLD_GSLDF_INTERNAL_H_

#include <cstddef>
#include <span>
#include <string_view>

#include "korvex/gsldf.h"
#include "korvex/gslus.h"
#include "platform/dbclient.h"

namespace gsldf_detail {

// The escape character of the LIKE patterns written here, and the clause
// every such LIKE carries.
constexpr char kLikeEscape = '\\';
#define KORVEX_LIKE_ESCAPE_CLAUSE " ESCAPE '\\'"

// Traces a database error with the client's text of code rc (format takes
// the code and the text; any of the low 16 trace bits) and returns 5.
gslstatus DatabaseError(StoreConnection* connection, DbRc rc, const char* format);

// Traces that dn does not fit the connection's DN fields (any of the low 16
// trace bits) and returns GSL_BAD_ARGUMENT.
gslstatus RefuseLongDn(const char* function, const char* dn);

// Parses slot's statement of the cursor cache again on its cursor: this
// drops the binds and column definitions of the statement just run there,
// which point at storage of a call that is over.
void ReleaseCursor(StoreConnection* connection, uint32_t slot);

// The root DN: "" or one blank.
bool IsRootDn(const char* dn);

// Writes text into out with '%', '_' and the escape character each preceded
// by the escape character, so that LIKE matches it literally.  False when it
// does not fit with its NUL (out then holds the empty text).
bool EscapeLike(std::string_view text, std::span<char> out);

// A name that may become part of a table name: [a-z][a-z0-9_]*.
inline bool IsPlainLowerIdentifier(const char* name) {
  if (name[0] < 'a' || name[0] > 'z') return false;
  for (const char* p = name; *p != '\0'; ++p)
    if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') || *p == '_')) return false;
  return true;
}

// The subtree fetch's scope condition over "dn" (ct_dn) for the subtree of
// baseDn (normalized; the root: "" or one blank), with its values in the
// connection's :bdn, :rdn and :pdn fields (bind them by name).  0, or the
// code of a DN that cannot be reversed or does not fit those fields.
gslstatus SubtreeCondition(StoreConnection* connection, const char* baseDn,
                           GsluTextBuilder* condition);

// Counts the entries of the subtree of baseDn (as SubtreeCondition takes it)
// with ids from firstId on, through the DN index, at most limit of them (0:
// all), into *count.  0; the code of a DN that does not fit (nothing run);
// a database code, which *rc holds as well (else kDbOk).
gslstatus CountSubtree(StoreConnection* connection, const char* baseDn, int32_t firstId,
                       int32_t limit, int64_t* count, DbRc* rc);

// Fetches the next row of cursor, whose long column (dbcDefinePiecewise) is
// read piecewise into the caller's buffer after the *length bytes already
// there: room() gives where the next piece of at most piece bytes goes, or
// null when the buffer cannot grow.  *length counts the bytes read.  kDbOk
// with the whole value, kDbNoData when no row remains, the client's code, or
// kDbErrNoMemory when room() gave null.
template <typename Room>
DbRc FetchLongRow(DbCursor* cursor, uint32_t* length, uint32_t piece, Room&& room) {
  uint32_t pieceLength = 0;
  bool pieceSet = false;  // a piece buffer was handed to the client for this fetch
  for (;;) {
    DbRc rc = dbcFetchRow(cursor);
    if (pieceSet) {
      *length += pieceLength;
      pieceSet = false;
    }
    if (rc != kDbNeedPiece) return rc;  // kDbOk: the value is complete
    char* at = room();
    if (at == nullptr) return kDbErrNoMemory;
    pieceLength = piece;
    rc = dbcSetPieceBuffer(cursor, at, &pieceLength);
    if (rc != kDbOk) return rc;
    pieceSet = true;
  }
}

// ---------------------------------------------------------------------------
// Pack reads (gsldf_packs.cpp): a subtree read of whole entries that takes
// each entry's rows from its pack (StoreSearchOptions::readPacks).
// ---------------------------------------------------------------------------

// Where the pack read of a new subtree search stands.  ChoosePackRead makes
// it kWanted when the search may read packs; the statement translation
// (gsldrw_ocPrSql) makes it kOn when it wrote the pack statement, with the
// row kinds its row clause would have kept; anything else leaves the search
// on its rows (kOff).
enum class PackMode : uint8_t { kOff, kWanted, kOn };

// For a new subtree search: kWanted when its options ask for packs, the
// store is SQLite and has the pack table with its triggers (asked once per
// connection), no version stamps are read and the search reads the whole
// subtree along the entry table; else kOff.  0, GSL_NO_MEMORY, or a
// database code.
gslstatus ChoosePackRead(StoreConnection* connection);
PackMode PackReadMode(const StoreConnection* connection);
// The statement translation took the pack statement: rows of the kinds in
// kinds (e.g. "uo") are read, the others left out as the row clause would.
void TakePackStatement(StoreConnection* connection, const char* kinds);
// After the translation: a search still kWanted reads its rows (kOff).
void SettlePackRead(StoreConnection* connection);

// The pack statement's result columns on cursor (after parsing).
DbRc DefinePackColumns(StoreConnection* connection, DbCursor* cursor);
// Fills up to kStoreFetchRows rows of the connection's fetch columns from
// the packs of cursor's statement (executed first when execute), as an
// array fetch of the rows would: each entry's rows of the chosen kinds in
// sequence order, a null value as one blank; an entry without a pack (or
// with one that does not read) from its rows in ds_attrstore.  *total is
// the count of rows filled since the search began.  0: more may follow;
// kDbNoData: these are the last; a database code (kDbErrTruncated for a
// name or value longer than its column).
DbRc FetchPackArray(StoreConnection* connection, DbCursor* cursor, bool execute,
                    uint32_t* total);
// For a search that resumes: the rows filled since it began, and the code
// of the last fill.
uint32_t PackRowsFilled(const StoreConnection* connection);
DbRc PackLastRc(const StoreConnection* connection);
// Releases the connection's pack read (with the connection).
void FreePackRead(StoreConnection* connection);

}  // namespace gsldf_detail

#endif  // KORVEX_GSL_GSLD_GSLDF_INTERNAL_H_
