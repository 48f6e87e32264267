// Read-write locks, thread creation and sleeping over the thread service.
#include "korvex/gslup.h"

#include "korvex/gslu.h"
#include "korvex/gsluf.h"

namespace {

// Condition-variable signals are repeated while the thread service reports a
// failure; each retry re-checks that somebody is still there to wake.
void SignalOneWriter(GsluRwLock* lock) {
  while (lock->waitingWriters > 0 && lock->activeReaders == 0 &&
         osConditionSignal(&lock->writerCanGo) != 0) {
  }
}

void WakeAllReaders(GsluRwLock* lock) {
  while (lock->waitingReaders > 0 && osConditionBroadcast(&lock->readersCanGo) != 0) {
  }
}

void TraceBadLock(GsluContext* ctx, const char* text) {
  if (gsluTraceOn(kTraceAnyError)) gslufdDebug(ctx, "%s", text);
}

}  // namespace

gslstatus gslupxiInit(GsluContext* ctx, GsluRwLock* lock) {
  if (lock == nullptr) return GSL_BAD_ARGUMENT;
  ctx = gsluResolveContext(ctx);
  lock->waitingReaders = 0;
  lock->activeReaders = 0;
  lock->waitingWriters = 0;
  lock->activeWriter = 0;
  if (gslupmiMutexInitialize(ctx, &lock->guard) != GSL_SUCCESS) return GSL_PLATFORM_FAILED;
  if (osConditionInit(&lock->readersCanGo) != 0) {
    osMutexDestroy(&lock->guard.m);
    return GSL_PLATFORM_FAILED;
  }
  if (osConditionInit(&lock->writerCanGo) != 0) {
    osConditionDestroy(&lock->readersCanGo);
    osMutexDestroy(&lock->guard.m);
    return GSL_PLATFORM_FAILED;
  }
  return GSL_SUCCESS;
}

gslstatus gslupxxExclusive(GsluContext* ctx, GsluRwLock* lock) {
  if (lock == nullptr) {
    TraceBadLock(ctx, "Exclusive lock: failed due to bad parameter\n");
    return GSL_BAD_ARGUMENT;
  }
  ctx = gsluResolveContext(ctx);
  gslupmaMutexAcquire(ctx, &lock->guard);
  while (lock->activeWriter != 0 || lock->activeReaders > 0) {
    ++lock->waitingWriters;
    osConditionWait(&lock->writerCanGo, &lock->guard.m);
    --lock->waitingWriters;
  }
  lock->activeWriter = 1;
  gslupmrMutexRelease(ctx, &lock->guard);
  return GSL_SUCCESS;
}

gslstatus gslupxsShared(GsluContext* ctx, GsluRwLock* lock) {
  if (lock == nullptr) return GSL_BAD_ARGUMENT;
  ctx = gsluResolveContext(ctx);
  gslupmaMutexAcquire(ctx, &lock->guard);
  while (lock->activeWriter != 0) {
    ++lock->waitingReaders;
    osConditionWait(&lock->readersCanGo, &lock->guard.m);
    --lock->waitingReaders;
  }
  ++lock->activeReaders;
  gslupmrMutexRelease(ctx, &lock->guard);
  return GSL_SUCCESS;
}

gslstatus gslupxuUnlock(GsluContext* ctx, GsluRwLock* lock) {
  if (lock == nullptr) {
    TraceBadLock(ctx, "Unlock lock: failed due to bad parameter \n");
    return GSL_BAD_ARGUMENT;
  }
  ctx = gsluResolveContext(ctx);
  gslupmaMutexAcquire(ctx, &lock->guard);
  gslstatus status = GSL_SUCCESS;
  if (lock->activeWriter == 0) {
    // A reader is leaving.  Unlocking a lock nobody holds would drive the
    // reader count negative and block every later writer for good.
    if (lock->activeReaders <= 0) {
      status = GSL_BAD_ARGUMENT;
    } else if (--lock->activeReaders == 0) {
      SignalOneWriter(lock);
    }
  } else {
    lock->activeWriter = 0;
    if (lock->waitingWriters > 0) {
      SignalOneWriter(lock);
    } else {
      WakeAllReaders(lock);
    }
  }
  gslupmrMutexRelease(ctx, &lock->guard);
  return status;
}

gslstatus gslupxdDestroy(GsluContext* /*ctx*/, GsluRwLock* lock) {
  if (lock == nullptr) return GSL_BAD_ARGUMENT;
  osConditionDestroy(&lock->writerCanGo);
  osConditionDestroy(&lock->readersCanGo);
  osMutexDestroy(&lock->guard.m);
  return GSL_SUCCESS;
}

gslstatus gsluptsSpawn(GsluContext* ctx, GsluThreadFunction fn, void* argument, size_t stackSize,
                       GsluThreadId* threadId, int32_t detach) {
  ctx = gsluResolveContext(ctx);
  if (ctx == nullptr) return GSL_PLATFORM_FAILED;
  return sgsluptsSpawn(ctx, fn, argument, stackSize, threadId, detach) == 0 ? GSL_SUCCESS
                                                                            : GSL_PLATFORM_FAILED;
}

gslstatus gsluptjJoin(GsluContext* /*ctx*/, const GsluThreadId* threadId, void** result) {
  if (threadId == nullptr) return GSL_PLATFORM_FAILED;
  void* value = nullptr;
  if (osThreadJoin(threadId->thread, &value) != 0) return GSL_PLATFORM_FAILED;
  if (result != nullptr) *result = value;
  return GSL_SUCCESS;
}

gslstatus gslupslSleep(GsluContext* /*ctx*/, uint32_t milliseconds) {
  if (milliseconds == 0) {
    osThreadYield();
    return GSL_SUCCESS;
  }
  sgslupslSleep(milliseconds);
  return GSL_SUCCESS;
}
