// Filter-to-SQL translation, the terms: bind slots and value expressions,
// the single-term sub-queries and join fragments, the attribute-name list,
// the scope condition and the objectclass shortcut.
#include <cstring>

#include "gsl/gsld/gsld_sqlshape.h"
#include "gsl/gsld/gsldf_internal.h"
#include "gsl/gsld/gsldr_internal.h"
#include "gsl/gsles/gsles_scratch.h"
#include "korvex/gsldr.h"
#include "korvex/gslsbnr.h"
#include "korvex/gslsbsc.h"
#include "korvex/gslsbz.h"
#include "korvex/gslsfsch.h"
#include "korvex/gsluf.h"
#include "korvex/gslus.h"
#include "platform/charset.h"
#include "platform/dbclient.h"

namespace gsldr_detail {

namespace {

// Values, pieces and DNs up to this size are worked on the stack; longer
// ones get heap storage sized to them.
constexpr size_t kInlineScratch = 256;

// The escape character of every LIKE the translation writes, and the clause
// that names it.
constexpr char kLikeEscape = '\\';
constexpr char kEscapeClause[] = " ESCAPE '\\'";

// Appends text with every '%', '_' and escape character preceded by the
// escape character, whole characters at a time.
void AddLikeEscaped(GsluTextBuilder* out, std::string_view text) {
  CharsetCursor c;
  charsetCursorOpen(&c, text.data(), text.size(), nullptr);
  while (!charsetAtEnd(c)) {
    if (charsetIs(c, '%') || charsetIs(c, '_') || charsetIs(c, kLikeEscape)) out->Add(kLikeEscape);
    out->Add(std::string_view(reinterpret_cast<const char*>(c.pos), c.width));
    charsetAdvance(&c);
  }
}

}  // namespace

gslstatus CatalogOf(Backend* backend, const char* baseDn, const Filter* term, const char** type) {
  if (term == nullptr || IsList(term) || term->choice == FILTER_NOT) return GSL_NOT_TRANSLATABLE;
  const char* name = TermType(term);
  int32_t indexed = 0;
  const gslstatus st = gslScmIsAttrIndexible(backend, baseDn, name, &indexed);
  if (st != GSL_SUCCESS) return st;
  // Only a catalogued plain identifier ever becomes part of a table name.
  if (indexed == 0 || name == nullptr || !gsldf_detail::IsPlainLowerIdentifier(name))
    return GSL_NOT_TRANSLATABLE;
  *type = name;
  return GSL_SUCCESS;
}

gslstatus ScopeCondition(StoreConnection* connection, const char* baseDn, const char* parentDnValue,
                         bool subtree, const char* traceRdnParent, const char* traceReverse,
                         GsluTextBuilder* condition) {
  if (parentDnValue == nullptr) return GSL_BAD_ARGUMENT;
  if (!subtree) {
    GsluTextBuilder pdn(connection->pdnValue);
    if (!pdn.Add(parentDnValue).ok()) return kFilterSqlNoRoom;
    condition->Add("dn.parentdn = :pdn");
    return GSL_SUCCESS;
  }

  const size_t dnSize = baseDn != nullptr ? std::strlen(baseDn) + 1 : 1;
  GslScratch<char, kInlineScratch> rdn, parent, reversed;
  if (!rdn.Reserve(dnSize) || !parent.Reserve(dnSize) || !reversed.Reserve(dnSize))
    return GSL_NO_MEMORY;
  gslstatus st = gslsbzGetRDNParentDnFromDN(baseDn, rdn.data(), parent.data());
  if (st != GSL_SUCCESS) {
    if (traceRdnParent != nullptr) TraceFailure(traceRdnParent, st);
    return st;
  }
  st = gslsbzReverseDN(parent.data(), reversed.data());
  if (st != GSL_SUCCESS) {
    if (traceReverse != nullptr) TraceFailure(traceReverse, st);
    return st;
  }

  // The caller's pattern is DN text followed by its '%': only the DN text is
  // escaped, so no character of a DN acts as a wildcard.
  std::string_view pattern(parentDnValue);
  const bool wildcard = !pattern.empty() && pattern.back() == '%';
  if (wildcard) pattern.remove_suffix(1);
  GsluTextBuilder bdn(connection->bdnValue);
  AddLikeEscaped(&bdn, pattern);
  if (wildcard) bdn.Add('%');
  GsluTextBuilder rdnValue(connection->rdnValue);
  rdnValue.Add(rdn.data());
  GsluTextBuilder pdn(connection->pdnValue);
  if (reversed[0] != '\0') {
    pdn.Add(reversed.data()).Add(',');
  } else {
    pdn.Add(kStoreRootParent);
  }
  if (!bdn.ok() || !rdnValue.ok() || !pdn.ok()) return kFilterSqlNoRoom;
  condition->Add("(dn.parentdn like :bdn")
      .Add(kEscapeClause)
      .Add(" OR (dn.rdn = :rdn AND dn.parentdn = :pdn))");
  return GSL_SUCCESS;
}

const char* RowKinds(const char* const* attrList, int32_t audit) {
  if (audit != 0) return "a";
  if (attrList == nullptr) return "u";
  return attrList == NO_ATTR_LIST ? "uo" : nullptr;
}

void AttributeClause(StoreConnection* connection, const Filter* filter, const char* const* attrList,
                     int32_t audit, GsluTextBuilder* clause) {
  // The kinds as a condition: "= 'u'", or "IN ('u','o')"; a list of names
  // reads user and operational values of those names.
  const char* kinds = RowKinds(attrList, audit);
  const std::string_view listed = kinds != nullptr ? kinds : "uo";
  clause->Add(listed.size() == 1 ? "AND store.attrkind = " : "AND store.attrkind IN (");
  for (size_t k = 0; k < listed.size(); ++k)
    clause->Add(k == 0 ? "'" : ",'").Add(listed[k]).Add('\'');
  if (listed.size() != 1) clause->Add(')');
  if (kinds != nullptr) return;
  if (gsldrb_Filter2Types(connection, filter, attrList, kFilterAttrNameSlots) == GSL_SUCCESS) {
    clause->Add(" AND store.attrname in (:an0, :an1, :an2, :an3)");
  } else {
    // The names do not fit: read every name and drop the name slots.
    connection->bindCount = 0;
  }
}

const char* VersionColumn(int32_t version) {
  return version != 0 ? ", NVL(store.AttrVer,' ')" : "";
}

void TraceFailure(const char* line, gslstatus code) {
  const int32_t value = static_cast<int32_t>(code);
  gslufpFLog(kTraceStore, line, {GsluArg::Int32(&value)});
}

}  // namespace gsldr_detail

using namespace gsldr_detail;

namespace {

// Normalizes one value (or substring piece) of term's attribute and appends
// it to out, LIKE-escaped when asked.
gslstatus AddNormalized(Backend* backend, const char* baseDn, const char* type, const char* value,
                        bool likeEscaped, GsluTextBuilder* out) {
  if (value == nullptr) return GSL_BAD_ARGUMENT;
  GslScratch<char, kStoreBindValueSize> normalized;
  if (!normalized.Reserve(gslsbnrNormalizedCapacity(std::strlen(value)))) return GSL_NO_MEMORY;
  const gslstatus st = gslsbnrNormalize(backend, baseDn, type, value, normalized.data());
  if (st != GSL_SUCCESS) return st;
  if (likeEscaped) {
    AddLikeEscaped(out, normalized.data());
  } else {
    out->Add(normalized.data());
  }
  return GSL_SUCCESS;
}

// The LIKE pattern of a substring term: initial, '%', each middle piece
// followed by '%', final; a '%' stands at an open end and between two pieces,
// never twice for one gap.
gslstatus AddSubstringPattern(Backend* backend, const char* baseDn, const FilterSubstrings& sub,
                              GsluTextBuilder* out) {
  bool wildcardLast = false;
  gslstatus st = GSL_SUCCESS;
  if (sub.initial != nullptr) {
    st = AddNormalized(backend, baseDn, sub.type, sub.initial, true, out);
    if (st != GSL_SUCCESS) return st;
    out->Add('%');
    wildcardLast = true;
  }
  for (char** piece = sub.any; piece != nullptr && *piece != nullptr; ++piece) {
    if (!wildcardLast) out->Add('%');
    st = AddNormalized(backend, baseDn, sub.type, *piece, true, out);
    if (st != GSL_SUCCESS) return st;
    out->Add('%');
    wildcardLast = true;
  }
  if (sub.final != nullptr) {
    if (!wildcardLast) out->Add('%');
    st = AddNormalized(backend, baseDn, sub.type, sub.final, true, out);
  }
  return st;
}

// The two value expressions: they differ only in the integer form having no
// substring case and in the trace line of a normalization failure.
gslstatus ValueExpression(StoreConnection* connection, Backend* backend, const char* baseDn,
                          Filter* term, std::span<char> expression, bool integerForm) {
  const int32_t n = connection->bindCount++;
  if (n < 0 || n >= static_cast<int32_t>(kStoreBindSlots)) return GSL_NOT_TRANSLATABLE;
  BindSlot& slot = connection->bindTable[n];
  std::memset(&slot, 0, sizeof slot);
  GsluTextBuilder(slot.name).Add(':').AddDecimal(n);

  GsluTextBuilder value(slot.value);
  const char* op = nullptr;
  bool like = false;
  gslstatus st = GSL_SUCCESS;
  switch (term->choice) {
    case FILTER_EQUALITY:
      st = AddNormalized(backend, baseDn, term->ava.type, term->ava.value.bv_val, false, &value);
      op = " = ";
      break;
    case FILTER_GE:
    case FILTER_LE:
      if (term->ava.value.bv_val != nullptr)
        gsldrg_CnvWC2Percent(term->ava.value.bv_val, term->ava.value.bv_len);
      st = AddNormalized(backend, baseDn, term->ava.type, term->ava.value.bv_val, false, &value);
      op = term->choice == FILTER_GE ? " >= " : " <= ";
      break;
    case FILTER_SUBSTRINGS:
      if (integerForm) return GSL_NO_FILTER;
      st = AddSubstringPattern(backend, baseDn, term->sub, &value);
      op = " like ";
      like = true;
      break;
    case FILTER_APPROX:
      return GSL_NOT_TRANSLATABLE;
    default:
      return GSL_NO_FILTER;
  }
  if (st != GSL_SUCCESS) {
    TraceFailure(integerForm ? "gsldrl_GetExpValInteger:Error in gslsbnrNormalize..%d\n"
                             : "gsldrf_GetExpValString:Error in gslsbnrNormalize..%d\n",
                 st);
    return st;
  }
  if (!value.ok()) return kFilterSqlNoRoom;

  GsluTextBuilder rhs(expression);
  rhs.Add(op).Add(':').AddDecimal(n);
  if (like) rhs.Add(kEscapeClause);
  return rhs.ok() ? GSL_SUCCESS : kFilterSqlNoRoom;
}

// "at<i>.entryid = at<anchor>.entryid": a positive operand of a join meets
// the anchor's entry.
void AddAnchorJoin(GsluTextBuilder* sql, int32_t index, int32_t anchor) {
  sql->Add("at").AddDecimal(index).Add(".entryid = at").AddDecimal(anchor).Add(".entryid");
}

// The outer join of a negated operand whose row must be missing: to the
// entry table when every operand is negated, else to the anchor.
void AddMissingJoin(GsluTextBuilder* sql, int32_t index, int32_t anchor, int32_t allNegated) {
  if (allNegated != 0) {
    sql->Add("dn");
  } else {
    sql->Add("at").AddDecimal(anchor);
  }
  sql->Add(".entryid = at")
      .AddDecimal(index)
      .Add(".entryid (+) AND at")
      .AddDecimal(index)
      .Add(".entryid is NULL");
}

// Takes the next attribute-name slot for value (already lower case).
gslstatus TakeNameSlot(StoreConnection* connection, const char* value, int32_t limit) {
  const int32_t n = connection->bindCount++;
  if (n >= limit || n < 0 || n >= static_cast<int32_t>(kStoreBindSlots)) return GSL_SIZE_LIMIT;
  BindSlot& slot = connection->bindTable[n];
  std::memset(&slot, 0, sizeof slot);
  GsluTextBuilder(slot.name).Add(":an").AddDecimal(n);
  GsluTextBuilder(slot.value).Add(value);
  return GSL_SUCCESS;
}

}  // namespace

void gsldrg_CnvWC2Percent(char* text, size_t length) {
  if (text == nullptr) return;
  CharsetCursor c;
  charsetCursorOpen(&c, text, kCharsetToNul, nullptr);
  while (!charsetAtEnd(c)) {
    const size_t offset = static_cast<size_t>(reinterpret_cast<const char*>(c.pos) - text);
    if (offset >= length) break;
    if (charsetIs(c, '*')) text[offset] = '%';
    charsetAdvance(&c);
  }
}

gslstatus gsldrf_GetExpValString(StoreConnection* connection, Backend* backend, const char* baseDn,
                                 Filter* term, std::span<char> expression) {
  return ValueExpression(connection, backend, baseDn, term, expression, false);
}

gslstatus gsldrl_GetExpValInteger(StoreConnection* connection, Backend* backend, const char* baseDn,
                                  Filter* term, std::span<char> expression) {
  return ValueExpression(connection, backend, baseDn, term, expression, true);
}

gslstatus gsldrn_RHSofAVA(StoreConnection* connection, Backend* backend, Filter* term,
                          const char* baseDn, std::span<char> expression) {
  if (term == nullptr || IsList(term) || term->choice == FILTER_NOT) return GSL_NOT_TRANSLATABLE;
  // The rule is asked of the schema of the root; a type without any rule
  // cannot be normalized.  Any other failure leaves the string form, whose
  // normalization then reports it.
  int32_t rule = MR_NONE;
  const gslstatus st = gslScmGetMatchRule(backend, "", TermType(term), kMatchEquality, &rule);
  if (st == GSL_NO_MATCHING_RULE) return GSL_NO_NORMALIZATION;
  if (st == GSL_SUCCESS && rule == MR_INTEGER)
    return gsldrl_GetExpValInteger(connection, backend, baseDn, term, expression);
  return gsldrf_GetExpValString(connection, backend, baseDn, term, expression);
}

gslstatus gsldrp_AVAf2Sql(StoreConnection* connection, Backend* backend, Filter* term,
                          const char* baseDn, int32_t negate, std::span<char> out) {
  GsluTextBuilder sql(out);
  const char* type = nullptr;
  gslstatus st = CatalogOf(backend, baseDn, term, &type);
  if (st != GSL_SUCCESS) return st;
  char rhs[kFilterSqlRhsSize];
  st = gsldrn_RHSofAVA(connection, backend, term, baseDn, rhs);
  if (st != GSL_SUCCESS) return st;
  if (negate == 0) {
    sql.Add("SELECT /*+ INDEX( at1 VA_")
        .Add(type)
        .Add(" ) */ at1.entryid FROM CT_")
        .Add(type)
        .Add(" at1 WHERE at1.attrvalue ")
        .Add(rhs);
  } else {
    sql.Add("SELECT dn.entryid FROM CT_DN dn, CT_")
        .Add(type)
        .Add(" at1 WHERE at1.attrvalue (+) ")
        .Add(rhs)
        .Add("  AND dn.entryid = at1.entryid (+) AND at1.entryid is NULL");
  }
  return sql.ok() ? GSL_SUCCESS : kFilterSqlNoRoom;
}

gslstatus gsldru_getAVAPrsql(StoreConnection* /*connection*/, Backend* backend, const Filter* term,
                             const char* baseDn, int32_t negate, std::span<char> out) {
  GsluTextBuilder sql(out);
  const char* type = nullptr;
  const gslstatus st = CatalogOf(backend, baseDn, term, &type);
  if (st != GSL_SUCCESS) return st;
  if (negate == 0) {
    sql.Add("SELECT /*+ INDEX( at1 EV_")
        .Add(type)
        .Add(" ) */ at1.entryid FROM CT_")
        .Add(type)
        .Add(" at1");
  } else {
    sql.Add("SELECT dn.entryid FROM CT_DN dn, CT_")
        .Add(type)
        .Add(" at1 WHERE dn.entryid = at1.entryid (+) AND at1.entryid is NULL");
  }
  return sql.ok() ? GSL_SUCCESS : kFilterSqlNoRoom;
}

gslstatus gsldrt_getAVAsqlFrag(StoreConnection* connection, Backend* backend, Filter* node,
                               const char* baseDn, int32_t allNegated, int32_t negate,
                               int32_t index, int32_t anchor, std::span<char> out) {
  GsluTextBuilder sql(out);
  Filter* term = StripNots(node, nullptr);
  if (term == nullptr) return GSL_NOT_TRANSLATABLE;
  char rhs[kFilterSqlRhsSize];
  const gslstatus st = gsldrn_RHSofAVA(connection, backend, term, baseDn, rhs);
  if (st != GSL_SUCCESS) return st;
  if (negate == 0) {
    sql.Add("at").AddDecimal(index).Add(".attrvalue ").Add(rhs);
    if (index != anchor) AddAnchorJoin(&sql.Add(" AND "), index, anchor);
  } else {
    sql.Add("at").AddDecimal(index).Add(".attrvalue (+) ").Add(rhs).Add(" AND ");
    AddMissingJoin(&sql, index, anchor, allNegated);
  }
  return sql.ok() ? GSL_SUCCESS : kFilterSqlNoRoom;
}

gslstatus gsldrv_getAVAPrsqlFrag(StoreConnection* /*connection*/, Backend* /*backend*/,
                                 const Filter* /*node*/, int32_t allNegated, int32_t negate,
                                 int32_t index, int32_t anchor, std::span<char> out) {
  GsluTextBuilder sql(out);
  if (negate == 0) {
    // The anchor's rows are the join's own: nothing to add.
    if (index != anchor) AddAnchorJoin(&sql, index, anchor);
  } else {
    AddMissingJoin(&sql, index, anchor, allNegated);
  }
  return sql.ok() ? GSL_SUCCESS : kFilterSqlNoRoom;
}

gslstatus gsldrbz_AddType(StoreConnection* connection, const char* name, int32_t limit) {
  if (name == nullptr || gslusicStrcasecmp(nullptr, name, "dn") == 0) return GSL_SUCCESS;
  // The store keeps attribute names in lower case.
  char lower[kStoreBindValueSize];
  if (charsetCaseCopy(nullptr, lower, sizeof lower, name, kCharsetToNul, kCharsetLower) ==
      kCharsetNoRoom)
    return kFilterSqlNoRoom;
  for (int32_t i = 0; i < connection->bindCount && i < static_cast<int32_t>(kStoreBindSlots); ++i) {
    if (std::strcmp(connection->bindTable[i].value, lower) == 0) return GSL_SUCCESS;
  }
  return TakeNameSlot(connection, lower, limit);
}

gslstatus gsldrb0_AddFilterType(StoreConnection* connection, const Filter* filter, int32_t limit) {
  for (const Filter* node = filter; node != nullptr; node = node->next) {
    const gslstatus st = IsList(node) || node->choice == FILTER_NOT
                             ? gsldrb0_AddFilterType(connection, node->children, limit)
                             : gsldrbz_AddType(connection, TermType(node), limit);
    if (st != GSL_SUCCESS) return st;
  }
  return GSL_SUCCESS;
}

gslstatus gsldrb_Filter2Types(StoreConnection* connection, const Filter* filter,
                              const char* const* attrList, int32_t limit) {
  gslstatus st = TakeNameSlot(connection, kEntryDnAttribute, limit);
  // Neither null nor the all-ones marker is a list of names.
  if (attrList == NO_ATTR_LIST) attrList = nullptr;
  for (const char* const* name = attrList; st == GSL_SUCCESS && name != nullptr && *name != nullptr;
       ++name)
    st = gsldrbz_AddType(connection, *name, limit);
  if (st == GSL_SUCCESS) st = gsldrb0_AddFilterType(connection, filter, limit);
  // Every placeholder of the clause is bound, with the DN again where the
  // names run out.
  while (st == GSL_SUCCESS && connection->bindCount < limit)
    st = TakeNameSlot(connection, kEntryDnAttribute, limit);
  return st;
}

gslstatus gsldrw_ocPrSql(StoreConnection* connection, Backend* /*backend*/, Filter* filter,
                         const char* baseDn, const char* parentDnValue, const char* const* attrList,
                         int32_t scope, std::span<char> statement, int32_t audit, int32_t version) {
  GsluTextBuilder sql(statement);
  char clauseText[kFilterSqlSize];
  GsluTextBuilder clause(clauseText);
  AttributeClause(connection, filter, attrList, audit, &clause);
  char scopeText[kFilterSqlSize];
  GsluTextBuilder condition(scopeText);
  const bool subtree = scope == kFilterScopeSubtree;
  const gslstatus st =
      ScopeCondition(connection, baseDn, parentDnValue, subtree, nullptr, nullptr, &condition);
  if (st != GSL_SUCCESS) return st;
  if (!clause.ok() || !condition.ok()) return kFilterSqlNoRoom;
  const bool postgres = dbcEngine(&connection->logon) == DbEngine::kPostgres;
  if (subtree && (connection->subtreeByIndex || (postgres && connection->search.entryIdCeiling != 0))) {
    // A small subtree below the root: its entry ids come from the DN index
    // (a range of the parent key, and the base's own key) and are sorted
    // once; each one's values are then read by its key, in entry-id order.
    // On PostgreSQL the ids are gathered into an array first: as a semi-join
    // the planner prices each entry's values by the entry-id statistics of
    // ds_attrstore, which ANALYZE underestimates several times over on a
    // store loaded in entry order, and reads the whole entry table in
    // parallel instead (1M entries, 1,000 of them: 63 ms against 3.5 ms).
    // The array is computed once, through pn_dn, and its ids read through
    // ei_attrstore, already in key order.  A range of entry ids (a chunk of
    // a partitioned read) is read the same way there: a join of the range
    // is a nested loop and a sort (2,048 entries: 13.7 ms against 6.9 ms).
    const bool idArray = postgres;
    sql.Add("SELECT /*+ INDEX(store EI_ATTRSTORE) INDEX(dn PN_DN) */ "
            "store.entryid, store.AttrName, NVL(store.AttrVal,' ') ")
        .Add(VersionColumn(version))
        .Add(idArray ? " FROM ds_attrstore store WHERE store.entryid = ANY (ARRAY(SELECT "
                       "dn.entryid FROM CT_DN dn WHERE "
                     : " FROM ds_attrstore store WHERE store.entryid IN (SELECT dn.entryid "
                       "FROM CT_DN dn WHERE ")
        .Add(condition.view())
        .Add(" AND dn.entryid >= :entryThreshold ")
        .Add(gsldr_detail::CeilingCondition(connection))
        .Add(idArray ? ")) " : ") ")
        .Add(clause.view())
        .Add(kEntryRowsOrder);
    return sql.ok() ? GSL_SUCCESS : kFilterSqlNoRoom;
  }
  const char* kinds = RowKinds(attrList, audit);
  if (subtree && kinds != nullptr &&
      gsldf_detail::PackReadMode(connection) == gsldf_detail::PackMode::kWanted) {
    // Every entry of the subtree along the entry table (its row ids, so in
    // entry-id order without a sort), each with its pack or null through an
    // outer join (gsldf_packs.cpp); the row clause is applied to the packs'
    // rows.  SQLite steps the outer join in about two thirds of the time of a
    // scalar subquery per entry.
    sql.Add("SELECT dn.entryid, pack.entryrows FROM CT_DN dn, ds_entrypack pack WHERE ")
        .Add(condition.view())
        .Add(" AND dn.entryid >= :entryThreshold ")
        .Add(gsldr_detail::CeilingCondition(connection))
        .Add("AND dn.entryid = pack.entryid (+) ORDER BY dn.entryid");
    if (!sql.ok()) return kFilterSqlNoRoom;
    gsldf_detail::TakePackStatement(connection, kinds);
    return GSL_SUCCESS;
  }
  sql.Add(subtree ? "SELECT  " : "SELECT ")
      .Add(
          "/*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(DN PN_DN) ORDERED */ "
          "store.entryid, store.AttrName, NVL(store.AttrVal,' ') ")
      .Add(VersionColumn(version))
      .Add(" FROM CT_DN dn, ds_attrstore store WHERE ")
      .Add(condition.view())
      .Add(" AND dn.entryid = store.entryid AND dn.entryid >= :entryThreshold ")
      .Add(gsldr_detail::CeilingCondition(connection))
      .Add(clause.view())
      .Add(kEntryRowsOrder);
  return sql.ok() ? GSL_SUCCESS : kFilterSqlNoRoom;
}
