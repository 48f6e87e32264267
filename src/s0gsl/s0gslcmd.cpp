// The command line of korvex-export.
#include "s0gslcmd.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "korvex/gslu.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"
#include "korvex/gsluu.h"
#include "s0gsljob.h"
#include "s0gslprog.h"

#ifndef KORVEX_VERSION
#define KORVEX_VERSION "unknown"
#endif

namespace {

constexpr char kOptionString[] = "c:b:f:n:m:E:";
// The character set of every input after the command line.
constexpr char kUtf8Setting[] = ".UTF8";
// The usage messages, in the order they are printed.
constexpr uint32_t kUsageMessages[] = {9215, 9216, 9217, 9218, 9219, 9220, 9231};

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

}  // namespace

S0gslAction s0gslAHelpOrVersion(int argc, char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--help") == 0) return kS0gslShowHelp;
    if (std::strcmp(argv[i], "--version") == 0) return kS0gslShowVersion;
  }
  return kS0gslRunExport;
}

gslstatus s0gslBCmdLineHandler(int argc, char** argv, char* connect, char* baseDn, char* fileName,
                               int32_t* mode, int32_t* count) {
  GsluContext* ctx = gsluResolveContext(nullptr);
  optind = 0;  // a fresh scan (glibc resets its whole state for 0)
  for (int c; (c = getopt(argc, argv, kOptionString)) != -1;) {
    switch (c) {
      case 'c':
        if (!CopyOption(ctx, 'c', optarg, connect, kConnectOptionSize)) return GSL_GENERAL_FAILURE;
        break;
      case 'b':
        if (!CopyOption(ctx, 'b', optarg, baseDn, kBaseDnOptionSize)) return GSL_GENERAL_FAILURE;
        break;
      case 'f':
        if (!CopyOption(ctx, 'f', optarg, fileName, kFileNameSize)) return GSL_GENERAL_FAILURE;
        break;
      case 'n':
        if (!ParseCount(ctx, optarg, count)) return GSL_GENERAL_FAILURE;
        break;
      case 'm':
        if (gslusicStrcasecmp(ctx, optarg, "TRUE") == 0) *mode = 1;
        else if (gslusicStrcasecmp(ctx, optarg, "FALSE") == 0) *mode = 0;
        else return GSL_GENERAL_FAILURE;
        break;
      case 'E':
        if (InputOption(ctx, argv, optarg) != GSL_SUCCESS) return kS0gslCharsetFailed;
        break;
      default:
        break;  // not an option of ours: the scanner said so; go on
    }
  }
  if (optind < argc) {
    s0gslPrintMessage(ctx, kMsgUnexpectedArgument, {GsluArg::Text(argv[optind])});
    return GSL_GENERAL_FAILURE;
  }
  if (fileName[0] == '\0' || connect[0] == '\0') return GSL_GENERAL_FAILURE;
  if (ctx != nullptr && ctx->convertInput != 0 && baseDn[0] != '\0') {
    const gslstatus st = ConvertBaseDn(ctx, baseDn);
    if (st != GSL_SUCCESS) return st;
  }
  return SetInput(ctx, kUtf8Setting);
}

void s0gslCUsage(const char* program, GsluStream stream) {
  GsluContext* ctx = gsluResolveContext(nullptr);
  if (stream == kGsluStderr) s0gslPClear(&s0gslProgressLine);
  for (uint32_t number : kUsageMessages) {
    const char* text = nullptr;
    gslusgmGetMessage(ctx, number, &text, nullptr);
    if (text == nullptr) continue;
    if (number == kMsgUsageFirst)
      gslufpFprintf(ctx, stream, text, {GsluArg::Text(program != nullptr ? program : "korvex-export")});
    else
      gslufpFprintf(ctx, stream, text);
  }
  gslufflFlush(ctx, stream);
}

void s0gslVPrintVersion() {
  GsluContext* ctx = gsluResolveContext(nullptr);
  gslufpFprintf(ctx, kGsluStdout, "korvex-export %s\n", {GsluArg::Text(KORVEX_VERSION)});
  gslufflFlush(ctx, kGsluStdout);
}
