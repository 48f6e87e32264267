// The indexes of a store across korvex-store loads, SQLite always and
// PostgreSQL when KORVEX_TEST_PG is set.  A load into a store without user
// entries builds the row indexes after the rows, and writes the rows on a
// thread of its own: whether it succeeds or fails, and whichever side fails,
// the store ends with exactly the indexes init made, and they serve the
// lookups and the uniqueness they did before.  Records are prepared (DN,
// tree form, values) on other threads than the one that reads them, and
// admitted in input order: the fault reported is the first bad record's,
// with the precedence within a record the same whichever thread found it,
// and a load spread over the threads stores what loads of one batch store.
// On PostgreSQL such a load goes into copies of the tables on logons of its
// own, which then replace the store's tables.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "integration/dbtest_fixture.h"
#include "integration/store_fixture.h"
#include "platform/dbclient.h"
#include "store_init.h"
#include "store_schema.h"

namespace {

using dbtest::Engine;
using dbtest::QueryRows;

// Every index of the store with its definition, by name.
std::vector<std::string> Indexes(DbLogon* logon) {
  const char* sql = dbcEngine(logon) == DbEngine::kPostgres
                        ? "SELECT indexname, indexdef FROM pg_catalog.pg_indexes WHERE schemaname "
                          "IN ('public', 'system') ORDER BY indexname"
                        : "SELECT name, IFNULL(sql, '') FROM sqlite_master WHERE type = 'index' "
                          "ORDER BY name";
  DbRc rc = kDbOk;
  std::vector<std::string> rows = QueryRows(logon, sql, {}, 2, &rc);
  EXPECT_EQ(rc, kDbOk) << dbtest::ErrorOf(*logon);
  return rows;
}

const std::string kTop = "dn: o=t\nobjectClass: organization\no: t\n\n";  // lines 1-4

// People below o=t, six lines each: the record after kTop + People(0, n)
// starts on line 5 + 6n.
std::string People(int from, int to) {
  std::string ldif;
  for (int i = from; i < to; ++i) {
    const std::string n = std::to_string(i);
    ldif += "dn: cn=p" + n + ",o=t\nobjectClass: inetOrgPerson\ncn: p" + n + "\nsn: s" + n +
            "\njpegPhoto:: AAEC\n\n";
  }
  return ldif;
}

// Entries whose DNs and values take every kind of normalization the load
// does: multi-valued RDNs in either order, case and blanks, non-ASCII text,
// DN values, telephone numbers, binary values, options.
std::string Varied(int from, int to) {
  std::string ldif;
  for (int i = from; i < to; ++i) {
    const std::string n = std::to_string(i);
    const std::string dn = i % 3 == 0 ? "CN=Ünïcode " + n + " + SN=Ørsted,  O=T"
                                      : "uid=U" + n + "+cn=Person  " + n + ",o=t";
    ldif += "dn: " + dn + "\nobjectClass: inetOrgPerson\nobjectClass: extensibleObject\ncn: Person  " + n + "\ncn: Ünïcode " +
            n + "\nsn: Ørsted\nuid: U" + n + "\nmail: P" + n + "@Example.COM\n" +
            "telephoneNumber: +1 555-01" + n + "\ndescription;lang-de: Grüße  " + n +
            "\nmember: CN=P" + std::to_string(i / 2) + ", O=T\njpegPhoto:: " +
            (i % 2 == 0 ? "AAEC" : "/9j/4AAQ") + "\n\n";
  }
  return ldif;
}

class StoreLoadIndexes : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(storetest::UseTestSettings());
    ASSERT_NO_FATAL_FAILURE(storetest::StoreConnect(GetParam(), dir_, &connect_));
    if (connect_.empty()) GTEST_SKIP() << "KORVEX_TEST_PG is not set: PostgreSQL case skipped";
    korvex_store::InitOptions options;
    options.suffixes = {"o=t"};
    ASSERT_NO_FATAL_FAILURE(storetest::InitStore(connect_, options));
    ASSERT_NO_FATAL_FAILURE(storetest::AdminOpen(connect_, &logon_));
  }
  void TearDown() override {
    if (logon_.session != nullptr) dbcLogoff(&logon_);
  }

  // The entries and values of the store (the role row differs from store
  // to store by its key).
  std::vector<std::string> Rows() {
    std::vector<std::string> rows;
    for (std::string& row : storetest::Snapshot(&logon_, korvex_store::DefaultCatalogs())) {
      if (row.rfind("role:", 0) != 0) rows.push_back(std::move(row));
    }
    return rows;
  }

  // PostgreSQL: the schema of a load's copies of the tables is there.
  bool StageLeft() {
    if (GetParam() != Engine::kPostgres) return false;
    return QueryRows(&logon_,
                     "SELECT count(*) FROM pg_catalog.pg_namespace WHERE nspname = 'krvx_load'",
                     {}, 1) != std::vector<std::string>{"0"};
  }

  void Reinit() {
    dbcLogoff(&logon_);
    korvex_store::InitOptions options;
    options.suffixes = {"o=t"};
    ASSERT_NO_FATAL_FAILURE(storetest::InitStore(connect_, options));
    ASSERT_NO_FATAL_FAILURE(storetest::AdminOpen(connect_, &logon_));
  }

  std::vector<std::string> UserEntries() {
    return QueryRows(&logon_, "SELECT rdn FROM ct_dn WHERE entryid >= 2000 ORDER BY entryid", {}, 1);
  }

  dbtest::TempDir dir_;
  std::string connect_;
  DbLogon logon_{};
};

TEST_P(StoreLoadIndexes, LoadsEndWithTheIndexesInitMade) {
  const std::vector<std::string> made = Indexes(&logon_);
  ASSERT_FALSE(made.empty());

  // A first load that fails after many good entries: nothing of it stays,
  // the indexes included.
  std::string error;
  EXPECT_FALSE(storetest::LoadText(connect_, kTop + People(0, 50) + "dn: cn=p7,o=t\nobjectClass: "
                                             "person\ncn: p7\nsn: again\n",
                                   &error));
  EXPECT_NE(error.find("line 305: duplicate DN: an entry with this DN exists already, on line 47"), std::string::npos)
      << error;
  EXPECT_EQ(Indexes(&logon_), made);
  EXPECT_TRUE(UserEntries().empty());
  EXPECT_FALSE(StageLeft());

  // A first load that succeeds (entries enough for several batches of the
  // writing thread), then one into the store it made.
  ASSERT_TRUE(storetest::LoadText(connect_, kTop + People(0, 1000), &error)) << error;
  EXPECT_EQ(Indexes(&logon_), made);
  ASSERT_TRUE(storetest::LoadText(connect_, People(1000, 1010), &error)) << error;
  EXPECT_EQ(Indexes(&logon_), made);
  const std::vector<std::string> entries = UserEntries();
  ASSERT_EQ(entries.size(), 1011u);
  EXPECT_EQ(entries[1], "cn=p0");
  EXPECT_EQ(entries[1010], "cn=p1009");
  // Rows: the stored DN and each value (o=t: two; a person: four).
  EXPECT_EQ(QueryRows(&logon_, "SELECT count(*) FROM ds_attrstore WHERE entryid >= 2000", {}, 1),
            std::vector<std::string>{std::to_string(3 + 5 * 1010)});

  // The rebuilt tree index still refuses a second entry of one place.
  DbCursor cursor{};
  ASSERT_EQ(dbcOpen(&cursor, &logon_), kDbOk);
  ASSERT_EQ(dbcParse(&cursor,
                     "INSERT INTO ct_dn (entryid, rdn, parentdn) SELECT MAX(entryid) + 1, 'cn=p1', "
                     "'o=t,' FROM ct_dn",
                     -1, false),
            kDbOk);
  EXPECT_EQ(dbcExecute(&cursor), kDbErrConstraint);
  dbcClose(&cursor);
}

// The store refuses a row while the loader is far ahead of the writing: the
// store's reason is the load's error, and nothing of the load stays.
TEST_P(StoreLoadIndexes, RowsTheStoreRefusesFailTheWholeLoad) {
  // A second value "poison" breaks this index, which no load drops.
  dbtest::Exec(&logon_,
               "CREATE UNIQUE INDEX poison ON ds_attrstore (attrval) WHERE attrval = 'poison'");
  const std::vector<std::string> made = Indexes(&logon_);
  auto poisoned = [](const char* cn) {
    return "dn: cn=" + std::string(cn) + ",o=t\nobjectClass: person\ncn: " + cn +
           "\nsn: poison\n\n";
  };
  std::string error;
  const std::string ldif = kTop + People(0, 300) +
                           poisoned("bad1") + People(300, 600) + poisoned("bad2") +
                           People(600, 3000);
  EXPECT_FALSE(storetest::LoadText(connect_, ldif, &error));
  EXPECT_NE(error.find("the store refused rows"), std::string::npos) << error;
  EXPECT_TRUE(UserEntries().empty());
  EXPECT_EQ(Indexes(&logon_), made);
  EXPECT_EQ(QueryRows(&logon_, "SELECT count(*) FROM ds_attrstore WHERE entryid >= 2000", {}, 1),
            std::vector<std::string>{"0"});
}

// The input is read and parsed ahead of the loader, which is ahead of the
// writing, and records are prepared on other threads: whichever stage fails,
// and however far apart the stages are, the first fault in input order is
// the load's error, with the precedence within a record of a load on one
// thread (DN, an entry that exists, the parent, the first bad value), and
// nothing of the load stays.
TEST_P(StoreLoadIndexes, TheFirstFaultInTheInputFailsTheLoad) {
  const std::vector<std::string> made = Indexes(&logon_);
  const std::string many = kTop + People(0, 600);  // several batches: next record on line 3605
  const std::string orphan = "dn: cn=orphan,ou=none,o=t\nobjectClass: person\ncn: o\nsn: o\n\n";
  const std::string badValue = "dn: cn=v,o=t\nobjectClass: person\ncn: v\nshoeSize: 44\n\n";
  const std::string badDn = "dn: not a dn\nobjectClass: person\nshoeSize: 44\n\n";
  const std::string change = "dn: cn=c,o=t\nchangetype: modify\nreplace: sn\nsn: x\n\n";
  const std::string parentFault =
      "line 3605: the parent \"ou=none,o=t\" is neither in the store nor earlier in the input "
      "(entry \"cn=orphan,ou=none,o=t\")";
  const std::string again = "dn: cn=p7,o=t\nobjectClass: person\ncn: p7\nsn: again\n\n";
  struct Case {
    std::string ldif;
    std::string error;
  };
  const std::vector<Case> cases = {
      // The loader fails while the reading is far ahead.
      {kTop + People(0, 50) + again + People(50, 3000),
       "line 305: duplicate DN: an entry with this DN exists already, on line 47"},
      // The reading fails many batches in.
      {kTop + People(0, 1000) + change, "line 6006: change records"},
      // The loader's fault comes first, the reader's later.
      {kTop + People(0, 500) + again + People(500, 1500) + change,
       "line 3005: duplicate DN: an entry with this DN exists already, on line 47"},
      // Faults the preparing threads find wait for the reading thread's
      // turn: a missing parent before a bad value in the next record.
      {many + orphan + badValue + People(600, 1200), parentFault},
      // The same in an input of one batch, prepared on the reading thread.
      {kTop + People(0, 5) + orphan + badValue, "line 35: the parent \"ou=none,o=t\""},
      // Within one record: the DN before the values...
      {many + badDn + People(600, 700), "line 3605: the DN is malformed (entry \"not a dn\")"},
      // ... an entry that exists already before its values...
      {many + "dn: cn=P7, o=T\nobjectClass: person\nshoeSize: 44\n\n",
       "line 3605: duplicate DN: an entry with this DN exists already, on line 47 (entry \"cn=P7, o=T\")"},
      // ... and a missing parent before its values and its schema rules.
      {many + "dn: cn=orphan,ou=none,o=t\nobjectClass: person\nshoeSize: 44\n\n", parentFault},
      {many + "dn: cn=orphan,ou=none,o=t\nobjectClass: person\n\n", parentFault},
      // A broken schema rule found on a preparing thread waits its turn too.
      {many + "dn: cn=m,o=t\nobjectClass: person\ncn: m\n\n" + badDn,
       "line 3605: required attribute missing: object class \"person\" requires \"sn\" (entry "
       "\"cn=m,o=t\")"},
      {kTop + People(0, 254) + "dn: cn=m,o=t\nobjectClass: person\ncn: m\nsn: m\nmail: m\n\n" + badDn +
           People(600, 700),
       "line 1533: attribute not allowed: \"mail\""},
      // A bad value before a bad DN of the next record, and before a fault
      // of the reader.
      {many + badValue + badDn, "line 3608: the attribute type \"shoesize\" is not in the store's "
                                "schema (entry \"cn=v,o=t\")"},
      {many + badValue + change, "line 3608: the attribute type \"shoesize\""},
      // The last record of the first batch against the first of the next.
      {kTop + People(0, 254) + badValue + badDn + People(600, 700),
       "line 1532: the attribute type \"shoesize\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::string error;
    EXPECT_FALSE(storetest::LoadText(connect_, c.ldif, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_TRUE(UserEntries().empty());
    EXPECT_EQ(Indexes(&logon_), made);
    EXPECT_FALSE(StageLeft());
  }
}

// Loads of fewer records than a batch are prepared on the reading thread;
// one long load goes through the pool.  Both store the same rows.
TEST_P(StoreLoadIndexes, ALongLoadStoresWhatShortLoadsStore) {
  constexpr int kEntries = 2000;
  constexpr int kShortLoad = 250;  // under a batch
  korvex_store::LoadSummary summary;
  std::string error;
  ASSERT_TRUE(storetest::LoadText(connect_, kTop + Varied(0, kEntries), &error, &summary)) << error;
  EXPECT_EQ(summary.entries, kEntries + 1u);
  const std::vector<std::string> together = Rows();

  dbcLogoff(&logon_);
  korvex_store::InitOptions options;
  options.suffixes = {"o=t"};
  ASSERT_NO_FATAL_FAILURE(storetest::InitStore(connect_, options));
  ASSERT_NO_FATAL_FAILURE(storetest::AdminOpen(connect_, &logon_));
  ASSERT_TRUE(storetest::LoadText(connect_, kTop, &error)) << error;
  for (int from = 0; from < kEntries; from += kShortLoad)
    ASSERT_TRUE(storetest::LoadText(connect_, Varied(from, from + kShortLoad), &error)) << error;
  EXPECT_EQ(Rows(), together);
}

// PostgreSQL: a load into a store without user entries fills copies of the
// tables on logons of its own and puts them in the place of the store's
// tables: they are new tables, with the privileges of those they replace,
// and nothing of the copies is left.  A store whose tables have more than
// init made (a view, a column, an index, a storage setting, a comment) is
// loaded into its own tables.  What a
// killed load left of its copies is dropped by the next load and by init.
TEST_P(StoreLoadIndexes, PostgresLoadsANewStoreIntoCopiesOfItsTables) {
  if (GetParam() != Engine::kPostgres) GTEST_SKIP() << "copies of the tables are PostgreSQL's";
  auto table = [&] {
    return QueryRows(&logon_,
                     "SELECT c.oid FROM pg_catalog.pg_class c, pg_catalog.pg_namespace n WHERE "
                     "n.oid = c.relnamespace AND n.nspname = 'public' AND c.relname = 'ct_dn'",
                     {}, 1);
  };
  auto privileges = [&] {
    return QueryRows(
        &logon_,
        "SELECT c.relname || ' ' || COALESCE(r.rolname, 'PUBLIC') || ' ' || a.privilege_type || "
        "CASE WHEN a.is_grantable THEN ' grantable' ELSE '' END FROM pg_catalog.pg_class c "
        "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace CROSS JOIN "
        "pg_catalog.aclexplode(c.relacl) a LEFT JOIN pg_catalog.pg_roles r ON r.oid = a.grantee "
        "WHERE n.nspname = 'public' AND c.relkind = 'r' ORDER BY 1",
        {}, 1);
  };
  if (QueryRows(&logon_,
                "SELECT count(*) FROM pg_catalog.pg_roles WHERE rolname = 'korvex_test_reader'", {},
                1) == std::vector<std::string>{"0"})
    dbtest::Exec(&logon_, "CREATE ROLE korvex_test_reader NOLOGIN");
  dbtest::Exec(&logon_, "GRANT SELECT ON ct_dn TO korvex_test_reader WITH GRANT OPTION");
  dbtest::Exec(&logon_, "GRANT SELECT ON ct_cn TO PUBLIC");
  const std::vector<std::string> made = Indexes(&logon_);
  const std::vector<std::string> granted = privileges();
  ASSERT_NE(std::find(granted.begin(), granted.end(), "ct_cn PUBLIC SELECT"), granted.end());
  std::vector<std::string> before = table();
  korvex_store::LoadSummary summary;
  std::string error;
  ASSERT_TRUE(storetest::LoadText(connect_, kTop + People(0, 300), &error, &summary)) << error;
  EXPECT_TRUE(summary.notes.empty()) << summary.notes[0];
  EXPECT_NE(table(), before);
  EXPECT_EQ(privileges(), granted);
  EXPECT_EQ(Indexes(&logon_), made);
  EXPECT_FALSE(StageLeft());
  EXPECT_EQ(UserEntries().size(), 301u);

  // Tables with more than init made keep it: they are loaded themselves.
  const struct {
    const char* more;
    const char* undo;  // before the next init
  } mores[] = {
      {"CREATE VIEW people AS SELECT rdn FROM ct_dn WHERE entryid >= 2000", "DROP VIEW people"},
      {"ALTER TABLE ct_cn ADD COLUMN note text", nullptr},
      {"CREATE INDEX more ON ct_sn (attrvalue, entryid)", nullptr},
      {"ALTER TABLE ct_uid SET (fillfactor = 90)", nullptr},
      {"ALTER TABLE ct_mail ALTER COLUMN attrvalue SET STATISTICS 500", nullptr},
      {"COMMENT ON TABLE ds_attrstore IS 'values'", nullptr},
  };
  for (const auto& m : mores) {
    SCOPED_TRACE(m.more);
    ASSERT_NO_FATAL_FAILURE(Reinit());
    dbtest::Exec(&logon_, m.more);
    before = table();
    summary = {};
    EXPECT_TRUE(storetest::LoadText(connect_, kTop + People(0, 300), &error, &summary)) << error;
    EXPECT_TRUE(summary.notes.empty()) << summary.notes[0];
    EXPECT_EQ(table(), before);
    EXPECT_EQ(UserEntries().size(), 301u);
    EXPECT_FALSE(StageLeft());
    if (m.undo != nullptr) dbtest::Exec(&logon_, m.undo);
  }

  ASSERT_NO_FATAL_FAILURE(Reinit());
  auto leaveCopies = [&](bool byALoad) {
    dbtest::Exec(&logon_, "CREATE SCHEMA krvx_load");
    dbtest::Exec(&logon_, "CREATE TABLE krvx_load.ct_dn (entryid integer)");
    if (byALoad)
      dbtest::Exec(&logon_, std::string("COMMENT ON SCHEMA krvx_load IS '") +
                                korvex_store::kLoadStageMark + "'");
  };
  leaveCopies(true);
  before = table();
  EXPECT_TRUE(storetest::LoadText(connect_, kTop + People(0, 300), &error)) << error;
  EXPECT_NE(table(), before);
  EXPECT_EQ(UserEntries().size(), 301u);
  EXPECT_FALSE(StageLeft());
  leaveCopies(true);
  ASSERT_NO_FATAL_FAILURE(Reinit());
  EXPECT_FALSE(StageLeft());

  // A schema of that name that no load made is someone else's: it stays,
  // and the load goes into the store's own tables and says why.
  leaveCopies(false);
  before = table();
  summary = {};
  EXPECT_TRUE(storetest::LoadText(connect_, kTop + People(0, 300), &error, &summary)) << error;
  EXPECT_EQ(table(), before);
  ASSERT_EQ(summary.notes.size(), 1u);
  EXPECT_NE(summary.notes[0].find("a schema krvx_load is there that no load made"),
            std::string::npos)
      << summary.notes[0];
  ASSERT_NO_FATAL_FAILURE(Reinit());
  EXPECT_EQ(QueryRows(&logon_, "SELECT count(*) FROM krvx_load.ct_dn", {}, 1),
            std::vector<std::string>{"0"});
  dbtest::Exec(&logon_, "DROP SCHEMA krvx_load CASCADE");
}

// PostgreSQL: a load killed while it fills the copies leaves the store as it
// was, and the next load loads it.
TEST_P(StoreLoadIndexes, PostgresLoadKilledWhileFillingTheCopiesLeavesTheStoreAsItWas) {
  if (GetParam() != Engine::kPostgres) GTEST_SKIP() << "copies of the tables are PostgreSQL's";
  const std::vector<std::string> before = Rows();
  int input = -1;
  const pid_t pid = storetest::StartLoadFromPipe(connect_, &input);
  ASSERT_GT(pid, 0);
  // The input stays open, so the load waits for more once it has this.
  const std::string ldif = kTop + People(0, 3000);
  ASSERT_EQ(write(input, ldif.data(), ldif.size()), static_cast<ssize_t>(ldif.size()));
  for (int i = 0; i < 600 && !StageLeft(); ++i) usleep(50000);
  EXPECT_TRUE(StageLeft()) << "the load made no copies";
  usleep(300000);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(input);
  EXPECT_EQ(Rows(), before);
  std::string error;
  ASSERT_TRUE(storetest::LoadText(connect_, ldif, &error)) << error;
  EXPECT_EQ(UserEntries().size(), 3001u);
  EXPECT_FALSE(StageLeft());
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreLoadIndexes, ::testing::ValuesIn(dbtest::Engines()),
                         [](const ::testing::TestParamInfo<Engine>& p) {
                           return std::string(dbtest::EngineName(p.param));
                         });

}  // namespace
