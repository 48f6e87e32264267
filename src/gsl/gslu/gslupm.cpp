// Mutexes of the thread service (POSIX threads).
#include "korvex/gslup.h"

gslstatus gslupmiMutexInitialize(GsluContext* /*ctx*/, GsluMutex* mutex) {
  if (mutex == nullptr) return GSL_PLATFORM_FAILED;
  return pthread_mutex_init(&mutex->m, nullptr) == 0 ? GSL_SUCCESS : GSL_PLATFORM_FAILED;
}

gslstatus gslupmaMutexAcquire(GsluContext* /*ctx*/, GsluMutex* mutex) {
  if (mutex != nullptr) pthread_mutex_lock(&mutex->m);
  return GSL_SUCCESS;
}

gslstatus gslupmrMutexRelease(GsluContext* /*ctx*/, GsluMutex* mutex) {
  if (mutex != nullptr) pthread_mutex_unlock(&mutex->m);
  return GSL_SUCCESS;
}

gslstatus gslupmdMutexDestroy(GsluContext* /*ctx*/, GsluMutex* mutex) {
  if (mutex != nullptr) pthread_mutex_destroy(&mutex->m);
  return GSL_SUCCESS;
}
