// The packs of a SQLite store (ds_entrypack): init and load write every
// entry's pack, exactly its ds_attrstore rows; the triggers drop the pack of
// every entry whose rows a statement changes; a failed load leaves packs and
// triggers as they were; upgrade packs what has no pack.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "integration/dbtest_fixture.h"
#include "integration/store_fixture.h"
#include "korvex/gsldp.h"
#include "korvex/store_layout.h"
#include "korvex/store_pack.h"
#include "platform/dbclient.h"
#include "store_load.h"
#include "store_rows.h"

namespace {

using dbtest::QueryRows;
using storetest::InitStore;
using storetest::LoadText;

// An entry's rows as "seq|kind|name|value|version", nulls as <null>.
using Rows = std::map<int32_t, std::vector<std::string>>;

Rows ValueRows(DbLogon* logon) {
  Rows out;
  for (const std::string& row :
       QueryRows(logon,
                 "SELECT entryid, attrseq, attrkind, attrname, attrval, attrver FROM ds_attrstore "
                 "ORDER BY entryid, attrseq",
                 {}, 6)) {
    const size_t bar = row.find('|');
    out[std::stoi(row.substr(0, bar))].push_back(row.substr(bar + 1));
  }
  return out;
}

// Every pack, read back through StorePackReader.
Rows PackRows(DbLogon* logon) {
  Rows out;
  DbCursor cur{};
  int32_t id = 0;
  EXPECT_EQ(dbcOpen(&cur, logon), kDbOk);
  EXPECT_EQ(dbcParse(&cur, "SELECT entryid, entryrows FROM ds_entrypack ORDER BY entryid", -1, false),
            kDbOk)
      << dbtest::ErrorOf(*logon);
  EXPECT_EQ(dbcExecute(&cur), kDbOk);
  EXPECT_EQ(dbcDefine(&cur, 1, &id, sizeof id, kDbTypeInt), kDbOk);
  EXPECT_EQ(dbcDefinePiecewise(&cur, 2, kStorePackMax, kDbTypeLongRaw), kDbOk);
  while (true) {
    std::string pack;
    DbRc rc = dbcFetchRow(&cur);
    while (rc == kDbNeedPiece) {
      const size_t used = pack.size();
      pack.resize(used + 65536);
      uint32_t length = 65536;
      dbcSetPieceBuffer(&cur, pack.data() + used, &length);
      rc = dbcFetchRow(&cur);
      pack.resize(used + length);
    }
    if (rc != kDbOk) {
      EXPECT_EQ(rc, kDbNoData);
      break;
    }
    StorePackReader reader(pack.data(), pack.size());
    StorePackRow row;
    std::vector<std::string>& rows = out[id];
    EXPECT_TRUE(rows.empty()) << id;
    while (reader.Next(&row)) {
      auto text = [](bool null, std::string_view v) { return null ? "<null>" : std::string(v); };
      rows.push_back(std::to_string(row.sequence) + "|" +
                     text(row.kind == '\0', std::string_view(&row.kind, 1)) + "|" +
                     std::string(row.name) + "|" + text(row.valueNull, row.value) + "|" +
                     text(row.versionNull, row.version));
    }
    EXPECT_TRUE(reader.ok()) << "entry " << id;
  }
  dbcClose(&cur);
  return out;
}

std::vector<std::string> Triggers(DbLogon* logon) {
  return QueryRows(logon,
                   "SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = "
                   "'ds_attrstore' ORDER BY name",
                   {}, 1);
}

const std::vector<std::string> kTriggers = {std::string(kStorePackTriggerPrefix) + "delete",
                                            std::string(kStorePackTriggerPrefix) + "insert",
                                            std::string(kStorePackTriggerPrefix) + "update"};

// Varied entries: binary values, an empty value, options, several values of
// one attribute, the suffix entry.
constexpr char kLdif[] =
    "dn: o=Packs\nobjectClass: organization\no: Packs\ndescription: the suffix\n\n"
    "dn: ou=People,o=Packs\nobjectClass: organizationalUnit\nou: People\n\n"
    "dn: uid=ann,ou=People,o=Packs\nobjectClass: inetOrgPerson\nuid: ann\ncn: Ann One\n"
    "cn: Annie\nsn: One\nsn;lang-de: Eins\njpegPhoto:: AAECAwQ=\nuserCertificate;binary:: MAA=\n"
    "telephoneNumber: +1 555 0100\ntelephoneNumber: +1 555 0101\n\n"
    "dn: uid=bob,ou=People,o=Packs\nobjectClass: inetOrgPerson\nuid: bob\ncn: Bob\nsn: Two\n"
    "description:\n\n";

std::string Person(int i) {
  return "dn: uid=p" + std::to_string(i) + ",ou=People,o=Packs\nobjectClass: inetOrgPerson\nuid: p" +
         std::to_string(i) + "\ncn: P " + std::to_string(i) + "\nsn: P\n\n";
}

class Packs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(storetest::UseTestSettings());
    ASSERT_NO_FATAL_FAILURE(storetest::StoreConnect(dbtest::Engine::kSqlite, dir_, &connect_));
    korvex_store::InitOptions options;
    options.suffixes = {"o=Packs"};
    ASSERT_NO_FATAL_FAILURE(InitStore(connect_, options));
    std::string error;
    ASSERT_TRUE(LoadText(connect_, kLdif, &error)) << error;
    ASSERT_NO_FATAL_FAILURE(storetest::AdminOpen(connect_, &logon_));
  }
  void TearDown() override {
    if (logon_.session != nullptr) dbcLogoff(&logon_);
  }
  void Exec(const std::string& sql) {
    ASSERT_EQ(dbcExecuteText(&logon_, sql), kDbOk) << sql << ": " << dbtest::ErrorOf(logon_);
  }
  // Every entry has its pack, exactly its rows.
  void ExpectExact() {
    const Rows rows = ValueRows(&logon_);
    EXPECT_EQ(PackRows(&logon_), rows);
    EXPECT_EQ(QueryRows(&logon_, "SELECT count(*) FROM ct_dn", {}, 1),
              std::vector<std::string>{std::to_string(rows.size())});
    EXPECT_EQ(Triggers(&logon_), kTriggers);
  }
  std::vector<std::string> Upgrade() {
    std::vector<std::string> notes;
    std::string error;
    EXPECT_TRUE(korvex_store::RunUpgrade(connect_, &notes, &error)) << error;
    return notes;
  }

  dbtest::TempDir dir_;
  std::string connect_;
  DbLogon logon_{};
};

TEST_F(Packs, InitAndLoadPackEveryEntryExactly) {
  ASSERT_NO_FATAL_FAILURE(ExpectExact());
  const Rows packs = PackRows(&logon_);
  // The system entries, the four loaded; nulls of binary markers and of
  // attrver, the empty value as empty.
  EXPECT_EQ(packs.size(), 6u + 4u);
  EXPECT_EQ(packs.at(2002).at(6), "6|u|sn;lang-de|Eins|<null>");
  EXPECT_EQ(packs.at(2002).at(7), "7|u|jpegphoto|<null>|<null>");
  EXPECT_EQ(packs.at(2003).back(), "5|u|description||<null>");
  EXPECT_EQ(packs.at(kRootEntryId).at(0), "0|u|krvxentrydn| |<null>");

  // A second load: an inline write with lookups in the store.
  std::string error;
  ASSERT_TRUE(LoadText(connect_, Person(1) + Person(2), &error)) << error;
  ASSERT_NO_FATAL_FAILURE(ExpectExact());
  EXPECT_EQ(PackRows(&logon_).size(), 12u);
}

// Each statement on value rows drops the packs of exactly the entries whose
// rows it touches.
TEST_F(Packs, TriggersDropThePacksOfTheEntriesChanged) {
  struct Case {
    const char* sql;
    std::vector<int32_t> dropped;
  };
  const Case cases[] = {
      {"INSERT INTO ds_attrstore (entryid, attrseq, attrname, attrval, attrkind) VALUES "
       "(2001, 9, 'description', 'new', 'u')",
       {2001}},
      {"UPDATE ds_attrstore SET attrval = 'Uno' WHERE entryid = 2002 AND attrseq = 4", {2002}},
      {"DELETE FROM ds_attrstore WHERE entryid = 2003 AND attrseq = 5", {2003}},
      {"UPDATE ds_attrstore SET entryid = 2000, attrseq = 50 WHERE entryid = 2003 AND attrseq = 4",
       {2000, 2003}},
      {"UPDATE ds_attrstore SET attrver = 'v' WHERE entryid = 2000", {2000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Upgrade();  // every entry packed again
    Rows want = ValueRows(&logon_);
    ASSERT_EQ(PackRows(&logon_), want);
    ASSERT_NO_FATAL_FAILURE(Exec(c.sql));
    for (int32_t id : c.dropped) want.erase(id);
    EXPECT_EQ(PackRows(&logon_), want);
  }
}

// A load that fails after many of its rows were written, and one that fails
// on its first entry: packs and triggers as they were, nothing half-written.
TEST_F(Packs, AFailedLoadLeavesPacksAndTriggersAsTheyWere) {
  const Rows packs = PackRows(&logon_);
  std::string good;
  for (int i = 0; i < 700; ++i) good += Person(i);
  for (const std::string& ldif : {good + "dn: uid=x,ou=Missing,o=Packs\nobjectClass: person\n",
                                  std::string("dn: not a dn\n")}) {
    std::string error;
    EXPECT_FALSE(LoadText(connect_, ldif, &error));
    EXPECT_EQ(PackRows(&logon_), packs);
    ASSERT_NO_FATAL_FAILURE(ExpectExact());
  }
  // The same into a store that has user entries already.
  std::string error;
  ASSERT_TRUE(LoadText(connect_, Person(5000), &error)) << error;
  EXPECT_FALSE(LoadText(connect_, good + "dn: uid=x,ou=Missing,o=Packs\nobjectClass: person\n", &error));
  ASSERT_NO_FATAL_FAILURE(ExpectExact());
  EXPECT_EQ(PackRows(&logon_).size(), packs.size() + 1);
}

// Values added to an entry already stored: its pack goes, the others stay.
TEST_F(Packs, ValuesAddedToAStoredEntryDropItsPack) {
  Rows want = PackRows(&logon_);
  ASSERT_EQ(dbcBegin(&logon_), kDbOk);
  {
    korvex_store::RowWriter writer(&logon_);
    std::string error;
    ASSERT_TRUE(writer.Open({}, &error, {}, true)) << error;
    korvex_store::StoredValue value;
    value.name = "description";
    value.value = "more";
    ASSERT_TRUE(writer.AddValues(2003, 6, {value}, &error)) << error;
    ASSERT_TRUE(writer.Close(&error)) << error;
  }
  ASSERT_EQ(dbcCommit(&logon_), kDbOk);
  want.erase(2003);
  EXPECT_EQ(PackRows(&logon_), want);
  EXPECT_EQ(ValueRows(&logon_).at(2003).back(), "6|u|description|more|<null>");
}

// upgrade: a store without the table and triggers, a store whose writers
// dropped packs, one whose triggers went missing; an entry too large for a
// pack; and nothing to do once every entry has its pack.
TEST_F(Packs, UpgradeRestoresThePacks) {
  EXPECT_EQ(Upgrade(), (std::vector<std::string>{"every catalog has its values' sequence already",
                                                  "every entry has its pack already"}));
  size_t entries = ValueRows(&logon_).size();

  for (const std::string& t : kTriggers) ASSERT_NO_FATAL_FAILURE(Exec("DROP TRIGGER " + t));
  ASSERT_NO_FATAL_FAILURE(Exec("DROP TABLE ds_entrypack"));
  EXPECT_EQ(Upgrade().back(),
            "ds_entrypack: made, with its triggers; " + std::to_string(entries) + " entries packed");
  ASSERT_NO_FATAL_FAILURE(ExpectExact());

  ASSERT_NO_FATAL_FAILURE(Exec("UPDATE ds_attrstore SET attrval = 'Bobby' WHERE entryid = 2003 AND attrseq = 3"));
  ASSERT_NO_FATAL_FAILURE(Exec("UPDATE ds_attrstore SET attrval = attrval WHERE entryid = 2000"));
  EXPECT_EQ(Upgrade().back(), "ds_entrypack: 2 entries packed");
  ASSERT_NO_FATAL_FAILURE(ExpectExact());
  EXPECT_EQ(PackRows(&logon_).at(2003).at(3), "3|u|cn|Bobby|<null>");

  // Without a trigger a pack may be stale (here: emptied): a load says so
  // and leaves the triggers as they are, upgrade makes every pack again.
  ASSERT_NO_FATAL_FAILURE(Exec("DROP TRIGGER " + kTriggers[2]));
  ASSERT_NO_FATAL_FAILURE(Exec("UPDATE ds_entrypack SET entryrows = x'01' WHERE entryid = 2002"));
  korvex_store::LoadSummary summary;
  std::string error;
  ASSERT_TRUE(LoadText(connect_, Person(7), &error, &summary)) << error;
  EXPECT_EQ(summary.notes, std::vector<std::string>{"the store lacks triggers of ds_entrypack, so its "
                                                    "packs may not match the entries: run korvex-store upgrade"});
  EXPECT_EQ(Triggers(&logon_), std::vector<std::string>(kTriggers.begin(), kTriggers.begin() + 2));
  EXPECT_EQ(Upgrade().back(), "ds_entrypack: its triggers were missing, so every pack is made "
                              "again; " + std::to_string(entries + 1) + " entries packed");
  ASSERT_NO_FATAL_FAILURE(ExpectExact());
  ++entries;

  // An entry whose rows pack larger than kStorePackMax has none, from the
  // load as from upgrade; the reads find it in ds_attrstore.
  std::string large = "dn: uid=large,ou=People,o=Packs\nobjectClass: inetOrgPerson\nuid: large\n"
                      "cn: large\nsn: large\n";
  const size_t values = kStorePackMax / kStoreValueMax + 1;
  for (size_t i = 0; i < values; ++i)
    large += "description: " + std::to_string(i) + std::string(kStoreValueMax - 8, 'x') + "\n";
  ASSERT_TRUE(LoadText(connect_, large + "\n" + Person(1), &error)) << error;
  Rows want = ValueRows(&logon_);
  ASSERT_EQ(want.size(), entries + 2);
  ASSERT_EQ(want.count(2005), 1u);
  want.erase(2005);
  EXPECT_EQ(PackRows(&logon_), want);
  const std::string cannot =
      " that a pack cannot hold (larger than 1048576 bytes packed, or a value longer than the "
      "store's columns)";
  ASSERT_NO_FATAL_FAILURE(Exec("DELETE FROM ds_entrypack"));
  EXPECT_EQ(Upgrade().back(),
            "ds_entrypack: " + std::to_string(entries + 1) + " entries packed; none for 1 entry" + cannot);
  EXPECT_EQ(PackRows(&logon_), want);
  // A row longer than the store's columns (here a version stamp written by
  // hand) cannot be read back whole: its entry gets no pack either.
  ASSERT_NO_FATAL_FAILURE(Exec("UPDATE ds_attrstore SET attrver = '" + std::string(kStoreVersionSize, 'v') +
                               "' WHERE entryid = 2001 AND attrseq = 1"));
  want.erase(2001);
  EXPECT_EQ(Upgrade().back(), "every entry has its pack already, but for 2 entries" + cannot);
  EXPECT_EQ(PackRows(&logon_), want);
}

}  // namespace
