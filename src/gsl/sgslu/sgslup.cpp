// Thread creation and the connection layer's mutexes over POSIX threads.
#include <cerrno>
#include <initializer_list>

#include "korvex/gslu.h"
#include "korvex/gslup.h"

GsluMutex new_sslconn_mutex;
GsluMutex ops_mutex;
GsluMutex num_sent_mutex;

namespace {

// Flag words of the thread service's spawn: detached, and bound to a system
// thread of its own.  Every POSIX thread on Linux is a system thread, so the
// bound bit only selects PTHREAD_SCOPE_SYSTEM explicitly.
constexpr unsigned kSpawnFlagDetached = 0x01;
constexpr unsigned kSpawnFlagBound = 0x40;
constexpr unsigned kSpawnFlagsDetachedBound = kSpawnFlagDetached | kSpawnFlagBound;  // 0x41

// pthread_attr_t with its destruction tied to scope.
class ThreadAttributes {
 public:
  ThreadAttributes() : status_(pthread_attr_init(&attr_)) {}
  ~ThreadAttributes() {
    if (status_ == 0) pthread_attr_destroy(&attr_);
  }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;

  int status() const { return status_; }
  pthread_attr_t* get() { return &attr_; }

 private:
  pthread_attr_t attr_;
  int status_;
};

int ApplySpawnFlags(pthread_attr_t* attr, unsigned flags, size_t stackSize) {
  int rc = 0;
  if ((flags & kSpawnFlagDetached) != 0) {
    rc = pthread_attr_setdetachstate(attr, PTHREAD_CREATE_DETACHED);
  }
  if (rc == 0 && (flags & kSpawnFlagBound) != 0) {
    rc = pthread_attr_setscope(attr, PTHREAD_SCOPE_SYSTEM);
  }
  if (rc == 0 && stackSize != 0) rc = pthread_attr_setstacksize(attr, stackSize);
  return rc;
}

}  // namespace

int sgsluptsSpawn(GsluContext* ctx, GsluThreadFunction fn, void* argument, size_t stackSize,
                  GsluThreadId* threadId, int32_t detach) {
  if (ctx == nullptr || fn == nullptr) return EINVAL;
  const unsigned flags = detach == kGsluSpawnDetached ? kSpawnFlagsDetachedBound : 0u;
  ThreadAttributes attr;
  if (attr.status() != 0) return attr.status();
  if (const int rc = ApplySpawnFlags(attr.get(), flags, stackSize); rc != 0) return rc;
  pthread_t thread;
  if (const int rc = pthread_create(&thread, attr.get(), fn, argument); rc != 0) return rc;
  if (threadId != nullptr) threadId->thread = thread;
  return 0;
}

gslstatus sgslfinInit(GsluContext* ctx) {
  ctx = gsluResolveContext(ctx);
  gslstatus status = GSL_SUCCESS;
  for (GsluMutex* mutex : {&new_sslconn_mutex, &ops_mutex, &num_sent_mutex}) {
    if (gslupmiMutexInitialize(ctx, mutex) != GSL_SUCCESS) status = GSL_PLATFORM_FAILED;
  }
  return status;
}
