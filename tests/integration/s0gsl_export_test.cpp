// The export's reader thread and writers on stores made by korvex-store, on
// SQLite and (when KORVEX_TEST_PG is set) PostgreSQL: a subtree of more
// than a thousand entries through the ring, entries without a stored DN,
// bases that are not there, and index data against the catalog rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "integration/search_fixture.h"
#include "korvex/gsldl.h"
#include "korvex/gslsbnr.h"
#include "platform/dbclient.h"
#include "s0gslim.h"
#include "s0gsljob.h"
#include "s0gslpart.h"
#include "s0gslldif.h"
#include "s0gslread.h"
#include "s0gslring.h"
#include "unit/s0gsl_fixture.h"

namespace {

using dbtest::Engine;
using std::string;
using Record = std::pair<string, std::vector<std::pair<string, string>>>;  // dn, sorted values

constexpr int kPeople = 2200;  // twenty-two batches: the ring wraps

string Lower(string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The test directory as records, and as LDIF for korvex-store.
std::vector<Record> Directory() {
  std::vector<Record> d;
  d.push_back({"o=Test", {{"objectclass", "organization"}, {"o", "Test"}}});
  d.push_back({"ou=People,o=Test", {{"objectclass", "organizationalUnit"}, {"ou", "People"}}});
  const std::vector<string> awkward = {" lead", "trail ", ":colon", "<angle", "50% %s", "a\nb",
                                       "Z\xC3\xBCrich"};
  for (int i = 0; i < kPeople; ++i) {
    char cn[16];
    std::snprintf(cn, sizeof cn, "p%05d", i);
    Record r{string("cn=") + cn + ",ou=People,o=Test",
             {{"objectclass", "person"}, {"cn", cn}, {"sn", "Number " + std::to_string(i)}}};
    if (i % 9 == 0) r.second.push_back({"description", awkward[(i / 9) % awkward.size()]});
    if (i % 25 == 0) r.second.push_back({"objectclass", "inetOrgPerson"});
    if (i % 25 == 0) r.second.push_back({"mail", string(cn) + "@Test.EXAMPLE"});
    // Stored before the value above, but normalized it sorts after it.
    if (i == 0) r.second.push_back({"mail", "Zeta@Test.EXAMPLE"});
    if (i % 50 == 0) r.second.push_back({"jpegphoto", searchtest::BinaryBytes(3000 + i, i)});
    d.push_back(std::move(r));
  }
  for (Record& r : d) std::sort(r.second.begin(), r.second.end());
  return d;
}

string ToLdif(const std::vector<Record>& records) {
  string ldif;
  for (const auto& [dn, values] : records) {
    ldif += "dn: " + dn + "\n";
    for (const auto& [type, value] : values)
      ldif += type + ":: " + searchtest::Base64(value) + "\n";
    ldif += "\n";
  }
  return ldif;
}

// Reads the export back: unfolded lines, base64 decoded with the inverse
// table; types in lower case, values sorted per entry.
std::vector<Record> Parse(const string& text) {
  std::vector<string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != string::npos; start = nl + 1) {
    const string line = text.substr(start, nl - start);
    if (!line.empty() && line[0] == ' ' && !lines.empty()) lines.back() += line.substr(1);
    else lines.push_back(line);
  }
  std::vector<Record> out;
  bool open = false;
  for (const string& line : lines) {
    if (line.empty()) {
      if (open) std::sort(out.back().second.begin(), out.back().second.end());
      open = false;
      continue;
    }
    const size_t colon = line.find(':');
    string type = Lower(line.substr(0, colon)), value;
    if (line.compare(colon, 2, "::") == 0) {
      const string b64 = line.substr(colon + 3);
      for (size_t i = 0; i + 3 < b64.size(); i += 4) {
        uint32_t bits = 0;
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
          const unsigned char c = static_cast<unsigned char>(b64[i + k]);
          pad += c == '=';
          bits = bits << 6 | (c == '=' ? 0 : b642nib[c & 0x7f]);
        }
        value.push_back(static_cast<char>(bits >> 16));
        if (pad < 2) value.push_back(static_cast<char>(bits >> 8 & 0xff));
        if (pad < 1) value.push_back(static_cast<char>(bits & 0xff));
      }
    } else {
      value = line.substr(colon + 2);
    }
    if (type == "dn") {
      out.push_back({value, {}});
      open = true;
    } else if (open) {
      out.back().second.push_back({type, value});
    }
  }
  return out;
}

class Export : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(db_.Open(GetParam(), ToLdif(Directory())));
    if (db_.skipped()) GTEST_SKIP() << "KORVEX_TEST_PG is not set: PostgreSQL case skipped";
    config_.store = db_.store();
  }

  // Runs the reader thread over the store and writer on the main thread, as
  // korvex-export does after start-up.
  gslstatus Run(const string& base, gslstatus (*writer)(ExportJob*), const string& fileName,
                string* err) {
    job_ = ExportJob{};
    job_.config = &config_;
    job_.backend = db_.backend();
    gslusspStrcpy(nullptr, job_.fileName, fileName.c_str());
    if (!base.empty()) {
      string normalized(gslsbnrNormalizedCapacity(base.size()), '\0');
      EXPECT_EQ(gslsbnrNormalize(db_.backend(), "", "distinguishedName", base.c_str(),
                                 normalized.data()),
                GSL_SUCCESS);
      gslusspStrcpy(nullptr, job_.baseDn, normalized.c_str());
    }
    job_.attrList = NO_ATTR_LIST;
    if (writer == s0gslAwriteToIMfile) {
      job_.indexMode = 1;
      job_.attrCount = 5;
      if (s0gslLReadAttrList(&job_) != GSL_SUCCESS) return kS0gslExportFailed;
    }
    s0gslZRingReset();
    EXPECT_EQ(s0gslRingCreate(nullptr), GSL_SUCCESS);
    EXPECT_EQ(s0gslRSpawnReaderThread(&job_), GSL_SUCCESS);
    testing::internal::CaptureStderr();
    const gslstatus st = writer(&job_);
    *err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s0gslring::finished.load(), 1) << "the reader has finished";
    EXPECT_EQ(s0gslRingDestroy(), GSL_SUCCESS);
    if (job_.indexMode == 1) gslfcaCCharrayFree(job_.attrList);
    return st;
  }

  searchtest::SearchStore db_;
  s0gsl_test::ScratchDir dir_;
  DseConfig config_{};
  ExportJob job_{};
};

INSTANTIATE_TEST_SUITE_P(Engines, Export, ::testing::ValuesIn(dbtest::Engines()),
                         [](const ::testing::TestParamInfo<Engine>& p) {
                           return string(dbtest::EngineName(p.param));
                         });

TEST_P(Export, TheWholeSubtreeReadsBackInStoreOrder) {
  const string out = dir_.File("test.ldif");
  string err;
  const uint64_t partitioned = s0gslPartitionedReads();
  ASSERT_EQ(Run("o=Test", s0gslAwriteToLDIFfile, out, &err), GSL_SUCCESS) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(Parse(s0gsl_test::ReadFile(out)), Directory());
  // Both engines read by chunks of the existing entry ids on several
  // workers, which give the store's order.  The subtree is most of the
  // store, so it is not read through the DN index; on SQLite its entries
  // fill chunks on most of the workers, on PostgreSQL (larger chunks) on two.
  static_assert((kPeople + 5) / kPartitionChunkIds >= kPartitionWorkers - 2);
  EXPECT_EQ(s0gslPartitionedReads() - partitioned, 1u);

  // A subtree of one entry.
  ASSERT_EQ(Run("cn=p00042,ou=People,o=Test", s0gslAwriteToLDIFfile, out, &err), GSL_SUCCESS);
  const std::vector<Record> one = Parse(s0gsl_test::ReadFile(out));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].first, "cn=p00042,ou=People,o=Test");
}

// A small subtree is read through the DN index (its entry ids sorted, only
// its entries' values read), the whole store along the entry table: the
// subtree's LDIF is, byte for byte, its entries' part of the whole export,
// also when its ids are far apart (children loaded after everyone else).
TEST_P(Export, ASmallSubtreeReadThroughTheIndexIsItsPartOfTheWholeExport) {
  string ldif;
  for (int i = 0; i < 12; ++i)
    ldif += "dn: cn=c" + std::to_string(i) + ",cn=p00042,ou=People,o=Test\nobjectclass: person\n" +
            "cn: c" + std::to_string(i) + "\nsn:: " + searchtest::Base64(" child 50% _\\") + "\n\n";
  string error;
  ASSERT_TRUE(storetest::LoadText(db_.connect(), ldif, &error)) << error;

  auto byIndex = [&](const string& base) {
    string normalized(gslsbnrNormalizedCapacity(base.size()), '\0');
    EXPECT_EQ(gslsbnrNormalize(db_.backend(), "", "distinguishedName", base.c_str(),
                               normalized.data()),
              GSL_SUCCESS);
    bool by = false;
    EXPECT_EQ(gsldpSubtreeByIndex(db_.store(), normalized.c_str(), &by), GSL_SUCCESS);
    return by;
  };
  EXPECT_FALSE(byIndex("o=Test"));
  EXPECT_FALSE(byIndex("ou=People,o=Test"));

  string err;
  const string whole = dir_.File("whole.ldif");
  ASSERT_EQ(Run("o=Test", s0gslAwriteToLDIFfile, whole, &err), GSL_SUCCESS) << err;
  const string all = s0gsl_test::ReadFile(whole);
  for (const string base : {"cn=p00042,ou=People,o=Test", "cn=c7,cn=p00042,ou=People,o=Test",
                            "cn=p02199,ou=People,o=Test"}) {
    SCOPED_TRACE(base);
    EXPECT_TRUE(byIndex(base));
    // The records of the whole export at or below base, in its order.
    string part;
    size_t records = 0;
    for (size_t at = 0; at < all.size();) {
      const size_t end = all.find("\n\n", at);
      const string record = all.substr(at, end == string::npos ? string::npos : end + 2 - at);
      const string dn = record.substr(0, record.find('\n'));
      if (dn == "dn: " + base ||
          (dn.size() > base.size() + 1 && dn.compare(dn.size() - base.size() - 1, string::npos,
                                                     "," + base) == 0)) {
        part += record;
        ++records;
      }
      at = end == string::npos ? all.size() : end + 2;
    }
    EXPECT_EQ(records, base.rfind("cn=p00042", 0) == 0 ? 13u : 1u);
    const string out = dir_.File("part.ldif");
    const uint64_t partitioned = s0gslPartitionedReads();
    ASSERT_EQ(Run(base, s0gslAwriteToLDIFfile, out, &err), GSL_SUCCESS) << err;
    EXPECT_EQ(s0gslPartitionedReads(), partitioned) << "one search reads a small subtree";
    EXPECT_EQ(s0gsl_test::ReadFile(out), part);
  }
}

// While another connection holds the store's write lock (a load under way)
// the workers' shared snapshot cannot be begun: after the busy wait the one
// search reads the subtree, with the same result.
TEST_P(Export, AWriterHoldingTheStoreLeavesTheExportOnOneSearch) {
  if (GetParam() != Engine::kSqlite) GTEST_SKIP() << "only SQLite exports read by partitions";
  ASSERT_EQ(dbcBegin(db_.admin()), kDbOk);  // SQLite: BEGIN IMMEDIATE
  const string out = dir_.File("locked.ldif");
  string err;
  const uint64_t partitioned = s0gslPartitionedReads();
  const gslstatus st = Run("o=Test", s0gslAwriteToLDIFfile, out, &err);
  ASSERT_EQ(dbcRollback(db_.admin()), kDbOk);
  ASSERT_EQ(st, GSL_SUCCESS) << err;
  EXPECT_EQ(s0gslPartitionedReads(), partitioned);
  EXPECT_EQ(Parse(s0gsl_test::ReadFile(out)), Directory());
}

// A store opened read-only cannot give the workers the write lock to begin
// their snapshots under: they are begun one after another and checked to be
// of one state, and the LDIF is the writable store's, byte for byte.  A
// writer holding the store meanwhile does not stop them (?mode=ro takes no
// write lock), and a store read without locks (?immutable=1) reads the same.
TEST_P(Export, AReadOnlyStoreIsReadByPartitionsIntoTheSameLdif) {
  if (GetParam() != Engine::kSqlite) GTEST_SKIP() << "only SQLite stores open read-only";
  const string writable = dir_.File("writable.ldif");
  string err;
  ASSERT_EQ(Run("o=Test", s0gslAwriteToLDIFfile, writable, &err), GSL_SUCCESS) << err;
  // Changes still in the write-ahead log would be left out of an immutable
  // read (and refused): the log is emptied into the store first.
  ASSERT_EQ(dbcExecuteText(db_.admin(), "PRAGMA wal_checkpoint(TRUNCATE)"), kDbOk)
      << dbtest::ErrorOf(*db_.admin());
  for (const string suffix : {"?mode=ro", "?immutable=1", "?mode=ro&immutable=1"}) {
    SCOPED_TRACE(suffix);
    const bool writerHolds = suffix == "?mode=ro";
    ConnectParams params{};
    std::strcpy(params.roleName, kConnectServerRole);
    std::strcpy(params.connectString, (db_.connect() + suffix).c_str());
    StoreConnection* readOnly = nullptr;
    ASSERT_EQ(gsdsiConnect(&params, &readOnly), GSL_SUCCESS);
    config_.store = readOnly;
    if (writerHolds) {
      ASSERT_EQ(dbcBegin(db_.admin()), kDbOk);  // SQLite: BEGIN IMMEDIATE
    }
    const string out = dir_.File("read-only.ldif");
    const uint64_t partitioned = s0gslPartitionedReads();
    const gslstatus st = Run("o=Test", s0gslAwriteToLDIFfile, out, &err);
    if (writerHolds) {
      ASSERT_EQ(dbcRollback(db_.admin()), kDbOk);
    }
    config_.store = db_.store();
    gsdsiDisconnect(readOnly);
    ASSERT_EQ(st, GSL_SUCCESS) << err;
    EXPECT_EQ(s0gslPartitionedReads() - partitioned, 1u);
    EXPECT_EQ(s0gsl_test::ReadFile(out), s0gsl_test::ReadFile(writable));
  }
}

TEST_P(Export, BasesThatAreNotThereFailAndWriteNothing) {
  const string out = dir_.File("keep.ldif");
  s0gsl_test::WriteFile(out, "kept\n");
  struct Case {
    string base, message;
  };
  const std::vector<Case> cases = {
      {"ou=Missing,o=Test", "no entry found at or below the base DN \"ou=missing,o=test\""},
      {"cn=x,ou=Nowhere,o=Test", "no entry found at or below the base DN"},
      {"o=Elsewhere", "the search of the directory store failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    string err;
    EXPECT_EQ(Run(c.base, s0gslAwriteToLDIFfile, out, &err), kS0gslExportFailed);
    EXPECT_NE(err.find(c.message), string::npos) << err;
    EXPECT_EQ(s0gsl_test::ReadFile(out), "kept\n");
    EXPECT_EQ(dir_.Names(), std::vector<string>{"keep.ldif"});
  }
}

// Entries without a stored DN in the chunks of several workers (on SQLite
// a partitioned read): each is named once, in entry-id order, and the
// export fails after the rest were checked.
TEST_P(Export, EntriesWithoutAStoredDnAreNamedInEntryOrder) {
  std::vector<string> ids;
  for (const char* cn : {"p00100", "p00700", "p00701", "p01300", "p02100"}) {
    const string dn = string("cn=") + cn + ",ou=People,o=Test";
    const std::vector<string> id = db_.Query(
        "select entryid from ds_attrstore where attrname = 'krvxentrydn' and attrval = :dn",
        {dbtest::Text(":dn", dn.c_str())}, 1);
    ASSERT_EQ(id.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(db_.Exec(
        "delete from ds_attrstore where attrname = 'krvxentrydn' and entryid = " + id[0]));
    ids.push_back(id[0]);
  }
  const string out = dir_.File("dn.ldif");
  string err;
  const uint64_t partitioned = s0gslPartitionedReads();
  EXPECT_EQ(Run("o=Test", s0gslAwriteToLDIFfile, out, &err), kS0gslExportFailed);
  if (GetParam() == Engine::kSqlite) {
    EXPECT_EQ(s0gslPartitionedReads() - partitioned, 1u);
  }
  size_t at = 0;
  for (const string& id : ids) {
    const string message = "entry " + id + " has no stored DN";
    const size_t found = err.find(message);
    ASSERT_NE(found, string::npos) << err;
    EXPECT_GE(found, at) << message << " comes in entry order\n" << err;
    EXPECT_EQ(err.find(message, found + 1), string::npos) << "once: " << err;
    at = found;
  }
  EXPECT_TRUE(dir_.Names().empty());
}

// A write that fails while the workers still have chunks queued (a full
// device): the export fails with the write's message, the writer abandons
// the ring, and the reader finishes (Run checks it) with every chunk back.
TEST_P(Export, AFailingWriteAbandonsWithChunksInFlight) {
  string err;
  EXPECT_EQ(Run("o=Test", s0gslAwriteToLDIFfile, "/dev/full", &err), kS0gslExportFailed);
  EXPECT_NE(err.find("cannot write the file /dev/full"), string::npos) << err;
}

// A search that fails after many entries (a stored value longer than the
// store allows, written behind the loader's back, deep in the subtree):
// the export fails and leaves nothing, while the other workers of a
// partitioned read are still running.
TEST_P(Export, ASearchThatFailsHalfWayWritesNothing) {
  const std::vector<string> ids = db_.Query(
      "select entryid from ds_attrstore where attrname = 'krvxentrydn' and attrval = :dn",
      {dbtest::Text(":dn", "cn=p01100,ou=People,o=Test")}, 1);
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_NO_FATAL_FAILURE(db_.Exec("update ds_attrstore set attrval = '" + string(3000, 'x') +
                                   "' where attrname = 'sn' and entryid = " + ids[0]));
  const string out = dir_.File("fail.ldif");
  string err;
  EXPECT_EQ(Run("o=Test", s0gslAwriteToLDIFfile, out, &err), kS0gslExportFailed);
  EXPECT_NE(err.find("the search of the directory store failed"), string::npos) << err;
  EXPECT_TRUE(dir_.Names().empty());
}

TEST_P(Export, IndexDataHoldsTheCatalogRows) {
  char here[PATH_MAX];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  s0gsl_test::WriteFile("attrs.txt", "mail\nsn\n");
  string err;
  const gslstatus st = Run("o=Test", s0gslAwriteToIMfile, "attrs.txt", &err);
  const string mail = s0gsl_test::ReadFile("mail.dat");
  const string sn = s0gsl_test::ReadFile("sn.dat");
  ASSERT_EQ(chdir(here), 0);
  ASSERT_EQ(st, GSL_SUCCESS) << err;
  // Within an entry the lines follow the stored order of its values, which
  // the catalog rows (entry id, value) cannot give back: the first person's
  // mail values come out as stored, not as their normalized forms sort.
  const size_t zeta = mail.find("\xFFzeta@test.example\n");
  const size_t first = mail.find("\xFFp00000@test.example\n");
  ASSERT_NE(zeta, string::npos) << mail;
  ASSERT_NE(first, string::npos) << mail;
  EXPECT_LT(zeta, first);
  for (const auto& [data, table] : {std::pair{mail, "ct_mail"}, std::pair{sn, "ct_sn"}}) {
    std::vector<string> lines, rows;
    size_t start = 0;
    for (size_t nl; (nl = data.find('\n', start)) != string::npos; start = nl + 1) {
      string line = data.substr(start, nl - start);
      const size_t sep = line.find('\xFF');
      ASSERT_NE(sep, string::npos) << line;
      line[sep] = '|';
      lines.push_back(line);
    }
    rows = db_.Query(string("select entryid, attrvalue from ") + table + " where entryid >= 2000",
                     {}, 2);
    std::sort(lines.begin(), lines.end());
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(lines, rows) << table;
    EXPECT_FALSE(rows.empty()) << table;
  }
}

}  // namespace
