// Thread creation and the connection layer's mutexes over the platform's threads.
#include <cerrno>
#include <initializer_list>

#include "korvex/gslu.h"
#include "korvex/gslup.h"

GsluMutex new_sslconn_mutex;
GsluMutex ops_mutex;
GsluMutex num_sent_mutex;

int sgsluptsSpawn(GsluContext* ctx, GsluThreadFunction fn, void* argument, size_t stackSize,
                  GsluThreadId* threadId, int32_t detach) {
  if (ctx == nullptr || fn == nullptr) return EINVAL;
  // A detached thread is also bound to a system thread of its own.
  const bool detached = detach == kGsluSpawnDetached;
  OsThread thread{};
  if (const int rc = osThreadStart(fn, argument, stackSize, detached, &thread); rc != 0) return rc;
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
