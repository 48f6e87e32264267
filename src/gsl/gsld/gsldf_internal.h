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

}  // namespace gsldf_detail

#endif  // KORVEX_GSL_GSLD_GSLDF_INTERNAL_H_
