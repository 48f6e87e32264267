// Output files that appear whole or not at all.
#include "s0gslout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "korvex/gslum.h"
#include "korvex/gslus.h"
#include "s0gsljob.h"
#include "s0gslprog.h"

// One temporary file that is removed at the process end unless it was
// committed or discarded.  Records are linked at the head of a list that
// the exit and signal handlers walk; a record is never unlinked or freed
// (it stays reachable), it only stops being active, so a handler that
// interrupts the main thread never meets a half-built or freed record.
struct S0gslTempRecord {
  char* path;                  // the temporary file (owned, never freed)
  int fd;                      // our own descriptor of it, -1 once closed
  mode_t finalMode;            // the mode the committed file gets
  bool keepMode;               // an existing target's mode is given to the file
  std::atomic<bool> active;    // true while the file may exist
  S0gslTempRecord* next;
};

namespace {

// Tries at names with new random suffixes before the folder is taken to be
// unusable (each try fails only when the name exists already).
constexpr int kTempNameAttempts = 100;

std::atomic<S0gslTempRecord*> g_temps{nullptr};

void RemoveActiveTemps() {
  for (S0gslTempRecord* r = g_temps.load(); r != nullptr; r = r->next)
    if (r->active.exchange(false)) ::unlink(r->path);  // async-signal-safe
}

void OnExit() { RemoveActiveTemps(); }

void OnSignal(int sig) {
  RemoveActiveTemps();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void InstallCleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit(OnExit);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old {};
      if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      struct sigaction sa {};
      sa.sa_handler = OnSignal;
      sigemptyset(&sa.sa_mask);
      sigaction(sig, &sa, nullptr);
    }
  });
}

char* HeapCopy(GsluContext* ctx, const std::string& s) {
  char* p = static_cast<char*>(gslummMalloc(ctx, s.size() + 1));
  if (p != nullptr) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// A name suffix that differs between processes and between calls.
std::string Suffix(unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  unsigned long long mix = static_cast<unsigned long long>(ts.tv_nsec) * 0x9E3779B97F4A7C15ull ^
                           (static_cast<unsigned long long>(::getpid()) << 20) ^
                           (counter.fetch_add(1) * 7919ull + attempt);
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string s;
  for (int i = 0; i < 6; ++i, mix /= 36) s.push_back(kDigits[mix % 36]);
  return s;
}

// The folder part and the name part of path.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *folder = ".";
    *name = path;
  } else {
    *folder = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

void Fail(S0gslOutputFile* file, int err) {
  if (!file->failed) {
    file->failed = true;
    file->error = err != 0 ? err : EIO;
  }
}

void CloseTempFd(S0gslTempRecord* temp) {
  if (temp != nullptr && temp->fd >= 0) {
    ::close(temp->fd);
    temp->fd = -1;
  }
}

void RemoveTemp(S0gslTempRecord* temp) {
  if (temp == nullptr) return;
  CloseTempFd(temp);
  if (temp->active.exchange(false)) ::unlink(temp->path);
}

// Creates the temporary file beside replaced and registers it.
gslstatus CreateTemp(GsluContext* ctx, const std::string& replaced, bool targetExists,
                     mode_t targetMode, S0gslTempRecord** out) {
  std::string folder, name;
  SplitPath(replaced, &folder, &name);
  if (name.empty()) {
    errno = EISDIR;
    return GSL_FILE_ERROR;
  }
  auto* temp = static_cast<S0gslTempRecord*>(gslumcCalloc(ctx, 1, sizeof(S0gslTempRecord)));
  if (temp == nullptr) {
    errno = ENOMEM;
    return GSL_FILE_ERROR;
  }
  temp->fd = -1;
  // While it is written, the file is readable by its owner only when it is
  // to replace an existing file (whose mode it then gets); a new file is
  // made as any new file, 0666 less the umask.
  const mode_t createMode = targetExists ? 0600 : 0666;
  for (unsigned attempt = 0; attempt < kTempNameAttempts && temp->fd < 0; ++attempt) {
    const std::string path = (folder == "/" ? "" : folder) + "/." + name + "." + Suffix(attempt);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      const int err = errno;
      gslumfFree(ctx, temp);
      errno = err;
      return GSL_FILE_ERROR;
    }
    temp->path = HeapCopy(ctx, path);
    if (temp->path == nullptr) {
      ::close(fd);
      ::unlink(path.c_str());
      gslumfFree(ctx, temp);
      errno = ENOMEM;
      return GSL_FILE_ERROR;
    }
    temp->fd = fd;
  }
  if (temp->fd < 0) {
    gslumfFree(ctx, temp);
    errno = EEXIST;
    return GSL_FILE_ERROR;
  }
  temp->keepMode = targetExists;
  temp->finalMode = targetMode & 07777;
  temp->active.store(true);
  temp->next = g_temps.load();
  g_temps.store(temp);
  *out = temp;
  return GSL_SUCCESS;
}

}  // namespace

gslstatus s0gslOOpen(GsluContext* ctx, const char* target, S0gslOutputFile* file) {
  if (target == nullptr || *target == '\0') {
    errno = ENOENT;
    return GSL_FILE_ERROR;
  }
  InstallCleanup();
  file->stream = kGsluNoStream;
  file->target = HeapCopy(ctx, target);
  if (file->target == nullptr) {
    errno = ENOMEM;
    return GSL_FILE_ERROR;
  }
  struct stat st {};
  const bool exists = ::stat(target, &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return GSL_FILE_ERROR;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // A terminal, pipe or device: nothing to replace, written as it is.
    return gslufoOpen(ctx, target, kGsluModeWrite, &file->stream);
  }
  // A file its owner protected from writing stays protected, as it would
  // for an ordinary open.
  if (exists && ::access(target, W_OK) != 0) return GSL_FILE_ERROR;
  std::string replaced = target;
  if (exists) {
    char resolved[PATH_MAX];
    if (::realpath(target, resolved) != nullptr) replaced = resolved;
  }
  file->replaced = HeapCopy(ctx, replaced);
  if (file->replaced == nullptr) {
    errno = ENOMEM;
    return GSL_FILE_ERROR;
  }
  if (CreateTemp(ctx, replaced, exists, st.st_mode, &file->temp) != GSL_SUCCESS)
    return GSL_FILE_ERROR;
  const gslstatus st2 = gslufoOpen(ctx, file->temp->path, kGsluModeWrite, &file->stream);
  struct stat mine {}, named {};
  if (st2 != GSL_SUCCESS || ::fstat(file->temp->fd, &mine) != 0 ||
      ::stat(file->temp->path, &named) != 0 || mine.st_dev != named.st_dev ||
      mine.st_ino != named.st_ino) {
    // Someone put another file in its place between our open and the
    // layer's: give up rather than write there.
    const int err = st2 != GSL_SUCCESS ? errno : EEXIST;
    if (file->stream != kGsluNoStream) gslufcClose(ctx, file->stream);
    file->stream = kGsluNoStream;
    RemoveTemp(file->temp);
    errno = err;
    return GSL_FILE_ERROR;
  }
  return GSL_SUCCESS;
}

gslstatus s0gslOWrite(GsluContext* ctx, S0gslOutputFile* file, const void* data, size_t length,
                      uint32_t convert) {
  if (file->failed || file->stream == kGsluNoStream) return GSL_FILE_ERROR;
  const gslstatus st = gslufwWrite(ctx, file->stream, data, length, convert);
  if (st == GSL_FILE_ERROR) Fail(file, errno);
  return st;
}

gslstatus s0gslOCommit(GsluContext* ctx, S0gslOutputFile* file) {
  if (file->stream == kGsluNoStream) {
    Fail(file, EBADF);
    return GSL_FILE_ERROR;
  }
  S0gslTempRecord* temp = file->temp;
  if (temp == nullptr) {
    // Direct target: all that can be done is to write everything out.
    if (gslufcClose(ctx, file->stream) != GSL_SUCCESS) Fail(file, errno);
    file->stream = kGsluNoStream;
    return file->failed ? GSL_FILE_ERROR : GSL_SUCCESS;
  }
  if (!file->failed && gslufsySync(ctx, file->stream) != GSL_SUCCESS) Fail(file, errno);
  if (gslufcClose(ctx, file->stream) != GSL_SUCCESS) Fail(file, errno);
  file->stream = kGsluNoStream;
  if (!file->failed && temp->keepMode && ::fchmod(temp->fd, temp->finalMode) != 0)
    Fail(file, errno);
  CloseTempFd(temp);
  if (!file->failed) {
    if (::rename(temp->path, file->replaced) != 0) {
      Fail(file, errno);
    } else {
      temp->active.store(false);
      // The rename itself reaches stable storage with the folder.
      std::string folder, name;
      SplitPath(file->replaced, &folder, &name);
      const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir >= 0) {
        if (::fsync(dir) != 0 && errno != EINVAL) Fail(file, errno);
        ::close(dir);
      }
      return file->failed ? GSL_FILE_ERROR : GSL_SUCCESS;
    }
  }
  RemoveTemp(temp);
  return GSL_FILE_ERROR;
}

void s0gslODiscard(GsluContext* ctx, S0gslOutputFile* file) {
  if (file->stream != kGsluNoStream) gslufcClose(ctx, file->stream);
  file->stream = kGsluNoStream;
  RemoveTemp(file->temp);
}

void s0gslORelease(GsluContext* ctx, S0gslOutputFile* file) {
  if (file->target != nullptr) gslumfFree(ctx, file->target);
  if (file->replaced != nullptr) gslumfFree(ctx, file->replaced);
  file->target = nullptr;
  file->replaced = nullptr;
  file->temp = nullptr;
}

void s0gslOReportFailure(GsluContext* ctx, const S0gslOutputFile* file) {
  const char* target = file->target != nullptr ? file->target : "";
  s0gslPrintMessage(ctx, kMsgWriteFailed,
                    {GsluArg::Text(target), GsluArg::Text(std::strerror(file->error != 0 ? file->error : EIO))});
}
