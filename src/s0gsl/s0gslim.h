// Index-data mode: the attribute-list file and the NAME.dat writer.
//
// Attribute-list file (input, -f): one attribute name per record, the first
// token of the record (leading white space skipped, the name ends at white
// space or ';', so options and anything after the name are ignored).  The
// list ends at the end of the file or at the first empty line.  A line of
// white space only is skipped.  A name must be an attribute name (a letter
// or digit, then letters, digits, '-', '.' or '_'; at most kListedNameMax
// bytes): it becomes a file name, so nothing else (no '/') is accepted.
// "dn" and "cn" (any case) are skipped, and so is a name whose attribute has
// no equality matching rule (a note says so); a name the schema does not
// know fails the export before any file is touched (a misspelt name would
// otherwise give an empty file and success).  Names are kept as spelled in the file, in file order.
//
// NAME.dat (output, the --output-dir folder, else the current one), one per
// kept name: one line per value
// of that attribute of every user entry (store id 2000 and above): the id in
// decimal, the byte 0xFF, the value normalized by the attribute's equality
// rule, "\n".  When output conversion is on, only the value is converted
// (0xFF is not UTF-8 and must reach the file as it is).  A normalized value
// that holds a line end cannot be one line: it is reported with its entry
// id, and so is a value the output set cannot hold; the export then fails
// after every such value has been named.  The lines are made on the reading
// threads (s0gslfmt.h), one byte string per file for each batch; the writer
// writes them.  Files are written whole or not at all (s0gslout.h).
#ifndef KORVEX_S0GSL_S0GSLIM_H_
#define KORVEX_S0GSL_S0GSLIM_H_

#include <cstddef>
#include <string>

#include "korvex/status.h"

struct ExportJob;

// The longest listed name: NAME.dat then fits the 255-byte file name field.
constexpr size_t kListedNameMax = 250;

// Reads the attribute list of job->fileName into job->attrList (a new
// null-terminated array of heap strings) and job->attrCount, keeping at most
// the -n count (job->attrCount on entry; kNoCountLimit: no limit) of names.
// 0; 10200 the file cannot be opened (printed); kS0gslExportFailed after a
// printed reason: more names than -n allows, a record that is not an
// attribute name, a name the schema does not define, a read error, no
// memory.  On failure attrList is untouched.
// REQUIRES: job->backend holds the schema; no other thread runs.
gslstatus s0gslLReadAttrList(ExportJob* job);

// The path of the NAME.dat file of listed name k: in job->outputDir, or the
// current folder when it is null or empty.
// REQUIRES: k < the count of job->attrList (read by s0gslLReadAttrList).
std::string s0gslLDatPath(const ExportJob* job, size_t k);

// Runs the index-data writer on the main thread until the reader's last
// chunk.  0 when every NAME.dat file was written whole and replaced its
// target.  Otherwise kS0gslExportFailed after every reason was printed
// (10200 a file cannot be created; the reader's failure; a failed write; a
// value that cannot be normalized, which stops the export at once; values
// that cannot be written on one line) and every target was left untouched.
// With no names it writes nothing and still drains the ring.  The reader has
// finished when it returns.
// REQUIRES: as s0gslAwriteToLDIFfile; job->attrList read by s0gslLReadAttrList.
gslstatus s0gslAwriteToIMfile(ExportJob* job);

#endif  // KORVEX_S0GSL_S0GSLIM_H_
