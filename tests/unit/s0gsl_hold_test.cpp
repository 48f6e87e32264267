// Held batches: the bound holds across give-backs, a stop ends the wait, and
// (where the checks are on) a source that breaks the bound is stopped.
#include "s0gslhold.h"

#include <gtest/gtest.h>

#include <thread>

#include "unit/s0gsl_fixture.h"

namespace {

using namespace s0gsl_test;

TEST(Hold, RoomComesBackWhenTheWrittenBatchIsGivenBackAndFreed) {
  S0gslHeldBatches held;
  ASSERT_TRUE(s0gslHMakeRoom(&held, 4, 2));
  EXPECT_EQ(s0gslHHold(&held, 2), 2u);
  ASSERT_TRUE(s0gslHMakeRoom(&held, 4, 2));
  Entry* second = NumberedBatch(10, 2);
  EXPECT_EQ(s0gslHHold(&held, s0gslHCountEntries(second)), 4u);
  // Full: the writer's thread gives the batch back while the source waits.
  std::thread writer([&] { s0gslHGiveBack(&held, second); });
  EXPECT_TRUE(s0gslHMakeRoom(&held, 4, 2));  // freed the given-back batch
  writer.join();
  EXPECT_EQ(s0gslHHold(&held, 2), 4u);
  s0gslHStop(&held);
  EXPECT_FALSE(s0gslHMakeRoom(&held, 4, 2));
  s0gslHRelease(&held);
  EXPECT_TRUE(s0gslHMakeRoom(&held, 4, 2));  // released: counts and stop cleared
}

#ifdef KORVEX_ASSERTS
TEST(HoldDeathTest, ABatchLargerThanTheBoundOrAHoldBeyondItAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  S0gslHeldBatches held;
  EXPECT_DEATH(s0gslHMakeRoom(&held, 2, 3), "batchEntries <= bound");
  s0gslHHold(&held, 3);  // more than was made room for
  EXPECT_DEATH(s0gslHMakeRoom(&held, 2, 1), "held->entries <= bound");
  EXPECT_DEATH(s0gslHGiveBack(&held, nullptr), "batch != nullptr");
}
#endif

}  // namespace
