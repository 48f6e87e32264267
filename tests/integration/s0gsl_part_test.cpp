// What the export's reading holds stays within its bound however far the
// writer falls behind (the chunks of output of a worker of the partitioned
// read: kPartitionWorkerChunks; the one search, here on PostgreSQL with one
// reader: its own bound), and every entry still arrives once, in entry-id
// order; entry ids far apart are read as dense ones are.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "integration/search_fixture.h"
#include "integration/store_fixture.h"
#include "korvex/gslsbnr.h"
#include "korvex/gslsfen.h"
#include "korvex/gslus.h"
#include "korvex/store_layout.h"
#include "s0gsljob.h"
#include "s0gslpart.h"
#include "s0gslread.h"
#include "s0gslldif.h"
#include "s0gslring.h"
#include "s0gslwrite.h"
#include "unit/s0gsl_fixture.h"

namespace {

using std::string;

// Enough entries that every worker has more to read than it may hold.
constexpr int kPeople = 8 * kPartitionWorkers * kPartitionChunkIds / 3;
// A chunk of ids gives this many batches (chunks of output), and the first
// worker reads the most chunks of ids.
constexpr uint32_t kBatchesPerIdChunk =
    (static_cast<uint32_t>(kPartitionChunkIds) + kStoreBatchSize - 1) / kStoreBatchSize;
constexpr uint32_t kFirstWorkersIdChunks =
    (kPeople / kPartitionChunkIds + kPartitionWorkers - 1) / kPartitionWorkers;
static_assert(kFirstWorkersIdChunks * kBatchesPerIdChunk > kPartitionWorkerChunks);

string People() {
  string ldif =
      "dn: o=Test\nobjectclass: organization\no: Test\n\n"
      "dn: ou=People,o=Test\nobjectclass: organizationalUnit\nou: People\n\n";
  for (int i = 0; i < kPeople; ++i) {
    char cn[16];
    std::snprintf(cn, sizeof cn, "p%05d", i);
    ldif += string("dn: cn=") + cn + ",ou=People,o=Test\nobjectclass: person\ncn: " + cn +
            "\nsn: Number " + std::to_string(i) + "\n\n";
  }
  return ldif;
}

// The writer's side: at its first chunk it waits until the reading has
// filled its allowance and then a little longer, so that reading that
// ignored the bound would run past it; then it records the order of every
// entry it writes (o=Test -2, ou=People -1, cn=pN N: the store's order).
struct SlowWriter {
  uint32_t (*peak)();
  uint32_t bound;
  std::vector<int32_t> ids;
  bool held = false;
};

gslstatus WriteSlowly(void* state, uint32_t, const char* data, size_t length) {
  auto* w = static_cast<SlowWriter*>(state);
  if (!w->held) {
    w->held = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (w->peak() < w->bound && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const string bytes(data, length);
  for (size_t at = bytes.find("dn: "); at != string::npos; at = bytes.find("dn: ", at + 1)) {
    if (bytes.compare(at, 8, "dn: cn=p") == 0)
      w->ids.push_back(std::atoi(bytes.c_str() + at + 8));
    else
      w->ids.push_back(bytes.compare(at, 8, "dn: o=Te") == 0 ? -2 : -1);
  }
  return GSL_SUCCESS;
}

class HeldEntries : public ::testing::TestWithParam<dbtest::Engine> {};

INSTANTIATE_TEST_SUITE_P(Engines, HeldEntries, ::testing::ValuesIn(dbtest::Engines()),
                         [](const ::testing::TestParamInfo<dbtest::Engine>& p) {
                           return string(dbtest::EngineName(p.param));
                         });

// The export job of the subtree base (empty: the whole store) on store
// (null: the store's own connection).
void TestJob(searchtest::SearchStore* db, DseConfig* config, ExportJob* job,
             const string& base = "o=Test", StoreConnection* store = nullptr) {
  config->store = store != nullptr ? store : db->store();
  *job = ExportJob{};
  job->config = config;
  job->backend = db->backend();
  string normalized(gslsbnrNormalizedCapacity(base.size()), '\0');
  if (!base.empty()) {
    ASSERT_EQ(gslsbnrNormalize(db->backend(), "", "distinguishedName", base.c_str(),
                               normalized.data()),
              GSL_SUCCESS);
  }
  gslusspStrcpy(nullptr, job->baseDn, normalized.c_str());
  job->attrList = NO_ATTR_LIST;
}

// The LDIF export of base with pgReaders readers (0: the default) into the
// file name of dir, as korvex-export writes it; *partitioned (may be null)
// receives whether the partitioned read served it.
string ExportLdif(searchtest::SearchStore* db, const s0gsl_test::ScratchDir& dir,
                  const string& name, const string& base = "o=Test", int32_t pgReaders = 0,
                  bool* partitioned = nullptr, StoreConnection* store = nullptr,
                  char** attrList = NO_ATTR_LIST) {
  DseConfig config{};
  ExportJob job{};
  TestJob(db, &config, &job, base, store);
  job.pgReaders = pgReaders;
  job.attrList = attrList;
  gslusspStrcpy(nullptr, job.fileName, dir.File(name).c_str());
  const uint64_t before = s0gslPartitionedReads();
  s0gslZRingReset();
  EXPECT_EQ(s0gslRingCreate(nullptr), GSL_SUCCESS);
  EXPECT_EQ(s0gslRSpawnReaderThread(&job), GSL_SUCCESS);
  EXPECT_EQ(s0gslAwriteToLDIFfile(&job), GSL_SUCCESS);
  EXPECT_EQ(s0gslRingDestroy(), GSL_SUCCESS);
  if (partitioned != nullptr) *partitioned = s0gslPartitionedReads() != before;
  return s0gsl_test::ReadFile(dir.File(name));
}

TEST_P(HeldEntries, StayWithinTheBoundWhileTheWriterLags) {
  searchtest::SearchStore db;
  ASSERT_NO_FATAL_FAILURE(db.Open(GetParam(), People()));
  if (db.skipped()) GTEST_SKIP() << "KORVEX_TEST_PG is not set: PostgreSQL case skipped";
  // The partitioned read (on PostgreSQL by two readers, whose larger chunks
  // the people fill twice); on PostgreSQL also one reader (the one search).
  static_assert(kPeople / kPgPartitionChunkIds >= 4 &&
                kPeople / 2 / kStoreBatchSize > kPgPartitionWorkerChunks + 1);
  std::vector<int32_t> readers = {0};
  if (GetParam() == dbtest::Engine::kPostgres) readers = {2, 1};
  for (const int32_t pgReaders : readers) {
    SCOPED_TRACE(pgReaders);
    const bool partitions = pgReaders != 1;
    const bool pg = GetParam() == dbtest::Engine::kPostgres;
    SlowWriter writer{partitions ? s0gslPartitionPeakHeldChunks : s0gslSearchPeakHeldChunks,
                      !partitions ? kSearchHeldChunks
                      : pg        ? kPgPartitionWorkerChunks
                                  : kPartitionWorkerChunks};
    DseConfig config{};
    ExportJob job{};
    ASSERT_NO_FATAL_FAILURE(TestJob(&db, &config, &job));
    job.pgReaders = pgReaders;

    const uint64_t partitioned = s0gslPartitionedReads();
    s0gslZRingReset();
    ASSERT_EQ(s0gslRingCreate(nullptr), GSL_SUCCESS);
    ASSERT_EQ(s0gslRSpawnReaderThread(&job), GSL_SUCCESS);
    EXPECT_EQ(s0gslWDrainRing(nullptr, S0gslChunkWriter{WriteSlowly, nullptr, &writer}),
              GSL_SUCCESS);
    EXPECT_EQ(s0gslring::finished.load(), 1);
    EXPECT_EQ(s0gslRingDestroy(), GSL_SUCCESS);
    EXPECT_EQ(s0gslPartitionedReads() - partitioned, partitions ? 1u : 0u);

    // The bound was reached (the writer waited for it) and never passed.
    EXPECT_EQ(writer.peak(), writer.bound);

    // o=Test, ou=People and the people, each once, in store order.
    ASSERT_EQ(writer.ids.size(), static_cast<size_t>(kPeople) + 2);
    for (size_t i = 1; i < writer.ids.size(); ++i)
      ASSERT_LT(writer.ids[i - 1], writer.ids[i]) << "at " << i;
  }
}

// The user entries' ids spread out to two thousand million (the tables the
// export reads): the partitions are cut from the ids that exist, so the
// export reads as many chunks as before (walking the empty id ranges would
// take millions of statements) and writes the dense store's LDIF byte for
// byte.
TEST_P(HeldEntries, EntryIdsFarApartReadAsDenseOnes) {
  searchtest::SearchStore db;
  ASSERT_NO_FATAL_FAILURE(db.Open(GetParam(), People()));
  if (db.skipped()) GTEST_SKIP() << "KORVEX_TEST_PG is not set: PostgreSQL case skipped";
  s0gsl_test::ScratchDir dir;
  auto exportTo = [&](const string& name) {
    bool partitioned = false;
    string ldif = ExportLdif(&db, dir, name, "o=Test", 0, &partitioned);
    EXPECT_TRUE(partitioned);
    return ldif;
  };
  const string dense = exportTo("dense.ldif");
  ASSERT_NE(dense.find("dn: cn=p08191,ou=People,o=Test\n"), string::npos);
  constexpr int64_t kSpread = 250000;
  static_assert(2000 + (kPeople + 1) * kSpread < INT32_MAX);
  for (const char* table : {"ct_dn", "ds_attrstore", "ds_battrstore"})
    ASSERT_NO_FATAL_FAILURE(db.Exec(string("update ") + table +
                                    " set entryid = 2000 + (entryid - 2000) * " +
                                    std::to_string(kSpread) + " where entryid > 2000"));
  ASSERT_EQ(db.Query("select max(entryid) from ct_dn", {}, 1),
            std::vector<string>{std::to_string(2000 + (kPeople + 1) * kSpread)});
  EXPECT_EQ(exportTo("sparse.ldif"), dense);
}


// ---------------------------------------------------------------------------
// PostgreSQL: several readers in one snapshot
// ---------------------------------------------------------------------------

// A PostgreSQL store of o=Test and its people, or a skip without a server.
#define OPEN_PG_PEOPLE(db)                                                              \
  ASSERT_NO_FATAL_FAILURE((db).Open(dbtest::Engine::kPostgres, People()));             \
  if ((db).skipped()) GTEST_SKIP() << "KORVEX_TEST_PG is not set: PostgreSQL case skipped"

// Runs sql on logon and gives its one text column's first row.
string QueryOne(DbLogon* logon, const string& sql) {
  const std::vector<string> rows = dbtest::QueryRows(logon, sql, {}, 1);
  EXPECT_EQ(rows.size(), 1u) << sql;
  return rows.empty() ? string() : rows[0];
}

// The one search (one reader) and the partitioned read (two to sixteen
// readers, the chunks dealt unevenly among three) write the same bytes, for
// the whole store and for a subtree; a server that gives fewer connections
// than asked for is read by as many as it gave, and by the one search when
// it gives one.
TEST(PgParallel, EveryNumberOfReadersWritesTheOneSearchsBytes) {
  searchtest::SearchStore db;
  OPEN_PG_PEOPLE(db);
  s0gsl_test::ScratchDir dir;
  for (const string& base : {string(), string("ou=People,o=Test")}) {
    SCOPED_TRACE("base \"" + base + "\"");
    bool partitioned = true;
    const string one = ExportLdif(&db, dir, "one.ldif", base, 1, &partitioned);
    EXPECT_FALSE(partitioned);
    ASSERT_NE(one.find("dn: cn=p08191,ou=People,o=Test\n"), string::npos);
    EXPECT_EQ(one.find("dn: o=Test\n") == 0, base.empty());
    for (const int32_t readers : {0, 2, 3, 16}) {
      SCOPED_TRACE(readers);
      EXPECT_EQ(ExportLdif(&db, dir, "many.ldif", base, readers, &partitioned), one);
      EXPECT_TRUE(partitioned);
    }
  }

  // The database's connection limit (superusers, as the administrator's
  // logon, do not count against it, but are counted).
  const string name = QueryOne(db.admin(), "select current_database()");
  struct Unlimit {
    DbLogon* admin;
    string name;
    ~Unlimit() { dbcExecuteText(admin, "alter database " + name + " connection limit -1"); }
  } unlimit{db.admin(), name};
  const int open = std::stoi(QueryOne(
      db.admin(), "select count(*) from pg_stat_activity where datname = current_database()"));
  const string whole = ExportLdif(&db, dir, "one.ldif", "", 1);
  for (const int room : {2, 1}) {
    SCOPED_TRACE(room);
    ASSERT_NO_FATAL_FAILURE(db.Exec("alter database " + name + " connection limit " +
                                    std::to_string(open + room)));
    bool partitioned = false;
    EXPECT_EQ(ExportLdif(&db, dir, "few.ldif", "", 4, &partitioned), whole);
    EXPECT_EQ(partitioned, room == 2);
  }
}

// While a writer commits meanwhile, every reader reads the one state of the
// snapshot: a marker changed in one transaction in two entries far apart
// (read by different workers) is old in both or new in both, and two
// entries deleted (and put back) in one transaction are both there, whole,
// or both missing.
TEST(PgParallel, ConcurrentWritesAreSeenAsOneState) {
  searchtest::SearchStore db;
  OPEN_PG_PEOPLE(db);
  s0gsl_test::ScratchDir dir;
  const string whole = ExportLdif(&db, dir, "before.ldif", "o=Test", 1);
  const auto recordOf = [](const string& ldif, const string& cn) {
    const size_t at = ldif.find("dn: cn=" + cn + ",");
    return at == string::npos ? string() : ldif.substr(at, ldif.find("\n\n", at) + 2 - at);
  };
  const std::vector<string> markers = {"p00001", "p08190"};
  const std::vector<string> dropped = {"p00100", "p06000"};
  const string ids = "(select entryid from ct_dn where rdn in ('cn=p00100', 'cn=p06000'))";
  ASSERT_EQ(db.Query("select count(*) from ct_dn where rdn in ('cn=p00100', 'cn=p06000')", {}, 1),
            std::vector<string>{"2"});
  ASSERT_NO_FATAL_FAILURE(
      db.Exec("create table kept_attrs as select * from ds_attrstore where entryid in " + ids));
  ASSERT_NO_FATAL_FAILURE(
      db.Exec("create table kept_dns as select * from ct_dn where entryid in " + ids));

  DbLogon writer{};
  ASSERT_NO_FATAL_FAILURE(storetest::AdminOpen(db.connect(), &writer));
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::atomic<bool> failed{false};
  std::thread writes([&] {
    for (int round = 1; !stop.load(); ++round) {
      const string sn = "Round " + std::to_string(round);
      const bool back = round % 2 == 0;
      const std::vector<string> statements =
          back ? std::vector<string>{"insert into ct_dn select * from kept_dns",
                                     "insert into ds_attrstore select * from kept_attrs"}
               : std::vector<string>{"delete from ds_attrstore where entryid in " + ids,
                                     "delete from ct_dn where entryid in " + ids};
      bool ok = dbcBegin(&writer) == kDbOk;
      for (const string& cn : markers)
        ok = ok && dbcExecuteText(&writer, "update ds_attrstore set attrval = '" + sn +
                                               "' where attrname = 'sn' and entryid = "
                                               "(select entryid from ct_dn where rdn = 'cn=" +
                                               cn + "')") == kDbOk;
      for (const string& sql : statements) ok = ok && dbcExecuteText(&writer, sql) == kDbOk;
      ok = ok && dbcCommit(&writer) == kDbOk;
      if (!ok) {
        failed = true;
        return;
      }
      rounds = round;
    }
  });
  std::vector<int> during;
  for (int run = 0; run < 4 && !failed.load(); ++run) {
    SCOPED_TRACE(run);
    const int first = rounds.load();
    const string ldif = ExportLdif(&db, dir, "during.ldif", "o=Test", 4);
    during.push_back(rounds.load() - first);
    const string a = recordOf(ldif, markers[0]);
    const string b = recordOf(ldif, markers[1]);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const auto sn = [](const string& record) {
      const size_t at = record.find("\nsn: ");
      return record.substr(at, record.find('\n', at + 1) - at);
    };
    EXPECT_EQ(sn(a), sn(b));
    const string x = recordOf(ldif, dropped[0]);
    const string y = recordOf(ldif, dropped[1]);
    EXPECT_EQ(x.empty(), y.empty());
    if (!x.empty()) {
      EXPECT_EQ(x, recordOf(whole, dropped[0]));
      EXPECT_EQ(y, recordOf(whole, dropped[1]));
    }
    // Every other entry, once.
    size_t records = 0;
    for (size_t at = ldif.find("dn: "); at != string::npos; at = ldif.find("\n\ndn: ", at + 1))
      ++records;
    EXPECT_EQ(records, static_cast<size_t>(kPeople) + 2 - (x.empty() ? 2 : 0));
  }
  stop = true;
  writes.join();
  dbcLogoff(&writer);
  EXPECT_FALSE(failed.load()) << "the writer's statements failed";
  // The writer committed while the exports read.
  EXPECT_GT(*std::max_element(during.begin(), during.end()), 1);
}

// A hot standby of the test cluster (pg_basebackup -R), named by a connect
// string that lists the primary first and asks for a standby
// (target_session_attrs): its export, by several readers, is the primary's
// byte for byte once the primary's last changes are replayed.
TEST(PgParallel, AHotStandbyExportsThePrimarysBytes) {
  searchtest::SearchStore db;
  OPEN_PG_PEOPLE(db);
  s0gsl_test::ScratchDir dir;
  char folder[] = "/tmp/korvex-standby.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const string script = string(KORVEX_SOURCE_DIR) + "/scripts/pg-test-cluster";
  struct Standby {
    string script, folder;
    ~Standby() {
      const string stop = script + " stop " + folder;
      EXPECT_EQ(std::system(stop.c_str()), 0);
    }
  } standby{script, folder};
  const string made = script + " standby " + folder + " '" + std::getenv("KORVEX_TEST_PG") + "'";
  FILE* out = popen(made.c_str(), "r");
  ASSERT_NE(out, nullptr);
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, out) != nullptr;
  ASSERT_EQ(pclose(out), 0) << made;
  ASSERT_TRUE(read);
  const string shown(line);
  const size_t portAt = shown.find("port=");
  ASSERT_NE(portAt, string::npos) << shown;
  const string port = shown.substr(portAt + 5, shown.find(' ', portAt) - portAt - 5);

  // Changes the standby must replay: more people, one changed.
  string more;
  for (int i = 0; i < 50; ++i)
    more += "dn: cn=late" + std::to_string(i) + ",ou=People,o=Test\nobjectclass: person\ncn: late" +
            std::to_string(i) + "\nsn: Late\n\n";
  string error;
  ASSERT_TRUE(storetest::LoadText(db.connect(), more, &error)) << error;
  ASSERT_NO_FATAL_FAILURE(db.Exec(
      "update ds_attrstore set attrval = 'Changed' where attrname = 'sn' and entryid = "
      "(select entryid from ct_dn where rdn = 'cn=p00007')"));
  const string lsn = QueryOne(db.admin(), "select pg_current_wal_lsn()");

  const string primaryPort = QueryOne(db.admin(), "select current_setting('port')");
  const string onStandby = db.connect() + " port=" + port;
  DbLogon standbyAdmin{};
  ASSERT_NO_FATAL_FAILURE(storetest::AdminOpen(onStandby, &standbyAdmin));
  bool replayed = false;
  for (int i = 0; i < 300 && !replayed; ++i) {
    replayed = QueryOne(&standbyAdmin, "select case when pg_last_wal_replay_lsn() >= pg_lsn('" +
                                           lsn + "') then 1 else 0 end") == "1";
    if (!replayed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(QueryOne(&standbyAdmin, "select pg_is_in_recovery()"), "t");
  const string at = QueryOne(&standbyAdmin, "select pg_last_wal_replay_lsn()");
  const string received = QueryOne(&standbyAdmin, "select pg_last_wal_receive_lsn()");
  dbcLogoff(&standbyAdmin);
  ASSERT_TRUE(replayed) << "the standby did not replay " << lsn << " in 30 seconds (replayed "
                        << at << ", received " << received << "): "
                        << s0gsl_test::ReadFile(string(folder) + "/server.log");

  const string primary = ExportLdif(&db, dir, "primary.ldif", "", 4);
  ASSERT_NE(primary.find("dn: cn=late49,ou=People,o=Test\n"), string::npos);
  ASSERT_NE(primary.find("sn: Changed\n"), string::npos);
  ConnectParams params{};
  std::strcpy(params.roleName, kConnectServerRole);
  const string login = dbtest::LoginConnect(db.connect() + " host=127.0.0.1,127.0.0.1 port=" +
                                            primaryPort + "," + port +
                                            " target_session_attrs=standby");
  ASSERT_LT(login.size(), sizeof params.connectString);
  std::memcpy(params.connectString, login.data(), login.size());
  StoreConnection* store = nullptr;
  ASSERT_EQ(gsdsiConnect(&params, &store), GSL_SUCCESS);
  for (const int32_t readers : {4, 1}) {
    SCOPED_TRACE(readers);
    bool partitioned = false;
    EXPECT_EQ(ExportLdif(&db, dir, "standby.ldif", "", readers, &partitioned, store), primary);
    EXPECT_EQ(partitioned, readers != 1);
  }
  gsdsiDisconnect(store);
}

}  // namespace

// ---------------------------------------------------------------------------
// SQLite: entries read from their packs
// ---------------------------------------------------------------------------

// The people and a few entries with what rows can hold: a binary value, an
// empty value, options, several values, an operational value.
string PeopleAndOddities() {
  return People() +
         "dn: cn=odd,o=Test\nobjectclass: person\ncn: odd\nsn: Odd\nsn;lang-de: Seltsam\n"
         "description:\ndescription: second\ndescription: third\n"
         "userPassword:: c2VjcmV0\ncreatorsName: cn=admin,o=Test\n\n"
         "dn: cn=photo,o=Test\nobjectclass: inetOrgPerson\ncn: photo\nsn: Photo\n"
         "jpegPhoto:: /9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDA==\n\n";
}

// The export of base with attrList (null: user values; NO_ATTR_LIST: with
// the operational ones) by the partitioned read.
string ExportPartitioned(searchtest::SearchStore* db, const s0gsl_test::ScratchDir& dir,
                         const string& name, const string& base, char** attrList) {
  bool partitioned = false;
  string ldif = ExportLdif(db, dir, name, base, 0, &partitioned, nullptr, attrList);
  EXPECT_TRUE(partitioned);
  return ldif;
}

struct PackCase {
  const char* base;
  char** attrList;
};

// Each export of the cases, numbered from first.
std::vector<string> ExportCases(searchtest::SearchStore* db, const s0gsl_test::ScratchDir& dir,
                                const std::vector<PackCase>& cases, const string& tag) {
  std::vector<string> out;
  for (size_t i = 0; i < cases.size(); ++i)
    out.push_back(ExportPartitioned(db, dir, tag + std::to_string(i) + ".ldif", cases[i].base,
                                    cases[i].attrList));
  return out;
}

// A pack holds the entry's rows, so reading it gives the bytes reading the
// rows gives; an entry whose rows a writer changed (its pack dropped by the
// triggers), a pack that does not read, and every pack once a trigger that
// keeps them is gone, are read from the rows.
TEST(PackedEntries, ReadAsTheirRows) {
  searchtest::SearchStore db;
  ASSERT_NO_FATAL_FAILURE(db.Open(dbtest::Engine::kSqlite, PeopleAndOddities()));
  s0gsl_test::ScratchDir dir;
  const std::vector<PackCase> cases = {{"o=Test", NO_ATTR_LIST},
                                       {"o=Test", nullptr},
                                       {"ou=People,o=Test", NO_ATTR_LIST},
                                       {"", NO_ATTR_LIST}};
  const auto packCount = [&] { return db.Query("select count(*) from ds_entrypack", {}, 1); };
  ASSERT_EQ(packCount(), db.Query("select count(*) from ct_dn", {}, 1));
  const std::vector<string> packed = ExportCases(&db, dir, cases, "packed");
  ASSERT_NE(packed[0].find("description: third\n"), string::npos);
  ASSERT_NE(packed[0].find("jpegphoto:: /9j/"), string::npos)
      << packed[0].substr(std::min(packed[0].size(), packed[0].find("dn: cn=odd")));

  // The packs are read: one planted with other rows (no trigger fires on
  // the pack table) shows them.
  db.Exec("update ds_entrypack set entryrows = (select entryrows from ds_entrypack p, ct_dn d "
          "where p.entryid = d.entryid and d.rdn = 'cn=p00001') where entryid = (select entryid "
          "from ct_dn where rdn = 'cn=p00002')");
  const string planted = ExportPartitioned(&db, dir, "planted.ldif", "o=Test", NO_ATTR_LIST);
  EXPECT_EQ(planted.find("cn: p00002\n"), string::npos);
  db.Exec("delete from ds_entrypack where entryid = (select entryid from ct_dn where rdn = "
          "'cn=p00002')");

  // Rows changed by a writer, and a pack that does not read.
  db.Exec("update ds_attrstore set attrval = 'changed' where attrname = 'sn' and entryid = "
          "(select entryid from ct_dn where rdn = 'cn=p00003')");
  db.Exec("insert into ds_attrstore (entryid, attrseq, attrname, attrval, attrkind) select "
          "entryid, 99, 'description', 'added', 'u' from ct_dn where rdn = 'cn=p00004'");
  db.Exec("delete from ds_attrstore where attrname = 'description' and attrval = 'second'");
  db.Exec("update ds_entrypack set entryrows = x'01ff' where entryid = (select entryid from "
          "ct_dn where rdn = 'cn=p00005')");
  const std::vector<string> changed = ExportCases(&db, dir, cases, "changed");
  EXPECT_NE(changed[0].find("sn: changed\n"), string::npos);
  EXPECT_NE(changed[0].find("description: added\n"), string::npos);
  EXPECT_EQ(changed[0].find("description: second\n"), string::npos);
  // Three packs dropped by the triggers and the planted one by hand; the
  // damaged one is still there.
  EXPECT_EQ(std::stoi(packCount()[0]),
            std::stoi(db.Query("select count(*) from ct_dn", {}, 1)[0]) - 4);

  // The same bytes from the rows alone.
  db.Exec("delete from ds_entrypack");
  EXPECT_EQ(ExportCases(&db, dir, cases, "rows"), changed);

  // Without a trigger the packs are not trusted: a stale pack (one of no
  // rows, read while the triggers are there) is not read.
  const string stale = "insert into ds_entrypack select d.entryid, x'01' from ct_dn d where "
                       "d.rdn = 'cn=p00003'";  // a pack of no rows
  db.Exec(stale);
  EXPECT_EQ(ExportPartitioned(&db, dir, "trusted.ldif", "o=Test", NO_ATTR_LIST).find("cn: p00003"),
            string::npos);
  db.Exec(string("drop trigger ") + kStorePackTriggerPrefix + "update");
  EXPECT_EQ(ExportCases(&db, dir, cases, "untrusted"), changed);
}
