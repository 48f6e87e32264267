// The hand-off ring between the reader thread and the writer.
//
// Ten slots, each empty or holding one chunk of finished output
// (s0gslfmt.h: the bytes of one batch of entries, encoded where they were
// read).  slots_empty counts the empty slots (created with 10),
// slots_filled the chunks waiting plus one final wake-up (created with 0).
// Every read and write of lentry happens under ldif_entry_mutex.  Each side
// keeps its own ring index, which starts at -1 and is advanced by one before
// each probe, so chunks are taken in the order they were queued.
//
// Ownership: a chunk belongs to the reader until it is queued, to the ring
// while it is queued, and to the writer from the moment it is taken.  A
// written chunk always goes back to the home of the source that made it
// (s0gslWReturnBatch, through chunk->home; s0gslhold.h), which reuses it on
// its own thread; the writer must not touch it afterwards.  There is no
// other way back: a chunk whose source has ended is freed by its home.
//
// The end: after its last chunk (or on a failure) the reader records how the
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

struct GsluContext;
struct S0gslChunk;
struct GsluThreadService;

// Slots of the ring: with chunks of at most 100 entries, the output of at
// most 1000 entries waits while one chunk is written.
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
extern S0gslChunk* lentry[kRingSlots] KORVEX_GUARDED_BY(ldif_entry_mutex);
extern SltspsSemaphore slots_empty;
extern SltspsSemaphore slots_filled;
// 0 until the reader has queued its last chunk (or failed), then 1.
extern std::atomic<int32_t> finished;
// The runtime context's threadContext, handed to every semaphore operation.
extern GsluThreadService* ctx;
// Written by the reader before its final post; read by the writer after its
// last pass.
extern ReaderOutcome outcome;
// Set by the writer when it gives up; the reader stops at its next ring
// operation.
extern std::atomic<int32_t> abandoned;
}  // namespace s0gslring

// Empties the slots (what they held is not freed: a test between runs),
// clears finished, the outcome and the abandon flag.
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

// Reader side.  Waits for an empty slot and queues chunk there (the ring
// owns it from then on).  0; 9213 the wait failed (the chunk stays the
// caller's); 9214 the post failed (the chunk is queued but the writer was
// not woken); 1900 the writer has abandoned the ring (the chunk stays the
// caller's, who gives it back).  *ringIndex starts at -1.
// REQUIRES: chunk is not null.
gslstatus s0gslQQueueBatch(int32_t* ringIndex, S0gslChunk* chunk);
// Reader side, last call: records outcome, sets finished and posts the final
// wake-up.  0, or 9214 when the post failed; then the writer cannot be woken
// and the caller must end the process.
gslstatus s0gslFFinishReading(ReaderOutcome result);

// Writer side: one pass of the take operation.  Waits on slots_filled, takes
// the next queued chunk into *chunk (null when the wake-up was the final
// one) and sets *last when this pass is the last (finished set and the ring
// empty).  0; 9213, 9211, 9212, 9214 when a wait, lock, unlock or post
// failed (that message has been printed).  *ringIndex starts at -1.
gslstatus s0gslTTakeBatch(int32_t* ringIndex, S0gslChunk** chunk, bool* last);

// Writer side: hands a chunk it has written (or will not write) back to its
// home (s0gslHGiveBack); the writer must not touch it afterwards.  Null
// does nothing.
void s0gslWReturnBatch(S0gslChunk* chunk);

// Writer side, after a failure: asks the reader to stop and hands back
// every chunk it still queues (a source that waits for its chunks must get
// them to reach its next ring operation) until the reader has finished;
// then returns.  The reader's outcome is not reported.
// REQUIRES: the writer has not had its last pass.
void s0gslRingAbandon();

// Tells a ring failure (9211-9214, 9204, 9205) from other statuses.
inline bool s0gslIsRingMessage(gslstatus status) {
  return status == 9204 || status == 9205 || (status >= 9211 && status <= 9214);
}

#endif  // KORVEX_S0GSL_S0GSLRING_H_
