// Output files that appear whole or not at all.
//
// An output file is written to a new temporary file in the target's folder
// (".NAME.XXXXXX", created exclusively with mode 0600), through the file
// layer's buffered writes.  Commit flushes it, syncs it to stable storage,
// gives it the target's mode (an existing target's, else 0666 less the
// umask), closes it, renames it over the target and syncs the folder.
// Discard closes and removes it.  Until a commit the target is untouched, and
// a failed export never leaves a partial file behind: temporary files still
// registered when the process ends (exit, or SIGINT, SIGTERM, SIGHUP, SIGPIPE)
// are removed.
//
// A target that exists and is not a regular file (a terminal, a pipe,
// /dev/stdout) cannot be replaced: it is written directly, and commit only
// flushes it.  A target that is a symbolic link is replaced through the
// link: the file it names is the one replaced.  An existing target the user
// may not write is refused, as an ordinary open would refuse it.
//
// Every write, flush, sync, close and rename is checked; the first failure
// is kept with its errno and reported by s0gslOReportFailure.
//
// Only the main thread uses output files.
#ifndef KORVEX_S0GSL_S0GSLOUT_H_
#define KORVEX_S0GSL_S0GSLOUT_H_

#include <cstddef>
#include <cstdint>

#include "korvex/gsluf.h"
#include "korvex/status.h"

struct GsluContext;
struct S0gslTempRecord;

struct S0gslOutputFile {
  GsluStream stream;        // the file layer's stream; kGsluNoStream when closed
  char* target;             // the path the user named (owned)
  char* replaced;           // the path that commit replaces (owned), or null when direct
  S0gslTempRecord* temp;    // the registered temporary file, or null when direct
  int error;                // errno of the first failure; 0 while none
  bool failed;              // a write, flush, sync, close or rename failed
};

// Opens an output file for target.  0; 6 when the target's folder cannot
// take a new file, or a direct target cannot be opened (errno tells; the
// record stays closed).  REQUIRES: *file is zero-filled.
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

// Prints the write-failure message for the file: its target and the reason
// (errno's text).
void s0gslOReportFailure(GsluContext* ctx, const S0gslOutputFile* file);

#endif  // KORVEX_S0GSL_S0GSLOUT_H_
