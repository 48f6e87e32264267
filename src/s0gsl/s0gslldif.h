// The LDIF writer: every exported entry into one LDIF file.
//
// File: LDIF content records without a version line.  Each user entry (store
// id 2000 and above) that the job's selection wants (s0gslsel.h) is its "dn"
// line, one line per value (attributes in list order, those the selection
// leaves out and those without values skipped, values in array order) and
// an empty line; entries in the order the reader queued them.  Lines are
// encoded by gsldl.h and folded at the job's column on the reading threads
// (s0gslfmt.h); the writer writes the finished bytes as they stand through
// the job's sink (s0gslsink.h: a file, standard output, compressed or not);
// they are never taken as a format and never cut.
//
// The file is written through an all-or-nothing output file (s0gslout.h):
// the target is replaced only when every entry was written and the reader
// delivered the whole subtree.  An entry without a stored DN is reported
// with its id and makes the export fail, after the rest have been checked,
// so that every such entry is named in one run.
#ifndef KORVEX_S0GSL_S0GSLLDIF_H_
#define KORVEX_S0GSL_S0GSLLDIF_H_

#include "korvex/status.h"

struct ExportJob;

// Runs the LDIF writer on the main thread until the reader's last chunk.
// 0 when the file was written whole and replaced the target.  Otherwise
// kS0gslExportFailed, after every reason was printed (10200 the file
// cannot be created; the reader's failure; a failed write; an entry without
// a DN; no memory for a line) and the target was left untouched.  In every
// case the reader has finished when it returns.
// REQUIRES: start-up done (ring created, reader started); job->config->context
// is the runtime context.
gslstatus s0gslAwriteToLDIFfile(ExportJob* job);

#endif  // KORVEX_S0GSL_S0GSLLDIF_H_
