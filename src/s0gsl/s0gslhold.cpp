// Held batches of a source (s0gslhold.h).
#include "s0gslhold.h"

#include <utility>

#include "korvex/gslsfen.h"
#include "korvex/gsluassert.h"

namespace {

// Frees a chain of given-back batches; returns how many entries they held.
uint32_t FreeGivenBack(Entry* chain) {
  uint32_t freed = 0;
  while (chain != nullptr) {
    Entry* next = chain->prev;
    chain->prev = nullptr;
    freed += s0gslHCountEntries(chain);
    gslfenCEntryListFree(chain);
    chain = next;
  }
  return freed;
}

}  // namespace

uint32_t s0gslHCountEntries(const Entry* batch) {
  uint32_t n = 0;
  for (; batch != nullptr; batch = batch->next) ++n;
  return n;
}

bool s0gslHMakeRoom(S0gslHeldBatches* held, uint32_t bound, uint32_t batchEntries) {
  KORVEX_ASSERT(held != nullptr);
  KORVEX_ASSERT(batchEntries <= bound);
  GsluMutexLock g(&held->m);
  for (;;) {
    // Every batch held was made room for here, and none is larger than
    // the room made for it.
    KORVEX_ASSERT(held->entries <= bound);
    if (held->stop) return false;
    if (Entry* written = std::exchange(held->givenBack, nullptr)) {
      // Freed outside the lock: the writer gives back meanwhile.
      g.Unlock();
      const uint32_t freed = FreeGivenBack(written);
      g.Lock();
      KORVEX_ASSERT(freed <= held->entries);  // given back only what was held
      held->entries -= freed < held->entries ? freed : held->entries;
      continue;
    }
    if (held->entries + batchEntries <= bound) return true;
    held->m.Wait(&held->room);
  }
}

uint32_t s0gslHHold(S0gslHeldBatches* held, uint32_t entries) {
  KORVEX_ASSERT(held != nullptr);
  GsluMutexLock g(&held->m);
  return held->entries += entries;
}

void s0gslHGiveBack(S0gslHeldBatches* held, Entry* batch) {
  KORVEX_ASSERT(held != nullptr && batch != nullptr);
  {
    GsluMutexLock g(&held->m);
    batch->prev = held->givenBack;
    held->givenBack = batch;
  }
  held->room.notify_one();
}

void s0gslHStop(S0gslHeldBatches* held) {
  {
    GsluMutexLock g(&held->m);
    held->stop = true;
  }
  held->room.notify_all();
}

void s0gslHRelease(S0gslHeldBatches* held) {
  GsluMutexLock g(&held->m);
  FreeGivenBack(std::exchange(held->givenBack, nullptr));
  held->entries = 0;
  held->stop = false;
}
