// Threads, mutexes, condition variables and semaphores over POSIX threads.
#include "korvex/os_thread.h"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

#include <cerrno>
#include <cstring>

// Wraps POSIX threads and semaphores so that callers hold plain records and never see the system's
// types. The records are raw storage in which the system objects are built, and the asserts stop
// the build where one would not fit. An object must be initialised before use, stay at its address
// and be destroyed last. Calls that return int give 0 or an error number, whichever convention the
// system call follows.
static_assert(sizeof(pthread_mutex_t) <= sizeof(OsMutex::storage) &&
                  alignof(pthread_mutex_t) <= alignof(OsMutex),
              "a mutex must fit its record");
static_assert(sizeof(pthread_cond_t) <= sizeof(OsCondition::storage) &&
                  alignof(pthread_cond_t) <= alignof(OsCondition),
              "a condition variable must fit its record");
static_assert(sizeof(pthread_t) <= sizeof(OsThread::handle), "a thread id must fit its record");
static_assert(sizeof(sem_t) <= kOsSemaphoreSize && alignof(sem_t) <= kOsSemaphoreAlign,
              "a semaphore must fit its storage");

namespace {

pthread_mutex_t* MutexOf(OsMutex* m) { return reinterpret_cast<pthread_mutex_t*>(m->storage); }
pthread_cond_t* ConditionOf(OsCondition* c) { return reinterpret_cast<pthread_cond_t*>(c->storage); }
sem_t* SemaphoreOf(void* storage) { return static_cast<sem_t*>(storage); }

// Semaphores are private to the process: shared between threads only.
constexpr int kProcessPrivate = 0;

// pthread_attr_t with its destruction tied to scope.
class ThreadAttributes {
 public:
  // The status is kept because a constructor cannot return it; osThreadStart checks it before
  // using the attributes.
  ThreadAttributes() : status_(pthread_attr_init(&attr_)) {}
  ~ThreadAttributes() {
    if (status_ == 0) pthread_attr_destroy(&attr_);
  }
  // A copy would destroy the same attributes twice.
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;

  int status() const { return status_; }
  pthread_attr_t* get() { return &attr_; }

 private:
  pthread_attr_t attr_;
  int status_;
};

// Every POSIX thread on Linux is a system thread, so a detached thread's
// system scope only states it explicitly.
int ApplyAttributes(pthread_attr_t* attr, bool detached, size_t stackSize) {
  // The first failure skips the remaining steps and is returned. A stackSize of 0 keeps the
  // system's default.
  int rc = 0;
  if (detached) rc = pthread_attr_setdetachstate(attr, PTHREAD_CREATE_DETACHED);
  if (rc == 0 && detached) rc = pthread_attr_setscope(attr, PTHREAD_SCOPE_SYSTEM);
  if (rc == 0 && stackSize != 0) rc = pthread_attr_setstacksize(attr, stackSize);
  return rc;
}

}  // namespace

int osMutexInit(OsMutex* mutex) { return pthread_mutex_init(MutexOf(mutex), nullptr); }
void osMutexLock(OsMutex* mutex) { pthread_mutex_lock(MutexOf(mutex)); }
void osMutexUnlock(OsMutex* mutex) { pthread_mutex_unlock(MutexOf(mutex)); }
void osMutexDestroy(OsMutex* mutex) { pthread_mutex_destroy(MutexOf(mutex)); }

int osConditionInit(OsCondition* condition) { return pthread_cond_init(ConditionOf(condition), nullptr); }
// The caller must hold the mutex; it is released while waiting and held again on return. Wakeups
// can be spurious, so the condition has to be tested in a loop.
void osConditionWait(OsCondition* condition, OsMutex* mutex) {
  pthread_cond_wait(ConditionOf(condition), MutexOf(mutex));
}
int osConditionSignal(OsCondition* condition) { return pthread_cond_signal(ConditionOf(condition)); }
int osConditionBroadcast(OsCondition* condition) {
  return pthread_cond_broadcast(ConditionOf(condition));
}
void osConditionDestroy(OsCondition* condition) { pthread_cond_destroy(ConditionOf(condition)); }

int osThreadStart(OsThreadFunction fn, void* argument, size_t stackSize, bool detached,
                  OsThread* thread) {
  ThreadAttributes attr;
  if (attr.status() != 0) return attr.status();
  if (const int rc = ApplyAttributes(attr.get(), detached, stackSize); rc != 0) return rc;
  // The new thread may run, or even finish, before its id is stored below, so it must not rely on
  // the caller's record.
  pthread_t id;
  if (const int rc = pthread_create(&id, attr.get(), fn, argument); rc != 0) return rc;
  if (thread != nullptr) {
    // Clears bytes that a pthread_t smaller than the handle would leave unset.
    thread->handle = 0;
    std::memcpy(&thread->handle, &id, sizeof id);
  }
  return 0;
}

// Only for threads not started detached, and once per thread. The result is written only on
// success.
int osThreadJoin(OsThread thread, void** result) {
  pthread_t id;
  std::memcpy(&id, &thread.handle, sizeof id);
  void* value = nullptr;
  const int rc = pthread_join(id, &value);
  if (rc == 0 && result != nullptr) *result = value;
  return rc;
}

void osThreadYield() { sched_yield(); }

// With no descriptors to watch, poll simply waits for the timeout; a signal can end it early.
void osSleepMilliseconds(uint32_t milliseconds) { poll(nullptr, 0, static_cast<int>(milliseconds)); }

// Semaphore calls return -1 and set errno, unlike the pthread calls, so the error number is
// fetched here.
int osSemaphoreInit(void* storage, uint32_t count) {
  return sem_init(SemaphoreOf(storage), kProcessPrivate, count) == 0 ? 0 : errno;
}

int osSemaphoreWait(void* storage) {
  while (sem_wait(SemaphoreOf(storage)) != 0) {
    // A signal handler can interrupt the wait without a post, so only other errors end it.
    if (errno != EINTR) return errno;
  }
  return 0;
}

int osSemaphorePost(void* storage) { return sem_post(SemaphoreOf(storage)) == 0 ? 0 : errno; }

int osSemaphoreDestroy(void* storage) { return sem_destroy(SemaphoreOf(storage)) == 0 ? 0 : errno; }
