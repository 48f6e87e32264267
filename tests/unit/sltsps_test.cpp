// Counting semaphores.
#include "korvex/sltsps.h"

#include <gtest/gtest.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <thread>
#include <vector>

#include "korvex/gslu.h"
#include "korvex/gslup.h"

namespace {

GsluThreadService* ThreadContext() { return gsluizgcGetContext()->threadContext; }

TEST(Semaphore, CountTenLetsTenWaitsPassAndBlocksTheEleventh) {
  SltspsSemaphore sem{};
  ASSERT_EQ(sltspsinit(ThreadContext(), &sem, 10), 0);
  ASSERT_NE(sem.block, nullptr);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(sltspswait(ThreadContext(), &sem), 0);

  std::atomic<bool> passed{false};
  std::thread eleventh([&] {
    EXPECT_EQ(sltspswait(ThreadContext(), &sem), 0);
    passed = true;
  });
  // A blocked wait cannot be observed directly; give it ample opportunity to
  // pass wrongly, then release it.
  gslupslSleep(nullptr, 50);
  EXPECT_FALSE(passed.load());
  ASSERT_EQ(sltspspost(ThreadContext(), &sem), 0);
  eleventh.join();
  EXPECT_TRUE(passed.load());
  EXPECT_EQ(sltspsdestroy(ThreadContext(), &sem), 0);
  EXPECT_EQ(sem.block, nullptr);
}

// The export's ring pattern: a producer and a consumer hand items through
// "empty" and "filled" counts; every item arrives once and in order.
TEST(Semaphore, ProducerAndConsumerHandOffThroughARing) {
  constexpr int kSlots = 10;
  constexpr int kItems = 2000;
  SltspsSemaphore empty{}, filled{};
  ASSERT_EQ(sltspsinit(nullptr, &empty, kSlots), 0);
  ASSERT_EQ(sltspsinit(nullptr, &filled, 0), 0);
  int ring[kSlots] = {};
  std::thread producer([&] {
    for (int i = 0; i < kItems; ++i) {
      ASSERT_EQ(sltspswait(nullptr, &empty), 0);
      ring[i % kSlots] = i;
      ASSERT_EQ(sltspspost(nullptr, &filled), 0);
    }
  });
  std::vector<int> got;
  for (int i = 0; i < kItems; ++i) {
    ASSERT_EQ(sltspswait(nullptr, &filled), 0);
    got.push_back(ring[i % kSlots]);
    ASSERT_EQ(sltspspost(nullptr, &empty), 0);
  }
  producer.join();
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(got[i], i);
  EXPECT_EQ(sltspsdestroy(nullptr, &empty), 0);
  EXPECT_EQ(sltspsdestroy(nullptr, &filled), 0);
}

TEST(Semaphore, ErrorsComeBackNegated) {
  SltspsSemaphore sem{};
  // A count the system cannot hold: the block is freed again (the leak
  // checker of the sanitizer build watches this).
  if (static_cast<unsigned long>(SEM_VALUE_MAX) < UINT32_MAX) {
    EXPECT_EQ(sltspsinit(nullptr, &sem, static_cast<uint32_t>(SEM_VALUE_MAX) + 1u), -EINVAL);
    EXPECT_EQ(sem.block, nullptr);
  }
  EXPECT_EQ(sltspsinit(nullptr, nullptr, 1), -EINVAL);
  EXPECT_EQ(sltspswait(nullptr, nullptr), -EINVAL);
  EXPECT_EQ(sltspspost(nullptr, nullptr), -EINVAL);
  EXPECT_EQ(sltspsdestroy(nullptr, nullptr), -EINVAL);

  ASSERT_EQ(sltspsinit(nullptr, &sem, 1), 0);
  EXPECT_EQ(sltspsdestroy(nullptr, &sem), 0);
  // Destroyed: every further use is refused instead of touching freed memory.
  EXPECT_EQ(sltspswait(nullptr, &sem), -EINVAL);
  EXPECT_EQ(sltspspost(nullptr, &sem), -EINVAL);
  EXPECT_EQ(sltspsdestroy(nullptr, &sem), -EINVAL);
}

}  // namespace
