// Stores for the database client's integration tests: a SQLite file in a
// fresh temporary folder, and a fresh PostgreSQL database on the server named
// by KORVEX_TEST_PG (created once per test process, dropped at its end), plus
// helpers that run a statement and read every row back as text.
#ifndef KORVEX_TESTS_INTEGRATION_DBTEST_FIXTURE_H_
#define KORVEX_TESTS_INTEGRATION_DBTEST_FIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dbclient.h"

namespace dbtest {

enum class Engine { kSqlite, kPostgres };

inline const char* EngineName(Engine e) { return e == Engine::kSqlite ? "SQLite" : "PostgreSQL"; }

inline std::string ErrorOf(const DbLogon& logon) {
  return std::string(logon.errorText, strnlen(logon.errorText, sizeof logon.errorText));
}

// The server of KORVEX_TEST_PG with dbname replaced by name.
inline std::string PgConnectFor(const std::string& base, const std::string& name) {
  const size_t scheme = base.find("://");
  if (scheme == std::string::npos) return base + " dbname=" + name;  // later keys win
  const size_t path = base.find_first_of("/?", scheme + 3);
  std::string out = base.substr(0, path == std::string::npos ? base.size() : path) + "/" + name;
  const size_t query = base.find('?', scheme + 3);
  if (query != std::string::npos) out += base.substr(query);
  return out;
}

// connect as the export's login role gets it: the same store with
// user=vmqcommon (the test server's connect string names its superuser,
// which init and the tests' own SQL log on as).  SQLite strings are as given.
inline std::string LoginConnect(const std::string& connect, const std::string& role = "vmqcommon") {
  if (connect.rfind("sqlite:", 0) == 0 || connect.find('=') == std::string::npos) return connect;
  if (connect.find("://") == std::string::npos) return connect + " user=" + role;  // later keys win
  return connect + (connect.find('?') == std::string::npos ? "?" : "&") + "user=" + role;
}

// One database per test process: CREATE DATABASE cannot be shared safely
// between processes that ctest runs in parallel.
class PgDatabase : public ::testing::Environment {
 public:
  static PgDatabase* Instance() {
    static PgDatabase* env =
        static_cast<PgDatabase*>(::testing::AddGlobalTestEnvironment(new PgDatabase));
    return env;
  }

  // The connect string of the test database, or "" when there is no server.
  const std::string& Connect() {
    if (!tried_) {
      tried_ = true;
      const char* base = std::getenv("KORVEX_TEST_PG");
      if (base == nullptr || *base == '\0') return connect_;
      base_ = base;
      name_ = "korvex_t_" + std::to_string(getpid()) + "_" +
              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007);
      DbLogon admin{};
      EXPECT_EQ(dbcLogon(&admin, "", "", base_), kDbOk) << ErrorOf(admin);
      const std::string create =
          "CREATE DATABASE " + name_ + " TEMPLATE template0 ENCODING 'UTF8' LOCALE 'C'";
      EXPECT_EQ(dbcExecuteText(&admin, create), kDbOk) << ErrorOf(admin);
      dbcLogoff(&admin);
      connect_ = PgConnectFor(base_, name_);
    }
    return connect_;
  }

  void TearDown() override {
    if (connect_.empty()) return;
    DbLogon admin{};
    if (dbcLogon(&admin, "", "", base_) == kDbOk) {
      dbcExecuteText(&admin, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
      dbcLogoff(&admin);
    }
  }

 private:
  bool tried_ = false;
  std::string base_;
  std::string name_;
  std::string connect_;
};

// A fresh folder for SQLite store files, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvex-db-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Registered before main, so that its TearDown runs after the last test.
inline PgDatabase* const kPgDatabaseRegistered = PgDatabase::Instance();

// Logs on to an empty store of the engine; skips the test when PostgreSQL is
// not configured.  Call with ASSERT_NO_FATAL_FAILURE.
inline void OpenStore(Engine engine, const TempDir& dir, DbLogon* logon, const char* file = "store.db") {
  if (engine == Engine::kSqlite) {
    ASSERT_EQ(dbcLogon(logon, "", "", "sqlite:" + dir.File(file), kDbLogonCreate), kDbOk)
        << ErrorOf(*logon);
    return;
  }
  const std::string& connect = PgDatabase::Instance()->Connect();
  if (connect.empty()) GTEST_SKIP() << "KORVEX_TEST_PG is not set: PostgreSQL case skipped";
  ASSERT_EQ(dbcLogon(logon, "", "", connect), kDbOk) << ErrorOf(*logon);
}

// A value to bind by name.
struct Bind {
  const char* name;
  const char* text;  // null: an integer bind
  int32_t integer;
};

inline Bind Text(const char* name, const char* text) { return {name, text, 0}; }
inline Bind Int(const char* name, int32_t v) { return {name, nullptr, v}; }

// Runs sql with binds and returns every row, its columns joined by "|"
// (a null as "<null>").  Rows are read in arrays of 100 as the store does.
inline std::vector<std::string> QueryRows(DbLogon* logon, const std::string& sql,
                                          const std::vector<Bind>& binds, int columns,
                                          DbRc* rcOut = nullptr) {
  constexpr int kRows = 100;
  constexpr int kWidth = 2001;
  std::vector<std::string> rows;
  DbCursor cursor{};
  DbRc rc = dbcOpen(&cursor, logon);
  if (rc == kDbOk) rc = dbcParse(&cursor, sql.c_str(), -1, true);
  for (const Bind& b : binds) {
    if (rc != kDbOk) break;
    rc = b.text != nullptr ? dbcBindByName(&cursor, b.name, b.text, -1, kDbTypeText)
                           : dbcBindByName(&cursor, b.name, &b.integer, 4, kDbTypeInt);
  }
  std::vector<std::vector<char>> buf(columns, std::vector<char>(kRows * kWidth));
  std::vector<std::vector<int16_t>> ind(columns, std::vector<int16_t>(kRows));
  std::vector<std::vector<uint16_t>> len(columns, std::vector<uint16_t>(kRows));
  for (int c = 0; c < columns && rc == kDbOk; ++c) {
    rc = dbcDefine(&cursor, c + 1, buf[c].data(), kWidth, kDbTypeText, ind[c].data(), len[c].data());
  }
  uint32_t before = 0;
  if (rc == kDbOk) rc = dbcExecuteFetch(&cursor, kRows);
  while (rc == kDbOk || rc == kDbNoData) {
    for (uint32_t r = 0; r < cursor.rowsProcessed - before; ++r) {
      std::string row;
      for (int c = 0; c < columns; ++c) {
        if (c > 0) row += '|';
        if (ind[c][r] == -1) {
          row += "<null>";
        } else {
          row.append(buf[c].data() + r * kWidth, len[c][r]);
        }
      }
      rows.push_back(row);
    }
    if (rc == kDbNoData) break;
    before = cursor.rowsProcessed;
    rc = dbcFetch(&cursor, kRows);
  }
  if (rcOut != nullptr) *rcOut = rc == kDbNoData ? kDbOk : rc;
  dbcClose(&cursor);
  return rows;
}

// Runs call on a thread of its own and breaks the logon until the call
// returns; a break that lands before the call has started does nothing, so
// it is repeated (bounded).  Returns what the call returned.
inline DbRc CallWithBreaks(DbLogon* logon, const std::function<DbRc()>& call) {
  std::atomic<bool> done{false};
  DbRc rc = kDbOk;
  std::thread caller([&] {
    rc = call();
    done = true;
  });
  for (int i = 0; i < 3000 && !done; ++i) {
    dbcBreak(logon);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  caller.join();
  return rc;
}

// Runs one statement without results and expects success.
inline void Exec(DbLogon* logon, const std::string& sql) {
  ASSERT_EQ(dbcExecuteText(logon, sql), kDbOk) << sql << ": " << ErrorOf(*logon);
}

// Column types of the test tables on each engine: text compares bytewise.
inline std::string TextType(Engine e) { return e == Engine::kSqlite ? "TEXT" : "TEXT COLLATE \"C\""; }
inline std::string BinaryType(Engine e) { return e == Engine::kSqlite ? "BLOB" : "BYTEA"; }

inline std::vector<Engine> Engines() { return {Engine::kSqlite, Engine::kPostgres}; }

}  // namespace dbtest

#endif  // KORVEX_TESTS_INTEGRATION_DBTEST_FIXTURE_H_
