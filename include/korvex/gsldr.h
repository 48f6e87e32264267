// Filter-to-SQL translation: the one SQL query that answers a one-level or
// subtree search of the store.
//
// The query returns the attribute rows (entry id, name, value) of every entry
// in scope that satisfies the filter, ordered by entry id.  The filter is not
// tested against those rows: each term becomes a sub-query over the catalog
// table CT_<type> of its attribute, whose entry ids select the entries.  A
// term, or an AND or OR of terms (each possibly under NOT), becomes a single
// query (a join of catalog tables for AND, a UNION of catalog queries for
// OR); anything deeper is split into parts combined with INTERSECT and UNION.
// Negation uses outer joins with "is NULL" where one catalog table is
// involved, and NOT IN over the entry table for a negated AND or OR and for a
// negated filter as a whole.  The texts are written in the store layer's SQL
// dialect; the database client translates them for the engine
// (platform/sqldialect.h).
//
// Values never enter the SQL text.  Every term value is normalized by the
// attribute's equality rule and bound as text through the connection's bind
// table (":0", ":1", ... by slot number); the requested attribute names go to
// slots 0 to 3 as ":an0" to ":an3"; the scope's DN values go to rdnValue,
// bdnValue and pdnValue (":rdn", ":bdn", ":pdn").  ":entryThreshold" is bound
// by the fetch.  Table and index names are built only from attribute types
// that are catalogued and are plain identifiers ([a-z][a-z0-9_]*).
//
// LIKE: substring patterns and the subtree pattern :bdn escape '%', '_' and
// the escape character '\' of their text with '\', and every LIKE carries
// ESCAPE '\', so that a filter or base text never acts as a wildcard.
//
// Fixed buffers: statements, conditions and fragments take kFilterSqlSize
// bytes, right-hand sides kFilterSqlRhsSize, bind values kStoreBindValueSize,
// DN values kStoreDnValueSize (gsldp.h).  Everything is written through
// GsluTextBuilder (gslus.h): text that would not fit is refused with
// kFilterSqlNoRoom, never cut and never written past a buffer.
//
// Results (every function returns its first nonzero code at once):
//   0     success
//   15    the filter cannot be turned into SQL: an approximate term, a kind
//         not handled, an AND or OR without operands, a NOT without an
//         operand, an AND or OR operand inside a simple AND or OR, an
//         attribute that is not catalogued or whose name is not a plain
//         identifier, all 32 bind slots in use, or text that does not fit its
//         buffer (kFilterSqlNoRoom)
//   18    the attribute has no equality matching rule on its superior chain
//   1019  the attribute type is not defined in the schema
//   1202  no filter, or a term kind that a value expression does not handle
//         (a substring term on an attribute whose equality rule is integerMatch)
//   1203  the attribute-name list needs more than four slots (only from
//         gsldrb_Filter2Types and gsldrbz_AddType; the statement builders
//         absorb it)
//   codes of the DN utilities (gslsbz.h) and of normalization (gslsbnr.h)
// After a failure the statement buffer holds the empty text and bindCount may
// count slots of the abandoned translation; nothing may be executed.
//
// Changes to the filter: the value of a GE or LE term has every '*'
// rewritten to '%' (so the caller sees the rewritten text afterwards).
//
// Threads: a translation uses the bind table and DN values of its
// connection, so one connection translates (and executes) one search at a
// time; the functions keep no other state.  The schema registry of the
// backend is only read.
#ifndef KORVEX_GSLDR_H_
#define KORVEX_GSLDR_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "korvex/gsldp.h"
#include "korvex/gslsffi.h"
#include "korvex/status.h"

struct Backend;

// Statement, condition and fragment buffers: the statement size the fetches
// parse into their spare cursors.
constexpr size_t kFilterSqlSize = 4096;
// The right-hand side of one comparison: an operator, a placeholder and, for
// LIKE, its ESCAPE clause (" like :31 ESCAPE '\'" is 20 bytes).
constexpr size_t kFilterSqlRhsSize = 32;
// The code of a text that does not fit its buffer.
constexpr gslstatus kFilterSqlNoRoom = GSL_NOT_TRANSLATABLE;
// Slots the attribute-name list always fills (":an0" to ":an3").
constexpr int32_t kFilterAttrNameSlots = 4;

// The requested attribute list that asks for all user and operational values:
// the all-ones marker word.
inline char** const NO_ATTR_LIST = reinterpret_cast<char**>(~static_cast<uintptr_t>(0));

// Scopes of the translated search.
constexpr int32_t kFilterScopeOneLevel = 1;
constexpr int32_t kFilterScopeSubtree = 2;

// The arguments every statement builder shares.
//   attrList: null (user values only), NO_ATTR_LIST (user and operational
//     values) or a null-terminated array of attribute names (user and
//     operational values of those names, when they and the filter's types fit
//     the four name slots; otherwise of all names).
//   baseDn: the normalized search base.
//   parentDnValue: prepared by the fetch from the base DN, not escaped:
//     one level: the parentdn text of the base's children (the reversed base
//       followed by ",", or " ," for the root), bound as :pdn;
//     subtree: the reversed base followed by ",%" (or "%" for the root); the
//       translation escapes everything before that final '%' and binds the
//       result as :bdn.
//   audit: nonzero under "cn=auditlog" (values of kind 'a' only).
//   version: nonzero to read the version stamps as a fourth column.

// ---------------------------------------------------------------------------
// Entry point and outer statements
// ---------------------------------------------------------------------------

// Writes into statement the complete query of a search with the given filter
// and scope (kFilterScopeOneLevel or kFilterScopeSubtree) and fills bindCount,
// bindTable, rdnValue, bdnValue and pdnValue of connection.  The filter
// "(objectclass=*)" or "(objectclass=TOP)" (exactly so spelt) takes the
// objectclass shortcut, which reads no catalog; any other filter the general
// query.  Failures are traced (ldap_debug 0x400).
// REQUIRES: connection is not null; statement holds kFilterSqlSize bytes
// (a shorter buffer only refuses more statements).
gslstatus gsldra_filter2Sql(StoreConnection* connection, Backend* backend, Filter* filter,
                            const char* const* attrList, const char* baseDn,
                            const char* parentDnValue, int32_t scope, std::span<char> statement,
                            int32_t audit, int32_t version);

// The objectclass shortcut: the entry table and the attribute store in scope
// (scope 2 subtree, any other one level), ordered by entry id.  The
// attribute-name list is fed with the whole filter.
gslstatus gsldrw_ocPrSql(StoreConnection* connection, Backend* backend, Filter* filter,
                         const char* baseDn, const char* parentDnValue, const char* const* attrList,
                         int32_t scope, std::span<char> statement, int32_t audit, int32_t version);

// The general query: NOT nodes at the top of the filter select the
// membership test (IN or NOT IN) and the entry-table hint; the rest becomes
// the condition (gsldrx_FilterCondition).  Scope 1 is one level (where a
// condition on the objectclass catalog alone is correlated with the entry
// row), any other scope the subtree.  Ordered by entry id, so the rows of one
// entry are adjacent.
gslstatus gsldrc_Complexfilter2Sql(StoreConnection* connection, Backend* backend, Filter* filter,
                                   const char* const* attrList, const char* baseDn,
                                   const char* parentDnValue, int32_t scope,
                                   std::span<char> statement, int32_t audit, int32_t version);

// ---------------------------------------------------------------------------
// Conditions: queries that yield entry ids
// ---------------------------------------------------------------------------

// Appends to condition a query (or queries combined with INTERSECT for AND
// and UNION for OR, each part in parentheses) yielding the entry ids that
// satisfy filter.  A NOT above a filter that is not simple is refused (15).
gslstatus gsldrx_FilterCondition(StoreConnection* connection, Backend* backend, Filter* filter,
                                 const char* baseDn, std::span<char> condition);

// Writes the single query of a simple filter (see gsldrh_isSimpleQuery): a
// term, a join for AND, a union for OR; NOT nodes on top negate it.
gslstatus gsldrk_Simpf2Sql(StoreConnection* connection, Backend* backend, Filter* filter,
                           const char* baseDn, std::span<char> out);

// Writes one join over the catalog tables of the operands of an AND of terms
// (each possibly under NOT): the anchor (the first operand that is not
// negated) supplies the entry id; negated operands join by outer join and
// "is NULL"; when every operand is negated the entry table anchors the join.
gslstatus gsldrl_ANDf2Sql(StoreConnection* connection, Backend* backend, Filter* andNode,
                          const char* baseDn, std::span<char> out);

// Appends the UNION of one single-table query per operand of an OR of terms.
gslstatus gsldrm_ORf2Sql(StoreConnection* connection, Backend* backend, Filter* orNode,
                         const char* baseDn, std::span<char> out);

// The FROM list ("CT_<type> at<i>, ...", preceded by "CT_DN dn, " when anchor
// is 0) and the index hint of the AND join; *count receives the operands.
// REQUIRES: from and hint hold kFilterSqlSize bytes.
gslstatus gsldrq_getFROMclause(StoreConnection* connection, Backend* backend, const Filter* andNode,
                               const char* baseDn, int32_t anchor, int32_t* count,
                               std::span<char> from, std::span<char> hint);

// *simple = 1 when filter is a term, a NOT of a simple filter, or an AND or
// OR whose operands are terms or simple NOTs; else 0.  Returns 0.
gslstatus gsldrh_isSimpleQuery(const Filter* filter, int32_t* simple);

// Moves *node past the NOT nodes at its top (to each one's first operand)
// and sets *parity to 1 when their number is odd.  *node becomes null when a
// NOT has no operand.  Returns 0.
gslstatus gsldri_nextAVAofNOT(const Filter** node, int32_t* parity);

// The anchor of an AND: *anchor is the position (from 1) of the first
// operand that is not negated (an operand under an odd number of NOT nodes
// is negated; double negation cancels) and *allNegated 0; when every operand
// is negated, or there is none, *allNegated is 1 and *anchor 0.  Returns 0.
gslstatus gsldrj_chk4Not(const Filter* andNode, int32_t* allNegated, int32_t* anchor);

// *isNot = 1 when filter is a NOT, or an AND or OR whose first operand
// answers 1 (recursively); else 0.  Returns 0.
gslstatus gsldrh_isNotClause(const Filter* filter, int32_t* isNot);

// ---------------------------------------------------------------------------
// Terms
// ---------------------------------------------------------------------------

// The sub-query of one EQUALITY, SUBSTRINGS, GE or LE term: its catalog rows
// that satisfy the comparison, or with negate set every entry that has none
// (an outer join of the entry table).
gslstatus gsldrp_AVAf2Sql(StoreConnection* connection, Backend* backend, Filter* term,
                          const char* baseDn, int32_t negate, std::span<char> out);

// The sub-query of one PRESENT term (negated: every entry without a catalog
// row of the attribute).
gslstatus gsldru_getAVAPrsql(StoreConnection* connection, Backend* backend, const Filter* term,
                             const char* baseDn, int32_t negate, std::span<char> out);

// The WHERE fragment of the value term at position index of an AND join
// whose anchor is at position anchor.  node is the operand; the term is node
// with the NOT nodes on top removed, and negate says whether their number is
// odd (the operand then joins by outer join and must find no row).
gslstatus gsldrt_getAVAsqlFrag(StoreConnection* connection, Backend* backend, Filter* node,
                               const char* baseDn, int32_t allNegated, int32_t negate,
                               int32_t index, int32_t anchor, std::span<char> out);

// The same for a presence term (the anchor's fragment is empty).
gslstatus gsldrv_getAVAPrsqlFrag(StoreConnection* connection, Backend* backend, const Filter* node,
                                 int32_t allNegated, int32_t negate, int32_t index, int32_t anchor,
                                 std::span<char> out);

// The right-hand side of a comparison: an operator and the placeholder of a
// new bind slot holding the normalized value (" = :0", " like :3 ESCAPE '\'").
// The integer form is used when the attribute's equality rule is
// integerMatch.  18 when the type has no equality rule.
// REQUIRES: expression holds kFilterSqlRhsSize bytes.
gslstatus gsldrn_RHSofAVA(StoreConnection* connection, Backend* backend, Filter* term,
                          const char* baseDn, std::span<char> expression);

// The value expressions behind gsldrn_RHSofAVA.  Each takes the next bind
// slot (15 once 32 are in use; bindCount is still counted up), names it
// ":<n>" and binds the normalized value: EQUALITY " = ", GE " >= ", LE " <= "
// (GE and LE after '*' -> '%' in the term's own value), SUBSTRINGS " like "
// with the pattern initial%any1%...%final of the normalized, LIKE-escaped
// pieces (every middle piece in order; '%' at an open end).  The integer form
// has no SUBSTRINGS case (1202).  APPROX gives 15, other kinds 1202.
gslstatus gsldrf_GetExpValString(StoreConnection* connection, Backend* backend, const char* baseDn,
                                 Filter* term, std::span<char> expression);
gslstatus gsldrl_GetExpValInteger(StoreConnection* connection, Backend* backend, const char* baseDn,
                                  Filter* term, std::span<char> expression);

// Rewrites every '*' character of text[0..length) (whole characters, up to
// its NUL) to '%' in place.
void gsldrg_CnvWC2Percent(char* text, size_t length);

// ---------------------------------------------------------------------------
// Attribute-name list
// ---------------------------------------------------------------------------

// Fills the attribute-name slots from bindCount on: "krvxentrydn" (always
// read, it holds the entry's DN), every name of attrList, every type of the
// filter, then "krvxentrydn" again until limit slots are used, so that
// ":an0" to ":an3" are always bound.  Names are kept in lower case (the store
// keeps them so); "dn" and repeats are skipped.  1203 when more than limit
// distinct names are needed; 15 for a name longer than a slot holds.  A null
// attrList (or NO_ATTR_LIST) is taken for an empty list.
gslstatus gsldrb_Filter2Types(StoreConnection* connection, const Filter* filter,
                              const char* const* attrList, int32_t limit);
// Adds one name (null and "dn" in any case are skipped, and so is a name a
// slot in use already holds).  1203 when the slot it would take is not below
// limit (bindCount is counted up all the same).
gslstatus gsldrbz_AddType(StoreConnection* connection, const char* name, int32_t limit);
// Adds the type of every term of filter and of its following siblings, walking
// into AND, OR and NOT.  The first nonzero result is returned.
gslstatus gsldrb0_AddFilterType(StoreConnection* connection, const Filter* filter, int32_t limit);

#endif  // KORVEX_GSLDR_H_
