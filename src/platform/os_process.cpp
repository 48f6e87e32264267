// The process over the POSIX calls (and Linux's getrandom).
#include "korvex/os_process.h"

#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

// The signals that end the process by default and after which the cleanup
// must run.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};

std::atomic<void (*)()> g_cleanup{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free, "the signal handler reads the cleanup");

// Async-signal-safe: the cleanup, then the default action.
void OnEndingSignal(int sig) {
  if (void (*cleanup)() = g_cleanup.load()) cleanup();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);  // delivered when the handler returns (the signal is blocked in it)
}

}  // namespace

long osProcessId() { return static_cast<long>(::getpid()); }

uint32_t osEffectiveUser() { return static_cast<uint32_t>(::geteuid()); }

bool osProcessGone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

long osHostId() { return ::gethostid(); }

bool osHomeFolder(std::string* home) {
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0') {
    *home = h;
    return true;
  }
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0')
    return false;
  *home = found->pw_dir;
  return true;
}

int osSetEnvironment(const char* name, const char* value) { return ::setenv(name, value, 1); }

bool osLocalTime(time_t t, struct tm* local) { return localtime_r(&t, local) != nullptr; }

uint64_t osMonotonicNanoseconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void osRealTime(int64_t* seconds, int32_t* nanoseconds) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  *seconds = static_cast<int64_t>(ts.tv_sec);
  *nanoseconds = static_cast<int32_t>(ts.tv_nsec);
}

int osSeededRandom(unsigned int* state) { return rand_r(state); }

bool osRandomBytes(void* buffer, size_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::getrandom(p + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void osOnEndingSignal(void (*cleanup)()) {
  g_cleanup.store(cleanup);
  struct sigaction sa {};
  sa.sa_handler = OnEndingSignal;
  sigemptyset(&sa.sa_mask);
  // One handler at a time: a second signal waits until the first has
  // cleaned up and ended the process.
  for (int sig : kEndingSignals) sigaddset(&sa.sa_mask, sig);
  for (int sig : kEndingSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

void osIgnoreFileSizeSignal() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
}
