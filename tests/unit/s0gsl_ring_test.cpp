// The hand-off ring and the reader loop: order, bounding, the end, failures
// handed to the writer, abandon.
#include "s0gslring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "korvex/gslsfen.h"
#include "s0gsljob.h"
#include "s0gslread.h"
#include "s0gslwrite.h"
#include "unit/s0gsl_fixture.h"

namespace {

using namespace s0gsl_test;

// The writer side: takes every batch, records its entry ids and frees it.
std::vector<int32_t> TakeAll(int* passes = nullptr) {
  std::vector<int32_t> ids;
  int32_t index = -1;
  int n = 0;
  for (;;) {
    Entry* batch = nullptr;
    bool last = false;
    EXPECT_EQ(s0gslTTakeBatch(&index, &batch, &last), GSL_SUCCESS);
    ++n;
    for (Entry* e = batch; e != nullptr; e = e->next) ids.push_back(e->entryId);
    gslfenCEntryListFree(batch);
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
  FakeSource source(NumberedBatches(25, 100));
  run.Start(&source);
  // Nobody takes yet: ten batches fill the ring and the reader, holding the
  // eleventh, must wait for a slot instead of asking for a twelfth.
  while (source.calls() < 11) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(source.calls(), 11);
  EXPECT_EQ(TakeAll(), Range(2000, 2500));
  EXPECT_EQ(source.calls(), 25);
}

// A written batch goes back to the ring and is freed by the reader at its
// next queue operation (the thread that allocated it); what the reader no
// longer collects the writer frees at the end.  The sanitizer build tells a
// batch freed twice or never.
TEST(Ring, WrittenBatchesGoBackAndAreFreedByTheNextQueueOrAtTheEnd) {
  ReaderRun run;
  int32_t readerIndex = -1, writerIndex = -1;
  Entry* first = NumberedBatch(2000, 3);
  ASSERT_EQ(s0gslQQueueBatch(&readerIndex, first), GSL_SUCCESS);
  Entry* taken = nullptr;
  bool last = false;
  ASSERT_EQ(s0gslTTakeBatch(&writerIndex, &taken, &last), GSL_SUCCESS);
  ASSERT_EQ(taken, first);
  s0gslWReturnBatch(taken);
  EXPECT_EQ(s0gslring::returned, first);
  s0gslWReturnBatch(nullptr);
  EXPECT_EQ(s0gslring::returned, first);

  ASSERT_EQ(s0gslQQueueBatch(&readerIndex, NumberedBatch(2003, 3)), GSL_SUCCESS);
  EXPECT_EQ(s0gslring::returned, nullptr);  // collected and freed by the queue
  ASSERT_EQ(s0gslTTakeBatch(&writerIndex, &taken, &last), GSL_SUCCESS);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->entryId, 2003);
  s0gslWReturnBatch(taken);
  ASSERT_EQ(s0gslQQueueBatch(&readerIndex, NumberedBatch(2006, 3)), GSL_SUCCESS);
  ASSERT_EQ(s0gslTTakeBatch(&writerIndex, &taken, &last), GSL_SUCCESS);
  s0gslWReturnBatch(taken);
  ASSERT_EQ(s0gslFFinishReading({0, GSL_SUCCESS, nullptr}), GSL_SUCCESS);
  ASSERT_EQ(s0gslTTakeBatch(&writerIndex, &taken, &last), GSL_SUCCESS);
  EXPECT_TRUE(last);
  s0gslWFreeReturned();
  EXPECT_EQ(s0gslring::returned, nullptr);
}

// With a return target set, written batches go to it instead of the
// returned chain, also the ones an abandoning writer takes out of the ring
// (a source that waits for its batches would otherwise never reach its next
// ring operation); once it is cleared, they go back to the chain.
TEST(Ring, AReturnTargetGetsTheWrittenAndTheAbandonedBatches) {
  ReaderRun run;
  std::vector<int32_t> given;
  const S0gslBatchReturn target{[](void* state, Entry* batch) {
                                  static_cast<std::vector<int32_t>*>(state)->push_back(
                                      batch->entryId);
                                  gslfenCEntryListFree(batch);
                                },
                                &given};
  s0gslRingSetReturn(target);
  int32_t readerIndex = -1, writerIndex = -1;
  ASSERT_EQ(s0gslQQueueBatch(&readerIndex, NumberedBatch(2000, 2)), GSL_SUCCESS);
  Entry* taken = nullptr;
  bool last = false;
  ASSERT_EQ(s0gslTTakeBatch(&writerIndex, &taken, &last), GSL_SUCCESS);
  s0gslWReturnBatch(taken);
  EXPECT_EQ(given, std::vector<int32_t>{2000});
  EXPECT_EQ(s0gslring::returned, nullptr);

  ASSERT_EQ(s0gslQQueueBatch(&readerIndex, NumberedBatch(2002, 2)), GSL_SUCCESS);
  ASSERT_EQ(s0gslQQueueBatch(&readerIndex, NumberedBatch(2004, 2)), GSL_SUCCESS);
  ASSERT_EQ(s0gslFFinishReading({0, GSL_SUCCESS, nullptr}), GSL_SUCCESS);
  s0gslRingAbandon();
  EXPECT_EQ(given, (std::vector<int32_t>{2000, 2002, 2004}));

  s0gslZRingReset();
  s0gslRingSetReturn(target);
  s0gslRingSetReturn(S0gslBatchReturn{});
  readerIndex = writerIndex = -1;
  Entry* batch = NumberedBatch(2006, 1);
  ASSERT_EQ(s0gslQQueueBatch(&readerIndex, batch), GSL_SUCCESS);
  ASSERT_EQ(s0gslTTakeBatch(&writerIndex, &taken, &last), GSL_SUCCESS);
  s0gslWReturnBatch(taken);
  EXPECT_EQ(s0gslring::returned, batch);
  EXPECT_EQ(given.size(), 3u);
  s0gslWFreeReturned();
}

TEST(Ring, ADrainLeavesNoWrittenBatchBehind) {
  ReaderRun run;
  FakeSource source(NumberedBatches(30, 10));
  run.Start(&source);
  int written = 0;
  EXPECT_EQ(s0gslWDrainRing(
                nullptr,
                [](void* arg, Entry* batch) -> gslstatus {
                  for (Entry* e = batch; e != nullptr; e = e->next) ++*static_cast<int*>(arg);
                  return GSL_SUCCESS;
                },
                &written),
            GSL_SUCCESS);
  EXPECT_EQ(written, 300);
  EXPECT_EQ(s0gslring::returned, nullptr);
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
  const gslstatus st = s0gslWDrainRing(
      nullptr,
      [](void* arg, Entry* batch) -> gslstatus {
        for (Entry* e = batch; e != nullptr; e = e->next) ++*static_cast<int*>(arg);
        return GSL_SUCCESS;
      },
      &written);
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
      nullptr,
      [](void* arg, Entry*) -> gslstatus {
        return ++*static_cast<int*>(arg) == 2 ? kS0gslExportFailed : GSL_SUCCESS;
      },
      &taken);
  EXPECT_EQ(st, kS0gslExportFailed);
  EXPECT_EQ(taken, 2);
  // The reader stopped at its next ring operation instead of reading on;
  // the batches it never asked for are freed by the source.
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
  Entry* batch = nullptr;
  bool last = false;
  EXPECT_DEATH(s0gslTTakeBatch(&index, &batch, &last), "RingIndexInRange");
  EXPECT_DEATH(s0gslQQueueBatch(&index, NumberedBatch(1, 1)), "RingIndexInRange");
  ASSERT_EQ(s0gslFFinishReading(ReaderOutcome{}), GSL_SUCCESS);
  EXPECT_DEATH(s0gslFFinishReading(ReaderOutcome{}), "wasFinished == 0");
  index = -1;
  EXPECT_EQ(s0gslTTakeBatch(&index, &batch, &last), GSL_SUCCESS);
  EXPECT_TRUE(last);
}
#endif

}  // namespace
