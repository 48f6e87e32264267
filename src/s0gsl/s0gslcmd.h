// The command line of korvex-export.
//
//   korvex-export -c CONNECT -f FILE [-b BASE] [-m TRUE|FALSE] [-n COUNT] [-E CHARSET]
//   korvex-export --help | --version
//
// Options are scanned with the standard option scanner and the option string
// "c:b:f:n:m:E:"; every option takes a value and a later occurrence
// overrides an earlier one.  -c and -f are required.  -m takes TRUE or FALSE
// in any case (index-data or LDIF mode).  -n takes a count of 0 or more.  -E
// names the character set of the -b value (a language setting whose part
// after "." names the set); it needs NLS_LANG to name a character set too.
// -E directly followed by another option (-E -b o=x) means -E without a
// value, the input in UTF8.  A letter outside the option string is skipped
// (the scanner says so) and parsing goes on.
//
// Refused with the usage: a missing -c or -f, an -m value other than TRUE or
// FALSE (at once, whatever follows), an -n value that is not a count, a
// value longer than its option buffer (never cut: a cut path or DN names
// another file or subtree), and an argument that is not an option (most
// often a DN with blanks that was not quoted).
#ifndef KORVEX_S0GSL_S0GSLCMD_H_
#define KORVEX_S0GSL_S0GSLCMD_H_

#include <cstdint>

#include "korvex/gsluf.h"
#include "korvex/status.h"

// The parser's result when a character set cannot be used (messages 8702,
// 10501, 2101 were printed); the tool then ends with status 255.
constexpr gslstatus kS0gslCharsetFailed = GSL_PLATFORM_FAILED;

// What a first look at the arguments asks for before anything starts.
enum S0gslAction : int32_t {
  kS0gslRunExport = 0,
  kS0gslShowHelp = 1,     // --help: the usage on standard output
  kS0gslShowVersion = 2,  // --version: the version on standard output
};

// --help or --version anywhere among the arguments (the first one met wins).
S0gslAction s0gslAHelpOrVersion(int argc, char* const* argv);

// Parses the options into connect (kConnectOptionSize bytes), baseDn
// (kBaseDnOptionSize), fileName (kFileNameSize), *mode (1 for -m TRUE) and
// *count (-n).  The base DN comes back in UTF8 (converted from the -E set
// when that differs), and the input character set is UTF8 again afterwards,
// so later input is read as UTF8.  0; 6001 when the usage is to be printed
// (a message saying why was printed first where the usage alone would not
// tell); kS0gslCharsetFailed (its message printed).
// REQUIRES: the buffers are zero-filled and *mode and *count are 0; the
// runtime context exists; no other thread runs (the environment may change).
gslstatus s0gslBCmdLineHandler(int argc, char** argv, char* connect, char* baseDn, char* fileName,
                               int32_t* mode, int32_t* count);

// Prints the usage (messages 9215 with program, 9216 to 9220 and 9231) to
// stream: standard error after a usage error, standard output for --help.
void s0gslCUsage(const char* program, GsluStream stream = kGsluStderr);

// Prints "korvex-export VERSION" on standard output.
void s0gslVPrintVersion();

#endif  // KORVEX_S0GSL_S0GSLCMD_H_
