// The command line of korvex-export.
#include "s0gslcmd.h"

#include <getopt.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "korvex/gsldf.h"
#include "korvex/gsldl.h"
#include "korvex/gslu.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"
#include "korvex/gsluu.h"
#include "s0gslprog.h"
#include "s0gslsel.h"

#ifndef KORVEX_VERSION
#define KORVEX_VERSION "unknown"
#endif

namespace {

// ':' first: a missing value is told from an unknown option.
constexpr char kOptionString[] = ":c:b:f:n:m:E:";
// Long options without a short letter.
enum LongOnly : int {
  kOptHelp = 0x100,
  kOptVersion,
  kOptScope,
  kOptFilter,
  kOptAttrs,
  kOptExcludeAttrs,
  kOptWrap,
  kOptCompress,
  kOptOutputDir,
};
const option kLongOptions[] = {
    {"connect", required_argument, nullptr, 'c'},
    {"base", required_argument, nullptr, 'b'},
    {"file", required_argument, nullptr, 'f'},
    {"count", required_argument, nullptr, 'n'},
    {"mode", required_argument, nullptr, 'm'},
    {"charset", required_argument, nullptr, 'E'},
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {"scope", required_argument, nullptr, kOptScope},
    {"filter", required_argument, nullptr, kOptFilter},
    {"attrs", required_argument, nullptr, kOptAttrs},
    {"exclude-attrs", required_argument, nullptr, kOptExcludeAttrs},
    {"wrap", required_argument, nullptr, kOptWrap},
    {"compress", required_argument, nullptr, kOptCompress},
    {"output-dir", required_argument, nullptr, kOptOutputDir},
    {nullptr, 0, nullptr, 0},
};
// The character set of every input after the command line.
constexpr char kUtf8Setting[] = ".UTF8";
// The usage messages, in the order they are printed.
constexpr uint32_t kUsageMessages[] = {9215, 9216, 9217, 9218, 9219, 9220, 9231};

// The name of the option just scanned, as the user knows it ("-f" or
// "--file").
std::string OptionName(int c, int longIndex) {
  if (longIndex >= 0) return std::string("--") + kLongOptions[longIndex].name;
  if (c > 0 && c < 0x100) return std::string("-") + static_cast<char>(c);
  for (const option& o : kLongOptions)
    if (o.name != nullptr && o.val == c) return std::string("--") + o.name;
  return "?";
}

// Copies an option value into its buffer, or says why it does not fit.
bool CopyOption(GsluContext* ctx, char letter, const char* value, char* buffer, size_t size) {
  if (value == nullptr) value = "";
  if (std::strlen(value) >= size) {
    const char name[2] = {letter, '\0'};
    const int32_t longest = static_cast<int32_t>(size - 1);
    s0gslPrintMessage(ctx, kMsgOptionTooLong, {GsluArg::Text(name), GsluArg::Int32(&longest)});
    return false;
  }
  std::memcpy(buffer, value, std::strlen(value) + 1);
  return true;
}

// A heap copy of a text option (the earlier one of the same option freed).
bool KeepText(GsluContext* ctx, const char* value, char** slot) {
  char* copy = gslussdStrdup(ctx, value);
  if (copy == nullptr) return false;
  if (*slot != nullptr) gslumfFree(ctx, *slot);
  *slot = copy;
  return true;
}

// -n: digits only (a sign or a word would give a count nobody meant).
bool ParseCount(GsluContext* ctx, const char* value, int32_t* count) {
  bool digits = value != nullptr && *value != '\0';
  for (const char* p = value; digits && *p != '\0'; ++p) digits = *p >= '0' && *p <= '9';
  if (!digits) {
    s0gslPrintMessage(ctx, kMsgBadCount, {GsluArg::Text(value != nullptr ? value : "")});
    return false;
  }
  *count = gslusicIsatoi(ctx, value);  // saturates far beyond any list
  return true;
}

// A word option's value: one of names (any case), else message with the value.
template <typename Kind, size_t N>
bool ParseWord(GsluContext* ctx, const char* value, const std::pair<const char*, Kind> (&names)[N],
               uint32_t message, Kind* out) {
  for (const auto& [text, kind] : names) {
    if (gslusicStrcasecmp(ctx, value, text) == 0) {
      *out = kind;
      return true;
    }
  }
  s0gslPrintMessage(ctx, message, {GsluArg::Text(value)});
  return false;
}

bool ParseScope(GsluContext* ctx, const char* value, S0gslScope* scope) {
  static constexpr std::pair<const char*, S0gslScope> kScopes[] = {
      {"base", kS0gslScopeBase}, {"one", kS0gslScopeOneLevel}, {"sub", kS0gslScopeSubtree}};
  return ParseWord(ctx, value, kScopes, kMsgBadScope, scope);
}

bool ParseWrap(GsluContext* ctx, const char* value, int32_t* wrap) {
  if (gslusicStrcasecmp(ctx, value, "no") == 0) {
    *wrap = kWrapNever;
    return true;
  }
  bool digits = *value != '\0' && std::strlen(value) <= 7;
  for (const char* p = value; digits && *p != '\0'; ++p) digits = *p >= '0' && *p <= '9';
  const long n = digits ? std::strtol(value, nullptr, 10) : 0;
  if (!digits || n < kWrapMin || n > kWrapMax) {
    const int32_t low = kWrapMin, high = kWrapMax;
    s0gslPrintMessage(ctx, kMsgBadWrap,
                      {GsluArg::Int32(&low), GsluArg::Int32(&high), GsluArg::Text(value)});
    return false;
  }
  *wrap = static_cast<int32_t>(n);
  return true;
}

bool ParseCompress(GsluContext* ctx, const char* value, S0gslCompression* compress) {
  static constexpr std::pair<const char*, S0gslCompression> kKinds[] = {
      {"gzip", kS0gslCompressGzip}, {"zstd", kS0gslCompressZstd}, {"none", kS0gslCompressNone}};
  return ParseWord(ctx, value, kKinds, kMsgBadCompress, compress);
}

gslstatus SetInput(GsluContext* ctx, const char* setting) {
  if (gsluucaSetInputLanguage(ctx, setting) == GSL_SUCCESS) return GSL_SUCCESS;
  s0gslPrintMessage(ctx, kMsgBadCharacterSet, {GsluArg::Text(setting)});
  return kS0gslCharsetFailed;
}

// -E with its value (null when the scanner found none).
gslstatus InputOption(GsluContext* ctx, char** argv, const char* value) {
  if (value != nullptr && value[0] == '-') {
    // The scanner took the next option as the value: scan it again.  Only a
    // value that was an argument of its own can be given back (-E-b is one
    // argument, which the scanner has finished with).
    if (optind > 0 && argv[optind - 1] == value) --optind;
    value = nullptr;
  }
  if (value == nullptr || value[0] == '\0') return SetInput(ctx, kUtf8Setting);
  const char* language = std::getenv("NLS_LANG");
  if (language == nullptr || std::strchr(language, '.') == nullptr) {
    s0gslPrintMessage(ctx, kMsgNlsLangNeeded);
    return kS0gslCharsetFailed;
  }
  return SetInput(ctx, value);
}

// Converts the base DN from the input character set, in place.
gslstatus ConvertBaseDn(GsluContext* ctx, char* baseDn) {
  char* converted = nullptr;
  uint32_t length = 0;
  if (gsluuciConvertInput(ctx, baseDn, static_cast<uint32_t>(std::strlen(baseDn)), &converted,
                          &length) != GSL_SUCCESS ||
      converted == nullptr) {
    s0gslPrintMessage(ctx, kMsgBaseDnConversion);
    return kS0gslCharsetFailed;
  }
  const bool fits = CopyOption(ctx, 'b', converted, baseDn, kBaseDnOptionSize);
  gslumfFree(ctx, converted);
  return fits ? GSL_SUCCESS : GSL_GENERAL_FAILURE;
}

// The argument the scanner stopped at when an option went wrong.
const char* Offending(int argc, char** argv) {
  const int at = optind - 1;
  return at > 0 && at < argc ? argv[at] : "";
}

// A value that is the next option, not a value.  "-" alone is a value (the
// -f name of standard output).
bool LooksLikeOption(const char* value) { return value[0] == '-' && value[1] != '\0'; }

// A usage error for the option just scanned (missing value, unknown or
// ambiguous option).
void ReportScanError(GsluContext* ctx, int c, int argc, char** argv) {
  std::string given = Offending(argc, argv);
  if (c == ':') {
    // getopt names the option in optopt (a letter, or a long option's val).
    int longIndex = -1;
    for (int i = 0; kLongOptions[i].name != nullptr; ++i)
      if (kLongOptions[i].val == optopt && given.rfind("--", 0) == 0) longIndex = i;
    const std::string name = OptionName(optopt, longIndex);
    s0gslPrintMessage(ctx, kMsgOptionNeedsValue, {GsluArg::Text(name.c_str())});
    return;
  }
  if (optopt != 0 && given.rfind("--", 0) != 0) given = std::string("-") + static_cast<char>(optopt);
  // A long option that begins two of ours ("--ex" is no longer one).
  const size_t eq = given.find('=');
  const std::string word = given.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
  int matches = 0;
  if (given.rfind("--", 0) == 0 && !word.empty())
    for (const option& o : kLongOptions)
      if (o.name != nullptr && std::strncmp(o.name, word.c_str(), word.size()) == 0) ++matches;
  s0gslPrintMessage(ctx, matches > 1 ? kMsgAmbiguousOption : kMsgUnknownOption,
                    {GsluArg::Text(given.c_str())});
}

// Options of one mode given in the other.
bool CheckModeOptions(GsluContext* ctx, const S0gslOptions* o, const bool* given) {
  struct Owned {
    int opt;
    const char* name;
    int32_t mode;  // the mode the option belongs to
  };
  static constexpr Owned kOwned[] = {{kOptAttrs, "--attrs", 0},
                                     {kOptExcludeAttrs, "--exclude-attrs", 0},
                                     {kOptWrap, "--wrap", 0},
                                     {kOptCompress, "--compress", 0},
                                     {kOptOutputDir, "--output-dir", 1}};
  for (const Owned& w : kOwned) {
    if (!given[w.opt - kOptHelp] || w.mode == o->indexMode) continue;
    s0gslPrintMessage(ctx, kMsgWrongMode,
                      {GsluArg::Text(w.name), GsluArg::Text(w.mode == 1 ? "-m TRUE" : "LDIF")});
    return false;
  }
  return true;
}

}  // namespace

S0gslAction s0gslAHelpOrVersion(int argc, char** argv) {
  const int savedOpterr = opterr;
  opterr = 0;
  optind = 0;  // a fresh scan (glibc resets its whole state for 0)
  S0gslAction action = kS0gslRunExport;
  for (int c; action == kS0gslRunExport &&
              (c = getopt_long(argc, argv, kOptionString, kLongOptions, nullptr)) != -1;) {
    if (c == kOptHelp) action = kS0gslShowHelp;
    if (c == kOptVersion) action = kS0gslShowVersion;
  }
  optind = 0;
  opterr = savedOpterr;
  return action;
}

void s0gslBOptionDefaults(S0gslOptions* o) {
  o->count = kNoCountLimit;
  o->scope = kS0gslScopeSubtree;
  o->wrap = static_cast<int32_t>(kGsldlLineWidth);
  o->compress = kS0gslCompressAuto;
}

void s0gslBOptionsRelease(S0gslOptions* o) {
  GsluContext* ctx = gsluResolveContext(nullptr);
  for (char** text : {&o->filter, &o->attrs, &o->excludeAttrs, &o->outputDir}) {
    if (*text != nullptr) gslumfFree(ctx, *text);
    *text = nullptr;
  }
}

gslstatus s0gslBCmdLineHandler(int argc, char** argv, S0gslOptions* o) {
  GsluContext* ctx = gsluResolveContext(nullptr);
  bool given[kOptOutputDir - kOptHelp + 1] = {};
  optind = 0;  // a fresh scan (glibc resets its whole state for 0)
  opterr = 0;  // the errors are reported here, with the tool's messages
  for (;;) {
    int longIndex = -1;
    const int c = getopt_long(argc, argv, kOptionString, kLongOptions, &longIndex);
    if (c == -1) break;
    if (c == '?' || c == ':') {
      ReportScanError(ctx, c, argc, argv);
      return GSL_GENERAL_FAILURE;
    }
    if (c != 'E' && optarg != nullptr && LooksLikeOption(optarg)) {
      const std::string name = OptionName(c, longIndex);
      s0gslPrintMessage(ctx, kMsgOptionNeedsValue, {GsluArg::Text(name.c_str())});
      return GSL_GENERAL_FAILURE;
    }
    if (c >= kOptHelp) given[c - kOptHelp] = true;
    bool ok = true;
    switch (c) {
      case 'c':
        ok = CopyOption(ctx, 'c', optarg, o->connect, kConnectOptionSize);
        break;
      case 'b':
        ok = CopyOption(ctx, 'b', optarg, o->baseDn, kBaseDnOptionSize);
        break;
      case 'f':
        ok = CopyOption(ctx, 'f', optarg, o->fileName, kFileNameSize);
        break;
      case 'n':
        ok = ParseCount(ctx, optarg, &o->count);
        break;
      case 'm':
        if (gslusicStrcasecmp(ctx, optarg, "TRUE") == 0) {
          o->indexMode = 1;
        } else if (gslusicStrcasecmp(ctx, optarg, "FALSE") == 0) {
          o->indexMode = 0;
        } else {
          s0gslPrintMessage(ctx, kMsgBadMode, {GsluArg::Text(optarg)});
          ok = false;
        }
        break;
      case 'E':
        if (InputOption(ctx, argv, optarg) != GSL_SUCCESS) return kS0gslCharsetFailed;
        break;
      case kOptScope:
        ok = ParseScope(ctx, optarg, &o->scope);
        break;
      case kOptFilter:
        ok = s0gslSelCheckFilter(ctx, optarg) && KeepText(ctx, optarg, &o->filter);
        break;
      case kOptAttrs:
        ok = s0gslSelCheckAttrList(ctx, "--attrs", optarg) && KeepText(ctx, optarg, &o->attrs);
        break;
      case kOptExcludeAttrs:
        ok = s0gslSelCheckAttrList(ctx, "--exclude-attrs", optarg) &&
             KeepText(ctx, optarg, &o->excludeAttrs);
        break;
      case kOptWrap:
        ok = ParseWrap(ctx, optarg, &o->wrap);
        break;
      case kOptCompress:
        ok = ParseCompress(ctx, optarg, &o->compress);
        break;
      case kOptOutputDir:
        ok = *optarg != '\0' && KeepText(ctx, optarg, &o->outputDir);
        if (*optarg == '\0') s0gslPrintMessage(ctx, kMsgOptionNeedsValue, {GsluArg::Text("--output-dir")});
        break;
      default:  // --help and --version were handled before the parse
        break;
    }
    if (!ok) return GSL_GENERAL_FAILURE;
  }
  if (optind < argc) {
    // The hint about quoting only where it can be the cause.
    const char* stray = argv[optind];
    s0gslPrintMessage(ctx, std::strchr(stray, ' ') != nullptr ? kMsgUnexpectedArgument : kMsgStrayArgument,
                      {GsluArg::Text(stray)});
    return GSL_GENERAL_FAILURE;
  }
  if (o->fileName[0] == '\0' || o->connect[0] == '\0') return GSL_GENERAL_FAILURE;
  if (!CheckModeOptions(ctx, o, given)) return GSL_GENERAL_FAILURE;
  if (ctx != nullptr && ctx->convertInput != 0 && o->baseDn[0] != '\0') {
    const gslstatus st = ConvertBaseDn(ctx, o->baseDn);
    if (st != GSL_SUCCESS) return st;
  }
  return SetInput(ctx, kUtf8Setting);
}

void s0gslCUsage(const char* program, GsluStream stream) {
  GsluContext* ctx = gsluResolveContext(nullptr);
  if (stream == kGsluStderr) s0gslPClear(&s0gslProgressLine);
  const auto Print = [&](uint32_t number) {
    const char* text = nullptr;
    gslusgmGetMessage(ctx, number, &text, nullptr);
    if (text == nullptr) return;
    if (number == kMsgUsageFirst)
      gslufpFprintf(ctx, stream, text, {GsluArg::Text(program != nullptr ? program : "korvex-export")});
    else
      gslufpFprintf(ctx, stream, text);
  };
  for (uint32_t number : kUsageMessages) Print(number);
  for (uint32_t number = kMsgUsageOptionFirst; number <= kMsgUsageOptionLast; ++number) Print(number);
  gslufflFlush(ctx, stream);
}

int32_t s0gslSearchScope(S0gslScope scope) {
  switch (scope) {
    case kS0gslScopeBase:
      return kSearchScopeBase;
    case kS0gslScopeOneLevel:
      return kSearchScopeOneLevel;
    case kS0gslScopeSubtree:
      break;
  }
  return kSearchScopeSubtree;
}

void s0gslVPrintVersion() {
  GsluContext* ctx = gsluResolveContext(nullptr);
  gslufpFprintf(ctx, kGsluStdout, "korvex-export %s\n", {GsluArg::Text(KORVEX_VERSION)});
  gslufflFlush(ctx, kGsluStdout);
}
