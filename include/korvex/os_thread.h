// The operating system's threads, mutexes, condition variables, counting
// semaphores and sleeping (POSIX threads underneath).
//
// The records are storage for the system's objects, sized and aligned for
// them (os_thread.cpp checks that they fit), so that no header above the
// platform sees a system header.  Results are 0 or a positive system error
// number unless said otherwise.  Every call may be made from any thread.
#ifndef KORVEX_OS_THREAD_H_
#define KORVEX_OS_THREAD_H_

#include <cstddef>
#include <cstdint>

// A mutex (default kind: not recursive, no error checking).  Not usable
// before osMutexInit; nobody may hold or wait for it at osMutexDestroy.
struct OsMutex {
  alignas(8) unsigned char storage[40];
};
// A condition variable, used with one OsMutex at a time.
struct OsCondition {
  alignas(8) unsigned char storage[48];
};
// A thread started joinable, for osThreadJoin.
struct OsThread {
  uint64_t handle;
};

int osMutexInit(OsMutex* mutex);
void osMutexLock(OsMutex* mutex);
void osMutexUnlock(OsMutex* mutex);
void osMutexDestroy(OsMutex* mutex);

int osConditionInit(OsCondition* condition);
// Releases mutex, waits for a signal, and holds mutex again on return
// (which may also be spurious: callers re-check what they wait for).
// REQUIRES: the caller holds mutex.
void osConditionWait(OsCondition* condition, OsMutex* mutex);
int osConditionSignal(OsCondition* condition);
int osConditionBroadcast(OsCondition* condition);
void osConditionDestroy(OsCondition* condition);

// The function a thread runs; its result goes to osThreadJoin.
using OsThreadFunction = void* (*)(void* argument);
// Starts fn(argument) on a new thread.  detached: the thread is detached and
// bound to a system thread of its own (system contention scope); otherwise
// it is joinable and must be joined once.  stackSize 0: the system's default.
// *thread (when not null) receives the new thread.
int osThreadStart(OsThreadFunction fn, void* argument, size_t stackSize, bool detached,
                  OsThread* thread);
// Waits for a joinable thread to end; *result (when not null) receives what
// its function returned.
int osThreadJoin(OsThread thread, void** result);
// Gives the processor to another thread.
void osThreadYield();
// Sleeps about milliseconds (a signal handler run meanwhile may end it early).
void osSleepMilliseconds(uint32_t milliseconds);

// Bytes and alignment a process-private counting semaphore takes; its
// storage is the caller's (at least this size, suitably aligned).
constexpr size_t kOsSemaphoreSize = 32;
constexpr size_t kOsSemaphoreAlign = 8;
// Makes a semaphore with the initial count in storage.
int osSemaphoreInit(void* storage, uint32_t count);
// Blocks while the count is 0, then decrements it.  A wait interrupted by a
// signal handler is resumed, not reported.
int osSemaphoreWait(void* storage);
int osSemaphorePost(void* storage);
int osSemaphoreDestroy(void* storage);

#endif  // KORVEX_OS_THREAD_H_
