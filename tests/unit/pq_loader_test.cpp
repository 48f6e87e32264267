// libpq is loaded on the first PostgreSQL logon: a library that cannot be
// loaded, or lacks a function, fails the logon with a text that names it.
// Each case runs in a child process, as the load is tried once a process.
#include "platform/pq_loader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dbclient.h"

namespace {

// Logs on to a PostgreSQL store with library in place of libpq and prints
// the outcome on standard error.
[[noreturn]] void LogonWith(const char* library) {
  pqUseLibraryForTest(library);
  DbLogon logon{};
  const DbRc rc = dbcLogon(&logon, "", "", "host=/nonexistent dbname=none");
  std::fprintf(stderr, "rc=%d %s\n", rc, logon.errorText);
  std::exit(0);
}

TEST(PqLoader, LogonFailsClearlyWithoutLibpq) {
  const std::string rc = "rc=" + std::to_string(kDbErrConnect) + " ";
  EXPECT_EXIT(LogonWith("libkorvex-no-such-lib.so.5"), testing::ExitedWithCode(0),
              rc + "cannot load the PostgreSQL client library libkorvex-no-such-lib\\.so\\.5: "
                   "libkorvex-no-such-lib\\.so\\.5: cannot open shared object file");
  // A library that loads but is not libpq (SQLite's, which the program has).
  EXPECT_EXIT(LogonWith("libsqlite3.so.0"), testing::ExitedWithCode(0),
              rc + "the PostgreSQL client library libsqlite3\\.so\\.0 lacks PQcancel: "
                   ".*undefined symbol: PQcancel");
}

}  // namespace
