// Output files that appear whole or not at all.
//
// An output file is a replacement of the file layer (gsluf.h, "Replacing a
// file whole"): it is written to a temporary file made safely in the
// target's folder (created exclusively, never through a link, mode 0600,
// under an unpredictable name ".NAME.korvex-tmp.PID.RANDOM") and put in the
// target's place only by a commit, which syncs it and renames it through the
// folder's descriptor.  A new target is 0600; an existing one keeps its mode
// and owner (see gsluf.h for the rules on links and files of other users).
// Until a commit the target is untouched, and a failed export never leaves a
// partial file behind: discard removes the temporary file, and so do the
// process end and the signal handlers that s0gslOInstallSignalCleanup sets.
//
// A target that exists and is not a regular file (a terminal, a pipe,
// /dev/null) cannot be replaced: it is written directly, and commit only
// flushes it.
//
// Every write, flush, sync, close and rename is checked; the first failure
// is kept with its reason and reported by s0gslOReportFailure.
//
// The record is the seam for anything that sits between a writer and its
// file (another sink, a compressor): writers only call s0gslOWrite, then
// s0gslOCommit or s0gslODiscard.
//
// Only the main thread uses output files.
#ifndef KORVEX_S0GSL_S0GSLOUT_H_
#define KORVEX_S0GSL_S0GSLOUT_H_

#include <cstddef>
#include <cstdint>

#include "korvex/gsluf.h"
#include "korvex/status.h"

struct GsluContext;
struct GsluReplacement;

struct S0gslOutputFile {
  GsluStream stream;             // the file layer's stream; kGsluNoStream when closed
  char* target;                  // the path the user named (owned)
  char* replaced;                // the path that commit replaces (owned), or null when direct
  GsluReplacement* replacement;  // the file layer's replacement while open
  int error;                     // reason of the first failure (errno or kGsluErr...); 0 while none
  bool failed;                   // a write, flush, sync, close or rename failed
};

// Makes SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGQUIT remove the temporary
// files of open output files before the process ends by the signal as it
// would have (a signal the process was started with ignored stays ignored),
// and ignores SIGXFSZ, so that a write beyond the file size limit fails with
// EFBIG and is reported as such.  Idempotent; s0gslOOpen calls it too.
void s0gslOInstallSignalCleanup();

// Opens an output file for target.  0; 6 when the target cannot be written
// or its folder cannot take a new file (file->error tells why; the record
// stays closed).  REQUIRES: *file is zero-filled.
gslstatus s0gslOOpen(GsluContext* ctx, const char* target, S0gslOutputFile* file);

// Writes data[0..length) (converted from UTF8 when convert is 1 and the
// context's convertOutput is set).  0; 6 a write failed (also every later
// call once one has failed); 3 the conversion failed (nothing written, the
// file stays usable); 5 no memory for the conversion.
gslstatus s0gslOWrite(GsluContext* ctx, S0gslOutputFile* file, const void* data, size_t length,
                      uint32_t convert);

// Makes the written data the target's content (see the head).  0; 6 when
// any step failed: the temporary file is then removed and the target is
// untouched.  The record is closed either way.
gslstatus s0gslOCommit(GsluContext* ctx, S0gslOutputFile* file);

// Closes the file and removes the temporary file; the target is untouched.
// A closed record does nothing.
void s0gslODiscard(GsluContext* ctx, S0gslOutputFile* file);

// Releases the record's paths (after commit or discard).
void s0gslORelease(GsluContext* ctx, S0gslOutputFile* file);

// Prints why the file could not be opened: its target and the reason.
void s0gslOReportOpenFailure(GsluContext* ctx, const S0gslOutputFile* file);
// Prints the write-failure message for the file: its target and the reason.
void s0gslOReportFailure(GsluContext* ctx, const S0gslOutputFile* file);

#endif  // KORVEX_S0GSL_S0GSLOUT_H_
