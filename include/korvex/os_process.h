// The operating system's process: its ids and user, the user's home folder,
// the environment, clocks, random numbers and the signals that end it
// (POSIX underneath).
//
// Calls marked "async-signal-safe" may be made from a signal handler.
#ifndef KORVEX_OS_PROCESS_H_
#define KORVEX_OS_PROCESS_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

// This process's id.  Async-signal-safe.
long osProcessId();
// The effective user id.  Async-signal-safe.
uint32_t osEffectiveUser();
// True when no process pid exists (a process of another user exists too).
bool osProcessGone(long pid);
// The system's host identifier.
long osHostId();

// The home folder: HOME when it is set and not empty, otherwise the
// password database's entry of the effective user.  False when neither
// gives one.
bool osHomeFolder(std::string* home);
// Sets the environment variable name to value (replacing it).  0 or -1
// with errno.
int osSetEnvironment(const char* name, const char* value);

// The local calendar time of t into *local.  False when it cannot be told.
bool osLocalTime(time_t t, struct tm* local);
// Nanoseconds of a clock that never goes back (since an unspecified start).
uint64_t osMonotonicNanoseconds();
// The wall clock: seconds and nanoseconds since the epoch.
void osRealTime(int64_t* seconds, int32_t* nanoseconds);
// The next number of the C library's reentrant pseudo-random sequence
// (rand_r) whose state is *state.
int osSeededRandom(unsigned int* state);
// Fills buffer with random bytes from the system's generator, again after
// an interruption or a short read.  False (errno set) when it cannot.
bool osRandomBytes(void* buffer, size_t size);

// When one of the signals that end the process by default (interrupt,
// terminate, hang-up, broken pipe, quit) arrives, runs cleanup and then ends
// the process by that signal's default action.  cleanup must be
// async-signal-safe; one handler runs at a time (the others wait).  A signal
// ignored when this is called stays ignored.  Called once.
void osOnEndingSignal(void (*cleanup)());
// Ignores the file size limit's signal, so that a write past the limit
// fails with EFBIG instead of ending the process.
void osIgnoreFileSizeSignal();

#endif  // KORVEX_OS_PROCESS_H_
