// The chunks of a batch source (s0gslhold.h).
#include "s0gslhold.h"

#include <new>
#include <utility>

#include "korvex/gsluassert.h"
#include "s0gslfmt.h"

namespace {

void FreeChain(S0gslChunk* chain) {
  while (chain != nullptr) delete std::exchange(chain, chain->next);
}

}  // namespace

S0gslChunkHome* s0gslHNew(uint32_t bound) {
  KORVEX_ASSERT(bound >= 1);
  auto* home = new (std::nothrow) S0gslChunkHome;
  if (home != nullptr) home->bound = bound;
  return home;
}

S0gslChunk* s0gslHTakeChunk(S0gslChunkHome* home, uint32_t* outNow) {
  KORVEX_ASSERT(home != nullptr);
  GsluMutexLock g(&home->m);
  KORVEX_ASSERT(!home->closed);
  for (;;) {
    // Every chunk was made here within the bound, and given back at most once.
    KORVEX_ASSERT(home->out <= home->made && home->made <= home->bound);
    if (home->stop) return nullptr;
    S0gslChunk* chunk = home->spare;
    if (chunk != nullptr) {
      home->spare = chunk->next;
    } else if (home->made < home->bound) {
      chunk = new (std::nothrow) S0gslChunk;
      if (chunk == nullptr) return nullptr;
      chunk->home = home;
      ++home->made;
    } else {
      home->m.Wait(&home->room);
      continue;
    }
    chunk->next = nullptr;
    ++home->out;
    if (outNow != nullptr) *outNow = home->out;
    g.Unlock();
    // Emptied outside the lock: a large buffer freed here is the source's.
    s0gslFClear(chunk);
    return chunk;
  }
}

void s0gslHGiveBack(S0gslChunk* chunk) {
  KORVEX_ASSERT(chunk != nullptr && chunk->home != nullptr);
  S0gslChunkHome* home = chunk->home;
  bool last = false;
  {
    GsluMutexLock g(&home->m);
    KORVEX_ASSERT(home->out > 0);
    --home->out;
    if (home->closed) {
      --home->made;
      last = home->out == 0;
    } else {
      chunk->next = home->spare;
      home->spare = chunk;
      chunk = nullptr;
      // Under the lock: once it is released the source may close the
      // home and free it.
      home->room.notify_one();
    }
  }
  if (chunk == nullptr) return;
  // The source has ended: nobody waits for the chunk any more.
  delete chunk;
  if (last) delete home;
}

void s0gslHStop(S0gslChunkHome* home) {
  {
    GsluMutexLock g(&home->m);
    home->stop = true;
  }
  home->room.notify_all();
}

void s0gslHClose(S0gslChunkHome* home) {
  if (home == nullptr) return;
  S0gslChunk* spare = nullptr;
  bool none = false;
  {
    GsluMutexLock g(&home->m);
    KORVEX_ASSERT(!home->closed);
    home->closed = true;
    spare = std::exchange(home->spare, nullptr);
    for (S0gslChunk* c = spare; c != nullptr; c = c->next) --home->made;
    KORVEX_ASSERT(home->made == home->out);
    none = home->out == 0;
  }
  FreeChain(spare);
  if (none) delete home;
}
