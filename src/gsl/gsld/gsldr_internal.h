// What the two halves of the filter translation share: the catalog check of
// a term, the removal of NOT nodes, the scope condition, the
// attribute-selection clause and the version column.
#ifndef KORVEX_GSL_GSLD_GSLDR_INTERNAL_H_
#define KORVEX_GSL_GSLD_GSLDR_INTERNAL_H_

#include <cstdint>
#include <span>

#include "korvex/gsldp.h"
#include "korvex/gsldr.h"
#include "korvex/gslus.h"

namespace gsldr_detail {

// The kinds of value rows (attrkind) that the attribute-selection clause
// (AttributeClause) keeps for attrList and audit: "a" under the audit log,
// "u" without a list, "uo" for NO_ATTR_LIST; null for a list of names, whose
// clause selects names as well (of the kinds "uo").
const char* RowKinds(const char* const* attrList, int32_t audit);

// The upper end of a range search (StoreSearchOptions::entryIdCeiling), added
// after the entry-id threshold; nothing when the range is open.
inline const char* CeilingCondition(const StoreConnection* connection) {
  return connection != nullptr && connection->search.entryIdCeiling != 0
             ? "AND dn.entryid < :entryCeiling "
             : "";
}

// The attribute type of a term node of any kind.
inline const char* TermType(const Filter* term) {
  switch (term->choice) {
    case FILTER_PRESENT:
      return term->type;
    case FILTER_SUBSTRINGS:
      return term->sub.type;
    default:
      return term->ava.type;
  }
}

// True for AND and OR, whose union member is a list of operands.
inline bool IsList(const Filter* node) {
  return node->choice == FILTER_AND || node->choice == FILTER_OR;
}

// The node below the NOT nodes on top of node (null when a NOT has no
// operand), and the parity of their number.
template <typename Node>
Node* StripNots(Node* node, int32_t* parity) {
  int32_t odd = 0;
  while (node != nullptr && node->choice == FILTER_NOT) {
    odd ^= 1;
    node = node->children;
  }
  if (parity != nullptr) *parity = odd;
  return node;
}

// The catalog name of the attribute of term: 0 and *type when the type is
// catalogued (for baseDn) and is a plain identifier, so that it may name a
// table and its indexes; else the lookup's status (1019) or 15.  An AND or
// OR node is no term (15).
gslstatus CatalogOf(Backend* backend, const char* baseDn, const Filter* term, const char** type);

// Writes the scope condition and sets the DN values it refers to.  One level
// (subtree false): :pdn = parentDnValue.  Subtree: :bdn = parentDnValue with
// its text before the final '%' LIKE-escaped, :rdn = the base's RDN, :pdn =
// its reversed parent followed by "," (" ," below the root).  The DN
// utilities' failures are traced with the given lines when they are not
// null.
gslstatus ScopeCondition(StoreConnection* connection, const char* baseDn, const char* parentDnValue,
                         bool subtree, const char* traceRdnParent, const char* traceReverse,
                         GsluTextBuilder* condition);

// Writes the attribute-selection clause (feeding the attribute-name list with
// filter when attrList is a name list).  A list that does not fit drops the
// name slots (bindCount 0) and selects all user and operational values.
void AttributeClause(StoreConnection* connection, const Filter* filter, const char* const* attrList,
                     int32_t audit, GsluTextBuilder* clause);

// The version column (", NVL(store.AttrVer,' ')" or nothing).
const char* VersionColumn(int32_t version);

// Traces a failed step with its code (ldap_debug 0x400).
void TraceFailure(const char* line, gslstatus code);

}  // namespace gsldr_detail

#endif  // KORVEX_GSL_GSLD_GSLDR_INTERNAL_H_
