// The file layer: open by mode, record reads, buffered checked writes,
// formatted output to streams.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "gsl/gslu/gsluf_internal.h"
#include "korvex/gslu.h"
#include "korvex/gslum.h"
#include "korvex/gsluf.h"
#include "korvex/gsluu.h"
#include "korvex/os_file.h"
#include "platform/charset.h"

// One open file.  Writes collect in buffer and go to the system in blocks;
// the first failed write makes the file "failed", so that a later flush or
// close reports it even when the caller ignored the write's status.
struct GsluFile {
  int fd;
  uint32_t mode;
  char* name;
  FILE* stdio;            // standard output and error: written through stdio
  unsigned char* buffer;  // write modes: pending output; mode 7: read-ahead
  size_t capacity;
  size_t fill;            // bytes in buffer
  size_t readPos;         // mode 7: next byte of buffer to hand out
  bool failed;
  GsluFile* prev;         // the list of open files, flushed at process end
  GsluFile* next;
  size_t unsynced;        // bytes written since write-back was last started
};

namespace {

// The export writes millions of short lines: blocks this large keep the
// number of system calls small without holding much memory.
constexpr size_t kWriteBlock = 256 * 1024;
// After this many bytes written the system is asked to start writing them
// to the device (Linux), so that the final sync of a large export (hundreds
// of MB) finds little left to do instead of all of it.
constexpr size_t kWritebackStep = 16u << 20;
// Read-ahead of record-mode files.
constexpr size_t kRecordBlock = 64 * 1024;
// Formatted output starts in a buffer of this size and doubles it when needed.
constexpr size_t kPrintBuffer = 1024;
// Texts longer than this reach standard output and error in pieces...
constexpr size_t kLongText = 5000;
// ...of at most this many bytes plus a line end, which a terminal's line
// buffer of 1024 bytes takes whole even after conversion to a client set.
constexpr size_t kPieceMax = 1019;
// Converted output up to this size is built on the stack.
constexpr size_t kStackConvert = 8192;

GsluFile g_standard[3] = {
    {0, kGsluModeRead, nullptr, nullptr, nullptr, 0, 0, 0, false, nullptr, nullptr},
    {1, kGsluModeWrite, nullptr, nullptr, nullptr, 0, 0, 0, false, nullptr, nullptr},
    {2, kGsluModeWrite, nullptr, nullptr, nullptr, 0, 0, 0, false, nullptr, nullptr},
};

bool IsStandard(const GsluFile* f) { return f >= g_standard && f < g_standard + 3; }

FILE* StdioOf(const GsluFile* f) {
  return f == &g_standard[1] ? stdout : (f == &g_standard[2] ? stderr : nullptr);
}

GsluFile* FileOf(GsluStream stream) {
  if (stream == kGsluNoStream) return nullptr;
  if (stream <= kGsluStderr) return &g_standard[stream - 1];
  return reinterpret_cast<GsluFile*>(stream);
}

// --- open files, flushed at a normal process end ---------------------------

std::mutex g_open_mutex;
GsluFile* g_open_files = nullptr;

// Starts write-back of what has been written once enough has gathered.  A
// hint only: its failure (a pipe, a file system without it) changes nothing.
void NoteWritten(GsluFile* f, size_t length) {
  f->unsynced += length;
  if (f->unsynced < kWritebackStep) return;
  f->unsynced = 0;
  osStartWriteback(f->fd);
}

bool FlushBuffer(GsluFile* f) {
  if (f->failed) return false;
  if (f->buffer == nullptr || f->mode == kGsluModeRecordRead || f->fill == 0) return true;
  if (!osWriteAll(f->fd, f->buffer, f->fill)) {
    f->failed = true;
    return false;
  }
  NoteWritten(f, f->fill);
  f->fill = 0;
  return true;
}

void FlushAllAtExit() {
  std::lock_guard<std::mutex> lock(g_open_mutex);
  // A file whose write already failed was reported to its writer then.
  for (GsluFile* f = g_open_files; f != nullptr; f = f->next)
    if (!f->failed && !FlushBuffer(f))
      std::fprintf(stderr, "%s: writing %s failed: %s\n", program_invocation_short_name,
                   gsluShownText(f->name).c_str(), std::strerror(errno));
}

void Register(GsluFile* f) {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(FlushAllAtExit); });
  std::lock_guard<std::mutex> lock(g_open_mutex);
  f->next = g_open_files;
  if (g_open_files != nullptr) g_open_files->prev = f;
  g_open_files = f;
}

void Unregister(GsluFile* f) {
  std::lock_guard<std::mutex> lock(g_open_mutex);
  if (f->prev != nullptr) f->prev->next = f->next;
  else g_open_files = f->next;
  if (f->next != nullptr) f->next->prev = f->prev;
}

void FreeFile(GsluContext* ctx, GsluFile* f) {
  if (f->buffer != nullptr) gslumfFree(ctx, f->buffer);
  if (f->name != nullptr) gslumfFree(ctx, f->name);
  gslumfFree(ctx, f);
}

// Makes the record of an open descriptor (which it owns from then on: it is
// closed when the record cannot be made).
gslstatus AdoptDescriptor(GsluContext* ctx, int fd, const char* name, uint32_t mode, size_t bufferSize,
                          GsluStream* stream) {
  auto* f = static_cast<GsluFile*>(gslumcCalloc(ctx, 1, sizeof(GsluFile)));
  const size_t nameLength = std::strlen(name);
  if (f != nullptr) f->name = static_cast<char*>(gslummMalloc(ctx, nameLength + 1));
  if (f != nullptr && bufferSize != 0) f->buffer = static_cast<unsigned char*>(gslummMalloc(ctx, bufferSize));
  if (f == nullptr || f->name == nullptr || (bufferSize != 0 && f->buffer == nullptr)) {
    if (f != nullptr) FreeFile(ctx, f);
    osClose(fd);
    errno = ENOMEM;
    return GSL_FILE_ERROR;
  }
  std::memcpy(f->name, name, nameLength + 1);
  f->fd = fd;
  f->mode = mode;
  f->capacity = bufferSize;
  Register(f);
  *stream = reinterpret_cast<GsluStream>(f);
  return GSL_SUCCESS;
}

// --- reading ----------------------------------------------------------------

// The next line of a record-mode file into buf[0..size): its length, or -1
// at the end of the file or on an error.
long ReadRecord(GsluFile* f, char* buf, size_t size) {
  size_t out = 0;
  bool any = false;
  for (;;) {
    if (f->readPos == f->fill) {
      const long n = osRead(f->fd, f->buffer, f->capacity);
      if (n < 0) return -1;
      if (n == 0) return any ? static_cast<long>(out) : -1;
      f->fill = static_cast<size_t>(n);
      f->readPos = 0;
    }
    any = true;
    const unsigned char* start = f->buffer + f->readPos;
    const size_t avail = f->fill - f->readPos;
    const void* nl = std::memchr(start, '\n', avail);
    const size_t chunk = nl != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(nl) - start) + 1 : avail;
    const size_t take = chunk < size - out ? chunk : size - out;
    std::memcpy(buf + out, start, take);
    out += take;
    f->readPos += chunk;
    if (nl != nullptr) return static_cast<long>(out);
  }
}

// --- writing ----------------------------------------------------------------

// Writes text, converted to the output set when convert is set.
gslstatus WriteConverted(GsluContext* ctx, GsluFile* f, const char* text, size_t length,
                         bool convert) {
  if (!convert || length == 0) return gslufFileWrite(f, text, length) ? GSL_SUCCESS : GSL_FILE_ERROR;
  if (length > UINT32_MAX) return GSL_BAD_ARGUMENT;
  ConversionRequest request{};
  request.context = ctx;
  request.source = const_cast<char*>(text);
  request.sourceLength = static_cast<uint32_t>(length);
  request.length = gsluuConversionCapacity(request.sourceLength);
  request.direction = kGsluuInternalToOutput;
  if (request.length == 0) return GSL_BAD_ARGUMENT;
  char stackBuffer[kStackConvert];
  char* target = stackBuffer;
  if (request.length > sizeof stackBuffer) {
    target = static_cast<char*>(gslummMalloc(ctx, request.length));
    if (target == nullptr) return GSL_CONTEXT_NOMEM;
  }
  request.destination = target;
  gsluucvConvert(&request, nullptr);
  gslstatus status = request.status;
  if (status == GSL_SUCCESS && !gslufFileWrite(f, target, request.length)) status = GSL_FILE_ERROR;
  if (target != stackBuffer) gslumfFree(ctx, target);
  return status;
}

bool OutputConverted(const GsluContext* ctx) { return ctx != nullptr && ctx->convertOutput != 0; }

}  // namespace

// --- shared with the trace writer --------------------------------------------

bool gslufFileWrite(GsluFile* f, const void* data, size_t length) {
  if (FILE* s = StdioOf(f)) {
    std::fwrite(data, 1, length, s);  // failures on these streams are not reported
    return true;
  }
  if (f == &g_standard[0] || f->failed) return false;
  if (f->buffer == nullptr || f->mode == kGsluModeRecordRead) {
    if (osWriteAll(f->fd, data, length)) return true;
    f->failed = true;
    return false;
  }
  if (length <= f->capacity - f->fill) {
    std::memcpy(f->buffer + f->fill, data, length);
    f->fill += length;
    return true;
  }
  if (!FlushBuffer(f)) return false;
  if (length >= f->capacity) {
    if (osWriteAll(f->fd, data, length)) {
      NoteWritten(f, length);
      return true;
    }
    f->failed = true;
    return false;
  }
  std::memcpy(f->buffer, data, length);
  f->fill = length;
  return true;
}

bool gslufFileFlush(GsluFile* f) {
  if (FILE* s = StdioOf(f)) return std::fflush(s) == 0;
  if (IsStandard(f)) return true;
  return FlushBuffer(f);
}

bool gslufIsStandardError(const GsluFile* f) { return f == &g_standard[2]; }

// --- the file layer -----------------------------------------------------------

gslstatus gslufoOpen(GsluContext* ctx, const char* name, uint32_t mode, GsluStream* stream) {
  if (stream == nullptr) return GSL_FILE_ERROR;
  *stream = kGsluNoStream;
  if (name == nullptr) {
    errno = EINVAL;
    return GSL_FILE_ERROR;
  }
  uint32_t flags;
  size_t bufferSize = 0;
  switch (mode) {
    case kGsluModeParameterFile:
    case kGsluModeRead: flags = kOsOpenRead; break;
    case kGsluModeRecordRead: flags = kOsOpenRead; bufferSize = kRecordBlock; break;
    case kGsluModeLogFile:
    case kGsluModeAppend: flags = kOsOpenWrite | kOsOpenCreate | kOsOpenAppend; bufferSize = kWriteBlock; break;
    case kGsluModeWrite: flags = kOsOpenWrite | kOsOpenCreate | kOsOpenTruncate; bufferSize = kWriteBlock; break;
    case kGsluModeReadWrite: flags = kOsOpenReadWrite | kOsOpenCreate; break;
    default: errno = EINVAL; return GSL_FILE_ERROR;
  }
  const int fd = osOpen(name, flags, 0666);
  if (fd < 0) return GSL_FILE_ERROR;
  OsFileInfo st;
  const bool statOk = osFileInfoOf(fd, &st) == 0;
  if (!statOk || st.type == OsFileType::kFolder) {
    const int saved = statOk ? EISDIR : errno;
    osClose(fd);
    errno = saved;
    return GSL_FILE_ERROR;
  }
  return AdoptDescriptor(ctx, fd, name, mode, bufferSize, stream);
}

gslstatus gslufoOpenDescriptor(GsluContext* ctx, int fd, const char* name, GsluStream* stream) {
  if (stream == nullptr) return GSL_FILE_ERROR;
  *stream = kGsluNoStream;
  if (fd < 0 || name == nullptr) {
    if (fd >= 0) osClose(fd);
    errno = EINVAL;
    return GSL_FILE_ERROR;
  }
  return AdoptDescriptor(ctx, fd, name, kGsluModeWrite, kWriteBlock, stream);
}

gslstatus gslufrRead(GsluContext* ctx, GsluStream stream, char* buf, int32_t* length,
                     uint32_t convert) {
  if (length == nullptr) return GSL_FILE_ERROR;
  const int32_t size = *length;
  *length = -1;
  GsluFile* f = FileOf(stream);
  if (f == nullptr || buf == nullptr || size <= 0 || StdioOf(f) != nullptr) return GSL_FILE_ERROR;
  long n;
  if (f->mode == kGsluModeRecordRead) {
    n = ReadRecord(f, buf, static_cast<size_t>(size));
  } else {
    if (!FlushBuffer(f)) return GSL_FILE_ERROR;
    n = osRead(f->fd, buf, static_cast<size_t>(size));
    if (n == 0) n = -1;
  }
  if (n < 0) return GSL_FILE_ERROR;
  uint32_t got = static_cast<uint32_t>(n);
  ctx = gsluResolveContext(ctx);
  if (convert == 1 && ctx != nullptr && ctx->convertInput != 0 && got > 0) {
    uint32_t converted = static_cast<uint32_t>(size);
    if (gsluuciConvertInput(ctx, buf, got, nullptr, &converted) != GSL_SUCCESS) return GSL_FILE_ERROR;
    got = converted;
  }
  if (got < static_cast<uint32_t>(size)) buf[got] = '\0';
  *length = static_cast<int32_t>(got);
  return GSL_SUCCESS;
}

gslstatus gslufwWrite(GsluContext* ctx, GsluStream stream, const void* data, size_t length,
                      uint32_t convert) {
  GsluFile* f = FileOf(stream);
  if (f == nullptr || f == &g_standard[0] || (data == nullptr && length != 0)) return GSL_FILE_ERROR;
  if (convert == 1) ctx = gsluResolveContext(ctx);
  return WriteConverted(ctx, f, static_cast<const char*>(data), length,
                        convert == 1 && OutputConverted(ctx));
}

int32_t sgsluufpFprintf(GsluContext* /*ctx*/, GsluStream stream, const char* text, size_t length) {
  GsluFile* f = FileOf(stream);
  if (f == nullptr) return -2;
  return gslufFileWrite(f, text, length) ? 0 : -2;
}

gslstatus gslufpFprintf(GsluContext* ctx, GsluStream stream, const char* fmt, GsluArgs args) {
  return gslufpFprintfRange(ctx, stream, fmt, args.begin(), args.end());
}

gslstatus gslufpFprintfRange(GsluContext* ctx, GsluStream stream, const char* fmt,
                             const GsluArg* first, const GsluArg* last) {
  GsluFile* f = FileOf(stream);
  if (f == nullptr || fmt == nullptr) return GSL_FILE_ERROR;
  ctx = gsluResolveContext(ctx);
  const bool convert = OutputConverted(ctx);

  // A lone "%s" needs no formatting: the text is written as it stands.
  const char* text;
  size_t length;
  char stackBuffer[kPrintBuffer];
  char* heapBuffer = nullptr;
  if (std::strcmp(fmt, "%s") == 0 && last - first == 1 && first->code == ARG_TEXT &&
      first->value != nullptr) {
    text = static_cast<const char*>(first->value);
    length = std::strlen(text);
  } else {
    char* buffer = stackBuffer;
    size_t capacity = sizeof stackBuffer;
    int n;
    for (;;) {
      n = gsluFormatTypedRange(buffer, capacity, fmt, first, last);
      if (n != kGsluFormatTooSmall) break;
      if (capacity > SIZE_MAX / 2) {
        n = -1;
        break;
      }
      capacity *= 2;
      if (heapBuffer != nullptr) gslumfFree(ctx, heapBuffer);
      heapBuffer = static_cast<char*>(gslummMalloc(ctx, capacity));
      if (heapBuffer == nullptr) return GSL_CONTEXT_NOMEM;
      buffer = heapBuffer;
    }
    if (n < 0) {
      if (heapBuffer != nullptr) gslumfFree(ctx, heapBuffer);
      return GSL_BAD_ARGUMENT;
    }
    text = buffer;
    length = static_cast<size_t>(n);
  }

  gslstatus status = GSL_SUCCESS;
  if (StdioOf(f) != nullptr && length > kLongText) {
    char piece[kPieceMax + 1];
    for (size_t done = 0; done < length && status == GSL_SUCCESS;) {
      size_t take = charsetWholePrefix(charsetUtf8(), text + done, kPieceMax);
      if (take == 0) take = 1;  // never stall on a byte the walk cannot pass
      std::memcpy(piece, text + done, take);
      piece[take] = '\n';
      status = WriteConverted(ctx, f, piece, take + 1, convert);
      done += take;
    }
  } else {
    status = WriteConverted(ctx, f, text, length, convert);
  }
  if (heapBuffer != nullptr) gslumfFree(ctx, heapBuffer);
  return status;
}

gslstatus gslufflFlush(GsluContext* /*ctx*/, GsluStream stream) {
  GsluFile* f = FileOf(stream);
  if (f == nullptr) return GSL_FILE_ERROR;
  return gslufFileFlush(f) ? GSL_SUCCESS : GSL_FILE_ERROR;
}

gslstatus gslufsySync(GsluContext* /*ctx*/, GsluStream stream) {
  GsluFile* f = FileOf(stream);
  if (f == nullptr || IsStandard(f)) return GSL_FILE_ERROR;
  if (!FlushBuffer(f)) return GSL_FILE_ERROR;
  if (osSync(f->fd) != 0) {
    f->failed = true;
    return GSL_FILE_ERROR;
  }
  return GSL_SUCCESS;
}

gslstatus gslufcClose(GsluContext* ctx, GsluStream stream) {
  GsluFile* f = FileOf(stream);
  if (f == nullptr) return GSL_FILE_ERROR;
  if (IsStandard(f)) return gslufFileFlush(f) ? GSL_SUCCESS : GSL_FILE_ERROR;
  Unregister(f);
  bool ok = FlushBuffer(f);
  int saved = ok ? 0 : errno;
  if (osClose(f->fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  FreeFile(ctx, f);
  if (!ok) errno = saved;
  return ok ? GSL_SUCCESS : GSL_FILE_ERROR;
}

GsluFile* gslufzglGetLFIL(GsluContext* /*ctx*/, GsluStream stream) { return FileOf(stream); }

int gslufStreamDescriptor(GsluStream stream) {
  GsluFile* f = FileOf(stream);
  return f == nullptr || IsStandard(f) ? -1 : f->fd;
}
