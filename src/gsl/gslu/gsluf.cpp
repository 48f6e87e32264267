// Trace output.
#include "korvex/gsluf.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "korvex/gslu.h"

uint32_t ldap_debug = 0x4000;

namespace {

// Trace lines are formatted into a buffer of this size; longer text is cut.
constexpr size_t kTraceLineMax = 2048;
// gslufpFLog formats its typed arguments into a buffer of this size first.
constexpr size_t kLogFormatMax = 1024;

// The small formatter of trace lines: %s, %d, %x, %c and %%; any other
// character after % takes no argument and is dropped.
size_t FormatTraceLine(char* out, size_t cap, const char* fmt, va_list ap) {
  size_t n = 0;
  auto put = [&](const char* s, size_t len) {
    if (n + len >= cap) len = cap - 1 - n;
    std::memcpy(out + n, s, len);
    n += len;
  };
  for (const char* p = fmt; *p != '\0' && n + 1 < cap; ++p) {
    if (*p != '%') {
      put(p, 1);
      continue;
    }
    const char c = *++p;
    char num[24];
    if (c == '\0') break;
    if (c == 's') {
      const char* s = va_arg(ap, const char*);
      if (s == nullptr) s = "(null)";
      put(s, std::strlen(s));
    } else if (c == 'd') {
      const int v = va_arg(ap, int);
      const int len = std::snprintf(num, sizeof num, "%d", v);
      put(num, static_cast<size_t>(len));
    } else if (c == 'x') {
      const unsigned v = va_arg(ap, unsigned);
      const int len = std::snprintf(num, sizeof num, "%x", v);
      put(num, static_cast<size_t>(len));
    } else if (c == 'c') {
      const char ch = static_cast<char>(va_arg(ap, int));
      put(&ch, 1);
    } else if (c == '%') {
      put("%", 1);
    }
  }
  out[n] = '\0';
  return n;
}

}  // namespace

uint32_t gslufdDebug(GsluContext* ctx, const char* fmt, ...) {
  if (fmt == nullptr) return 0;
  ctx = gsluResolveContext(ctx);
  char line[kTraceLineMax];
  va_list ap;
  va_start(ap, fmt);
  const size_t n = FormatTraceLine(line, sizeof line, fmt, ap);
  va_end(ap);
  if (ctx != nullptr) gslupmaMutexAcquire(ctx, &ctx->logMutex);
  std::fwrite(line, 1, n, stderr);
  std::fflush(stderr);
  if (ctx != nullptr) gslupmrMutexRelease(ctx, &ctx->logMutex);
  return 0;
}

uint32_t gslufpFLog(uint32_t mask, const char* fmt, GsluArgs args) {
  if ((ldap_debug & mask) == 0) return 0;
  char text[kLogFormatMax];
  if (gsluFormatTyped(text, sizeof text, fmt, args) < 0) return 0;
  return gslufdDebug(nullptr, "%s", text);
}
