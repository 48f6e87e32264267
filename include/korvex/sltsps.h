// Counting semaphores over the operating system's process-private
// semaphores (the platform's, os_thread.h).
//
// A handle is one word: the address of a 128-byte block from the system heap
// in which the semaphore lives.  Results are 0 for success, otherwise the
// negated system error number (-1 when the block cannot be allocated), so that
// callers can test for non-zero.  The thread context argument is accepted for
// symmetry with the thread service and is not read.
#ifndef KORVEX_SLTSPS_H_
#define KORVEX_SLTSPS_H_

#include <cstdint>

struct GsluThreadService;

// A counting semaphore handle.  Zero-filled means "no semaphore".
// The semaphore it names is owned by whoever called sltspsinit and must be
// given back with sltspsdestroy once nobody waits on it any more.
struct SltspsSemaphore {
  void* block;
};

// Size of the block that holds one system semaphore; it is larger than the
// system's sem_t so that the handle format does not depend on the C library.
constexpr unsigned kSltspsBlockSize = 128;

// Allocates the block, stores its address in *sem and makes a semaphore with
// the initial count.  0; -1 when the block cannot be allocated; otherwise the
// negated system error (for example -EINVAL for a count above SEM_VALUE_MAX
// or a null sem), in which case the block is freed and sem->block is null.
int sltspsinit(GsluThreadService* tctx, SltspsSemaphore* sem, uint32_t count);
// Blocks while the count is 0, then decrements it.  0, or the negated system
// error (-EINVAL for a null or destroyed handle).  A wait interrupted by a
// signal handler is resumed, not reported.
int sltspswait(GsluThreadService* tctx, SltspsSemaphore* sem);
// Increments the count and wakes one waiter.  0, or the negated system error.
int sltspspost(GsluThreadService* tctx, SltspsSemaphore* sem);
// Destroys the semaphore and frees its block in either case; sem->block is
// null afterwards, so a second destroy gives -EINVAL instead of a double free.
// 0 or the negated system error.
// REQUIRES: no thread waits on the semaphore.
int sltspsdestroy(GsluThreadService* tctx, SltspsSemaphore* sem);

#endif  // KORVEX_SLTSPS_H_
