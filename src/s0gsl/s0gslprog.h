// The progress line of korvex-export and the tool's message printer.
//
// On a terminal the writer shows one line on standard error, "korvex-export:
// N entries written, R entries/s", redrawn in place (carriage return) at
// most kProgressRefreshesPerSecond times a second and cleared when the export
// ends; a complete export then leaves a summary line (entries, bytes,
// seconds).  When standard error is not a terminal nothing at all is written, so
// logs and scripts see only the messages.  Messages printed while the line is
// shown clear it first, so a message never runs into it.
//
// Only the main thread draws the line or prints through s0gslPrintMessage.
#ifndef KORVEX_S0GSL_S0GSLPROG_H_
#define KORVEX_S0GSL_S0GSLPROG_H_

#include <cstdint>

#include "korvex/gsluf.h"
#include "korvex/status.h"

struct GsluContext;

// A terminal user sees the count move; more redraws only cost writes.
constexpr uint64_t kProgressRefreshesPerSecond = 4;
constexpr uint64_t kNanosPerSecond = 1000000000ull;

struct S0gslProgress {
  int fd;                  // where the line is drawn (standard error)
  bool enabled;            // false: every call does nothing
  uint64_t entries;        // entries written so far
  uint64_t startNanos;     // monotonic clock at the start
  uint64_t lastDrawNanos;  // when the line was last drawn; 0: never
  uint32_t shownWidth;     // characters of the line now on the terminal; 0: none
  uint64_t bytes;          // bytes written to the outputs so far
};

// The process's progress line (drawn on standard error).
extern S0gslProgress s0gslProgressLine;

// The monotonic clock in nanoseconds.
uint64_t s0gslNowNanos();

// Starts counting at nowNanos; the line is drawn only when enabled.
void s0gslPStart(S0gslProgress* progress, int fd, bool enabled, uint64_t nowNanos);
// Adds entries to the count and redraws the line when the last drawing is at
// least 1/kProgressRefreshesPerSecond seconds old.
void s0gslPCount(S0gslProgress* progress, uint32_t entries, uint64_t nowNanos);
// Removes the line from the terminal (it is drawn again by the next count).
void s0gslPClear(S0gslProgress* progress);
// Clears the line and stops drawing.
void s0gslPFinish(S0gslProgress* progress);
// Adds to the bytes written (counted whether or not the line is drawn).
void s0gslPAddBytes(S0gslProgress* progress, uint64_t bytes);
// After a complete export on a terminal (terminal true): one line on fd,
// "korvex-export: N entries written, B bytes, S.SS s", and a line end.
// Nothing when terminal is false.
void s0gslPSummary(const S0gslProgress* progress, bool terminal, uint64_t nowNanos);

// Prints message number with its typed arguments on standard error, after
// clearing the progress line.  Returns the status of the print.
gslstatus s0gslPrintMessage(GsluContext* ctx, uint32_t number, GsluArgs args = {});

#endif  // KORVEX_S0GSL_S0GSLPROG_H_
