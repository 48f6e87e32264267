// Output files that appear whole or not at all.
#include "s0gslout.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "korvex/gslum.h"
#include "korvex/gsluassert.h"
#include "korvex/os_process.h"
#include "s0gsljob.h"
#include "s0gslprog.h"

namespace {

// Copies the terminator too (n + 1 bytes). Null when there is no memory; the caller owns the copy
// and frees it with gslumfFree.
char* HeapCopy(GsluContext* ctx, const char* s) {
  const size_t n = std::strlen(s);
  char* p = static_cast<char*>(gslummMalloc(ctx, n + 1));
  if (p != nullptr) std::memcpy(p, s, n + 1);
  return p;
}

// Keeps only the first reason: ENOSPC followed by EBADF stays ENOSPC. A reason of 0 becomes EIO,
// so a record marked failed here never carries error 0.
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
    // No temporary file may stay after a signal that ends the process: the
    // file layer's table walk is async-signal-safe.
    osOnEndingSignal(gslufRemoveTemporaries);
    osIgnoreFileSizeSignal();
  });
}

// A failed open sets error and errno but not failed. The target copy, if it was made, stays in the
// record for s0gslOReportOpenFailure, so s0gslORelease is still needed afterwards.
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
    // The reason may be a code of the file layer instead of an errno value. errno takes it only
    // when positive and EPERM otherwise, while file->error keeps it unchanged.
    errno = reason > 0 ? reason : EPERM;
    return GSL_FILE_ERROR;
  }
  // For a target written directly, replaced stays null, which is how later code tells the two
  // cases apart.
  if (!gslufrdReplaceIsDirect(file->replacement)) {
    file->replaced = HeapCopy(ctx, gslufrpReplacePath(file->replacement));
    if (file->replaced == nullptr) {
      // The replacement is already open here, so it has to be aborted before the record forgets
      // it.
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
  // Only a file error sticks. A failed conversion or lack of memory is returned without marking
  // the record, so later writes still go through.
  if (st == GSL_FILE_ERROR) Fail(file, errno);
  return st;
}

gslstatus s0gslOCommit(GsluContext* ctx, S0gslOutputFile* file) {
  KORVEX_ASSERT(file != nullptr);
  if (file->replacement == nullptr) {
    Fail(file, EBADF);
    return GSL_FILE_ERROR;
  }
  // The record is closed before the outcome is known, so every return below leaves it closed. A
  // second commit then ends in the EBADF branch above.
  GsluReplacement* replacement = file->replacement;
  file->replacement = nullptr;
  file->stream = kGsluNoStream;
  // After a failed write the data is incomplete, so it is aborted, and the error of that write
  // stays the one reported.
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
      // A null replaced path also stops s0gslORelease from freeing it again.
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

// Frees only the two paths, not an open replacement, so commit or discard comes first. Nulling
// them makes a second call harmless; error and failed keep their values.
void s0gslORelease(GsluContext* ctx, S0gslOutputFile* file) {
  KORVEX_ASSERT(file != nullptr);
  if (file->target != nullptr) gslumfFree(ctx, file->target);
  if (file->replaced != nullptr) gslumfFree(ctx, file->replaced);
  file->target = nullptr;
  file->replaced = nullptr;
}

// The target is null when copying its name ran out of memory; an empty name is printed then.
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
