// String hash tables: open addressing with linear probing over prime
// capacities, entries kept in fixed-size pages.
//
// Invariants, kept under the table's mutex:
//   - liveCount + deletedCount < capacity / 2 + 1 after every insert, so at
//     least half the entries are empty and every probe ends at one;
//   - every occupied entry holds the 32-bit hash of its key, so rehashing
//     never reads a key and probes compare the hash before the key;
//   - capacity == kPrimes[sizeIndex]; the last page holds
//     capacity - (pageCount - 1) * kEntriesPerPage entries.
#include "korvex/lht.h"

#include <cstring>
#include <new>

#include "korvex/gslu.h"
#include "korvex/gslum.h"
#include "korvex/gslup.h"

namespace {

constexpr uint8_t kEmpty = 0;
constexpr uint8_t kDeleted = 4;
constexpr uint8_t kOccupied = 8;

// Pages keep every allocation modest however large a table grows; a power of
// two makes the page and slot of an index a shift and a mask.
constexpr uint32_t kPageShift = 10;
constexpr uint32_t kEntriesPerPage = 1u << kPageShift;

// Capacities: each the first prime above twice the one before.
constexpr uint32_t kPrimes[] = {11,        23,        47,        97,        197,      397,
                                797,       1597,      3203,      6421,      12853,    25717,
                                51437,     102877,    205759,    411527,    823117,   1646237,
                                3292489,   6584983,   13169977,  26339969,  52679969, 105359939,
                                210719881, 421439783, 842879579, 1685759167};
constexpr uint32_t kPrimeCount = sizeof kPrimes / sizeof kPrimes[0];

constexpr bool IsPrime(uint32_t n) {
  if (n < 2) return false;
  for (uint32_t d = 2; d <= n / d; ++d) {
    if (n % d == 0) return false;
  }
  return true;
}
constexpr bool AllPrimeAndAscending() {
  for (uint32_t i = 0; i < kPrimeCount; ++i) {
    if (!IsPrime(kPrimes[i]) || (i > 0 && kPrimes[i] <= kPrimes[i - 1])) return false;
  }
  return true;
}
static_assert(AllPrimeAndAscending(), "capacities must be ascending primes");

// A table made without a hint starts here (47 entries: 23 keys before it grows).
constexpr uint32_t kDefaultSizeIndex = 2;
// Removal never shrinks a table below this size index minus one.
constexpr uint32_t kMinShrinkIndex = 4;
// A removal that leaves fewer live entries than capacity / kLowWaterDivisor
// shrinks the table; after the shrink the load is below a quarter, far from
// the growth threshold of a half, so the table does not swing back and forth.
constexpr uint32_t kLowWaterDivisor = 8;

// Error numbers of the table facility's recorder.
constexpr int kRecRelease = 9;
constexpr int kRecInUse = 18;
constexpr int kRecNoMemory = 24;
constexpr int kRecAbsent = 27;

// A fast 64-bit string hash: eight bytes a step, then a full avalanche, so
// the high bits used to pick an entry depend on every byte.
inline uint64_t Rotl(uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }
inline uint64_t Avalanche(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}
uint64_t HashExact(const char* key) {
  const size_t length = std::strlen(key);
  const auto* p = reinterpret_cast<const unsigned char*>(key);
  uint64_t h = 0x9e3779b97f4a7c15ULL ^ (length * 0x87c37b91114253d5ULL);
  size_t n = length;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = Rotl(h ^ (w * 0x87c37b91114253d5ULL), 31) * 0x4cf5ad432745937fULL;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, p, n);
  h = Rotl(h ^ (tail * 0x87c37b91114253d5ULL), 31) * 0x4cf5ad432745937fULL;
  return Avalanche(h);
}

struct Entry {
  const char* key;
  void* value;
  uint32_t hash;
  uint8_t state;
};

// Maps a 32-bit hash onto [0, capacity) without a division.
inline uint32_t HomeIndex(uint32_t hash, uint32_t capacity) {
  return static_cast<uint32_t>((static_cast<uint64_t>(hash) * capacity) >> 32);
}

void* HeapAllocate(void* context, size_t size) {
  return gslummMalloc(static_cast<GsluContext*>(context), size);
}
int HeapRelease(void* context, void* block) {
  return static_cast<int>(gslumfFree(static_cast<GsluContext*>(context), block));
}

}  // namespace

struct LhtStrTable {
  Entry** pages;
  uint32_t pageCount;
  uint32_t entriesPerPage;  // in every page but the last
  uint32_t entriesInLastPage;
  uint32_t liveCount;
  uint32_t deletedCount;
  uint32_t sizeIndex;
  uint32_t lowWaterMark;
  uint32_t inUse;
  GsluMutex mutex;
  LhtAllocator allocator;      // memory context
  int lastError;               // error recorder
  LhtCompareFunction compare;  // null: strcmp
  LhtHashFunction hash;
  GsluContext* ctx;

  uint32_t Capacity() const { return kPrimes[sizeIndex]; }
  Entry& At(uint32_t i) const { return pages[i >> kPageShift][i & (kEntriesPerPage - 1)]; }
  bool SameKey(const char* a, const char* b) const {
    return compare == nullptr ? std::strcmp(a, b) == 0 : compare(a, b) == 0;
  }
  uint32_t HashOf(const char* key) const {
    return static_cast<uint32_t>((hash == nullptr ? HashExact(key) : Avalanche(hash(key))) >> 32);
  }
};

namespace {

// Holds a table's mutex for a scope.
class TableLock {
 public:
  explicit TableLock(LhtStrTable* t) : t_(t) { gslupmaMutexAcquire(t_->ctx, &t_->mutex); }
  ~TableLock() { gslupmrMutexRelease(t_->ctx, &t_->mutex); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  LhtStrTable* t_;
};

int Fail(LhtStrTable* t, int recorded, int status) {
  t->lastError = recorded;
  return status;
}

// Index of the occupied entry holding key, or -1.
int64_t Find(const LhtStrTable* t, const char* key, uint32_t hash) {
  const uint32_t capacity = t->Capacity();
  for (uint32_t i = HomeIndex(hash, capacity);; i = (i + 1 == capacity) ? 0 : i + 1) {
    const Entry& e = t->At(i);
    if (e.state == kEmpty) return -1;
    if (e.state == kOccupied && e.hash == hash && t->SameKey(e.key, key)) return i;
  }
}

// The pages for a capacity, zero-filled (all empty), or false.
bool AllocatePages(LhtAllocator& a, uint32_t capacity, Entry*** pagesOut, uint32_t* pageCountOut) {
  const uint32_t pageCount = (capacity + kEntriesPerPage - 1) / kEntriesPerPage;
  auto** pages = static_cast<Entry**>(a.allocate(a.context, pageCount * sizeof(Entry*)));
  if (pages == nullptr) return false;
  for (uint32_t p = 0; p < pageCount; ++p) {
    const uint32_t entries = p + 1 < pageCount ? kEntriesPerPage : capacity - p * kEntriesPerPage;
    pages[p] = static_cast<Entry*>(a.allocate(a.context, entries * sizeof(Entry)));
    if (pages[p] == nullptr) {
      while (p-- > 0) a.release(a.context, pages[p]);
      a.release(a.context, pages);
      return false;
    }
    std::memset(static_cast<void*>(pages[p]), 0, entries * sizeof(Entry));
  }
  *pagesOut = pages;
  *pageCountOut = pageCount;
  return true;
}

// Releases pages and the page array; false when any release failed (all are
// still attempted).
bool ReleasePages(LhtAllocator& a, Entry** pages, uint32_t pageCount) {
  bool ok = true;
  for (uint32_t p = 0; p < pageCount; ++p) {
    if (pages[p] != nullptr && a.release(a.context, pages[p]) != 0) ok = false;
  }
  if (a.release(a.context, pages) != 0) ok = false;
  return ok;
}

void SetGeometry(LhtStrTable* t, uint32_t sizeIndex, Entry** pages, uint32_t pageCount) {
  const uint32_t capacity = kPrimes[sizeIndex];
  t->pages = pages;
  t->pageCount = pageCount;
  t->entriesPerPage = kEntriesPerPage;
  t->entriesInLastPage = capacity - (pageCount - 1) * kEntriesPerPage;
  t->sizeIndex = sizeIndex;
  t->lowWaterMark = capacity / kLowWaterDivisor;
}

// Moves every live pair into a table of the capacity at sizeIndex, dropping
// deleted entries.  On failure the table is unchanged.
int Rehash(LhtStrTable* t, uint32_t sizeIndex) {
  Entry** pages = nullptr;
  uint32_t pageCount = 0;
  if (!AllocatePages(t->allocator, kPrimes[sizeIndex], &pages, &pageCount)) {
    return Fail(t, kRecNoMemory, kLhtErrNoMemory);
  }
  Entry** oldPages = t->pages;
  const uint32_t oldPageCount = t->pageCount;
  const uint32_t oldCapacity = t->Capacity();
  SetGeometry(t, sizeIndex, pages, pageCount);
  const uint32_t capacity = t->Capacity();
  for (uint32_t i = 0; i < oldCapacity; ++i) {
    const Entry& e = oldPages[i >> kPageShift][i & (kEntriesPerPage - 1)];
    if (e.state != kOccupied) continue;
    uint32_t j = HomeIndex(e.hash, capacity);
    while (t->At(j).state != kEmpty) j = (j + 1 == capacity) ? 0 : j + 1;
    t->At(j) = e;
  }
  t->deletedCount = 0;
  if (!ReleasePages(t->allocator, oldPages, oldPageCount)) t->lastError = kRecRelease;
  return kLhtOk;
}

// True when one more entry would leave fewer than half the entries empty.
bool NeedsRoom(const LhtStrTable* t) {
  return static_cast<uint64_t>(t->liveCount + t->deletedCount + 1) * 2 > t->Capacity();
}

// Makes room for one more key: a larger table when the live pairs need it,
// else the same size cleared of deleted entries.
int MakeRoom(LhtStrTable* t) {
  const bool crowded = static_cast<uint64_t>(t->liveCount + 1) * 4 > t->Capacity();
  if (!crowded) return Rehash(t, t->sizeIndex);
  if (t->sizeIndex + 1 < kPrimeCount) return Rehash(t, t->sizeIndex + 1);
  return Fail(t, kRecNoMemory, kLhtErrNoMemory);  // the largest table is full
}

uint32_t SizeIndexForHint(uint32_t hint) {
  if (hint == 0) return kDefaultSizeIndex;
  for (uint32_t i = 0; i < kPrimeCount; ++i) {
    if (kPrimes[i] / 2 >= hint) return i;
  }
  return kPrimeCount - 1;
}

}  // namespace

uint32_t LhtStrCapacityAt(uint32_t sizeIndex) {
  return sizeIndex < kPrimeCount ? kPrimes[sizeIndex] : 0;
}

LhtStrTable* LhtStrCreate(GsluContext* ctx, const LhtOptions* options) {
  const LhtOptions defaults;
  const LhtOptions& o = options != nullptr ? *options : defaults;
  // A custom comparison with the exact hash would miss keys that compare
  // equal but differ in bytes.
  if (o.compare != nullptr && o.hash == nullptr) return nullptr;
  ctx = gsluResolveContext(ctx);
  LhtAllocator allocator =
      o.allocator != nullptr ? *o.allocator : LhtAllocator{HeapAllocate, HeapRelease, ctx};
  if (allocator.allocate == nullptr || allocator.release == nullptr) return nullptr;

  void* block = allocator.allocate(allocator.context, sizeof(LhtStrTable));
  if (block == nullptr) return nullptr;
  auto* t = new (block) LhtStrTable{};
  t->allocator = allocator;
  t->compare = o.compare;
  t->hash = o.hash;
  t->ctx = ctx;
  const uint32_t sizeIndex = SizeIndexForHint(o.capacityHint);
  Entry** pages = nullptr;
  uint32_t pageCount = 0;
  if (!AllocatePages(t->allocator, kPrimes[sizeIndex], &pages, &pageCount)) {
    allocator.release(allocator.context, block);
    return nullptr;
  }
  SetGeometry(t, sizeIndex, pages, pageCount);
  if (gslupmiMutexInitialize(ctx, &t->mutex) != GSL_SUCCESS) {
    ReleasePages(t->allocator, pages, pageCount);
    allocator.release(allocator.context, block);
    return nullptr;
  }
  return t;
}

int LhtStrInsert(LhtStrTable* table, const char* key, void* value) {
  if (table == nullptr) return kLhtErrNoTable;
  if (key == nullptr) return kLhtErrBadArgument;
  const uint32_t hash = table->HashOf(key);
  TableLock lock(table);
  if (Find(table, key, hash) >= 0) return kLhtErrDuplicate;
  if (NeedsRoom(table)) {
    if (const int rc = MakeRoom(table); rc < 0) return rc;
  }
  // The first deleted or empty entry of the probe sequence takes the pair.
  const uint32_t capacity = table->Capacity();
  uint32_t i = HomeIndex(hash, capacity);
  while (table->At(i).state == kOccupied) i = (i + 1 == capacity) ? 0 : i + 1;
  Entry& e = table->At(i);
  if (e.state == kDeleted) --table->deletedCount;
  e = Entry{key, value, hash, kOccupied};
  ++table->liveCount;
  return kLhtOk;
}

int LhtStrSearch(LhtStrTable* table, const char* key, void** value) {
  if (table == nullptr) return kLhtErrNoTable;
  if (key == nullptr) return kLhtErrBadArgument;
  const uint32_t hash = table->HashOf(key);
  TableLock lock(table);
  const int64_t i = Find(table, key, hash);
  // A miss is an ordinary answer here (schema lookups test names this way),
  // so it is not recorded as an error.
  if (i < 0) return kLhtErrAbsent;
  if (value != nullptr) *value = table->At(static_cast<uint32_t>(i)).value;
  return kLhtOk;
}

int LhtStrRemove(LhtStrTable* table, const char* key, void** value) {
  if (table == nullptr) return kLhtErrNoTable;
  if (key == nullptr) return kLhtErrBadArgument;
  const uint32_t hash = table->HashOf(key);
  TableLock lock(table);
  if (table->inUse != 0) return Fail(table, kRecInUse, kLhtErrInUse);
  const int64_t i = table->liveCount == 0 ? -1 : Find(table, key, hash);
  if (i < 0) return Fail(table, kRecAbsent, kLhtErrAbsent);
  Entry& e = table->At(static_cast<uint32_t>(i));
  if (value != nullptr) *value = e.value;
  e = Entry{nullptr, nullptr, 0, kDeleted};
  --table->liveCount;
  ++table->deletedCount;
  if (table->liveCount < table->lowWaterMark && table->sizeIndex >= kMinShrinkIndex) {
    // A shrink that finds no memory leaves a larger, still valid table; the
    // removal itself has happened and is reported as such.
    (void)Rehash(table, table->sizeIndex - 1);
  }
  return kLhtOk;
}

int LhtStrDestroy(LhtStrTable* table, LhtVisitFunction visit, void* context) {
  if (table == nullptr) return kLhtErrNoTable;
  {
    TableLock lock(table);
    if (table->inUse != 0) return Fail(table, kRecInUse, kLhtErrInUse);
    if (visit != nullptr) {
      for (uint32_t p = 0; p < table->pageCount; ++p) {
        const uint32_t entries =
            p + 1 < table->pageCount ? table->entriesPerPage : table->entriesInLastPage;
        for (uint32_t s = 0; s < entries; ++s) {
          const Entry& e = table->pages[p][s];
          if (e.state != kOccupied) continue;
          if (const int rc = visit(context, e.key, e.value); rc < 0) {
            return Fail(table, kRecRelease, rc);
          }
        }
      }
    }
  }
  LhtAllocator allocator = table->allocator;
  bool released = ReleasePages(allocator, table->pages, table->pageCount);
  gslupmdMutexDestroy(table->ctx, &table->mutex);
  table->~LhtStrTable();
  if (allocator.release(allocator.context, table) != 0) released = false;
  return released ? kLhtOk : kLhtErrRelease;
}

int LhtStrHold(LhtStrTable* table) {
  if (table == nullptr) return kLhtErrNoTable;
  TableLock lock(table);
  ++table->inUse;
  return kLhtOk;
}

int LhtStrUnhold(LhtStrTable* table) {
  if (table == nullptr) return kLhtErrNoTable;
  TableLock lock(table);
  if (table->inUse == 0) return kLhtErrBadArgument;
  --table->inUse;
  return kLhtOk;
}

int LhtStrStats(LhtStrTable* table, LhtStats* stats) {
  if (table == nullptr) return kLhtErrNoTable;
  if (stats == nullptr) return kLhtErrBadArgument;
  TableLock lock(table);
  *stats = LhtStats{table->Capacity(),   table->sizeIndex, table->liveCount, table->deletedCount,
                    table->lowWaterMark, table->inUse,     table->lastError};
  return kLhtOk;
}
