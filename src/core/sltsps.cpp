// Counting semaphores: one POSIX unnamed semaphore in a 128-byte heap block.
#include "korvex/sltsps.h"

#include <semaphore.h>

#include <cerrno>
#include <cstdlib>

static_assert(sizeof(sem_t) <= kSltspsBlockSize, "a semaphore must fit its block");

namespace {

// Semaphores are private to the process: shared between threads only.
constexpr int kProcessPrivate = 0;

sem_t* SemaphoreOf(const SltspsSemaphore* sem) {
  return sem == nullptr ? nullptr : static_cast<sem_t*>(sem->block);
}

}  // namespace

int sltspsinit(GsluThreadService* /*tctx*/, SltspsSemaphore* sem, uint32_t count) {
  if (sem == nullptr) return -EINVAL;
  sem->block = nullptr;
  void* block = std::malloc(kSltspsBlockSize);
  if (block == nullptr) return -1;
  if (sem_init(static_cast<sem_t*>(block), kProcessPrivate, count) != 0) {
    const int err = errno;
    std::free(block);
    return -err;
  }
  sem->block = block;
  return 0;
}

int sltspswait(GsluThreadService* /*tctx*/, SltspsSemaphore* sem) {
  sem_t* s = SemaphoreOf(sem);
  if (s == nullptr) return -EINVAL;
  while (sem_wait(s) != 0) {
    if (errno != EINTR) return -errno;
  }
  return 0;
}

int sltspspost(GsluThreadService* /*tctx*/, SltspsSemaphore* sem) {
  sem_t* s = SemaphoreOf(sem);
  if (s == nullptr) return -EINVAL;
  return sem_post(s) == 0 ? 0 : -errno;
}

int sltspsdestroy(GsluThreadService* /*tctx*/, SltspsSemaphore* sem) {
  sem_t* s = SemaphoreOf(sem);
  if (s == nullptr) return -EINVAL;
  const int rc = sem_destroy(s) == 0 ? 0 : -errno;
  std::free(sem->block);
  sem->block = nullptr;
  return rc;
}
