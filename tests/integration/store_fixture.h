// Stores made by korvex-store for the integration tests: on SQLite a file in
// a fresh folder, on PostgreSQL the test database of this process (see
// dbtest_fixture.h; each store is made with --force there), the settings the
// tool and the connect need, and a runner of the installed-style binary.
#ifndef KORVEX_TESTS_INTEGRATION_STORE_FIXTURE_H_
#define KORVEX_TESTS_INTEGRATION_STORE_FIXTURE_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "integration/dbtest_fixture.h"
#include "korvex/gslu.h"
#include "platform/dbclient.h"
#include "store_init.h"
#include "store_load.h"

namespace storetest {

using dbtest::Engine;

// The DES key of the tests (no key file is written unless a test asks).
constexpr char kTestDesKey[] = "0123456789ABCDEF";
// The password vmqcommon gets when the environment gives none (scripts/test
// gives one to every test program, so that parallel inits agree).
constexpr char kTestCommonPassword[] = "korvex-test-common";

inline void UseTestSettings() {
  setenv("KORVEX_DES_KEY", kTestDesKey, 1);
  setenv("KORVEX_COMMON_PASSWORD", kTestCommonPassword, 0);
  GsluContext* ctx = nullptr;
  ASSERT_EQ(gsluinit(&ctx), GSL_SUCCESS);
}

inline std::string CommonPassword() {
  const char* password = std::getenv("KORVEX_COMMON_PASSWORD");
  return password != nullptr ? password : "";
}

inline std::string SamplePath() { return std::string(KORVEX_SOURCE_DIR) + "/data/sample/sample.ldif"; }

// Where a store of the engine lives; "" (and the test skipped) when
// PostgreSQL is not configured.  Call with ASSERT_NO_FATAL_FAILURE.
inline void StoreConnect(Engine engine, const dbtest::TempDir& dir, std::string* connect,
                         const char* file = "store.db") {
  if (engine == Engine::kSqlite) {
    *connect = "sqlite:" + dir.File(file);
    return;
  }
  *connect = dbtest::PgDatabase::Instance()->Connect();
  if (connect->empty()) GTEST_SKIP() << "KORVEX_TEST_PG is not set: PostgreSQL case skipped";
}

// The suffixes an LDIF text of a test needs: the DNs of its records that
// have one RDN (plain "dn: " lines without a comma).  A load refuses an
// entry below no suffix of the store.
inline std::vector<std::string> TopLevelDns(const std::string& ldif) {
  std::vector<std::string> out;
  std::istringstream in(ldif);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("dn: ", 0) == 0 && line.find(',') == std::string::npos) out.push_back(line.substr(4));
  }
  return out;
}

// A new store (replacing what the PostgreSQL test database holds).
inline void InitStore(const std::string& connect, korvex_store::InitOptions options = {}) {
  options.connect = connect;
  options.force = true;
  std::vector<std::string> notes;
  std::string error;
  ASSERT_TRUE(korvex_store::RunInit(options, &notes, &error)) << error;
}

inline bool LoadText(const std::string& connect, const std::string& ldif, std::string* error,
                     korvex_store::LoadSummary* summary = nullptr) {
  korvex_store::LoadOptions options;
  options.connect = connect;
  std::istringstream in(ldif);
  korvex_store::LoadSummary local;
  return korvex_store::RunLoad(options, in, summary != nullptr ? summary : &local, error);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void AdminOpen(const std::string& connect, DbLogon* logon) {
  ASSERT_EQ(dbcLogon(logon, "", "", connect), kDbOk) << dbtest::ErrorOf(*logon);
}

// Every row of the store's tables, for comparing a store before and after.
inline std::vector<std::string> Snapshot(DbLogon* logon, const std::vector<std::string>& catalogs) {
  std::vector<std::string> all;
  auto add = [&](const std::string& what, const std::string& sql, int columns) {
    DbRc rc = kDbOk;
    for (const std::string& row : dbtest::QueryRows(logon, sql, {}, columns, &rc))
      all.push_back(what + ":" + row);
    EXPECT_EQ(rc, kDbOk) << sql << ": " << dbtest::ErrorOf(*logon);
  };
  add("dn", "SELECT entryid, rdn, parentdn FROM ct_dn ORDER BY entryid", 3);
  add("v",
      "SELECT entryid, attrseq, attrname, attrval, attrkind FROM ds_attrstore "
      "ORDER BY entryid, attrseq",
      5);
  add("b",
      "SELECT entryid, attrseq, attrname, attrval FROM ds_battrstore ORDER BY entryid, attrseq",
      4);
  add("role", "SELECT roleid, key0, key1 FROM system.vmq_instance", 3);
  for (const std::string& c : catalogs)
    add(c, "SELECT entryid, attrvalue FROM ct_" + c + " ORDER BY entryid, attrvalue", 2);
  return all;
}

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs build/bin/<program> with args; env entries are set (an empty value
// unsets); input goes to its standard input.
inline ToolRun RunProgram(const std::string& programName, const std::vector<std::string>& args,
                          const std::vector<std::pair<std::string, std::string>>& env = {},
                          const std::string& input = "") {
  ToolRun run;
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0 || pipe(errPipe) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    for (const auto& [name, value] : env) {
      if (value.empty()) {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
    const std::string program = std::string(KORVEX_BINARY_DIR) + "/bin/" + programName;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (!input.empty()) {
    ssize_t ignored = write(inPipe[1], input.data(), input.size());
    (void)ignored;
  }
  close(inPipe[1]);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        sinks[i]->append(buf, static_cast<size_t>(n));
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Runs build/bin/korvex-store (as RunProgram).
inline ToolRun RunTool(const std::vector<std::string>& args,
                       const std::vector<std::pair<std::string, std::string>>& env = {},
                       const std::string& input = "") {
  return RunProgram("korvex-store", args, env, input);
}

// Starts build/bin/korvex-store load -c connect - with its standard input on
// a pipe, whose writing end goes to *input (the caller closes it); the
// child's pid, or -1.
inline pid_t StartLoadFromPipe(const std::string& connect, int* input) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[0], 0);
    close(fds[0]);
    close(fds[1]);
    const std::string program = std::string(KORVEX_BINARY_DIR) + "/bin/korvex-store";
    execl(program.c_str(), program.c_str(), "load", "-c", connect.c_str(), "-",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[0]);
  *input = fds[1];
  return pid;
}

// Lines of text (without their line ends).
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace storetest

#endif  // KORVEX_TESTS_INTEGRATION_STORE_FIXTURE_H_
