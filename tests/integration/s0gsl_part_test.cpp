// What the export's reading holds stays within its bound however far the
// writer falls behind (a worker of the partitioned read:
// kPartitionWorkerEntries; the one search, here on PostgreSQL with one
// reader: its own bound), and every entry still arrives once, in entry-id
// order; entry ids far apart are read as dense ones are.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "integration/search_fixture.h"
#include "korvex/gslsbnr.h"
#include "korvex/gslsfen.h"
#include "korvex/gslus.h"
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
static_assert(kPeople / kPartitionWorkers > kPartitionWorkerEntries + kStoreBatchSize);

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

// The writer's side: at its first batch it waits until the reading has
// filled its allowance and then a little longer, so that reading that
// ignored the bound would run past it; then it records every user entry's
// id.
struct SlowWriter {
  uint32_t (*peak)();
  uint32_t bound;
  std::vector<int32_t> ids;
  bool held = false;
};

gslstatus WriteSlowly(void* state, Entry* batch) {
  auto* w = static_cast<SlowWriter*>(state);
  if (!w->held) {
    w->held = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (w->peak() + kStoreBatchSize <= w->bound &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (const Entry* e = batch; e != nullptr; e = e->next)
    if (s0gslIsUserEntry(e)) w->ids.push_back(e->entryId);
  return GSL_SUCCESS;
}

class HeldEntries : public ::testing::TestWithParam<dbtest::Engine> {};

INSTANTIATE_TEST_SUITE_P(Engines, HeldEntries, ::testing::ValuesIn(dbtest::Engines()),
                         [](const ::testing::TestParamInfo<dbtest::Engine>& p) {
                           return string(dbtest::EngineName(p.param));
                         });

// The export job of the subtree o=Test.
void TestJob(searchtest::SearchStore* db, DseConfig* config, ExportJob* job) {
  config->store = db->store();
  *job = ExportJob{};
  job->config = config;
  job->backend = db->backend();
  const string base = "o=Test";
  string normalized(gslsbnrNormalizedCapacity(base.size()), '\0');
  ASSERT_EQ(gslsbnrNormalize(db->backend(), "", "distinguishedName", base.c_str(),
                             normalized.data()),
            GSL_SUCCESS);
  gslusspStrcpy(nullptr, job->baseDn, normalized.c_str());
  job->attrList = NO_ATTR_LIST;
}

TEST_P(HeldEntries, StayWithinTheBoundWhileTheWriterLags) {
  searchtest::SearchStore db;
  ASSERT_NO_FATAL_FAILURE(db.Open(GetParam(), People()));
  if (db.skipped()) GTEST_SKIP() << "KORVEX_TEST_PG is not set: PostgreSQL case skipped";
  // The partitioned read; on PostgreSQL also one reader (the one search).
  std::vector<int32_t> readers = {0};
  if (GetParam() == dbtest::Engine::kPostgres) readers.push_back(1);
  for (const int32_t pgReaders : readers) {
    SCOPED_TRACE(pgReaders);
    const bool partitions = pgReaders != 1;
    SlowWriter writer{partitions ? s0gslPartitionPeakHeldEntries : s0gslSearchPeakHeldEntries,
                      partitions ? kPartitionWorkerEntries : kSearchHeldEntries};
    DseConfig config{};
    ExportJob job{};
    ASSERT_NO_FATAL_FAILURE(TestJob(&db, &config, &job));
    job.pgReaders = pgReaders;

    const uint64_t partitioned = s0gslPartitionedReads();
    s0gslZRingReset();
    ASSERT_EQ(s0gslRingCreate(nullptr), GSL_SUCCESS);
    ASSERT_EQ(s0gslRSpawnReaderThread(&job), GSL_SUCCESS);
    EXPECT_EQ(s0gslWDrainRing(nullptr, WriteSlowly, &writer), GSL_SUCCESS);
    EXPECT_EQ(s0gslring::finished.load(), 1);
    EXPECT_EQ(s0gslRingDestroy(), GSL_SUCCESS);
    EXPECT_EQ(s0gslPartitionedReads() - partitioned, partitions ? 1u : 0u);

    // The bound was reached (the writer waited for it) and never passed.
    EXPECT_GT(writer.peak() + kStoreBatchSize, writer.bound);
    EXPECT_LE(writer.peak(), writer.bound);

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
    DseConfig config{};
    ExportJob job{};
    TestJob(&db, &config, &job);
    gslusspStrcpy(nullptr, job.fileName, dir.File(name).c_str());
    const uint64_t partitioned = s0gslPartitionedReads();
    s0gslZRingReset();
    EXPECT_EQ(s0gslRingCreate(nullptr), GSL_SUCCESS);
    EXPECT_EQ(s0gslRSpawnReaderThread(&job), GSL_SUCCESS);
    EXPECT_EQ(s0gslAwriteToLDIFfile(&job), GSL_SUCCESS);
    EXPECT_EQ(s0gslRingDestroy(), GSL_SUCCESS);
    EXPECT_EQ(s0gslPartitionedReads() - partitioned, 1u);
    return s0gsl_test::ReadFile(dir.File(name));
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

}  // namespace
