// Mutexes of the thread service (the platform's, os_thread.h).
#include "korvex/gslup.h"

gslstatus gslupmiMutexInitialize(GsluContext* /*ctx*/, GsluMutex* mutex) {
  if (mutex == nullptr) return GSL_PLATFORM_FAILED;
  return osMutexInit(&mutex->m) == 0 ? GSL_SUCCESS : GSL_PLATFORM_FAILED;
}

gslstatus gslupmaMutexAcquire(GsluContext* /*ctx*/, GsluMutex* mutex) {
  if (mutex != nullptr) osMutexLock(&mutex->m);
  return GSL_SUCCESS;
}

gslstatus gslupmrMutexRelease(GsluContext* /*ctx*/, GsluMutex* mutex) {
  if (mutex != nullptr) osMutexUnlock(&mutex->m);
  return GSL_SUCCESS;
}

gslstatus gslupmdMutexDestroy(GsluContext* /*ctx*/, GsluMutex* mutex) {
  if (mutex != nullptr) osMutexDestroy(&mutex->m);
  return GSL_SUCCESS;
}
