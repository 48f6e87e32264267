// The entry hand-off ring between the reader thread and the writer.
//
// Ten slots, each empty or holding one batch (a list of entries linked
// through next).  slots_empty counts the empty slots (created with 10),
// slots_filled the batches waiting plus one final wake-up (created with 0).
// Every read and write of lentry happens under ldif_entry_mutex.  Each side
// keeps its own ring index, which starts at -1 and is advanced by one before
// each probe, so batches are taken in the order they were queued.
//
// Ownership: a batch belongs to the reader until it is queued, to the ring
// while it is queued, and to the writer from the moment it is taken.  A
// written batch goes back to the ring (s0gslWReturnBatch), and the reader
// frees it at its next queue operation, after the post, while the writer
// writes: the blocks of an entry are then freed by the thread that allocated
// them, so the two threads do not contend for the allocator's arena (a free
// of another thread's block takes that arena's lock).  Batches handed back
// after the reader's last queue operation are freed by the writer once the
// reader has finished (the last pass, or the abandon).  A source that
// bounds what it holds (s0gslhold.h: the store search, the partitioned
// read's workers) sets a return target instead, and the writer gives each
// written batch to it; the thread that assembled the batch frees it.
//
// The end: after its last batch (or on a failure) the reader records how the
// read ended (the outcome), sets finished and posts slots_filled once more.
// The writer's take reports the last pass when a wake-up finds finished set
// and the ring empty.  Because the outcome is written before the final post
// and read after the matching wait, the writer sees it complete.  The reader
// never ends the process on its own; main reports its failure.
//
// Abandon: when the writer fails it must not simply leave, or the reader
// might block for ever on a full ring and the process would end under a
// thread still inside the store.  s0gslRingAbandon asks the reader to stop at
// its next ring operation and drains the ring until the reader has finished.
//
// The ring globals live in namespace s0gslring (the runtime's thread
// context is called ctx there, a name every other module uses for the runtime
// context itself).
#ifndef KORVEX_S0GSL_S0GSLRING_H_
#define KORVEX_S0GSL_S0GSLRING_H_

#include <atomic>
#include <cstdint>

#include "korvex/gslup.h"
#include "korvex/gslusync.h"
#include "korvex/sltsps.h"
#include "korvex/status.h"

struct Entry;
struct GsluContext;
struct GsluThreadService;

// Slots of the ring: with batches of at most 100 entries, at most 1000
// entries wait, one batch is being written and one assembled.
constexpr int32_t kRingSlots = 10;

// How the reader's work ended, for the main thread to report.  message is 0
// on success, else the number of the message to print (9208 search failed,
// 9209 no entry at or below the base, 9213 a ring wait failed); status is
// the code behind it; text is the message's string argument or null.
struct ReaderOutcome {
  uint32_t message;
  gslstatus status;
  const char* text;  // not owned; lives until the process ends
};

namespace s0gslring {
extern GsluMutex ldif_entry_mutex;
extern Entry* lentry[kRingSlots] KORVEX_GUARDED_BY(ldif_entry_mutex);
extern SltspsSemaphore slots_empty;
extern SltspsSemaphore slots_filled;
// 0 until the reader has queued its last batch (or failed), then 1.
extern std::atomic<int32_t> finished;
// The runtime context's threadContext, handed to every semaphore operation.
extern GsluThreadService* ctx;
// Written by the reader before its final post; read by the writer after its
// last pass.
extern ReaderOutcome outcome;
// Set by the writer when it gives up; the reader stops at its next ring
// operation.
extern std::atomic<int32_t> abandoned;
// Written batches handed back by the writer, their first entries chained
// through prev (null ends the chain); under ldif_entry_mutex.
extern Entry* returned KORVEX_GUARDED_BY(ldif_entry_mutex);
}  // namespace s0gslring

// Empties the slots, frees the batches handed back, clears the return
// target, finished, the outcome and the abandon flag.
// REQUIRES: no thread uses the ring (start-up, or a test between runs).
void s0gslZRingReset();

// Sets the thread context and creates slots_empty (10) and then
// slots_filled (0), then initialises ldif_entry_mutex.  0; 9204 when a
// semaphore cannot be created (nothing stays created); 2 when the mutex
// cannot be initialised.  REQUIRES: no other thread exists yet.
gslstatus s0gslRingCreate(GsluContext* runtime);
// Destroys slots_empty, then slots_filled.  0, or 9205 when either fails.
// REQUIRES: nobody waits on them (the writer has had its last pass).
gslstatus s0gslRingDestroy();

// Reader side.  Waits for an empty slot and queues batch there (the ring
// owns it from then on).  0; 9213 the wait failed (the batch stays the
// caller's); 9214 the post failed (the batch is queued but the writer was
// not woken); 1900 the writer has abandoned the ring (the batch stays the
// caller's, who frees it).  *ringIndex starts at -1.
// REQUIRES: batch is not null.
gslstatus s0gslQQueueBatch(int32_t* ringIndex, Entry* batch);
// Reader side, last call: records outcome, sets finished and posts the final
// wake-up.  0, or 9214 when the post failed; then the writer cannot be woken
// and the caller must end the process.
gslstatus s0gslFFinishReading(ReaderOutcome result);

// Writer side: one pass of the take operation.  Waits on slots_filled, takes
// the next queued batch into *batch (null when the wake-up was the final
// one) and sets *last when this pass is the last (finished set and the ring
// empty).  0; 9213, 9211, 9212, 9214 when a wait, lock, unlock or post
// failed (that message has been printed).  *ringIndex starts at -1.
gslstatus s0gslTTakeBatch(int32_t* ringIndex, Entry** batch, bool* last);

// Where written batches go when their source wants them back (the
// partitioned read's workers free their own batches and count what they
// hold).  give takes the batch over; it runs on the writer's thread under
// ldif_entry_mutex, so it must not wait on the ring.
struct S0gslBatchReturn {
  void (*give)(void* state, Entry* batch);
  void* state;
};

// Reader side: sends written batches to target from now on (a target with
// a null give sends them back to the returned chain again).  Once it
// returns, the previous target is not called any more.
void s0gslRingSetReturn(S0gslBatchReturn target);

// Writer side: hands a batch it has written back: to the return target
// when one is set, else to the ring, to be freed by the reader (the writer
// must not touch it afterwards).  Null does nothing.  Should the lock fail,
// the batch is freed here.
void s0gslWReturnBatch(Entry* batch);
// Writer side, once the reader has finished (after the last pass): frees the
// batches handed back that the reader did not collect.
void s0gslWFreeReturned();

// Writer side, after a failure: asks the reader to stop and hands back
// every batch it still queues (as s0gslWReturnBatch: a source that waits
// for its batches must get them to reach its next ring operation) until the
// reader has finished, then frees the batches handed back to the ring;
// then returns.  The reader's outcome is not reported.
// REQUIRES: the writer has not had its last pass.
void s0gslRingAbandon();

// Tells a ring failure (9211-9214, 9204, 9205) from other statuses.
inline bool s0gslIsRingMessage(gslstatus status) {
  return status == 9204 || status == 9205 || (status >= 9211 && status <= 9214);
}

#endif  // KORVEX_S0GSL_S0GSLRING_H_
