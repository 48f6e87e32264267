// Filter-to-SQL translation: exact statement texts, bind tables and DN values
// for the shapes of filters the store search meets, over a registry built by
// hand (no schema parser, no store).
#include "korvex/gsldr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvex/gslsffi.h"
#include "korvex/gslsfsch.h"
#include "korvex/gsluf.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"
#include "platform/sqldialect.h"
#include "unit/registry_fixture.h"

namespace {

// Gives FilterPtr the library's own release function, so a test that leaves early through a failed
// ASSERT still frees its filter tree.
struct FilterDeleter {
  void operator()(Filter* f) const { gslffiDFilterFree(f); }
};
using FilterPtr = std::unique_ptr<Filter, FilterDeleter>;

using Binds = std::vector<std::pair<std::string, std::string>>;

// Pieces of the statements, as the store layer writes them.
constexpr char kHintEntryList[] =
    "/*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(dn EP_DN) ORDERED */";
// Same hints as kHintEntryList except for the index on dn: PN_DN in place of EP_DN. The translator
// switches to it when the membership test is NOT IN.
constexpr char kHintParent[] =
    "/*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(dn PN_DN) ORDERED */";
// Two branches, because the pattern on parentdn finds only the entries below the base, never the
// base itself. For the base "ou=people,o=example" the first branch is given
// "o=example,ou=people,%", and the second finds the base row by rdn "ou=people" and parentdn
// "o=example,".
constexpr char kSubtree[] =
    R"((dn.parentdn like :bdn ESCAPE '\' OR (dn.rdn = :rdn AND dn.parentdn = :pdn)))";
// The clause expected when the caller passes a null attribute list.
constexpr char kUserOnly[] = "AND store.attrkind = 'u'";
// Expected when both kinds are wanted without a filter on names, as when a name list is too long
// for its slots.
constexpr char kAllKinds[] = "AND store.attrkind IN ('u','o')";
// The text has four name slots however many names were asked for, so a shorter list has to be
// padded; AttributeNameListFillsFourSlots shows with what.
constexpr char kNamed[] =
    "AND store.attrkind IN ('u','o') AND store.attrname in (:an0, :an1, :an2, :an3)";

// The general statement around a condition.
std::string General(const std::string& condition, const char* clause = kUserOnly,
                    bool negated = false, const char* scope = kSubtree) {
  // Negation changes two places together, the dn hint and IN against NOT IN, so one flag drives
  // both. Blanks are part of the expected text, the double one before FROM included, because the
  // tests compare whole strings.
  return std::string("SELECT ") + (negated ? kHintParent : kHintEntryList) +
         " dn.entryid,store.attrname, NVL(store.attrval,' ')  FROM ct_dn dn, ds_attrstore store "
         "WHERE " +
         (negated ? "dn.entryid NOT IN ( " : "dn.entryid IN ( ") + condition + " ) AND ( " + scope +
         " ) AND dn.entryid = store.entryid AND dn.entryid >= :entryThreshold " + clause +
         " ORDER BY store.entryid, store.attrseq";
}

// The right-hand side brings its own leading blank, which yields the double blank the translator
// writes: Term("cn", " = :0") ends in "at1.attrvalue  = :0". It describes a single term standing
// alone; terms inside an AND or OR have other aliases and spacing and are spelled out in the
// tests.
std::string Term(const char* type, const std::string& rhs) {
  return std::string("SELECT /*+ INDEX( at1 VA_") + type + " ) */ at1.entryid FROM CT_" + type +
         " at1 WHERE at1.attrvalue " + rhs;
}

// Every test gets a fresh registry and connection. A translation leaves its results in two places:
// the statement in the caller's buffer, and the bind table and DN values in the connection.
// Translate copies the first two into a Result, while the DN values are read from connection_ and
// must be checked before the next translation in the same test replaces them.
class GsldrTest : public testing::Test {
 protected:
  // Defining a type and cataloguing it are separate steps, and the refusal tests depend on the
  // difference: "o" is defined but not indexed. givenname has no rule of its own and names "name"
  // as its parent, so its values normalize only through the chain.
  GsldrTest() : connection_(new StoreConnection()) {
    registry_.AddStandard();
    registry_.Add("givenname", MR_NONE, "name");
    registry_.Add("x-y", MR_CASEIGNORE);
    registry_.Add(kLongName, MR_CASEIGNORE);
    // "x-y" and "CN" are indexed on purpose: their refusal then comes from the form of the name
    // and not from an absent catalog.
    for (const char* name : {"objectclass", "cn", "sn", "givenname", "uidnumber", "description",
                             "telephonenumber", "mail", "member", "norule", "x-y", "CN", kLongName})
      registry_.Index(name);
  }

  // binds is filled only on success, so an empty list after a failure says nothing about the
  // connection's table.
  struct Result {
    gslstatus status = 0;
    std::string sql;
    Binds binds;
  };

  // Translates text (or the given tree) as the subtree fetch of the base
  // "ou=people,o=example" would, unless told otherwise.
  Result Translate(Filter* filter, const char* const* attrList = nullptr, int32_t scope = 2,
                   const char* baseDn = "ou=people,o=example",
                   const char* parentDn = "o=example,ou=people,%", int32_t audit = 0,
                   int32_t version = 0) {
    char statement[kFilterSqlSize];
    // Filled with a byte other than NUL so that the check for an empty statement after a failure
    // proves the translator cleared the buffer itself.
    std::memset(statement, 'x', sizeof statement);
    Result r;
    r.status = gsldra_filter2Sql(connection_.get(), registry_.backend(), filter, attrList, baseDn,
                                 parentDn, scope, statement, audit, version);
    r.sql = statement;
    if (r.status == GSL_SUCCESS) {
      // Only name slots and term values are in this table. The scope placeholders :bdn, :rdn and
      // :pdn are served by separate fields of the connection, and for that reason appear in no
      // expected Binds.
      for (int32_t i = 0; i < connection_->bindCount; ++i)
        r.binds.emplace_back(connection_->bindTable[i].name, connection_->bindTable[i].value);
      // Every statement must be one the client can run on both engines.
      for (SqlDialect dialect : {SqlDialect::kSqlite, SqlDialect::kPostgres}) {
        SqlTranslation translated;
        std::string error;
        EXPECT_TRUE(sqlTranslate(r.sql, dialect, &translated, &error)) << error << "\n" << r.sql;
      }
    } else {
      // Callers can therefore rely on the buffer after an error: it never holds a half-built
      // statement.
      EXPECT_EQ(r.sql, "") << "a failed translation leaves no statement";
    }
    return r;
  }
  Result Translate(const char* text, const char* const* attrList = nullptr, int32_t scope = 2,
                   const char* baseDn = "ou=people,o=example",
                   const char* parentDn = "o=example,ou=people,%", int32_t audit = 0,
                   int32_t version = 0) {
    // The tree lives only for this call. A test that needs to look at the filter afterwards, or to
    // change it first, has to parse it itself and use the other overload.
    FilterPtr f(gslfsfAStr2Filter(text));
    EXPECT_NE(f, nullptr) << text;
    // The default Result has status 0, so it is the EXPECT above that makes an unparsable text
    // fail the test.
    if (f == nullptr) return {};
    return Translate(f.get(), attrList, scope, baseDn, parentDn, audit, version);
  }

  // Each term on this type puts the name into the statement twice, in the index hint and in the
  // table name, so a few terms are enough to reach the size limit of the statement.
  static constexpr const char* kLongName =
      "attributewithaverylongnamethatstillfitsthecatalogueruleaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

  TestRegistry registry_;
  std::unique_ptr<StoreConnection> connection_;
};

// An AND of plain terms becomes one query: each operand gets a table alias in order (cn is at1, sn
// is at2), and the later one is tied to the first by entryid. The statement is written out here in
// full and so pins the frame that General rebuilds for other tests.
TEST_F(GsldrTest, WorkedExampleIsOneJoinInsideTheSubtreeStatement) {
  const Result r = Translate("(&(cn=a*)(sn=b))");
  ASSERT_EQ(r.status, GSL_SUCCESS);
  EXPECT_EQ(r.sql,
            "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(dn EP_DN) "
            "ORDERED */ dn.entryid,store.attrname, NVL(store.attrval,' ')  FROM ct_dn dn, "
            "ds_attrstore store WHERE dn.entryid IN ( SELECT /*+ INDEX( at1 VA_cn ) INDEX( at2 "
            "VA_sn ) */ at1.entryid FROM CT_cn at1, CT_sn at2  WHERE at1.attrvalue  like :0 "
            "ESCAPE '\\' AND at2.attrvalue  = :1 AND at2.entryid = at1.entryid ) AND ( "
            "(dn.parentdn like :bdn ESCAPE '\\' OR (dn.rdn = :rdn AND dn.parentdn = :pdn)) ) AND "
            "dn.entryid = store.entryid AND dn.entryid >= :entryThreshold AND store.attrkind = "
            "'u' ORDER BY store.entryid, store.attrseq");
  // The star of "a*" has become the LIKE wildcard, and slots are numbered in the order of the
  // terms.
  EXPECT_EQ(r.binds, (Binds{{":0", "a%"}, {":1", "b"}}));
  // The pattern comes from the caller, while rdn and pdn are derived from the base DN: its first
  // component, and the remaining ones in reversed order with a closing comma.
  EXPECT_STREQ(connection_->bdnValue, "o=example,ou=people,%");
  EXPECT_STREQ(connection_->rdnValue, "ou=people");
  EXPECT_STREQ(connection_->pdnValue, "o=example,");
}

// A filter that every entry satisfies needs no membership subquery, so the statement has the scope
// alone as its restriction and no term value is bound. Two spellings take this path here:
// "objectclass=*" and "(objectclass=TOP)".
TEST_F(GsldrTest, ObjectclassShortcutReadsNoCatalog) {
  // The export's own statement: subtree, all user and operational values.
  Result r = Translate("objectclass=*", NO_ATTR_LIST);
  ASSERT_EQ(r.status, GSL_SUCCESS);
  EXPECT_EQ(r.sql,
            "SELECT  /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(DN PN_DN) "
            "ORDERED */ store.entryid, store.AttrName, NVL(store.AttrVal,' ')  FROM CT_DN dn, "
            "ds_attrstore store WHERE (dn.parentdn like :bdn ESCAPE '\\' OR (dn.rdn = :rdn AND "
            "dn.parentdn = :pdn)) AND dn.entryid = store.entryid AND dn.entryid >= "
            ":entryThreshold AND store.attrkind IN ('u','o') ORDER BY store.entryid, store.attrseq");
  EXPECT_TRUE(r.binds.empty());

  // One level with a name list, as the index-data mode asks: the list is
  // fed with the filter's own type as well.
  const char* names[] = {"uid", "mail", nullptr};
  // Scope 1 leaves only the equality on parentdn, with no branch for the base itself, and the last
  // argument adds the AttrVer column to the select list.
  r = Translate("(objectclass=TOP)", names, 1, "ou=people,o=example", "o=example,ou=people,", 0, 1);
  ASSERT_EQ(r.status, GSL_SUCCESS);
  EXPECT_EQ(r.sql,
            "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(DN PN_DN) "
            "ORDERED */ store.entryid, store.AttrName, NVL(store.AttrVal,' ') , "
            "NVL(store.AttrVer,' ') FROM CT_DN dn, ds_attrstore store WHERE dn.parentdn = :pdn "
            "AND dn.entryid = store.entryid AND dn.entryid >= :entryThreshold AND store.attrkind "
            "IN ('u','o') AND store.attrname in (:an0, :an1, :an2, :an3) ORDER BY store.entryid, store.attrseq");
  // uid may appear here although it is not catalogued: names in the list are compared with
  // store.attrname and need no table of their own. The DN's name, the two listed names and the
  // filter's type fill the four slots exactly.
  EXPECT_EQ(
      r.binds,
      (Binds{{":an0", "krvxentrydn"}, {":an1", "uid"}, {":an2", "mail"}, {":an3", "objectclass"}}));
  // For one level :pdn is the base in its parent form, whereas for a subtree it is the parent of
  // the base ("o=example," above). The same placeholder means different things by scope.
  EXPECT_STREQ(connection_->pdnValue, "o=example,ou=people,");

  // The comparisons are exact: these take the general path.
  r = Translate("(objectclass=top)");
  ASSERT_EQ(r.status, GSL_SUCCESS);
  EXPECT_EQ(r.sql, General(Term("objectclass", " = :0")));
  EXPECT_EQ(r.binds, (Binds{{":0", "top"}}));
  // The capital C misses the shortcut, and the general path refuses the name as well.
  EXPECT_EQ(Translate("(objectClass=*)").status, GSL_NOT_TRANSLATABLE);
}

// Runs single terms through normalization by the rule of their type. The value must come out as a
// bind, never as text in the statement, so the SQL of two equality terms on one type is identical.
TEST_F(GsldrTest, ValueTermsBindNormalizedValues) {
  struct Case {
    const char* filter;
    const char* rhs;
    const char* value;
  };
  // In a substring term each star becomes a percent sign after the pieces are escaped, which keeps
  // the two apart: "50%*off" has a literal percent, bound as "\%", followed by the wildcard,
  // giving "50\%%off". An empty middle piece still contributes its percent, so "ab**gh" gives
  // "ab%%gh".
  const Case cases[] = {
      {"(cn=  John   SMITH )", " = :0", "john smith"},
      {"(description=Head  Of Sales)", " = :0", "Head Of Sales"},  // exact rule keeps case
      {"(telephonenumber=+1 555-0100)", " = :0", "+15550100"},
      {"(sn<=Miller)", " <= :0", "miller"},
      // Integer values are bound as text, exactly as they stand.
      {"(uidnumber>=1000)", " >= :0", "1000"},
      // Substrings: normalized pieces, every middle piece, LIKE characters
      // escaped.
      {"(cn=AB*yz)", R"( like :0 ESCAPE '\')", "ab%yz"},
      {"(cn=ab*cd*ef*gh)", R"( like :0 ESCAPE '\')", "ab%cd%ef%gh"},
      {"(cn=ab**gh)", R"( like :0 ESCAPE '\')", "ab%%gh"},
      {"(cn=Ab  C *)", R"( like :0 ESCAPE '\')", "ab c%"},
      {"(cn=a_b*)", R"( like :0 ESCAPE '\')", R"(a\_b%)"},
      {"(cn=50%*off)", R"( like :0 ESCAPE '\')", R"(50\%%off)"},
      {R"((cn=a\5c*))", R"( like :0 ESCAPE '\')", R"(a\\5c%)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    FilterPtr f(gslfsfAStr2Filter(c.filter));
    ASSERT_NE(f, nullptr);
    // Parsed outside Translate because the type is needed below to build the expected term.
    const Result r = Translate(f.get());
    ASSERT_EQ(r.status, GSL_SUCCESS);
    EXPECT_EQ(r.sql, General(Term(f->ava.type, c.rhs)));
    EXPECT_EQ(r.binds, (Binds{{":0", c.value}}));
  }
}

// The translation of >= writes into the caller's filter: "A*" is left as "A%" in the tree, and
// only the bound value is lower-cased. Code that translates a tree and uses it again afterwards
// sees the changed value.
TEST_F(GsldrTest, GreaterOrEqualRewritesTheFiltersWildcards) {
  FilterPtr f(gslfsfAStr2Filter("(sn>=A*)"));
  ASSERT_NE(f, nullptr);
  const Result r = Translate(f.get());
  ASSERT_EQ(r.status, GSL_SUCCESS);
  EXPECT_EQ(r.binds, (Binds{{":0", "a%"}}));
  EXPECT_STREQ(f->ava.value.bv_val, "A%");
}

// Checks that a pattern without an initial piece begins with a wildcard: "x*cd*ef*yz" without its
// "x" gives "%cd%ef%yz". In the join the index hint then moves from VA_cn to EV_cn, since a value
// index cannot narrow a search whose first characters are unknown.
TEST_F(GsldrTest, SubstringPiecesBuiltByOtherProducers) {
  // The parser always gives an initial piece; trees made elsewhere may not.
  struct Case {
    const char* filter;  // a substring term whose initial piece is dropped
    const char* value;
    const char* index;  // the index the AND join names for it
  };
  const Case cases[] = {
      {"(cn=x*cd*)", "%cd%", "EV_cn"},
      {"(cn=x*yz)", "%yz", "EV_cn"},
      {"(cn=x*cd*ef*yz)", "%cd%ef%yz", "EV_cn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    FilterPtr f(gslfsfAStr2Filter((std::string("(&(sn=s)") + c.filter + ")").c_str()));
    ASSERT_NE(f, nullptr);
    // The substring term is the second operand of the AND, after sn=s, so its alias is at2 and its
    // value takes slot :1.
    Filter* sub = f->children->next;
    gslumfFree(nullptr, sub->sub.initial);
    // The pointer must be cleared after the free: null is what tells the translator that there is
    // no initial piece, and the tree is still to be released by FilterPtr.
    sub->sub.initial = nullptr;
    const Result r = Translate(f.get());
    ASSERT_EQ(r.status, GSL_SUCCESS);
    EXPECT_EQ(r.sql, General(std::string("SELECT /*+ INDEX( at1 VA_sn ) INDEX( at2 ") + c.index +
                             " ) */ at1.entryid FROM CT_sn at1, CT_cn at2  WHERE at1.attrvalue  = "
                             ":0 AND at2.attrvalue  like :1 ESCAPE '\\' AND at2.entryid = "
                             "at1.entryid"));
    EXPECT_EQ(r.binds, (Binds{{":0", "s"}, {":1", c.value}}));
  }
}

// Names and term values share one bind table and names go first, so the number of the first value
// shows what became of the list: :4 when the four name slots are in use, :0 when they are not.
TEST_F(GsldrTest, AttributeNameListFillsFourSlots) {
  // A list that fits: the first term value takes slot 4.
  const char* two[] = {"cn", "SN", nullptr};
  Result r = Translate("(cn=x)", two);
  ASSERT_EQ(r.status, GSL_SUCCESS);
  EXPECT_EQ(r.sql, General(Term("cn", " = :4"), kNamed));
  // "SN" is stored in lower case, and the filter's own cn is already listed. That makes three
  // names, and the DN's name is repeated to fill the fourth slot.
  EXPECT_EQ(r.binds, (Binds{{":an0", "krvxentrydn"},
                            {":an1", "cn"},
                            {":an2", "sn"},
                            {":an3", "krvxentrydn"},
                            {":4", "x"}}));

  // A list whose first entry is null: the entry's DN, the filter's types,
  // and the DN again.
  const char* none[] = {nullptr};
  // A list that is present but empty is different from a null list pointer, which would give the
  // clause for user attributes and no name slots.
  r = Translate("(&(cn=a)(sn=b))", none);
  ASSERT_EQ(r.status, GSL_SUCCESS);
  EXPECT_EQ(r.binds, (Binds{{":an0", "krvxentrydn"},
                            {":an1", "cn"},
                            {":an2", "sn"},
                            {":an3", "krvxentrydn"},
                            {":4", "a"},
                            {":5", "b"}}));

  // dn is no stored name; with three others and the filter's a fifth name
  // does not fit, so every name is read and the name slots are dropped.
  const char* four[] = {"dn", "cn", "sn", "mail", nullptr};
  r = Translate("(uid=*)", four);
  EXPECT_EQ(r.status, GSL_NOT_TRANSLATABLE);  // uid is not catalogued
  r = Translate("(givenname=g)", four);
  ASSERT_EQ(r.status, GSL_SUCCESS);
  // The DN's name, cn, sn and mail take the four slots, so givenname would be the fifth. Dropping
  // the names widens the read to all attributes instead of losing one that was asked for, and the
  // value slots start at :0 again.
  EXPECT_EQ(r.sql, General(Term("givenname", " = :0"), kAllKinds));
  EXPECT_EQ(r.binds, (Binds{{":0", "g"}}));
  // Repeats of a name (also of the filter's type) take no slot.
  const char* repeats[] = {"dn", "cn", "sn", "mail", "cn", nullptr};
  r = Translate("(sn=b)", repeats);
  ASSERT_EQ(r.status, GSL_SUCCESS);
  // Nothing is left over here: the filter's sn and the second cn are found among the four names,
  // so the list just fits.
  EXPECT_EQ(r.sql, General(Term("sn", " = :4"), kNamed));

  // The audit log reads kind 'a' and no name list at all.
  r = Translate("(cn=x)", two, 2, "cn=auditlog", "cn=auditlog,%", 1);
  ASSERT_EQ(r.status, GSL_SUCCESS);
  EXPECT_NE(r.sql.find(" AND store.attrkind = 'a' ORDER BY store.entryid, store.attrseq"), std::string::npos);
  EXPECT_EQ(r.binds, (Binds{{":0", "x"}}));
}

// Tests the step that fills the name slots, without a translation around it.
TEST_F(GsldrTest, AttributeNameFunctionsDirectly) {
  StoreConnection* c = connection_.get();
  // Both calls succeed without taking a slot, so a caller can pass a list entry on without testing
  // it for null or "dn" first.
  EXPECT_EQ(gsldrbz_AddType(c, "DN", 4), GSL_SUCCESS);
  EXPECT_EQ(gsldrbz_AddType(c, nullptr, 4), GSL_SUCCESS);
  EXPECT_EQ(c->bindCount, 0);
  // Five calls but four slots: "A" equals "a" when case is ignored.
  for (const char* name : {"a", "b", "A", "c", "d"}) EXPECT_EQ(gsldrbz_AddType(c, name, 4), 0);
  EXPECT_EQ(c->bindCount, 4);
  EXPECT_EQ(gsldrbz_AddType(c, "e", 4), GSL_SIZE_LIMIT);
  // The count moves past the limit even though the name was refused. After GSL_SIZE_LIMIT it is no
  // longer the number of usable slots, and the caller has to reset it.
  EXPECT_EQ(c->bindCount, 5);
  EXPECT_STREQ(c->bindTable[3].name, ":an3");
  EXPECT_STREQ(c->bindTable[3].value, "d");
}

// Only bdnValue is used with LIKE, so it alone is escaped; rdnValue and pdnValue are compared with
// = and must keep the characters of the DN as they are.
TEST_F(GsldrTest, ScopeValues) {
  struct Case {
    const char* base;
    const char* pattern;  // as the fetch builds it, not escaped
    const char* bdn;
    const char* rdn;
    const char* pdn;
  };
  // In the case with "\2c" the escaped comma does not end the first component, so rdn is the whole
  // "ou=100%\2c b". In the pattern its percent and backslash are each escaped, while the closing
  // percent stays a wildcard. The empty base gives the bare pattern "%", which every parentdn
  // matches.
  const Case cases[] = {
      {"ou=people,o=example", "o=example,ou=people,%", "o=example,ou=people,%", "ou=people",
       "o=example,"},
      // A base without parent: its parent form is " ,".
      {"o=example", "o=example,%", "o=example,%", "o=example", " ,"},
      // No character of a DN is a wildcard.
      {"ou=a_b,o=x", "o=x,ou=a_b,%", R"(o=x,ou=a\_b,%)", "ou=a_b", "o=x,"},
      {R"(ou=100%\2c b,o=x)", R"(o=x,ou=100%\2c b,%)", R"(o=x,ou=100\%\\2c b,%)", R"(ou=100%\2c b)",
       "o=x,"},
      {"", "%", "%", "", " ,"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    const Result r = Translate("(cn=x)", nullptr, 2, c.base, c.pattern);
    ASSERT_EQ(r.status, GSL_SUCCESS);
    EXPECT_STREQ(connection_->bdnValue, c.bdn);
    EXPECT_STREQ(connection_->rdnValue, c.rdn);
    EXPECT_STREQ(connection_->pdnValue, c.pdn);
  }
}

// Covers the ways a NOT is expressed. On top of the filter it turns the membership into NOT IN; on
// a term inside an AND or OR it is an outer join, marked (+), that keeps the rows where the joined
// entryid is NULL; on a whole AND or OR among combined parts it is a NOT IN over ct_dn.
TEST_F(GsldrTest, NegationAndJoins) {
  struct Case {
    const char* filter;
    // The text inside the membership parentheses only. A NOT on top of the filter is not visible
    // in it and is given by the negated field.
    std::string condition;
    Binds binds;
    bool negated = false;  // the membership is NOT IN
  };
  // A join selects the entryid of its anchor, the first operand that is not negated: in
  // "(&(!(cn=x))(sn=y))" that is at2. When all operands are negated there is no such table, and
  // CT_DN joins as dn to supply the ids. Slot numbers run on through all parts of a combined
  // statement, in the order of the filter.
  const std::vector<Case> cases = {
      {"(!(cn=x))", Term("cn", " = :0"), {{":0", "x"}}, true},
      {"(!(!(cn=x)))", Term("cn", " = :0"), {{":0", "x"}}},
      {"(!(cn=*))", "SELECT /*+ INDEX( at1 EV_cn ) */ at1.entryid FROM CT_cn at1", {}, true},
      {"(&(!(cn=x))(sn=y))",
       "SELECT /*+ INDEX( at1 VA_cn ) INDEX( at2 VA_sn ) */ at2.entryid FROM CT_cn at1, CT_sn "
       "at2  WHERE at1.attrvalue (+)  = :0 AND at2.entryid = at1.entryid (+) AND at1.entryid is "
       "NULL AND at2.attrvalue  = :1",
       {{":0", "x"}, {":1", "y"}}},
      {"(&(!(cn=x))(!(sn=y)))",
       "SELECT /*+ INDEX( dn EP_DN) INDEX( at1 VA_cn ) INDEX( at2 VA_sn ) */ dn.entryid FROM "
       "CT_DN dn, CT_cn at1, CT_sn at2  WHERE at1.attrvalue (+)  = :0 AND dn.entryid = "
       "at1.entryid (+) AND at1.entryid is NULL AND at2.attrvalue (+)  = :1 AND dn.entryid = "
       "at2.entryid (+) AND at2.entryid is NULL",
       {{":0", "x"}, {":1", "y"}}},
      {"(&(!(cn=*))(!(sn=y)))",
       "SELECT /*+ INDEX( dn EP_DN) INDEX( at1 VA_cn ) INDEX( at2 VA_sn ) */ dn.entryid FROM "
       "CT_DN dn, CT_cn at1, CT_sn at2  WHERE dn.entryid = at1.entryid (+) AND at1.entryid is "
       "NULL AND at2.attrvalue (+)  = :0 AND dn.entryid = at2.entryid (+) AND at2.entryid is "
       "NULL",
       {{":0", "y"}}},
      // A presence anchor adds no condition of its own.
      {"(&(cn=*)(sn=x)(!(givenname=*)))",
       "SELECT /*+ INDEX( at1 VA_cn ) INDEX( at2 VA_sn ) INDEX( at3 VA_givenname ) */ "
       "at1.entryid FROM CT_cn at1, CT_sn at2, CT_givenname at3  WHERE at2.attrvalue  = :0 AND "
       "at2.entryid = at1.entryid AND at1.entryid = at3.entryid (+) AND at3.entryid is NULL",
       {{":0", "x"}}},
      {"(&(cn=*))", "SELECT /*+ INDEX( at1 VA_cn ) */ at1.entryid FROM CT_cn at1   ", {}},
      // Double negation inside a join is the term itself, and may anchor it.
      {"(&(!(!(cn=x)))(sn=y))",
       "SELECT /*+ INDEX( at1 VA_cn ) INDEX( at2 VA_sn ) */ at1.entryid FROM CT_cn at1, CT_sn "
       "at2  WHERE at1.attrvalue  = :0 AND at2.attrvalue  = :1 AND at2.entryid = at1.entryid",
       {{":0", "x"}, {":1", "y"}}},
      {"(|(cn=a)(!(sn=b)))",
       "SELECT /*+ INDEX( at1 VA_cn ) */ entryid FROM CT_cn at1 WHERE attrValue  = :0 UNION "
       "SELECT dn.entryid FROM CT_dn dn, CT_sn at1 WHERE at1.attrValue (+)  = :1 AND dn.entryid "
       "= at1.entryid (+) AND at1.entryid is NULL ",
       {{":0", "a"}, {":1", "b"}}},
      {"(|(sn=*)(!(cn=*)))",
       "SELECT /*+ INDEX( pr1 EV_sn ) */ entryid FROM CT_sn pr1  UNION SELECT dn.entryid FROM "
       "CT_dn dn, CT_cn at1 WHERE dn.entryid = at1.entryid (+) AND at1.entryid is NULL ",
       {}},
      // Deeper filters: parts in parentheses joined by INTERSECT and UNION.
      {"(&(cn=a)(|(sn=b)(sn=c)))",
       " (" + Term("cn", " = :0") +
           ") INTERSECT (SELECT /*+ INDEX( at1 VA_sn ) */ entryid FROM CT_sn at1 WHERE attrValue "
           " = :1 UNION SELECT /*+ INDEX( at1 VA_sn ) */ entryid FROM CT_sn at1 WHERE attrValue  "
           "= :2)",
       {{":0", "a"}, {":1", "b"}, {":2", "c"}}},
      {"(|(cn=a)(&(sn=b)(givenname=c)))",
       " (" + Term("cn", " = :0") +
           ") UNION (SELECT /*+ INDEX( at1 VA_sn ) INDEX( at2 VA_givenname ) */ at1.entryid FROM "
           "CT_sn at1, CT_givenname at2  WHERE at1.attrvalue  = :1 AND at2.attrvalue  = :2 AND "
           "at2.entryid = at1.entryid)",
       {{":0", "a"}, {":1", "b"}, {":2", "c"}}},
      {"(!(&(|(cn=a)(&(sn=b)(objectclass=c)))))",
       " ((  (" + Term("cn", " = :0") +
           ") UNION (SELECT /*+ INDEX( at1 VA_sn ) INDEX( at2 VA_objectclass ) */ at1.entryid "
           "FROM CT_sn at1, CT_objectclass at2  WHERE at1.attrvalue  = :1 AND at2.attrvalue  = :2 "
           "AND at2.entryid = at1.entryid) ))",
       {{":0", "a"}, {":1", "b"}, {":2", "c"}},
       true},
      // A negated OR inside a deeper filter excludes the union's ids.
      {"(|(&(cn=a)(sn=b))(!(|(sn=c)(cn=d))))",
       " (SELECT /*+ INDEX( at1 VA_cn ) INDEX( at2 VA_sn ) */ at1.entryid FROM CT_cn at1, CT_sn "
       "at2  WHERE at1.attrvalue  = :0 AND at2.attrvalue  = :1 AND at2.entryid = at1.entryid) "
       "UNION (SELECT dnx.entryid FROM ct_dn dnx WHERE dnx.entryid NOT IN ( SELECT /*+ INDEX( at1 "
       "VA_sn ) */ entryid FROM CT_sn at1 WHERE attrValue  = :2 UNION SELECT /*+ INDEX( at1 VA_cn "
       ") */ entryid FROM CT_cn at1 WHERE attrValue  = :3 ))",
       {{":0", "a"}, {":1", "b"}, {":2", "c"}, {":3", "d"}}},
      {"(&(|(cn=a)(sn=b))(!(&(sn=c)(cn=d))))",
       " (SELECT /*+ INDEX( at1 VA_cn ) */ entryid FROM CT_cn at1 WHERE attrValue  = :0 UNION "
       "SELECT /*+ INDEX( at1 VA_sn ) */ entryid FROM CT_sn at1 WHERE attrValue  = :1) INTERSECT "
       "(SELECT dnx.entryid FROM ct_dn dnx WHERE dnx.entryid NOT IN ( SELECT /*+ INDEX( at1 VA_sn "
       ") INDEX( at2 VA_cn ) */ at1.entryid FROM CT_sn at1, CT_cn at2  WHERE at1.attrvalue  = :2 "
       "AND at2.attrvalue  = :3 AND at2.entryid = at1.entryid ))",
       {{":0", "a"}, {":1", "b"}, {":2", "c"}, {":3", "d"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    const Result r = Translate(c.filter);
    ASSERT_EQ(r.status, GSL_SUCCESS);
    // The scope is the subtree throughout, so c.negated is the only thing that varies the frame
    // around the condition.
    EXPECT_EQ(r.sql, General(c.condition, kUserOnly, c.negated));
    EXPECT_EQ(r.binds, c.binds);
  }
}

// When the filter is a single query on the objectclass catalog, the one-level scope is repeated
// inside the subquery, tying it to the outer dn row. Other filters keep the scope outside, after
// the membership.
TEST_F(GsldrTest, OneLevelCorrelatesAQueryOnTheObjectclassCatalog) {
  const char* parent = "o=example,ou=people,";
  Result r = Translate("(objectclass=person)", nullptr, 1, "ou=people,o=example", parent);
  ASSERT_EQ(r.status, GSL_SUCCESS);
  // Compared with the general statement the scope stands before the membership, the dn hint is
  // PN_DN although nothing is negated, and the catalog hint is EV_objectclass where the
  // uncorrelated term has VA_objectclass.
  EXPECT_EQ(r.sql,
            "SELECT /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(dn PN_DN) "
            "ORDERED */ dn.entryid,store.attrname, NVL(store.attrval,' ')  FROM ct_dn dn, "
            "ds_attrstore store WHERE ( dn.parentdn = :pdn ) AND dn.entryid IN ( SELECT /*+ "
            "INDEX( at1 EV_objectclass ) */ at1.entryid FROM CT_objectclass at1 WHERE "
            "at1.attrvalue  = :0 AND dn.parentdn = :pdn ) AND dn.entryid = store.entryid AND "
            "dn.entryid >= :entryThreshold AND store.attrkind = 'u' ORDER BY store.entryid, store.attrseq");
  EXPECT_STREQ(connection_->pdnValue, parent);
  EXPECT_EQ(r.binds, (Binds{{":0", "person"}}));

  // Presence has no WHERE of its own; a top NOT keeps NOT IN.
  r = Translate("(!(objectclass=*))", nullptr, 1, "ou=people,o=example", parent);
  ASSERT_EQ(r.status, GSL_SUCCESS);
  // With no value to compare, the scope condition follows WHERE directly; an AND in front of it
  // would make the statement invalid.
  EXPECT_NE(r.sql.find("WHERE ( dn.parentdn = :pdn ) AND dn.entryid NOT IN ( SELECT /*+ INDEX( "
                       "at1 EV_objectclass ) */ at1.entryid FROM CT_objectclass at1 WHERE "
                       "dn.parentdn = :pdn ) AND"),
            std::string::npos)
      << r.sql;

  // Any other catalog, or a second one, is not correlated.
  for (const char* other : {"(&(objectclass=a)(cn=b))", "(cn=b)", "(&(!(objectclass=a)))",
                            "(&(|(&(objectclass=a)))(objectclass=*))"}) {
    SCOPED_TRACE(other);
    r = Translate(other, nullptr, 1, "ou=people,o=example", parent);
    ASSERT_EQ(r.status, GSL_SUCCESS);
    // The position of the scope tells the two forms apart: directly after WHERE when correlated,
    // behind the membership otherwise. Both are checked, so a statement that lost its scope
    // altogether would fail too.
    EXPECT_EQ(r.sql.find("WHERE ( dn.parentdn"), std::string::npos) << r.sql;
    EXPECT_NE(r.sql.find(" ) AND ( dn.parentdn = :pdn ) AND dn.entryid = store.entryid"),
              std::string::npos)
        << r.sql;
  }
  // A combination of parts is not one query: the scope cannot go inside it.
  r = Translate("(&(|(&(objectclass=a))))", nullptr, 1, "ou=people,o=example", parent);
  ASSERT_EQ(r.status, GSL_SUCCESS);
  EXPECT_EQ(r.sql.find("EV_objectclass"), std::string::npos) << r.sql;
}

// The status separates the reasons: a shape or catalog that cannot be used, a type that is not
// defined, a type without a rule to normalize by, and an operator its rule does not support. A
// refused operand refuses the whole filter, at any position.
TEST_F(GsldrTest, RefusedFilters) {
  struct Case {
    const char* filter;
    gslstatus status;
  };
  // A NOT over an AND or OR is refused when its siblings are plain terms, because such a filter
  // counts as simple and is built as one join or union, where only a negated term has a form.
  // NegationAndJoins has the same NOT accepted beside a nested AND or OR, where the filter is
  // built from parts.
  const Case cases[] = {
      {"(cn~=b)", GSL_NOT_TRANSLATABLE},
      {"(&(cn=a)(cn~=b))", GSL_NOT_TRANSLATABLE},
      {"(|(cn=a)(cn~=b))", GSL_NOT_TRANSLATABLE},
      {"(&(cn=a)(!(|(sn=b)(sn=c))))", GSL_NOT_TRANSLATABLE},
      {"(|(cn=a)(!(&(sn=b)(sn=c))))", GSL_NOT_TRANSLATABLE},
      {"(&(cn=a)(|(sn=b)(!(&(sn=c)(|(cn=d)(cn=e))))))", GSL_NOT_TRANSLATABLE},
      {"(&)", GSL_NOT_TRANSLATABLE},
      {"(|)", GSL_NOT_TRANSLATABLE},
      {"(!)", GSL_NOT_TRANSLATABLE},
      {"(&(cn=a)(|))", GSL_NOT_TRANSLATABLE},
      {"(&(cn=a)(!))", GSL_NOT_TRANSLATABLE},
      // Defined but not catalogued; not defined at all.
      {"(o=x)", GSL_NOT_TRANSLATABLE},
      {"(&(cn=a)(o=x))", GSL_NOT_TRANSLATABLE},
      {"(|(cn=a)(o=*))", GSL_NOT_TRANSLATABLE},
      {"(nosuchtype=x)", GSL_NO_MATCHING_RULE},
      {"(&(cn=a)(nosuchtype=x))", GSL_NO_MATCHING_RULE},
      {"(|(nosuchtype=*)(cn=a))", GSL_NO_MATCHING_RULE},
      // Catalogued names that are no plain identifiers never name a table.
      {"(x-y=a)", GSL_NOT_TRANSLATABLE},
      {"(CN=a)", GSL_NOT_TRANSLATABLE},
      {"(&(sn=a)(CN=*))", GSL_NOT_TRANSLATABLE},
      // No equality rule anywhere on the chain; substrings of integers.
      {"(norule=a)", GSL_NO_NORMALIZATION},
      {"(uidnumber=1*)", GSL_NO_FILTER},
      // A term without an operator is no kind a value expression handles.
      {"(=x)", GSL_NOT_TRANSLATABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    EXPECT_EQ(Translate(c.filter).status, c.status);
  }
  // The cast picks the overload: a bare nullptr would fit both the tree and the text version.
  EXPECT_EQ(Translate(static_cast<Filter*>(nullptr)).status, GSL_NO_FILTER);
}

// Each level that passes an error on writes its own line, so the innermost function comes first.
TEST_F(GsldrTest, FailuresAreTracedUnderTheStoreMask) {
  struct Case {
    const char* filter;
    std::vector<const char*> lines;  // in order
  };
  // The number closing a line follows the status: 15 where RefusedFilters expects
  // GSL_NOT_TRANSLATABLE, 1019 for GSL_NO_MATCHING_RULE and 18 for GSL_NO_NORMALIZATION.
  const std::vector<Case> cases = {
      {"(cn~=b)", {"gsldra_filter2Sql:error in gsldrc_Complexfilter2Sql.15\n"}},
      {"(o=x)",
       {"gsldrk_Simpf2Sql:Error in gsldrp_AVAf2Sql..15\n",
        "gsldra_filter2Sql:error in gsldrc_Complexfilter2Sql.15\n"}},
      {"(&(cn=a)(cn~=b))", {"gsldrk_Simpf2Sql:Error in gsldrl_ANDf2Sql..15\n"}},
      {"(member=not a dn)",
       {"gsldrf_GetExpValString:Error in gslsbnrNormalize..21\n",
        "gsldrk_Simpf2Sql:Error in gsldrp_AVAf2Sql..21\n"}},
      {"(&(cn=a)(nosuchtype=b))",
       {"gsldrl_ANDf2Sql:Error in gsldrq_getFROMclause..1019\n",
        "gsldrk_Simpf2Sql:Error in gsldrl_ANDf2Sql..1019\n"}},
      {"(|(cn=a)(nosuchtype=b))",
       {"gsldrm_ORf2Sql:Error in gslScmIsAttrIndexible..1019\n",
        "gsldrk_Simpf2Sql:Error in gsldrm_ORf2Sql..1019\n"}},
      {"(&(cn=a)(norule=b))", {"gsldrl_ANDf2Sql:Error in gsldrt_getAVAsqlFrag..18\n"}},
  };
  // ldap_debug is global to the process, so its value is put back for the tests that run after
  // this one.
  const uint32_t saved = ldap_debug;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    ldap_debug = kTraceStore;
    testing::internal::CaptureStderr();
    const Result r = Translate(c.filter);
    const std::string err = testing::internal::GetCapturedStderr();
    ldap_debug = saved;
    EXPECT_NE(r.status, GSL_SUCCESS);
    // Each search starts where the previous line was found, which is what enforces the order. If a
    // line is absent, the position becomes npos and the lines after it fail as well.
    size_t at = 0;
    for (const char* line : c.lines) {
      at = err.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << " in:\n" << err;
    }
  }
  // Without the mask nothing is written.
  ldap_debug = 0;
  testing::internal::CaptureStderr();
  Translate("(cn~=b)");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ldap_debug = saved;
}

// Every equality term takes one slot, so the number of terms is the number of slots needed. The
// filter is an OR of short terms to stay well below the size limit of the statement.
TEST_F(GsldrTest, ThirtyThirdValueSlotIsRefused) {
  std::string filter = "(|";
  for (int i = 1; i <= 33; ++i) filter += "(cn=" + std::to_string(i) + ")";
  filter += ")";
  EXPECT_EQ(Translate(filter.c_str()).status, GSL_NOT_TRANSLATABLE);
  // As with the name slots, the count includes the slot that was refused, so after a failure it
  // must not be used as a bound for reading the table.
  EXPECT_EQ(connection_->bindCount, 33);
  // Thirty-two fit.
  filter = "(|";
  for (int i = 1; i <= 32; ++i) filter += "(sn=" + std::to_string(i) + ")";
  filter += ")";
  const Result r = Translate(filter.c_str());
  ASSERT_EQ(r.status, GSL_SUCCESS);
  // Slots are numbered from :0, so the thirty-second value is in :31.
  EXPECT_EQ(r.binds.back(), (std::pair<std::string, std::string>{":31", "32"}));
}

// Each limit is tried on both sides or clearly beyond it. Overlong text has a status of its own,
// kFilterSqlNoRoom, because a shortened value or statement would run and find the wrong entries.
TEST_F(GsldrTest, TextThatDoesNotFitIsRefusedNotCut) {
  // A bind value holds 749 bytes and its NUL.
  const std::string fits(749, 'v');
  Result r = Translate(("(cn=" + fits + ")").c_str());
  ASSERT_EQ(r.status, GSL_SUCCESS);
  EXPECT_EQ(r.binds[0].second, fits);
  EXPECT_EQ(Translate(("(cn=" + fits + "v)").c_str()).status, kFilterSqlNoRoom);
  // Escaping counts: 375 escaped underscores need 750 bytes.
  EXPECT_EQ(Translate(("(cn=" + std::string(375, '_') + "*)").c_str()).status, kFilterSqlNoRoom);

  // DN values hold 255 bytes.
  const std::string base = "cn=" + std::string(252, 'b');
  // "cn=" and 252 letters are exactly 255 bytes, and one more letter below is refused. One level
  // is used so that the text goes to the parent value as it is, without a pattern around it.
  r = Translate("(cn=x)", nullptr, 1, base.c_str(), base.c_str());
  ASSERT_EQ(r.status, GSL_SUCCESS);
  EXPECT_EQ(Translate("(cn=x)", nullptr, 1, (base + "b").c_str(), (base + "b").c_str()).status,
            kFilterSqlNoRoom);

  // The statement holds 4095 bytes: an OR of long catalog names grows past it.
  std::string filter = "(|";
  // Twenty values are well within the slots of the bind table, so only the length of the statement
  // can be the cause of the refusal.
  for (int i = 0; i < 20; ++i) filter += std::string("(") + kLongName + "=v)";
  filter += ")";
  r = Translate(filter.c_str());
  EXPECT_EQ(r.status, kFilterSqlNoRoom);
  EXPECT_EQ(r.sql, "");
  // The same in a join, and in a deep combination of parts.
  filter = "(&";
  for (int i = 0; i < 20; ++i) filter += std::string("(") + kLongName + "=v)";
  filter += ")";
  EXPECT_EQ(Translate(filter.c_str()).status, kFilterSqlNoRoom);
  filter = "(cn=*)";
  // Each round wraps the filter in one more AND and OR; the first gives
  // "(&(sn=*)(|(cn=*)(cn=*)))". Presence terms bind nothing, so the slot limit cannot be reached
  // first.
  for (int i = 0; i < 120; ++i) filter = "(&(sn=*)(|(cn=*)" + filter + "))";
  EXPECT_EQ(Translate(filter.c_str()).status, kFilterSqlNoRoom);
}

// Checks the tests on the tree that the choice of statement rests on: whether one query will do,
// whether a NOT leads the filter, and which operand of an AND can anchor the join.
TEST_F(GsldrTest, SimpleQueryNotClauseAndAnchorTests) {
  struct Case {
    const char* filter;
    // 0 when an AND or OR stands directly inside another. A NOT between the two hides the nesting,
    // so "(&(cn=a)(!(|(sn=b)(sn=c))))" still counts as simple.
    int32_t simple;
    // In these cases it is 1 where following the first operands downwards meets a NOT:
    // "(|(!(cn=a))(sn=b))" has one, while "(&(cn=a)(!(sn=b)))" does not, as its NOT comes second.
    int32_t notClause;
    int32_t allNegated;  // for an AND
    // Position of the first operand that is not negated, counted from 1, or 0 when there is none.
    // -1 marks the filters that are no AND, for which it is not compared.
    int32_t anchor;
  };
  // With the operands "!(cn=a)", "!(sn=b)" and "givenname=c" the anchor is 3. An AND without
  // operands counts as all negated with anchor 0, so the empty case has to be refused elsewhere.
  const Case cases[] = {
      {"(cn=a)", 1, 0, -1, -1},
      {"(!(cn=a))", 1, 1, -1, -1},
      {"(!(!(cn=a)))", 1, 1, -1, -1},
      {"(&(cn=a)(sn=b))", 1, 0, 0, 1},
      {"(&(cn=a)(!(sn=b)))", 1, 0, 0, 1},
      {"(|(!(cn=a))(sn=b))", 1, 1, -1, -1},
      {"(!(&(cn=a)(sn=b)))", 1, 1, -1, -1},
      {"(&(cn=a)(!(|(sn=b)(sn=c))))", 1, 0, 0, 1},
      {"(&(cn=a)(|(sn=b)(sn=c)))", 0, 0, 0, 1},
      {"(!(|(cn=a)(&(sn=b)(sn=c))))", 0, 1, -1, -1},
      {"(&(cn=a)(!(|(sn=b)(&(sn=c)))))", 0, 0, 0, 1},
      {"(&(&(!(cn=a))))", 0, 1, 0, 1},
      {"(&(!(cn=a))(!(sn=b))(givenname=c))", 1, 1, 0, 3},
      // Double negation cancels: such an operand may anchor the join.
      {"(&(!(cn=a))(!(!(sn=b))))", 1, 1, 0, 2},
      {"(&(!(cn=a))(!(sn=b)))", 1, 1, 1, 0},
      {"(&)", 1, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    FilterPtr f(gslfsfAStr2Filter(c.filter));
    ASSERT_NE(f, nullptr);
    // Starting from -1, which no case expects here, shows that the functions set their result also
    // when it is 0.
    int32_t simple = -1, notClause = -1;
    EXPECT_EQ(gsldrh_isSimpleQuery(f.get(), &simple), GSL_SUCCESS);
    EXPECT_EQ(gsldrh_isNotClause(f.get(), &notClause), GSL_SUCCESS);
    EXPECT_EQ(simple, c.simple);
    EXPECT_EQ(notClause, c.notClause);
    if (f->choice == FILTER_AND) {
      int32_t allNegated = -1, anchor = -1;
      EXPECT_EQ(gsldrj_chk4Not(f.get(), &allNegated, &anchor), GSL_SUCCESS);
      EXPECT_EQ(allNegated, c.allNegated);
      EXPECT_EQ(anchor, c.anchor);
    }
  }
}

// The replacement is done in place and is bounded by the given length, not by the NUL.
TEST(GsldrWildcards, StarsBecomePercentWithinTheLength) {
  char text[] = "a*b*\xc3\xa9*c*";
  // Six bytes reach up to the second byte of the e-acute, so the stars at offsets 1 and 3 are
  // changed and the one at offset 6 is not.
  gsldrg_CnvWC2Percent(text, 6);
  EXPECT_STREQ(text, "a%b%\xc3\xa9*c*");
  // Running over text that was already converted leaves its percent signs alone, and the two bytes
  // of the accented letter stay intact.
  gsldrg_CnvWC2Percent(text, sizeof text);
  EXPECT_STREQ(text, "a%b%\xc3\xa9%c%");
}

}  // namespace
