// The progress line and the message printer.
#include "s0gslprog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "korvex/os_file.h"
#include "korvex/os_process.h"

// Counts exported entries and bytes, and keeps one status line on a terminal up to date by
// overwriting it in place. Starting resets the whole state, each count may redraw the line, and
// finishing erases it and stops drawing while the totals stay for the summary. The width last
// drawn is the shared link: drawing records it, and both the next drawing and clearing use it to
// blank old characters. Nothing here locks.
S0gslProgress s0gslProgressLine = {2, false, 0, 0, 0, 0, 0};

namespace {

// The longest line drawn: the text below with two 20-digit numbers.
constexpr size_t kProgressLineMax = 96;

void WriteAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    const long n = osWrite(fd, text, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a terminal that cannot be written to shows no progress
    }
    text += n;
    length -= static_cast<size_t>(n);
  }
}

void Draw(S0gslProgress* p, uint64_t nowNanos) {
  // A clock reading at or before the start gives 0 instead of wrapping round. 500 entries in 250
  // ms give a rate of 2000.
  const uint64_t elapsed = nowNanos > p->startNanos ? nowNanos - p->startNanos : 0;
  // Whole entries per second; below a millisecond there is no rate yet.
  const uint64_t rate = elapsed >= kNanosPerSecond / 1000
                            ? static_cast<uint64_t>(static_cast<double>(p->entries) *
                                                    kNanosPerSecond / static_cast<double>(elapsed))
                            : 0;
  // A carriage return, the text, and blanks over what a longer earlier line
  // left behind.
  char line[1 + 2 * kProgressLineMax];
  const int n = std::snprintf(line + 1, kProgressLineMax, "korvex-export: %llu entries written, %llu entries/s",
                              static_cast<unsigned long long>(p->entries),
                              static_cast<unsigned long long>(rate));
  if (n < 0) return;
  // snprintf returns the length the full text would have had, so a cut line counts only the 95
  // characters stored.
  const size_t width = static_cast<size_t>(n) < kProgressLineMax ? static_cast<size_t>(n) : kProgressLineMax - 1;
  line[0] = '\r';
  size_t length = 1 + width;
  // When the rate falls from 1000 to 999 the text is one character shorter, and one blank covers
  // the leftover.
  if (p->shownWidth > width) {
    std::memset(line + length, ' ', p->shownWidth - width);
    length += p->shownWidth - width;
  }
  // Text still buffered in stdio must come out before the direct write to the descriptor, or the
  // two would appear out of order.
  std::fflush(stderr);
  WriteAll(p->fd, line, length);
  p->shownWidth = static_cast<uint32_t>(width);
  p->lastDrawNanos = nowNanos;
}

}  // namespace

uint64_t s0gslNowNanos() {
  return osMonotonicNanoseconds();
}

void s0gslPStart(S0gslProgress* p, int fd, bool enabled, uint64_t nowNanos) {
  *p = S0gslProgress{fd, enabled, 0, nowNanos, 0, 0, 0};
}

void s0gslPCount(S0gslProgress* p, uint32_t entries, uint64_t nowNanos) {
  // Counted before the enabled test, so the total is right even when no line is drawn.
  p->entries += entries;
  if (!p->enabled) return;
  if (p->lastDrawNanos != 0 && nowNanos - p->lastDrawNanos < kNanosPerSecond / kProgressRefreshesPerSecond)
    return;
  Draw(p, nowNanos);
}

void s0gslPClear(S0gslProgress* p) {
  if (!p->enabled || p->shownWidth == 0) return;
  char blanks[kProgressLineMax + 2];
  blanks[0] = '\r';
  std::memset(blanks + 1, ' ', p->shownWidth);
  // The second carriage return puts the cursor back at column 0, where the next message starts.
  blanks[p->shownWidth + 1] = '\r';
  WriteAll(p->fd, blanks, p->shownWidth + 2u);
  p->shownWidth = 0;
  // Drawn again at the next count, whatever the time.
  p->lastDrawNanos = 0;
}

void s0gslPFinish(S0gslProgress* p) {
  // Must come before enabled is cleared, since clearing does nothing on a disabled line.
  s0gslPClear(p);
  p->enabled = false;
}

void s0gslPAddBytes(S0gslProgress* p, uint64_t bytes) { p->bytes += bytes; }

void s0gslPSummary(const S0gslProgress* p, bool terminal, uint64_t nowNanos) {
  // Takes its own flag because s0gslPFinish has already reset enabled.
  if (!terminal) return;
  const uint64_t elapsed = nowNanos > p->startNanos ? nowNanos - p->startNanos : 0;
  char line[2 * kProgressLineMax];
  const int n = std::snprintf(line, sizeof line, "korvex-export: %llu entries written, %llu bytes, %.2f s\n",
                              static_cast<unsigned long long>(p->entries),
                              static_cast<unsigned long long>(p->bytes),
                              static_cast<double>(elapsed) / kNanosPerSecond);
  if (n <= 0) return;
  std::fflush(stderr);
  WriteAll(p->fd, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

gslstatus s0gslPrintMessage(GsluContext* ctx, uint32_t number, GsluArgs args) {
  s0gslPClear(&s0gslProgressLine);
  return gsluPrintMessage(ctx, number, args);
}
