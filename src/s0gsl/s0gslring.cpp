// The entry hand-off ring: both sides of its protocol.
#include "s0gslring.h"

#include "korvex/gslsfen.h"
#include "korvex/gslu.h"
#include "korvex/gsluf.h"
#include "s0gsljob.h"
#include "s0gslprog.h"

namespace s0gslring {
Entry* lentry[kRingSlots];
SltspsSemaphore slots_empty;
SltspsSemaphore slots_filled;
GsluMutex ldif_entry_mutex;
std::atomic<int32_t> finished{0};
GsluThreadService* ctx;
ReaderOutcome outcome;
std::atomic<int32_t> abandoned{0};
Entry* returned = nullptr;
}  // namespace s0gslring

namespace {
// Under ldif_entry_mutex once the threads run.
S0gslBatchReturn g_returnTo{};
}  // namespace

using namespace s0gslring;

namespace {

int32_t NextIndex(int32_t index) { return (index + 1) % kRingSlots; }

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

void s0gslZRingReset() {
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
  if (abandoned.load() != 0) return GSL_ABANDONED;
  if (sltspswait(ctx, &slots_empty) != 0) return kMsgRingWait;
  if (abandoned.load() != 0) return GSL_ABANDONED;
  // The thread service's lock and unlock cannot fail; were they to, the
  // reader would go on without the lock as it always has.
  gslupmaMutexAcquire(nullptr, &ldif_entry_mutex);
  // A slot is free: slots_empty said so, and only this side fills slots.
  int32_t index = NextIndex(*ringIndex);
  while (lentry[index] != nullptr) index = NextIndex(index);
  lentry[index] = batch;
  *ringIndex = index;
  Entry* written = returned;
  returned = nullptr;
  gslupmrMutexRelease(nullptr, &ldif_entry_mutex);
  const bool posted = sltspspost(ctx, &slots_filled) == 0;
  // The writer has its next batch; free what it has written meanwhile.
  FreeReturnedChain(written);
  return posted ? GSL_SUCCESS : kMsgRingPost;
}

gslstatus s0gslFFinishReading(ReaderOutcome result) {
  outcome = result;
  finished.store(1);
  return sltspspost(ctx, &slots_filled) == 0 ? GSL_SUCCESS : kMsgRingPost;
}

gslstatus s0gslTTakeBatch(int32_t* ringIndex, Entry** batch, bool* last) {
  *batch = nullptr;
  *last = false;
  if (sltspswait(ctx, &slots_filled) != 0) return WriterFailure(kMsgRingWait);
  if (gslupmaMutexAcquire(nullptr, &ldif_entry_mutex) != GSL_SUCCESS)
    return WriterFailure(kMsgRingLock);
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
  if (gslupmrMutexRelease(nullptr, &ldif_entry_mutex) != GSL_SUCCESS) {
    // The batch was taken out of the ring: it is the caller's to free.
    return WriterFailure(kMsgRingUnlock);
  }
  if (sltspspost(ctx, &slots_empty) != 0) return WriterFailure(kMsgRingPost);
  *last = lastPass;
  return GSL_SUCCESS;
}

void s0gslWReturnBatch(Entry* batch) {
  if (batch == nullptr) return;
  if (gslupmaMutexAcquire(nullptr, &ldif_entry_mutex) != GSL_SUCCESS) {
    gslfenCEntryListFree(batch);
    return;
  }
  if (g_returnTo.give != nullptr) {
    g_returnTo.give(g_returnTo.state, batch);
  } else {
    batch->prev = returned;
    returned = batch;
  }
  gslupmrMutexRelease(nullptr, &ldif_entry_mutex);
}

void s0gslRingSetReturn(S0gslBatchReturn target) {
  gslupmaMutexAcquire(nullptr, &ldif_entry_mutex);
  g_returnTo = target;
  gslupmrMutexRelease(nullptr, &ldif_entry_mutex);
}

void s0gslWFreeReturned() {
  gslupmaMutexAcquire(nullptr, &ldif_entry_mutex);
  Entry* chain = returned;
  returned = nullptr;
  gslupmrMutexRelease(nullptr, &ldif_entry_mutex);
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
