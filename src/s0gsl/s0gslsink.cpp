// Where the LDIF goes (s0gslsink.h).
#include "s0gslsink.h"

#include <zlib.h>
#include <zstd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <thread>

#include "korvex/gsldl.h"
#include "korvex/gsluassert.h"
#include "korvex/os_file.h"
#include "s0gslprog.h"
#include "s0gslwrite.h"

// A sink uses either the zlib or the zstd state, by its kind. The codec hangs on the sink from
// OpenCodec until CloseCodec.
struct S0gslCodec {
  z_stream gz{};
  // Set only once deflateInit2 has succeeded, so that CloseCodec ends no stream that was never
  // started.
  bool gzOpen = false;
  ZSTD_CCtx* zstd = nullptr;
  std::string out;  // compressed bytes of one call
};

namespace {

// The compressed output of one call is handed on in pieces of this size.
constexpr size_t kCodecOutSize = 256 * 1024;

bool EndsWith(const char* text, const char* suffix) {
  const size_t n = std::strlen(text), m = std::strlen(suffix);
  // The strict comparison means that a name consisting of nothing but the suffix does not count.
  return n > m && std::strcmp(text + n - m, suffix) == 0;
}

void ReportStdout(GsluContext* ctx, S0gslSink* sink) {
  // Uses the errno that WriteAllStdout stored in the sink, so it belongs right after a failed
  // write. Unlike ReportCodec, it leaves setting failed to the caller.
  s0gslPrintMessage(ctx, kMsgWriteFailed,
                    {GsluArg::Text("standard output"), GsluArg::Text(std::strerror(sink->error))});
}

void ReportCodec(GsluContext* ctx, S0gslSink* sink, const char* why) {
  const char* target = sink->toStdout ? "standard output" : sink->file.target;
  s0gslPrintMessage(ctx, kMsgCompressFailed,
                    {GsluArg::Text(target != nullptr ? target : ""), GsluArg::Text(why)});
  sink->failed = true;
}

bool WriteAllStdout(S0gslSink* sink, const char* p, size_t n) {
  while (n > 0) {
    // A write may take only part of the bytes; the loop goes on with the rest.
    const long w = osWrite(kOsStandardOutput, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Saved at once, before another call can change errno.
      sink->error = errno;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Hands bytes to the target.  False after the failure was reported.
bool Emit(GsluContext* ctx, S0gslSink* sink, const char* data, size_t length) {
  if (length == 0) return true;
  if (sink->toStdout) {
    std::string& pending = *sink->pending;
    if (pending.size() + length > kSinkBlockSize) {
      // The pending bytes go first to keep the order, and the new ones follow directly without
      // being copied into the buffer.
      if ((!pending.empty() && !WriteAllStdout(sink, pending.data(), pending.size())) ||
          !WriteAllStdout(sink, data, length)) {
        ReportStdout(ctx, sink);
        sink->failed = true;
        return false;
      }
      pending.clear();
    } else {
      pending.append(data, length);
    }
  } else if (s0gslOWrite(ctx, &sink->file, data, length, 0) != GSL_SUCCESS) {
    s0gslOReportFailure(ctx, &sink->file);
    sink->failed = true;
    return false;
  }
  // Counts what the target was handed, so compressed bytes when a codec is in use, and bytes still
  // pending for standard output as well.
  sink->bytesOut += length;
  s0gslPAddBytes(&s0gslProgressLine, length);
  return true;
}

// Compresses in[0..n); at the end (last) closes the stream.
bool Compress(GsluContext* ctx, S0gslSink* sink, const char* in, size_t n, bool last) {
  S0gslCodec* c = sink->codec;
  std::string& out = c->out;
  // Always the same size, so after the first call this changes nothing and the buffer is reused.
  out.resize(kCodecOutSize);
  if (sink->kind == kS0gslCompressGzip) {
    // next_in is not const in zlib's usual declaration, although deflate does not write to its
    // input.
    c->gz.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    c->gz.avail_in = static_cast<uInt>(n);
    for (;;) {
      c->gz.next_out = reinterpret_cast<Bytef*>(out.data());
      c->gz.avail_out = static_cast<uInt>(out.size());
      const int rc = deflate(&c->gz, last ? Z_FINISH : Z_NO_FLUSH);
      // Z_BUF_ERROR is let through: it only means that no progress was possible, as can happen
      // with an empty block, and the exit test below then ends the loop.
      if (rc == Z_STREAM_ERROR) {
        ReportCodec(ctx, sink, "zlib refused the data");
        return false;
      }
      if (!Emit(ctx, sink, out.data(), out.size() - c->gz.avail_out)) return false;
      // Used-up input is not enough: a completely filled output buffer may mean that zlib holds
      // more, so another round follows. When closing, only Z_STREAM_END shows that the trailer is
      // out.
      if (last ? rc == Z_STREAM_END : c->gz.avail_in == 0 && c->gz.avail_out != 0) return true;
    }
  }
  ZSTD_inBuffer input{in, n, 0};
  for (;;) {
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    // input keeps its position between rounds, while output starts afresh. The return value tells
    // completion only with ZSTD_e_end, where 0 means the frame is fully flushed; otherwise the
    // test below goes by the input consumed.
    const size_t left = ZSTD_compressStream2(c->zstd, &output, &input, last ? ZSTD_e_end : ZSTD_e_continue);
    if (ZSTD_isError(left)) {
      ReportCodec(ctx, sink, ZSTD_getErrorName(left));
      return false;
    }
    if (!Emit(ctx, sink, out.data(), output.pos)) return false;
    if (last ? left == 0 : input.pos == input.size) return true;
  }
}

bool OpenCodec(S0gslSink* sink) {
  // Any other kind leaves codec null, which the write functions take as the sign to pass bytes on
  // uncompressed.
  if (sink->kind != kS0gslCompressGzip && sink->kind != kS0gslCompressZstd) return true;
  auto* c = new (std::nothrow) S0gslCodec;
  if (c == nullptr) return false;
  // Attached before it is initialised, so that CloseCodec finds and frees it if a later step here
  // fails.
  sink->codec = c;
  if (sink->kind == kS0gslCompressGzip) {
    // 15 window bits + 16: a gzip member, as gzip itself writes.
    c->gzOpen = deflateInit2(&c->gz, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8,
                             Z_DEFAULT_STRATEGY) == Z_OK;
    return c->gzOpen;
  }
  c->zstd = ZSTD_createCCtx();
  if (c->zstd == nullptr) return false;
  // Half the hardware threads, up to the cap: 8 threads ask for 4. An unknown count is reported as
  // 0 and gives no workers, as does a single thread; compression then runs in the calling thread.
  uint32_t workers = std::thread::hardware_concurrency() / 2;
  if (workers > kZstdWorkersMax) workers = kZstdWorkersMax;
  // A build without threads refuses the setting and compresses on this one.
  if (workers > 0 &&
      !ZSTD_isError(ZSTD_CCtx_setParameter(c->zstd, ZSTD_c_nbWorkers, static_cast<int>(workers))))
    ZSTD_CCtx_setParameter(c->zstd, ZSTD_c_jobSize, kZstdJobBytes);
  return true;
}

void CloseCodec(S0gslSink* sink) {
  S0gslCodec* c = sink->codec;
  // Without a codec there is nothing to do, so calling this twice is harmless.
  if (c == nullptr) return;
  if (c->gzOpen) deflateEnd(&c->gz);
  if (c->zstd != nullptr) ZSTD_freeCCtx(c->zstd);
  delete c;
  sink->codec = nullptr;
}

}  // namespace

S0gslCompression s0gslKCompressionFor(const char* target, S0gslCompression given) {
  // An explicit choice wins over the suffix of the name. The suffixes are compared with case.
  if (given != kS0gslCompressAuto) return given;
  if (EndsWith(target, ".gz")) return kS0gslCompressGzip;
  if (EndsWith(target, ".zst")) return kS0gslCompressZstd;
  return kS0gslCompressNone;
}

gslstatus s0gslKOpen(GsluContext* ctx, const char* target, S0gslCompression kind, S0gslSink* sink) {
  KORVEX_ASSERT(target != nullptr && sink != nullptr);
  // The sink must be fresh. After a failure below, what was already allocated stays in it and is
  // released by s0gslKFinish.
  KORVEX_ASSERT(sink->block == nullptr && sink->codec == nullptr && !sink->failed);
  sink->kind = kind;
  sink->toStdout = std::strcmp(target, kStdoutName) == 0;
  sink->block = new (std::nothrow) std::string;
  sink->pending = new (std::nothrow) std::string;
  if (sink->block == nullptr || sink->pending == nullptr)
    return GSL_NO_MEMORY;
  if (!sink->toStdout && s0gslOOpen(ctx, target, &sink->file) != GSL_SUCCESS) return GSL_FILE_ERROR;
  if (!OpenCodec(sink)) return GSL_NO_MEMORY;
  // block is filled only for a codec and pending only for standard output, so each is reserved
  // just where it is used.
  if (sink->codec != nullptr) sink->block->reserve(kSinkBlockSize);
  if (sink->toStdout) sink->pending->reserve(kSinkBlockSize);
  return GSL_SUCCESS;
}

gslstatus s0gslKWrite(GsluContext* ctx, S0gslSink* sink, const void* data, size_t length) {
  KORVEX_ASSERT(sink != nullptr && (data != nullptr || length == 0));
  // A failure is final: later writes are refused without a second message.
  if (sink->failed) return GSL_FILE_ERROR;
  const char* p = static_cast<const char*>(data);
  if (sink->codec == nullptr) return Emit(ctx, sink, p, length) ? GSL_SUCCESS : GSL_FILE_ERROR;
  std::string& block = *sink->block;
  // What has gathered is compressed before the new data to keep the order. Data of a whole block
  // or more then skips the buffer, so the block never grows beyond kSinkBlockSize.
  if (block.size() + length > kSinkBlockSize) {
    if (!Compress(ctx, sink, block.data(), block.size(), false)) return GSL_FILE_ERROR;
    block.clear();
    if (length >= kSinkBlockSize)
      return Compress(ctx, sink, p, length, false) ? GSL_SUCCESS : GSL_FILE_ERROR;
  }
  block.append(p, length);
  return GSL_SUCCESS;
}

namespace {

// A boundary of the lines of LDIF text: its start, its end, or just after a
// "\n" that no continuation space follows.
bool IsLineBoundary(const char* d, size_t n, size_t at) {
  // The order of the tests matters: at 0 there is no byte before, and at n there is none to look
  // at.
  return at == 0 || at == n || (d[at - 1] == '\n' && d[at] != ' ');
}

// The last boundary at or before at (at <= n).
size_t LineStartAt(const char* d, size_t n, size_t at) {
  while (!IsLineBoundary(d, n, at)) --at;
  // Index 0 is a boundary, so the search backwards ends there at the latest.
  return at;
}

// The first boundary after at (at < n).
size_t LineEndAfter(const char* d, size_t n, size_t at) {
  for (;;) {
    // In "a: b\n c\nd" the first newline leads to index 5, a continuation space, so the search
    // goes on and returns 8. Text without a final newline ends at n.
    const void* nl = std::memchr(d + at, '\n', n - at);
    if (nl == nullptr) return n;
    at = static_cast<size_t>(static_cast<const char*>(nl) - d) + 1;
    if (IsLineBoundary(d, n, at)) return at;
  }
}

// Gathers lines for the compressor as line-by-line writes would: a line
// that does not fit the block sends the block (and a line of a whole block
// or more goes alone), so the compressor sees the same calls.
bool GatherLines(GsluContext* ctx, S0gslSink* sink, const char* d, size_t n) {
  std::string& block = *sink->block;
  size_t p = 0;
  while (p < n) {
    // Cannot wrap around, since the block never holds more than kSinkBlockSize.
    const size_t room = kSinkBlockSize - block.size();
    if (n - p <= room) {
      block.append(d + p, n - p);
      return true;
    }
    // p is a line boundary in each round, so start is never before it. With room for 10 bytes and
    // lines ending at 6 and 15, start is 6: those 6 bytes complete the block and the second line
    // waits.
    const size_t start = LineStartAt(d, n, p + room);
    block.append(d + p, start - p);
    if (!Compress(ctx, sink, block.data(), block.size(), false)) return false;
    block.clear();
    const size_t end = LineEndAfter(d, n, start);
    // The line that did not fit is taken up again in the next round with an empty block. It fits
    // there unless it is as long as a block, the case handled next.
    p = start;
    if (end - start >= kSinkBlockSize) {
      if (!Compress(ctx, sink, d + start, end - start, false)) return false;
      p = end;
    }
  }
  return true;
}

// Standard output as line-by-line writes would fill it: the line that does
// not fit goes out with what is pending.
bool PendLines(GsluContext* ctx, S0gslSink* sink, const char* d, size_t n) {
  std::string& pending = *sink->pending;
  size_t p = 0;
  while (p < n) {
    const size_t room = kSinkBlockSize - pending.size();
    if (n - p <= room) {
      pending.append(d + p, n - p);
      break;
    }
    // Unlike GatherLines, this takes the line that does not fit along. With room for 10 and lines
    // ending at 6 and 15, end is 15 and both lines go out with what was pending.
    const size_t end = LineEndAfter(d, n, LineStartAt(d, n, p + room));
    if ((!pending.empty() && !WriteAllStdout(sink, pending.data(), pending.size())) ||
        !WriteAllStdout(sink, d + p, end - p)) {
      ReportStdout(ctx, sink);
      sink->failed = true;
      return false;
    }
    pending.clear();
    p = end;
  }
  // Counted once for the whole text, after the loop; a failed write returns before this.
  sink->bytesOut += n;
  s0gslPAddBytes(&s0gslProgressLine, n);
  return true;
}

}  // namespace

gslstatus s0gslKWriteLines(GsluContext* ctx, S0gslSink* sink, const char* text, size_t length) {
  KORVEX_ASSERT(sink != nullptr && (text != nullptr || length == 0));
  if (sink->failed) return GSL_FILE_ERROR;
  bool ok = true;
  // The text should begin at the start of a line, because each path below takes index 0 as a
  // boundary.
  if (sink->codec != nullptr) {
    ok = GatherLines(ctx, sink, text, length);
  } else if (sink->toStdout) {
    ok = PendLines(ctx, sink, text, length);
  } else if (sink->file.replaced == nullptr) {
    // A pipe or terminal written directly: line by line, as its stream's
    // buffer has always seen them.
    for (size_t p = 0; ok && p < length;) {
      const size_t end = LineEndAfter(text, length, p);
      ok = Emit(ctx, sink, text + p, end - p);
      p = end;
    }
  } else {
    ok = Emit(ctx, sink, text, length);
  }
  return ok ? GSL_SUCCESS : GSL_FILE_ERROR;
}

void s0gslKRefold(const char* line, size_t length, int32_t wrap, std::string* out) {
  KORVEX_ASSERT(out != nullptr && (line != nullptr || length == 0));
  // line must not point into *out, which is emptied before anything is read.
  out->clear();
  // Unfolded: every "\n " of the encoder's folds removed.
  std::string flat;
  flat.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    // Drops the newline and the space together. A newline at the very end has nothing after it and
    // is kept.
    if (line[i] == '\n' && i + 1 < length && line[i + 1] == ' ') {
      ++i;
      continue;
    }
    flat.push_back(line[i]);
  }
  const size_t colon = flat.find(':');
  // Without a colon, or with nothing after it, there is no value to fold.
  if (colon == std::string::npos || colon + 1 >= flat.size() || flat[colon + 1] == '\n') {
    *out = flat;
    return;
  }
  // The encoder's counter: the type and ':' (plain), the type, "::" and
  // the space (base64); the value starts after the space.
  const bool base64 = flat[colon + 1] == ':';
  // For "cn: abc" the value starts at 4 and col at 3; for "cn:: YWJj" both are 5.
  const size_t valueAt = colon + (base64 ? 3 : 2);
  size_t col = colon + (base64 ? 3 : 1);
  const size_t end = flat.size() - (flat.back() == '\n' ? 1 : 0);
  // The limit covers a line that ends before the place where its value would start.
  out->append(flat, 0, valueAt < end ? valueAt : end);
  const size_t width = static_cast<size_t>(wrap);
  for (size_t i = valueAt; i < end; ++i) {
    // With wrap 10 and "cn: " col starts at 3, so 8 value characters precede the first fold. Each
    // continuation restarts at 1 and takes 10, not counting its leading space.
    if (wrap != kWrapNever && col > width) {
      out->append("\n ");
      col = 1;
    }
    out->push_back(flat[i]);
    ++col;
  }
  if (end < flat.size()) out->push_back('\n');
}

gslstatus s0gslKFinish(GsluContext* ctx, S0gslSink* sink, bool ok) {
  KORVEX_ASSERT(sink != nullptr);
  // An earlier write failure overrides the caller's ok, so a broken output is not finished as a
  // good one.
  ok = ok && !sink->failed;
  if (ok && sink->codec != nullptr) {
    // Called even when the block is empty, since this is the call that ends the compressed stream.
    // It must come before CloseCodec and before pending is flushed, because its output may land
    // there.
    ok = Compress(ctx, sink, sink->block->data(), sink->block->size(), true);
    sink->block->clear();
  }
  CloseCodec(sink);
  gslstatus st = GSL_SUCCESS;
  if (sink->toStdout) {
    // After a failure the pending bytes are dropped, not written.
    if (ok && !sink->pending->empty() &&
        !WriteAllStdout(sink, sink->pending->data(), sink->pending->size())) {
      ReportStdout(ctx, sink);
      ok = false;
    }
    s0gslPFinish(&s0gslProgressLine);
    st = ok ? GSL_SUCCESS : kS0gslExportFailed;
  } else {
    // Called on failure too, with ok false, so the file side learns how the export ended.
    st = s0gslWFinishOutputs(ctx, &sink->file, 1, ok);
  }
  // Deleting null is harmless, so this also serves a sink whose opening stopped halfway.
  delete sink->block;
  delete sink->pending;
  sink->block = nullptr;
  sink->pending = nullptr;
  return st;
}
