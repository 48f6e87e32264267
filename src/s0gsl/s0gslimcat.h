// Index-data mode from the catalog tables.
//
// A NAME.dat line holds what a row of the attribute's catalog table holds:
// the entry id and the value normalized by the attribute's equality rule.
// Where the store's catalogs keep the attrseq of their values (gsldv.h),
// the files are written from them, without assembling a single entry: one
// connection per listed name (at most kPartitionWorkersMax, or the
// PostgreSQL readers the job asks for, each then reading several names one
// after another) reads the name's catalog rows of the subtree's user
// entries in (entry id, attrseq) order, all connections in one snapshot of
// the store (gsldpBeginSharedSnapshot), side by side, and the main thread
// writes what each one formatted into its file.  The lines
// are those the assembling writer (s0gslim.h) writes, byte for byte.
//
// Taken only where that holds by construction, and otherwise not at all
// (the assembling writer then runs, in its own snapshot, as before):
//   - a SQLite or PostgreSQL store, a subtree export without --filter or
//     --attrs, no output conversion (NLS_LANG), at least one listed name;
//   - a base whose values the normalizer treats as every other entry's (not
//     cn=subacl or cn=subschemasubentry) and not the audit log;
//   - every listed name, in lower case, is a catalogue that is the first
//     name of a text attribute type, with a catalog table that keeps
//     attrseq (a store made before catalog rows carried it, or not upgraded
//     since, has none; korvex-store upgrade gives it them);
//   - the subtree holds an entry from id 1000 on (a missing base or an
//     empty subtree is told by the assembling path's messages).
// The catalog holds each value as the load normalized it, under the same
// rule and with the same normalizer as the writer's; values the load
// refused (no normalization, longer than the store's text limit) are in no
// catalog and no entry.  A value that cannot be written on one line (it
// holds a line end), and a failure to read the store, abandon this path
// before any target is touched: the assembling writer then reads the store
// again and reports them exactly as it always has.
#ifndef KORVEX_S0GSL_S0GSLIMCAT_H_
#define KORVEX_S0GSL_S0GSLIMCAT_H_

struct ExportJob;

enum class S0gslCatalogExport {
  kWritten,   // every NAME.dat file was written whole and replaced its target
  kFailed,    // the export failed after its messages; no target was changed
  kNotTaken,  // nothing was written or printed: the assembling writer must run
};

// Runs index-data mode from the catalogs when it can (see the head).
// REQUIRES: the main thread, before the reader thread starts; job->attrList
// read by s0gslLReadAttrList; the job's store is not in a snapshot.
S0gslCatalogExport s0gslCatalogIndexData(ExportJob* job);

#endif  // KORVEX_S0GSL_S0GSLIMCAT_H_
