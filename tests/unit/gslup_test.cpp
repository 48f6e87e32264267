// Read-write locks, thread creation, sleeping and the connection-layer mutexes.
#include "korvex/gslup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvex/gslu.h"

namespace {

// Polls cond until it holds; fails the test instead of hanging for ever.
// Only an upper bound against a hang: no test here depends on speed.
bool WaitUntil(const std::function<bool()>& cond) {
  for (int i = 0; i < 20000; ++i) {
    if (cond()) return true;
    gslupslSleep(nullptr, 1);
  }
  return cond();
}

struct Counts {
  int32_t waitingReaders, activeReaders, waitingWriters, activeWriter;
};

Counts Read(GsluRwLock* lock) {
  gslupmaMutexAcquire(nullptr, &lock->guard);
  Counts c{lock->waitingReaders, lock->activeReaders, lock->waitingWriters, lock->activeWriter};
  gslupmrMutexRelease(nullptr, &lock->guard);
  return c;
}

class RwLockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(gslupxiInit(nullptr, &lock_), GSL_SUCCESS); }
  void TearDown() override { EXPECT_EQ(gslupxdDestroy(nullptr, &lock_), GSL_SUCCESS); }

  GsluRwLock lock_;
  std::mutex log_mutex_;
  std::vector<std::string> log_;  // order in which threads got the lock

  void Record(const std::string& who) {
    std::lock_guard<std::mutex> hold(log_mutex_);
    log_.push_back(who);
  }
};

TEST(RwLockArguments, NullRecordsGiveBadArgument) {
  EXPECT_EQ(gslupxiInit(nullptr, nullptr), GSL_BAD_ARGUMENT);
  EXPECT_EQ(gslupxxExclusive(nullptr, nullptr), GSL_BAD_ARGUMENT);
  EXPECT_EQ(gslupxsShared(nullptr, nullptr), GSL_BAD_ARGUMENT);
  EXPECT_EQ(gslupxuUnlock(nullptr, nullptr), GSL_BAD_ARGUMENT);
  EXPECT_EQ(gslupxdDestroy(nullptr, nullptr), GSL_BAD_ARGUMENT);
}

TEST(RwLockArguments, InitZeroesCountersOfADirtyRecord) {
  GsluRwLock dirty;
  std::memset(&dirty, 0x5a, sizeof dirty);
  ASSERT_EQ(gslupxiInit(nullptr, &dirty), GSL_SUCCESS);
  const Counts c = Read(&dirty);
  EXPECT_EQ(c.waitingReaders + c.activeReaders + c.waitingWriters + c.activeWriter, 0);
  EXPECT_EQ(gslupxdDestroy(nullptr, &dirty), GSL_SUCCESS);
}

TEST_F(RwLockTest, UnlockingAnUnheldLockIsRefusedAndHarmless) {
  EXPECT_EQ(gslupxuUnlock(nullptr, &lock_), GSL_BAD_ARGUMENT);
  const Counts c = Read(&lock_);
  EXPECT_EQ(c.activeReaders, 0);
  EXPECT_EQ(c.activeWriter, 0);
  // The lock still works: a writer gets in at once and leaves.
  EXPECT_EQ(gslupxxExclusive(nullptr, &lock_), GSL_SUCCESS);
  EXPECT_EQ(gslupxuUnlock(nullptr, &lock_), GSL_SUCCESS);
}

TEST_F(RwLockTest, SecondExclusiveBlocksUntilUnlock) {
  ASSERT_EQ(gslupxxExclusive(nullptr, &lock_), GSL_SUCCESS);
  std::atomic<bool> got{false};
  std::thread other([&] {
    EXPECT_EQ(gslupxxExclusive(nullptr, &lock_), GSL_SUCCESS);
    got = true;
    EXPECT_EQ(gslupxuUnlock(nullptr, &lock_), GSL_SUCCESS);
  });
  ASSERT_TRUE(WaitUntil([&] { return Read(&lock_).waitingWriters == 1; }));
  EXPECT_FALSE(got.load());
  EXPECT_EQ(gslupxuUnlock(nullptr, &lock_), GSL_SUCCESS);
  other.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(Read(&lock_).activeWriter, 0);
}

TEST_F(RwLockTest, ReadersShareAndAWriterWaitsForTheLastOfThem) {
  ASSERT_EQ(gslupxsShared(nullptr, &lock_), GSL_SUCCESS);
  std::thread second_reader([&] { EXPECT_EQ(gslupxsShared(nullptr, &lock_), GSL_SUCCESS); });
  second_reader.join();  // got in while the first reader holds the lock
  EXPECT_EQ(Read(&lock_).activeReaders, 2);

  std::atomic<bool> writer_in{false};
  std::thread writer([&] {
    EXPECT_EQ(gslupxxExclusive(nullptr, &lock_), GSL_SUCCESS);
    writer_in = true;
    EXPECT_EQ(gslupxuUnlock(nullptr, &lock_), GSL_SUCCESS);
  });
  ASSERT_TRUE(WaitUntil([&] { return Read(&lock_).waitingWriters == 1; }));
  EXPECT_EQ(gslupxuUnlock(nullptr, &lock_), GSL_SUCCESS);  // one reader left
  EXPECT_FALSE(writer_in.load());
  EXPECT_EQ(Read(&lock_).waitingWriters, 1);
  EXPECT_EQ(gslupxuUnlock(nullptr, &lock_), GSL_SUCCESS);  // the last reader
  writer.join();
  EXPECT_TRUE(writer_in.load());
}

// When a writer leaves, a waiting writer goes before the readers that waited
// longer; the readers go together once no writer waits.
TEST_F(RwLockTest, WaitingWriterGoesBeforeWaitingReaders) {
  ASSERT_EQ(gslupxxExclusive(nullptr, &lock_), GSL_SUCCESS);
  std::atomic<bool> release_writer{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      EXPECT_EQ(gslupxsShared(nullptr, &lock_), GSL_SUCCESS);
      Record("reader");
      EXPECT_EQ(gslupxuUnlock(nullptr, &lock_), GSL_SUCCESS);
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return Read(&lock_).waitingReaders == 2; }));
  std::thread writer([&] {
    EXPECT_EQ(gslupxxExclusive(nullptr, &lock_), GSL_SUCCESS);
    Record("writer");
    EXPECT_TRUE(WaitUntil([&] { return release_writer.load(); }));
    EXPECT_EQ(gslupxuUnlock(nullptr, &lock_), GSL_SUCCESS);
  });
  ASSERT_TRUE(WaitUntil([&] { return Read(&lock_).waitingWriters == 1; }));

  EXPECT_EQ(gslupxuUnlock(nullptr, &lock_), GSL_SUCCESS);
  ASSERT_TRUE(WaitUntil([&] { return Read(&lock_).activeWriter == 1; }));
  {
    const Counts c = Read(&lock_);
    EXPECT_EQ(c.activeReaders, 0);
    EXPECT_EQ(c.waitingReaders, 2);  // still asleep: nobody woke them
  }
  release_writer = true;
  writer.join();
  for (auto& r : readers) r.join();
  EXPECT_EQ(log_, (std::vector<std::string>{"writer", "reader", "reader"}));
}

TEST(Spawn, DetachFlagOneMakesADetachedThread) {
  struct Probe {
    std::atomic<int> detach_state{-1};
    std::atomic<bool> done{false};
  };
  for (const int32_t flag : {kGsluSpawnDetached, 0, 2}) {
    SCOPED_TRACE(flag);
    Probe probe;
    GsluThreadId id;
    ASSERT_EQ(gsluptsSpawn(
                  nullptr,
                  [](void* arg) -> void* {
                    auto* p = static_cast<Probe*>(arg);
                    pthread_attr_t attr;
                    int state = -2;
                    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                      pthread_attr_getdetachstate(&attr, &state);
                      pthread_attr_destroy(&attr);
                    }
                    p->detach_state = state;
                    p->done = true;
                    return nullptr;
                  },
                  &probe, 0, &id, flag),
              GSL_SUCCESS);
    ASSERT_TRUE(WaitUntil([&] { return probe.done.load(); }));
    if (flag == kGsluSpawnDetached) {
      EXPECT_EQ(probe.detach_state.load(), PTHREAD_CREATE_DETACHED);
    } else {
      EXPECT_EQ(probe.detach_state.load(), PTHREAD_CREATE_JOINABLE);
      EXPECT_EQ(gsluptjJoin(nullptr, &id, nullptr), GSL_SUCCESS);
    }
  }
}

TEST(Spawn, JoinHandsBackTheResultAndStackSizeIsPassedOn) {
  static int marker = 0;
  constexpr size_t kStack = 1 << 20;
  GsluThreadId id;
  ASSERT_EQ(gsluptsSpawn(
                nullptr,
                [](void*) -> void* {
                  pthread_attr_t attr;
                  size_t size = 0;
                  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                    pthread_attr_getstacksize(&attr, &size);
                    pthread_attr_destroy(&attr);
                  }
                  return size >= kStack ? &marker : nullptr;
                },
                nullptr, kStack, &id, 0),
            GSL_SUCCESS);
  void* result = nullptr;
  EXPECT_EQ(gsluptjJoin(nullptr, &id, &result), GSL_SUCCESS);
  EXPECT_EQ(result, &marker);
}

TEST(Spawn, FailuresAreReported) {
  EXPECT_EQ(gsluptsSpawn(nullptr, nullptr, nullptr, 0, nullptr, 1), GSL_PLATFORM_FAILED);
  EXPECT_EQ(sgsluptsSpawn(
                nullptr, [](void*) -> void* { return nullptr; }, nullptr, 0, nullptr, 1),
            EINVAL);
  // A stack smaller than the system minimum is refused by the thread service.
  EXPECT_EQ(gsluptsSpawn(
                nullptr, [](void*) -> void* { return nullptr; }, nullptr, 1, nullptr, 1),
            GSL_PLATFORM_FAILED);
  EXPECT_EQ(gsluptjJoin(nullptr, nullptr, nullptr), GSL_PLATFORM_FAILED);
}

TEST(Sleep, ZeroYieldsAndAPositiveTimeIsWaitedOut) {
  EXPECT_EQ(gslupslSleep(nullptr, 0), GSL_SUCCESS);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(gslupslSleep(nullptr, 30), GSL_SUCCESS);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(ConnectionMutexes, AreCreatedAndUsable) {
  ASSERT_EQ(sgslfinInit(nullptr), GSL_SUCCESS);
  for (GsluMutex* m : {&new_sslconn_mutex, &ops_mutex, &num_sent_mutex}) {
    EXPECT_EQ(gslupmaMutexAcquire(nullptr, m), GSL_SUCCESS);
    // really held: the platform record is a pthread mutex
    EXPECT_EQ(pthread_mutex_trylock(reinterpret_cast<pthread_mutex_t*>(m->m.storage)), EBUSY);
    EXPECT_EQ(gslupmrMutexRelease(nullptr, m), GSL_SUCCESS);
  }
}

}  // namespace
