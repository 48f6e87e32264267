// Filter-to-SQL translation, the compound filters: the entry point, the
// outer statement with its membership test and one-level correlation, the
// condition that splits deep filters into INTERSECT and UNION parts, the
// simple-query test and the AND join and OR union of terms.
//
// Queries are written straight into the caller's buffer wherever the text
// only grows at its end (a simple part is written behind the text before it),
// so the recursion over nested groups keeps no buffer of its own.
#include <cstring>
#include <string_view>

#include "gsl/gsld/gsld_sqlshape.h"
#include "gsl/gsld/gsldr_internal.h"
#include "korvex/gsldr.h"
#include "korvex/gsluf.h"
#include "korvex/gslus.h"

using namespace gsldr_detail;

namespace {

constexpr char kHintEntryList[] =
    "/*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(dn EP_DN) ORDERED */";
constexpr char kHintParent[] =
    "/*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(dn PN_DN) ORDERED */";
// The catalog whose one-level queries are correlated with the entry row,
// the prefix of catalog tables and that of their value indexes, as the
// statements spell them.
constexpr char kObjectClassCatalog[] = "CT_objectclass";
constexpr char kCatalogPrefix[] = "CT_";
constexpr char kValueIndexPrefix[] = "VA_";
constexpr char kEntryIndexPrefix[] = "EV_";
static_assert(StoreNameIs(kCatalogPrefix, kStoreCatalogPrefix));
static_assert(StoreNameIs(kValueIndexPrefix, kStoreCatalogValueIndexPrefix));
static_assert(StoreNameIs(kEntryIndexPrefix, kStoreCatalogEntryIndexPrefix));
static_assert(std::string_view(kObjectClassCatalog).starts_with(kCatalogPrefix));

bool IsValueTerm(const Filter* node) {
  return node->choice == FILTER_EQUALITY || node->choice == FILTER_SUBSTRINGS ||
         node->choice == FILTER_GE || node->choice == FILTER_LE;
}

// Empties a buffer that has room for the empty text.
void Clear(std::span<char> out) {
  if (!out.empty()) out[0] = '\0';
}

// The part of out after its text, where a query can be written behind it.
std::span<char> Behind(std::span<char> out) {
  const size_t used = std::strlen(out.data());
  return out.subspan(used);
}

// True when the condition is one query on the objectclass catalog alone,
// which a one-level search correlates with the entry row.  Only a single
// query block can take the extra condition: a combination of parts would
// get it outside its parentheses.
bool IsObjectClassQuery(const char* condition) {
  if (std::strncmp(condition, "SELECT", 6) != 0) return false;
  const char* first = std::strstr(condition, kCatalogPrefix);
  const char* oc = std::strstr(condition, kObjectClassCatalog);
  return oc != nullptr && oc == first && std::strstr(oc + 3, kCatalogPrefix) == nullptr;
}

}  // namespace

gslstatus gsldri_nextAVAofNOT(const Filter** node, int32_t* parity) {
  int32_t odd = 0;
  *node = StripNots(*node, &odd);
  if (parity != nullptr) *parity = odd;
  return GSL_SUCCESS;
}

gslstatus gsldrj_chk4Not(const Filter* andNode, int32_t* allNegated, int32_t* anchor) {
  int32_t position = 0;
  for (const Filter* op = andNode != nullptr ? andNode->children : nullptr; op != nullptr;
       op = op->next) {
    ++position;
    int32_t parity = 0;
    StripNots(op, &parity);
    if (parity == 0) {
      *allNegated = 0;
      *anchor = position;
      return GSL_SUCCESS;
    }
  }
  *allNegated = 1;
  *anchor = 0;
  return GSL_SUCCESS;
}

gslstatus gsldrh_isNotClause(const Filter* filter, int32_t* isNot) {
  while (filter != nullptr && IsList(filter)) filter = filter->children;
  *isNot = filter != nullptr && filter->choice == FILTER_NOT ? 1 : 0;
  return GSL_SUCCESS;
}

gslstatus gsldrh_isSimpleQuery(const Filter* filter, int32_t* simple) {
  // A NOT is as simple as what it negates.
  const Filter* g = StripNots(filter, nullptr);
  *simple = 1;
  if (g == nullptr || !IsList(g)) return GSL_SUCCESS;
  for (const Filter* op = g->children; op != nullptr; op = op->next) {
    int32_t operandSimple = 1;
    if (IsList(op)) {
      operandSimple = 0;
    } else if (op->choice == FILTER_NOT) {
      gsldrh_isSimpleQuery(op, &operandSimple);
    }
    if (operandSimple == 0) {
      *simple = 0;
      return GSL_SUCCESS;
    }
  }
  return GSL_SUCCESS;
}

gslstatus gsldrq_getFROMclause(StoreConnection* /*connection*/, Backend* backend,
                               const Filter* andNode, const char* baseDn, int32_t anchor,
                               int32_t* count, std::span<char> from, std::span<char> hint) {
  *count = 0;
  GsluTextBuilder tables(from);
  GsluTextBuilder indexes(hint);
  indexes.Add("/*+ ");
  if (anchor == 0) {
    tables.Add("CT_DN dn, ");
    indexes.Add("INDEX( dn EP_DN) ");
  }
  for (const Filter* op = andNode->children; op != nullptr; op = op->next) {
    const int32_t position = ++*count;
    const Filter* term = StripNots(op, nullptr);
    const char* type = nullptr;
    const gslstatus st = CatalogOf(backend, baseDn, term, &type);
    if (st != GSL_SUCCESS) {
      Clear(from);
      return st;
    }
    const char* separator = op->next != nullptr ? ", " : " ";
    tables.Add(kCatalogPrefix).Add(type).Add(" at").AddDecimal(position).Add(separator);
    // A substring without a leading part cannot use the value index.
    const bool noLead =
        term->choice == FILTER_SUBSTRINGS && term->sub.initial == nullptr &&
        ((term->sub.any != nullptr && term->sub.any[0] != nullptr) || term->sub.final != nullptr);
    indexes.Add("INDEX( at")
        .AddDecimal(position)
        .Add(noLead ? " EV_" : " VA_")
        .Add(type)
        .Add(" ) ");
  }
  indexes.Add("*/");
  return tables.ok() && indexes.ok() ? GSL_SUCCESS : kFilterSqlNoRoom;
}

gslstatus gsldrl_ANDf2Sql(StoreConnection* connection, Backend* backend, Filter* andNode,
                          const char* baseDn, std::span<char> out) {
  GsluTextBuilder sql(out);
  // An AND of nothing has no table to select from.
  if (andNode->children == nullptr) return GSL_NOT_TRANSLATABLE;
  int32_t allNegated = 0, anchor = 0;
  gsldrj_chk4Not(andNode, &allNegated, &anchor);

  char from[kFilterSqlSize], hint[kFilterSqlSize];
  int32_t count = 0;
  gslstatus st =
      gsldrq_getFROMclause(connection, backend, andNode, baseDn, anchor, &count, from, hint);
  if (st != GSL_SUCCESS) {
    TraceFailure("gsldrl_ANDf2Sql:Error in gsldrq_getFROMclause..%d\n", st);
    return st;
  }

  char conditionText[kFilterSqlSize];
  GsluTextBuilder conditions(conditionText);
  int32_t position = 0;
  for (Filter* op = andNode->children; op != nullptr && position < count; op = op->next) {
    ++position;
    int32_t negated = 0;
    const Filter* term = StripNots(op, &negated);
    char fragment[kFilterSqlSize];
    if (term != nullptr && term->choice == FILTER_PRESENT) {
      st = gsldrv_getAVAPrsqlFrag(connection, backend, op, allNegated, negated, position, anchor,
                                  fragment);
      if (st != GSL_SUCCESS) {
        TraceFailure("gsldrl_ANDf2Sql:Error in gsldrv_getAVAPrsqlFrag..%d\n", st);
        return st;
      }
    } else if (term != nullptr && IsValueTerm(term)) {
      st = gsldrt_getAVAsqlFrag(connection, backend, op, baseDn, allNegated, negated, position,
                                anchor, fragment);
      if (st != GSL_SUCCESS) {
        TraceFailure("gsldrl_ANDf2Sql:Error in gsldrt_getAVAsqlFrag..%d\n", st);
        return st;
      }
    } else {
      return GSL_NOT_TRANSLATABLE;
    }
    if (conditions.size() == 0) {
      conditions.Add(fragment);
    } else if (fragment[0] != '\0') {
      conditions.Add(" AND ").Add(fragment);
    }
  }
  if (!conditions.ok()) return kFilterSqlNoRoom;

  sql.Add("SELECT ").Add(hint).Add(" ");
  if (allNegated != 0) {
    sql.Add("dn.entryid");
  } else {
    sql.Add("at").AddDecimal(anchor).Add(".entryid");
  }
  sql.Add(" FROM ")
      .Add(from)
      .Add(" ")
      .Add(conditions.size() != 0 ? "WHERE" : "")
      .Add(" ")
      .Add(conditions.view());
  return sql.ok() ? GSL_SUCCESS : kFilterSqlNoRoom;
}

gslstatus gsldrm_ORf2Sql(StoreConnection* connection, Backend* backend, Filter* orNode,
                         const char* baseDn, std::span<char> out) {
  GsluTextBuilder sql = GsluTextBuilder::Continuing(out);
  if (orNode->children == nullptr) return GSL_NOT_TRANSLATABLE;
  for (Filter* op = orNode->children; op != nullptr; op = op->next) {
    int32_t negated = 0;
    Filter* term = StripNots(op, &negated);
    const char* type = nullptr;
    gslstatus st = CatalogOf(backend, baseDn, term, &type);
    if (st != GSL_SUCCESS) {
      if (st != GSL_NOT_TRANSLATABLE)
        TraceFailure("gsldrm_ORf2Sql:Error in gslScmIsAttrIndexible..%d\n", st);
      Clear(out);
      return st;
    }
    const char* separator = op->next != nullptr ? " UNION " : "";
    if (term->choice == FILTER_PRESENT) {
      if (negated != 0) {
        sql.Add("SELECT dn.entryid FROM CT_dn dn, CT_")
            .Add(type)
            .Add(" at1 WHERE dn.entryid = at1.entryid (+) AND at1.entryid is NULL ");
      } else {
        sql.Add("SELECT /*+ INDEX( pr1 EV_")
            .Add(type)
            .Add(" ) */ entryid FROM CT_")
            .Add(type)
            .Add(" pr1 ");
      }
      sql.Add(separator);
      continue;
    }
    char rhs[kFilterSqlRhsSize];
    st = gsldrn_RHSofAVA(connection, backend, term, baseDn, rhs);
    if (st != GSL_SUCCESS) return st;
    if (negated != 0) {
      sql.Add("SELECT dn.entryid FROM CT_dn dn, CT_")
          .Add(type)
          .Add(" at1 WHERE at1.attrValue (+) ")
          .Add(rhs)
          .Add(" AND dn.entryid = at1.entryid (+) AND at1.entryid is NULL ")
          .Add(separator);
    } else {
      sql.Add("SELECT /*+ INDEX( at1 VA_")
          .Add(type)
          .Add(" ) */ entryid FROM CT_")
          .Add(type)
          .Add(" at1 WHERE attrValue ")
          .Add(rhs)
          .Add(separator);
    }
  }
  return sql.ok() ? GSL_SUCCESS : kFilterSqlNoRoom;
}

gslstatus gsldrk_Simpf2Sql(StoreConnection* connection, Backend* backend, Filter* filter,
                           const char* baseDn, std::span<char> out) {
  GsluTextBuilder sql(out);
  int32_t negate = 0;
  Filter* node = StripNots(filter, &negate);
  if (node == nullptr) return GSL_NOT_TRANSLATABLE;
  gslstatus st = GSL_SUCCESS;
  const char* failure = nullptr;
  switch (node->choice) {
    case FILTER_PRESENT:
      st = gsldru_getAVAPrsql(connection, backend, node, baseDn, negate, out);
      failure = "gsldrk_Simpf2Sql:Error in gsldru_getAVAPrsql..%d\n";
      break;
    case FILTER_AND:
    case FILTER_OR: {
      const bool isAnd = node->choice == FILTER_AND;
      // Negated: every entry that is not among the join's or union's ids.
      if (negate != 0) sql.Add("SELECT dnx.entryid FROM ct_dn dnx WHERE dnx.entryid NOT IN ( ");
      if (!sql.ok()) return kFilterSqlNoRoom;
      const std::span<char> query = Behind(out);
      st = isAnd ? gsldrl_ANDf2Sql(connection, backend, node, baseDn, query)
                 : gsldrm_ORf2Sql(connection, backend, node, baseDn, query);
      failure = isAnd ? "gsldrk_Simpf2Sql:Error in gsldrl_ANDf2Sql..%d\n"
                      : "gsldrk_Simpf2Sql:Error in gsldrm_ORf2Sql..%d\n";
      if (st == GSL_SUCCESS && negate != 0 && !GsluTextBuilder::Continuing(out).Add(" )").ok())
        st = kFilterSqlNoRoom;
      break;
    }
    case FILTER_EQUALITY:
    case FILTER_SUBSTRINGS:
    case FILTER_GE:
    case FILTER_LE:
      st = gsldrp_AVAf2Sql(connection, backend, node, baseDn, negate, out);
      failure = "gsldrk_Simpf2Sql:Error in gsldrp_AVAf2Sql..%d\n";
      break;
    default:
      return GSL_NOT_TRANSLATABLE;
  }
  if (st != GSL_SUCCESS) {
    Clear(out);
    TraceFailure(failure, st);
  }
  return st;
}

gslstatus gsldrx_FilterCondition(StoreConnection* connection, Backend* backend, Filter* filter,
                                 const char* baseDn, std::span<char> condition) {
  if (filter == nullptr) return GSL_NO_FILTER;
  int32_t simple = 0;
  gsldrh_isSimpleQuery(filter, &simple);
  if (simple != 0) return gsldrk_Simpf2Sql(connection, backend, filter, baseDn, Behind(condition));

  const char* combiner = nullptr;
  if (filter->choice == FILTER_AND) {
    combiner = "INTERSECT";
  } else if (filter->choice == FILTER_OR) {
    combiner = "UNION";
  } else {
    return GSL_NOT_TRANSLATABLE;  // a NOT above a filter that is not simple
  }
  if (filter->children == nullptr) return GSL_NOT_TRANSLATABLE;
  for (Filter* op = filter->children; op != nullptr; op = op->next) {
    int32_t operandSimple = 0;
    gsldrh_isSimpleQuery(op, &operandSimple);
    // Each part goes in parentheses, a nested combination in a second pair.
    if (!GsluTextBuilder::Continuing(condition).Add(operandSimple != 0 ? " (" : " (( ").ok())
      return kFilterSqlNoRoom;
    const gslstatus st = operandSimple != 0
                             ? gsldrk_Simpf2Sql(connection, backend, op, baseDn, Behind(condition))
                             : gsldrx_FilterCondition(connection, backend, op, baseDn, condition);
    if (st != GSL_SUCCESS) return st;
    GsluTextBuilder text = GsluTextBuilder::Continuing(condition);
    text.Add(operandSimple != 0 ? ")" : " ))");
    if (op->next != nullptr) text.Add(" ").Add(combiner);
    if (!text.ok()) return kFilterSqlNoRoom;
  }
  return GSL_SUCCESS;
}

gslstatus gsldrc_Complexfilter2Sql(StoreConnection* connection, Backend* backend, Filter* filter,
                                   const char* const* attrList, const char* baseDn,
                                   const char* parentDnValue, int32_t scope,
                                   std::span<char> statement, int32_t audit, int32_t version) {
  GsluTextBuilder sql(statement);
  if (filter == nullptr) return GSL_NO_FILTER;
  int32_t parity = 0;
  Filter* top = StripNots(filter, &parity);
  if (top == nullptr) return GSL_NOT_TRANSLATABLE;  // a NOT without an operand
  const char* membership = parity == 0 ? "dn.entryid IN (" : "dn.entryid NOT IN (";
  const char* hint = parity == 0 ? kHintEntryList : kHintParent;

  const bool oneLevel = scope == kFilterScopeOneLevel;
  char scopeText[kFilterSqlSize];
  GsluTextBuilder scopeCondition(scopeText);
  gslstatus st =
      ScopeCondition(connection, baseDn, parentDnValue, !oneLevel,
                     "gsldrc_Complexfilter2Sql:Error in gslsbzGetRDNParentDnFromDN..%d\n",
                     "gsldrc_Complexfilter2Sql:Error in gslsbzReverseDN..%d\n", &scopeCondition);
  if (st != GSL_SUCCESS) return st;

  char clauseText[kFilterSqlSize];
  GsluTextBuilder clause(clauseText);
  AttributeClause(connection, top, attrList, audit, &clause);

  char condition[kFilterSqlSize] = {};
  st = gsldrx_FilterCondition(connection, backend, top, baseDn, condition);
  if (st != GSL_SUCCESS) return st;
  if (!scopeCondition.ok() || !clause.ok()) return kFilterSqlNoRoom;

  if (oneLevel && IsObjectClassQuery(condition)) {
    // The query on the objectclass catalog is correlated with the entry row,
    // through the entry-presence index of the catalog.
    GsluTextBuilder correlated = GsluTextBuilder::Continuing(condition);
    correlated.Add(std::strstr(condition, "WHERE") != nullptr ? " AND " : " WHERE ")
        .Add(scopeCondition.view());
    if (!correlated.ok()) return kFilterSqlNoRoom;
    char* valueIndex = std::strstr(condition, kValueIndexPrefix);
    if (valueIndex != nullptr) std::memcpy(valueIndex, kEntryIndexPrefix, 2);
    sql.Add("SELECT ")
        .Add(kHintParent)
        .Add(" dn.entryid,store.attrname, NVL(store.attrval,' ') ")
        .Add(VersionColumn(version))
        .Add(" FROM ct_dn dn, ds_attrstore store WHERE ( ")
        .Add(scopeCondition.view())
        .Add(" ) AND ")
        .Add(membership)
        .Add(" ")
        .Add(condition)
        .Add(" )");
  } else {
    sql.Add("SELECT ")
        .Add(hint)
        .Add(" dn.entryid,store.attrname, NVL(store.attrval,' ') ")
        .Add(VersionColumn(version))
        .Add(" FROM ct_dn dn, ds_attrstore store WHERE ")
        .Add(membership)
        .Add(" ")
        .Add(condition)
        .Add(" ) AND ( ")
        .Add(scopeCondition.view())
        .Add(" )");
  }
  // Entry assembly needs the rows of one entry adjacent.
  sql.Add(" AND dn.entryid = store.entryid AND dn.entryid >= :entryThreshold ")
      .Add(gsldr_detail::CeilingCondition(connection))
      .Add(clause.view())
      .Add(kEntryRowsOrder);
  return sql.ok() ? GSL_SUCCESS : kFilterSqlNoRoom;
}

gslstatus gsldra_filter2Sql(StoreConnection* connection, Backend* backend, Filter* filter,
                            const char* const* attrList, const char* baseDn,
                            const char* parentDnValue, int32_t scope, std::span<char> statement,
                            int32_t audit, int32_t version) {
  if (connection == nullptr) return GSL_BAD_ARGUMENT;
  Clear(statement);
  if (filter == nullptr) return GSL_NO_FILTER;
  connection->bindCount = 0;
  connection->rdnValue[0] = connection->bdnValue[0] = connection->pdnValue[0] = '\0';

  // Every entry has an object class: these two filters need no catalog.
  // The comparisons are exact.
  const bool objectClassOnly =
      (filter->choice == FILTER_PRESENT && filter->type != nullptr &&
       std::strcmp(filter->type, "objectclass") == 0) ||
      (filter->choice == FILTER_EQUALITY && filter->ava.type != nullptr &&
       std::strcmp(filter->ava.type, "objectclass") == 0 && filter->ava.value.bv_val != nullptr &&
       std::strcmp(filter->ava.value.bv_val, "TOP") == 0);
  gslstatus st;
  if (objectClassOnly) {
    st = gsldrw_ocPrSql(connection, backend, filter, baseDn, parentDnValue, attrList, scope,
                        statement, audit, version);
    if (st != GSL_SUCCESS) TraceFailure("gsldra_filter2Sql:error in gsldrw_ocPrSql.%d\n", st);
  } else {
    st = gsldrc_Complexfilter2Sql(connection, backend, filter, attrList, baseDn, parentDnValue,
                                  scope, statement, audit, version);
    if (st != GSL_SUCCESS)
      TraceFailure("gsldra_filter2Sql:error in gsldrc_Complexfilter2Sql.%d\n", st);
  }
  if (st != GSL_SUCCESS) Clear(statement);
  return st;
}
