// The indexes of a store across korvex-store loads, SQLite always and
// PostgreSQL when KORVEX_TEST_PG is set.  A load into a store without user
// entries builds the row indexes after the rows, and writes the rows on a
// thread of its own: whether it succeeds or fails, and whichever side fails,
// the store ends with exactly the indexes init made, and they serve the
// lookups and the uniqueness they did before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/dbtest_fixture.h"
#include "integration/store_fixture.h"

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

std::string People(int from, int to) {
  std::string ldif;
  for (int i = from; i < to; ++i) {
    const std::string n = std::to_string(i);
    ldif += "dn: cn=p" + n + ",o=t\nobjectClass: person\ncn: p" + n + "\nsn: s" + n +
            "\njpegPhoto:: AAEC\n\n";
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
  const std::string top = "dn: o=t\nobjectClass: organization\no: t\n\n";

  // A first load that fails after many good entries: nothing of it stays,
  // the indexes included.
  std::string error;
  EXPECT_FALSE(storetest::LoadText(connect_, top + People(0, 50) + "dn: cn=p7,o=t\nobjectClass: "
                                             "person\ncn: p7\nsn: again\n",
                                   &error));
  EXPECT_NE(error.find("an entry with this DN exists already"), std::string::npos) << error;
  EXPECT_EQ(Indexes(&logon_), made);
  EXPECT_TRUE(UserEntries().empty());

  // A first load that succeeds (entries enough for several batches of the
  // writing thread), then one into the store it made.
  ASSERT_TRUE(storetest::LoadText(connect_, top + People(0, 1000), &error)) << error;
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
  const std::string ldif = "dn: o=t\nobjectClass: organization\no: t\n\n" + People(0, 300) +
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
// writing: whichever stage fails, and however far apart the stages are, the
// first fault in input order is the load's error and nothing of it stays.
TEST_P(StoreLoadIndexes, TheFirstFaultInTheInputFailsTheLoad) {
  const std::vector<std::string> made = Indexes(&logon_);
  const std::string top = "dn: o=t\nobjectClass: organization\no: t\n\n";  // lines 1-4
  const std::string again = "dn: cn=p7,o=t\nobjectClass: person\ncn: p7\nsn: again\n\n";
  const std::string change = "dn: cn=c,o=t\nchangetype: modify\nreplace: sn\nsn: x\n\n";
  struct Case {
    std::string ldif;
    std::string error;
  };
  // A person takes 6 lines, so the record after top + People(0, n) starts
  // on line 5 + 6n.
  const std::vector<Case> cases = {
      // The loader fails while the reading is far ahead.
      {top + People(0, 50) + again + People(50, 3000),
       "line 305: an entry with this DN exists already"},
      // The reading fails many batches in.
      {top + People(0, 1000) + change, "line 6006: change records"},
      // The loader's fault comes first, the reader's later.
      {top + People(0, 500) + again + People(500, 1500) + change,
       "line 3005: an entry with this DN exists already"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::string error;
    EXPECT_FALSE(storetest::LoadText(connect_, c.ldif, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_TRUE(UserEntries().empty());
    EXPECT_EQ(Indexes(&logon_), made);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreLoadIndexes, ::testing::ValuesIn(dbtest::Engines()),
                         [](const ::testing::TestParamInfo<Engine>& p) {
                           return std::string(dbtest::EngineName(p.param));
                         });

}  // namespace
