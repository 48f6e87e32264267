// String hash tables: the core operations.
#include "korvex/lht.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Keys live in a deque-like store so their addresses stay put.
std::vector<std::unique_ptr<std::string>> MakeKeys(const std::string& prefix, int n) {
  std::vector<std::unique_ptr<std::string>> keys;
  for (int i = 0; i < n; ++i)
    keys.push_back(std::make_unique<std::string>(prefix + std::to_string(i)));
  return keys;
}

struct TableDeleter {
  void operator()(LhtStrTable* t) const { EXPECT_EQ(LhtStrDestroy(t, nullptr, nullptr), kLhtOk); }
};
using Table = std::unique_ptr<LhtStrTable, TableDeleter>;

Table NewTable(uint32_t hint = 0) {
  LhtOptions o;
  o.capacityHint = hint;
  return Table(LhtStrCreate(nullptr, &o));
}

LhtStats StatsOf(LhtStrTable* t) {
  LhtStats s{};
  EXPECT_EQ(LhtStrStats(t, &s), kLhtOk);
  return s;
}

TEST(StrHash, InsertedKeysAreFoundWithTheirValuesAndOthersAreNot) {
  Table t = NewTable();
  ASSERT_NE(t, nullptr);
  auto keys = MakeKeys("attr", 5000);
  // Lengths around the 8-byte steps of the hash, and the empty key.
  for (const char* k : {"", "a", "abcdefg", "abcdefgh", "abcdefghi", "abcdefghijklmnop",
                        "abcdefghijklmnopq", "objectclass", "objectclasses"}) {
    keys.push_back(std::make_unique<std::string>(k));
  }
  for (auto& k : keys) ASSERT_EQ(LhtStrInsert(t.get(), k->c_str(), k.get()), kLhtOk) << *k;
  EXPECT_EQ(StatsOf(t.get()).liveCount, keys.size());
  for (auto& k : keys) {
    // Search with a separate copy: keys are matched by content, not address.
    const std::string probe = *k;
    void* value = nullptr;
    ASSERT_EQ(LhtStrSearch(t.get(), probe.c_str(), &value), kLhtOk) << probe;
    EXPECT_EQ(value, k.get());
  }
  for (const char* absent : {"attr5000", "Attr1", "att", "attr-1", "abcdefghij", "objectclas"}) {
    void* value = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(LhtStrSearch(t.get(), absent, &value), kLhtErrAbsent) << absent;
    EXPECT_EQ(value, reinterpret_cast<void*>(0x1));  // left untouched
  }
  EXPECT_EQ(LhtStrSearch(t.get(), "attr17", nullptr), kLhtOk);  // presence test only
}

TEST(StrHash, DuplicateInsertIsRefusedAndKeepsTheFirstValue) {
  Table t = NewTable();
  int first = 1, second = 2;
  const std::string again = "cn";  // equal content, other address
  ASSERT_EQ(LhtStrInsert(t.get(), "cn", &first), kLhtOk);
  EXPECT_EQ(LhtStrInsert(t.get(), again.c_str(), &second), kLhtErrDuplicate);
  void* value = nullptr;
  ASSERT_EQ(LhtStrSearch(t.get(), "cn", &value), kLhtOk);
  EXPECT_EQ(value, &first);
  EXPECT_EQ(StatsOf(t.get()).liveCount, 1u);
}

TEST(StrHash, NullValueIsFoundAndEmptyTableFindsNothing) {
  Table t = NewTable();
  EXPECT_EQ(LhtStrSearch(t.get(), "cn", nullptr), kLhtErrAbsent);
  EXPECT_EQ(LhtStrSearch(t.get(), "", nullptr), kLhtErrAbsent);
  ASSERT_EQ(LhtStrInsert(t.get(), "sn", nullptr), kLhtOk);
  void* value = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(LhtStrSearch(t.get(), "sn", &value), kLhtOk);
  EXPECT_EQ(value, nullptr);
}

TEST(StrHash, BadArgumentsAreRefused) {
  Table t = NewTable();
  void* v = nullptr;
  LhtStats s{};
  const std::pair<int, int> cases[] = {
      {LhtStrInsert(nullptr, "k", nullptr), kLhtErrNoTable},
      {LhtStrSearch(nullptr, "k", &v), kLhtErrNoTable},
      {LhtStrRemove(nullptr, "k", &v), kLhtErrNoTable},
      {LhtStrDestroy(nullptr, nullptr, nullptr), kLhtErrNoTable},
      {LhtStrHold(nullptr), kLhtErrNoTable},
      {LhtStrUnhold(nullptr), kLhtErrNoTable},
      {LhtStrStats(nullptr, &s), kLhtErrNoTable},
      {LhtStrInsert(t.get(), nullptr, nullptr), kLhtErrBadArgument},
      {LhtStrSearch(t.get(), nullptr, &v), kLhtErrBadArgument},
      {LhtStrRemove(t.get(), nullptr, &v), kLhtErrBadArgument},
      {LhtStrUnhold(t.get()), kLhtErrBadArgument},  // counter already 0
      {LhtStrStats(t.get(), nullptr), kLhtErrBadArgument},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].first, cases[i].second) << i;
}

TEST(StrHash, RemoveHandsOutTheOldValueAndLeavesTheRest) {
  Table t = NewTable();
  auto keys = MakeKeys("k", 40);
  for (auto& k : keys) ASSERT_EQ(LhtStrInsert(t.get(), k->c_str(), k.get()), kLhtOk);
  void* old = nullptr;
  ASSERT_EQ(LhtStrRemove(t.get(), "k7", &old), kLhtOk);
  EXPECT_EQ(old, keys[7].get());
  EXPECT_EQ(LhtStrSearch(t.get(), "k7", nullptr), kLhtErrAbsent);
  EXPECT_EQ(LhtStrRemove(t.get(), "k7", nullptr), kLhtErrAbsent);
  EXPECT_EQ(StatsOf(t.get()).lastError, 27);
  for (int i = 0; i < 40; ++i) {
    if (i != 7) {
      EXPECT_EQ(LhtStrSearch(t.get(), keys[i]->c_str(), nullptr), kLhtOk) << i;
    }
  }
  // The key can come back, with a new value.
  int fresh = 0;
  ASSERT_EQ(LhtStrInsert(t.get(), "k7", &fresh), kLhtOk);
  ASSERT_EQ(LhtStrSearch(t.get(), "k7", &old), kLhtOk);
  EXPECT_EQ(old, &fresh);
  EXPECT_EQ(StatsOf(t.get()).liveCount, 40u);
}

TEST(StrHash, InUseCounterRefusesRemovalAndDestructionAndLeavesTheTableIntact) {
  LhtStrTable* t = LhtStrCreate(nullptr, nullptr);
  ASSERT_NE(t, nullptr);
  int v = 5;
  ASSERT_EQ(LhtStrInsert(t, "uid", &v), kLhtOk);
  ASSERT_EQ(LhtStrHold(t), kLhtOk);
  EXPECT_EQ(LhtStrRemove(t, "uid", nullptr), kLhtErrInUse);
  EXPECT_EQ(LhtStrDestroy(t, nullptr, nullptr), kLhtErrInUse);
  EXPECT_EQ(StatsOf(t).lastError, 18);
  void* value = nullptr;
  ASSERT_EQ(LhtStrSearch(t, "uid", &value), kLhtOk);
  EXPECT_EQ(value, &v);
  EXPECT_EQ(LhtStrInsert(t, "mail", nullptr), kLhtOk);  // inserts are not refused
  ASSERT_EQ(LhtStrUnhold(t), kLhtOk);
  EXPECT_EQ(LhtStrDestroy(t, nullptr, nullptr), kLhtOk);
}

struct Visit {
  std::multiset<std::string> seen;
  int stopAfter = -1;  // a negative visitor result after this many visits
};

int Visitor(void* context, const char* key, void* value) {
  auto* v = static_cast<Visit*>(context);
  if (v->stopAfter >= 0 && static_cast<int>(v->seen.size()) == v->stopAfter) return -77;
  EXPECT_EQ(static_cast<std::string*>(value)->c_str(), key);
  v->seen.insert(key);
  return 0;
}

TEST(StrHash, DestroyVisitsEveryPairOnceAndNeverReleasesKeysOrValues) {
  // Keys and values on the heap: if the table released either, the
  // sanitizer build would see the reads below as use after free.
  auto keys = MakeKeys("entry", 3000);  // more than one page of entries
  LhtStrTable* t = LhtStrCreate(nullptr, nullptr);
  for (auto& k : keys) ASSERT_EQ(LhtStrInsert(t, k->c_str(), k.get()), kLhtOk);
  ASSERT_EQ(LhtStrRemove(t, "entry5", nullptr), kLhtOk);

  Visit stop;
  stop.stopAfter = 10;
  EXPECT_EQ(LhtStrDestroy(t, Visitor, &stop), -77);  // stopped: the table stays
  EXPECT_EQ(StatsOf(t).liveCount, 2999u);
  EXPECT_EQ(LhtStrSearch(t, "entry2999", nullptr), kLhtOk);

  Visit all;
  ASSERT_EQ(LhtStrDestroy(t, Visitor, &all), kLhtOk);
  EXPECT_EQ(all.seen.size(), 2999u);
  EXPECT_EQ(std::set<std::string>(all.seen.begin(), all.seen.end()).size(), 2999u);
  EXPECT_EQ(all.seen.count("entry5"), 0u);
  for (auto& k : keys) EXPECT_EQ(k->compare(0, 5, "entry"), 0);
}

TEST(StrHash, RemovalShrinksOneStepEachTimeTheLiveCountFallsBelowTheLowWaterMark) {
  Table t = NewTable();
  auto keys = MakeKeys("name", 2000);
  for (auto& k : keys) ASSERT_EQ(LhtStrInsert(t.get(), k->c_str(), k.get()), kLhtOk);
  const LhtStats grown = StatsOf(t.get());
  ASSERT_GE(grown.sizeIndex, 5u);
  ASSERT_EQ(grown.capacity, LhtStrCapacityAt(grown.sizeIndex));

  int shrinks = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    const LhtStats before = StatsOf(t.get());
    ASSERT_EQ(LhtStrRemove(t.get(), keys[i]->c_str(), nullptr), kLhtOk);
    const LhtStats after = StatsOf(t.get());
    if (after.liveCount < before.lowWaterMark && before.sizeIndex >= 4) {
      ASSERT_EQ(after.sizeIndex, before.sizeIndex - 1) << i;
      ASSERT_EQ(after.capacity, LhtStrCapacityAt(before.sizeIndex - 1));
      ++shrinks;
      // Every remaining key survives the rehash.
      for (size_t j = i + 1; j < keys.size(); ++j) {
        ASSERT_EQ(LhtStrSearch(t.get(), keys[j]->c_str(), nullptr), kLhtOk) << j;
      }
    } else {
      ASSERT_EQ(after.sizeIndex, before.sizeIndex) << i;
    }
  }
  EXPECT_EQ(shrinks, static_cast<int>(grown.sizeIndex) - 3);
  EXPECT_EQ(StatsOf(t.get()).sizeIndex, 3u);  // never below index 3
}

TEST(StrHash, ChurnReusesDeletedEntriesInsteadOfGrowing) {
  Table t = NewTable();
  auto keys = MakeKeys("churn", 20000);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(LhtStrInsert(t.get(), keys[i]->c_str(), nullptr), kLhtOk);
  for (size_t i = 10; i < keys.size(); ++i) {
    ASSERT_EQ(LhtStrInsert(t.get(), keys[i]->c_str(), nullptr), kLhtOk);
    ASSERT_EQ(LhtStrRemove(t.get(), keys[i - 10]->c_str(), nullptr), kLhtOk);
  }
  const LhtStats s = StatsOf(t.get());
  EXPECT_EQ(s.liveCount, 10u);
  EXPECT_LE(s.capacity, LhtStrCapacityAt(3));
  // With deleted entries everywhere a miss must still end.
  EXPECT_EQ(LhtStrSearch(t.get(), "never-inserted", nullptr), kLhtErrAbsent);
  for (size_t i = keys.size() - 10; i < keys.size(); ++i) {
    EXPECT_EQ(LhtStrSearch(t.get(), keys[i]->c_str(), nullptr), kLhtOk);
  }
}

uint64_t FoldedHash(const char* key) {
  uint64_t h = 1469598103934665603ULL;
  for (; *key != '\0'; ++key) {
    const unsigned char c = static_cast<unsigned char>(*key);
    h = (h ^ static_cast<uint64_t>(c >= 'A' && c <= 'Z' ? c + 32 : c)) * 1099511628211ULL;
  }
  return h;
}

TEST(StrHash, CustomComparisonComesWithAMatchingHash) {
  LhtOptions o;
  o.compare = strcasecmp;
  EXPECT_EQ(LhtStrCreate(nullptr, &o), nullptr);  // a hash is required with it
  o.hash = FoldedHash;
  o.capacityHint = 5000;
  Table t(LhtStrCreate(nullptr, &o));
  ASSERT_NE(t, nullptr);
  EXPECT_GE(StatsOf(t.get()).capacity, 10000u);
  int v = 0;
  ASSERT_EQ(LhtStrInsert(t.get(), "o=Example", &v), kLhtOk);
  EXPECT_EQ(LhtStrInsert(t.get(), "O=EXAMPLE", nullptr), kLhtErrDuplicate);
  void* value = nullptr;
  ASSERT_EQ(LhtStrSearch(t.get(), "o=example", &value), kLhtOk);
  EXPECT_EQ(value, &v);
}

// An allocator that fails on request and counts what is outstanding.
struct TestHeap {
  int allocationsLeft = 1 << 30;
  bool failReleases = false;
  int outstanding = 0;

  static void* Allocate(void* c, size_t size) {
    auto* h = static_cast<TestHeap*>(c);
    if (h->allocationsLeft-- <= 0) return nullptr;
    ++h->outstanding;
    return std::malloc(size);
  }
  static int Release(void* c, void* block) {
    auto* h = static_cast<TestHeap*>(c);
    --h->outstanding;
    std::free(block);  // really released, but reported as failed on request
    return h->failReleases ? -1 : 0;
  }
};

TEST(StrHash, AllocationFailuresLeaveAValidTable) {
  TestHeap heap;
  const LhtAllocator allocator{TestHeap::Allocate, TestHeap::Release, &heap};
  LhtOptions o;
  o.allocator = &allocator;
  LhtStrTable* t = LhtStrCreate(nullptr, &o);
  ASSERT_NE(t, nullptr);
  auto keys = MakeKeys("x", 400);

  // Growth without memory: the insert fails, nothing already in is lost.
  const uint32_t capacity = StatsOf(t).capacity;
  size_t n = 0;
  heap.allocationsLeft = 0;
  int rc = kLhtOk;
  while (n < keys.size() && (rc = LhtStrInsert(t, keys[n]->c_str(), keys[n].get())) == kLhtOk) ++n;
  EXPECT_EQ(rc, kLhtErrNoMemory);
  EXPECT_EQ(StatsOf(t).lastError, 24);
  EXPECT_EQ(StatsOf(t).capacity, capacity);
  EXPECT_EQ(StatsOf(t).liveCount, n);
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(LhtStrSearch(t, keys[i]->c_str(), nullptr), kLhtOk);

  heap.allocationsLeft = 1 << 30;
  for (size_t i = n; i < keys.size(); ++i)
    ASSERT_EQ(LhtStrInsert(t, keys[i]->c_str(), nullptr), kLhtOk);

  // A shrink without memory: the removal still happens and is reported.
  heap.allocationsLeft = 0;
  const LhtStats big = StatsOf(t);
  for (size_t i = 0; i < keys.size() - 1; ++i)
    ASSERT_EQ(LhtStrRemove(t, keys[i]->c_str(), nullptr), kLhtOk);
  EXPECT_EQ(StatsOf(t).sizeIndex, big.sizeIndex);
  EXPECT_EQ(StatsOf(t).liveCount, 1u);
  EXPECT_EQ(LhtStrSearch(t, keys.back()->c_str(), nullptr), kLhtOk);

  // A release that fails is reported, and the table is still gone entirely.
  heap.failReleases = true;
  EXPECT_EQ(LhtStrDestroy(t, nullptr, nullptr), kLhtErrRelease);
  EXPECT_EQ(heap.outstanding, 0);
}

TEST(StrHash, CreateFailsCleanlyWithoutMemory) {
  for (int budget = 0; budget < 3; ++budget) {
    TestHeap heap;
    heap.allocationsLeft = budget;  // table record, page array, first page
    const LhtAllocator allocator{TestHeap::Allocate, TestHeap::Release, &heap};
    LhtOptions o;
    o.allocator = &allocator;
    EXPECT_EQ(LhtStrCreate(nullptr, &o), nullptr) << budget;
    EXPECT_EQ(heap.outstanding, 0) << budget;
  }
}

TEST(StrHash, ThreadsMayShareATable) {
  Table t = NewTable();
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::vector<std::vector<std::unique_ptr<std::string>>> keys;
  for (int i = 0; i < kThreads; ++i)
    keys.push_back(MakeKeys("t" + std::to_string(i) + "-", kPerThread));
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (auto& k : keys[i]) {
        ASSERT_EQ(LhtStrInsert(t.get(), k->c_str(), k.get()), kLhtOk);
        void* value = nullptr;
        ASSERT_EQ(LhtStrSearch(t.get(), k->c_str(), &value), kLhtOk);
        ASSERT_EQ(value, k.get());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(StatsOf(t.get()).liveCount, static_cast<uint32_t>(kThreads * kPerThread));
  for (auto& group : keys) {
    for (auto& k : group) EXPECT_EQ(LhtStrSearch(t.get(), k->c_str(), nullptr), kLhtOk);
  }
}

}  // namespace
