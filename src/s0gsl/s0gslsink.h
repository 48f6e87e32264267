// Where the LDIF goes: a file written whole or not at all (s0gslout.h) or
// standard output ("-f -"), plain or compressed, with the lines folded at the
// chosen column.
//
// Compression: gzip through zlib (one gzip member, what zcat and gunzip
// read) or zstd through libzstd on its own worker threads (one frame, what
// zstdcat reads).  What is written decompresses to exactly the bytes the
// plain export would hold.  Written data is gathered in an input block of
// kSinkBlockSize bytes before it is compressed, so the per-line writes cost
// no compressor call; the compressed bytes go to the file (or standard
// output) as they come.
//
// Standard output is written through the sink's own block with checked
// writes (a closed pipe or a full disk is an error, never silent); nothing
// there can be taken back, so a failed export may have written part of its
// LDIF, and the exit status tells.
//
// Only the main thread uses a sink.
#ifndef KORVEX_S0GSL_S0GSLSINK_H_
#define KORVEX_S0GSL_S0GSLSINK_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "korvex/status.h"
#include "s0gsljob.h"
#include "s0gslout.h"

struct GsluContext;
struct S0gslCodec;

// Input gathered before each compressor call, and the block of standard
// output: large enough that the calls are rare, small beside a batch.
constexpr size_t kSinkBlockSize = 256 * 1024;
// zstd worker threads at most (fewer on a smaller machine): the writer
// and the readers need the other cores.
constexpr uint32_t kZstdWorkersMax = 4;
// The input of one zstd worker's job.  The library's default (four windows,
// 8 MB at level 3) held each worker's buffers at several times that: 100k
// entries, peak RSS 104 MB against 42 MB for the plain export.
constexpr int kZstdJobBytes = 2 << 20;
// The name of standard output as -f value.
constexpr char kStdoutName[] = "-";

struct S0gslSink {
  S0gslOutputFile file;      // the file target; unused for standard output
  bool toStdout;             // "-f -"
  S0gslCompression kind;     // none, gzip or zstd (resolved)
  S0gslCodec* codec;         // the compressor, null for none
  std::string* block;        // input gathered for the compressor
  std::string* pending;      // output gathered for standard output
  uint64_t bytesOut;         // bytes that reached the target
  int error;                 // errno of the first standard-output failure
  bool failed;               // a write or the compressor failed (reported)
};

// The compression that the -f name asks for when --compress is not given.
S0gslCompression s0gslKCompressionFor(const char* target, S0gslCompression given);

// Opens the sink for target ("-" standard output) with compression kind.
// 0; 6 the file cannot be created (errno tells); 24 the compressor could
// not be made.  REQUIRES: *sink is zero-filled; kind is resolved.
gslstatus s0gslKOpen(GsluContext* ctx, const char* target, S0gslCompression kind, S0gslSink* sink);

// Writes data[0..length).  0; 6 after the failure was reported (also every
// later call once one has failed).
gslstatus s0gslKWrite(GsluContext* ctx, S0gslSink* sink, const void* data, size_t length);

// Writes LDIF text[0..length), whole lines (a line ends at a "\n" that no
// continuation space follows), as a write of each line in turn would: the
// same bytes reach the compressor, standard output or a file written
// directly at the same points, also when the export then fails.  0; 6 after
// the failure was reported.
gslstatus s0gslKWriteLines(GsluContext* ctx, S0gslSink* sink, const char* text, size_t length);

// Refolds an encoded line (folded at kGsldlLineWidth, as gsldl.h makes it)
// at column wrap into *out (kWrapNever: not folded).
// Any thread (the formatters refold on the reading threads).
void s0gslKRefold(const char* line, size_t length, int32_t wrap, std::string* out);

// Ends the export: when ok, ends the compressed stream and commits the file
// (or flushes standard output), else discards the file.  0 when everything
// reached the target; kS0gslExportFailed after the reason was printed (and,
// for a file, that it was not changed).  Releases everything.
gslstatus s0gslKFinish(GsluContext* ctx, S0gslSink* sink, bool ok);

#endif  // KORVEX_S0GSL_S0GSLSINK_H_
