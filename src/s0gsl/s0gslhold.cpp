// Held batches of a source (s0gslhold.h).
#include "s0gslhold.h"

#include <utility>

#include "korvex/gslsfen.h"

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
  std::unique_lock<std::mutex> g(held->m);
  for (;;) {
    if (held->stop) return false;
    if (Entry* written = std::exchange(held->givenBack, nullptr)) {
      // Freed outside the lock: the writer gives back meanwhile.
      g.unlock();
      const uint32_t freed = FreeGivenBack(written);
      g.lock();
      held->entries -= freed < held->entries ? freed : held->entries;
      continue;
    }
    if (held->entries + batchEntries <= bound) return true;
    held->room.wait(g);
  }
}

uint32_t s0gslHHold(S0gslHeldBatches* held, uint32_t entries) {
  std::lock_guard<std::mutex> g(held->m);
  return held->entries += entries;
}

void s0gslHGiveBack(S0gslHeldBatches* held, Entry* batch) {
  {
    std::lock_guard<std::mutex> g(held->m);
    batch->prev = held->givenBack;
    held->givenBack = batch;
  }
  held->room.notify_one();
}

void s0gslHStop(S0gslHeldBatches* held) {
  {
    std::lock_guard<std::mutex> g(held->m);
    held->stop = true;
  }
  held->room.notify_all();
}

void s0gslHRelease(S0gslHeldBatches* held) {
  std::lock_guard<std::mutex> g(held->m);
  FreeGivenBack(std::exchange(held->givenBack, nullptr));
  held->entries = 0;
  held->stop = false;
}
