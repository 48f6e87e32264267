// The export job: the record that start-up fills and hands to the reader
// thread and to the writer, the tool's fixed limits, its exit statuses and
// the status codes its own modules return.
#ifndef KORVEX_S0GSL_S0GSLJOB_H_
#define KORVEX_S0GSL_S0GSLJOB_H_

#include <cstddef>
#include <cstdint>

#include "korvex/gsldr.h"  // NO_ATTR_LIST: the attribute list of LDIF mode
#include "korvex/status.h"
#include "korvex/store_layout.h"  // kFirstUserEntryId: the first entry written

struct Backend;
struct DseConfig;

// Option buffers of the command line.  A value that does not fit (with its
// NUL) is refused with the usage, never cut: a cut path or DN names another
// file or subtree.
constexpr size_t kConnectOptionSize = 255;  // -c: 254 characters
constexpr size_t kBaseDnOptionSize = 256;   // -b: 255 characters
constexpr size_t kFileNameSize = 255;       // -f: 254 characters
// The store search keeps DNs in 256-byte fields, so the normalized base DN
// must fit one.
constexpr size_t kJobBaseDnSize = 256;
// Records of the attribute-list file are read into a buffer of this size;
// the name is the first token of a record, so a longer record loses only
// what follows the name.
constexpr size_t kAttrListLineSize = 4096;

// -n not given: the attribute list of index-data mode has no limit.
constexpr int32_t kNoCountLimit = -1;
// --wrap: the folding column (a value's text is folded after it, counted as
// the LDIF line encoding counts, gsldl.h); kWrapNever never folds; 0 (a
// zero-filled job) folds as the encoding does, at kGsldlLineWidth.  Below 2 a
// continuation line could carry nothing; above kWrapMax no reader expects it.
constexpr int32_t kWrapNever = -1;
constexpr int32_t kWrapMin = 2;
constexpr int32_t kWrapMax = 1000000;

// How the LDIF output is compressed.
enum S0gslCompression : int32_t {
  kS0gslCompressAuto = 0,  // by the -f name: ".gz" gzip, ".zst" zstd, else none
  kS0gslCompressNone = 1,
  kS0gslCompressGzip = 2,
  kS0gslCompressZstd = 3,
};

// --scope.  The subtree is 0, so that a zero-filled job exports the subtree
// as it always did.
enum S0gslScope : int32_t {
  kS0gslScopeSubtree = 0,
  kS0gslScopeOneLevel = 1,
  kS0gslScopeBase = 2,
};

struct S0gslSelection;

// Shared by start-up, the reader thread and the writer.  Allocated
// zero-filled by main; lives until the process ends.  Filled on the main
// thread before the reader thread starts and only read afterwards.
struct ExportJob {
  DseConfig* config;             // root-entry configuration; its context is the runtime context
  Backend* backend;              // the schema registry used for normalization and lookups
  char fileName[kFileNameSize];  // LDIF output, or the attribute-list file in index-data mode
  char baseDn[kJobBaseDnSize];   // the normalized base DN; empty for the root
  char** attrList;               // index-data mode: null-terminated names; else NO_ATTR_LIST
  int32_t attrCount;             // -n, then the number of names accepted
  int32_t indexMode;             // 1: index-data files (-m TRUE); 0: LDIF
  int32_t pgReaders;             // PostgreSQL readers (KORVEX_PG_READERS); 0: the default
  S0gslScope scope;              // --scope
  int32_t wrap;                  // LDIF folding column; kWrapNever never folds; 0 the default
  S0gslCompression compress;     // LDIF compression, resolved (kS0gslCompressAuto: none)
  const char* outputDir;         // index-data files' folder; null: the current folder
  S0gslSelection* selection;     // --filter and --attrs (s0gslsel.h); null: everything
};

// The store search's scope (gsldf.h) for scope.
int32_t s0gslSearchScope(S0gslScope scope);

// The environment variable naming how many connections read a PostgreSQL
// store side by side (kPgReadersMin to kPgReadersMax; 1: one connection).
constexpr char kPgReadersVariable[] = "KORVEX_PG_READERS";
constexpr int32_t kPgReadersMin = 1;
constexpr int32_t kPgReadersMax = 16;

// Exit statuses of korvex-export.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;       // the export did not complete; nothing was written
constexpr int kExitUsage = 2;         // the command line was not understood
constexpr int kExitCharacterSet = 255;  // -E or the base DN's character set is unusable

// Status of a writer whose export failed after it reported why on standard
// error (the reader's failure, a write error, an entry that could not be
// written); main ends with kExitFailure.
constexpr gslstatus kS0gslExportFailed = GSL_GENERAL_FAILURE;

// Numbers of the messages the tool prints (the message file holds the texts
// and says which arguments each takes).
constexpr uint32_t kMsgNlsLangNeeded = 8702;  // -E with a value while NLS_LANG has no character set
constexpr uint32_t kMsgBadCharacterSet = 10501;  // (character-set text)
constexpr uint32_t kMsgBaseDnConversion = 2101;
constexpr uint32_t kMsgConnectFailed = 9201;  // (why)
constexpr uint32_t kMsgBaseDnSyntax = 9202;
constexpr uint32_t kMsgBaseDnNormalize = 9203;
constexpr uint32_t kMsgSemaphoreCreate = 9204;
constexpr uint32_t kMsgSemaphoreDestroy = 9205;
constexpr uint32_t kMsgSpawnFailed = 9206;
constexpr uint32_t kMsgSearchFailed = 9208;
constexpr uint32_t kMsgSearchFailedWhy = 9600;  // (the server's reason)
constexpr uint32_t kMsgNoEntries = 9209;  // (base DN)
constexpr uint32_t kMsgRingLock = 9211;
constexpr uint32_t kMsgRingUnlock = 9212;
constexpr uint32_t kMsgRingWait = 9213;
constexpr uint32_t kMsgRingPost = 9214;
constexpr uint32_t kMsgUsageFirst = 9215;  // (program name); then 9216-9220 and 9231
constexpr uint32_t kMsgUsageLast = 9231;
constexpr uint32_t kMsgCannotOpen = 10200;  // (file name)
constexpr uint32_t kMsgWriteFailed = 9240;  // (file name, reason)
constexpr uint32_t kMsgEntryWithoutDn = 9241;  // (entry id)
constexpr uint32_t kMsgValueLineEnd = 9242;  // (entry id, attribute, file name)
constexpr uint32_t kMsgPgReaders = 9520;  // (variable, its value, lowest, highest)
constexpr uint32_t kMsgValueNormalize = 9243;  // (entry id, attribute)
constexpr uint32_t kMsgValueConvert = 9244;  // (entry id, attribute)
constexpr uint32_t kMsgNoMemory = 9245;  // (entry id)
constexpr uint32_t kMsgOptionTooLong = 9246;  // (option letter, longest length)
constexpr uint32_t kMsgTooManyNames = 9247;  // (file name, -n count)
constexpr uint32_t kMsgCannotRead = 9248;  // (file name, reason)
constexpr uint32_t kMsgBaseDnTooLong = 9249;  // (longest length)
constexpr uint32_t kMsgNotWritten = 9250;  // (file name)
constexpr uint32_t kMsgNotAnAttribute = 9251;  // (file name, name)
constexpr uint32_t kMsgNoEqualityRule = 9252;  // (name)
constexpr uint32_t kMsgBadCount = 9253;  // (the -n value)
constexpr uint32_t kMsgUnexpectedArgument = 9254;  // (the argument)
constexpr uint32_t kMsgLoadFailed = 9255;  // (why the start-up load failed)
constexpr uint32_t kMsgCannotOpenWhy = 9370;  // (file name, reason)
constexpr uint32_t kMsgUnknownOption = 9460;  // (the option as given)
constexpr uint32_t kMsgOptionNeedsValue = 9461;  // (the option)
constexpr uint32_t kMsgStrayArgument = 9462;  // (the argument); 9254 when it holds a blank
constexpr uint32_t kMsgBadScope = 9463;  // (the value)
constexpr uint32_t kMsgBadWrap = 9464;  // (lowest, highest, the value)
constexpr uint32_t kMsgBadCompress = 9465;  // (the value)
constexpr uint32_t kMsgBadFilter = 9466;  // (position, what is wrong)
constexpr uint32_t kMsgBadAttrList = 9467;  // (option, the description)
constexpr uint32_t kMsgNotInSchema = 9468;  // (file name, name)
constexpr uint32_t kMsgBadMode = 9469;  // (the value)
constexpr uint32_t kMsgCompressFailed = 9470;  // (file name, why)
constexpr uint32_t kMsgWrongMode = 9471;  // (option, the mode it belongs to)
constexpr uint32_t kMsgAmbiguousOption = 9472;  // (the option as given)
constexpr uint32_t kMsgUsageOptionFirst = 9480;  // the option lines of the usage, in order
constexpr uint32_t kMsgUsageOptionLast = 9496;
constexpr uint32_t kMsgLdifValueConvert = 9350;  // (DN, attribute)
constexpr uint32_t kMsgDnConvert = 9351;  // (DN)

#endif  // KORVEX_S0GSL_S0GSLJOB_H_
