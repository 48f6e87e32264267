// The store connection on stores made by korvex-store, SQLite always and
// PostgreSQL when KORVEX_TEST_PG is set: gsdsiConnect, the cursor cache, the
// failure codes, and the value order of the store's reads.
#include "korvex/gsldp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "integration/dbtest_fixture.h"
#include "integration/store_fixture.h"
#include "korvex/gsludes.h"
#include "korvex/gsluf.h"
#include "platform/dbclient.h"

namespace {

using dbtest::Engine;
using dbtest::QueryRows;
using dbtest::Text;

// Entries whose values are not in sorted order, so that an order by
// anything but the load order shows.
constexpr char kData[] =
    "dn: o=x\nobjectClass: organization\no: x\n\n"
    "dn: cn=Zed,o=x\nobjectClass: inetOrgPerson\ncn: Zed\ncn: Adam\nsn: Zed\ndescription: second\n"
    "description: first\njpegPhoto:: enp6\njpegPhoto:: YWFh\n";

// The struct starts zeroed and the copy brings no terminator of its own, so the strict size check
// stands for the one zero byte that must remain after the text. A connect string as long as the
// field would fill it to the end.
ConnectParams ParamsFor(const std::string& connect) {
  ConnectParams params{};
  std::strcpy(params.roleName, kConnectServerRole);
  EXPECT_LT(connect.size(), sizeof params.connectString);
  std::memcpy(params.connectString, connect.data(), connect.size());
  return params;
}

// A value that is set for the life of the object and then put back.
class ScopedEnv {
 public:
  // The old value is copied into old_ before setenv, because the pointer from getenv may no longer
  // be valid once the variable changes. name is kept as a bare pointer and must outlive the
  // object; the callers pass literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv(name, value, 1);
  }
  // had_ keeps a variable that was unset apart from one that was set to an empty text: the first
  // is removed again, the second gets its empty value back.
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// Gives each test a freshly initialised store with the two entries of kData, plus an open
// administration session. The tests connect through login_ and use admin_ to inspect or damage the
// store behind the connection's back.
class Connect : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(storetest::UseTestSettings());
    ASSERT_NO_FATAL_FAILURE(storetest::StoreConnect(GetParam(), dir_, &connect_));
    // A skip inside StoreConnect returns only from that helper and is no fatal failure, so the
    // macro above lets it pass. Without this check SetUp would go on with an empty connect string.
    if (IsSkipped()) return;
    korvex_store::InitOptions init;
    // For kData this yields just o=x: the line of the other entry has a comma and is left out. The
    // suffix must be in place before LoadText, since a load refuses an entry that lies below no
    // suffix.
    init.suffixes = storetest::TopLevelDns(kData);
    ASSERT_NO_FATAL_FAILURE(storetest::InitStore(connect_, init));
    std::string error;
    ASSERT_TRUE(storetest::LoadText(connect_, kData, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(storetest::AdminOpen(connect_, &admin_));
    login_ = dbtest::LoginConnect(connect_);
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp, when admin_ may still be in its zeroed
    // state with no session to log off.
    if (admin_.session != nullptr) dbcLogoff(&admin_);
  }

  // Row counts of the tables a cache statement could change.
  std::vector<std::string> Counts() {
    std::vector<std::string> all;
    for (const char* table : {"ct_dn", "ds_attrstore", "ds_battrstore", "vmq_chg_log", "mrx_chg_log",
                              "vmq_chg_stat", "system.vmq_instance", "ct_cn"}) {
      for (const std::string& row : QueryRows(&admin_, std::string("SELECT count(*) FROM ") + table, {}, 1))
        all.push_back(std::string(table) + "=" + row);
    }
    // The number counter is compared as well as the row counts, because it could move while the
    // log table keeps the same number of rows.
    for (const std::string& row : QueryRows(&admin_, "SELECT last_no FROM vmq_chg_log_id", {}, 1))
      all.push_back("last_no=" + row);
    return all;
  }

  // The role password, deciphered as the connect does (for checking that it
  // shows nowhere).
  std::string RolePassword() {
    // Uses the key settings in force at the time of the call and the row as it is then, so it has
    // to run before a test changes either. Anything but exactly one role row gives an empty
    // string.
    const auto rows = QueryRows(&admin_, "SELECT key1 FROM system.vmq_instance", {}, 1);
    if (rows.size() != 1) return "";
    char plain[300];
    uint32_t length = 0;
    gsluuDesCipher(rows[0].c_str(), rows[0].size(), plain, sizeof plain, &length, kGsluuDesDecipher,
                   nullptr, nullptr);
    return plain;
  }

  dbtest::TempDir dir_;
  std::string connect_;  // the administration's (PostgreSQL: user=postgres)
  std::string login_;    // the export's (PostgreSQL: user=vmqcommon)
  // Zeroed here so that TearDown can tell from a null session that the logon was not reached.
  DbLogon admin_{};
};

// Opening the cursors must not execute what they are meant for: the counts are taken before the
// connect and compared after it, through the separate administration session.
TEST_P(Connect, SucceedsOnAnInitialisedStoreAndRunsNoCacheStatement) {
  // Longer than the 32 bytes the record's field once had: it is not cut.
  ASSERT_GT(login_.size(), 32u);
  const std::vector<std::string> before = Counts();
  const ConnectParams params = ParamsFor(login_);
  StoreConnection* store = nullptr;
  ASSERT_EQ(gsdsiConnect(&params, &store), GSL_SUCCESS);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(std::string(store->connectString), login_);
  EXPECT_EQ(store->batchSize, kStoreBatchSize);
  EXPECT_NE(store->workCursor.statement, nullptr);  // stays open
  for (uint32_t k = 0; k < kStoreCursorCacheSlots; ++k)
    EXPECT_NE(store->cursorCache[k].statement, nullptr) << "slot " << k;
  // The table of statement texts has one element more than there are slots, and that last one is a
  // null end mark.
  EXPECT_EQ(gsldcuCursorCache[kStoreCursorCacheSlots], nullptr);
  EXPECT_EQ(Counts(), before);

  // The connection reads the store tables through the directory role.
  EXPECT_EQ(QueryRows(&store->logon, "SELECT count(*) FROM ct_dn WHERE entryid >= 2000", {}, 1),
            (std::vector<std::string>{"2"}));
  if (GetParam() == Engine::kPostgres) {
    // SET ROLE on PostgreSQL changes current_user and leaves session_user, so the pair shows both
    // the login role and the directory role taken on afterwards. QueryRows joins the columns of a
    // row with a bar.
    EXPECT_EQ(QueryRows(&store->logon, "SELECT session_user, current_user", {}, 2),
              (std::vector<std::string>{"vmqcommon|korvex_directory"}));
  }
  gsdsiDisconnect(store);
  if (GetParam() == Engine::kPostgres) {
    // The user= of the connect string is the login role: here the server's
    // superuser, which may take the directory role too.
    ASSERT_NE(connect_.find("user=postgres"), std::string::npos);
    const ConnectParams asAdmin = ParamsFor(connect_);
    ASSERT_EQ(gsdsiConnect(&asAdmin, &store), GSL_SUCCESS);
    EXPECT_EQ(QueryRows(&store->logon, "SELECT session_user, current_user", {}, 2),
              (std::vector<std::string>{"postgres|korvex_directory"}));
    gsdsiDisconnect(store);
    // Without a user= it is vmqcommon.
    std::string noUser = connect_;
    // The assertion above that user=postgres is present also guards this erase: with find
    // returning npos, erase would throw std::out_of_range.
    noUser.erase(noUser.find("user=postgres"), std::string("user=postgres").size());
    const ConnectParams asCommon = ParamsFor(noUser);
    ASSERT_EQ(gsdsiConnect(&asCommon, &store), GSL_SUCCESS);
    EXPECT_EQ(QueryRows(&store->logon, "SELECT session_user", {}, 1),
              (std::vector<std::string>{"vmqcommon"}));
    gsdsiDisconnect(store);
  }
  EXPECT_EQ(gsldpzInitCursorCache(nullptr), GSL_CONTEXT_NOMEM);
}

// The statements of the cache: each translates and prepares on the engine,
// and the reads return an entry's values in the order they were loaded.
TEST_P(Connect, CacheStatementsPrepareAndReadInLoadOrder) {
  const ConnectParams params = ParamsFor(login_);
  StoreConnection* store = nullptr;
  ASSERT_EQ(gsdsiConnect(&params, &store), GSL_SUCCESS);
  for (uint32_t k = 0; k < kStoreCursorCacheSlots; ++k) {
    // The connect leaves the cursors open, so each statement can be parsed on its own slot's
    // cursor. EXPECT rather than ASSERT lets the loop go on and report all slots that fail, with
    // their texts.
    EXPECT_EQ(dbcParse(&store->cursorCache[k], gsldcuCursorCache[k], -1, false), kDbOk)
        << "slot " << k << ": " << gsldcuCursorCache[k] << "\n" << dbtest::ErrorOf(store->logon);
  }

  // The base read of slot 0 and the export's subtree statement on spare
  // cursor 20: one entry's rows in load order.
  const std::vector<std::string> zed = {"2001|objectclass|inetOrgPerson", "2001|cn|Zed", "2001|cn|Adam",
                                        "2001|sn|Zed", "2001|description|second", "2001|description|first",
                                        "2001|jpegphoto| ", "2001|jpegphoto| "};
  std::vector<std::string> base = QueryRows(&store->logon, gsldcuCursorCache[0],
                                            {Text(":szCommonName", "cn=zed"), Text(":szBaseDomain", "o=x,")}, 3);
  ASSERT_FALSE(base.empty());
  // The entry's DN row comes first and is not part of zed. The assertion before this line is
  // needed, as erasing the first element of an empty vector is undefined.
  base.erase(base.begin());  // krvxentrydn
  EXPECT_EQ(base, zed);
  const char* subtree =
      "SELECT  /*+ USE_NL(store) USE_NL(dn) INDEX(store EI_ATTRSTORE) INDEX(DN PN_DN) ORDERED */ "
      "store.entryid, store.AttrName, NVL(store.AttrVal,' ')  FROM CT_DN dn, ds_attrstore store WHERE "
      "(dn.parentdn like :bdn OR (dn.rdn = :rdn AND dn.parentdn = :pdn)) AND dn.entryid = "
      "store.entryid AND dn.entryid >= :entryThreshold AND store.attrkind IN ('u','o') ORDER BY "
      "store.entryid, store.attrseq";
  // The entry cn=Zed has the parent o=x, with its closing comma, so it matches the pattern o=x,%.
  // The base entry has no parent and is stored with a blank and a comma; it matches through :rdn
  // and :pdn instead. Both ids, 2000 and 2001, pass the threshold of 1000.
  std::vector<std::string> rows = QueryRows(
      &store->logon, subtree,
      {Text(":bdn", "o=x,%"), Text(":rdn", "o=x"), Text(":pdn", " ,"), dbtest::Int(":entryThreshold", 1000)}, 3);
  std::vector<std::string> want = {"2000|krvxentrydn|o=x", "2000|objectclass|organization", "2000|o|x",
                                   "2001|krvxentrydn|cn=Zed,o=x"};
  want.insert(want.end(), zed.begin(), zed.end());
  EXPECT_EQ(rows, want);
  // The binary read of slot 22: the values in load order too.
  EXPECT_EQ(QueryRows(&store->logon, gsldcuCursorCache[kSlotBinaryFetch],
                      {dbtest::Int(":entryID", 2001), Text(":battrName", "jpegphoto")}, 1),
            (std::vector<std::string>{"zzz", "aaa"}));
  gsdsiDisconnect(store);
}

// Each failure: its code, a null connection, a trace without any secret.
TEST_P(Connect, FailuresGiveTheirCodeAndLeaveNothing) {
  // Read up front, because the cases below delete or damage the role row and change the key. The
  // length check matters for the secret search too: an empty string is found at position 0 of any
  // text.
  const std::string rolePassword = RolePassword();
  ASSERT_EQ(rolePassword.size(), 32u);
  const auto savedRole = QueryRows(&admin_, "SELECT key0, key1 FROM system.vmq_instance", {}, 2);
  ASSERT_EQ(savedRole.size(), 1u);
  const std::string key0 = savedRole[0].substr(0, savedRole[0].find('|'));
  const std::string key1 = savedRole[0].substr(savedRole[0].find('|') + 1);
  const bool pg = GetParam() == Engine::kPostgres;
  // The update has no WHERE and relies on the single role row asserted above. An ASSERT in here
  // leaves only the lambda, not the test.
  auto setRole = [&](const std::string& k0, const std::string& k1) {
    DbCursor c{};
    ASSERT_EQ(dbcOpen(&c, &admin_), kDbOk);
    ASSERT_EQ(dbcParse(&c, "UPDATE system.vmq_instance SET key0 = :k0, key1 = :k1", -1, false), kDbOk);
    ASSERT_EQ(dbcBindByName(&c, ":k0", k0.c_str(), -1, kDbTypeText), kDbOk);
    ASSERT_EQ(dbcBindByName(&c, ":k1", k1.c_str(), -1, kDbTypeText), kDbOk);
    ASSERT_EQ(dbcExecute(&c), kDbOk) << dbtest::ErrorOf(admin_);
    dbcClose(&c);
  };

  // One way to break the store or its settings: setUp does the damage, tearDown undoes it, and the
  // remaining fields say what the connect and the tool must report meanwhile.
  struct Case {
    const char* what;
    bool pgOnly;
    std::function<void()> setUp;
    std::function<void()> tearDown;
    std::string connect;
    gslstatus code;
    const char* trace;
    const char* line;  // of korvex-store check
  };
  // Holds the changed variable between a case's setUp and tearDown. The reset in between is
  // needed: assigning a new object over a live one would build the new one first and then let the
  // old one's destructor put its saved value back.
  std::unique_ptr<ScopedEnv> env;
  // The role name (key0) is deciphered before the password (key1). A wrong key therefore fails at
  // RoleName, and only the case that keeps key0 intact and cuts key1 to 20 characters gets as far
  // as RolePassword.
  const std::vector<Case> cases = {
      {"no store", false, [] {}, [] {},
       pg ? login_ + " dbname=no_such_store_k" : "sqlite:" + dir_.File("missing.db"),
       pg ? kDbErrConnect : kDbErrNoStore, "Error Connecting to Database:",
       pg ? "database \"no_such_store_k\" does not exist" : "missing.db: No such file or directory"},
      {"wrong password", true, [&] { env = std::make_unique<ScopedEnv>("KORVEX_COMMON_PASSWORD", "Wr0ng-pw"); },
       [&] { env.reset(); }, login_, kDbErrPasswordRefused, "Error Connecting to Database:4019",
       "the password of the login role vmqcommon does not match"},
      {"no role row", false, [&] { dbtest::Exec(&admin_, "DELETE FROM system.vmq_instance"); },
       [&] {
         // setUp deleted the row, so setRole's update would match nothing; the row has to be
         // inserted again with the saved values.
         DbCursor c{};
         dbcOpen(&c, &admin_);
         dbcParse(&c, "INSERT INTO system.vmq_instance (roleid, key0, key1) VALUES ('vmq_server', :k0, :k1)", -1, false);
         dbcBindByName(&c, ":k0", key0.c_str(), -1, kDbTypeText);
         dbcBindByName(&c, ":k1", key1.c_str(), -1, kDbTypeText);
         EXPECT_EQ(dbcExecute(&c), kDbOk) << dbtest::ErrorOf(admin_);
         dbcClose(&c);
       },
       login_, kDbNoData, "Error fetching Role from Database:1403", "no role row for vmq_server"},
      {"role name not hexadecimal", false, [&] { setRole("not hexadecimal!", key1); },
       [&] { setRole(key0, key1); }, login_, GSL_DECIPHER_FAILED, "Error decrypting RoleName",
       "does not decipher"},
      {"role password cut", false, [&] { setRole(key0, key1.substr(0, 20)); }, [&] { setRole(key0, key1); },
       login_, GSL_DECIPHER_FAILED, "Error decrypting RolePassword", "does not decipher"},
      {"another key", false, [&] { env = std::make_unique<ScopedEnv>("KORVEX_DES_KEY", "FEDCBA9876543210"); },
       [&] { env.reset(); }, login_, GSL_DECIPHER_FAILED, "Error decrypting RoleName", "does not decipher"},
      {"no usable key", false, [&] { env = std::make_unique<ScopedEnv>("KORVEX_DES_KEY", "xyz"); },
       [&] { env.reset(); }, login_, GSL_KEY_UNUSABLE, "Error decrypting RoleName", "no usable DES key"},
  };
  const uint32_t savedDebug = ldap_debug;
  for (const Case& c : cases) {
    if (c.pgOnly && !pg) continue;
    SCOPED_TRACE(c.what);
    c.setUp();
    const ConnectParams params = ParamsFor(c.connect);
    // Starts as a non-null pointer, so that a null afterwards proves the failing connect wrote it.
    StoreConnection* store = reinterpret_cast<StoreConnection*>(&admin_);  // must become null
    ldap_debug = kTraceAnyError;
    ::testing::internal::CaptureStderr();
    const gslstatus rc = gsdsiConnect(&params, &store);
    const std::string trace = ::testing::internal::GetCapturedStderr();
    ldap_debug = savedDebug;
    EXPECT_EQ(rc, c.code);
    EXPECT_EQ(store, nullptr);
    EXPECT_NE(trace.find(c.trace), std::string::npos) << trace;
    // The tool's line: one, naming the problem, without a secret.
    std::vector<std::pair<std::string, std::string>> toolEnv;
    for (const char* name : {"KORVEX_DES_KEY", "KORVEX_COMMON_PASSWORD"}) {
      const char* v = std::getenv(name);
      // An unset variable is passed as an empty text, which RunProgram turns into unsetenv in the
      // child.
      toolEnv.emplace_back(name, v != nullptr ? v : "");
    }
    const auto run = storetest::RunTool({"check", "-c", c.connect}, toolEnv);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(storetest::Lines(run.err).size(), 1u) << run.err;
    EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
    for (const std::string& secret : {rolePassword, storetest::CommonPassword(), std::string("Wr0ng-pw"),
                                      std::string(storetest::kTestDesKey)}) {
      EXPECT_EQ(trace.find(secret), std::string::npos) << trace;
      EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
      EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
    }
    // Runs after both the connect and the tool have met the same damage. The checks above are
    // EXPECTs, so a failed one does not skip this and the next case starts from a sound store.
    c.tearDown();
  }

  // Last: a store without the directory tables.
  std::string bare = login_;
  if (pg) {
    dbtest::Exec(&admin_, "DROP TABLE system.vmq_instance");
  } else {
    // The file has to exist and hold some other table; a missing file would give kDbErrNoStore, as
    // in the first case, and not the SQL error wanted here.
    bare = "sqlite:" + dir_.File("bare.db");
    DbLogon made{};
    ASSERT_EQ(dbcLogon(&made, "", "", bare, kDbLogonCreate), kDbOk);
    dbtest::Exec(&made, "CREATE TABLE unrelated (x INTEGER)");
    dbcLogoff(&made);
  }
  const ConnectParams params = ParamsFor(bare);
  StoreConnection* store = nullptr;
  // The connect's notes are store traces: none with the default mask (the
  // tools say what failed in their own message), the note when asked for.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(gsdsiConnect(&params, &store), kDbErrSql);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ldap_debug = kTraceStore;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(gsdsiConnect(&params, &store), kDbErrSql);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("Error fetching Role from Database:4004"),
            std::string::npos);
  ldap_debug = savedDebug;
  EXPECT_EQ(store, nullptr);
  const auto run = storetest::RunTool({"check", "-c", bare});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the store has no directory tables"), std::string::npos) << run.err;

  // Bad arguments.
  ConnectParams unterminated{};
  // Fills the field to its last byte, so no terminating zero is left in it.
  std::memset(unterminated.connectString, 'x', sizeof unterminated.connectString);
  EXPECT_EQ(gsdsiConnect(&unterminated, &store), GSL_BAD_ARGUMENT);
  EXPECT_EQ(store, nullptr);
  EXPECT_EQ(gsdsiConnect(nullptr, &store), GSL_BAD_ARGUMENT);
  EXPECT_EQ(gsdsiConnect(&params, nullptr), GSL_BAD_ARGUMENT);
}

INSTANTIATE_TEST_SUITE_P(Engines, Connect, ::testing::ValuesIn(dbtest::Engines()),
                         [](const ::testing::TestParamInfo<Engine>& p) {
                           return std::string(dbtest::EngineName(p.param));
                         });

// On PostgreSQL vmqcommon itself reads the role row and nothing else; the
// store tables need the directory role.
TEST(ConnectPostgres, TheCommonUserReadsOnlyTheRoleRow) {
  ASSERT_NO_FATAL_FAILURE(storetest::UseTestSettings());
  dbtest::TempDir dir;
  std::string connect;
  ASSERT_NO_FATAL_FAILURE(storetest::StoreConnect(Engine::kPostgres, dir, &connect));
  if (IsSkipped()) return;
  // No suffix and no entry is needed: the checks below ask only whether a table may be read, not
  // what it holds.
  ASSERT_NO_FATAL_FAILURE(storetest::InitStore(connect));
  DbLogon common{};
  // The connect string is the administration's, so the common user and its password are given
  // explicitly together with the override flag. The refusals below mean something only in a
  // session of that role.
  ASSERT_EQ(dbcLogon(&common, kStoreCommonUser, storetest::CommonPassword(), connect, kDbLogonOverrideUser),
            kDbOk)
      << dbtest::ErrorOf(common);
  DbRc rc = kDbOk;
  EXPECT_EQ(QueryRows(&common, kStoreRoleQuery, {}, 2, &rc).size(), 1u);
  EXPECT_EQ(rc, kDbOk);
  for (const char* table : {"ct_dn", "ds_attrstore", "ds_battrstore", "ct_cn", "vmq_chg_log"}) {
    QueryRows(&common, std::string("SELECT count(*) FROM ") + table, {}, 1, &rc);
    EXPECT_EQ(rc, kDbErrSql) << table;
  }
  EXPECT_EQ(dbcExecuteText(&common, "INSERT INTO system.vmq_instance (roleid, key0, key1) VALUES ('x', 'y', 'z')"),
            kDbErrSql);
  // Same session, now with the directory role: the count on ct_dn that was refused above succeeds,
  // so the refusal came from missing rights and not from a missing table.
  dbtest::Exec(&common, "SET ROLE korvex_directory");
  QueryRows(&common, "SELECT count(*) FROM ct_dn", {}, 1, &rc);
  EXPECT_EQ(rc, kDbOk);
  dbcLogoff(&common);
}

}  // namespace
