// Platform-specific pieces of the runtime context, over the platform's
// process, clock and thread calls.
#include <cstdlib>
#include <ctime>
#include <string>

#include "korvex/gslu.h"
#include "korvex/os_process.h"
#include "korvex/os_thread.h"

void sgsluuiInit(GsluContext* ctx) {
  if (ctx == nullptr) return;
  // The seed mixes the calendar date and time as the unique-identifier
  // generator of the server expects; 32-bit wrap-around is intended.
  uint32_t seed;
  time_t now = time(nullptr);
  struct tm tmv;
  if (now != static_cast<time_t>(-1) && osLocalTime(now, &tmv)) {
    int64_t seconds;
    int32_t nanoseconds;
    osRealTime(&seconds, &nanoseconds);
    const uint32_t extra = static_cast<uint32_t>(nanoseconds / 1000000);
    seed = static_cast<uint32_t>(tmv.tm_year + 1900) * 378432u +
           static_cast<uint32_t>(tmv.tm_mon + 1) * 1036800u +
           static_cast<uint32_t>(tmv.tm_mday) * 86400u +
           static_cast<uint32_t>(tmv.tm_hour) * 3600u +
           static_cast<uint32_t>(tmv.tm_min) * 60u + static_cast<uint32_t>(tmv.tm_sec) + extra;
  } else {
    seed = (static_cast<uint32_t>(clock()) + 42u) * 37u;
  }
  unsigned int state = seed;
  ctx->identity[0] = osSeededRandom(&state) % 10000;
  const long host = osHostId();
  const int32_t h = static_cast<int32_t>(host);
  ctx->identity[1] = static_cast<int32_t>(static_cast<uint32_t>(h) % 1000u);
  ctx->identity[2] = static_cast<int32_t>(static_cast<uint32_t>(h >> 8) % 1000u);
  ctx->identity[3] = static_cast<int32_t>(static_cast<uint32_t>(h >> 16) % 1000u);
  ctx->identity[4] = static_cast<int32_t>(static_cast<uint32_t>(h >> 24) % 1000u);
  ctx->processId = static_cast<int32_t>(osProcessId());
}

gslstatus sgsluuSetLanguage(GsluContext* ctx, const char* text, uint32_t length) {
  (void)gsluResolveContext(ctx);
  if (text == nullptr) return GSL_BAD_ARGUMENT;
  const std::string value(text, length);
  return osSetEnvironment("NLS_LANG", value.c_str()) == 0 ? GSL_SUCCESS : GSL_BAD_ARGUMENT;
}

uint32_t sgsluuvIsTimeLimitExp(int32_t high, uint32_t low) {
  if (high == 0 && low == 0) return 0;
  const int64_t deadline =
      static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
  const int64_t now = static_cast<int64_t>(osMonotonicNanoseconds());
  return now >= deadline ? 1 : 0;
}

uint32_t sgslupslSleep(uint32_t milliseconds) {
  osSleepMilliseconds(milliseconds);
  return 0;
}

void sgslupgGetProcId(GsluContext* /*ctx*/, int32_t* pid) {
  if (pid != nullptr) *pid = static_cast<int32_t>(osProcessId());
}
