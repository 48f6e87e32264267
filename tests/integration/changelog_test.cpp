// The change-log and change-status views on stores made by korvex-store,
// SQLite always and PostgreSQL when KORVEX_TEST_PG is set: rows written into
// the change-log tables and the replication-progress table by the test, read
// back as entries by one-level searches whose filter names the view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/search_fixture.h"
#include "korvex/gsldf.h"

namespace {

using dbtest::Engine;
using searchtest::Batch;
using searchtest::Found;

constexpr char kOwnServer[] = "own";

// chg_no, chg_seq, target_dn, type, change, op_time, server, krvxguid,
// krvxparentguid, retry_cnt.
constexpr char kInsert[] =
    "INSERT INTO %s (chg_no, chg_seq, target_dn, type, change, op_time, server, krvxguid, "
    "krvxparentguid, retry_cnt) VALUES ";

class ChangeLog : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(
        db_.Open(GetParam(), "dn: o=Test\nobjectClass: organization\no: Test\n"));
    if (db_.skipped()) GTEST_SKIP() << "KORVEX_TEST_PG is not set: PostgreSQL case skipped";
    const std::string own = Insert("vmq_chg_log");
    ASSERT_NO_FATAL_FAILURE(db_.Exec(
        own +
        "(9, 1, 'cn=z,o=test', 'delete', 'gone', '20240101000009Z', 'own', 'g9', 'p9', 0), "
        "(10, 1, 'cn=a,o=test', 'modify', 'replace: sn\n', '20240101000010Z', 'own', 'g10', 'p10', "
        "0), "
        "(10, 2, 'cn=a,o=test', 'modify', 'sn: A\n', '20240101000010Z', 'own', 'g10', 'p10', 0), "
        "(10, 3, 'cn=a,o=test', 'modify', '-\n', '20240101000010Z', 'own', 'g10', 'p10', 0), "
        "(11, 1, 'cn=b,o=test', 'add', 'objectclass: person', '20240101000011Z', 'own', NULL, "
        "NULL, 0), "
        "(12, 1, 'cn=c,o=test', 'add', 'cn: c', '20240101000012Z', 'own', 'g12', 'p12', -1)"));
    ASSERT_NO_FATAL_FAILURE(db_.Exec(
        Insert("mrx_chg_log") +
        "(10, 1, 'cn=x,o=test', 'add', 'from elsewhere', '20240101000010Z', 'other', 'h10', 'q10', "
        "0), "
        "(20, 1, 'cn=y,o=test', 'add', 'later', '20240101000020Z', 'other', 'h20', 'q20', 0)"));
    ASSERT_NO_FATAL_FAILURE(
        db_.Exec("INSERT INTO vmq_chg_stat (supplier, consumer, chg_no) VALUES ('a', 'c3', 30), "
                 "('a', 'c1', 10), ('a', 'c2', 20), ('b', 'c9', 5)"));
    ASSERT_EQ(gsldfn_SetOwnServerName(kOwnServer), GSL_SUCCESS);
  }
  void TearDown() override { gsldfn_SetOwnServerName(nullptr); }

  static std::string Insert(const char* table) {
    std::string s = kInsert;
    s.replace(s.find("%s"), 2, table);
    return s;
  }

  Batch View(const std::string& filter, int32_t sizeLimit = 0) {
    // The base is not read by the views; an existing one keeps the base
    // lookup of an empty result quiet.
    return db_.Search("o=test", kSearchScopeOneLevel, filter, sizeLimit);
  }

  static std::vector<int32_t> Ids(const Batch& b) {
    std::vector<int32_t> ids;
    for (const Found& f : b.entries) ids.push_back(f.id);
    return ids;
  }

  searchtest::SearchStore db_;
};

INSTANTIATE_TEST_SUITE_P(Engines, ChangeLog, ::testing::ValuesIn(dbtest::Engines()),
                         [](const ::testing::TestParamInfo<Engine>& p) {
                           return std::string(dbtest::EngineName(p.param));
                         });

TEST_P(ChangeLog, ChangeOfSeveralRowsIsOneEntryWithTheTextsJoined) {
  const Batch b = View("(&(objectclass=changelogentry)(changenumber>=10)(server=own))");
  ASSERT_EQ(b.status, GSL_SUCCESS);
  EXPECT_EQ(b.done, 1);
  EXPECT_EQ(Ids(b), (std::vector<int32_t>{10, 11, 12}));
  EXPECT_EQ(b.count, 3);
  const Found& e = b.entries[0];
  EXPECT_EQ(e.dn, "Changenumber=10, cn=changelogentry");
  using Attr = std::pair<std::string, std::vector<std::string>>;
  const std::string joined("replace: sn\nsn: A\n-\n\0", 21);  // the NUL belongs to the value
  EXPECT_EQ(e.attrs, (std::vector<Attr>{
                         {"objectclass", {"top", "changelogentry"}},
                         {"targetdn", {"cn=a,o=test"}},
                         {"changetype", {"modify"}},
                         {"operationtime", {"20240101000010Z"}},
                         {"servername", {"own"}},
                         {"krvxguid", {"g10"}},
                         {"krvxparentguid", {"p10"}},
                         {"changenumber", {"10"}},
                         {"krvxchangeretrycount", {"0"}},
                         {"changes", {joined}},
                     }));
  // A single row's text, and GUIDs the row lacks (read as one blank).
  const Found& add = b.entries[1];
  EXPECT_EQ(*add.Values("changes"),
            std::vector<std::string>{std::string("objectclass: person\0", 20)});
  EXPECT_EQ(*add.Values("krvxguid"), std::vector<std::string>{" "});
  EXPECT_EQ(*b.entries[2].Values("krvxchangeretrycount"), std::vector<std::string>{"-1"});
}

TEST_P(ChangeLog, ConditionsChooseTheLogAndTheRows) {
  struct Case {
    const char* filter;
    std::vector<int32_t> ids;
  };
  const Case cases[] = {
      {"(&(objectClass=ChangeLogEntry)(changenumber=10)(server=own))", {10}},
      {"(&(objectclass=changelogentry)(changenumber<=11)(server=own))", {9, 10, 11}},
      {"(&(objectclass=changelogentry)(changenumber<=20)(krvxChangeRetryCount=-1)(server=own))",
       {12}},
      // Another server's changes are in the other log.
      {"(&(objectclass=changelogentry)(changenumber>=10)(server=other))", {10, 20}},
      {"(&(objectclass=changelogentry)(changenumber>=10)(server=oth%))", {10, 20}},
      // Without a server every server's other log is read.
      {"(&(objectclass=changelogentry)(changenumber>=15))", {20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    const Batch b = View(c.filter);
    EXPECT_EQ(b.status, GSL_SUCCESS);
    EXPECT_EQ(Ids(b), c.ids);
  }
  const Batch other = View("(&(objectclass=changelogentry)(changenumber>=10)(server=other))");
  ASSERT_EQ(other.entries.size(), 2u);
  EXPECT_EQ(*other.entries[0].Values("changes"),
            std::vector<std::string>{std::string("from elsewhere\0", 15)});

  // No server of this process: its name is another server's.
  ASSERT_EQ(gsldfn_SetOwnServerName(nullptr), GSL_SUCCESS);
  EXPECT_TRUE(
      View("(&(objectclass=changelogentry)(changenumber>=10)(server=own))").entries.empty());
}

TEST_P(ChangeLog, FilterWithoutANumberConditionIsRefused) {
  const Batch b = View("(&(objectclass=changelogentry)(server=own))");
  EXPECT_EQ(b.status, GSL_NO_FILTER);
  EXPECT_TRUE(b.entries.empty());
  EXPECT_EQ(View("(&(objectclass=changelogentry)(krvxChangeRetryCount=0))").status, GSL_NO_FILTER);
}

TEST_P(ChangeLog, SizeLimitStopsBeforeAChangeBeyondIt) {
  const std::string filter = "(&(objectclass=changelogentry)(changenumber>=9)(server=own))";
  const Batch two = View(filter, 2);
  EXPECT_EQ(two.status, GSL_SIZE_LIMIT);
  EXPECT_EQ(Ids(two), (std::vector<int32_t>{9, 10}));
  EXPECT_EQ(two.count, 2);
  ASSERT_EQ(two.entries.size(), 2u);
  EXPECT_EQ(two.entries[1].Values("changes")->at(0).size(), 21u) << "the last change is whole";
  const Batch all = View(filter, 4);  // exactly as many as there are
  EXPECT_EQ(all.status, GSL_SUCCESS);
  EXPECT_EQ(Ids(all), (std::vector<int32_t>{9, 10, 11, 12}));
}

TEST_P(ChangeLog, ChangeStatusListsConsumersInChangeNumberOrder) {
  struct Case {
    const char* filter;
    std::vector<std::string> consumers;
  };
  const Case cases[] = {
      {"(&(objectclass=changestatusentry)(supplier=a))", {"c1", "c2", "c3"}},
      {"(&(objectclass=changestatusentry)(supplier=a)(consumer=c2))", {"c2"}},
      {"(&(objectclass=changestatusentry)(supplier=%))", {"c9", "c1", "c2", "c3"}},
      {"(&(objectclass=changestatusentry)(supplier=nobody))", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    // Each call opens the work cursor again and closes it.
    const Batch b = View(c.filter);
    EXPECT_EQ(b.status, GSL_SUCCESS);
    EXPECT_EQ(b.done, 1);
    std::vector<std::string> consumers;
    for (const Found& f : b.entries) consumers.push_back(f.Values("consumer")->at(0));
    EXPECT_EQ(consumers, c.consumers);
  }
  const Batch a = View("(&(objectclass=changestatusentry)(supplier=a))");
  ASSERT_EQ(a.entries.size(), 3u);
  using Attr = std::pair<std::string, std::vector<std::string>>;
  EXPECT_EQ(a.entries[0].dn, "Changenumber=10, cn=changestatusentry");
  EXPECT_EQ(a.entries[0].id, 10);
  EXPECT_EQ(a.entries[0].attrs, (std::vector<Attr>{{"objectclass", {"top", "changestatusentry"}},
                                                   {"supplier", {"a"}},
                                                   {"consumer", {"c1"}},
                                                   {"changenumber", {"10"}}}));
  const Batch limited = View("(&(objectclass=changestatusentry)(supplier=a))", 2);
  EXPECT_EQ(limited.status, GSL_SIZE_LIMIT);
  EXPECT_EQ(limited.entries.size(), 2u);
}

}  // namespace
