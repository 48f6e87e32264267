// What the search files of the store layer share: the database-error exit,
// the refusal of a DN too long for the connection's fields, the root test
// and the literal LIKE pattern of a text.
#ifndef KORVEX_GSL_GSLD_GSLDF_INTERNAL_H_
#define KORVEX_GSL_GSLD_GSLDF_INTERNAL_H_

#include <cstddef>
#include <span>
#include <string_view>

#include "korvex/gsldf.h"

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

}  // namespace gsldf_detail

#endif  // KORVEX_GSL_GSLD_GSLDF_INTERNAL_H_
