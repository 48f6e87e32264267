// Threads, mutexes, read-write locks and counting semaphores.
//
// Every operation takes the runtime context (null: the process context) and
// hands its threadContext to the thread service, which is POSIX threads here.
#ifndef KORVEX_GSLUP_H_
#define KORVEX_GSLUP_H_

#include <pthread.h>

#include "korvex/status.h"

struct GsluContext;

// The thread service's mutex record, embedded in whatever it guards.
// A zero-filled GsluMutex is not usable: call gslupmiMutexInitialize first.
struct GsluMutex {
  pthread_mutex_t m;
};

// Initialises a mutex.  0, or 2 when the thread service reports an error.
gslstatus gslupmiMutexInitialize(GsluContext* ctx, GsluMutex* mutex);
// Blocks until the calling thread owns the mutex.  Always 0.
gslstatus gslupmaMutexAcquire(GsluContext* ctx, GsluMutex* mutex);
// Releases a mutex the calling thread owns.  Always 0.
gslstatus gslupmrMutexRelease(GsluContext* ctx, GsluMutex* mutex);

#endif  // KORVEX_GSLUP_H_
