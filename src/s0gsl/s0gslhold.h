// The chunks of a batch source, held within a bound: a source's home.
//
// Every chunk of finished output (s0gslfmt.h) belongs to the home of the
// source that made it (the one search, or one partition worker).  The
// source takes a chunk to fill from its home (s0gslHTakeChunk): a written
// one given back, reused on the source's own thread, or a new one while the
// home has made fewer than its bound; otherwise it waits.  A chunk counts
// from its making until it is freed, wherever it is meanwhile (queued, in
// the ring, being written), so a source's memory stays within bound chunks
// whatever the scheduling.
//
// One way back: a written chunk always goes to its home (s0gslHGiveBack,
// through chunk->home), whoever hands it back (the writer; the ring's
// abandon; a source that drops what it queued).  The source reuses it, so
// its strings grow and are freed on the thread that allocated them.  When
// the source has ended (s0gslHClose) the home lives on until its last chunk
// is back; the one that gives it back frees that chunk and the home.
#ifndef KORVEX_S0GSL_S0GSLHOLD_H_
#define KORVEX_S0GSL_S0GSLHOLD_H_

#include <condition_variable>
#include <cstdint>

#include "korvex/gslusync.h"

struct S0gslChunk;

struct S0gslChunkHome {
  GsluAnnotatedMutex m;
  std::condition_variable room;  // a chunk came back, or the source stops
  uint32_t bound = 0;            // chunks made at most; fixed at creation
  uint32_t made KORVEX_GUARDED_BY(m) = 0;  // chunks that exist: out and spare
  uint32_t out KORVEX_GUARDED_BY(m) = 0;   // taken and not yet given back
  S0gslChunk* spare KORVEX_GUARDED_BY(m) = nullptr;  // given back, linked through next
  bool stop KORVEX_GUARDED_BY(m) = false;    // waiting is over (s0gslHStop)
  bool closed KORVEX_GUARDED_BY(m) = false;  // the source has ended (s0gslHClose)
};

// A home for at most bound chunks.  Null when there is no memory.
// REQUIRES: bound >= 1.
S0gslChunkHome* s0gslHNew(uint32_t bound);

// A chunk to fill, emptied (s0gslFClear), its home set: a spare one, else a
// new one while fewer than bound exist, else it waits for one to come back.
// *outNow (may be null) receives the chunks out with this one.  Null once
// stopped, or when there is no memory for a new one.
// REQUIRES: the source's thread; the home is not closed.
S0gslChunk* s0gslHTakeChunk(S0gslChunkHome* home, uint32_t* outNow = nullptr);

// Hands a chunk back to its home (any thread).  After the source has
// ended, the chunk is freed here, and with the last one the home.
// REQUIRES: chunk is not null and came from s0gslHTakeChunk.
void s0gslHGiveBack(S0gslChunk* chunk);

// Ends every wait of s0gslHTakeChunk, now and later.
void s0gslHStop(S0gslChunkHome* home);

// The source has ended: its spare chunks are freed, and the home with them
// when no chunk is out (else by the last s0gslHGiveBack).  Null does nothing.
// REQUIRES: the source's thread no longer takes chunks from home.
void s0gslHClose(S0gslChunkHome* home);

#endif  // KORVEX_S0GSL_S0GSLHOLD_H_
