// The binary values of a search read through the connection's window
// (gsldbc_AttrBValWindowFetch), on SQLite always and on PostgreSQL when
// KORVEX_TEST_PG is set: whatever the order of the requests, each gives
// exactly what the one-entry statement of slot 22 gives (gsldba_AttrBValFetch),
// and the window does not outlive the search or the snapshot it reads in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/search_fixture.h"
#include "korvex/gsldf.h"

namespace {

using dbtest::Engine;

constexpr size_t kPhotoSize = 100000;  // read in pieces into a buffer that grows
constexpr int kCertificates = 20;      // more values than the first value array holds
// Entry ids the rows of some entries are moved to: beyond one window, and at
// the top of the id range, where the window cannot reach a full width.
constexpr int32_t kFarId = 2000 + 3 * kBinaryWindowIds;
constexpr int32_t kTopId = 2147483647;

std::string Entry(const std::string& dn, const std::vector<std::string>& lines) {
  std::string s = "dn: " + dn + "\n";
  for (const std::string& l : lines) s += l + "\n";
  return s + "\n";
}

std::string Photo(int i) { return searchtest::Base64(searchtest::BinaryBytes(900 + 31 * i, i)); }

// Entries 2000 (o=Test) to 2006 in load order.
std::string TestData() {
  std::string ldif = Entry("o=Test", {"objectClass: organization", "o: Test"});
  std::vector<std::string> big = {"objectClass: inetOrgPerson", "cn: big", "sn: big",
                                  "jpegPhoto:: " + searchtest::Base64(searchtest::BinaryBytes(kPhotoSize, 3))};
  for (int i = 0; i < kCertificates; ++i)
    big.push_back("userCertificate;binary:: " + Photo(100 + i));
  ldif += Entry("cn=big,o=Test", big);  // 2001
  ldif += Entry("cn=plain,o=Test", {"objectClass: person", "cn: plain", "sn: plain"});  // 2002
  // A value under an option: its stored name is not the bare type's.
  ldif += Entry("cn=lang,o=Test", {"objectClass: inetOrgPerson", "cn: lang", "sn: lang",
                                   "jpegPhoto:: " + Photo(1), "jpegPhoto;x-small:: " + Photo(2),
                                   "jpegPhoto:: " + Photo(3)});  // 2003
  for (int i = 4; i <= 6; ++i) {
    ldif += Entry("cn=p" + std::to_string(i) + ",o=Test",
                  {"objectClass: inetOrgPerson", "cn: p" + std::to_string(i), "sn: p",
                   "jpegPhoto:: " + Photo(10 * i)});  // 2004 to 2006
  }
  return ldif;
}

struct Request {
  int32_t entryId;
  const char* name;
};

std::vector<std::string> Copy(berval* values, uint32_t count) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < count; ++i) out.emplace_back(values[i].bv_val, values[i].bv_len);
  return out;
}

class BinaryWindow : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(db_.Open(GetParam(), TestData()));
    if (db_.skipped()) GTEST_SKIP() << "KORVEX_TEST_PG is not set: PostgreSQL case skipped";
    ASSERT_NO_FATAL_FAILURE(db_.Exec("UPDATE ds_battrstore SET entryid = " +
                                     std::to_string(kFarId) + " WHERE entryid = 2005"));
    ASSERT_NO_FATAL_FAILURE(db_.Exec("UPDATE ds_battrstore SET entryid = " +
                                     std::to_string(kTopId) + " WHERE entryid = 2006"));
  }

  // The values of one request through slot 22 and through the window.
  void Compare(const Request& r) {
    SCOPED_TRACE(std::to_string(r.entryId) + " " + r.name);
    berval* values = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(gsldba_AttrBValFetch(db_.store(), r.entryId, r.name, &values, &count), GSL_SUCCESS);
    const std::vector<std::string> expected = Copy(values, count);
    gsldbb_FreeBValues(values, count);
    ASSERT_EQ(gsldbc_AttrBValWindowFetch(db_.store(), r.entryId, r.name, &values, &count),
              GSL_SUCCESS);
    EXPECT_EQ(Copy(values, count), expected);
    EXPECT_EQ(values == nullptr, count == 0);
    gsldbb_FreeBValues(values, count);
  }

  searchtest::SearchStore db_;
};

TEST_P(BinaryWindow, EveryOrderOfRequestsGivesTheValuesOfTheOneEntryStatement) {
  // Ascending with skips, a second name of an entry before an earlier one in
  // name order, a repeat, names that are absent or differ by an option, an
  // entry without binary values, a step back, a jump beyond the window, the
  // top of the id range and a return from there.
  const std::vector<Request> requests = {
      {2001, "usercertificate"}, {2001, "jpegphoto"},        {2001, "jpegphoto"},
      {2002, "jpegphoto"},       {2003, "jpegphoto"},        {2003, "jpegphoto;x-small"},
      {2003, "audio"},           {2004, "jpegphoto"},        {2001, "usercertificate"},
      {2004, "jpegphoto"},       {kFarId, "jpegphoto"},      {kFarId + 1, "jpegphoto"},
      {kTopId - 1, "jpegphoto"}, {kTopId, "jpegphoto"},      {2003, "jpegphoto;x-small"},
  };
  for (const Request& r : requests) ASSERT_NO_FATAL_FAILURE(Compare(r));

  // The large values themselves, not only their agreement.
  berval* values = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(gsldbc_AttrBValWindowFetch(db_.store(), 2001, "jpegphoto", &values, &count),
            GSL_SUCCESS);
  ASSERT_EQ(count, 1u);
  EXPECT_TRUE(std::string(values[0].bv_val, values[0].bv_len) ==
              searchtest::BinaryBytes(kPhotoSize, 3));
  gsldbb_FreeBValues(values, count);
  ASSERT_EQ(gsldbc_AttrBValWindowFetch(db_.store(), 2001, "usercertificate", &values, &count),
            GSL_SUCCESS);
  EXPECT_EQ(count, static_cast<uint32_t>(kCertificates));
  gsldbb_FreeBValues(values, count);
  gsldbd_EndBValWindow(db_.store());
  EXPECT_EQ(db_.store()->binaryWindow, nullptr);
}

TEST_P(BinaryWindow, EndsWithTheSearchAndWithTheSnapshot) {
  const std::vector<searchtest::Batch> batches =
      db_.SearchAll("o=test", kSearchScopeSubtree, "(objectclass=*)");
  ASSERT_EQ(batches.back().status, GSL_SUCCESS);
  ASSERT_EQ(batches.back().entries.size(), 7u);
  const searchtest::Found& lang = batches.back().entries[3];
  ASSERT_NE(lang.Values("jpegphoto"), nullptr);
  EXPECT_EQ(lang.Values("jpegphoto")->size(), 2u);
  ASSERT_NE(lang.Values("jpegphoto;x-small"), nullptr);
  EXPECT_EQ(lang.Values("jpegphoto;x-small")->size(), 1u);
  EXPECT_EQ(batches.back().entries[5].Values("jpegphoto"), nullptr) << "its values were moved";
  EXPECT_EQ(db_.store()->binaryWindow, nullptr) << "the search is over";

  // A window opened inside a snapshot ends with it; the next request works.
  ASSERT_EQ(gsldpBeginSnapshot(db_.store()), GSL_SUCCESS);
  berval* values = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(gsldbc_AttrBValWindowFetch(db_.store(), 2004, "jpegphoto", &values, &count),
            GSL_SUCCESS);
  EXPECT_EQ(count, 1u);
  gsldbb_FreeBValues(values, count);
  ASSERT_EQ(gsldpEndSnapshot(db_.store()), GSL_SUCCESS);
  EXPECT_EQ(db_.store()->binaryWindow, nullptr);
  ASSERT_NO_FATAL_FAILURE(Compare({2004, "jpegphoto"}));
}

INSTANTIATE_TEST_SUITE_P(Engines, BinaryWindow, ::testing::ValuesIn(dbtest::Engines()),
                         [](const ::testing::TestParamInfo<Engine>& p) {
                           return std::string(dbtest::EngineName(p.param));
                         });

}  // namespace
