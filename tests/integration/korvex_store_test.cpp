// korvex-store on real stores, SQLite always and PostgreSQL when
// KORVEX_TEST_PG is set: what init and load write (checked by SQL), that a
// failed load or init changes nothing, and the command line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "integration/dbtest_fixture.h"
#include "integration/store_fixture.h"
#include "korvex/gsludes.h"
#include "ldif_reader.h"
#include "platform/dbclient.h"
#include "store_registry.h"
#include "store_init.h"
#include "store_load.h"

namespace {

using dbtest::Engine;
using dbtest::QueryRows;
using dbtest::Text;
using storetest::InitStore;
using storetest::LoadText;
using storetest::Snapshot;

// The values of one entry in stored order: "attrseq|name|value|kind".
std::vector<std::string> EntryRows(DbLogon* logon, int32_t id) {
  return QueryRows(logon,
                   "SELECT attrseq, attrname, attrval, attrkind FROM ds_attrstore WHERE entryid = :id "
                   "ORDER BY attrseq",
                   {dbtest::Int(":id", id)}, 4);
}

std::string IdOf(DbLogon* logon, const std::string& rdn, const std::string& parent) {
  const auto rows = QueryRows(logon, "SELECT entryid FROM ct_dn WHERE rdn = :r AND parentdn = :p",
                              {Text(":r", rdn.c_str()), Text(":p", parent.c_str())}, 1);
  return rows.size() == 1 ? rows[0] : "";
}

class StoreTool : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(storetest::UseTestSettings());
    ASSERT_NO_FATAL_FAILURE(storetest::StoreConnect(GetParam(), dir_, &connect_));
    if (IsSkipped()) return;
  }
  void TearDown() override {
    if (logon_.session != nullptr) dbcLogoff(&logon_);
  }
  void Open() { ASSERT_NO_FATAL_FAILURE(storetest::AdminOpen(connect_, &logon_)); }

  dbtest::TempDir dir_;
  std::string connect_;
  DbLogon logon_{};
};

// init writes the tables, the role row and the system entries.
TEST_P(StoreTool, InitWritesTheSystemEntriesAndTheRoleRow) {
  const std::string extra = dir_.File("extra.schema");
  {
    std::ofstream(extra) << "# one more type\n"
                            "attributeTypes: ( 1.3.6.1.4.1.99999.1 NAME 'korvexTestNote' EQUALITY "
                            "caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n";
  }
  korvex_store::InitOptions options;
  options.suffixes = {"dc=example,dc=com", "o=Other", "DC=Example, DC=Com"};
  options.schemaFiles = {extra};
  options.catalogs = {"employeeNumber"};
  ASSERT_NO_FATAL_FAILURE(InitStore(connect_, options));
  ASSERT_NO_FATAL_FAILURE(Open());

  EXPECT_EQ(QueryRows(&logon_, "SELECT entryid, rdn, parentdn FROM ct_dn ORDER BY entryid", {}, 3),
            (std::vector<std::string>{
                "1| | ,", "2|cn=subschemasubentry| ,", "3|cn=catalogs| ,",
                "1000|cn=subconfigsubentry| ,", "1001|cn=zrdldapd|cn=subconfigsubentry,",
                "1002|cn=configset0|cn=subconfigsubentry,cn=zrdldapd,"}));
  // The root: one naming context per suffix (a repeated one once).
  EXPECT_EQ(EntryRows(&logon_, 1),
            (std::vector<std::string>{"0|krvxentrydn| |u", "1|objectclass|top|u",
                                      "2|namingcontexts|dc=example,dc=com|u",
                                      "3|namingcontexts|o=Other|u",
                                      "4|subschemasubentry|cn=subschemasubentry|u"}));

  // The subschema subentry: every definition of the default file, then the
  // extra file, in order, all of kind 'u' (start-up reads kind 'u' only).
  std::vector<korvex_store::SchemaDefinition> want;
  std::string error;
  ASSERT_TRUE(korvex_store::ReadSchemaFile(std::string(KORVEX_SOURCE_DIR) +
                                               "/data/ldap/schema/default.schema", &want, &error));
  ASSERT_TRUE(korvex_store::ReadSchemaFile(extra, &want, &error));
  std::vector<std::string> defs;
  for (const std::string& row :
       QueryRows(&logon_,
                 "SELECT attrname, attrval, attrkind FROM ds_attrstore WHERE entryid = 2 AND attrname "
                 "IN ('attributetypes', 'objectclasses', 'matchingrules') ORDER BY attrseq",
                 {}, 3))
    defs.push_back(row);
  ASSERT_EQ(defs.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(defs[i], want[i].kind + "|" + want[i].text + "|u");

  // The catalogs: the default set and the extra one, each with its table.
  std::vector<std::string> catalogs = korvex_store::DefaultCatalogs();
  catalogs.push_back("employeenumber");
  EXPECT_EQ(QueryRows(&logon_,
                      "SELECT attrval FROM ds_attrstore WHERE entryid = 3 AND attrname = "
                      "'krvxindexedattribute' ORDER BY attrseq",
                      {}, 1),
            catalogs);
  for (const std::string& c : catalogs) {
    DbRc rc = kDbOk;
    QueryRows(&logon_, "SELECT entryid, attrvalue FROM ct_" + c, {}, 2, &rc);
    EXPECT_EQ(rc, kDbOk) << c;
  }
  // System values of catalogued attributes are catalogued too.
  EXPECT_EQ(QueryRows(&logon_, "SELECT attrvalue FROM ct_objectclass WHERE entryid = 1002 ORDER BY attrvalue", {}, 1),
            (std::vector<std::string>{"krvxconfigset", "top"}));
  EXPECT_EQ(QueryRows(&logon_, "SELECT attrname, attrval FROM ds_attrstore WHERE entryid = 1002 AND "
                               "attrname = 'krvxsslport'", {}, 2),
            (std::vector<std::string>{"krvxsslport|636"}));

  // The role row deciphers into the directory role and a random password.
  const auto role = QueryRows(&logon_, "SELECT key0, key1 FROM system.vmq_instance WHERE roleid = 'vmq_server'", {}, 2);
  ASSERT_EQ(role.size(), 1u);
  const std::string key0 = role[0].substr(0, role[0].find('|'));
  const std::string key1 = role[0].substr(role[0].find('|') + 1);
  char plain[300];
  uint32_t length = 0;
  ASSERT_EQ(gsluuDesCipher(key0.c_str(), key0.size(), plain, sizeof plain, &length, kGsluuDesDecipher,
                           nullptr, nullptr), GSL_SUCCESS);
  EXPECT_STREQ(plain, "korvex_directory");
  ASSERT_EQ(gsluuDesCipher(key1.c_str(), key1.size(), plain, sizeof plain, &length, kGsluuDesDecipher,
                           nullptr, nullptr), GSL_SUCCESS);
  EXPECT_EQ(std::string(plain).size(), 32u);
  EXPECT_EQ(std::string(plain).find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(QueryRows(&logon_, "SELECT last_no FROM vmq_chg_log_id", {}, 1), (std::vector<std::string>{"0"}));

  if (GetParam() == Engine::kPostgres) {
    EXPECT_EQ(QueryRows(&logon_, "SELECT rolname, rolcanlogin, rolinherit FROM pg_catalog.pg_roles WHERE "
                                 "rolname IN ('vmqcommon', 'korvex_directory') ORDER BY rolname", {}, 3),
              (std::vector<std::string>{"korvex_directory|f|t", "vmqcommon|t|f"}));
    // Text compares bytewise.
    EXPECT_EQ(QueryRows(&logon_, "SELECT count(*) FROM information_schema.columns WHERE table_name IN "
                                 "('ct_dn', 'ds_attrstore', 'ct_cn') AND data_type = 'text' AND "
                                 "collation_name IS DISTINCT FROM 'C'", {}, 1),
              (std::vector<std::string>{"0"}));
  }
}

// init then load of the sample: the rows the export reads.
TEST_P(StoreTool, LoadOfTheSampleWritesTheRowsTheExportReads) {
  korvex_store::InitOptions options;
  options.suffixes = {"dc=example,dc=com"};
  ASSERT_NO_FATAL_FAILURE(InitStore(connect_, options));
  const std::string sample = storetest::ReadFile(storetest::SamplePath());
  std::string error;
  korvex_store::LoadSummary summary;
  ASSERT_TRUE(LoadText(connect_, sample, &error, &summary)) << error;
  EXPECT_EQ(summary.entries, 9u);
  ASSERT_NO_FATAL_FAILURE(Open());

  // Tree rows: normalized RDN, reversed normalized parent and ",".
  EXPECT_EQ(QueryRows(&logon_, "SELECT entryid, rdn, parentdn FROM ct_dn WHERE entryid >= 2000 ORDER BY entryid", {}, 3),
            (std::vector<std::string>{
                "2000|dc=example|dc=com,", "2001|ou=people|dc=com,dc=example,",
                "2002|ou=groups|dc=com,dc=example,", "2003|uid=amueller|dc=com,dc=example,ou=people,",
                "2004|uid=bcosta|dc=com,dc=example,ou=people,",
                "2005|cn=jos\xc3\xa9 n\xc3\xba\xc3\xb1" "ez|dc=com,dc=example,ou=people,",
                "2006|uid=guest|dc=com,dc=example,ou=people,", "2007|cn=engineering|dc=com,dc=example,ou=groups,",
                "2008|cn=everyone|dc=com,dc=example,ou=groups,"}));

  // Every entry's rows: krvxentrydn as written first, then each value in
  // file order with its kind; binary values as markers.
  std::istringstream in(sample);
  korvex_store::LdifReader reader(in, {});
  korvex_store::LdifRecord record;
  int32_t id = 2000;
  std::map<std::string, std::string> binaries;
  while (reader.Next(&record, &error) == korvex_store::LdifResult::kRecord) {
    std::vector<std::string> want = {"0|krvxentrydn|" + record.dn + "|u"};
    int seq = 1;
    for (const korvex_store::LdifValue& v : record.values) {
      std::string name = v.description;
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == "usercertificate;binary") name = "usercertificate";
      const bool binary = name == "jpegphoto" || name == "usercertificate";
      const char* kind = name == "createtimestamp" ? "o" : "u";
      if (binary) binaries[std::to_string(id) + "|" + std::to_string(seq) + "|" + name] = v.value;
      want.push_back(std::to_string(seq++) + "|" + name + "|" + (binary ? "<null>" : v.value) + "|" + kind);
    }
    EXPECT_EQ(EntryRows(&logon_, id), want) << record.dn;
    ++id;
  }
  EXPECT_EQ(id, 2009);
  // The binary values, byte for byte, under the markers' sequence numbers.
  std::map<std::string, std::string> stored;
  for (const std::string& row : QueryRows(&logon_, "SELECT entryid, attrseq, attrname, attrval FROM ds_battrstore", {}, 4)) {
    size_t bar = 0;
    for (int k = 0; k < 3; ++k) bar = row.find('|', bar) + 1;
    stored[row.substr(0, bar - 1)] = row.substr(bar);
  }
  EXPECT_EQ(stored, binaries);
  ASSERT_EQ(binaries.size(), 2u);

  // Catalog rows hold normalized values.
  EXPECT_EQ(QueryRows(&logon_, "SELECT attrvalue FROM ct_member WHERE entryid = 2007 ORDER BY attrvalue", {}, 1),
            (std::vector<std::string>{"uid=amueller,ou=people,dc=example,dc=com",
                                      "uid=bcosta,ou=people,dc=example,dc=com"}));
  EXPECT_EQ(QueryRows(&logon_, "SELECT attrvalue FROM ct_telephonenumber WHERE entryid = 2003 ORDER BY attrvalue", {}, 1),
            (std::vector<std::string>{"+493012345678", "+493012345679"}));
  EXPECT_EQ(QueryRows(&logon_, "SELECT attrvalue FROM ct_cn WHERE entryid = 2005", {}, 1),
            (std::vector<std::string>{"jos\xc3\xa9 n\xc3\xba\xc3\xb1" "ez"}));
  EXPECT_EQ(QueryRows(&logon_, "SELECT attrvalue FROM ct_objectclass WHERE entryid = 2003 ORDER BY attrvalue", {}, 1),
            (std::vector<std::string>{"inetorgperson", "organizationalperson", "person", "top"}));
  EXPECT_EQ(QueryRows(&logon_, "SELECT count(*) FROM ct_uniquemember WHERE entryid = 2008", {}, 1),
            (std::vector<std::string>{"4"}));
  // Binary and uncatalogued values have no catalog rows.
  EXPECT_EQ(QueryRows(&logon_, "SELECT count(*) FROM ct_cn WHERE entryid < 2000", {}, 1),
            (std::vector<std::string>{"5"}));

  // A second load: ids continue, a parent from the first load is found.
  summary = {};
  ASSERT_TRUE(LoadText(connect_,
                       "dn: uid=dlee,ou=People,dc=example,dc=com\nobjectClass: inetOrgPerson\n"
                       "uid: dlee\nsn: Lee\ncn;lang-de: Dana Lee\n\n",
                       &error, &summary))
      << error;
  EXPECT_EQ(IdOf(&logon_, "uid=dlee", "dc=com,dc=example,ou=people,"), "2009");
  // Options stay in the stored name; the catalog is the base type's.
  EXPECT_EQ(EntryRows(&logon_, 2009).back(), "4|cn;lang-de|Dana Lee|u");
  EXPECT_EQ(QueryRows(&logon_, "SELECT attrvalue FROM ct_cn WHERE entryid = 2009", {}, 1),
            (std::vector<std::string>{"dana lee"}));
  EXPECT_EQ(QueryRows(&logon_, "SELECT attrseq, attrval, attrkind FROM ds_attrstore WHERE entryid = 1 AND "
                               "attrname = 'namingcontexts' ORDER BY attrseq", {}, 3),
            (std::vector<std::string>{"2|dc=example,dc=com|u"}));
  // PostgreSQL: the load leaves planner statistics for every table of the
  // store (they are spread over several logons).
  EXPECT_EQ(summary.notes, std::vector<std::string>{});
  if (GetParam() == Engine::kPostgres) {
    EXPECT_EQ(QueryRows(&logon_,
                        "SELECT relname FROM pg_catalog.pg_stat_user_tables WHERE schemaname IN "
                        "('public', 'system') AND last_analyze IS NULL ORDER BY relname",
                        {}, 1),
              std::vector<std::string>{});
    EXPECT_GE(QueryRows(&logon_, "SELECT relname FROM pg_catalog.pg_stat_user_tables WHERE last_analyze IS NOT NULL", {}, 1).size(),
              korvex_store::DefaultCatalogs().size() + 3);
    // Packs are SQLite's alone.
    EXPECT_EQ(QueryRows(&logon_, "SELECT count(*) FROM pg_catalog.pg_tables WHERE tablename = 'ds_entrypack'", {}, 1),
              std::vector<std::string>{"0"});
  }
}

// A failed load leaves every row as it was.
TEST_P(StoreTool, FailedLoadLeavesTheStoreAsItWas) {
  korvex_store::InitOptions options;
  options.suffixes = {"dc=example,dc=com"};
  ASSERT_NO_FATAL_FAILURE(InitStore(connect_, options));
  std::string error;
  ASSERT_TRUE(LoadText(connect_, "dn: dc=example,dc=com\nobjectClass: domain\ndc: example\n", &error)) << error;
  ASSERT_NO_FATAL_FAILURE(Open());
  const std::vector<std::string> before = Snapshot(&logon_, korvex_store::DefaultCatalogs());

  // Good entries first, so that a partial write would show.
  const std::string good =
      "dn: ou=A,dc=example,dc=com\nobjectClass: organizationalUnit\nou: A\n\n"
      "dn: cn=x,ou=A,dc=example,dc=com\nobjectClass: inetOrgPerson\ncn: x\nsn: y\n"
      "jpegPhoto:: AAEC\n\n";
  struct Case {
    std::string ldif;
    std::string error;  // expected part of the message
  };
  const std::vector<Case> cases = {
      {good + "dn: cn=X, ou=a, dc=Example, dc=com\nobjectClass: person\ncn: X\nsn: y\n",
       "line 11: duplicate DN: an entry with this DN exists already, on line 5 (entry \"cn=X, ou=a, dc=Example, dc=com\")"},
      {good + "dn: dc=example,dc=com\nobjectClass: domain\ndc: example\n",
       "line 11: duplicate DN: an entry with this DN exists already in the store"},
      {good + "dn: cn=z,ou=A,dc=example,dc=com\nobjectClass: person\ncn: z\nsn: z\nshoeSize: 44\n",
       "line 15: the attribute type \"shoesize\" is not in the store's schema (entry \"cn=z,ou=A,dc=example,dc=com\")"},
      {good + "dn: cn=z,ou=Missing,dc=example,dc=com\nobjectClass: person\ncn: z\nsn: z\n",
       "line 11: the parent \"ou=missing,dc=example,dc=com\" is neither in the store nor earlier in the input"},
      {good + "dn: cn=z,ou=A,dc=example,dc=com\nobjectClass: person\ncn: z\nsn: z\ndescription: " +
           std::string(2001, 'd') + "\n",
       "line 15: the value of \"description\" is 2001 bytes; the store keeps text values of at most 2000"},
      {good + "dn: cn=g,ou=A,dc=example,dc=com\nobjectClass: groupOfNames\ncn: g\nmember: not a DN\n",
       "line 14: the value of \"member\" does not normalize (malformed DN)"},
      {good + "dn: cn=z,ou=A,dc=example,dc=com\nobjectClass: person\ncn:: /w==\n",
       "line 13: the value of \"cn\" is not UTF-8 text"},
      {good + "dn: cn=z,ou=A,dc=example,dc=com\nobjectClass: person\nkrvxEntryDn: cn=z\n",
       "line 13: \"krvxentrydn\" holds the entry's DN"},
      {good + "dn: cn=z,ou=A,dc=example,dc=com\nchangetype: modify\nreplace: cn\ncn: z\n",
       "line 12: change records (changetype: modify) are not loaded"},
      {good + "dn: cn=z,ou=A,dc=example,dc=com\nobjectClass: person\ncn: z\nsn: z\n\n \n", "line 16:"},
      {good + "dn: not a dn\nobjectClass: top\n", "line 11: the DN is malformed (entry \"not a dn\")"},
      {good + "dn:\nobjectClass: top\n", "line 11: the root entry is made by init"},
      {good + "dn: cn=z,ou=A,dc=example,dc=com\nobjectClass: person\ncn;" + std::string(50, 'x') + ": z\n",
       "line 13: the attribute name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::string why;
    EXPECT_FALSE(LoadText(connect_, c.ldif, &why));
    EXPECT_NE(why.find(c.error), std::string::npos) << why;
    EXPECT_EQ(Snapshot(&logon_, korvex_store::DefaultCatalogs()), before);
  }
}

// An entry with more distinct attribute descriptions than the load keeps
// rules for: every value is stored under its own name.
TEST_P(StoreTool, EveryDescriptionKeepsItsName) {
  korvex_store::InitOptions options;
  options.suffixes = {"o=x"};
  ASSERT_NO_FATAL_FAILURE(InitStore(connect_, options));
  constexpr int kOptions = 5000;  // beyond the rules a load keeps
  std::string ldif = "dn: o=x\nobjectClass: organization\no: x\n";
  for (int i = 0; i < kOptions; ++i)
    ldif += (i % 2 ? "Description;X-" : "description;x-") + std::to_string(i) + ": v" +
            std::to_string(i) + "\n";
  ldif += "O: again\n";
  std::string error;
  ASSERT_TRUE(LoadText(connect_, ldif, &error)) << error;
  ASSERT_NO_FATAL_FAILURE(Open());
  const auto rows = EntryRows(&logon_, 2000);
  ASSERT_EQ(rows.size(), 4u + kOptions);
  EXPECT_EQ(rows[3], "3|description;x-0|v0|u");
  EXPECT_EQ(rows[2 + kOptions], "5002|description;x-4999|v4999|u");
  EXPECT_EQ(rows[3 + kOptions], "5003|o|again|u");
  EXPECT_EQ(QueryRows(&logon_, "SELECT attrvalue FROM ct_o WHERE entryid = 2000 ORDER BY attrvalue",
                      {}, 1),
            (std::vector<std::string>{"again", "x"}));
}

// Hostile text reaches the store as bound values: the statements stay the
// statements, the values stay the values.
TEST_P(StoreTool, ValuesAreBoundNeverSpliced) {
  korvex_store::InitOptions options;
  options.suffixes = {"o=x"};
  ASSERT_NO_FATAL_FAILURE(InitStore(connect_, options));
  const std::string rdnValue = "O'Brien') DROP TABLE ct_dn --";
  const std::string ldif = "dn: o=x\nobjectClass: organization\no: x\n\n"
                           "dn: cn=" + rdnValue + ",o=x\nobjectClass: person\ncn: " + rdnValue +
                           "\nsn: ' OR '1'='1\ndescription: x'); DROP TABLE ds_attrstore; -- :name $1 ? %s \\\n";
  std::string error;
  ASSERT_TRUE(LoadText(connect_, ldif, &error)) << error;
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(QueryRows(&logon_, "SELECT attrval FROM ds_attrstore WHERE entryid = 2001 ORDER BY attrseq", {}, 1),
            (std::vector<std::string>{"cn=" + rdnValue + ",o=x", "person", rdnValue, "' OR '1'='1",
                                      "x'); DROP TABLE ds_attrstore; -- :name $1 ? %s \\"}));
  EXPECT_EQ(QueryRows(&logon_, "SELECT attrvalue FROM ct_cn WHERE entryid = 2001", {}, 1),
            (std::vector<std::string>{"o'brien') drop table ct_dn --"}));
  EXPECT_EQ(QueryRows(&logon_, "SELECT count(*) FROM ct_dn", {}, 1), (std::vector<std::string>{"8"}));
}

// --force and the refusal to touch a store that has a directory.
TEST_P(StoreTool, InitRefusesAnExistingStoreUnlessForced) {
  korvex_store::InitOptions kept;
  kept.suffixes = {"o=kept"};
  ASSERT_NO_FATAL_FAILURE(InitStore(connect_, kept));
  std::string error;
  ASSERT_TRUE(LoadText(connect_, "dn: o=kept\nobjectClass: organization\no: kept\n", &error)) << error;
  ASSERT_NO_FATAL_FAILURE(Open());
  const std::vector<std::string> before = Snapshot(&logon_, korvex_store::DefaultCatalogs());

  korvex_store::InitOptions options;
  options.connect = connect_;
  std::vector<std::string> notes;
  EXPECT_FALSE(korvex_store::RunInit(options, &notes, &error));
  EXPECT_NE(error.find("already holds a directory; --force replaces it"), std::string::npos) << error;
  EXPECT_EQ(Snapshot(&logon_, korvex_store::DefaultCatalogs()), before);

  // A catalog table left by an earlier store goes with --force as well.
  options.force = true;
  options.catalogs = {"title"};
  ASSERT_TRUE(korvex_store::RunInit(options, &notes, &error)) << error;
  options.catalogs = {};
  ASSERT_TRUE(korvex_store::RunInit(options, &notes, &error)) << error;
  EXPECT_EQ(IdOf(&logon_, "o=kept", " ,"), "");
  DbRc rc = kDbOk;
  QueryRows(&logon_, "SELECT count(*) FROM ct_title", {}, 1, &rc);
  EXPECT_EQ(rc, kDbErrSql);
  // A new role password.
  const auto role = QueryRows(&logon_, "SELECT roleid, key0, key1 FROM system.vmq_instance", {}, 3);
  ASSERT_EQ(role.size(), 1u);
  const auto oldRole = std::find_if(before.begin(), before.end(),
                                    [](const std::string& r) { return r.rfind("role:", 0) == 0; });
  ASSERT_NE(oldRole, before.end());
  EXPECT_NE(*oldRole, "role:" + role[0]);
}

// Catalog names: plain identifiers of text attribute types, or refused
// before the store is touched.
TEST_P(StoreTool, CatalogNamesArePlainIdentifiersOfTheSchema) {
  struct Case {
    std::string name;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"employeeNumber", ""},
      {" Title ", ""},
      {"cn;lang-de", "plain identifier"},
      {"x-y", "plain identifier"},
      {"ct_dn; DROP TABLE ct_dn", "plain identifier"},
      {"1abc", "plain identifier"},
      {"", "plain identifier"},
      {"dn", "belongs to the entry table"},
      {std::string(50, 'a'), "at most 49 characters"},
      {"shoesize", "not an attribute type of the schema"},
      {"jpegPhoto", "values of a binary attribute are not catalogued"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string connect;
    dbtest::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(storetest::StoreConnect(GetParam(), dir, &connect));
    if (IsSkipped()) return;
    if (GetParam() == Engine::kPostgres) {
      ASSERT_NO_FATAL_FAILURE(InitStore(connect));  // a store to be left alone
    }
    korvex_store::InitOptions options;
    options.connect = connect;
    options.force = true;
    options.catalogs = {c.name};
    options.suffixes = {"o=x"};
    std::vector<std::string> notes;
    std::string error;
    const bool ok = korvex_store::RunInit(options, &notes, &error);
    if (c.error.empty()) {
      ASSERT_TRUE(ok) << error;
      DbLogon logon{};
      ASSERT_NO_FATAL_FAILURE(storetest::AdminOpen(connect, &logon));
      std::string problem;
      const std::string table = "ct_" + korvex_store::CatalogName(c.name, &problem);
      ASSERT_TRUE(LoadText(connect,
                           "dn: o=x\nobjectClass: organization\no: x\n\ndn: cn=p,o=x\nobjectClass: "
                           "inetOrgPerson\ncn: p\nsn: p\nemployeeNumber: E  42\ntitle:  Chief   Cook\n",
                           &error))
          << error;
      EXPECT_EQ(QueryRows(&logon, "SELECT entryid, attrvalue FROM " + table, {}, 2),
                (std::vector<std::string>{table == "ct_title" ? "2001|chief cook" : "2001|e 42"}));
      dbcLogoff(&logon);
      continue;
    }
    EXPECT_FALSE(ok);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    if (GetParam() == Engine::kSqlite) {
      EXPECT_FALSE(std::filesystem::exists(dir.File("store.db"))) << "the store was touched";
    } else {
      DbLogon logon{};
      ASSERT_NO_FATAL_FAILURE(storetest::AdminOpen(connect, &logon));
      EXPECT_EQ(QueryRows(&logon, "SELECT count(*) FROM ct_dn", {}, 1), (std::vector<std::string>{"6"}));
      dbcLogoff(&logon);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreTool, ::testing::ValuesIn(dbtest::Engines()),
                         [](const ::testing::TestParamInfo<Engine>& p) {
                           return std::string(dbtest::EngineName(p.param));
                         });

// A new SQLite store is made with large pages, in WAL mode; a file that has
// pages already keeps its page size, and its tables stay beside the store's.
TEST(StoreInitSqlite, NewFilesGetLargePages) {
  ASSERT_NO_FATAL_FAILURE(storetest::UseTestSettings());
  dbtest::TempDir dir;
  auto pragma = [](DbLogon* logon, const char* name) {
    const auto rows = QueryRows(logon, std::string("PRAGMA ") + name, {}, 1);
    return rows.size() == 1 ? rows[0] : "?";
  };
  const std::string fresh = "sqlite:" + dir.File("fresh.db");
  korvex_store::InitOptions suffix;
  suffix.suffixes = {"o=x"};
  ASSERT_NO_FATAL_FAILURE(InitStore(fresh, suffix));
  std::string error;
  ASSERT_TRUE(LoadText(fresh, "dn: o=x\nobjectClass: organization\nobjectClass: extensibleObject\no: x\njpegPhoto:: " +
                                  std::string(2400, 'A') + "\n",
                       &error))
      << error;
  DbLogon logon{};
  ASSERT_NO_FATAL_FAILURE(storetest::AdminOpen(fresh, &logon));
  EXPECT_EQ(pragma(&logon, "page_size"), "16384");
  EXPECT_EQ(pragma(&logon, "journal_mode"), "wal");
  EXPECT_EQ(QueryRows(&logon, "SELECT length(attrval) FROM ds_battrstore", {}, 1),
            (std::vector<std::string>{"1800"}));
  // --force replaces the store in place, page size and all.
  dbcLogoff(&logon);
  ASSERT_NO_FATAL_FAILURE(InitStore(fresh));
  ASSERT_NO_FATAL_FAILURE(storetest::AdminOpen(fresh, &logon));
  EXPECT_EQ(pragma(&logon, "page_size"), "16384");
  dbcLogoff(&logon);

  const std::string other = "sqlite:" + dir.File("other.db");
  ASSERT_EQ(dbcLogon(&logon, "", "", other, kDbLogonCreate), kDbOk) << dbtest::ErrorOf(logon);
  ASSERT_EQ(dbcExecuteText(&logon, "CREATE TABLE notes (n INTEGER)"), kDbOk) << dbtest::ErrorOf(logon);
  ASSERT_EQ(dbcExecuteText(&logon, "INSERT INTO notes VALUES (7)"), kDbOk) << dbtest::ErrorOf(logon);
  const std::string before = pragma(&logon, "page_size");
  dbcLogoff(&logon);
  ASSERT_NO_FATAL_FAILURE(InitStore(other));
  ASSERT_NO_FATAL_FAILURE(storetest::AdminOpen(other, &logon));
  EXPECT_EQ(pragma(&logon, "page_size"), before);
  EXPECT_EQ(QueryRows(&logon, "SELECT n FROM notes", {}, 1), (std::vector<std::string>{"7"}));
  EXPECT_EQ(pragma(&logon, "journal_mode"), "wal");
  dbcLogoff(&logon);
}

// The journal mode in a SQLite file's header (bytes 18 and 19: 2 in WAL
// mode, 1 with a rollback journal), read without a logon, which would put
// the file back in WAL mode.
std::string HeaderJournal(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char bytes[20] = {};
  in.read(bytes, sizeof bytes);
  if (!in) return "unreadable";
  if (bytes[18] == 2 && bytes[19] == 2) return "wal";
  if (bytes[18] == 1 && bytes[19] == 1) return "rollback";
  return "unknown";
}

// A load into a SQLite store without user entries runs with a rollback
// journal and leaves the store in WAL mode, whether it succeeds, fails, is
// killed, or meets another logon (which keeps it in WAL mode).
TEST(StoreLoadSqlite, ANewStoreIsLoadedWithARollbackJournalAndLeftInWalMode) {
  ASSERT_NO_FATAL_FAILURE(storetest::UseTestSettings());
  dbtest::TempDir dir;
  const std::string file = dir.File("bulk.db");
  const std::string connect = "sqlite:" + file;
  const std::string entry = "dn: dc=example,dc=com\nobjectClass: domain\ndc: example\n\n";
  korvex_store::InitOptions options;
  options.suffixes = {"dc=example,dc=com"};
  auto fresh = [&] {
    for (const char* s : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(file + s);
    InitStore(connect, options);
  };
  auto snapshot = [&] {
    DbLogon logon{};
    storetest::AdminOpen(connect, &logon);
    const auto rows = Snapshot(&logon, korvex_store::DefaultCatalogs());
    dbcLogoff(&logon);
    return rows;
  };
  std::string error;

  ASSERT_NO_FATAL_FAILURE(fresh());
  std::vector<std::string> empty = snapshot();  // init's keys differ from store to store
  ASSERT_TRUE(LoadText(connect, entry, &error)) << error;
  EXPECT_EQ(HeaderJournal(file), "wal");
  EXPECT_FALSE(std::filesystem::exists(file + "-journal"));
  EXPECT_GT(snapshot().size(), empty.size());

  ASSERT_NO_FATAL_FAILURE(fresh());
  empty = snapshot();
  EXPECT_FALSE(LoadText(connect, entry + "dn: ou=x,dc=nowhere\nobjectClass: organizationalUnit\n", &error));
  EXPECT_EQ(HeaderJournal(file), "wal");
  EXPECT_EQ(snapshot(), empty);

  // Another logon on the store: it stays in WAL mode and the load goes on.
  ASSERT_NO_FATAL_FAILURE(fresh());
  DbLogon reader{};
  ASSERT_NO_FATAL_FAILURE(storetest::AdminOpen(connect, &reader));
  ASSERT_TRUE(LoadText(connect, entry, &error)) << error;
  EXPECT_EQ(HeaderJournal(file), "wal");
  dbcLogoff(&reader);

  // Killed half-way: the journal left behind restores the store.
  ASSERT_NO_FATAL_FAILURE(fresh());
  empty = snapshot();
  const auto initialSize = std::filesystem::file_size(file);
  int input = -1;
  const pid_t pid = storetest::StartLoadFromPipe(connect, &input);
  ASSERT_GT(pid, 0);
  std::string ldif = entry;
  for (int i = 0; i < 20000; ++i)
    ldif += "dn: cn=p" + std::to_string(i) + ",dc=example,dc=com\nobjectClass: person\ncn: p" +
            std::to_string(i) + "\nsn: s\ndescription: " + std::string(400, 'd') + "\n\n";
  // The input stays open, so the load waits for more once it has this.
  ASSERT_EQ(write(input, ldif.data(), ldif.size()), static_cast<ssize_t>(ldif.size()));
  for (int i = 0; i < 600 && std::filesystem::file_size(file) < initialSize + (4 << 20); ++i) usleep(50000);
  EXPECT_GE(std::filesystem::file_size(file), initialSize + (4 << 20)) << "the load wrote nothing yet";
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(input);
  EXPECT_TRUE(std::filesystem::exists(file + "-journal"));
  EXPECT_EQ(HeaderJournal(file), "rollback");
  EXPECT_EQ(snapshot(), empty);
  EXPECT_EQ(HeaderJournal(file), "wal");
}

// The address space korvex-store load gets in the bounded-memory cases: a
// normal load fits in it (its threads' stacks and heaps, the engine's page
// cache), while an input that took memory by its size could not.
constexpr rlim_t kLoadAddressSpace = 256u << 20;

// Runs korvex-store load -c connect source under kLoadAddressSpace; with
// source "-" its standard input gets what feed writes, until feed returns
// false or the load stops reading.  The exit status and what it wrote
// (standard error, then standard output).
storetest::ToolRun LoadLimited(const std::string& connect, const std::string& source,
                               const std::function<bool(std::string*)>& feed) {
  storetest::ToolRun run;
  int in[2], err[2];
  if (pipe(in) != 0 || pipe(err) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(err[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], err[0], err[1]}) close(fd);
    const rlimit limit{kLoadAddressSpace, kLoadAddressSpace};
    setrlimit(RLIMIT_AS, &limit);
    const std::string program = std::string(KORVEX_BINARY_DIR) + "/bin/korvex-store";
    execl(program.c_str(), program.c_str(), "load", "-c", connect.c_str(), source.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(err[1]);
  // The load may stop reading at any time: its end of the pipe then closes.
  const auto oldPipe = signal(SIGPIPE, SIG_IGN);
  std::string piece;
  while (source == "-" && feed(&piece)) {
    size_t done = 0;
    while (done < piece.size()) {
      const ssize_t n = write(in[1], piece.data() + done, piece.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (done < piece.size()) break;
  }
  close(in[1]);
  signal(SIGPIPE, oldPipe);
  char buf[4096];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) run.err.append(buf, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// What takes memory by its size is refused by its line before it is taken:
// an endless line of NULs, a value of 300 MB on one line or folded, in an
// address space that could not hold it; a normal load fits the same space.
// The inputs are made as they are written, never stored.
TEST(StoreLoadBounds, EndlessLinesAndHugeValuesFailInBoundedMemory) {
  ASSERT_NO_FATAL_FAILURE(storetest::UseTestSettings());
  dbtest::TempDir dir;
  const std::string connect = "sqlite:" + dir.File("bounds.db");
  korvex_store::InitOptions options;
  options.suffixes = {"dc=example,dc=com"};
  ASSERT_NO_FATAL_FAILURE(InitStore(connect, options));
  const std::string head =
      "dn: dc=example,dc=com\nobjectClass: domain\ndc: example\n\n"
      "dn: cn=big,dc=example,dc=com\nobjectClass: person\ncn: big\nsn: big\n";
  constexpr size_t kHuge = 300u << 20;
  // head, then "description: " or "jpegPhoto:: " and kHuge bytes of value
  // (folded: 76 a line), in pieces of 1 MB.
  auto huge = [&](const std::string& type, bool folded) {
    return [&head, type, folded, sent = size_t{0}](std::string* piece) mutable {
      if (sent > kHuge) return false;
      *piece = sent == 0 ? head + type : "";
      const std::string line = folded ? std::string(76, 'Q') + "\n " : std::string(1 << 20, 'Q');
      while (piece->size() < (1u << 20)) *piece += line;
      sent += piece->size();
      return true;
    };
  };
  struct Case {
    std::string name;
    std::string source;
    std::function<bool(std::string*)> feed;
    std::string said;
  };
  const std::string tooLong = "the line is longer than " + std::to_string(korvex_store::kLdifMaxLineBytes) +
                              " bytes (folded lines joined); the largest value the store keeps fits on one in base64";
  const std::vector<Case> cases = {
      {"/dev/zero", "/dev/zero", nullptr, "korvex-store: error: /dev/zero: line 1: " + tooLong},
      {"a plain value on one line", "-", huge("description: ", false),
       "korvex-store: error: standard input: line 9: " + tooLong},
      {"a base64 value folded", "-", huge("jpegPhoto:: ", true),
       "korvex-store: error: standard input: line 9: " + tooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const storetest::ToolRun run = LoadLimited(connect, c.source, c.feed);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.said) << run.err;
  }
  // A normal load in the same space: more entries than one batch, so that
  // the preparing and writing threads run.
  std::string ldif = "dn: dc=example,dc=com\nobjectClass: domain\ndc: example\n\n";
  for (int i = 0; i < 5000; ++i)
    ldif += "dn: cn=p" + std::to_string(i) + ",dc=example,dc=com\nobjectClass: person\ncn: p" +
            std::to_string(i) + "\nsn: s\ndescription: " + std::string(200, 'd') + "\n\n";
  const storetest::ToolRun run = LoadLimited(connect, "-", [&, sent = false](std::string* piece) mutable {
    if (sent) return false;
    *piece = ldif;
    sent = true;
    return true;
  });
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("loaded 5001 entries"), std::string::npos) << run.err;
}

// The key file: made in the user's own place when no key is configured,
// never replaced; korvex-store key tells where it is.
TEST(StoreKey, InitMakesAKeyFileOnlyWhenThereIsNone) {
  ASSERT_NO_FATAL_FAILURE(storetest::UseTestSettings());
  dbtest::TempDir dir;
  const std::string home = dir.File("home");
  std::filesystem::create_directories(home + "/ldap/schema");
  std::filesystem::copy_file(std::string(KORVEX_SOURCE_DIR) + "/data/ldap/schema/default.schema",
                             home + "/ldap/schema/default.schema");
  const std::string user = dir.File("user");
  const std::string keyFile = user + "/.config/korvex/deskey";
  const std::vector<std::pair<std::string, std::string>> env = {
      {"KORVEX_HOME", home}, {"HOME", user}, {"XDG_CONFIG_HOME", ""}, {"KORVEX_DES_KEY", ""},
      {"KORVEX_DES_KEY_FILE", ""}};

  const auto none = storetest::RunTool({"key"}, env);
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no DES key: looked at KORVEX_DES_KEY (not set)"), std::string::npos)
      << none.err;
  const auto first = storetest::RunTool({"init", "-c", "sqlite:" + dir.File("a.db")}, env);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("created the DES key file " + keyFile), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("a backup of the store is of no use without it"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home + "/ldap/admin/deskey"));
  const auto where = storetest::RunTool({"key"}, env);
  EXPECT_EQ(where.status, 0) << where.err;
  EXPECT_EQ(where.out, keyFile + "\n");
  EXPECT_EQ(storetest::RunTool({"key", "--show"}, env).out, storetest::ReadFile(keyFile));
  EXPECT_EQ(storetest::RunTool({"key"}, {{"KORVEX_DES_KEY", storetest::kTestDesKey}}).out,
            "KORVEX_DES_KEY\n");
  EXPECT_EQ(storetest::RunTool({"key", "--frob"}, env).status, 2);
  // An answer that cannot be written is no answer: status 1, for either form.
  for (const char* form : {"", " --show"}) {
    const std::string command = "KORVEX_DES_KEY=" + std::string(storetest::kTestDesKey) + " " +
                                KORVEX_BINARY_DIR + "/bin/korvex-store key" + form +
                                " >/dev/full 2>/dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << form;
    EXPECT_EQ(WEXITSTATUS(status), 1) << form;
  }
  const std::string key = storetest::ReadFile(keyFile);
  EXPECT_EQ(key.size(), 17u);
  struct stat st;
  ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.File("a.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the store is private too

  // A second store uses the same key; the file stays as it was.
  const auto second = storetest::RunTool({"init", "-c", "sqlite:" + dir.File("b.db")}, env);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out.find("created the DES key file"), std::string::npos);
  EXPECT_NE(second.out.find("the role row is enciphered with the DES key in " + keyFile),
            std::string::npos) << second.out;
  EXPECT_EQ(storetest::ReadFile(keyFile), key);
  const auto check = storetest::RunTool({"check", "-c", "sqlite:" + dir.File("a.db")}, env);
  EXPECT_EQ(check.status, 0) << check.err;

  // A key file others may read is refused, not replaced.
  chmod(keyFile.c_str(), 0644);
  const auto refused = storetest::RunTool({"init", "-c", "sqlite:" + dir.File("c.db")}, env);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("the DES key is unusable"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find(key.substr(0, 16)), std::string::npos);
  EXPECT_EQ(storetest::ReadFile(keyFile), key);
  EXPECT_FALSE(std::filesystem::exists(dir.File("c.db")));
}

// The command line: usage, statuses, one line per failure.
TEST(StoreCommandLine, UsageStatusesAndErrorLines) {
  ASSERT_NO_FATAL_FAILURE(storetest::UseTestSettings());
  dbtest::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string text;  // expected in the output of the status's stream
  };
  const std::string store = "sqlite:" + dir.File("cli.db");
  const std::vector<Case> cases = {
      {{"--help"}, 0, "usage: korvex-store init -c CONNECT"},
      {{"load", "--help"}, 0, "usage: korvex-store init"},
      {{"--version"}, 0, "korvex-store "},
      {{}, 2, "a command is needed"},
      {{"frobnicate"}, 2, "unknown command frobnicate"},
      {{"init"}, 2, "init needs -c CONNECT"},
      {{"init", "-c"}, 2, "option -c needs a value"},
      {{"init", "-c", store, "--allow-file-urls"}, 2, "unknown option --allow-file-urls for init"},
      {{"load", "-c", store}, 2, "load takes one LDIF file"},
      {{"load", "-c", store, "a.ldif", "b.ldif"}, 2, "load takes one LDIF file"},
      {{"init", "-c", std::string(255, 'x')}, 2, "longer than 254 characters"},
      {{"load", "-c", store, dir.File("missing.ldif")}, 1, "korvex-store: error: cannot read"},
      {{"load", "-c", store, "-"}, 1, "korvex-store: error: standard input: cannot open the store"},
      {{"check", "-c", store}, 1, "korvex-store: error: " + dir.File("cli.db") + ": No such file or directory"},
      {{"check", "-c", "sqlite:" + dir.File("a\x1b[2Jb.db")}, 1, "a\\x1b[2Jb.db: No such file or directory"},
      {{"init", "-c", store, "--suffix", "not a dn"}, 1, "korvex-store: error: --suffix \"not a dn\": malformed DN"},
      {{"init", "-c", store, "--login-role"}, 2, "option --login-role needs a value"},
      {{"init", "-c", store, "--login-role="}, 2, "option --login-role needs a role name"},
      {{"load", "-c", store, "--reset-password", "a.ldif"}, 2, "unknown option --reset-password for load"},
      {{"init", "-c", store, "--login-role", "Bad-Name"}, 1, "--login-role \"Bad-Name\": a login role name must be a plain identifier"},
      {{"init", "-c", store, "--login-role", "x\"; DROP ROLE postgres; --"}, 1, "must be a plain identifier"},
      {{"init", "-c", store, "--login-role", "pg_mine"}, 1, "belong to the server"},
      {{"init", "-c", store, "--login-role", "korvex_directory"}, 1, "the directory role cannot be the login role"},
      {{"init", "-c", store, "--login-role", std::string(64, 'a')}, 1, "at most 63 characters"},
      {{"init", "-c", store, "--login-role", "store_b"}, 1, "--login-role and --reset-password are for PostgreSQL stores"},
      {{"init", "-c", store, "--reset-password"}, 1, "--login-role and --reset-password are for PostgreSQL stores"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const auto run = storetest::RunTool(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::string& stream = c.status == 0 ? run.out : run.err;
    EXPECT_NE(stream.find(c.text), std::string::npos) << stream;
    if (c.status == 0) {
      EXPECT_EQ(run.err, "");
    }
    if (c.status == 1) {
      EXPECT_EQ(storetest::Lines(run.err).size(), 1u) << run.err;
    }
  }

  // The whole road through the binary: init, load from standard input, check.
  auto run = storetest::RunTool({"init", "-c", store, "--suffix", "dc=example,dc=com"});
  ASSERT_EQ(run.status, 0) << run.err;
  run = storetest::RunTool({"load", "-c", store, "-"}, {}, storetest::ReadFile(storetest::SamplePath()));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("loaded 9 entries"), std::string::npos) << run.out;
  run = storetest::RunTool({"load", "-c", store, storetest::SamplePath()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(storetest::Lines(run.err),
            (std::vector<std::string>{"korvex-store: error: " + storetest::SamplePath() +
                                      ": line 9: duplicate DN: an entry with this DN exists already in the store (entry \"dc=example,dc=com\")"}));
  run = storetest::RunTool({"check", "-c", store});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("the export can connect"), std::string::npos);
  run = storetest::RunTool({"init", "-c", store});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(storetest::Lines(run.err).size(), 1u);

  // A store without the directory tables.
  const std::string empty = "sqlite:" + dir.File("empty.db");
  {
    DbLogon made{};
    ASSERT_EQ(dbcLogon(&made, "", "", empty, kDbLogonCreate), kDbOk);
    dbcLogoff(&made);
  }
  run = storetest::RunTool({"load", "-c", empty, storetest::SamplePath()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the store has no directory tables; run korvex-store init first"),
            std::string::npos)
      << run.err;

  // Without the suffix the sample's top entry is below none: the line says
  // what to do.
  const std::string bare = "sqlite:" + dir.File("nosuffix.db");
  ASSERT_EQ(storetest::RunTool({"init", "-c", bare}).status, 0);
  run = storetest::RunTool({"load", "-c", bare, storetest::SamplePath()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("line 9: outside every suffix: the entry is not below any suffix of the "
                         "store (it has none); add the suffix with korvex-store init --suffix or fix "
                         "the DN (entry \"dc=example,dc=com\")"),
            std::string::npos)
      << run.err;
}

}  // namespace
