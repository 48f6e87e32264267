// Trace output: where trace lines go, and the two trace writers.
#include "korvex/gsluf.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "gsl/gslu/gsluf_internal.h"
#include "korvex/gslu.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"
#include "korvex/os_process.h"
#include "korvex/gsluu.h"
#include "korvex/sgsluhome.h"

uint32_t ldap_debug = 0x4000;

namespace {

// Trace lines are formatted into a buffer of this size; longer text is cut.
constexpr size_t kTraceLineMax = 2048;
// gslufpFLog formats its typed arguments into a buffer of this size first.
constexpr size_t kLogFormatMax = 1024;
// Room for a formatted time stamp and for a server log file name.
constexpr size_t kTimeStampMax = 32;
constexpr size_t kLogNameMax = 32;
// Time stamp of server trace lines, "YYYY/MM/DD:HH24:MI:SS " with its blank.
constexpr char kTraceTimeFormat[] = "%Y/%m/%d:%H:%M:%S ";
// Where server processes keep their trace logs, below the installation root.
constexpr char kLogFolder[] = "ldap/log";

// Log file names of the server process kinds 1 to 5.
const char* LogNameFormat(uint8_t kind) {
  switch (kind) {
    case 1: return "qexldapd%.2d.log";
    case 2: return "qexldapd%.2ds%d.log";
    case 3: return "qexrepld%.2d.log";
    case 4: return "qexctl%.2d.log";
    case 5: return "qexmon%.2d.log";
    default: return nullptr;
  }
}

// The small formatter of trace lines: %s, %d, %x, %c and %%; any other
// character after % takes no argument and is dropped.  A '%' byte never
// occurs inside a UTF-8 multibyte character, so a byte scan finds exactly
// the conversions.  A line cut at the end of the buffer loses its last
// partial character and ends with "\n".
size_t FormatTraceLine(char* out, size_t cap, const char* fmt, va_list ap) {
  size_t n = 0;
  bool cut = false;
  auto put = [&](const char* s, size_t len) {
    if (n + len >= cap) {
      len = cap - 1 - n;
      cut = true;
    }
    std::memcpy(out + n, s, len);
    n += len;
  };
  for (const char* p = fmt; *p != '\0' && !cut; ++p) {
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
  if (cut) {
    // out[k] is the first byte dropped; when it continues a character, that
    // character goes as a whole.
    size_t k = n < cap - 2 ? n : cap - 2;
    for (int back = 0; k > 0 && back < 3 && (static_cast<unsigned char>(out[k]) & 0xC0) == 0x80; ++back)
      --k;
    n = k;
    out[n++] = '\n';
  }
  out[n] = '\0';
  return n;
}

char* HeapCopy(GsluContext* ctx, const std::string& s) {
  return gslussdStrdup(ctx, s.c_str());
}

// Sets up the trace destination.  REQUIRES: logMutex held.
void SetUpLogLocked(GsluContext* ctx) {
  if (ctx->logFile != nullptr) return;
  GsluFile* const standardError = gslufzglGetLFIL(ctx, kGsluStderr);
  const char* nameFormat = LogNameFormat(ctx->processKind);
  std::string root;
  if (nameFormat != nullptr && sgsluHomeDir(&root)) {
    char name[kLogNameMax];
    const uint16_t instance = ctx->instanceNumber;
    const int32_t pid = ctx->processId;
    const std::string folder = root + "/" + kLogFolder;
    GsluStream stream = kGsluNoStream;
    if (gsluFormatTyped(name, sizeof name, nameFormat,
                        {GsluArg::UInt16(&instance), GsluArg::Int32(&pid)}) >= 0 &&
        gslufoOpen(ctx, (folder + "/" + name).c_str(), kGsluModeLogFile, &stream) == GSL_SUCCESS) {
      ctx->logFileName = HeapCopy(ctx, name);
      ctx->logFilePath = HeapCopy(ctx, folder);
      ctx->logTimeFormat = HeapCopy(ctx, kTraceTimeFormat);
      if (ctx->logFileName != nullptr && ctx->logFilePath != nullptr &&
          ctx->logTimeFormat != nullptr) {
        ctx->logFile = gslufzglGetLFIL(ctx, stream);
        return;
      }
      gslufcClose(ctx, stream);
      for (char** p : {&ctx->logFileName, &ctx->logFilePath, &ctx->logTimeFormat}) {
        if (*p != nullptr) gslumfFree(ctx, *p);
        *p = nullptr;
      }
    }
  }
  // Tools, and servers whose log file cannot be opened: standard error, no
  // time stamps.
  ctx->logFile = standardError;
  ctx->logTimeFormat = nullptr;
}

// Writes one finished trace line.  REQUIRES: logMutex held (when ctx is set).
void WriteLineLocked(GsluContext* ctx, const char* line, size_t length) {
  GsluFile* out = ctx != nullptr ? ctx->logFile : gslufzglGetLFIL(nullptr, kGsluStderr);
  if (ctx != nullptr && ctx->logTimeFormat != nullptr) {
    char stamp[kTimeStampMax];
    const time_t now = time(nullptr);
    struct tm local;
    // A clock that cannot be read gives a line without a time stamp.
    if (osLocalTime(now, &local)) {
      const size_t n = strftime(stamp, sizeof stamp, ctx->logTimeFormat, &local);
      if (n > 0) gslufFileWrite(out, stamp, n);
    }
  }
  gslufFileWrite(out, line, length);
  gslufFileFlush(out);
}

}  // namespace

void gslufgGetLogfile(GsluContext* ctx) {
  ctx = gsluResolveContext(ctx);
  if (ctx == nullptr) return;
  gslupmaMutexAcquire(ctx, &ctx->logMutex);
  SetUpLogLocked(ctx);
  gslupmrMutexRelease(ctx, &ctx->logMutex);
}

uint32_t gslufdDebug(GsluContext* ctx, const char* fmt, ...) {
  if (fmt == nullptr) return 0;
  ctx = gsluResolveContext(ctx);
  char line[kTraceLineMax];
  va_list ap;
  va_start(ap, fmt);
  size_t n = FormatTraceLine(line, sizeof line, fmt, ap);
  va_end(ap);

  char* text = line;
  char* converted = nullptr;
  if (ctx != nullptr && ctx->convertOutput != 0 && n > 0) {
    uint32_t length = 0;
    // A line that cannot be converted is dropped: tracing never fails.
    if (gsluucoConvertOutput(ctx, line, static_cast<uint32_t>(n), &converted, &length) !=
        GSL_SUCCESS)
      return 0;
    text = converted;
    n = length;
  }
  if (ctx == nullptr) {
    WriteLineLocked(nullptr, text, n);
  } else {
    gslupmaMutexAcquire(ctx, &ctx->logMutex);
    SetUpLogLocked(ctx);
    WriteLineLocked(ctx, text, n);
    gslupmrMutexRelease(ctx, &ctx->logMutex);
  }
  if (converted != nullptr) gslumfFree(ctx, converted);
  return 0;
}

uint32_t gslufpFLog(uint32_t mask, const char* fmt, GsluArgs args) {
  if ((ldap_debug & mask) == 0 || fmt == nullptr) return 0;
  char text[kLogFormatMax];
  int n = gsluFormatTyped(text, sizeof text, fmt, args);
  if (n >= 0) return gslufdDebug(nullptr, "%s", text);
  if (n != kGsluFormatTooSmall) return 0;
  // A long line (an SQL text, say): format it whole; the writer cuts it.
  for (size_t capacity = 2 * sizeof text; capacity < SIZE_MAX / 2; capacity *= 2) {
    std::string big(capacity, '\0');
    n = gsluFormatTyped(big.data(), big.size(), fmt, args);
    if (n >= 0) return gslufdDebug(nullptr, "%s", big.c_str());
    if (n != kGsluFormatTooSmall) return 0;
  }
  return 0;
}
