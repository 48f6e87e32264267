// The entry hand-off ring: both sides of its protocol.
#include "s0gslring.h"

#include "korvex/gslu.h"
#include "korvex/gsluassert.h"
#include "korvex/gsluf.h"
#include "s0gslhold.h"
#include "s0gsljob.h"
#include "s0gslprog.h"

namespace s0gslring {
GsluMutex ldif_entry_mutex;
S0gslChunk* lentry[kRingSlots];
SltspsSemaphore slots_empty;
SltspsSemaphore slots_filled;
std::atomic<int32_t> finished{0};
GsluThreadService* ctx;
ReaderOutcome outcome;
std::atomic<int32_t> abandoned{0};
}  // namespace s0gslring

using namespace s0gslring;

namespace {

int32_t NextIndex(int32_t index) { return (index + 1) % kRingSlots; }

// A side's ring index: -1 before its first operation, then a slot.
[[maybe_unused]] bool RingIndexInRange(int32_t index) { return index >= -1 && index < kRingSlots; }

// The ring's lock as the analysis sees it.  The thread service's acquire and
// release report success always; the callers that test them anyway use the
// Try form.
void LockRing() KORVEX_ACQUIRE(ldif_entry_mutex) KORVEX_NO_THREAD_SAFETY_ANALYSIS {
  gslupmaMutexAcquire(nullptr, &ldif_entry_mutex);
}
bool TryLockRing() KORVEX_TRY_ACQUIRE(true, ldif_entry_mutex) KORVEX_NO_THREAD_SAFETY_ANALYSIS {
  return gslupmaMutexAcquire(nullptr, &ldif_entry_mutex) == GSL_SUCCESS;
}
bool UnlockRing() KORVEX_RELEASE(ldif_entry_mutex) KORVEX_NO_THREAD_SAFETY_ANALYSIS {
  return gslupmrMutexRelease(nullptr, &ldif_entry_mutex) == GSL_SUCCESS;
}

// The writer prints ring failures itself (the reader hands them on).
gslstatus WriterFailure(uint32_t message) {
  s0gslPrintMessage(nullptr, message);
  return message;
}

}  // namespace

// No other thread runs (the lock may not even be initialised yet).
void s0gslZRingReset() KORVEX_NO_THREAD_SAFETY_ANALYSIS {
  for (S0gslChunk*& slot : lentry) slot = nullptr;
  finished.store(0);
  outcome = ReaderOutcome{};
  abandoned.store(0);
}

gslstatus s0gslRingCreate(GsluContext* runtime) {
  runtime = gsluResolveContext(runtime);
  ctx = runtime != nullptr ? runtime->threadContext : nullptr;
  if (sltspsinit(ctx, &slots_empty, kRingSlots) != 0) return kMsgSemaphoreCreate;
  if (sltspsinit(ctx, &slots_filled, 0) != 0) {
    sltspsdestroy(ctx, &slots_empty);
    return kMsgSemaphoreCreate;
  }
  return gslupmiMutexInitialize(runtime, &ldif_entry_mutex);
}

gslstatus s0gslRingDestroy() {
  const int empty = sltspsdestroy(ctx, &slots_empty);
  const int filled = sltspsdestroy(ctx, &slots_filled);
  return empty != 0 || filled != 0 ? kMsgSemaphoreDestroy : GSL_SUCCESS;
}

gslstatus s0gslQQueueBatch(int32_t* ringIndex, S0gslChunk* chunk) {
  KORVEX_ASSERT(ringIndex != nullptr && RingIndexInRange(*ringIndex));
  KORVEX_ASSERT(chunk != nullptr);
  if (abandoned.load() != 0) return GSL_ABANDONED;
  if (sltspswait(ctx, &slots_empty) != 0) return kMsgRingWait;
  if (abandoned.load() != 0) return GSL_ABANDONED;
  // The thread service's lock and unlock cannot fail; were they to, the
  // reader would go on without the lock as it always has.
  LockRing();
  // A slot is free: slots_empty said so, and only this side fills slots.
  int32_t index = NextIndex(*ringIndex);
  while (lentry[index] != nullptr) {
    index = NextIndex(index);
    KORVEX_ASSERT(index != NextIndex(*ringIndex));  // not all ten are full
  }
  lentry[index] = chunk;
  *ringIndex = index;
  UnlockRing();
  return sltspspost(ctx, &slots_filled) == 0 ? GSL_SUCCESS : kMsgRingPost;
}

gslstatus s0gslFFinishReading(ReaderOutcome result) {
  outcome = result;
  [[maybe_unused]] const int32_t wasFinished = finished.exchange(1);
  KORVEX_ASSERT(wasFinished == 0);
  return sltspspost(ctx, &slots_filled) == 0 ? GSL_SUCCESS : kMsgRingPost;
}

gslstatus s0gslTTakeBatch(int32_t* ringIndex, S0gslChunk** chunk, bool* last) {
  KORVEX_ASSERT(ringIndex != nullptr && RingIndexInRange(*ringIndex));
  KORVEX_ASSERT(chunk != nullptr && last != nullptr);
  *chunk = nullptr;
  *last = false;
  if (sltspswait(ctx, &slots_filled) != 0) return WriterFailure(kMsgRingWait);
  if (!TryLockRing()) return WriterFailure(kMsgRingLock);
  int32_t index = NextIndex(*ringIndex);
  bool lastPass = finished.load() != 0;
  for (int32_t probes = 0; probes < kRingSlots; ++probes, index = NextIndex(index)) {
    if (lentry[index] != nullptr) {
      *chunk = lentry[index];
      lentry[index] = nullptr;
      *ringIndex = index;
      lastPass = false;
      break;
    }
  }
  if (!UnlockRing()) {
    // The chunk was taken out of the ring: it is the caller's to give back.
    return WriterFailure(kMsgRingUnlock);
  }
  if (sltspspost(ctx, &slots_empty) != 0) return WriterFailure(kMsgRingPost);
  *last = lastPass;
  return GSL_SUCCESS;
}

void s0gslWReturnBatch(S0gslChunk* chunk) {
  if (chunk != nullptr) s0gslHGiveBack(chunk);
}

void s0gslRingAbandon() {
  abandoned.store(1);
  int32_t index = -1;
  for (;;) {
    S0gslChunk* chunk = nullptr;
    bool last = false;
    const gslstatus st = s0gslTTakeBatch(&index, &chunk, &last);
    s0gslWReturnBatch(chunk);
    if (st != GSL_SUCCESS || last) break;
  }
}
