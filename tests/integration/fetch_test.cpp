// The store search on stores made by korvex-store, SQLite always and
// PostgreSQL when KORVEX_TEST_PG is set: batches and their continuation,
// entry assembly across fetch arrays, binary values, the entry-id threshold,
// the base lookup and existence test, size limits, one snapshot per search,
// and texts too long for their buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "integration/search_fixture.h"
#include "korvex/gsldf.h"
#include "korvex/gslsfap.h"

namespace {

using dbtest::Engine;
using searchtest::Batch;
using searchtest::Found;

constexpr int kBigChildren = 249;      // with its base, a subtree of 250 entries
constexpr int kWideValues = 150;       // rows of one entry spread over two arrays
constexpr size_t kPhotoSize = 100000;  // read in pieces into a buffer that grows
constexpr int kCertificates = 20;      // more binary values than the first array holds

std::string Entry(const std::string& dn, const std::vector<std::string>& lines) {
  std::string s = "dn: " + dn + "\n";
  for (const std::string& l : lines) s += l + "\n";
  return s + "\n";
}

std::string Certificate(int i) { return searchtest::BinaryBytes(300 + 17 * i, 1000 + i); }

std::string TestData() {
  std::string ldif;
  ldif += Entry("o=Test", {"objectClass: organization", "o: Test"});
  ldif += Entry("ou=People,o=Test", {"objectClass: organizationalUnit", "ou: People"});
  ldif +=
      Entry("cn=O'Brien,ou=People,o=Test", {"objectClass: person", "cn: O'Brien", "sn: O'Brien"});
  std::vector<std::string> photo = {
      "objectClass: inetOrgPerson", "uid: photo", "cn: Photo", "sn: Photo",
      "jpegPhoto:: " + searchtest::Base64(searchtest::BinaryBytes(kPhotoSize, 7))};
  for (int i = 0; i < kCertificates; ++i)
    photo.push_back("userCertificate;binary:: " + searchtest::Base64(Certificate(i)));
  ldif += Entry("uid=photo,ou=People,o=Test", photo);
  // Empty values, text and binary; a certificate loaded without ";binary".
  ldif += Entry("uid=empty,ou=People,o=Test",
                {"objectClass: inetOrgPerson", "uid: empty", "cn: Empty", "sn: Empty",
                 "userPassword:", "description:", "description: second", "description;lang-de:",
                 "jpegPhoto:", "userCertificate:: " + searchtest::Base64(Certificate(0))});
  ldif += Entry("ou=a_b,o=Test", {"objectClass: organizationalUnit", "ou: a_b"});
  ldif += Entry("cn=in-a_b,ou=a_b,o=Test", {"objectClass: person", "cn: in-a_b", "sn: x"});
  ldif += Entry("ou=aXb,o=Test", {"objectClass: organizationalUnit", "ou: aXb"});
  ldif += Entry("cn=in-aXb,ou=aXb,o=Test", {"objectClass: person", "cn: in-aXb", "sn: x"});
  ldif += Entry("ou=Wide,o=Test", {"objectClass: organizationalUnit", "ou: Wide"});
  std::vector<std::string> wide = {"objectClass: person", "cn: wide", "sn: wide"};
  for (int i = 0; i < kWideValues; ++i) wide.push_back("description: value " + std::to_string(i));
  ldif += Entry("cn=wide,ou=Wide,o=Test", wide);
  ldif += Entry("ou=Big,o=Test", {"objectClass: organizationalUnit", "ou: Big"});
  for (int i = 1; i <= kBigChildren; ++i) {
    char cn[16];
    std::snprintf(cn, sizeof cn, "e%03d", i);
    // The last child carries a photo of its own (the snapshot test changes it).
    const bool withPhoto = i == kBigChildren;
    std::vector<std::string> lines = {withPhoto ? "objectClass: inetOrgPerson" : "objectClass: person",
                                      std::string("cn: ") + cn,
                                      "sn: Number " + std::to_string(i),
                                      "description: child " + std::to_string(i)};
    if (withPhoto) lines.push_back("jpegPhoto:: " + searchtest::Base64("before"));
    ldif += Entry(std::string("cn=") + cn + ",ou=Big,o=Test", lines);
  }
  return ldif;
}

class Fetch : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(db_.Open(GetParam(), TestData()));
    if (db_.skipped()) GTEST_SKIP() << "KORVEX_TEST_PG is not set: PostgreSQL case skipped";
  }

  // The entries of every batch of a search, in order.
  static std::vector<Found> Joined(const std::vector<Batch>& batches) {
    std::vector<Found> all;
    for (const Batch& b : batches) all.insert(all.end(), b.entries.begin(), b.entries.end());
    return all;
  }

  static std::vector<std::string> Dns(const std::vector<Found>& entries) {
    std::vector<std::string> dns;
    for (const Found& f : entries) dns.push_back(f.dn.value_or("<null>"));
    return dns;
  }

  // The one entry at dn, as a base search and as a subtree search find it.
  std::vector<Found> ByBaseAndSubtree(const std::string& dn) {
    std::vector<Found> found;
    for (const int32_t scope : {kSearchScopeBase, kSearchScopeSubtree}) {
      const Batch b = db_.Search(dn, scope, "(objectclass=*)");
      EXPECT_EQ(b.status, GSL_SUCCESS) << scope;
      EXPECT_EQ(b.entries.size(), 1u) << scope;
      if (b.entries.size() == 1) found.push_back(b.entries[0]);
    }
    return found;
  }

  searchtest::SearchStore db_;
};

INSTANTIATE_TEST_SUITE_P(Engines, Fetch, ::testing::ValuesIn(dbtest::Engines()),
                         [](const ::testing::TestParamInfo<Engine>& p) {
                           return std::string(dbtest::EngineName(p.param));
                         });

// A caller that never reads the normalized DN (the export) gets the same
// entries with ndn left null; everyone else gets it filled, also on the
// connection a search with the option ran on before.
TEST_P(Fetch, TheNormalizedDnIsLeftOutOnlyWhenTheCallerSaysSo) {
  const std::vector<Found> bare =
      Joined(db_.SearchAll("ou=people,o=test", kSearchScopeSubtree, "(objectclass=*)", 0, nullptr,
                           {.skipNormalizedDn = true}));
  const std::vector<Found> full =
      Joined(db_.SearchAll("ou=people,o=test", kSearchScopeSubtree, "(objectclass=*)"));
  ASSERT_EQ(bare.size(), 4u);
  ASSERT_EQ(Dns(bare), Dns(full));
  for (size_t i = 0; i < bare.size(); ++i) {
    EXPECT_EQ(bare[i].ndn, "") << i;
    EXPECT_EQ(bare[i].attrs, full[i].attrs) << i;
  }
  EXPECT_EQ(full[0].ndn, "ou=people,o=test");
  EXPECT_EQ(full[1].ndn, "cn=o'brien,ou=people,o=test");
}

TEST_P(Fetch, SubtreeComesInBatchesOfTheBatchSize) {
  const std::vector<Batch> batches =
      db_.SearchAll("ou=big,o=test", kSearchScopeSubtree, "(objectclass=*)");
  ASSERT_EQ(batches.size(), 3u);
  const int expectedCount[] = {100, 100, 50};
  const int expectedDone[] = {0, 0, 1};
  int32_t previous = 0;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(batches[i].status, GSL_SUCCESS) << i;
    EXPECT_EQ(batches[i].done, expectedDone[i]) << i;
    EXPECT_EQ(batches[i].count, expectedCount[i]) << i;
    ASSERT_EQ(batches[i].entries.size(), static_cast<size_t>(expectedCount[i])) << i;
    for (const Found& f : batches[i].entries) {
      EXPECT_GT(f.id, previous) << "entries come once each, in id order";
      previous = f.id;
    }
  }
  const std::vector<Found> all = Joined(batches);
  EXPECT_EQ(all.front().dn, "ou=Big,o=Test");
  EXPECT_EQ(all.front().ndn, "ou=big,o=test");
  for (size_t i = 1; i < all.size(); ++i) {
    char cn[32];
    std::snprintf(cn, sizeof cn, "e%03d", static_cast<int>(i));
    EXPECT_EQ(all[i].dn, std::string("cn=") + cn + ",ou=Big,o=Test");
    ASSERT_NE(all[i].Values("cn"), nullptr);
    EXPECT_EQ(*all[i].Values("cn"), std::vector<std::string>{cn});
    EXPECT_EQ(*all[i].Values("objectclass"),
              std::vector<std::string>{i == kBigChildren ? "inetOrgPerson" : "person"});
    EXPECT_EQ(*all[i].Values("description"),
              std::vector<std::string>{"child " + std::to_string(i)});
    EXPECT_EQ(all[i].Values("krvxentrydn"), nullptr) << "the DN row is not an attribute";
  }
}

// Whatever the batch size, a batch ends before the first row of an entry
// beyond it and the next call goes on at exactly that row: the batches join
// into the one list a single batch gives, every entry whole.  The subtree
// holds an entry whose 150 values straddle two fetch arrays.
TEST_P(Fetch, BatchesJoinIntoTheWholeResultForAnyBatchSize) {
  db_.store()->batchSize = 100000;
  const std::vector<Batch> one = db_.SearchAll("o=test", kSearchScopeSubtree, "(objectclass=*)");
  ASSERT_EQ(one.size(), 1u);
  const std::vector<Found> whole = one[0].entries;
  ASSERT_EQ(whole.size(), 12u + kBigChildren);

  const Found* wide = nullptr;
  for (const Found& f : whole)
    if (f.dn == "cn=wide,ou=Wide,o=Test") wide = &f;
  ASSERT_NE(wide, nullptr);
  ASSERT_NE(wide->Values("description"), nullptr);
  ASSERT_EQ(wide->Values("description")->size(), static_cast<size_t>(kWideValues));
  for (int i = 0; i < kWideValues; ++i)
    EXPECT_EQ((*wide->Values("description"))[i], "value " + std::to_string(i));

  for (uint32_t size : {1u, 7u, 33u, 100u, 0u}) {
    SCOPED_TRACE("batch size " + std::to_string(size));
    db_.store()->batchSize = size;
    const uint32_t limit = size == 0 ? kStoreBatchSize : size;  // 0 means 100
    const std::vector<Batch> batches =
        db_.SearchAll("o=test", kSearchScopeSubtree, "(objectclass=*)");
    ASSERT_EQ(batches.size(), (whole.size() + limit - 1) / limit);
    for (size_t i = 0; i + 1 < batches.size(); ++i) {
      EXPECT_EQ(batches[i].entries.size(), limit);
      EXPECT_EQ(batches[i].done, 0);
    }
    EXPECT_EQ(batches.back().done, 1);
    const std::vector<Found> joined = Joined(batches);
    ASSERT_EQ(joined.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
      EXPECT_EQ(joined[i].id, whole[i].id);
      EXPECT_EQ(joined[i].dn, whole[i].dn);
      EXPECT_EQ(joined[i].attrs, whole[i].attrs) << *whole[i].dn;
    }
  }
}

TEST_P(Fetch, LowIdsNeverComeFromOneLevelOrSubtreeSearches) {
  for (const int32_t scope : {kSearchScopeOneLevel, kSearchScopeSubtree}) {
    SCOPED_TRACE(scope);
    const std::vector<Found> all = Joined(db_.SearchAll("", scope, "(objectclass=*)"));
    std::vector<std::string> dns = Dns(all);
    for (const Found& f : all) EXPECT_GE(f.id, kSearchEntryIdThreshold) << f.dn.value_or("");
    // The configuration subtree (1000 and above) is there, the system
    // entries (the root, the subschema subentry, the catalogue entry) are not.
    EXPECT_NE(std::find(dns.begin(), dns.end(), "cn=subconfigsubentry"), dns.end());
    EXPECT_NE(std::find(dns.begin(), dns.end(), "o=Test"), dns.end());
    EXPECT_EQ(std::find(dns.begin(), dns.end(), "cn=subschemasubentry"), dns.end());
    EXPECT_EQ(std::find(dns.begin(), dns.end(), "cn=catalogs"), dns.end());
    EXPECT_EQ(std::find(dns.begin(), dns.end(), "ou=People,o=Test") != dns.end(),
              scope == kSearchScopeSubtree);
  }
}

TEST_P(Fetch, RootBaseSearchReadsTheRootEntry) {
  for (const char* root : {"", " "}) {
    const Batch b = db_.Search(root, kSearchScopeBase, "", 1, 0, nullptr);
    EXPECT_EQ(b.status, GSL_SUCCESS);
    EXPECT_EQ(b.done, 1);
    EXPECT_EQ(std::string(db_.store()->rdnValue), " ");
    EXPECT_EQ(std::string(db_.store()->pdnValue), " ,");
    ASSERT_EQ(b.entries.size(), 1u);
    EXPECT_LT(b.entries[0].id, kSearchEntryIdThreshold);
    ASSERT_NE(b.entries[0].Values("subschemasubentry"), nullptr);
    EXPECT_EQ(*b.entries[0].Values("subschemasubentry"),
              std::vector<std::string>{"cn=subschemasubentry"});
  }
  // A base directly below the root has the parent form " ," too.
  const Batch top = db_.Search("o=test", kSearchScopeBase, "");
  ASSERT_EQ(top.entries.size(), 1u);
  EXPECT_EQ(top.entries[0].dn, "o=Test");
  EXPECT_EQ(std::string(db_.store()->rdnValue), "o=test");
  EXPECT_EQ(std::string(db_.store()->pdnValue), " ,");

  const Batch bad = db_.Search("o=test", 3, "(objectclass=*)");
  EXPECT_EQ(bad.status, GSL_CONTEXT_NOMEM);
  EXPECT_TRUE(bad.entries.empty());
}

TEST_P(Fetch, NewSearchWithoutEntriesTellsTheDeepestExistingEntry) {
  struct Case {
    const char* base;
    int32_t scope;
    gslstatus status;
    const char* matched;
  };
  const std::string deep = [] {
    // More positions than one lookup statement covers.
    std::string dn;
    for (int i = 30; i > 0; --i) dn += "cn=l" + std::to_string(i) + ",";
    return dn + "ou=people,o=test";
  }();
  const Case cases[] = {
      {"cn=nobody,ou=people,o=test", kSearchScopeSubtree, GSL_SUCCESS, "ou=People,o=Test"},
      {"cn=a,cn=b,ou=people,o=test", kSearchScopeOneLevel, GSL_SUCCESS, "ou=People,o=Test"},
      {"cn=nobody,ou=people,o=test", kSearchScopeBase, GSL_SUCCESS, "ou=People,o=Test"},
      {deep.c_str(), kSearchScopeSubtree, GSL_SUCCESS, "ou=People,o=Test"},
      // The quote reaches the database as part of a bind value.
      {"cn=x,cn=o'brien,ou=people,o=test", kSearchScopeSubtree, GSL_SUCCESS,
       "cn=O'Brien,ou=People,o=Test"},
      // The base exists, nothing below it matches: no matched DN.
      {"cn=o'brien,ou=people,o=test", kSearchScopeOneLevel, GSL_SUCCESS, ""},
      {"cn=a,o=nowhere", kSearchScopeSubtree, GSL_BASE_MISSING, ""},
      {"o=nowhere", kSearchScopeBase, GSL_BASE_MISSING, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " scope " + std::to_string(c.scope));
    const Batch b = db_.Search(c.base, c.scope, "(objectclass=*)");
    EXPECT_EQ(b.status, c.status);
    EXPECT_TRUE(b.entries.empty());
    EXPECT_EQ(b.done, 1);
    EXPECT_EQ(b.matched, c.matched);
  }
  // Without a matched-DN buffer nothing is looked up: no entries, no failure.
  EXPECT_EQ(db_.Search("cn=a,o=nowhere", kSearchScopeSubtree, "(objectclass=*)", 0, 1, NO_ATTR_LIST,
                       false)
                .status,
            GSL_SUCCESS);

  // The lookup on its own: the DN itself, an ancestor, nothing.
  char matched[kSearchMatchedDnSize];
  EXPECT_EQ(gsldpd_MatchDN(db_.store(), db_.backend(), "cn=o'brien,ou=people,o=test", matched),
            GSL_SUCCESS);
  EXPECT_STREQ(matched, "");
  EXPECT_EQ(gsldpd_MatchDN(db_.store(), db_.backend(), "CN=Nobody, OU=People, O=Test", matched),
            GSL_SUCCESS);
  EXPECT_STREQ(matched, "ou=People,o=Test");
  char small[8];
  EXPECT_EQ(gsldpd_MatchDN(db_.store(), db_.backend(), "cn=nobody,ou=people,o=test", small),
            GSL_BAD_ARGUMENT)
      << "a matched DN that does not fit is refused, not cut";
}

TEST_P(Fetch, LikeCharactersOfTheBaseMatchOnlyThemselves) {
  const std::vector<Found> a =
      Joined(db_.SearchAll("ou=a_b,o=test", kSearchScopeSubtree, "(objectclass=*)"));
  EXPECT_EQ(Dns(a), (std::vector<std::string>{"ou=a_b,o=Test", "cn=in-a_b,ou=a_b,o=Test"}));
  const Batch none = db_.Search("ou=a%,o=test", kSearchScopeSubtree, "(objectclass=*)");
  EXPECT_TRUE(none.entries.empty());
  EXPECT_EQ(none.matched, "o=Test");
}

TEST_P(Fetch, GeneralFiltersSelectTheirEntries) {
  const std::vector<Found> found = Joined(
      db_.SearchAll("ou=big,o=test", kSearchScopeSubtree, "(&(objectclass=person)(cn=e01*))"));
  std::vector<std::string> expected;
  for (int i = 10; i < 20; ++i) expected.push_back("cn=e0" + std::to_string(i) + ",ou=Big,o=Test");
  EXPECT_EQ(Dns(found), expected);
  ASSERT_FALSE(found.empty());
  EXPECT_NE(found[0].Values("description"), nullptr)
      << "all the entry's values, not only the filter's";

  // A name list reads those names (and the DN) only.
  const char* names[] = {"sn", nullptr};
  const Batch listed = db_.Search("ou=big,o=test", kSearchScopeOneLevel, "(cn=e001)", 0, 1, names);
  ASSERT_EQ(listed.entries.size(), 1u);
  EXPECT_EQ(listed.entries[0].dn, "cn=e001,ou=Big,o=Test");
  std::vector<std::string> types;
  for (const auto& [type, values] : listed.entries[0].attrs) types.push_back(type);
  EXPECT_EQ(types, (std::vector<std::string>{"cn", "sn"}));
}

TEST_P(Fetch, BinaryValuesComeBackByteForByte) {
  const std::vector<Found> found = ByBaseAndSubtree("uid=photo,ou=people,o=test");
  ASSERT_EQ(found.size(), 2u);
  for (const Found& e : found) {
    ASSERT_NE(e.Values("jpegphoto"), nullptr);
    ASSERT_EQ(e.Values("jpegphoto")->size(), 1u);
    EXPECT_TRUE((*e.Values("jpegphoto"))[0] == searchtest::BinaryBytes(kPhotoSize, 7));
    ASSERT_NE(e.Values("usercertificate"), nullptr);
    ASSERT_EQ(e.Values("usercertificate")->size(), static_cast<size_t>(kCertificates));
    for (int i = 0; i < kCertificates; ++i)
      EXPECT_TRUE((*e.Values("usercertificate"))[i] == Certificate(i)) << i;
    EXPECT_EQ(*e.Values("cn"), std::vector<std::string>{"Photo"});
  }

  // The fetch on its own, and an attribute without values.
  berval* values = nullptr;
  uint32_t count = 0;
  const auto id = db_.Query("SELECT entryid FROM ct_dn WHERE rdn = 'uid=photo'", {}, 1);
  ASSERT_EQ(id.size(), 1u);
  ASSERT_EQ(gsldba_AttrBValFetch(db_.store(), std::stoi(id[0]), "usercertificate", &values, &count),
            GSL_SUCCESS);
  EXPECT_EQ(count, static_cast<uint32_t>(kCertificates));
  gsldbb_FreeBValues(values, count);
  ASSERT_EQ(gsldba_AttrBValFetch(db_.store(), std::stoi(id[0]), "audio", &values, &count),
            GSL_SUCCESS);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(values, nullptr);
}

// A zero-length value the store holds is a value of the entry, on either
// engine; a certificate type is marked for the ";binary" option however it
// was loaded, and nothing else is.
TEST_P(Fetch, EmptyValuesAreKeptAndCertificatesAreMarkedBinary) {
  using Values = std::vector<std::string>;
  const std::vector<Found> found = ByBaseAndSubtree("uid=empty,ou=people,o=test");
  ASSERT_EQ(found.size(), 2u);
  for (const Found& e : found) {
    ASSERT_NE(e.Values("userpassword"), nullptr);
    EXPECT_EQ(*e.Values("userpassword"), Values{""});
    ASSERT_NE(e.Values("description"), nullptr);
    EXPECT_EQ(*e.Values("description"), (Values{"", "second"}));
    ASSERT_NE(e.Values("description;lang-de"), nullptr);
    EXPECT_EQ(*e.Values("description;lang-de"), Values{""});
    ASSERT_NE(e.Values("jpegphoto"), nullptr);
    EXPECT_EQ(*e.Values("jpegphoto"), Values{""});
    ASSERT_NE(e.Values("usercertificate"), nullptr);
    EXPECT_EQ(*e.Values("usercertificate"), Values{Certificate(0)});
    EXPECT_EQ(e.binaryTransfer, Values{"usercertificate"});
  }
  // The photo entry's certificates came with ";binary": marked the same.
  for (const Found& e : ByBaseAndSubtree("uid=photo,ou=people,o=test"))
    EXPECT_EQ(e.binaryTransfer, Values{"usercertificate"});
}

TEST_P(Fetch, SizeLimitEndsTheSearchWithTheEntriesUpToIt) {
  struct Case {
    int32_t limit;
    std::vector<int> counts;  // per batch
    gslstatus lastStatus;
  };
  const Case cases[] = {
      {1, {1}, GSL_SIZE_LIMIT},
      {150, {100, 50}, GSL_SIZE_LIMIT},
      {250, {100, 100, 50}, GSL_SUCCESS},  // exactly as many as there are
      {0, {100, 100, 50}, GSL_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const std::vector<Batch> batches =
        db_.SearchAll("ou=big,o=test", kSearchScopeSubtree, "(objectclass=*)", c.limit);
    ASSERT_EQ(batches.size(), c.counts.size());
    for (size_t i = 0; i < batches.size(); ++i) {
      EXPECT_EQ(static_cast<int>(batches[i].entries.size()), c.counts[i]);
      EXPECT_EQ(batches[i].count, c.counts[i]);
    }
    EXPECT_EQ(batches.back().status, c.lastStatus);
    EXPECT_EQ(batches.back().done, 1);
  }
}

// Everything the search reads, the binary values of the last batch included,
// comes from the snapshot the reader opened: rows other connections write
// meanwhile stay unseen until it ends.
TEST_P(Fetch, OneSnapshotServesTheWholeSearch) {
  auto late = [](int from, int to) {
    std::string ldif;
    for (int i = from; i < to; ++i)
      ldif += Entry("cn=late" + std::to_string(i) + ",ou=Big,o=Test",
                    {"objectClass: person", "cn: late", "sn: late"});
    return ldif;
  };
  StoreConnection* reader = db_.store();
  ASSERT_EQ(gsldpBeginSnapshot(reader), GSL_SUCCESS);
  // Another connection adds entries (their ids come after every entry of
  // the search) once the snapshot has begun, before the search and while it
  // runs, and changes the photo of the last entry.
  std::string error;
  ASSERT_TRUE(storetest::LoadText(db_.connect(), late(0, 2), &error)) << error;
  const Batch first = db_.Search("ou=big,o=test", kSearchScopeSubtree, "(objectclass=*)");
  ASSERT_EQ(first.done, 0);
  ASSERT_TRUE(storetest::LoadText(db_.connect(), late(2, 5), &error)) << error;
  ASSERT_NO_FATAL_FAILURE(db_.Exec(
      "UPDATE ds_battrstore SET attrval = (SELECT attrval FROM ds_battrstore b2 WHERE b2.entryid = "
      "(SELECT entryid FROM ct_dn WHERE rdn = 'uid=photo') AND b2.attrname = 'jpegphoto') WHERE "
      "attrname = 'jpegphoto' AND entryid = (SELECT entryid FROM ct_dn WHERE rdn = 'cn=e249')"));

  std::vector<Found> all = first.entries;
  int32_t done = 0;
  while (done == 0) {
    const Batch next = db_.Search("ou=big,o=test", kSearchScopeSubtree, "(objectclass=*)", 0, 0);
    ASSERT_EQ(next.status, GSL_SUCCESS);
    all.insert(all.end(), next.entries.begin(), next.entries.end());
    done = next.done;
  }
  ASSERT_EQ(all.size(), 250u);
  ASSERT_EQ(all.back().dn, "cn=e249,ou=Big,o=Test");
  EXPECT_EQ(*all.back().Values("jpegphoto"), std::vector<std::string>{"before"});
  // A second search in the same snapshot sees the same store.
  EXPECT_EQ(Joined(db_.SearchAll("ou=big,o=test", kSearchScopeSubtree, "(objectclass=*)")).size(),
            250u);
  ASSERT_EQ(gsldpEndSnapshot(reader), GSL_SUCCESS);

  const std::vector<Found> after =
      Joined(db_.SearchAll("ou=big,o=test", kSearchScopeSubtree, "(objectclass=*)"));
  ASSERT_EQ(after.size(), 255u);
  const Found* e249 = nullptr;
  for (const Found& f : after)
    if (f.dn == "cn=e249,ou=Big,o=Test") e249 = &f;
  ASSERT_NE(e249, nullptr);
  EXPECT_EQ(e249->Values("jpegphoto")->at(0).size(), kPhotoSize);

  // Only one snapshot at a time, and none to end.
  ASSERT_EQ(gsldpBeginSnapshot(reader), GSL_SUCCESS);
  EXPECT_NE(gsldpBeginSnapshot(reader), GSL_SUCCESS);
  EXPECT_EQ(gsldpEndSnapshot(reader), GSL_SUCCESS);
  EXPECT_NE(gsldpEndSnapshot(reader), GSL_SUCCESS);
}

TEST_P(Fetch, TextsTooLongForTheirBuffersAreRefusedNeverCut) {
  // A stored value longer than the value column: the search fails.
  const std::string longValue(kStoreValueMax + 500, 'v');
  ASSERT_NO_FATAL_FAILURE(db_.Exec(
      "INSERT INTO ds_attrstore (entryid, attrseq, attrname, attrval, attrkind) SELECT entryid, "
      "900, 'description', '" +
      longValue + "', 'u' FROM ct_dn WHERE rdn = 'cn=wide'"));
  for (const int32_t scope : {kSearchScopeBase, kSearchScopeOneLevel, kSearchScopeSubtree}) {
    SCOPED_TRACE(scope);
    const Batch b =
        db_.Search(scope == kSearchScopeBase ? "cn=wide,ou=wide,o=test" : "ou=wide,o=test", scope,
                   "(objectclass=*)");
    EXPECT_EQ(b.status, GSL_CONTEXT_NOMEM);
    EXPECT_TRUE(b.entries.empty());
    EXPECT_EQ(b.done, 1);
  }

  // A base whose tree form does not fit the connection's DN fields.
  const std::string longBase = "cn=" + std::string(kStoreDnValueSize, 'x') + ",o=test";
  for (const int32_t scope : {kSearchScopeBase, kSearchScopeOneLevel, kSearchScopeSubtree}) {
    SCOPED_TRACE(scope);
    const Batch b = db_.Search(longBase, scope, "(objectclass=*)");
    EXPECT_EQ(b.status, GSL_BAD_ARGUMENT);
    EXPECT_TRUE(b.entries.empty());
  }
  // One that fits only until its LIKE characters are escaped.
  const std::string wild = "ou=" + std::string(kStoreDnValueSize / 2, '_') + ",o=test";
  EXPECT_EQ(db_.Search(wild, kSearchScopeSubtree, "(objectclass=*)").status, GSL_BAD_ARGUMENT);
}

TEST_P(Fetch, EntryWithoutItsDnRowKeepsANullDn) {
  ASSERT_NO_FATAL_FAILURE(db_.Exec(
      "DELETE FROM ds_attrstore WHERE attrname = 'krvxentrydn' AND entryid = (SELECT entryid FROM "
      "ct_dn WHERE rdn = 'cn=e002')"));
  const std::vector<Found> all =
      Joined(db_.SearchAll("ou=big,o=test", kSearchScopeOneLevel, "(objectclass=*)"));
  ASSERT_EQ(all.size(), static_cast<size_t>(kBigChildren));
  EXPECT_EQ(all[0].dn, "cn=e001,ou=Big,o=Test");
  EXPECT_FALSE(all[1].dn.has_value());
  ASSERT_NE(all[1].Values("cn"), nullptr);
  EXPECT_EQ(*all[1].Values("cn"), std::vector<std::string>{"e002"});
  EXPECT_EQ(all[2].dn, "cn=e003,ou=Big,o=Test");
}

TEST_P(Fetch, BaseEntryIsTestedAgainstTheFilter) {
  struct Case {
    const char* filter;
    bool found;
  };
  const Case cases[] = {
      {"(objectclass=*)", true}, {"(sn=o'brien)", true},
      {"(sn=nobody)", false},    {"(!(sn=o'brien))", false},
      {"(!(sn=nobody))", true},  {"(&(cn=o'brien)(description=*))", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    const Batch with = db_.Search("cn=o'brien,ou=people,o=test", kSearchScopeBase, c.filter);
    EXPECT_EQ(with.status, GSL_SUCCESS);
    EXPECT_EQ(with.entries.size(), c.found ? 1u : 0u);
    EXPECT_EQ(with.matched, "");
    const Batch without = db_.Search("cn=o'brien,ou=people,o=test", kSearchScopeBase, c.filter, 0,
                                     1, NO_ATTR_LIST, false);
    EXPECT_EQ(without.status, c.found ? GSL_SUCCESS : GSL_NO_MATCH);
    EXPECT_EQ(without.entries.size(), c.found ? 1u : 0u);
  }
}

TEST_P(Fetch, ExistenceTestMatchesTheDnLiterallyAndTheValueAsAPattern) {
  Operation operation{kRequestModify, db_.store()};
  struct Case {
    const char* dn;
    const char* attribute;
    const char* pattern;
    int32_t expected;
  };
  const Case cases[] = {
      {"cn=o'brien,ou=people,o=test", "objectclass", "person", 1},
      {"cn=o'brien,ou=people,o=test", "objectClass", "pers%", 1},
      {"cn=o'brien,ou=people,o=test", "objectclass", "organization", 0},
      {"ou=a_b,o=test", "objectclass", "organizationalunit", 1},
      {"ou=a%,o=test", "objectclass", "organizationalunit", 0},
      {"ou=a_b,o=test", "cn", "%", 0},
      {"o=test", "objectclass", "organization", 1},
      {"o=nowhere", "objectclass", "%", 0},
      {"o=test", "cn; drop table ct_dn", "%", static_cast<int32_t>(GSL_BAD_ARGUMENT)},
      {"o=test", "description", "%", static_cast<int32_t>(GSL_CONTEXT_NOMEM)},  // no catalogue
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dn) + " " + c.attribute + " " + c.pattern);
    EXPECT_EQ(gsldpm_CheckExistenece(&operation, nullptr, c.dn, c.attribute, c.pattern),
              c.expected);
  }
  Operation none{kRequestModify, nullptr};
  EXPECT_EQ(gsldpm_CheckExistenece(&none, nullptr, "o=test", "objectclass", "%"),
            static_cast<int32_t>(GSL_BAD_ARGUMENT));
  // The spare cursor is left as it was found, and searches go on working.
  EXPECT_EQ(db_.Search("o=test", kSearchScopeBase, "").entries.size(), 1u);
}


// A range search takes exactly the entries of its ids, in the statement of
// the objectclass shortcut and of the general translation, in both scopes,
// and consecutive ranges add up to the whole search in its order.
TEST_P(Fetch, RangeSearchesSplitASearchByEntryIds) {
  struct Case {
    const char* base;
    int32_t scope;
    const char* filter;
  } cases[] = {
      {"o=test", kSearchScopeSubtree, "(objectclass=*)"},
      {"o=test", kSearchScopeSubtree, "(|(sn=x)(cn=e1*))"},
      {"ou=big,o=test", kSearchScopeOneLevel, "(objectclass=*)"},
  };
  StoreConnection* store = db_.store();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    const std::vector<Found> whole = Joined(db_.SearchAll(c.base, c.scope, c.filter));
    ASSERT_GT(whole.size(), 10u);
    const int32_t first = whole.front().id;
    const int32_t last = whole.back().id;
    // Ranges of 37 ids from below the threshold to past the last id; the
    // last one open above.
    std::vector<Found> joined;
    for (int32_t low = 0; low <= last; low += 37) {
      const StoreSearchOptions range = {.entryIdFloor = low,
                                        .entryIdCeiling = low + 37 > last ? 0 : low + 37};
      const std::vector<Found> part =
          Joined(db_.SearchAll(c.base, c.scope, c.filter, 0, nullptr, range));
      for (const Found& f : part) {
        EXPECT_GE(f.id, std::max(low, kSearchEntryIdThreshold));
        if (range.entryIdCeiling != 0) {
          EXPECT_LT(f.id, range.entryIdCeiling);
        }
      }
      joined.insert(joined.end(), part.begin(), part.end());
      if (range.entryIdCeiling == 0) break;
    }
    EXPECT_EQ(Dns(joined), Dns(whole));
    // The range ended with its search: the next search reads the whole scope.
    EXPECT_EQ(Dns(Joined(db_.SearchAll(c.base, c.scope, c.filter))), Dns(whole));
    EXPECT_GE(first, kSearchEntryIdThreshold);
  }
  int32_t maxId = 0;
  ASSERT_EQ(gsldpMaxEntryId(store, &maxId), GSL_SUCCESS);
  EXPECT_EQ(maxId, Joined(db_.SearchAll("o=test", kSearchScopeSubtree, "(objectclass=*)")).back().id);
}

// Snapshots begun together read one state of the store: rows committed
// after the begin are seen by none of them, and by all once they end; the
// connection they were begun from is left outside any transaction.
TEST_P(Fetch, SharedSnapshotsReadOneState) {
  StoreConnection* readers[2] = {};
  ASSERT_NO_FATAL_FAILURE(db_.Connect(&readers[0]));
  ASSERT_NO_FATAL_FAILURE(db_.Connect(&readers[1]));
  // Both engines: SQLite under the write lock, PostgreSQL by an exported
  // snapshot that every reader imports.
  EXPECT_EQ(gsldpBeginSharedSnapshot(db_.store(), readers, 0), GSL_BAD_ARGUMENT);
  StoreConnection* self[2] = {db_.store(), readers[1]};
  EXPECT_EQ(gsldpBeginSharedSnapshot(db_.store(), self, 2), GSL_BAD_ARGUMENT);
  ASSERT_EQ(gsldpBeginSharedSnapshot(db_.store(), readers, 2), GSL_SUCCESS);
  std::string error;
  ASSERT_TRUE(storetest::LoadText(
      db_.connect(), Entry("cn=later,ou=Big,o=Test", {"objectClass: person", "cn: later", "sn: l"}),
      &error))
      << error;
  for (StoreConnection* r : readers)
    EXPECT_EQ(Joined(db_.SearchAll("ou=big,o=test", kSearchScopeSubtree, "(objectclass=*)", 0, r))
                  .size(),
              250u);
  // The lock holder is left outside any transaction: it sees the new entry.
  EXPECT_EQ(Joined(db_.SearchAll("ou=big,o=test", kSearchScopeSubtree, "(objectclass=*)")).size(),
            251u);
  for (StoreConnection* r : readers) {
    ASSERT_EQ(gsldpEndSnapshot(r), GSL_SUCCESS);
    EXPECT_EQ(Joined(db_.SearchAll("ou=big,o=test", kSearchScopeSubtree, "(objectclass=*)", 0, r))
                  .size(),
              251u);
  }
}

}  // namespace
