// What a batch source has assembled and not yet freed, held within a bound.
//
// A source counts the entries of every batch it hands on (s0gslHHold) until
// the writer has written the batch and given it back through the ring's
// return target (s0gslHGiveBack), and the source has freed it on its own
// thread (s0gslHMakeRoom, before it assembles more).  So the entries of a
// source wherever they are (queued, in the ring, being written) stay within
// its bound, whatever the scheduling, and its blocks go back to the arena
// they came from without another thread taking that arena's lock.
#ifndef KORVEX_S0GSL_S0GSLHOLD_H_
#define KORVEX_S0GSL_S0GSLHOLD_H_

#include <condition_variable>
#include <cstdint>

#include "korvex/gslusync.h"

struct Entry;

struct S0gslHeldBatches {
  GsluAnnotatedMutex m;
  std::condition_variable room;  // a batch came back, or the source stops
  // Held, given-back ones included.
  uint32_t entries KORVEX_GUARDED_BY(m) = 0;
  // Written batches given back, their first entries chained through prev.
  Entry* givenBack KORVEX_GUARDED_BY(m) = nullptr;
  bool stop KORVEX_GUARDED_BY(m) = false;  // waiting is over (s0gslHStop)
};

// Frees what has been given back and waits until one more batch of
// batchEntries entries fits within bound.  False once stopped.
// REQUIRES: the thread that assembled the batches; bound >= batchEntries.
bool s0gslHMakeRoom(S0gslHeldBatches* held, uint32_t bound, uint32_t batchEntries);

// Counts a batch of entries as held; returns what is held now.
uint32_t s0gslHHold(S0gslHeldBatches* held, uint32_t entries);

// Takes a written batch back (the writer's thread; the ring's return
// target calls it).  The source frees it at its next s0gslHMakeRoom.
// REQUIRES: batch is not null.
void s0gslHGiveBack(S0gslHeldBatches* held, Entry* batch);

// Ends every wait of s0gslHMakeRoom, now and later.
void s0gslHStop(S0gslHeldBatches* held);

// Frees the batches given back and clears the counts (the stop too).
// REQUIRES: the source's thread no longer uses held, and the ring's return
// target no longer leads here.
void s0gslHRelease(S0gslHeldBatches* held);

// The entries of a batch (linked through next).
uint32_t s0gslHCountEntries(const Entry* batch);

#endif  // KORVEX_S0GSL_S0GSLHOLD_H_
