// korvex-store load prepares records (DN, tree form, values) on other threads
// than the one that reads them and decides, in input order, whether each
// entry may go in.  On SQLite always and on PostgreSQL when KORVEX_TEST_PG is
// set: the fault reported is the one the first bad record has, with the
// precedence within a record the same whichever thread found it, and a
// load spread over the threads stores exactly what a load of one batch at
// a time stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/dbtest_fixture.h"
#include "integration/store_fixture.h"
#include "store_init.h"

namespace {

using dbtest::Engine;

const std::string kTop = "dn: o=t\nobjectClass: organization\no: t\n\n";  // lines 1-4

// People below o=t, six lines each: the record after kTop + People(0, n)
// starts on line 5 + 6n.
std::string People(int from, int to) {
  std::string ldif;
  for (int i = from; i < to; ++i) {
    const std::string n = std::to_string(i);
    ldif += "dn: cn=p" + n + ",o=t\nobjectClass: person\ncn: p" + n + "\nsn: s" + n +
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
    ldif += "dn: " + dn + "\nobjectClass: inetOrgPerson\ncn: Person  " + n + "\ncn: Ünïcode " +
            n + "\nsn: Ørsted\nuid: U" + n + "\nmail: P" + n + "@Example.COM\n" +
            "telephoneNumber: +1 555-01" + n + "\ndescription;lang-de: Grüße  " + n +
            "\nmember: CN=P" + std::to_string(i / 2) + ", O=T\njpegPhoto:: " +
            (i % 2 == 0 ? "AAEC" : "/9j/4AAQ") + "\n\n";
  }
  return ldif;
}

class StoreLoadOrder : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(storetest::UseTestSettings());
    ASSERT_NO_FATAL_FAILURE(storetest::StoreConnect(GetParam(), dir_, &connect_));
    if (connect_.empty()) GTEST_SKIP() << "KORVEX_TEST_PG is not set: PostgreSQL case skipped";
    ASSERT_NO_FATAL_FAILURE(Init());
  }
  void TearDown() override {
    if (logon_.session != nullptr) dbcLogoff(&logon_);
  }
  void Init() {
    if (logon_.session != nullptr) dbcLogoff(&logon_);
    korvex_store::InitOptions options;
    options.suffixes = {"o=t"};
    ASSERT_NO_FATAL_FAILURE(storetest::InitStore(connect_, options));
    ASSERT_NO_FATAL_FAILURE(storetest::AdminOpen(connect_, &logon_));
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

  dbtest::TempDir dir_;
  std::string connect_;
  DbLogon logon_{};
};

TEST_P(StoreLoadOrder, TheFirstBadRecordInInputOrderIsTheError) {
  const std::vector<std::string> before = Rows();
  const std::string many = kTop + People(0, 600);  // several batches: next record on line 3605
  const std::string orphan = "dn: cn=orphan,ou=none,o=t\nobjectClass: person\ncn: o\nsn: o\n\n";
  const std::string badValue = "dn: cn=v,o=t\nobjectClass: person\ncn: v\nshoeSize: 44\n\n";
  const std::string badDn = "dn: not a dn\nobjectClass: person\nshoeSize: 44\n\n";
  const std::string change = "dn: cn=c,o=t\nchangetype: modify\nreplace: sn\nsn: x\n\n";
  const std::string parentFault =
      "line 3605: the parent \"ou=none,o=t\" is neither in the store nor earlier in the input "
      "(entry \"cn=orphan,ou=none,o=t\")";
  struct Case {
    std::string ldif;
    std::string error;
  };
  const std::vector<Case> cases = {
      // A missing parent before a bad value in the next record.
      {many + orphan + badValue + People(600, 1200), parentFault},
      // The same in an input of one batch, prepared on the reading thread.
      {kTop + People(0, 5) + orphan + badValue, "line 35: the parent \"ou=none,o=t\""},
      // Within one record: the DN before the values...
      {many + badDn + People(600, 700), "line 3605: the DN is malformed (entry \"not a dn\")"},
      // ... an entry that exists already before its values...
      {many + "dn: cn=P7, o=T\nobjectClass: person\nshoeSize: 44\n\n",
       "line 3605: an entry with this DN exists already (entry \"cn=P7, o=T\")"},
      // ... and a missing parent before its values.
      {many + "dn: cn=orphan,ou=none,o=t\nobjectClass: person\nshoeSize: 44\n\n", parentFault},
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
    EXPECT_EQ(Rows(), before);
  }
}

// Loads of fewer records than a batch are prepared on the reading thread;
// one long load goes through the pool.  Both store the same rows.
TEST_P(StoreLoadOrder, ALongLoadStoresWhatShortLoadsStore) {
  constexpr int kEntries = 2000;
  constexpr int kShortLoad = 250;  // under a batch
  korvex_store::LoadSummary summary;
  std::string error;
  ASSERT_TRUE(storetest::LoadText(connect_, kTop + Varied(0, kEntries), &error, &summary)) << error;
  EXPECT_EQ(summary.entries, kEntries + 1u);
  const std::vector<std::string> together = Rows();

  ASSERT_NO_FATAL_FAILURE(Init());
  ASSERT_TRUE(storetest::LoadText(connect_, kTop, &error)) << error;
  for (int from = 0; from < kEntries; from += kShortLoad)
    ASSERT_TRUE(storetest::LoadText(connect_, Varied(from, from + kShortLoad), &error)) << error;
  EXPECT_EQ(Rows(), together);
}

INSTANTIATE_TEST_SUITE_P(Engines, StoreLoadOrder, ::testing::ValuesIn(dbtest::Engines()),
                         [](const ::testing::TestParamInfo<Engine>& p) {
                           return std::string(dbtest::EngineName(p.param));
                         });

}  // namespace
