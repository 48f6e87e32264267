// The command line of korvex-export.
//
//   korvex-export -c CONNECT -f FILE [-b BASE] [--scope base|one|sub] [--filter FILTER]
//                 [--attrs LIST] [--exclude-attrs LIST] [--wrap N|no]
//                 [--compress gzip|zstd|none] [-E CHARSET]
//   korvex-export -c CONNECT -m TRUE -f LIST [-n COUNT] [--output-dir DIR] [-b BASE] ...
//   korvex-export --help | --version
//
// Options are scanned with getopt_long.  Every short option has a long alias
// (-c --connect, -b --base, -f --file, -m --mode, -n --count, -E --charset);
// "--name=value" and "--name value" are the same; a later occurrence
// overrides an earlier one.  -c and -f are required.
//
// Strict: an option the tool does not know (also a misspelt long one, or a
// long one cut so short that it names two), an option without its value and
// an argument that is not an option are usage errors: a message naming it,
// then the usage, and the tool ends with status 2 before anything is opened,
// so a mistyped option can never export another selection with success.  A
// value that begins with '-' is taken for the next option, not a value (the
// option then lacks its value), so "-f --help" neither writes a file named
// --help nor prints the help; the one exception is "-f -", standard output.
// A file whose name begins with '-' is given as ./-name.  -E keeps its old
// form: -E directly followed by another option means -E without a value (the
// input in UTF8) and that option is scanned as usual.
//
// Values: -m TRUE or FALSE in any case; -n a count of 0 or more (without -n
// the attribute list has no limit); --scope base, one or sub (default sub);
// --wrap a folding column of kWrapMin to kWrapMax, or "no" (default
// kGsldlLineWidth, today's folding); --compress gzip, zstd or none (default:
// from the -f name, ".gz" gzip, ".zst" zstd, else none); --filter an RFC 4515
// filter (checked by s0gslsel.h: one that does not parse is a usage error
// naming the position); --attrs and --exclude-attrs comma-separated
// attribute descriptions (checked by s0gslsel.h).  --scope and --filter also
// select the entries of index-data mode; --attrs, --exclude-attrs, --wrap and
// --compress are LDIF options and --output-dir an index-data one: given in
// the other mode they are usage errors.
//
// Refused with the usage besides: a value longer than its option buffer
// (never cut: a cut path or DN names another file or subtree).
#ifndef KORVEX_S0GSL_S0GSLCMD_H_
#define KORVEX_S0GSL_S0GSLCMD_H_

#include <cstdint>

#include "korvex/gsluf.h"
#include "korvex/status.h"
#include "s0gsljob.h"

// The parser's result when a character set cannot be used (messages 8702,
// 10501, 2101 were printed); the tool then ends with status 255.
constexpr gslstatus kS0gslCharsetFailed = GSL_PLATFORM_FAILED;

// What a first look at the arguments asks for before anything starts.
enum S0gslAction : int32_t {
  kS0gslRunExport = 0,
  kS0gslShowHelp = 1,     // --help: the usage on standard output
  kS0gslShowVersion = 2,  // --version: the version on standard output
};

// --help or --version given as an option (never as another option's value;
// the first one met wins), scanned silently as the parser scans.
S0gslAction s0gslAHelpOrVersion(int argc, char** argv);

// Everything the command line sets.  Zero-filled (or S0gslOptions{}) before
// the parse; the text options are heap strings of the process context (null
// when not given) that live until the process ends.
struct S0gslOptions {
  char connect[kConnectOptionSize];
  char baseDn[kBaseDnOptionSize];  // in UTF8 after the parse
  char fileName[kFileNameSize];
  int32_t indexMode;               // 1 for -m TRUE
  int32_t count;                   // -n; kNoCountLimit when not given
  S0gslScope scope;                // --scope
  int32_t wrap;                    // folding column; kWrapNever never folds
  S0gslCompression compress;       // kS0gslCompressAuto: from the -f name
  char* filter;                    // --filter text, or null
  char* attrs;                     // --attrs list, or null (everything)
  char* excludeAttrs;              // --exclude-attrs list, or null
  char* outputDir;                 // --output-dir, or null (the current folder)
};

// Sets the defaults of an unparsed record: no count limit, subtree scope,
// today's folding, compression from the name.
void s0gslBOptionDefaults(S0gslOptions* options);

// Parses the options into *options.  The base DN comes back in UTF8
// (converted from the -E set when that differs), and the input character set
// is UTF8 again afterwards, so later input is read as UTF8.  0; 6001 when
// the usage is to be printed (a message saying why was printed first where
// the usage alone would not tell); kS0gslCharsetFailed (its message printed).
// REQUIRES: options holds the defaults (s0gslBOptionDefaults); the runtime
// context exists; no other thread runs (the environment may change).
gslstatus s0gslBCmdLineHandler(int argc, char** argv, S0gslOptions* options);

// Releases the text options of options (they are null afterwards).
void s0gslBOptionsRelease(S0gslOptions* options);

// Prints the usage (messages 9215 with program, then the option lines) to
// stream: standard error after a usage error, standard output for --help.
void s0gslCUsage(const char* program, GsluStream stream = kGsluStderr);

// Prints "korvex-export VERSION" on standard output.
void s0gslVPrintVersion();

#endif  // KORVEX_S0GSL_S0GSLCMD_H_
