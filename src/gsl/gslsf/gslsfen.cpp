// Entries and entry lists: release, and the blocks of packed entries.
#include "korvex/gslsfen.h"

#include <cstdint>
#include <cstring>

#include "korvex/gslum.h"

namespace {

// An export's entry (ten attributes of about 230 bytes each, their values
// and DN) mostly fits one block of this size; a malloc chunk of 4 KiB.
constexpr size_t kPackBlockSize = 4096 - 16;

size_t Aligned(size_t n) { return (n + kEntryPackAlign - 1) & ~(kEntryPackAlign - 1); }

unsigned char* Data(EntryPack* block) { return reinterpret_cast<unsigned char*>(block + 1); }

// A reading thread makes and frees its entries by the hundred, a batch at
// a time: the blocks of the common size it frees wait here for its next
// entries instead of going back to malloc, which serves requests of this
// size from its slower bins.  Each thread has its own; at most
// kCachedPackBlocks of them (1 MiB) are kept.
constexpr uint32_t kCachedPackBlocks = 256;

struct BlockCache {
  EntryPack* blocks[kCachedPackBlocks];
  uint32_t count = 0;
  ~BlockCache() {
    while (count > 0) gslumfFree(nullptr, blocks[--count]);
  }
};
thread_local BlockCache t_blockCache;

bool IsCommonBlock(const EntryPack* block) {
  return block->capacity == kPackBlockSize - sizeof(EntryPack);
}

void FreeBlock(EntryPack* block) {
  BlockCache& cache = t_blockCache;
  if (IsCommonBlock(block) && cache.count < kCachedPackBlocks) {
    cache.blocks[cache.count++] = block;
    return;
  }
  gslumfFree(nullptr, block);
}

EntryPack* NewBlock(size_t atLeast, EntryPack* previous) {
  const size_t header = sizeof(EntryPack);
  size_t size = kPackBlockSize;
  if (atLeast > size - header) {
    if (atLeast > SIZE_MAX - header) return nullptr;
    size = header + atLeast;
  }
  EntryPack* block = nullptr;
  BlockCache& cache = t_blockCache;
  if (size == kPackBlockSize && cache.count > 0) {
    block = cache.blocks[--cache.count];
  } else {
    block = static_cast<EntryPack*>(gslummMalloc(nullptr, size));
  }
  if (block == nullptr) return nullptr;
  block->previous = previous;
  block->used = 0;
  block->capacity = size - header;
  return block;
}

}  // namespace

Entry* gslfenNewPackedEntry() {
  EntryPack* block = NewBlock(sizeof(Entry), nullptr);
  if (block == nullptr) return nullptr;
  auto* e = reinterpret_cast<Entry*>(Data(block));
  std::memset(static_cast<void*>(e), 0, sizeof *e);
  block->used = Aligned(sizeof(Entry));
  e->entryId = -1;
  e->pack = block;
  return e;
}

void* gslfenEntryAllocateMore(Entry* entry, size_t size) {
  if (entry == nullptr || entry->pack == nullptr) return gslummMalloc(nullptr, size);
  EntryPack* grown = NewBlock(size, entry->pack);
  if (grown == nullptr) return nullptr;
  entry->pack = grown;
  return gslfenEntryAllocate(entry, size);
}

char* gslfenEntryCopyText(Entry* entry, const char* text, size_t length) {
  if (length == SIZE_MAX) return nullptr;
  auto* copy = static_cast<char*>(gslfenEntryAllocate(entry, length + 1));
  if (copy == nullptr) return nullptr;
  if (length > 0) std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

void gslfenCEntryFree(Entry* entry) {
  if (entry == nullptr) return;
  if (entry->pack != nullptr) {
    // The entry lives in the first block: read nothing of it after that.
    for (EntryPack* block = entry->pack; block != nullptr;) {
      EntryPack* previous = block->previous;
      FreeBlock(block);
      block = previous;
    }
    return;
  }
  if (entry->dn != nullptr) gslumfFree(nullptr, entry->dn);
  if (entry->ndn != nullptr) gslumfFree(nullptr, entry->ndn);
  for (Attribute* a = entry->attrs; a != nullptr;) {
    Attribute* next = a->next;
    gslfatAAttrFree(a);
    a = next;
  }
  gslumfFree(nullptr, entry);
}

void gslfenCEntryListFree(Entry* first) {
  while (first != nullptr) {
    Entry* next = first->next;
    gslfenCEntryFree(first);
    first = next;
  }
}
