// Threads, mutexes, read-write locks and counting semaphores.
//
// Every operation takes the runtime context (null: the process context) and
// hands its threadContext to the thread service, the platform's (os_thread.h).
// All operations may be called from any thread.  Lock order: a read-write
// lock's guard is held only inside the operations below, and nobody holds the
// context's logMutex while taking another lock (the trace writer takes only
// logMutex), so tracing from inside these operations cannot deadlock.
#ifndef KORVEX_GSLUP_H_
#define KORVEX_GSLUP_H_

#include <cstddef>
#include <cstdint>

#include "korvex/gslusync.h"
#include "korvex/os_thread.h"
#include "korvex/status.h"

struct GsluContext;

// The thread service's mutex record, embedded in whatever it guards.
// A zero-filled GsluMutex is not usable: call gslupmiMutexInitialize first.
struct KORVEX_CAPABILITY("mutex") GsluMutex {
  OsMutex m;
};

// Initialises a mutex.  0, or 2 when the thread service reports an error.
gslstatus gslupmiMutexInitialize(GsluContext* ctx, GsluMutex* mutex);
// Blocks until the calling thread owns the mutex.  Always 0.
gslstatus gslupmaMutexAcquire(GsluContext* ctx, GsluMutex* mutex);
// Releases a mutex the calling thread owns.  Always 0.
gslstatus gslupmrMutexRelease(GsluContext* ctx, GsluMutex* mutex);
// Gives back a mutex nobody holds or waits for; it must be initialised again
// before any further use.  Always 0.
gslstatus gslupmdMutexDestroy(GsluContext* ctx, GsluMutex* mutex);

// ---------------------------------------------------------------------------
// Read-write lock: shared or exclusive access, built from one mutex and two
// condition variables.  Writers are preferred when a writer leaves: if writers
// wait, exactly one of them is woken and no reader; waiting readers are woken
// (all at once) only when a writer leaves and no writer waits.  A reader that
// arrives while no writer is active gets in at once, even if writers wait.
//
// Invariant (under guard): activeWriter is 0 or 1; activeWriter == 1 implies
// activeReaders == 0; the waiting counters count threads inside a wait.
// The counters may be read by whoever holds guard.
struct GsluRwLock {
  GsluMutex guard;              // protects the counters below
  int32_t waitingReaders;       // threads waiting for shared access
  int32_t activeReaders;        // holders of shared access
  int32_t waitingWriters;       // threads waiting for exclusive access
  int32_t activeWriter;         // 1 while a thread holds exclusive access
  OsCondition readersCanGo;     // broadcast to wake waiting readers
  OsCondition writerCanGo;      // signalled to wake one waiting writer
};

// Makes a lock with all counters 0.  0; 3 for a null record; 2 when the mutex
// or a condition variable cannot be made (whatever was made is destroyed).
gslstatus gslupxiInit(GsluContext* ctx, GsluRwLock* lock);
// Blocks until the caller holds exclusive access.  0; 3 for a null record
// (after the trace "Exclusive lock: failed due to bad parameter").
gslstatus gslupxxExclusive(GsluContext* ctx, GsluRwLock* lock);
// Blocks while a writer is active, then holds shared access.  0; 3 for a null
// record.
gslstatus gslupxsShared(GsluContext* ctx, GsluRwLock* lock);
// Gives up the caller's exclusive or shared access and wakes whoever may go
// next (see above).  0; 3 for a null record (after the trace "Unlock lock:
// failed due to bad parameter") or when nobody holds the lock, in which case
// the counters are left untouched.
// REQUIRES: the caller holds the lock.
gslstatus gslupxuUnlock(GsluContext* ctx, GsluRwLock* lock);
// Releases the mutex and condition variables of a lock nobody holds or waits
// for.  0; 3 for a null record.
gslstatus gslupxdDestroy(GsluContext* ctx, GsluRwLock* lock);

// ---------------------------------------------------------------------------
// Threads.

// The function a spawned thread runs; its result is handed to gsluptjJoin.
using GsluThreadFunction = void* (*)(void* argument);

// Identifies a thread started without detaching, for gsluptjJoin.
struct GsluThreadId {
  OsThread thread;
};

// Detach flag of gsluptsSpawn: 1 asks for a detached thread bound to its own
// system thread; any other value for default (joinable) creation.
constexpr int32_t kGsluSpawnDetached = 1;

// Starts fn(argument) on a new thread.  The two further spawn parameters are
// handed to the thread service: stackSize (0: the service's default) and
// threadId (may be null; receives the new thread's id, which only a joinable
// thread's caller needs).  The export tool passes 0 and null.
// 0 when the thread was started; 2 otherwise (also for a null fn).
// A detached thread must not be joined; a joinable one must be joined once.
gslstatus gsluptsSpawn(GsluContext* ctx, GsluThreadFunction fn, void* argument, size_t stackSize,
                       GsluThreadId* threadId, int32_t detach);
// The same without resolving a null context: the thread service's own result,
// 0 or a positive system error number (EINVAL for a null context or fn).
int sgsluptsSpawn(GsluContext* ctx, GsluThreadFunction fn, void* argument, size_t stackSize,
                  GsluThreadId* threadId, int32_t detach);
// Waits for a joinable thread to end and stores its result in *result (when
// result is not null).  0; 2 when the thread cannot be joined.
gslstatus gsluptjJoin(GsluContext* ctx, const GsluThreadId* threadId, void** result);

// Waits milliseconds and returns 0; with 0 the calling thread yields the
// processor instead of sleeping.
gslstatus gslupslSleep(GsluContext* ctx, uint32_t milliseconds);

// ---------------------------------------------------------------------------
// The connection layer's process-wide mutexes.  They belong to the directory
// server's connection handling; nothing the export tool runs locks them.
extern GsluMutex new_sslconn_mutex;
extern GsluMutex ops_mutex;
extern GsluMutex num_sent_mutex;

// Creates new_sslconn_mutex, ops_mutex and num_sent_mutex, in that order.
// 0 when all three were made; 2 when any of them could not be (the others are
// still made).  Called once during start-up, before a second thread exists.
gslstatus sgslfinInit(GsluContext* ctx);

#endif  // KORVEX_GSLUP_H_
