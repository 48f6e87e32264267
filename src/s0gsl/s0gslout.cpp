// Output files that appear whole or not at all.
#include "s0gslout.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "korvex/gslum.h"
#include "korvex/gsluassert.h"
#include "s0gsljob.h"
#include "s0gslprog.h"

namespace {

// The signals that end the process by default and after which no
// temporary file may stay.
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};

// Async-signal-safe: the file layer's table walk, then the default action.
void OnSignal(int sig) {
  gslufRemoveTemporaries();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);  // delivered when the handler returns (the signal is blocked in it)
}

char* HeapCopy(GsluContext* ctx, const char* s) {
  const size_t n = std::strlen(s);
  char* p = static_cast<char*>(gslummMalloc(ctx, n + 1));
  if (p != nullptr) std::memcpy(p, s, n + 1);
  return p;
}

void Fail(S0gslOutputFile* file, int reason) {
  if (!file->failed) {
    file->failed = true;
    file->error = reason != 0 ? reason : EIO;
  }
}

}  // namespace

void s0gslOInstallSignalCleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // One handler at a time: a second signal waits until the first has
    // cleaned up and ended the process.
    for (int sig : kCleanupSignals) sigaddset(&sa.sa_mask, sig);
    for (int sig : kCleanupSignals) {
      struct sigaction old {};
      if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      sigaction(sig, &sa, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
  });
}

gslstatus s0gslOOpen(GsluContext* ctx, const char* target, S0gslOutputFile* file) {
  KORVEX_ASSERT(file != nullptr);
  KORVEX_ASSERT(file->target == nullptr && file->replacement == nullptr && !file->failed);
  s0gslOInstallSignalCleanup();
  file->stream = kGsluNoStream;
  if (target == nullptr) target = "";
  file->target = HeapCopy(ctx, target);
  if (file->target == nullptr) {
    file->error = ENOMEM;
    errno = ENOMEM;
    return GSL_FILE_ERROR;
  }
  int reason = 0;
  if (gslufrbReplaceBegin(ctx, target, &file->replacement, &file->stream, &reason) != GSL_SUCCESS) {
    file->error = reason;
    errno = reason > 0 ? reason : EPERM;
    return GSL_FILE_ERROR;
  }
  if (!gslufrdReplaceIsDirect(file->replacement)) {
    file->replaced = HeapCopy(ctx, gslufrpReplacePath(file->replacement));
    if (file->replaced == nullptr) {
      gslufraReplaceAbort(ctx, file->replacement);
      file->replacement = nullptr;
      file->stream = kGsluNoStream;
      file->error = ENOMEM;
      errno = ENOMEM;
      return GSL_FILE_ERROR;
    }
  }
  return GSL_SUCCESS;
}

gslstatus s0gslOWrite(GsluContext* ctx, S0gslOutputFile* file, const void* data, size_t length,
                      uint32_t convert) {
  KORVEX_ASSERT(file != nullptr && (data != nullptr || length == 0));
  if (file->failed || file->stream == kGsluNoStream) return GSL_FILE_ERROR;
  const gslstatus st = gslufwWrite(ctx, file->stream, data, length, convert);
  if (st == GSL_FILE_ERROR) Fail(file, errno);
  return st;
}

gslstatus s0gslOCommit(GsluContext* ctx, S0gslOutputFile* file) {
  KORVEX_ASSERT(file != nullptr);
  if (file->replacement == nullptr) {
    Fail(file, EBADF);
    return GSL_FILE_ERROR;
  }
  GsluReplacement* replacement = file->replacement;
  file->replacement = nullptr;
  file->stream = kGsluNoStream;
  if (file->failed) {
    gslufraReplaceAbort(ctx, replacement);
    return GSL_FILE_ERROR;
  }
  int reason = 0;
  if (gslufrcReplaceCommit(ctx, replacement, &reason) != GSL_SUCCESS) {
    Fail(file, reason);
    if (reason == kGsluErrTargetReplaced && file->replaced != nullptr) {
      // The target did change (to what someone else put there): it must not
      // be reported as left as it was.
      gslumfFree(ctx, file->replaced);
      file->replaced = nullptr;
    }
    return GSL_FILE_ERROR;
  }
  return GSL_SUCCESS;
}

void s0gslODiscard(GsluContext* ctx, S0gslOutputFile* file) {
  KORVEX_ASSERT(file != nullptr);
  gslufraReplaceAbort(ctx, file->replacement);
  file->replacement = nullptr;
  file->stream = kGsluNoStream;
}

void s0gslORelease(GsluContext* ctx, S0gslOutputFile* file) {
  KORVEX_ASSERT(file != nullptr);
  if (file->target != nullptr) gslumfFree(ctx, file->target);
  if (file->replaced != nullptr) gslumfFree(ctx, file->replaced);
  file->target = nullptr;
  file->replaced = nullptr;
}

void s0gslOReportOpenFailure(GsluContext* ctx, const S0gslOutputFile* file) {
  s0gslPrintMessage(ctx, kMsgCannotOpenWhy,
                    {GsluArg::Text(file->target != nullptr ? file->target : ""),
                     GsluArg::Text(gslufReasonText(file->error))});
}

void s0gslOReportFailure(GsluContext* ctx, const S0gslOutputFile* file) {
  s0gslPrintMessage(ctx, kMsgWriteFailed,
                    {GsluArg::Text(file->target != nullptr ? file->target : ""),
                     GsluArg::Text(gslufReasonText(file->error))});
}
