// The entry hand-off ring: both sides of its protocol.
#include "s0gslring.h"

#include "korvex/gslsfen.h"
#include "korvex/gslu.h"
#include "korvex/gsluassert.h"
#include "korvex/gsluf.h"
#include "s0gsljob.h"
#include "s0gslprog.h"

namespace s0gslring {
GsluMutex ldif_entry_mutex;
Entry* lentry[kRingSlots];
SltspsSemaphore slots_empty;
SltspsSemaphore slots_filled;
std::atomic<int32_t> finished{0};
GsluThreadService* ctx;
ReaderOutcome outcome;
std::atomic<int32_t> abandoned{0};
Entry* returned = nullptr;
}  // namespace s0gslring

namespace {
S0gslBatchReturn g_returnTo KORVEX_GUARDED_BY(s0gslring::ldif_entry_mutex){};
}  // namespace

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

// Frees a chain of batches handed back (first entries linked through prev).
void FreeReturnedChain(Entry* chain) {
  while (chain != nullptr) {
    Entry* next = chain->prev;
    chain->prev = nullptr;
    gslfenCEntryListFree(chain);
    chain = next;
  }
}

// The writer prints ring failures itself (the reader hands them on).
gslstatus WriterFailure(uint32_t message) {
  s0gslPrintMessage(nullptr, message);
  return message;
}

}  // namespace

// No other thread runs (the lock may not even be initialised yet).
void s0gslZRingReset() KORVEX_NO_THREAD_SAFETY_ANALYSIS {
  for (Entry*& slot : lentry) slot = nullptr;
  FreeReturnedChain(returned);
  returned = nullptr;
  g_returnTo = S0gslBatchReturn{};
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

gslstatus s0gslQQueueBatch(int32_t* ringIndex, Entry* batch) {
  KORVEX_ASSERT(ringIndex != nullptr && RingIndexInRange(*ringIndex));
  KORVEX_ASSERT(batch != nullptr);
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
  lentry[index] = batch;
  *ringIndex = index;
  Entry* written = returned;
  returned = nullptr;
  UnlockRing();
  const bool posted = sltspspost(ctx, &slots_filled) == 0;
  // The writer has its next batch; free what it has written meanwhile.
  FreeReturnedChain(written);
  return posted ? GSL_SUCCESS : kMsgRingPost;
}

gslstatus s0gslFFinishReading(ReaderOutcome result) {
  outcome = result;
  [[maybe_unused]] const int32_t wasFinished = finished.exchange(1);
  KORVEX_ASSERT(wasFinished == 0);
  return sltspspost(ctx, &slots_filled) == 0 ? GSL_SUCCESS : kMsgRingPost;
}

gslstatus s0gslTTakeBatch(int32_t* ringIndex, Entry** batch, bool* last) {
  KORVEX_ASSERT(ringIndex != nullptr && RingIndexInRange(*ringIndex));
  KORVEX_ASSERT(batch != nullptr && last != nullptr);
  *batch = nullptr;
  *last = false;
  if (sltspswait(ctx, &slots_filled) != 0) return WriterFailure(kMsgRingWait);
  if (!TryLockRing()) return WriterFailure(kMsgRingLock);
  int32_t index = NextIndex(*ringIndex);
  bool lastPass = finished.load() != 0;
  for (int32_t probes = 0; probes < kRingSlots; ++probes, index = NextIndex(index)) {
    if (lentry[index] != nullptr) {
      *batch = lentry[index];
      lentry[index] = nullptr;
      *ringIndex = index;
      lastPass = false;
      break;
    }
  }
  if (!UnlockRing()) {
    // The batch was taken out of the ring: it is the caller's to free.
    return WriterFailure(kMsgRingUnlock);
  }
  if (sltspspost(ctx, &slots_empty) != 0) return WriterFailure(kMsgRingPost);
  *last = lastPass;
  return GSL_SUCCESS;
}

void s0gslWReturnBatch(Entry* batch) {
  if (batch == nullptr) return;
  if (!TryLockRing()) {
    gslfenCEntryListFree(batch);
    return;
  }
  if (g_returnTo.give != nullptr) {
    g_returnTo.give(g_returnTo.state, batch);
  } else {
    batch->prev = returned;
    returned = batch;
  }
  UnlockRing();
}

void s0gslRingSetReturn(S0gslBatchReturn target) {
  LockRing();
  g_returnTo = target;
  UnlockRing();
}

void s0gslWFreeReturned() {
  LockRing();
  Entry* chain = returned;
  returned = nullptr;
  UnlockRing();
  FreeReturnedChain(chain);
}

void s0gslRingAbandon() {
  abandoned.store(1);
  int32_t index = -1;
  for (;;) {
    Entry* batch = nullptr;
    bool last = false;
    const gslstatus st = s0gslTTakeBatch(&index, &batch, &last);
    s0gslWReturnBatch(batch);
    if (st != GSL_SUCCESS || last) break;
  }
  s0gslWFreeReturned();
}
