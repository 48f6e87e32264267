// Every statement shape the store layer emits, with its translation for each
// engine, run on a small directory on SQLite (always) and PostgreSQL (when
// KORVEX_TEST_PG is set).  The rows are checked, not only that the statement
// runs: a translation that parses but means something else (a (+) condition
// left in WHERE, set operators regrouped) returns the wrong entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "integration/dbtest_fixture.h"
#include "platform/dbclient.h"
#include "platform/sqldialect.h"

namespace {

using dbtest::Bind;
using dbtest::Engine;
using dbtest::Int;
using dbtest::Text;

enum class Expect {
  kRows,         // these rows, in any order
  kOrderedRows,  // these rows in this order
  kEntryIds,     // the distinct values of column 1
  kOneRow,       // exactly one row, any value
};

struct Shape {
  const char* name;
  const char* sql;     // as the store layer writes it
  const char* sqlite;  // expected translations
  const char* pg;
  std::vector<Bind> binds;
  int columns;
  Expect expect;
  bool orderedById;  // column 1 must never decrease
  std::vector<std::string> rows;
};

// The fixture directory (entry id, rdn, parent in reversed form):
//   500 cn=catalogs under o=x (a system entry, below the entry threshold)
//   1000 o=x; 2001 ou=a_b and 2002 ou=axb under it;
//   2003 cn=alice, 2004 cn=bob under ou=a_b; 2005 cn=carol, 2006 cn=o'brien,
//   2007 cn=a\b under ou=axb.
// Catalogs: cn alice bob carol caz o'brien; sn smith jones smith.
const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
    {"slot0",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, NVL(AttrVal,' '), attrkind FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = :szCommonName AND dn.parentdn = :szBaseDomain) AND store.entryid = dn.entryid AND attrkind != 't'",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, IFNULL(AttrVal,' '), attrkind FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = :szCommonName AND dn.parentdn = :szBaseDomain) AND store.entryid = dn.entryid AND attrkind != 't'",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, COALESCE(AttrVal,' '), attrkind FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = $1 AND dn.parentdn = $2) AND store.entryid = dn.entryid AND attrkind != 't'",
     {Text(":szCommonName", "cn=bob"), Text(":szBaseDomain", "o=x,ou=a_b,")},
     4, Expect::kRows, false,
     {"2004|krvxentrydn|cn=Bob,ou=a_b,o=x|u",
      "2004|objectclass|top|u",
      "2004|objectclass|person|u",
      "2004|cn|Bob|u",
      "2004|sn|Jones|u"}},
    {"slot1",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, NVL(AttrVal,' '), attrkind, NVL(AttrVer,' ') FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = :szCommonName AND dn.parentdn = :szBaseDomain) AND store.entryid = dn.entryid AND attrkind != 't'",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, IFNULL(AttrVal,' '), attrkind, IFNULL(AttrVer,' ') FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = :szCommonName AND dn.parentdn = :szBaseDomain) AND store.entryid = dn.entryid AND attrkind != 't'",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, COALESCE(AttrVal,' '), attrkind, COALESCE(AttrVer,' ') FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = $1 AND dn.parentdn = $2) AND store.entryid = dn.entryid AND attrkind != 't'",
     {Text(":szCommonName", "cn=alice"), Text(":szBaseDomain", "o=x,ou=a_b,")},
     5, Expect::kRows, false,
     {"2003|krvxentrydn|cn=Alice,ou=a_b,o=x|u| ",
      "2003|objectclass|top|u| ",
      "2003|objectclass|person|u| ",
      "2003|cn|Alice|u|1^20240101^srv1",
      "2003|sn|Smith|u| ",
      "2003|createtimestamp|20240101|o| "}},
    {"slot2",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, NVL(AttrVal,' '), attrkind, NVL(AttrVer,' ') FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = :szCommonName AND dn.parentdn = :szBaseDomain) AND store.entryid = dn.entryid",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, IFNULL(AttrVal,' '), attrkind, IFNULL(AttrVer,' ') FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = :szCommonName AND dn.parentdn = :szBaseDomain) AND store.entryid = dn.entryid",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, COALESCE(AttrVal,' '), attrkind, COALESCE(AttrVer,' ') FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = $1 AND dn.parentdn = $2) AND store.entryid = dn.entryid",
     {Text(":szCommonName", "cn=bob"), Text(":szBaseDomain", "o=x,ou=a_b,")},
     5, Expect::kRows, false,
     {"2004|krvxentrydn|cn=Bob,ou=a_b,o=x|u| ",
      "2004|objectclass|top|u| ",
      "2004|objectclass|person|u| ",
      "2004|cn|Bob|u| ",
      "2004|sn|Jones|u| ",
      "2004|cn|Bobby|t|2^20240102^srv1"}},
    {"slot3",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, NVL(AttrVal,' '), attrkind FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = :szCommonName AND dn.parentdn = :szBaseDomain) AND store.entryid = dn.entryid AND attrkind IN ('u', 'a')",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, IFNULL(AttrVal,' '), attrkind FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = :szCommonName AND dn.parentdn = :szBaseDomain) AND store.entryid = dn.entryid AND attrkind IN ('u', 'a')",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, COALESCE(AttrVal,' '), attrkind FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = $1 AND dn.parentdn = $2) AND store.entryid = dn.entryid AND attrkind IN ('u', 'a')",
     {Text(":szCommonName", "cn=carol"), Text(":szBaseDomain", "o=x,ou=axb,")},
     4, Expect::kRows, false,
     {"2005|krvxentrydn|cn=Carol,ou=axb,o=x|u",
      "2005|objectclass|top|u",
      "2005|objectclass|person|u",
      "2005|cn|Carol|u",
      "2005|cn|Caz|u",
      "2005|sn|Smith|u",
      "2005|description| |u",
      "2005|auditinfo|seen|a"}},
    {"slot4",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, NVL(AttrVal,' '), attrkind, NVL(AttrVer,' ') FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = :szCommonName AND dn.parentdn = :szBaseDomain) AND store.entryid = dn.entryid AND attrkind='u'",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, IFNULL(AttrVal,' '), attrkind, IFNULL(AttrVer,' ') FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = :szCommonName AND dn.parentdn = :szBaseDomain) AND store.entryid = dn.entryid AND attrkind='u'",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, COALESCE(AttrVal,' '), attrkind, COALESCE(AttrVer,' ') FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = $1 AND dn.parentdn = $2) AND store.entryid = dn.entryid AND attrkind='u'",
     {Text(":szCommonName", "cn=carol"), Text(":szBaseDomain", "o=x,ou=axb,")},
     5, Expect::kRows, false,
     {"2005|krvxentrydn|cn=Carol,ou=axb,o=x|u| ",
      "2005|objectclass|top|u| ",
      "2005|objectclass|person|u| ",
      "2005|cn|Carol|u| ",
      "2005|cn|Caz|u| ",
      "2005|sn|Smith|u| ",
      "2005|description| |u| "}},
    {"slot5",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, NVL(AttrVal,' '), attrkind, NVL(AttrVer,' ') FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = :szCommonName AND dn.parentdn = :szBaseDomain) AND store.entryid = dn.entryid AND (attrkind = 'u' OR attrkind = 't')",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, IFNULL(AttrVal,' '), attrkind, IFNULL(AttrVer,' ') FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = :szCommonName AND dn.parentdn = :szBaseDomain) AND store.entryid = dn.entryid AND (attrkind = 'u' OR attrkind = 't')",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, COALESCE(AttrVal,' '), attrkind, COALESCE(AttrVer,' ') FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = $1 AND dn.parentdn = $2) AND store.entryid = dn.entryid AND (attrkind = 'u' OR attrkind = 't')",
     {Text(":szCommonName", "cn=alice"), Text(":szBaseDomain", "o=x,ou=a_b,")},
     5, Expect::kRows, false,
     {"2003|krvxentrydn|cn=Alice,ou=a_b,o=x|u| ",
      "2003|objectclass|top|u| ",
      "2003|objectclass|person|u| ",
      "2003|cn|Alice|u|1^20240101^srv1",
      "2003|sn|Smith|u| "}},
    {"slot6",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, NVL(AttrVal,' '), attrkind FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = :szCommonName AND dn.parentdn = :szBaseDomain) AND store.entryid = dn.entryid AND attrkind != 't' AND attrname in (:an0, :an1, :an2, :an3)",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, IFNULL(AttrVal,' '), attrkind FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = :szCommonName AND dn.parentdn = :szBaseDomain) AND store.entryid = dn.entryid AND attrkind != 't' AND attrname in (:an0, :an1, :an2, :an3)",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, COALESCE(AttrVal,' '), attrkind FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = $1 AND dn.parentdn = $2) AND store.entryid = dn.entryid AND attrkind != 't' AND attrname in ($3, $4, $5, $6)",
     {Text(":szCommonName", "cn=bob"), Text(":szBaseDomain", "o=x,ou=a_b,"), Text(":an0", "krvxentrydn"), Text(":an1", "cn"), Text(":an2", "sn"), Text(":an3", "krvxentrydn")},
     4, Expect::kRows, false,
     {"2004|krvxentrydn|cn=Bob,ou=a_b,o=x|u",
      "2004|cn|Bob|u",
      "2004|sn|Jones|u"}},
    {"slot7",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, NVL(AttrVal,' '), attrkind, NVL(AttrVer,' ') FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = :szCommonName AND dn.parentdn = :szBaseDomain) AND store.entryid = dn.entryid AND attrkind != 't' AND attrname in (:an0, :an1, :an2, :an3)",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, IFNULL(AttrVal,' '), attrkind, IFNULL(AttrVer,' ') FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = :szCommonName AND dn.parentdn = :szBaseDomain) AND store.entryid = dn.entryid AND attrkind != 't' AND attrname in (:an0, :an1, :an2, :an3)",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, COALESCE(AttrVal,' '), attrkind, COALESCE(AttrVer,' ') FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = $1 AND dn.parentdn = $2) AND store.entryid = dn.entryid AND attrkind != 't' AND attrname in ($3, $4, $5, $6)",
     {Text(":szCommonName", "cn=alice"), Text(":szBaseDomain", "o=x,ou=a_b,"), Text(":an0", "krvxentrydn"), Text(":an1", "cn"), Text(":an2", "createtimestamp"), Text(":an3", "krvxentrydn")},
     5, Expect::kRows, false,
     {"2003|krvxentrydn|cn=Alice,ou=a_b,o=x|u| ",
      "2003|cn|Alice|u|1^20240101^srv1",
      "2003|createtimestamp|20240101|o| "}},
    {"slot8",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, NVL(AttrVal,' '), attrkind, NVL(AttrVer,' ') FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = :szCommonName AND dn.parentdn = :szBaseDomain) AND store.entryid = dn.entryid AND attrname in (:an0, :an1, :an2, :an3)",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, IFNULL(AttrVal,' '), attrkind, IFNULL(AttrVer,' ') FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = :szCommonName AND dn.parentdn = :szBaseDomain) AND store.entryid = dn.entryid AND attrname in (:an0, :an1, :an2, :an3)",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) ORDERED */ store.entryid, AttrName, COALESCE(AttrVal,' '), attrkind, COALESCE(AttrVer,' ') FROM CT_DN dn, ds_attrStore store WHERE (dn.rdn = $1 AND dn.parentdn = $2) AND store.entryid = dn.entryid AND attrname in ($3, $4, $5, $6)",
     {Text(":szCommonName", "cn=bob"), Text(":szBaseDomain", "o=x,ou=a_b,"), Text(":an0", "krvxentrydn"), Text(":an1", "cn"), Text(":an2", "cn"), Text(":an3", "cn")},
     5, Expect::kRows, false,
     {"2004|krvxentrydn|cn=Bob,ou=a_b,o=x|u| ",
      "2004|cn|Bob|u| ",
      "2004|cn|Bobby|t|2^20240102^srv1"}},
    {"slot22",
     "SELECT AttrVal FROM ds_BATTRSTORE WHERE EntryID = :entryID AND AttrName = :battrName",
     "SELECT AttrVal FROM ds_BATTRSTORE WHERE EntryID = :entryID AND AttrName = :battrName",
     "SELECT AttrVal FROM ds_BATTRSTORE WHERE EntryID = $1 AND AttrName = $2",
     {Int(":entryID", 2003), Text(":battrName", "jpegphoto")},
     1, Expect::kRows, false,
     {"photo-one",
      "photo-two'"}},
    {"slot33",
     "SELECT entryid FROM ct_dn WHERE rdn LIKE :RDN AND parentdn LIKE :ParentDN",
     "SELECT entryid FROM ct_dn WHERE rdn LIKE :RDN AND parentdn LIKE :ParentDN",
     "SELECT entryid FROM ct_dn WHERE rdn LIKE $1 ESCAPE '' AND parentdn LIKE $2 ESCAPE ''",
     {Text(":RDN", "cn=%"), Text(":ParentDN", "o=x,ou=a_b,")},
     1, Expect::kEntryIds, false,
     {"2003",
      "2004",
      "2005",
      "2006",
      "2007"}},
    {"slot33_backslash",
     "SELECT entryid FROM ct_dn WHERE rdn LIKE :RDN AND parentdn LIKE :ParentDN",
     "SELECT entryid FROM ct_dn WHERE rdn LIKE :RDN AND parentdn LIKE :ParentDN",
     "SELECT entryid FROM ct_dn WHERE rdn LIKE $1 ESCAPE '' AND parentdn LIKE $2 ESCAPE ''",
     {Text(":RDN", "cn=a\\b"), Text(":ParentDN", "%")},
     1, Expect::kEntryIds, false,
     {"2007"}},
    {"spare",
     "SELECT sysdate FROM dual",
     "SELECT CURRENT_TIMESTAMP",
     "SELECT CURRENT_TIMESTAMP",
     {},
     1, Expect::kOneRow, false,
     {}},
    {"rolequery",
     "select key0, key1 from system.vmq_instance where roleid = 'vmq_server'",
     "select key0, key1 from system_vmq_instance where roleid = 'vmq_server'",
     "select key0, key1 from system.vmq_instance where roleid = 'vmq_server'",
     {},
     2, Expect::kOrderedRows, false,
     {"0011AABB|CCDD"}},
    {"baselookup",
     "SELECT NVL(AttrVal,' ') FROM ds_attrstore WHERE AttrName = 'krvxentrydn' AND EntryID IN (SELECT /*+ INDEX(dn PN_DN) */ entryid FROM ct_dn dn WHERE rdn = :rdn0 AND parentdn = :pdn0 UNION SELECT /*+ INDEX(dn PN_DN) */ entryid FROM ct_dn dn WHERE rdn = :rdn1 AND parentdn = :pdn1 UNION SELECT /*+ INDEX(dn PN_DN) */ entryid FROM ct_dn dn WHERE rdn = :rdn2 AND parentdn = :pdn2) ORDER BY LENGTH(NVL(AttrVal,' ')) DESC",
     "SELECT IFNULL(AttrVal,' ') FROM ds_attrstore WHERE AttrName = 'krvxentrydn' AND EntryID IN (SELECT /*+ INDEX(dn PN_DN) */ entryid FROM ct_dn dn WHERE rdn = :rdn0 AND parentdn = :pdn0 UNION SELECT /*+ INDEX(dn PN_DN) */ entryid FROM ct_dn dn WHERE rdn = :rdn1 AND parentdn = :pdn1 UNION SELECT /*+ INDEX(dn PN_DN) */ entryid FROM ct_dn dn WHERE rdn = :rdn2 AND parentdn = :pdn2) ORDER BY LENGTH(IFNULL(AttrVal,' ')) DESC",
     "SELECT COALESCE(AttrVal,' ') FROM ds_attrstore WHERE AttrName = 'krvxentrydn' AND EntryID IN (SELECT /*+ INDEX(dn PN_DN) */ entryid FROM ct_dn dn WHERE rdn = $1 AND parentdn = $2 UNION SELECT /*+ INDEX(dn PN_DN) */ entryid FROM ct_dn dn WHERE rdn = $3 AND parentdn = $4 UNION SELECT /*+ INDEX(dn PN_DN) */ entryid FROM ct_dn dn WHERE rdn = $5 AND parentdn = $6) ORDER BY LENGTH(COALESCE(AttrVal,' ')) DESC",
     {Text(":rdn0", "cn=zed"), Text(":pdn0", "o=x,ou=a_b,"), Text(":rdn1", "ou=a_b"), Text(":pdn1", "o=x,"), Text(":rdn2", "o=x"), Text(":pdn2", " ,")},
     1, Expect::kOrderedRows, false,
     {"ou=a_b,o=x",
      "o=x"}},
    {"baselookup_paren",
     "SELECT NVL(AttrVal,' ') FROM ds_attrstore WHERE AttrName = 'krvxentrydn' AND EntryID IN ((SELECT /*+ INDEX(dn PN_DN) */ entryid FROM ct_dn dn WHERE rdn = :rdn0 AND parentdn = :pdn0) UNION (SELECT /*+ INDEX(dn PN_DN) */ entryid FROM ct_dn dn WHERE rdn = :rdn1 AND parentdn = :pdn1)) ORDER BY LENGTH(NVL(AttrVal,' ')) DESC",
     "SELECT IFNULL(AttrVal,' ') FROM ds_attrstore WHERE AttrName = 'krvxentrydn' AND EntryID IN (SELECT entryid FROM (SELECT /*+ INDEX(dn PN_DN) */ entryid FROM ct_dn dn WHERE rdn = :rdn0 AND parentdn = :pdn0) AS s1 UNION SELECT entryid FROM (SELECT /*+ INDEX(dn PN_DN) */ entryid FROM ct_dn dn WHERE rdn = :rdn1 AND parentdn = :pdn1) AS s2) ORDER BY LENGTH(IFNULL(AttrVal,' ')) DESC",
     "SELECT COALESCE(AttrVal,' ') FROM ds_attrstore WHERE AttrName = 'krvxentrydn' AND EntryID IN ((SELECT /*+ INDEX(dn PN_DN) */ entryid FROM ct_dn dn WHERE rdn = $1 AND parentdn = $2) UNION (SELECT /*+ INDEX(dn PN_DN) */ entryid FROM ct_dn dn WHERE rdn = $3 AND parentdn = $4)) ORDER BY LENGTH(COALESCE(AttrVal,' ')) DESC",
     {Text(":rdn0", "cn=alice"), Text(":pdn0", "o=x,ou=a_b,"), Text(":rdn1", "o=x"), Text(":pdn1", " ,")},
     1, Expect::kOrderedRows, false,
     {"cn=Alice,ou=a_b,o=x",
      "o=x"}},
    {"exists",
     "SELECT dn.entryid FROM ct_dn dn, CT_cn at1 WHERE dn.entryid = at1.entryid AND dn.rdn LIKE :rdn ESCAPE '\\' AND dn.parentdn LIKE :pdn ESCAPE '\\' AND at1.ATTRVALUE LIKE :val ESCAPE '\\'",
     "SELECT dn.entryid FROM ct_dn dn, CT_cn at1 WHERE dn.entryid = at1.entryid AND dn.rdn LIKE :rdn ESCAPE '\\' AND dn.parentdn LIKE :pdn ESCAPE '\\' AND at1.ATTRVALUE LIKE :val ESCAPE '\\'",
     "SELECT dn.entryid FROM ct_dn dn, CT_cn at1 WHERE dn.entryid = at1.entryid AND dn.rdn LIKE $1 ESCAPE '\\' AND dn.parentdn LIKE $2 ESCAPE '\\' AND at1.ATTRVALUE LIKE $3 ESCAPE '\\'",
     {Text(":rdn", "cn=o'brien"), Text(":pdn", "o=x,ou=axb,"), Text(":val", "o'%")},
     1, Expect::kEntryIds, false,
     {"2006"}},
    {"chglog11",
     "SELECT chg_no, target_dn, type, change, op_time, server, NVL(krvxGuid,' '), NVL(krvxParentGuid,' '), retry_cnt\t\t\tFROM vmq_chg_log\t\t\tWHERE chg_no = :aNo AND server LIKE :server\t\t\tORDER BY chg_seq",
     "SELECT chg_no, target_dn, type, change, op_time, server, IFNULL(krvxGuid,' '), IFNULL(krvxParentGuid,' '), retry_cnt\t\t\tFROM vmq_chg_log\t\t\tWHERE chg_no = :aNo AND server LIKE :server\t\t\tORDER BY chg_seq",
     "SELECT chg_no, target_dn, type, change, op_time, server, COALESCE(krvxGuid,' '), COALESCE(krvxParentGuid,' '), retry_cnt\t\t\tFROM vmq_chg_log\t\t\tWHERE chg_no = $1 AND server LIKE $2 ESCAPE ''\t\t\tORDER BY chg_seq",
     {Int(":aNo", 10), Text(":server", "srv1")},
     9, Expect::kOrderedRows, false,
     {"10|cn=a,o=x|add|line1|20240101|srv1|g1|p1|0",
      "10|cn=a,o=x|add|line2|20240101|srv1|g1|p1|0"}},
    {"chglog13",
     "SELECT chg_no, target_dn, type, change, op_time, server, NVL(krvxGuid,' '), NVL(krvxParentGuid,' '), retry_cnt\t\t\tFROM vmq_chg_log\t\t\tWHERE chg_no >= :aNo AND server LIKE :server\t\t\tORDER BY chg_no, chg_seq",
     "SELECT chg_no, target_dn, type, change, op_time, server, IFNULL(krvxGuid,' '), IFNULL(krvxParentGuid,' '), retry_cnt\t\t\tFROM vmq_chg_log\t\t\tWHERE chg_no >= :aNo AND server LIKE :server\t\t\tORDER BY chg_no, chg_seq",
     "SELECT chg_no, target_dn, type, change, op_time, server, COALESCE(krvxGuid,' '), COALESCE(krvxParentGuid,' '), retry_cnt\t\t\tFROM vmq_chg_log\t\t\tWHERE chg_no >= $1 AND server LIKE $2 ESCAPE ''\t\t\tORDER BY chg_no, chg_seq",
     {Int(":aNo", 10), Text(":server", "srv%")},
     9, Expect::kOrderedRows, false,
     {"10|cn=a,o=x|add|line1|20240101|srv1|g1|p1|0",
      "10|cn=a,o=x|add|line2|20240101|srv1|g1|p1|0",
      "11|cn=b,o=x|modify|replace: sn|20240102|srv1| | |0",
      "12|cn=c,o=x|delete|gone|20240103|srv1|g3|p3|-1"}},
    {"chglog16",
     "SELECT chg_no, target_dn, type, change, op_time, server, NVL(krvxGuid,' '), NVL(krvxParentGuid,' '), retry_cnt\t\t\tFROM mrx_chg_log\t\t\tWHERE chg_no <= :aNo AND retry_cnt >= 0 AND server LIKE :server\t\t\tORDER BY chg_no, chg_seq",
     "SELECT chg_no, target_dn, type, change, op_time, server, IFNULL(krvxGuid,' '), IFNULL(krvxParentGuid,' '), retry_cnt\t\t\tFROM mrx_chg_log\t\t\tWHERE chg_no <= :aNo AND retry_cnt >= 0 AND server LIKE :server\t\t\tORDER BY chg_no, chg_seq",
     "SELECT chg_no, target_dn, type, change, op_time, server, COALESCE(krvxGuid,' '), COALESCE(krvxParentGuid,' '), retry_cnt\t\t\tFROM mrx_chg_log\t\t\tWHERE chg_no <= $1 AND retry_cnt >= 0 AND server LIKE $2 ESCAPE ''\t\t\tORDER BY chg_no, chg_seq",
     {Int(":aNo", 25), Text(":server", "srv9")},
     9, Expect::kOrderedRows, false,
     {"20|cn=m,o=x|add|m1|20240105|srv9|gm|pm|0"}},
    {"chglog57",
     "SELECT chg_no, target_dn, type, change, op_time, server, NVL(krvxGuid,' '), NVL(krvxParentGuid,' '), retry_cnt\t\t\tFROM vmq_chg_log\t\t\tWHERE chg_no <= :aNo AND retry_cnt = -1 AND server LIKE :server\t\t\tORDER BY chg_no, chg_seq",
     "SELECT chg_no, target_dn, type, change, op_time, server, IFNULL(krvxGuid,' '), IFNULL(krvxParentGuid,' '), retry_cnt\t\t\tFROM vmq_chg_log\t\t\tWHERE chg_no <= :aNo AND retry_cnt = -1 AND server LIKE :server\t\t\tORDER BY chg_no, chg_seq",
     "SELECT chg_no, target_dn, type, change, op_time, server, COALESCE(krvxGuid,' '), COALESCE(krvxParentGuid,' '), retry_cnt\t\t\tFROM vmq_chg_log\t\t\tWHERE chg_no <= $1 AND retry_cnt = -1 AND server LIKE $2 ESCAPE ''\t\t\tORDER BY chg_no, chg_seq",
     {Int(":aNo", 12), Text(":server", "srv1")},
     9, Expect::kOrderedRows, false,
     {"12|cn=c,o=x|delete|gone|20240103|srv1|g3|p3|-1"}},
    {"chgstat_consumer",
     "SELECT chg_no, consumer\t  \t\t\tFROM vmq_chg_stat\t\t\t\tWHERE supplier like :Supplier and consumer like :Consumer\t\t\t\tORDER BY chg_no",
     "SELECT chg_no, consumer\t  \t\t\tFROM vmq_chg_stat\t\t\t\tWHERE supplier like :Supplier and consumer like :Consumer\t\t\t\tORDER BY chg_no",
     "SELECT chg_no, consumer\t  \t\t\tFROM vmq_chg_stat\t\t\t\tWHERE supplier like $1 ESCAPE '' and consumer like $2 ESCAPE ''\t\t\t\tORDER BY chg_no",
     {Text(":Supplier", "s1"), Text(":Consumer", "c%")},
     2, Expect::kOrderedRows, false,
     {"3|c2",
      "5|c1"}},
    {"chgstat",
     "SELECT chg_no, consumer\t\t\t\t    FROM vmq_chg_stat\t\t\t\t    WHERE supplier like :Supplier ORDER BY chg_no",
     "SELECT chg_no, consumer\t\t\t\t    FROM vmq_chg_stat\t\t\t\t    WHERE supplier like :Supplier ORDER BY chg_no",
     "SELECT chg_no, consumer\t\t\t\t    FROM vmq_chg_stat\t\t\t\t    WHERE supplier like $1 ESCAPE '' ORDER BY chg_no",
     {Text(":Supplier", "s%")},
     2, Expect::kOrderedRows, false,
     {"3|c2",
      "5|c1",
      "7|c1"}},
    {"oc_subtree",
     "SELECT  /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(DN PN_DN) ORDERED */ store.entryid, store.AttrName, NVL(store.AttrVal,' ')  FROM CT_DN dn, ds_attrstore store WHERE (dn.parentdn like :bdn ESCAPE '\\' OR (dn.rdn = :rdn AND dn.parentdn = :pdn)) AND dn.entryid = store.entryid AND dn.entryid >= :entryThreshold AND store.attrkind IN ('u','o') ORDER BY store.entryid, store.attrseq",
     "SELECT  /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(DN PN_DN) ORDERED */ store.entryid, store.AttrName, IFNULL(store.AttrVal,' ')  FROM CT_DN dn NOT INDEXED CROSS JOIN ds_attrstore store WHERE (dn.parentdn like :bdn ESCAPE '\\' OR (dn.rdn = :rdn AND dn.parentdn = :pdn)) AND dn.entryid = store.entryid AND dn.entryid >= :entryThreshold AND store.attrkind IN ('u','o') ORDER BY dn.entryid, store.attrseq",
     "SELECT  /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(DN PN_DN) ORDERED */ store.entryid, store.AttrName, COALESCE(store.AttrVal,' ')  FROM CT_DN dn, ds_attrstore store WHERE (dn.parentdn like $1 ESCAPE '\\' OR (dn.rdn = $2 AND dn.parentdn = $3)) AND dn.entryid = store.entryid AND dn.entryid >= $4 AND store.attrkind IN ('u','o') ORDER BY store.entryid, store.attrseq",
     {Text(":bdn", "o=x,ou=a\\_b,%"), Text(":rdn", "ou=a_b"), Text(":pdn", "o=x,"), Int(":entryThreshold", 1000)},
     3, Expect::kRows, true,
     {"2001|krvxentrydn|ou=a_b,o=x",
      "2001|objectclass|top",
      "2001|objectclass|organizationalunit",
      "2003|krvxentrydn|cn=Alice,ou=a_b,o=x",
      "2003|objectclass|top",
      "2003|objectclass|person",
      "2003|cn|Alice",
      "2003|sn|Smith",
      "2003|createtimestamp|20240101",
      "2004|krvxentrydn|cn=Bob,ou=a_b,o=x",
      "2004|objectclass|top",
      "2004|objectclass|person",
      "2004|cn|Bob",
      "2004|sn|Jones"}},
    {"oc_subtree_root",
     "SELECT  /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(DN PN_DN) ORDERED */ store.entryid, store.AttrName, NVL(store.AttrVal,' ')  FROM CT_DN dn, ds_attrstore store WHERE (dn.parentdn like :bdn ESCAPE '\\' OR (dn.rdn = :rdn AND dn.parentdn = :pdn)) AND dn.entryid = store.entryid AND dn.entryid >= :entryThreshold AND store.attrkind IN ('u','o') ORDER BY store.entryid, store.attrseq",
     "SELECT  /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(DN PN_DN) ORDERED */ store.entryid, store.AttrName, IFNULL(store.AttrVal,' ')  FROM CT_DN dn NOT INDEXED CROSS JOIN ds_attrstore store WHERE (dn.parentdn like :bdn ESCAPE '\\' OR (dn.rdn = :rdn AND dn.parentdn = :pdn)) AND dn.entryid = store.entryid AND dn.entryid >= :entryThreshold AND store.attrkind IN ('u','o') ORDER BY dn.entryid, store.attrseq",
     "SELECT  /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(DN PN_DN) ORDERED */ store.entryid, store.AttrName, COALESCE(store.AttrVal,' ')  FROM CT_DN dn, ds_attrstore store WHERE (dn.parentdn like $1 ESCAPE '\\' OR (dn.rdn = $2 AND dn.parentdn = $3)) AND dn.entryid = store.entryid AND dn.entryid >= $4 AND store.attrkind IN ('u','o') ORDER BY store.entryid, store.attrseq",
     {Text(":bdn", "o=x,%"), Text(":rdn", "o=x"), Text(":pdn", " ,"), Int(":entryThreshold", 1000)},
     3, Expect::kEntryIds, true,
     {"1000",
      "2001",
      "2002",
      "2003",
      "2004",
      "2005",
      "2006",
      "2007"}},
    {"oc_subtree_noescape",
     "SELECT  /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(DN PN_DN) ORDERED */ store.entryid, store.AttrName, NVL(store.AttrVal,' ')  FROM CT_DN dn, ds_attrstore store WHERE (dn.parentdn like :bdn OR (dn.rdn = :rdn AND dn.parentdn = :pdn)) AND dn.entryid = store.entryid AND dn.entryid >= :entryThreshold AND store.attrkind IN ('u','o') ORDER BY store.entryid, store.attrseq",
     "SELECT  /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(DN PN_DN) ORDERED */ store.entryid, store.AttrName, IFNULL(store.AttrVal,' ')  FROM CT_DN dn NOT INDEXED CROSS JOIN ds_attrstore store WHERE (dn.parentdn like :bdn OR (dn.rdn = :rdn AND dn.parentdn = :pdn)) AND dn.entryid = store.entryid AND dn.entryid >= :entryThreshold AND store.attrkind IN ('u','o') ORDER BY dn.entryid, store.attrseq",
     "SELECT  /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(DN PN_DN) ORDERED */ store.entryid, store.AttrName, COALESCE(store.AttrVal,' ')  FROM CT_DN dn, ds_attrstore store WHERE (dn.parentdn like $1 ESCAPE '' OR (dn.rdn = $2 AND dn.parentdn = $3)) AND dn.entryid = store.entryid AND dn.entryid >= $4 AND store.attrkind IN ('u','o') ORDER BY store.entryid, store.attrseq",
     {Text(":bdn", "o=x,ou=a_b,%"), Text(":rdn", "ou=a_b"), Text(":pdn", "o=x,"), Int(":entryThreshold", 1000)},
     3, Expect::kEntryIds, true,
     {"2001",
      "2003",
      "2004",
      "2005",
      "2006",
      "2007"}},
    {"oc_onelevel_names",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(DN PN_DN) ORDERED */ store.entryid, store.AttrName, NVL(store.AttrVal,' ')  FROM CT_DN dn, ds_attrstore store WHERE dn.parentdn = :pdn AND dn.entryid = store.entryid AND dn.entryid >= :entryThreshold AND store.attrkind IN ('u','o') AND store.attrname in (:an0, :an1, :an2, :an3) ORDER BY store.entryid, store.attrseq",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(DN PN_DN) ORDERED */ store.entryid, store.AttrName, IFNULL(store.AttrVal,' ')  FROM CT_DN dn NOT INDEXED CROSS JOIN ds_attrstore store WHERE dn.parentdn = :pdn AND dn.entryid = store.entryid AND dn.entryid >= :entryThreshold AND store.attrkind IN ('u','o') AND store.attrname in (:an0, :an1, :an2, :an3) ORDER BY dn.entryid, store.attrseq",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(DN PN_DN) ORDERED */ store.entryid, store.AttrName, COALESCE(store.AttrVal,' ')  FROM CT_DN dn, ds_attrstore store WHERE dn.parentdn = $1 AND dn.entryid = store.entryid AND dn.entryid >= $2 AND store.attrkind IN ('u','o') AND store.attrname in ($3, $4, $5, $6) ORDER BY store.entryid, store.attrseq",
     {Text(":pdn", "o=x,ou=axb,"), Int(":entryThreshold", 1000), Text(":an0", "krvxentrydn"), Text(":an1", "sn"), Text(":an2", "description"), Text(":an3", "krvxentrydn")},
     3, Expect::kRows, true,
     {"2005|krvxentrydn|cn=Carol,ou=axb,o=x",
      "2005|sn|Smith",
      "2005|description| ",
      "2006|krvxentrydn|cn=O'Brien,ou=axb,o=x",
      "2007|krvxentrydn|cn=a\\b,ou=axb,o=x"}},
    {"term_eq",
     "SELECT /*+ INDEX( at1 VA_cn ) */ at1.entryid FROM CT_cn at1 WHERE at1.attrvalue  = :0",
     "SELECT /*+ INDEX( at1 VA_cn ) */ at1.entryid FROM CT_cn at1 WHERE at1.attrvalue  = :0",
     "SELECT /*+ INDEX( at1 VA_cn ) */ at1.entryid FROM CT_cn at1 WHERE at1.attrvalue  = $1",
     {Text(":0", "alice")},
     1, Expect::kEntryIds, false,
     {"2003"}},
    {"term_ge",
     "SELECT /*+ INDEX( at1 VA_sn ) */ at1.entryid FROM CT_sn at1 WHERE at1.attrvalue  >= :0",
     "SELECT /*+ INDEX( at1 VA_sn ) */ at1.entryid FROM CT_sn at1 WHERE at1.attrvalue  >= :0",
     "SELECT /*+ INDEX( at1 VA_sn ) */ at1.entryid FROM CT_sn at1 WHERE at1.attrvalue  >= $1",
     {Text(":0", "k")},
     1, Expect::kEntryIds, false,
     {"2003",
      "2005"}},
    {"term_le",
     "SELECT /*+ INDEX( at1 VA_sn ) */ at1.entryid FROM CT_sn at1 WHERE at1.attrvalue  <= :0",
     "SELECT /*+ INDEX( at1 VA_sn ) */ at1.entryid FROM CT_sn at1 WHERE at1.attrvalue  <= :0",
     "SELECT /*+ INDEX( at1 VA_sn ) */ at1.entryid FROM CT_sn at1 WHERE at1.attrvalue  <= $1",
     {Text(":0", "k")},
     1, Expect::kEntryIds, false,
     {"2004"}},
    {"term_like",
     "SELECT /*+ INDEX( at1 VA_cn ) */ at1.entryid FROM CT_cn at1 WHERE at1.attrvalue  like :0 ESCAPE '\\'",
     "SELECT /*+ INDEX( at1 VA_cn ) */ at1.entryid FROM CT_cn at1 WHERE at1.attrvalue  like :0 ESCAPE '\\'",
     "SELECT /*+ INDEX( at1 VA_cn ) */ at1.entryid FROM CT_cn at1 WHERE at1.attrvalue  like $1 ESCAPE '\\'",
     {Text(":0", "%o%")},
     1, Expect::kEntryIds, false,
     {"2004",
      "2005",
      "2006"}},
    {"term_present",
     "SELECT /*+ INDEX( at1 EV_sn ) */ at1.entryid FROM CT_sn at1",
     "SELECT /*+ INDEX( at1 EV_sn ) */ at1.entryid FROM CT_sn at1",
     "SELECT /*+ INDEX( at1 EV_sn ) */ at1.entryid FROM CT_sn at1",
     {},
     1, Expect::kEntryIds, false,
     {"2003",
      "2004",
      "2005"}},
    {"not_eq",
     "SELECT dn.entryid FROM CT_DN dn, CT_cn at1 WHERE at1.attrvalue (+)  = :0  AND dn.entryid = at1.entryid (+) AND at1.entryid is NULL",
     "SELECT dn.entryid FROM CT_DN dn LEFT JOIN CT_cn at1 ON at1.attrvalue  = :0 AND dn.entryid = at1.entryid WHERE at1.entryid is NULL",
     "SELECT dn.entryid FROM CT_DN dn LEFT JOIN CT_cn at1 ON at1.attrvalue  = $1 AND dn.entryid = at1.entryid WHERE at1.entryid is NULL",
     {Text(":0", "alice")},
     1, Expect::kEntryIds, false,
     {"500",
      "1000",
      "2001",
      "2002",
      "2004",
      "2005",
      "2006",
      "2007"}},
    {"not_present",
     "SELECT dn.entryid FROM CT_DN dn, CT_sn at1 WHERE dn.entryid = at1.entryid (+) AND at1.entryid is NULL",
     "SELECT dn.entryid FROM CT_DN dn LEFT JOIN CT_sn at1 ON dn.entryid = at1.entryid WHERE at1.entryid is NULL",
     "SELECT dn.entryid FROM CT_DN dn LEFT JOIN CT_sn at1 ON dn.entryid = at1.entryid WHERE at1.entryid is NULL",
     {},
     1, Expect::kEntryIds, false,
     {"500",
      "1000",
      "2001",
      "2002",
      "2006",
      "2007"}},
    {"not_like",
     "SELECT dn.entryid FROM CT_DN dn, CT_cn at1 WHERE at1.attrvalue (+)  like :0 ESCAPE '\\'  AND dn.entryid = at1.entryid (+) AND at1.entryid is NULL",
     "SELECT dn.entryid FROM CT_DN dn LEFT JOIN CT_cn at1 ON at1.attrvalue  like :0 ESCAPE '\\' AND dn.entryid = at1.entryid WHERE at1.entryid is NULL",
     "SELECT dn.entryid FROM CT_DN dn LEFT JOIN CT_cn at1 ON at1.attrvalue  like $1 ESCAPE '\\' AND dn.entryid = at1.entryid WHERE at1.entryid is NULL",
     {Text(":0", "%o%")},
     1, Expect::kEntryIds, false,
     {"500",
      "1000",
      "2001",
      "2002",
      "2003",
      "2007"}},
    {"and_join",
     "SELECT /*+ INDEX( at1 VA_cn ) INDEX( at2 VA_sn ) */ at1.entryid FROM CT_cn at1, CT_sn at2  WHERE at1.attrvalue  like :0 ESCAPE '\\' AND at2.attrvalue  = :1 AND at2.entryid = at1.entryid",
     "SELECT /*+ INDEX( at1 VA_cn ) INDEX( at2 VA_sn ) */ at1.entryid FROM CT_cn at1, CT_sn at2  WHERE at1.attrvalue  like :0 ESCAPE '\\' AND at2.attrvalue  = :1 AND at2.entryid = at1.entryid",
     "SELECT /*+ INDEX( at1 VA_cn ) INDEX( at2 VA_sn ) */ at1.entryid FROM CT_cn at1, CT_sn at2  WHERE at1.attrvalue  like $1 ESCAPE '\\' AND at2.attrvalue  = $2 AND at2.entryid = at1.entryid",
     {Text(":0", "c%"), Text(":1", "smith")},
     1, Expect::kEntryIds, false,
     {"2005"}},
    {"and_not_one",
     "SELECT /*+ INDEX( at1 VA_cn ) INDEX( at2 VA_sn ) */ at2.entryid FROM CT_cn at1, CT_sn at2  WHERE at1.attrvalue (+)  = :0 AND at2.entryid = at1.entryid (+) AND at1.entryid is NULL AND at2.attrvalue  = :1",
     "SELECT /*+ INDEX( at1 VA_cn ) INDEX( at2 VA_sn ) */ at2.entryid FROM CT_sn at2 LEFT JOIN CT_cn at1 ON at1.attrvalue  = :0 AND at2.entryid = at1.entryid WHERE at1.entryid is NULL AND at2.attrvalue  = :1",
     "SELECT /*+ INDEX( at1 VA_cn ) INDEX( at2 VA_sn ) */ at2.entryid FROM CT_sn at2 LEFT JOIN CT_cn at1 ON at1.attrvalue  = $1 AND at2.entryid = at1.entryid WHERE at1.entryid is NULL AND at2.attrvalue  = $2",
     {Text(":0", "alice"), Text(":1", "smith")},
     1, Expect::kEntryIds, false,
     {"2005"}},
    {"and_not_two",
     "SELECT /*+ INDEX( at1 VA_objectclass ) INDEX( at2 VA_cn ) INDEX( at3 VA_sn ) */ at1.entryid FROM CT_objectclass at1, CT_cn at2, CT_sn at3  WHERE at1.attrvalue  = :0 AND at2.attrvalue (+)  = :1 AND at1.entryid = at2.entryid (+) AND at2.entryid is NULL AND at3.attrvalue (+)  = :2 AND at1.entryid = at3.entryid (+) AND at3.entryid is NULL",
     "SELECT /*+ INDEX( at1 VA_objectclass ) INDEX( at2 VA_cn ) INDEX( at3 VA_sn ) */ at1.entryid FROM CT_objectclass at1 LEFT JOIN CT_cn at2 ON at2.attrvalue  = :1 AND at1.entryid = at2.entryid LEFT JOIN CT_sn at3 ON at3.attrvalue  = :2 AND at1.entryid = at3.entryid WHERE at1.attrvalue  = :0 AND at2.entryid is NULL AND at3.entryid is NULL",
     "SELECT /*+ INDEX( at1 VA_objectclass ) INDEX( at2 VA_cn ) INDEX( at3 VA_sn ) */ at1.entryid FROM CT_objectclass at1 LEFT JOIN CT_cn at2 ON at2.attrvalue  = $1 AND at1.entryid = at2.entryid LEFT JOIN CT_sn at3 ON at3.attrvalue  = $2 AND at1.entryid = at3.entryid WHERE at1.attrvalue  = $3 AND at2.entryid is NULL AND at3.entryid is NULL",
     {Text(":0", "person"), Text(":1", "alice"), Text(":2", "jones")},
     1, Expect::kEntryIds, false,
     {"2005",
      "2006"}},
    {"and_not_present",
     "SELECT /*+ INDEX( at1 VA_objectclass ) INDEX( at2 VA_sn ) */ at1.entryid FROM CT_objectclass at1, CT_sn at2  WHERE at1.attrvalue  = :0 AND at1.entryid = at2.entryid (+) AND at2.entryid is NULL",
     "SELECT /*+ INDEX( at1 VA_objectclass ) INDEX( at2 VA_sn ) */ at1.entryid FROM CT_objectclass at1 LEFT JOIN CT_sn at2 ON at1.entryid = at2.entryid WHERE at1.attrvalue  = :0 AND at2.entryid is NULL",
     "SELECT /*+ INDEX( at1 VA_objectclass ) INDEX( at2 VA_sn ) */ at1.entryid FROM CT_objectclass at1 LEFT JOIN CT_sn at2 ON at1.entryid = at2.entryid WHERE at1.attrvalue  = $1 AND at2.entryid is NULL",
     {Text(":0", "person")},
     1, Expect::kEntryIds, false,
     {"2006"}},
    {"and_all_negated",
     "SELECT /*+ INDEX( dn EP_DN) INDEX( at1 VA_cn ) INDEX( at2 VA_sn ) */ dn.entryid FROM CT_DN dn, CT_cn at1, CT_sn at2  WHERE at1.attrvalue (+)  = :0 AND dn.entryid = at1.entryid (+) AND at1.entryid is NULL AND at2.attrvalue (+)  = :1 AND dn.entryid = at2.entryid (+) AND at2.entryid is NULL",
     "SELECT /*+ INDEX( dn EP_DN) INDEX( at1 VA_cn ) INDEX( at2 VA_sn ) */ dn.entryid FROM CT_DN dn LEFT JOIN CT_cn at1 ON at1.attrvalue  = :0 AND dn.entryid = at1.entryid LEFT JOIN CT_sn at2 ON at2.attrvalue  = :1 AND dn.entryid = at2.entryid WHERE at1.entryid is NULL AND at2.entryid is NULL",
     "SELECT /*+ INDEX( dn EP_DN) INDEX( at1 VA_cn ) INDEX( at2 VA_sn ) */ dn.entryid FROM CT_DN dn LEFT JOIN CT_cn at1 ON at1.attrvalue  = $1 AND dn.entryid = at1.entryid LEFT JOIN CT_sn at2 ON at2.attrvalue  = $2 AND dn.entryid = at2.entryid WHERE at1.entryid is NULL AND at2.entryid is NULL",
     {Text(":0", "alice"), Text(":1", "jones")},
     1, Expect::kEntryIds, false,
     {"500",
      "1000",
      "2001",
      "2002",
      "2005",
      "2006",
      "2007"}},
    {"or_not",
     "SELECT /*+ INDEX( at1 VA_cn ) */ entryid FROM CT_cn at1 WHERE attrValue  = :0 UNION SELECT dn.entryid FROM CT_dn dn, CT_sn at1 WHERE at1.attrValue (+)  = :1 AND dn.entryid = at1.entryid (+) AND at1.entryid is NULL ",
     "SELECT /*+ INDEX( at1 VA_cn ) */ entryid FROM CT_cn at1 WHERE attrValue  = :0 UNION SELECT dn.entryid FROM CT_dn dn LEFT JOIN CT_sn at1 ON at1.attrValue  = :1 AND dn.entryid = at1.entryid WHERE at1.entryid is NULL",
     "SELECT /*+ INDEX( at1 VA_cn ) */ entryid FROM CT_cn at1 WHERE attrValue  = $1 UNION SELECT dn.entryid FROM CT_dn dn LEFT JOIN CT_sn at1 ON at1.attrValue  = $2 AND dn.entryid = at1.entryid WHERE at1.entryid is NULL",
     {Text(":0", "alice"), Text(":1", "smith")},
     1, Expect::kEntryIds, false,
     {"500",
      "1000",
      "2001",
      "2002",
      "2003",
      "2004",
      "2006",
      "2007"}},
    {"or_present",
     "SELECT /*+ INDEX( pr1 EV_sn ) */ entryid FROM CT_sn pr1  UNION SELECT dn.entryid FROM CT_dn dn, CT_cn at1 WHERE dn.entryid = at1.entryid (+) AND at1.entryid is NULL ",
     "SELECT /*+ INDEX( pr1 EV_sn ) */ entryid FROM CT_sn pr1  UNION SELECT dn.entryid FROM CT_dn dn LEFT JOIN CT_cn at1 ON dn.entryid = at1.entryid WHERE at1.entryid is NULL",
     "SELECT /*+ INDEX( pr1 EV_sn ) */ entryid FROM CT_sn pr1  UNION SELECT dn.entryid FROM CT_dn dn LEFT JOIN CT_cn at1 ON dn.entryid = at1.entryid WHERE at1.entryid is NULL",
     {},
     1, Expect::kEntryIds, false,
     {"500",
      "1000",
      "2001",
      "2002",
      "2003",
      "2004",
      "2005",
      "2007"}},
    {"not_in_and",
     "SELECT dnx.entryid FROM ct_dn dnx WHERE dnx.entryid NOT IN ( SELECT /*+ INDEX( at1 VA_sn ) INDEX( at2 VA_objectclass ) */ at1.entryid FROM CT_sn at1, CT_objectclass at2  WHERE at1.attrvalue  = :0 AND at2.attrvalue  = :1 AND at2.entryid = at1.entryid )",
     "SELECT dnx.entryid FROM ct_dn dnx WHERE dnx.entryid NOT IN ( SELECT /*+ INDEX( at1 VA_sn ) INDEX( at2 VA_objectclass ) */ at1.entryid FROM CT_sn at1, CT_objectclass at2  WHERE at1.attrvalue  = :0 AND at2.attrvalue  = :1 AND at2.entryid = at1.entryid )",
     "SELECT dnx.entryid FROM ct_dn dnx WHERE dnx.entryid NOT IN ( SELECT /*+ INDEX( at1 VA_sn ) INDEX( at2 VA_objectclass ) */ at1.entryid FROM CT_sn at1, CT_objectclass at2  WHERE at1.attrvalue  = $1 AND at2.attrvalue  = $2 AND at2.entryid = at1.entryid )",
     {Text(":0", "smith"), Text(":1", "person")},
     1, Expect::kEntryIds, false,
     {"500",
      "1000",
      "2001",
      "2002",
      "2004",
      "2006",
      "2007"}},
    {"intersect",
     " (SELECT /*+ INDEX( at1 VA_cn ) */ at1.entryid FROM CT_cn at1 WHERE at1.attrvalue  like :0 ESCAPE '\\') INTERSECT (SELECT /*+ INDEX( at1 VA_sn ) */ entryid FROM CT_sn at1 WHERE attrValue  = :1 UNION SELECT /*+ INDEX( at1 VA_sn ) */ entryid FROM CT_sn at1 WHERE attrValue  = :2)",
     "SELECT entryid FROM (SELECT /*+ INDEX( at1 VA_cn ) */ at1.entryid FROM CT_cn at1 WHERE at1.attrvalue  like :0 ESCAPE '\\') AS s1 INTERSECT SELECT entryid FROM (SELECT /*+ INDEX( at1 VA_sn ) */ entryid FROM CT_sn at1 WHERE attrValue  = :1 UNION SELECT /*+ INDEX( at1 VA_sn ) */ entryid FROM CT_sn at1 WHERE attrValue  = :2) AS s2",
     "(SELECT /*+ INDEX( at1 VA_cn ) */ at1.entryid FROM CT_cn at1 WHERE at1.attrvalue  like $1 ESCAPE '\\') INTERSECT (SELECT /*+ INDEX( at1 VA_sn ) */ entryid FROM CT_sn at1 WHERE attrValue  = $2 UNION SELECT /*+ INDEX( at1 VA_sn ) */ entryid FROM CT_sn at1 WHERE attrValue  = $3)",
     {Text(":0", "%o%"), Text(":1", "smith"), Text(":2", "jones")},
     1, Expect::kEntryIds, false,
     {"2004",
      "2005"}},
    {"nested",
     " (SELECT /*+ INDEX( at1 VA_cn ) */ at1.entryid FROM CT_cn at1 WHERE at1.attrvalue  = :0) UNION ((  (SELECT /*+ INDEX( at1 VA_sn ) */ at1.entryid FROM CT_sn at1 WHERE at1.attrvalue  = :1) INTERSECT (SELECT /*+ INDEX( at1 VA_cn ) */ entryid FROM CT_cn at1 WHERE attrValue  = :2 UNION SELECT /*+ INDEX( at1 VA_cn ) */ entryid FROM CT_cn at1 WHERE attrValue  = :3) ))",
     "SELECT entryid FROM (SELECT /*+ INDEX( at1 VA_cn ) */ at1.entryid FROM CT_cn at1 WHERE at1.attrvalue  = :0) AS s1 UNION SELECT entryid FROM (SELECT entryid FROM (SELECT /*+ INDEX( at1 VA_sn ) */ at1.entryid FROM CT_sn at1 WHERE at1.attrvalue  = :1) AS s2 INTERSECT SELECT entryid FROM (SELECT /*+ INDEX( at1 VA_cn ) */ entryid FROM CT_cn at1 WHERE attrValue  = :2 UNION SELECT /*+ INDEX( at1 VA_cn ) */ entryid FROM CT_cn at1 WHERE attrValue  = :3) AS s3) AS s4",
     "(SELECT /*+ INDEX( at1 VA_cn ) */ at1.entryid FROM CT_cn at1 WHERE at1.attrvalue  = $1) UNION ((SELECT /*+ INDEX( at1 VA_sn ) */ at1.entryid FROM CT_sn at1 WHERE at1.attrvalue  = $2) INTERSECT (SELECT /*+ INDEX( at1 VA_cn ) */ entryid FROM CT_cn at1 WHERE attrValue  = $3 UNION SELECT /*+ INDEX( at1 VA_cn ) */ entryid FROM CT_cn at1 WHERE attrValue  = $4))",
     {Text(":0", "alice"), Text(":1", "smith"), Text(":2", "carol"), Text(":3", "bob")},
     1, Expect::kEntryIds, false,
     {"2003",
      "2005"}},
    {"outer_single_member",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(dn EP_DN) ORDERED */ dn.entryid,store.attrname, NVL(store.attrval,' ')  FROM ct_dn dn, ds_attrstore store WHERE dn.entryid IN (  ((  (SELECT /*+ INDEX( at1 VA_cn ) */ at1.entryid FROM CT_cn at1 WHERE at1.attrvalue  = :0) UNION (SELECT /*+ INDEX( at1 VA_sn ) INDEX( at2 VA_objectclass ) */ at1.entryid FROM CT_sn at1, CT_objectclass at2  WHERE at1.attrvalue  = :1 AND at2.attrvalue  = :2 AND at2.entryid = at1.entryid) )) ) AND ( (dn.parentdn like :bdn ESCAPE '\\' OR (dn.rdn = :rdn AND dn.parentdn = :pdn)) ) AND dn.entryid = store.entryid AND dn.entryid >= :entryThreshold AND store.attrkind IN ('u','o') ORDER BY store.entryid, store.attrseq",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(dn EP_DN) ORDERED */ dn.entryid,store.attrname, IFNULL(store.attrval,' ')  FROM ct_dn dn NOT INDEXED CROSS JOIN ds_attrstore store WHERE dn.entryid IN (  SELECT entryid FROM (SELECT /*+ INDEX( at1 VA_cn ) */ at1.entryid FROM CT_cn at1 WHERE at1.attrvalue  = :0) AS s1 UNION SELECT entryid FROM (SELECT /*+ INDEX( at1 VA_sn ) INDEX( at2 VA_objectclass ) */ at1.entryid FROM CT_sn at1, CT_objectclass at2  WHERE at1.attrvalue  = :1 AND at2.attrvalue  = :2 AND at2.entryid = at1.entryid) AS s2 ) AND ( (dn.parentdn like :bdn ESCAPE '\\' OR (dn.rdn = :rdn AND dn.parentdn = :pdn)) ) AND dn.entryid = store.entryid AND dn.entryid >= :entryThreshold AND store.attrkind IN ('u','o') ORDER BY dn.entryid, store.attrseq",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(dn EP_DN) ORDERED */ dn.entryid,store.attrname, COALESCE(store.attrval,' ')  FROM ct_dn dn, ds_attrstore store WHERE dn.entryid IN (  (SELECT /*+ INDEX( at1 VA_cn ) */ at1.entryid FROM CT_cn at1 WHERE at1.attrvalue  = $1) UNION (SELECT /*+ INDEX( at1 VA_sn ) INDEX( at2 VA_objectclass ) */ at1.entryid FROM CT_sn at1, CT_objectclass at2  WHERE at1.attrvalue  = $2 AND at2.attrvalue  = $3 AND at2.entryid = at1.entryid) ) AND ( (dn.parentdn like $4 ESCAPE '\\' OR (dn.rdn = $5 AND dn.parentdn = $6)) ) AND dn.entryid = store.entryid AND dn.entryid >= $7 AND store.attrkind IN ('u','o') ORDER BY store.entryid, store.attrseq",
     {Text(":0", "alice"), Text(":1", "smith"), Text(":2", "person"), Text(":bdn", "o=x,%"), Text(":rdn", "o=x"), Text(":pdn", " ,"), Int(":entryThreshold", 1000)},
     3, Expect::kEntryIds, true,
     {"2003",
      "2005"}},
    {"outer_not_in",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(dn PN_DN) ORDERED */ dn.entryid,store.attrname, NVL(store.attrval,' ')  FROM ct_dn dn, ds_attrstore store WHERE dn.entryid NOT IN ( SELECT /*+ INDEX( at1 VA_cn ) */ at1.entryid FROM CT_cn at1 WHERE at1.attrvalue  = :0 ) AND ( (dn.parentdn like :bdn ESCAPE '\\' OR (dn.rdn = :rdn AND dn.parentdn = :pdn)) ) AND dn.entryid = store.entryid AND dn.entryid >= :entryThreshold AND store.attrkind IN ('u','o') ORDER BY store.entryid, store.attrseq",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(dn PN_DN) ORDERED */ dn.entryid,store.attrname, IFNULL(store.attrval,' ')  FROM ct_dn dn NOT INDEXED CROSS JOIN ds_attrstore store WHERE dn.entryid NOT IN ( SELECT /*+ INDEX( at1 VA_cn ) */ at1.entryid FROM CT_cn at1 WHERE at1.attrvalue  = :0 ) AND ( (dn.parentdn like :bdn ESCAPE '\\' OR (dn.rdn = :rdn AND dn.parentdn = :pdn)) ) AND dn.entryid = store.entryid AND dn.entryid >= :entryThreshold AND store.attrkind IN ('u','o') ORDER BY dn.entryid, store.attrseq",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(dn PN_DN) ORDERED */ dn.entryid,store.attrname, COALESCE(store.attrval,' ')  FROM ct_dn dn, ds_attrstore store WHERE dn.entryid NOT IN ( SELECT /*+ INDEX( at1 VA_cn ) */ at1.entryid FROM CT_cn at1 WHERE at1.attrvalue  = $1 ) AND ( (dn.parentdn like $2 ESCAPE '\\' OR (dn.rdn = $3 AND dn.parentdn = $4)) ) AND dn.entryid = store.entryid AND dn.entryid >= $5 AND store.attrkind IN ('u','o') ORDER BY store.entryid, store.attrseq",
     {Text(":0", "alice"), Text(":bdn", "o=x,ou=a\\_b,%"), Text(":rdn", "ou=a_b"), Text(":pdn", "o=x,"), Int(":entryThreshold", 1000)},
     3, Expect::kEntryIds, true,
     {"2001",
      "2004"}},
    {"outer_names_outerjoin",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(dn EP_DN) ORDERED */ dn.entryid,store.attrname, NVL(store.attrval,' ')  FROM ct_dn dn, ds_attrstore store WHERE dn.entryid IN ( SELECT /*+ INDEX( at1 VA_cn ) INDEX( at2 VA_sn ) */ at2.entryid FROM CT_cn at1, CT_sn at2  WHERE at1.attrvalue (+)  = :4 AND at2.entryid = at1.entryid (+) AND at1.entryid is NULL AND at2.attrvalue  = :5 ) AND ( (dn.parentdn like :bdn ESCAPE '\\' OR (dn.rdn = :rdn AND dn.parentdn = :pdn)) ) AND dn.entryid = store.entryid AND dn.entryid >= :entryThreshold AND store.attrkind IN ('u','o') AND store.attrname in (:an0, :an1, :an2, :an3) ORDER BY store.entryid, store.attrseq",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(dn EP_DN) ORDERED */ dn.entryid,store.attrname, IFNULL(store.attrval,' ')  FROM ct_dn dn NOT INDEXED CROSS JOIN ds_attrstore store WHERE dn.entryid IN ( SELECT /*+ INDEX( at1 VA_cn ) INDEX( at2 VA_sn ) */ at2.entryid FROM CT_sn at2 LEFT JOIN CT_cn at1 ON at1.attrvalue  = :4 AND at2.entryid = at1.entryid WHERE at1.entryid is NULL AND at2.attrvalue  = :5 ) AND ( (dn.parentdn like :bdn ESCAPE '\\' OR (dn.rdn = :rdn AND dn.parentdn = :pdn)) ) AND dn.entryid = store.entryid AND dn.entryid >= :entryThreshold AND store.attrkind IN ('u','o') AND store.attrname in (:an0, :an1, :an2, :an3) ORDER BY dn.entryid, store.attrseq",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(dn EP_DN) ORDERED */ dn.entryid,store.attrname, COALESCE(store.attrval,' ')  FROM ct_dn dn, ds_attrstore store WHERE dn.entryid IN ( SELECT /*+ INDEX( at1 VA_cn ) INDEX( at2 VA_sn ) */ at2.entryid FROM CT_sn at2 LEFT JOIN CT_cn at1 ON at1.attrvalue  = $1 AND at2.entryid = at1.entryid WHERE at1.entryid is NULL AND at2.attrvalue  = $2 ) AND ( (dn.parentdn like $3 ESCAPE '\\' OR (dn.rdn = $4 AND dn.parentdn = $5)) ) AND dn.entryid = store.entryid AND dn.entryid >= $6 AND store.attrkind IN ('u','o') AND store.attrname in ($7, $8, $9, $10) ORDER BY store.entryid, store.attrseq",
     {Text(":4", "alice"), Text(":5", "smith"), Text(":an0", "krvxentrydn"), Text(":an1", "cn"), Text(":an2", "sn"), Text(":an3", "krvxentrydn"), Text(":bdn", "o=x,%"), Text(":rdn", "o=x"), Text(":pdn", " ,"), Int(":entryThreshold", 1000)},
     3, Expect::kRows, true,
     {"2005|krvxentrydn|cn=Carol,ou=axb,o=x",
      "2005|cn|Carol",
      "2005|cn|Caz",
      "2005|sn|Smith"}},
    {"onelevel_correlated",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(dn PN_DN) ORDERED */ dn.entryid,store.attrname, NVL(store.attrval,' ')  FROM ct_dn dn, ds_attrstore store WHERE ( dn.parentdn = :pdn ) AND dn.entryid IN ( SELECT /*+ INDEX( at1 EV_objectclass ) */ at1.entryid FROM CT_objectclass at1 WHERE at1.attrvalue  = :0 AND dn.parentdn = :pdn ) AND dn.entryid = store.entryid AND dn.entryid >= :entryThreshold AND store.attrkind IN ('u','o') ORDER BY store.entryid, store.attrseq",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(dn PN_DN) ORDERED */ dn.entryid,store.attrname, IFNULL(store.attrval,' ')  FROM ct_dn dn NOT INDEXED CROSS JOIN ds_attrstore store WHERE ( dn.parentdn = :pdn ) AND dn.entryid IN ( SELECT /*+ INDEX( at1 EV_objectclass ) */ at1.entryid FROM CT_objectclass at1 WHERE at1.attrvalue  = :0 AND dn.parentdn = :pdn ) AND dn.entryid = store.entryid AND dn.entryid >= :entryThreshold AND store.attrkind IN ('u','o') ORDER BY dn.entryid, store.attrseq",
     "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(dn PN_DN) ORDERED */ dn.entryid,store.attrname, COALESCE(store.attrval,' ')  FROM ct_dn dn, ds_attrstore store WHERE ( dn.parentdn = $1 ) AND dn.entryid IN ( SELECT /*+ INDEX( at1 EV_objectclass ) */ at1.entryid FROM CT_objectclass at1 WHERE at1.attrvalue  = $2 AND dn.parentdn = $3 ) AND dn.entryid = store.entryid AND dn.entryid >= $4 AND store.attrkind IN ('u','o') ORDER BY store.entryid, store.attrseq",
     {Text(":pdn", "o=x,"), Text(":0", "organizationalunit"), Int(":entryThreshold", 1000)},
     3, Expect::kEntryIds, true,
     {"2001",
      "2002"}},
  };
  return shapes;
}

using V = DbBulkValue;
using Row = std::vector<V>;

V TextOrNull(const char* s) { return s != nullptr ? V::Text(s) : V::Null(); }
Row Dn(int id, const char* rdn, const char* parent) { return {V::Int(id), V::Text(rdn), V::Text(parent)}; }
Row Val(int id, const char* name, const char* value, const char* kind, const char* ver = nullptr) {
  return {V::Int(id), V::Text(name), TextOrNull(value), V::Text(kind), TextOrNull(ver)};
}
// Value rows with their sequence column (after the entry id) numbered in
// list order.
std::vector<Row> WithSequence(std::vector<Row> rows) {
  for (size_t i = 0; i < rows.size(); ++i)
    rows[i].insert(rows[i].begin() + 1, V::Int(static_cast<int64_t>(i + 1)));
  return rows;
}
Row Cat(int id, const char* value) { return {V::Int(id), V::Text(value)}; }
Row Chg(int no, int seq, const char* target, const char* type, const char* change, const char* time,
        const char* server, const char* guid, const char* parent, int retry) {
  return {V::Int(no), V::Int(seq), V::Text(target), V::Text(type), V::Text(change), V::Text(time),
          V::Text(server), TextOrNull(guid), TextOrNull(parent), V::Int(retry)};
}

void BulkLoad(DbLogon* logon, const char* table, std::vector<std::string_view> columns,
              const std::vector<Row>& rows) {
  DbBulk bulk{};
  ASSERT_EQ(dbcBulkOpen(&bulk, logon, table, columns), kDbOk) << dbtest::ErrorOf(*logon);
  for (const Row& r : rows) ASSERT_EQ(dbcBulkAdd(&bulk, r), kDbOk) << table << ": " << dbtest::ErrorOf(*logon);
  ASSERT_EQ(dbcBulkClose(&bulk), kDbOk) << table << ": " << dbtest::ErrorOf(*logon);
}

// Creates the fixture tables (the store schema's shape; text compared
// bytewise) and loads the directory described above Shapes().
void LoadFixture(DbLogon* logon, Engine engine) {
  const std::string t = dbtest::TextType(engine);
  const std::string b = dbtest::BinaryType(engine);
  std::vector<std::string> ddl = {
      "CREATE TABLE ct_dn (entryid INTEGER NOT NULL, rdn " + t + " NOT NULL, parentdn " + t + " NOT NULL)",
      "CREATE UNIQUE INDEX pn_dn ON ct_dn (parentdn, rdn)",
      "CREATE INDEX ep_dn ON ct_dn (entryid)",
      "CREATE TABLE ds_attrstore (entryid INTEGER NOT NULL, attrseq INTEGER NOT NULL, attrname " + t +
          " NOT NULL, attrval " + t + ", attrkind " + t + " NOT NULL, attrver " + t + ")",
      "CREATE INDEX ei_attrstore ON ds_attrstore (entryid)",
      "CREATE TABLE ds_battrstore (entryid INTEGER NOT NULL, attrname " + t + " NOT NULL, attrval " + b + ")",
      "CREATE TABLE vmq_chg_stat (supplier " + t + ", consumer " + t + ", chg_no INTEGER)",
      // The same text on both engines: SQLite's table is system_vmq_instance.
      "CREATE TABLE system.vmq_instance (key0 " + t + ", key1 " + t + ", roleid " + t + ")",
  };
  if (engine == Engine::kPostgres) ddl.insert(ddl.begin(), "CREATE SCHEMA system");
  for (const char* attr : {"cn", "sn", "objectclass"}) {
    const std::string a(attr);
    ddl.push_back("CREATE TABLE ct_" + a + " (entryid INTEGER NOT NULL, attrvalue " + t + " NOT NULL)");
    ddl.push_back("CREATE INDEX ev_" + a + " ON ct_" + a + " (entryid)");
    ddl.push_back("CREATE INDEX va_" + a + " ON ct_" + a + " (attrvalue)");
  }
  for (const char* log : {"vmq_chg_log", "mrx_chg_log"}) {
    ddl.push_back(std::string("CREATE TABLE ") + log + " (chg_no INTEGER, chg_seq INTEGER, target_dn " + t +
                  ", type " + t + ", change " + t + ", op_time " + t + ", server " + t + ", krvxguid " + t +
                  ", krvxparentguid " + t + ", retry_cnt INTEGER)");
  }
  for (const std::string& s : ddl) ASSERT_NO_FATAL_FAILURE(dbtest::Exec(logon, s));

  ASSERT_EQ(dbcBegin(logon), kDbOk) << dbtest::ErrorOf(*logon);
  BulkLoad(logon, "ct_dn", {"entryid", "rdn", "parentdn"},
           {Dn(500, "cn=catalogs", "o=x,"), Dn(1000, "o=x", " ,"), Dn(2001, "ou=a_b", "o=x,"),
            Dn(2002, "ou=axb", "o=x,"), Dn(2003, "cn=alice", "o=x,ou=a_b,"), Dn(2004, "cn=bob", "o=x,ou=a_b,"),
            Dn(2005, "cn=carol", "o=x,ou=axb,"), Dn(2006, "cn=o'brien", "o=x,ou=axb,"),
            Dn(2007, "cn=a\\b", "o=x,ou=axb,")});
  // attrseq: the values' sequence in the order listed here.
  BulkLoad(logon, "ds_attrstore", {"entryid", "attrseq", "attrname", "attrval", "attrkind", "attrver"},
           WithSequence({Val(500, "krvxentrydn", "cn=catalogs,o=x", "u"), Val(1000, "krvxentrydn", "o=x", "u"),
            Val(1000, "objectclass", "top", "u"), Val(1000, "objectclass", "organization", "u"),
            Val(1000, "o", "x", "u"), Val(2001, "krvxentrydn", "ou=a_b,o=x", "u"),
            Val(2001, "objectclass", "top", "u"), Val(2001, "objectclass", "organizationalunit", "u"),
            Val(2002, "krvxentrydn", "ou=axb,o=x", "u"), Val(2002, "objectclass", "top", "u"),
            Val(2002, "objectclass", "organizationalunit", "u"),
            // Rows of two entries interleaved: only ORDER BY puts each entry's rows together.
            Val(2004, "krvxentrydn", "cn=Bob,ou=a_b,o=x", "u"), Val(2003, "krvxentrydn", "cn=Alice,ou=a_b,o=x", "u"),
            Val(2003, "objectclass", "top", "u"), Val(2004, "objectclass", "top", "u"),
            Val(2003, "objectclass", "person", "u"), Val(2004, "objectclass", "person", "u"),
            Val(2003, "cn", "Alice", "u", "1^20240101^srv1"), Val(2003, "sn", "Smith", "u"),
            Val(2003, "createtimestamp", "20240101", "o"), Val(2004, "cn", "Bob", "u"),
            Val(2004, "cn", "Bobby", "t", "2^20240102^srv1"), Val(2004, "sn", "Jones", "u"),
            Val(2005, "krvxentrydn", "cn=Carol,ou=axb,o=x", "u"), Val(2005, "objectclass", "top", "u"),
            Val(2005, "objectclass", "person", "u"), Val(2005, "cn", "Carol", "u"), Val(2005, "cn", "Caz", "u"),
            Val(2005, "sn", "Smith", "u"), Val(2005, "description", nullptr, "u"),
            Val(2005, "auditinfo", "seen", "a"), Val(2006, "krvxentrydn", "cn=O'Brien,ou=axb,o=x", "u"),
            Val(2006, "objectclass", "top", "u"), Val(2006, "objectclass", "person", "u"),
            Val(2006, "cn", "O'Brien", "u"), Val(2007, "krvxentrydn", "cn=a\\b,ou=axb,o=x", "u")}));
  BulkLoad(logon, "ct_cn", {"entryid", "attrvalue"},
           {Cat(2003, "alice"), Cat(2004, "bob"), Cat(2005, "carol"), Cat(2005, "caz"), Cat(2006, "o'brien")});
  BulkLoad(logon, "ct_sn", {"entryid", "attrvalue"}, {Cat(2003, "smith"), Cat(2004, "jones"), Cat(2005, "smith")});
  BulkLoad(logon, "ct_objectclass", {"entryid", "attrvalue"},
           {Cat(1000, "top"), Cat(1000, "organization"), Cat(2001, "top"), Cat(2001, "organizationalunit"),
            Cat(2002, "top"), Cat(2002, "organizationalunit"), Cat(2003, "top"), Cat(2003, "person"),
            Cat(2004, "top"), Cat(2004, "person"), Cat(2005, "top"), Cat(2005, "person"), Cat(2006, "top"),
            Cat(2006, "person")});
  BulkLoad(logon, "ds_battrstore", {"entryid", "attrname", "attrval"},
           {{V::Int(2003), V::Text("jpegphoto"), V::Binary("photo-one")},
            {V::Int(2003), V::Text("jpegphoto"), V::Binary("photo-two'")},
            {V::Int(2005), V::Text("jpegphoto"), V::Binary("other")}});
  const std::vector<std::string_view> logColumns = {"chg_no", "chg_seq", "target_dn", "type", "change",
                                                    "op_time", "server", "krvxguid", "krvxparentguid",
                                                    "retry_cnt"};
  BulkLoad(logon, "vmq_chg_log", logColumns,
           {Chg(10, 2, "cn=a,o=x", "add", "line2", "20240101", "srv1", "g1", "p1", 0),
            Chg(10, 1, "cn=a,o=x", "add", "line1", "20240101", "srv1", "g1", "p1", 0),
            Chg(12, 1, "cn=c,o=x", "delete", "gone", "20240103", "srv1", "g3", "p3", -1),
            Chg(11, 1, "cn=b,o=x", "modify", "replace: sn", "20240102", "srv1", nullptr, nullptr, 0),
            Chg(9, 1, "cn=d,o=x", "add", "old", "20231231", "srv2", "g4", "p4", 0)});
  BulkLoad(logon, "mrx_chg_log", logColumns,
           {Chg(21, 1, "cn=n,o=x", "add", "m2", "20240106", "srv9", "gn", "pn", -1),
            Chg(20, 1, "cn=m,o=x", "add", "m1", "20240105", "srv9", "gm", "pm", 0)});
  BulkLoad(logon, "vmq_chg_stat", {"supplier", "consumer", "chg_no"},
           {{V::Text("s1"), V::Text("c1"), V::Int(5)}, {V::Text("s2"), V::Text("c1"), V::Int(7)},
            {V::Text("s1"), V::Text("c2"), V::Int(3)}});
  BulkLoad(logon, "system.vmq_instance", {"key0", "key1", "roleid"},
           {{V::Text("0011AABB"), V::Text("CCDD"), V::Text("vmq_server")},
            {V::Text("EE"), V::Text("FF"), V::Text("other")}});
  ASSERT_EQ(dbcCommit(logon), kDbOk) << dbtest::ErrorOf(*logon);
}

std::vector<std::string> EntryIds(const std::vector<std::string>& rows) {
  std::set<long> ids;
  for (const std::string& r : rows) ids.insert(std::stol(r.substr(0, r.find('|'))));
  std::vector<std::string> out;
  for (long id : ids) out.push_back(std::to_string(id));
  return out;
}

void RunShapes(Engine engine) {
  dbtest::TempDir dir;
  DbLogon logon{};
  ASSERT_NO_FATAL_FAILURE(dbtest::OpenStore(engine, dir, &logon));
  if (logon.session == nullptr) return;  // skipped
  ASSERT_NO_FATAL_FAILURE(LoadFixture(&logon, engine));
  for (const Shape& s : Shapes()) {
    SCOPED_TRACE(std::string(dbtest::EngineName(engine)) + " shape " + s.name);
    DbRc rc = kDbOk;
    std::vector<std::string> rows = dbtest::QueryRows(&logon, s.sql, s.binds, s.columns, &rc);
    ASSERT_EQ(rc, kDbOk) << dbtest::ErrorOf(logon);
    if (s.orderedById) {
      for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_LE(std::stol(rows[i - 1]), std::stol(rows[i])) << "rows not ordered by entry id";
      }
    }
    std::vector<std::string> expected = s.rows;
    switch (s.expect) {
      case Expect::kOneRow:
        EXPECT_EQ(rows.size(), 1u);
        continue;
      case Expect::kEntryIds:
        rows = EntryIds(rows);
        break;
      case Expect::kRows:
        std::sort(rows.begin(), rows.end());
        std::sort(expected.begin(), expected.end());
        break;
      case Expect::kOrderedRows:
        break;
    }
    EXPECT_EQ(rows, expected);
  }
  dbcLogoff(&logon);
}

TEST(SqlShapes, TranslationForEachEngine) {
  for (const Shape& s : Shapes()) {
    SCOPED_TRACE(s.name);
    for (auto [dialect, expected] : {std::pair{SqlDialect::kSqlite, s.sqlite}, std::pair{SqlDialect::kPostgres, s.pg}}) {
      SqlTranslation out;
      std::string error;
      ASSERT_TRUE(sqlTranslate(s.sql, dialect, &out, &error)) << error;
      EXPECT_EQ(out.text, expected);
    }
  }
}

TEST(SqlShapes, RowsOnSqlite) { RunShapes(Engine::kSqlite); }

TEST(SqlShapes, RowsOnPostgres) { RunShapes(Engine::kPostgres); }

}  // namespace
