// Messages, files, formatted output and tracing.
//
// Formatted output takes a typed argument list: pairs of (argument code,
// argument) in place of C varargs, so that a format can never read an argument
// of the wrong kind.  Every argument is passed by address except text, which is
// the string's address.
//
// Files: a stream designator names a file: 0 none, 1 standard input, 2
// standard output, 3 standard error, anything else a file opened by
// gslufoOpen.  Writes to opened files are buffered in large blocks and every
// write, flush, sync and close is checked: a failure (a full disk) is status
// 6, never silent.  Text written is output data: it is never taken as a
// format.  When the context's convertOutput is set, text is converted from
// UTF8 to the output character set on its way out; when convertInput is set,
// reads that ask for it are converted to UTF8.
//
// Tracing: every trace statement tests the global ldap_debug against its own
// mask before it formats anything.  Tools trace to standard error without time
// stamps; server processes (processKind 1-5) to a dated log file under
// KORVEX_HOME/ldap/log/.  Trace writing never fails its caller.
//
// Messages: user messages are texts of a message file, looked up by number.
#ifndef KORVEX_GSLUF_H_
#define KORVEX_GSLUF_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "korvex/status.h"

struct GsluContext;
struct GsluFile;
struct GsluMessageCatalog;

// ---------------------------------------------------------------------------
// Typed argument lists
// ---------------------------------------------------------------------------

// Argument codes of the typed argument list.
enum GsluArgCode : uint32_t {
  ARG_END = 0,
  ARG_UINT16 = 4,   // address of an unsigned 16-bit integer
  ARG_INT32 = 5,    // address of a signed 32-bit integer
  ARG_NUM7 = 7,     // address of a 32-bit integer, printed by %d
  ARG_NUM8 = 8,     // address of a 32-bit integer (%d, %x or %c)
  ARG_NUM13 = 13,   // address of a 32-bit integer, printed by %d
  ARG_CHAR = 22,    // address of one character (%c)
  ARG_TEXT = 25,    // a NUL-terminated string (%s)
};

struct GsluArg {
  GsluArgCode code;
  const void* value;

  static GsluArg Text(const char* s) { return {ARG_TEXT, s}; }
  static GsluArg Int32(const int32_t* v) { return {ARG_INT32, v}; }
  static GsluArg UInt16(const uint16_t* v) { return {ARG_UINT16, v}; }
  static GsluArg Num(const int32_t* v) { return {ARG_NUM8, v}; }
  static GsluArg Char(const char* c) { return {ARG_CHAR, c}; }
};

// A typed argument list; the end of the list stands for ARG_END.
using GsluArgs = std::initializer_list<GsluArg>;

// Formatter result meaning "the buffer is too small".
constexpr int kGsluFormatTooSmall = -11;

// Formats fmt (printf-style conversions: flags, width and precision are
// honoured; %% is a literal percent sign) with the typed arguments into
// buf[0..capacity).  Returns the formatted length (a NUL follows it), -11 when
// the result needs more than capacity - 1 bytes, or -1 when a conversion has no
// argument of a fitting kind.
int gsluFormatTyped(char* buf, size_t capacity, const char* fmt, GsluArgs args);

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

// A stream designator: 0, 1, 2, 3 or the address of an open GsluFile.
using GsluStream = uintptr_t;
constexpr GsluStream kGsluNoStream = 0;
constexpr GsluStream kGsluStdin = 1;
constexpr GsluStream kGsluStdout = 2;
constexpr GsluStream kGsluStderr = 3;

// Open modes of gslufoOpen.  2 and anything above 7 are refused.
enum GsluOpenMode : uint32_t {
  kGsluModeParameterFile = 0,  // read
  kGsluModeLogFile = 1,        // write, created if missing, continued at its end
  kGsluModeRead = 3,           // read
  kGsluModeWrite = 4,          // write, created if missing, emptied if present
  kGsluModeReadWrite = 5,      // read and write, created if missing, kept
  kGsluModeAppend = 6,         // write at the end, created if missing
  kGsluModeRecordRead = 7,     // read one line per gslufrRead
};

// Opens name (used as given, no folder added) in one of the modes above and
// stores its designator in *stream.  0; 6 (a null designator stored) for a
// refused mode, a null name or a failed open, with errno telling why.  New
// files get mode 0666 less the umask.  The file stays open until gslufcClose
// or the process ends; data still buffered at a normal process end is
// written out then.  REQUIRES: stream is not null.
gslstatus gslufoOpen(GsluContext* ctx, const char* name, uint32_t mode, GsluStream* stream);

// Reads from stream into buf.  *length is in: the size of buf, out: the bytes
// read.  A record-mode file (7) gives one line per call, its "\n" included; a
// line longer than the buffer is cut to it and the rest of that line skipped.
// Other files give up to *length bytes.  At the end of the file or on an error
// *length is -1 and the status 6.  When convert is 1 and convertInput is set,
// the bytes are converted in place to UTF8 (within the buffer's size); a
// failed conversion is status 6 with *length -1.  A NUL is added after the
// bytes when there is room.
gslstatus gslufrRead(GsluContext* ctx, GsluStream stream, char* buf, int32_t* length,
                     uint32_t convert);

// Writes data[0..length) to stream as it stands (no format).  When convert is
// 1 and convertOutput is set the bytes are first converted from UTF8.
// 0; 3 conversion failed (nothing written); 5 no memory; 6 the write failed
// or stream is 0 or 1.  Opened files are buffered: no allocation and usually
// no system call per write.
gslstatus gslufwWrite(GsluContext* ctx, GsluStream stream, const void* data, size_t length,
                      uint32_t convert);

// Formats fmt with the typed arguments and writes the result to stream.  A
// result longer than 5000 bytes sent to stream 2 or 3 is written in pieces of
// at most 1019 bytes (whole characters), each followed by "\n"; files always
// get the text whole.  Converts when convertOutput is set.  0; 3 formatting
// or conversion failed; 5 no memory; 6 the write failed.
gslstatus gslufpFprintf(GsluContext* ctx, GsluStream stream, const char* fmt,
                        GsluArgs args = {});

// Writes text[0..length) to stream unchanged: 2 to standard output and 3 to
// standard error through the C library's buffered streams (failures there are
// not reported), any other stream through the file layer.  0, or -2 when a
// file write failed.
int32_t sgsluufpFprintf(GsluContext* ctx, GsluStream stream, const char* text, size_t length);

// Writes out what is buffered for stream (2 and 3: fflush).  0 or 6.
gslstatus gslufflFlush(GsluContext* ctx, GsluStream stream);
// Flushes and then asks the system to put the file on stable storage (fsync).
// 0 or 6 (also for streams 0 to 3, which are not files of this layer).
gslstatus gslufsySync(GsluContext* ctx, GsluStream stream);
// Flushes and closes an opened file and frees its record; afterwards stream
// must not be used.  0, or 6 when anything failed on the way (an earlier
// failed write included); the record is freed either way.  Streams 1 to 3 are
// only flushed; 0 gives 6.
gslstatus gslufcClose(GsluContext* ctx, GsluStream stream);

// The file record behind a stream (a static record for 1 to 3), null for 0.
GsluFile* gslufzglGetLFIL(GsluContext* ctx, GsluStream stream);

// Makes a write stream (buffered as kGsluModeWrite) of a descriptor open for
// writing; the stream owns fd from then on (gslufcClose closes it, also when
// this call fails).  name is kept for messages only, never opened.  0, or 6
// with errno ENOMEM and a null designator.
gslstatus gslufoOpenDescriptor(GsluContext* ctx, int fd, const char* name, GsluStream* stream);

// ---------------------------------------------------------------------------
// Replacing a file whole
// ---------------------------------------------------------------------------
//
// A replacement writes new content for a target beside it and puts it in the
// target's place only when told to.  The target's folder is opened once; the
// temporary file is created in it through that descriptor, exclusively, not
// following links, mode 0600, under an unpredictable name of the form
// ".NAME.korvex-tmp.PID.RANDOM" (NAME cut to fit a file name; RANDOM 16 hex
// digits from getrandom).  Data reaches it only through its own descriptor;
// commit syncs it, checks that the name still holds this very file, renames
// it over the target through the folder's descriptor (an existing target is
// exchanged with it, so that it can be put back), checks that the target is
// now this file and syncs the folder.  No path is opened by name a second
// time, so a link or file that someone else puts at the temporary name (in a
// folder others may write) is never truncated, written or reported as the
// result: at worst the commit fails and says so.
//
// The target: a missing one is created (0600); an existing regular file
// keeps its mode, and its owner and group as far as the system allows,
// when it belongs to the user, the folder's owner or root (a file someone
// else put there is replaced by a new 0600 one); one the user may not write
// is refused (EACCES).  A symbolic link is followed (the file it names is
// replaced) when it belongs to the user, the folder's owner or root, and
// refused otherwise (kGsluErrForeignLink); a dangling one is replaced by the
// file.  A target that is no regular file (a terminal, pipe or device) is
// written directly, unless it belongs to someone else (kGsluErrForeignTarget).
//
// Until commit the target is untouched.  Abort, a failed commit, a normal
// process end and gslufRemoveTemporaries (safe in a signal handler) remove
// the temporary file.  Temporary files that an earlier process left (it was
// killed with SIGKILL) are removed when a replacement begins in their folder
// and their process is gone: only names of the exact form above, regular
// files owned by the user, whose PID no longer runs.
//
// Replacements are made and ended on one thread; gslufRemoveTemporaries may
// run on any thread or in a signal handler.

// How many replacements may be open at once (the process-wide table that the
// signal-time cleanup walks is allocated statically, so it holds a fixed
// number; index-data exports open one per listed attribute).
constexpr size_t kGsluMaxReplacements = 1024;
// What marks a temporary file's name (after ".NAME").
constexpr char kGsluTempMarker[] = ".korvex-tmp.";

// Reasons beyond errno values (all negative, so they never meet one).
constexpr int kGsluErrForeignLink = -1001;    // the target is a link that belongs to another user
constexpr int kGsluErrForeignTarget = -1002;  // the target is a pipe or device of another user
constexpr int kGsluErrTempReplaced = -1003;   // the temporary file was removed or replaced by another
constexpr int kGsluErrTargetReplaced = -1004; // the target was not this file after the rename

struct GsluReplacement;

// The text of a reason: strerror for errno values, else the words for the
// kGsluErr... reasons above; EFBIG names the file size limit.
const char* gslufReasonText(int reason);

// Begins a replacement of target.  0: *replacement and *stream are set (the
// stream writes the temporary file, or the target itself when it is written
// directly).  6: nothing was created, *reason (errno or kGsluErr...) tells
// why, both outputs null.  REQUIRES: all pointers are non-null.
gslstatus gslufrbReplaceBegin(GsluContext* ctx, const char* target, GsluReplacement** replacement,
                              GsluStream* stream, int* reason);
// True when the target is written directly (nothing to rename, nothing kept
// back on failure).
bool gslufrdReplaceIsDirect(const GsluReplacement* replacement);
// The path the commit replaces (the target, or the file its link names).
const char* gslufrpReplacePath(const GsluReplacement* replacement);
// Flushes, syncs and closes the stream, gives the file the target's mode and
// owner and puts it in the target's place (see above).  0, or 6 with *reason
// set; the temporary file is then removed and the target untouched, except
// for kGsluErrTargetReplaced: someone swapped the temporary name during the
// rename of a new target (or where the file system cannot exchange), and the
// target is now their file.  Frees the replacement either way.
gslstatus gslufrcReplaceCommit(GsluContext* ctx, GsluReplacement* replacement, int* reason);
// Closes the stream, removes the temporary file and frees the replacement;
// the target is untouched.  Null does nothing.
void gslufraReplaceAbort(GsluContext* ctx, GsluReplacement* replacement);

// Removes every temporary file of a replacement still open.  Only
// async-signal-safe calls: for a signal handler before the process ends.
void gslufRemoveTemporaries();

// ---------------------------------------------------------------------------
// Tracing
// ---------------------------------------------------------------------------

// Process-wide trace mask; starts at 0x4000 and tools never change it.
extern uint32_t ldap_debug;

// Trace masks.
constexpr uint32_t kTraceEntryExit = 0x1;
constexpr uint32_t kTraceFilter = 0x20;
constexpr uint32_t kTraceSubschema = 0x40;
constexpr uint32_t kTraceTokenizer = 0x80;
constexpr uint32_t kTraceStore = 0x400;
constexpr uint32_t kTraceSchemaLookup = 0x1000;
constexpr uint32_t kTraceAnyError = 0xffff;

// True when any bit of mask is set in ldap_debug.
inline bool gsluTraceOn(uint32_t mask) { return (ldap_debug & mask) != 0; }

// Sets up where trace lines go: standard error without time stamps for
// processKind 0, else KORVEX_HOME/ldap/log/<name> (created if missing,
// continued at its end) with time stamps, falling back to standard error when
// that file cannot be opened.
void gslufgGetLogfile(GsluContext* ctx);

// Writes one trace line.  fmt is scanned for %s (a const char*), %d, %x, %c
// (a 32-bit value) and %% (a percent sign); any other character after % takes
// no argument; widths are not supported.  Lines longer than 2048 bytes are cut
// (at a whole character, keeping a final "\n").  Always 0.
uint32_t gslufdDebug(GsluContext* ctx, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
// When ldap_debug & mask is 0 returns 0 at once; otherwise formats fmt with the
// typed arguments and writes the result unchanged (its own % signs are not
// interpreted again) through gslufdDebug.
uint32_t gslufpFLog(uint32_t mask, const char* fmt, GsluArgs args = {});

// ---------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------

// Where the message file is, below the installation root (sgsluhome.h).
constexpr const char kGsluMessageFile[] = "ldap/mesg/ldap.msg";
// The message that stands in for a number the file lacks; it takes that number.
constexpr uint32_t kGsluMissingMessage = 9999;

// Reads a message file (format: see the head of data/ldap/mesg/ldap.msg).
// Returns the catalog (owned by the caller), or null with *problem (when not
// null) saying what is wrong: the file cannot be read, or which line is bad.
GsluMessageCatalog* gsluMessageCatalogOpen(const char* path, char* problem, size_t capacity);
// The text of number, or null when the catalog has none.
const char* gsluMessageCatalogFind(const GsluMessageCatalog* catalog, uint32_t number);
void gsluMessageCatalogClose(GsluMessageCatalog* catalog);

// Looks the text of message number up and stores a pointer to it in *text
// (UTF8; the format of a following gslufpFprintf with the message's typed
// arguments).  *aux (when not null) receives 0.
// 0 found.  3 not available: with no message file, the text is "Unable To
// create LDAP error Message for error:<number>\n" (the absence is traced once,
// when any of the low 16 trace bits is set); with a file that lacks the number,
// the text of message 9999 holding that number.  Texts of 3 contain no %
// conversions.  A fallback text stays valid until this thread's next call.
gslstatus gslusgmGetMessage(GsluContext* ctx, uint32_t number, const char** text, uint32_t* aux);

// text as it may be shown in a message: bytes below 0x20 and DEL (which a
// terminal would take as commands) become \xHH; everything else stays.
std::string gsluShownText(std::string_view text);

// Prints message number with its typed arguments on standard error: the
// usual pair gslusgmGetMessage + gslufpFprintf to stream 3, every text
// argument shown through gsluShownText (they carry the user's input: names,
// DNs, paths).  Returns the status of the print.
gslstatus gsluPrintMessage(GsluContext* ctx, uint32_t number, GsluArgs args = {});

#endif  // KORVEX_GSLUF_H_
