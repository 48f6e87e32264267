// Two stores on one PostgreSQL server (KORVEX_TEST_PG): the login role they
// share keeps its password unless init is asked to change it, and the user=
// of an export's connect string chooses the login role.  The login roles
// here are this process's own, so that the vmqcommon of the tests that run
// beside it is never touched; the test server asks every role that may take
// the directory role for its password (scripts/pg-test-cluster).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "integration/dbtest_fixture.h"
#include "integration/store_fixture.h"
#include "platform/dbclient.h"

namespace {

using storetest::ToolRun;

constexpr char kPasswordA[] = "first-Store-pw";
constexpr char kPasswordB[] = "second-Store-pw";

class TwoStores : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(storetest::UseTestSettings());
    const char* base = std::getenv("KORVEX_TEST_PG");
    if (base == nullptr || *base == '\0') GTEST_SKIP() << "KORVEX_TEST_PG is not set: PostgreSQL case skipped";
    base_ = base;
    const std::string tag = std::to_string(getpid());
    role_ = "krvx_login_" + tag;
    other_ = "krvx_other_" + tag;
    for (const char* which : {"a", "b"}) databases_.push_back("krvx_roles_" + tag + "_" + which);
    ASSERT_NO_FATAL_FAILURE(storetest::AdminOpen(base_, &admin_));
    for (const std::string& d : databases_)
      dbtest::Exec(&admin_, "CREATE DATABASE " + d + " TEMPLATE template0 ENCODING 'UTF8' LOCALE 'C'");
  }
  void TearDown() override {
    if (admin_.session == nullptr) return;
    for (const std::string& d : databases_) dbcExecuteText(&admin_, "DROP DATABASE IF EXISTS " + d + " WITH (FORCE)");
    for (const std::string& r : {role_, other_}) dbcExecuteText(&admin_, "DROP ROLE IF EXISTS " + r);
    dbcLogoff(&admin_);
  }

  std::string Admin(size_t store) const { return dbtest::PgConnectFor(base_, databases_[store]); }
  std::string Login(size_t store, const std::string& role) const {
    return dbtest::LoginConnect(Admin(store), role);
  }

  ToolRun Init(size_t store, const char* password, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"init", "-c", Admin(store), "--force", "--suffix", "dc=example,dc=com"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Remember(storetest::RunTool(args, {{"KORVEX_COMMON_PASSWORD", password}}));
  }
  // Exports the store as role with password; the LDIF on success.
  ToolRun Export(size_t store, const std::string& role, const char* password) {
    return Remember(storetest::RunProgram(
        "korvex-export", {"-c", Login(store, role), "-f", dir_.File(("out" + std::to_string(store) + ".ldif").c_str())},
        {{"KORVEX_COMMON_PASSWORD", password}}));
  }
  ToolRun Check(size_t store, const std::string& role, const char* password) {
    return Remember(storetest::RunTool({"check", "-c", Login(store, role)}, {{"KORVEX_COMMON_PASSWORD", password}}));
  }
  ToolRun Remember(ToolRun run) {
    all_ += run.out + run.err;
    return run;
  }
  bool HasTables(size_t store) {
    DbLogon logon{};
    if (dbcLogon(&logon, "", "", Admin(store)) != kDbOk) return false;
    const auto rows = dbtest::QueryRows(&logon, "SELECT count(*) FROM pg_catalog.pg_tables WHERE tablename = 'ct_dn'", {}, 1);
    dbcLogoff(&logon);
    return rows == std::vector<std::string>{"1"};
  }

  std::string base_;
  std::string role_;
  std::string other_;
  std::vector<std::string> databases_;
  DbLogon admin_{};
  dbtest::TempDir dir_;
  std::string all_;  // everything the programs wrote, checked for secrets
};

TEST_F(TwoStores, AnExistingLoginRoleKeepsItsPasswordUnlessAskedAndUserChoosesTheRole) {
  if (IsSkipped()) return;
  // Store A makes the login role with its password.
  ToolRun run = Init(0, kPasswordA, {"--login-role", role_});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("made the login role " + role_), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("give user=" + role_ + " in their connect string"), std::string::npos) << run.out;

  // Store B with another password: refused, naming the role and store A's
  // database; B is left without tables and A's password as it was.
  run = Init(1, kPasswordB, {"--login-role", role_});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(storetest::Lines(run.err).size(), 1u) << run.err;
  EXPECT_NE(run.err.find("the login role " + role_ + " exists already with another password"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(databases_[0]), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--reset-password"), std::string::npos) << run.err;
  EXPECT_FALSE(HasTables(1));
  EXPECT_EQ(Export(0, role_, kPasswordA).status, 0);

  // With A's password B is made, and both stores export.
  run = Init(1, kPasswordA, {"--login-role", role_});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("exists already and KORVEX_COMMON_PASSWORD holds its password"), std::string::npos) << run.out;
  for (size_t store : {0u, 1u}) {
    run = Export(store, role_, kPasswordA);
    EXPECT_EQ(run.status, 0) << "store " << store << ": " << run.err;
  }

  // check says when the password does not match.
  run = Check(0, role_, kPasswordB);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("the password of the login role " + role_ + " does not match"), std::string::npos) << run.err;
  run = Check(0, role_, kPasswordA);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("without asking for a password"), std::string::npos) << run.out;
  // The server's superuser is trusted here: check says its password went unchecked.
  run = Remember(storetest::RunTool({"check", "-c", Admin(0)}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("the server let postgres in without asking for a password"), std::string::npos)
      << run.out;

  // --reset-password changes it and says which databases are affected.
  run = Init(1, kPasswordB, {"--login-role", role_, "--reset-password"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("the password of the login role " + role_ + " is changed"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(databases_[0] + ", " + databases_[1]), std::string::npos) << run.out;
  EXPECT_EQ(Export(0, role_, kPasswordA).status, 1);
  EXPECT_EQ(Export(0, role_, kPasswordB).status, 0);
  EXPECT_EQ(Export(1, role_, kPasswordB).status, 0);

  // user= chooses the login role: store B made again for another role is
  // read as that role, and no longer as the first.
  run = Init(1, kPasswordA, {"--login-role", other_});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Export(1, other_, kPasswordA).status, 0);
  run = Export(1, role_, kPasswordB);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("no directory tables that " + role_ + " may read"), std::string::npos) << run.err;
  EXPECT_EQ(Export(0, role_, kPasswordB).status, 0);  // A is as it was
  DbLogon logon{};
  ASSERT_EQ(dbcLogon(&logon, other_, kPasswordA, Admin(1), kDbLogonOverrideUser), kDbOk) << dbtest::ErrorOf(logon);
  EXPECT_TRUE(logon.passwordUsed);  // the password was checked, not trusted
  dbcLogoff(&logon);

  // --reset-password without a password to set is a clear error.
  run = Init(1, "", {"--login-role", other_, "--reset-password"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("--reset-password needs the new password in KORVEX_COMMON_PASSWORD"), std::string::npos) << run.err;

  // No password shows anywhere.
  for (const char* secret : {kPasswordA, kPasswordB}) EXPECT_EQ(all_.find(secret), std::string::npos) << secret;
}

}  // namespace
