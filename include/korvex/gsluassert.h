// Checked invariants: KORVEX_ASSERT(cond).
//
// Active when KORVEX_ASSERTS is defined (the sanitizer build and Debug
// builds define it for every target); otherwise it compiles to nothing and
// cond is not evaluated, so a condition must have no effect the program
// relies on.  A failed check prints "file:line: assertion failed: cond" to
// stderr and aborts: it marks a broken rule of the code, never bad input,
// which gets its own error.
#ifndef KORVEX_GSLUASSERT_H_
#define KORVEX_GSLUASSERT_H_

#include <cstdio>
#include <cstdlib>

// Reports a failed check and ends the process.
[[noreturn]] inline void gsluAssertFailed(const char* file, int line, const char* condition) {
  std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

#ifdef KORVEX_ASSERTS
#define KORVEX_ASSERT(cond) \
  ((cond) ? static_cast<void>(0) : gsluAssertFailed(__FILE__, __LINE__, #cond))
#else
#define KORVEX_ASSERT(cond) static_cast<void>(0)
#endif

#endif  // KORVEX_GSLUASSERT_H_
