// korvex-store init with OpenLDAP's shipped schema files, on real stores
// (SQLite always, PostgreSQL when KORVEX_TEST_PG is set): the .schema and
// cn=config LDIF forms of core, cosine, inetorgperson and nis are taken, a
// slapcat-style LDIF of posixAccount people with OpenLDAP's operational
// attributes loads with nis alone, and korvex-export reads it all back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "integration/dbtest_fixture.h"
#include "integration/store_fixture.h"
#include "platform/dbclient.h"
#include "store_init.h"

namespace {

using dbtest::Engine;
using dbtest::QueryRows;

constexpr char kSchemaDir[] = "/etc/ldap/schema";

// What slapcat writes for a small inetOrgPerson + NIS directory (operational
// attributes included, creatorsName empty as slapadd leaves it).
constexpr char kSlapcatLdif[] =
    "dn: dc=example,dc=com\n"
    "objectClass: dcObject\n"
    "objectClass: organization\n"
    "dc: example\n"
    "o: Example\n"
    "structuralObjectClass: organization\n"
    "entryUUID: dd2cc89e-9463-1041-81b7-b75625f662c4\n"
    "creatorsName:\n"
    "createTimestamp: 20261225040319Z\n"
    "entryCSN: 20261225040319.456490Z#000000#000#000000\n"
    "modifiersName:\n"
    "modifyTimestamp: 20261225040319Z\n"
    "contextCSN: 20261225040319.458000Z#000000#000#000000\n"
    "\n"
    "dn: ou=People,dc=example,dc=com\n"
    "objectClass: organizationalUnit\n"
    "ou: People\n"
    "structuralObjectClass: organizationalUnit\n"
    "entryUUID: dd2ce7de-9463-1041-81b8-b75625f662c4\n"
    "creatorsName: cn=admin,dc=example,dc=com\n"
    "createTimestamp: 20261225040319Z\n"
    "entryCSN: 20261225040319.457340Z#000000#000#000000\n"
    "modifiersName: cn=admin,dc=example,dc=com\n"
    "modifyTimestamp: 20261225040319Z\n"
    "\n"
    "dn: uid=jdoe,ou=People,dc=example,dc=com\n"
    "objectClass: inetOrgPerson\n"
    "objectClass: posixAccount\n"
    "objectClass: shadowAccount\n"
    "uid: jdoe\n"
    "commonName: John Doe\n"
    "sn: Doe\n"
    "uidNumber: 1000\n"
    "gidNumber: 1000\n"
    "homeDirectory: /home/jdoe\n"
    "loginShell: /bin/bash\n"
    "shadowLastChange: 19000\n"
    "gecos: John Doe\n"
    "structuralObjectClass: inetOrgPerson\n"
    "entryUUID: DD2D04C6-9463-1041-81B9-B75625F662C4\n"
    "entryCSN: 20261225040319.458010Z#000000#000#000000\n"
    "entryDN: uid=jdoe,ou=People,dc=example,dc=com\n"
    "hasSubordinates: FALSE\n"
    "subschemaSubentry: cn=Subschema\n"
    "memberOf: cn=staff,dc=example,dc=com\n"
    "\n"
    "dn: cn=staff,dc=example,dc=com\n"
    "objectClass: posixGroup\n"
    "cn: staff\n"
    "gidNumber: 1000\n"
    "memberUid: jdoe\n"
    "nsUniqueId: 6d0a8b81-1dd211b2-80b6b4c1-4e5a0000\n"
    "\n";

// Runs build/bin/korvex-export -c connect -f file; its exit status.
int RunExport(const std::string& connect, const std::string& file) {
  const std::string program = std::string(KORVEX_BINARY_DIR) + "/bin/korvex-export";
  const pid_t pid = fork();
  if (pid == 0) {
    execl(program.c_str(), program.c_str(), "-c", connect.c_str(), "-f", file.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class ShippedSchema : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(std::string(kSchemaDir) + "/nis.schema"))
      GTEST_SKIP() << "slapd's schema files are missing (scripts/setup installs slapd)";
    ASSERT_NO_FATAL_FAILURE(storetest::UseTestSettings());
    ASSERT_NO_FATAL_FAILURE(storetest::StoreConnect(GetParam(), dir_, &connect_));
  }
  void TearDown() override {
    if (logon_.session != nullptr) dbcLogoff(&logon_);
  }
  bool Skipped() const { return connect_.empty(); }

  // The LDIF lines korvex-export writes for the store.
  std::vector<std::string> Exported() {
    const std::string file = dir_.File("export.ldif");
    EXPECT_EQ(RunExport(connect_, file), 0);
    return storetest::Lines(storetest::ReadFile(file));
  }

  dbtest::TempDir dir_;
  std::string connect_;
  DbLogon logon_{};
};

bool Has(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

TEST_P(ShippedSchema, BothFormsOfCoreCosineInetOrgPersonNisMakeAStoreTheExportReads) {
  if (Skipped()) GTEST_SKIP();
  for (const char* form : {".schema", ".ldif"}) {
    SCOPED_TRACE(form);
    korvex_store::InitOptions init;
    init.suffixes = {"dc=example,dc=com"};
    for (const char* name : {"core", "cosine", "inetorgperson", "nis"})
      init.schemaFiles.push_back(std::string(kSchemaDir) + "/" + name + form);
    init.catalogs = {"uidNumber", "entryUUID"};
    ASSERT_NO_FATAL_FAILURE(storetest::InitStore(connect_, init));
    ASSERT_NO_FATAL_FAILURE(storetest::AdminOpen(connect_, &logon_));
    // core's cn took the default schema's place: one definition of 2.5.4.3.
    EXPECT_EQ(QueryRows(&logon_,
                        "SELECT attrval FROM ds_attrstore WHERE entryid = 2 AND attrname = "
                        "'attributetypes' AND attrval LIKE '( 2.5.4.3 %'",
                        {}, 1)
                  .size(),
              1u);
    dbcLogoff(&logon_);
    std::string error;
    ASSERT_TRUE(storetest::LoadText(connect_, kSlapcatLdif, &error)) << error;
    const std::vector<std::string> lines = Exported();
    EXPECT_TRUE(Has(lines, "uidnumber: 1000")) << form;
    EXPECT_TRUE(Has(lines, "gecos: John Doe"));
    EXPECT_TRUE(Has(lines, "entryuuid: dd2cc89e-9463-1041-81b7-b75625f662c4"));
    EXPECT_TRUE(Has(lines, "memberuid: jdoe"));
  }
}

TEST_P(ShippedSchema, SlapcatLdifLoadsWithNisAlone) {
  if (Skipped()) GTEST_SKIP();
  korvex_store::InitOptions init;
  init.suffixes = {"dc=example,dc=com"};
  init.schemaFiles = {std::string(kSchemaDir) + "/nis.schema"};
  init.catalogs = {"uidNumber", "entryUUID", "entryCSN"};
  ASSERT_NO_FATAL_FAILURE(storetest::InitStore(connect_, init));
  std::string error;
  ASSERT_TRUE(storetest::LoadText(connect_, kSlapcatLdif, &error)) << error;

  ASSERT_NO_FATAL_FAILURE(storetest::AdminOpen(connect_, &logon_));
  // Operational attributes are stored as such ('o'), user ones as 'u'.
  const auto kinds = QueryRows(&logon_,
                               "SELECT DISTINCT attrname, attrkind FROM ds_attrstore WHERE "
                               "entryid >= 2000 AND attrname IN ('entryuuid', 'entrycsn', "
                               "'uidnumber', 'gecos', 'contextcsn', 'memberof', 'nsuniqueid') "
                               "ORDER BY attrname",
                               {}, 2);
  EXPECT_EQ(kinds, (std::vector<std::string>{"contextcsn|o", "entrycsn|o", "entryuuid|o",
                                             "gecos|u", "memberof|o", "nsuniqueid|o",
                                             "uidnumber|u"}));
  // Catalogue values by their rules: UUIDs ignore case, integers stand as
  // written, a value written under commonName goes to cn's catalog.
  EXPECT_EQ(QueryRows(&logon_, "SELECT attrvalue FROM ct_entryuuid ORDER BY attrvalue", {}, 1),
            (std::vector<std::string>{"dd2cc89e-9463-1041-81b7-b75625f662c4",
                                      "dd2ce7de-9463-1041-81b8-b75625f662c4",
                                      "dd2d04c6-9463-1041-81b9-b75625f662c4"}));
  EXPECT_EQ(QueryRows(&logon_, "SELECT attrvalue FROM ct_uidnumber", {}, 1),
            (std::vector<std::string>{"1000"}));
  EXPECT_EQ(QueryRows(&logon_, "SELECT attrvalue FROM ct_cn WHERE entryid >= 2000 ORDER BY attrvalue", {}, 1),
            (std::vector<std::string>{"john doe", "staff"}));
  dbcLogoff(&logon_);

  const std::vector<std::string> lines = Exported();
  for (const char* line :
       {"dn: uid=jdoe,ou=People,dc=example,dc=com", "commonname: John Doe", "gidnumber: 1000",
        "entrycsn: 20261225040319.458010Z#000000#000#000000",
        "entryuuid: DD2D04C6-9463-1041-81B9-B75625F662C4", "hasSubordinates: FALSE",
        "structuralobjectclass: inetOrgPerson", "nsuniqueid: 6d0a8b81-1dd211b2-80b6b4c1-4e5a0000"}) {
    std::string lower = line;
    // Names come out lower case; values as stored.
    const size_t colon = lower.find(':');
    for (size_t k = 0; k < colon; ++k) lower[k] = static_cast<char>(std::tolower(lower[k]));
    if (lower.rfind("dn:", 0) == 0) lower = line;
    EXPECT_TRUE(Has(lines, lower)) << lower;
  }
}

TEST_P(ShippedSchema, AFileThatRedefinesANameOtherwiseIsRefusedAndMakesNoStore) {
  if (Skipped()) GTEST_SKIP();
  const std::string file = dir_.File("clash.schema");
  {
    std::ofstream(file) << "attributetype ( 1.3.6.1.4.1.99999.7 NAME 'uidNumber'\n"
                           "  EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )\n";
  }
  korvex_store::InitOptions init;
  init.connect = connect_;
  init.force = true;
  init.suffixes = {"dc=example,dc=com"};
  init.schemaFiles = {file};
  std::vector<std::string> notes;
  std::string error;
  EXPECT_FALSE(korvex_store::RunInit(init, &notes, &error));
  EXPECT_NE(error.find("clash.schema:1: the name 'uidnumber' is defined with the object "
                       "identifier 1.3.6.1.4.1.99999.7 here and with 1.3.6.1.1.1.1.0"),
            std::string::npos)
      << error;
}

INSTANTIATE_TEST_SUITE_P(Engines, ShippedSchema, ::testing::ValuesIn(dbtest::Engines()),
                         [](const ::testing::TestParamInfo<Engine>& p) {
                           return std::string(dbtest::EngineName(p.param));
                         });

}  // namespace
