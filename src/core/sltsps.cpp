// Counting semaphores: one of the platform's semaphores in a 128-byte heap block.
#include "korvex/sltsps.h"

#include <cerrno>
#include <cstdlib>

#include "korvex/os_thread.h"

static_assert(kOsSemaphoreSize <= kSltspsBlockSize, "a semaphore must fit its block");

namespace {

void* SemaphoreOf(const SltspsSemaphore* sem) { return sem == nullptr ? nullptr : sem->block; }

}  // namespace

int sltspsinit(GsluThreadService* /*tctx*/, SltspsSemaphore* sem, uint32_t count) {
  if (sem == nullptr) return -EINVAL;
  sem->block = nullptr;
  void* block = std::malloc(kSltspsBlockSize);
  if (block == nullptr) return -1;
  if (const int err = osSemaphoreInit(block, count); err != 0) {
    std::free(block);
    return -err;
  }
  sem->block = block;
  return 0;
}

int sltspswait(GsluThreadService* /*tctx*/, SltspsSemaphore* sem) {
  void* s = SemaphoreOf(sem);
  if (s == nullptr) return -EINVAL;
  return -osSemaphoreWait(s);
}

int sltspspost(GsluThreadService* /*tctx*/, SltspsSemaphore* sem) {
  void* s = SemaphoreOf(sem);
  if (s == nullptr) return -EINVAL;
  return -osSemaphorePost(s);
}

int sltspsdestroy(GsluThreadService* /*tctx*/, SltspsSemaphore* sem) {
  void* s = SemaphoreOf(sem);
  if (s == nullptr) return -EINVAL;
  const int rc = -osSemaphoreDestroy(s);
  std::free(sem->block);
  sem->block = nullptr;
  return rc;
}
