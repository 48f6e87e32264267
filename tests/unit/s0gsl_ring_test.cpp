// The hand-off ring and the reader loop: order, bounding, the end, failures
// handed to the writer, abandon.
#include "s0gslring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "korvex/gslsfen.h"
#include "s0gslfmt.h"
#include "s0gslhold.h"
#include "s0gsljob.h"
#include "s0gslread.h"
#include "s0gslwrite.h"
#include "unit/s0gsl_fixture.h"

namespace {

using namespace s0gsl_test;

// The writer side: takes every chunk, records its entry ids and gives it
// back.
std::vector<int32_t> TakeAll(int* passes = nullptr) {
  std::vector<int32_t> ids;
  int32_t index = -1;
  int n = 0;
  for (;;) {
    S0gslChunk* chunk = nullptr;
    bool last = false;
    EXPECT_EQ(s0gslTTakeBatch(&index, &chunk, &last), GSL_SUCCESS);
    ++n;
    for (int32_t id : IdsOf(chunk)) ids.push_back(id);
    s0gslWReturnBatch(chunk);
    if (last) break;
  }
  if (passes != nullptr) *passes = n;
  return ids;
}

std::vector<int32_t> Range(int32_t first, int count) {
  std::vector<int32_t> v;
  for (int i = 0; i < count; ++i) v.push_back(first + i);
  return v;
}

TEST(Ring, OneEntryIsOneBatchThenTheFinalWakeUp) {
  ReaderRun run;
  FakeSource source({NumberedBatch(2000, 1)});
  run.Start(&source);
  int passes = 0;
  EXPECT_EQ(TakeAll(&passes), std::vector<int32_t>{2000});
  EXPECT_EQ(passes, 2);  // the batch, then the wake-up that finds the end
  EXPECT_EQ(s0gslring::finished.load(), 1);
  EXPECT_EQ(s0gslring::outcome.message, 0u);
  EXPECT_EQ(source.calls(), 1);
  EXPECT_EQ(source.ends(), 1);
  EXPECT_TRUE(source.endedBeforeFinish());
}

TEST(Ring, ManyBatchesWrapTheRingInOrderAndTheReaderBlocksWhenItIsFull) {
  ReaderRun run;
  FakeSource source(NumberedBatches(25, 100), nullptr, 16);
  run.Start(&source);
  // Nobody takes yet: ten chunks fill the ring and the reader, holding the
  // eleventh, must wait for a slot instead of asking for a twelfth.
  while (source.calls() < 11) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(source.calls(), 11);
  EXPECT_EQ(TakeAll(), Range(2000, 2500));
  EXPECT_EQ(source.calls(), 25);
}

// One way back: a written chunk, and every chunk an abandoning writer takes
// out of the ring (a source that waits for its chunks must reach its next
// ring operation), goes to the home of its source, which makes it again
// (reused on its thread) instead of a new one.  Once the source has ended,
// the chunks still out are freed as they come back, and the home with the
// last (the sanitizer build tells a chunk freed twice or never).
TEST(Ring, WrittenAndAbandonedChunksGoBackToTheHomeThatMadeThem) {
  ReaderRun run;
  S0gslChunkHome* home = s0gslHNew(2);
  ASSERT_NE(home, nullptr);
  S0gslFormatter* formatter = s0gslFNew(nullptr);
  const auto Make = [&](int32_t firstId) {
    S0gslChunk* chunk = s0gslHTakeChunk(home);
    Entry* batch = NumberedBatch(firstId, 2);
    s0gslFFormat(formatter, batch, chunk);
    gslfenCEntryListFree(batch);
    return chunk;
  };
  int32_t readerIndex = -1, writerIndex = -1;
  S0gslChunk* first = Make(2000);
  ASSERT_EQ(first->home, home);
  ASSERT_EQ(s0gslQQueueBatch(&readerIndex, first), GSL_SUCCESS);
  S0gslChunk* taken = nullptr;
  bool last = false;
  ASSERT_EQ(s0gslTTakeBatch(&writerIndex, &taken, &last), GSL_SUCCESS);
  ASSERT_EQ(taken, first);
  EXPECT_EQ(IdsOf(taken), (std::vector<int32_t>{2000, 2001}));
  s0gslWReturnBatch(taken);
  s0gslWReturnBatch(nullptr);
  S0gslChunk* again = Make(2002);
  EXPECT_EQ(again, first) << "the written chunk is made again";

  ASSERT_EQ(s0gslQQueueBatch(&readerIndex, again), GSL_SUCCESS);
  ASSERT_EQ(s0gslQQueueBatch(&readerIndex, Make(2004)), GSL_SUCCESS);
  ASSERT_EQ(s0gslFFinishReading({0, GSL_SUCCESS, nullptr}), GSL_SUCCESS);
  s0gslRingAbandon();
  {
    GsluMutexLock g(&home->m);
    EXPECT_EQ(home->out, 0u) << "the abandon gave both queued chunks back";
    EXPECT_EQ(home->made, 2u);
  }

  // A chunk still out when its source ends comes back to the closed home,
  // which frees it and then itself.
  S0gslChunk* late = Make(2006);
  s0gslHClose(home);
  s0gslZRingReset();
  readerIndex = writerIndex = -1;
  ASSERT_EQ(s0gslQQueueBatch(&readerIndex, late), GSL_SUCCESS);
  ASSERT_EQ(s0gslTTakeBatch(&writerIndex, &taken, &last), GSL_SUCCESS);
  EXPECT_EQ(IdsOf(taken), (std::vector<int32_t>{2006, 2007}));
  s0gslWReturnBatch(taken);
  s0gslFFree(formatter);
}

// The writer side of a drain: counts the entries (their "dn:" lines).
S0gslChunkWriter CountingWriter(int* written) {
  return S0gslChunkWriter{[](void* arg, uint32_t, const char* data, size_t length) -> gslstatus {
                            const std::string bytes(data, length);
                            for (size_t at = bytes.find("dn: "); at != std::string::npos;
                                 at = bytes.find("dn: ", at + 1))
                              ++*static_cast<int*>(arg);
                            return GSL_SUCCESS;
                          },
                          nullptr, written};
}

TEST(Ring, ADrainLeavesNoWrittenBatchBehind) {
  ReaderRun run;
  FakeSource source(NumberedBatches(30, 10));
  run.Start(&source);
  int written = 0;
  EXPECT_EQ(s0gslWDrainRing(nullptr, CountingWriter(&written)), GSL_SUCCESS);
  EXPECT_EQ(written, 300);
}

TEST(Ring, ReaderFailuresReachTheWriterWithWhatWasQueuedBefore) {
  struct Case {
    const char* name;
    int failAt;            // search call that fails, -1 none
    bool stall;            // continuation without entries that does not end
    int batches;
    uint32_t message;
    size_t entriesBefore;  // entries the writer still gets
  };
  const Case cases[] = {
      {"search fails on the third call", 2, false, 5, kMsgSearchFailed, 200},
      {"search fails at once", 0, false, 5, kMsgSearchFailed, 0},
      {"no entry at or below the base", -1, false, 0, kMsgNoEntries, 0},
      {"a continuation that never ends", -1, true, 2, kMsgSearchFailed, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReaderRun run;
    FakeSource source(NumberedBatches(c.batches, 100));
    if (c.failAt >= 0) source.FailAt(c.failAt, GSL_CONTEXT_NOMEM);
    if (c.stall) source.StallAfterBatches();
    run.Start(&source, "ou=gone,o=x");
    EXPECT_EQ(TakeAll().size(), c.entriesBefore);
    EXPECT_EQ(s0gslring::outcome.message, c.message);
    EXPECT_EQ(source.ends(), 1);
    EXPECT_TRUE(source.endedBeforeFinish());
    if (c.message == kMsgNoEntries) {
      EXPECT_STREQ(s0gslring::outcome.text, "ou=gone,o=x");
    }
  }
}

TEST(Ring, DrainReportsTheReaderFailureOnTheMainThread) {
  ReaderRun run;
  FakeSource source({NumberedBatch(2000, 10), NumberedBatch(2010, 10), NumberedBatch(2020, 10)});
  source.FailAt(2, GSL_CONTEXT_NOMEM);
  run.Start(&source);
  int written = 0;
  testing::internal::CaptureStderr();
  const gslstatus st = s0gslWDrainRing(nullptr, CountingWriter(&written));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(st, kS0gslExportFailed);
  EXPECT_EQ(written, 20);
  EXPECT_NE(err.find("the search of the directory store failed"), std::string::npos) << err;
}

TEST(Ring, AWriterThatFailsStopsTheReaderAndDrainsTheRing) {
  ReaderRun run;
  FakeSource source(NumberedBatches(60, 10));
  run.Start(&source);
  int taken = 0;
  const gslstatus st = s0gslWDrainRing(
      nullptr, S0gslChunkWriter{[](void* arg, uint32_t, const char*, size_t) -> gslstatus {
                                  return ++*static_cast<int*>(arg) == 2 ? kS0gslExportFailed
                                                                        : GSL_SUCCESS;
                                },
                                nullptr, &taken});
  EXPECT_EQ(st, kS0gslExportFailed);
  EXPECT_EQ(taken, 2);
  // The reader stopped at its next ring operation instead of reading on;
  // the batches it never asked for are freed by the source, and the chunks
  // still queued went back to its home.
  EXPECT_EQ(s0gslring::finished.load(), 1);
  EXPECT_LT(source.calls(), 20);
  EXPECT_EQ(source.ends(), 1);
}

#ifdef KORVEX_ASSERTS
// The checked rules of the ring (the sanitizer and Debug builds).
TEST(RingDeathTest, FinishingTwiceOrIndexOutOfRangeAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ReaderRun run;
  int32_t index = kRingSlots;
  S0gslChunk* chunk = nullptr;
  bool last = false;
  EXPECT_DEATH(s0gslTTakeBatch(&index, &chunk, &last), "RingIndexInRange");
  S0gslChunkHome* home = s0gslHNew(1);
  S0gslChunk* made = s0gslHTakeChunk(home);
  EXPECT_DEATH(s0gslQQueueBatch(&index, made), "RingIndexInRange");
  s0gslHGiveBack(made);
  s0gslHClose(home);
  ASSERT_EQ(s0gslFFinishReading(ReaderOutcome{}), GSL_SUCCESS);
  EXPECT_DEATH(s0gslFFinishReading(ReaderOutcome{}), "wasFinished == 0");
  index = -1;
  EXPECT_EQ(s0gslTTakeBatch(&index, &chunk, &last), GSL_SUCCESS);
  EXPECT_TRUE(last);
}
#endif

}  // namespace
