// The backend array, backend creation and the default referral text.
//
// The array lives in one heap block that grows kBackendGrowth records at a
// time; growing moves the records (gslsfbe.h), which is harmless here because
// start-up creates the one backend before anything holds a pointer to it or
// takes its locks.
#include "korvex/gslsfbe.h"

#include <cstring>

#include "gsl/gslsf/gslsfbe_internal.h"
#include "korvex/gslu.h"
#include "korvex/gsluf.h"
#include "korvex/gslum.h"

Backend* backends = nullptr;
int32_t nbackends = 0;
int32_t maxbackends = 0;
int32_t defsize = 500;
int32_t deftime = 3600;
char* default_referral = nullptr;

GslfbeLockInit gslfbeGroupLockInit = gslupxiInit;

namespace {

// The text that heads default_referral; the referral URL follows it.
constexpr char kReferralPrefix[] = "Referral:\n";
constexpr size_t kReferralPrefixLength = sizeof kReferralPrefix - 1;

void TraceError(const char* text) { gslufpFLog(kTraceAnyError, "%s", {GsluArg::Text(text)}); }

// Makes room for one more record: grows the array by kBackendGrowth zeroed
// records when it is full.  False (array unchanged) when there is no memory.
bool EnsureBackendSlot(GsluContext* ctx) {
  if (nbackends < maxbackends) return true;
  if (maxbackends > INT32_MAX - kBackendGrowth) return false;
  const int32_t grownCount = maxbackends + kBackendGrowth;
  void* grown = gslumrRealloc(ctx, static_cast<size_t>(grownCount) * sizeof(Backend), backends,
                              static_cast<size_t>(maxbackends) * sizeof(Backend));
  if (grown == nullptr) return false;
  backends = static_cast<Backend*>(grown);
  std::memset(backends + maxbackends, 0, static_cast<size_t>(kBackendGrowth) * sizeof(Backend));
  maxbackends = grownCount;
  return true;
}

// Gives the last slot back after a failed creation, zeroed as a fresh one.
void ReleaseLastSlot(Backend* be) {
  std::memset(be, 0, sizeof *be);
  --nbackends;
}

}  // namespace

Backend* gslfbeANewBackend() {
  GsluContext* ctx = gsluResolveContext(nullptr);
  if (!EnsureBackendSlot(ctx)) {
    TraceError("Error in allocating memory in gslfbeANewBackend\n");
    return nullptr;
  }
  Backend* be = &backends[nbackends++];
  std::memset(be, 0, sizeof *be);
  be->sizeLimit = defsize;
  be->timeLimit = deftime;
  be->serverFlag = 1;

  if (gslupmiMutexInitialize(ctx, &be->mutex) != GSL_SUCCESS) {
    TraceError("Error in initialising backend mutex in gslfbeANewBackend\n");
    ReleaseLastSlot(be);
    return nullptr;
  }
  if (gslfbeGroupLockInit(ctx, &be->groupLock) != GSL_SUCCESS) {
    TraceError("Error in initialising group exclusive lock in gslfbeANewBackend\n");
    // The mutex was made and never used; the thread service gives it back.
    gslupmdMutexDestroy(ctx, &be->mutex);
    ReleaseLastSlot(be);
    return nullptr;
  }
  // The server operations are not part of this library; their slots and the
  // further slots stay empty (zeroed above).
  return be;
}

Backend* gslfbeBSelectBackend() { return nbackends > 0 ? &backends[0] : nullptr; }

void gslfcfNAReadConfigDB(DseConfig* config, Backend** backend) {
  Backend* be = gslfbeANewBackend();
  if (backend != nullptr) *backend = be;
  if (config == nullptr) return;

  // The URL field is a fixed array: never read past it, even when whoever
  // filled it left no NUL.
  const size_t urlLength = strnlen(config->referralUrl, kDseReferralUrlSize);
  GsluContext* ctx = gsluResolveContext(config->context);
  char* text = static_cast<char*>(gslummMalloc(ctx, kReferralPrefixLength + urlLength + 2));
  if (text == nullptr) {
    TraceError("Error in allocating memory gslfcfNAReadConfigDB \n");
    return;
  }
  std::memcpy(text, kReferralPrefix, kReferralPrefixLength);
  std::memcpy(text + kReferralPrefixLength, config->referralUrl, urlLength);
  text[kReferralPrefixLength + urlLength] = '\0';
  if (default_referral != nullptr) gslumfFree(ctx, default_referral);
  default_referral = text;
}
