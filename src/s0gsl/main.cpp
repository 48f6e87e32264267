// korvex-export: writes a subtree of a directory store as LDIF, or as
// index-data files (see s0gslcmd.h for the command line and the manual page
// korvex-export(1)).
//
// Start-up, on the main thread, in this order: the runtime context; the
// root-entry configuration record; the connection layer's mutexes; the
// command line; the ring's slots; the job; the store connection; the
// Backend, the root entry, subschema, catalog and configuration set 0; the
// normalized base DN; the selection (--filter, --attrs); in index-data mode
// the attribute list; the ring's
// semaphores and mutex; the reader thread; then the writer runs here until
// the reader's last batch.  The process end releases the records.
//
// Exit status: 0 the export is complete (also --help and --version); 1 it
// failed, after a message saying why, with no output file changed; 2 the
// command line was not understood (the usage follows); 255 a character set
// cannot be used.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "korvex/gsldp.h"
#include "korvex/gslsbnr.h"
#include "korvex/gslsfbe.h"
#include "korvex/gslsfcf.h"
#include "korvex/gslu.h"
#include "korvex/gslum.h"
#include "korvex/gslup.h"
#include "korvex/gslus.h"
#include "korvex/os_file.h"
#include "s0gslcmd.h"
#include "s0gslim.h"
#include "s0gslimcat.h"
#include "s0gsljob.h"
#include "s0gslldif.h"
#include "s0gslout.h"
#include "s0gslprog.h"
#include "s0gslread.h"
#include "s0gslring.h"
#include "s0gslsel.h"
#include "s0gslsink.h"

namespace {

// The referral the library's configuration records carry; the export never
// follows it.
constexpr char kDefaultReferralUrl[] = "ldap://localhost:389/";
// The attribute type under whose equality rule the base DN is normalized.
constexpr char kDnType[] = "distinguishedName";
// The configuration set the export applies.
constexpr int32_t kConfigSet = 0;

// The records start-up makes live until the process ends (the reader thread
// may still be returning when main does); the process end releases them.
DseConfig* g_config;
ExportJob* g_job;
// The job keeps pointers into it (the output folder).
S0gslOptions* g_options;

// Copies text into field[0..size), cut at a whole character.
// The PostgreSQL readers the environment asks for (kPgReadersVariable) in
// *readers, 0 when it names none.  False after message 9520 when its value
// is no whole number in range.
bool PgReadersFromEnvironment(GsluContext* ctx, int32_t* readers) {
  *readers = 0;
  const char* text = std::getenv(kPgReadersVariable);
  if (text == nullptr || text[0] == '\0') return true;
  int32_t value = 0;
  const char* end = text + std::strlen(text);
  const auto [last, ec] = std::from_chars(text, end, value);
  if (ec == std::errc() && last == end && value >= kPgReadersMin && value <= kPgReadersMax) {
    *readers = value;
    return true;
  }
  s0gslPrintMessage(ctx, kMsgPgReaders,
                    {GsluArg::Text(kPgReadersVariable), GsluArg::Int32(&kPgReadersMin),
                     GsluArg::Int32(&kPgReadersMax), GsluArg::Text(text)});
  return false;
}

void CopyField(char* field, size_t size, const char* text) {
  std::memset(field, 0, size);
  gslussnStrncpy(nullptr, field, text, size - 1);
}

// Normalizes the option's base DN into the job.  0, or the exit status
// after the message.
int NormalizeBaseDn(GsluContext* ctx, Backend* backend, const char* option, ExportJob* job) {
  // A base of one blank is the root, exactly as no -b at all.
  if (option[0] == '\0' || std::strcmp(option, " ") == 0) {
    job->baseDn[0] = '\0';
    return kExitSuccess;
  }
  std::string normalized(gslsbnrNormalizedCapacity(std::strlen(option)), '\0');
  const gslstatus st = gslsbnrNormalize(backend, "", kDnType, option, normalized.data());
  if (st != GSL_SUCCESS) {
    s0gslPrintMessage(ctx, st == GSL_INVALID_DN ? kMsgBaseDnSyntax : kMsgBaseDnNormalize);
    return kExitFailure;
  }
  if (gslusspStrcpy(ctx, job->baseDn, normalized.c_str()) != GSL_SUCCESS) {
    const int32_t longest = static_cast<int32_t>(sizeof job->baseDn - 1);
    s0gslPrintMessage(ctx, kMsgBaseDnTooLong, {GsluArg::Int32(&longest)});
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  switch (s0gslAHelpOrVersion(argc, argv)) {
    case kS0gslShowHelp:
      s0gslCUsage(argv[0], kGsluStdout);
      return kExitSuccess;
    case kS0gslShowVersion:
      s0gslVPrintVersion();
      return kExitSuccess;
    case kS0gslRunExport:
      break;
  }
  // Before anything is written: every way the export can be ended removes
  // its temporary files, and a write beyond the file size limit is an error
  // that is reported, not a silent death.
  s0gslOInstallSignalCleanup();
  GsluContext* ctx = nullptr;
  if (gsluinit(&ctx) != GSL_SUCCESS || ctx == nullptr) return kExitFailure;
  auto* config = g_config = static_cast<DseConfig*>(gslumcCalloc(ctx, 1, sizeof(DseConfig)));
  if (config == nullptr) return kExitFailure;
  config->context = ctx;

  auto* options = g_options =
      static_cast<S0gslOptions*>(gslumcCalloc(ctx, 1, sizeof(S0gslOptions)));
  if (options == nullptr) return kExitFailure;
  s0gslBOptionDefaults(options);
  sgslfinInit(ctx);
  const gslstatus parsed = s0gslBCmdLineHandler(argc, argv, options);
  if (parsed == kS0gslCharsetFailed) return kExitCharacterSet;
  if (parsed != GSL_SUCCESS) {
    s0gslCUsage(argv[0]);
    return kExitUsage;
  }
  const char* connect = options->connect;
  const char* baseDn = options->baseDn;
  const int32_t indexMode = options->indexMode;
  s0gslZRingReset();
  auto* job = g_job = static_cast<ExportJob*>(gslumcCalloc(ctx, 1, sizeof(ExportJob)));
  if (job == nullptr) return kExitFailure;
  if (!PgReadersFromEnvironment(ctx, &job->pgReaders)) return kExitUsage;

  ConnectParams params{};
  params.context = ctx;
  gslusspStrcpy(ctx, params.roleName, kConnectServerRole);
  gslusspStrcpy(ctx, params.connectString, connect);
  StoreConnection* store = nullptr;
  const gslstatus connected = gsdsiConnect(&params, &store);
  if (connected != GSL_SUCCESS || store == nullptr) {
    const std::string why = gsdsiConnectFailureText(connected, connect);
    s0gslPrintMessage(ctx, kMsgConnectFailed, {GsluArg::Text(why.c_str())});
    return kExitFailure;
  }
  config->store = store;
  CopyField(config->databaseName, sizeof config->databaseName, store->connectString);
  CopyField(config->referralUrl, sizeof config->referralUrl, kDefaultReferralUrl);

  // The root entry, schema, catalog and configuration set 0.  Without all of
  // them no entry could be read right, so any failure ends the export.
  Backend* backend = nullptr;
  gslfcfNAReadConfigDB(config, &backend);
  const gslstatus loaded = gslsfcfLoadDSE(config, &backend, kConfigSet, kDseLoadLdapServer);
  if (loaded != GSL_SUCCESS || backend == nullptr) {
    const char* why = gslsfcfLoadFailureText(loaded != GSL_SUCCESS ? loaded : GSL_DSE_NO_BACKEND);
    s0gslPrintMessage(ctx, kMsgLoadFailed,
                      {GsluArg::Text(why != nullptr ? why : "the directory's root entry could not be loaded")});
    return kExitFailure;
  }

  job->config = config;
  job->backend = backend;
  gslusspStrcpy(ctx, job->fileName, options->fileName);
  job->indexMode = indexMode;
  job->attrCount = options->count;
  job->scope = options->scope;
  job->wrap = options->wrap;
  job->compress = s0gslKCompressionFor(options->fileName, options->compress);
  job->outputDir = options->outputDir;
  if (s0gslSelBuild(ctx, backend, *options, s0gslSearchScope(job->scope), &job->selection) != GSL_SUCCESS)
    return kExitFailure;
  if (const int status = NormalizeBaseDn(ctx, backend, baseDn, job); status != kExitSuccess)
    return status;
  if (indexMode == 1) {
    if (s0gslLReadAttrList(job) != GSL_SUCCESS) return kExitFailure;
  } else {
    job->attrList = NO_ATTR_LIST;
  }

  if (const gslstatus st = s0gslRingCreate(ctx); st != GSL_SUCCESS) {
    s0gslPrintMessage(ctx, kMsgSemaphoreCreate);
    return kExitFailure;
  }
  const bool terminal = osIsTerminal(kOsStandardError);
  s0gslPStart(&s0gslProgressLine, kOsStandardError, terminal, s0gslNowNanos());
  // Index data comes from the catalog tables where they hold it exactly.
  const S0gslCatalogExport fromCatalogs =
      indexMode == 1 ? s0gslCatalogIndexData(job) : S0gslCatalogExport::kNotTaken;
  if (fromCatalogs == S0gslCatalogExport::kFailed) return kExitFailure;
  if (fromCatalogs == S0gslCatalogExport::kNotTaken) {
    if (s0gslRSpawnReaderThread(job) != GSL_SUCCESS) return kExitFailure;
    const gslstatus written = indexMode == 1 ? s0gslAwriteToIMfile(job) : s0gslAwriteToLDIFfile(job);
    if (written != GSL_SUCCESS) return kExitFailure;
  }
  if (s0gslRingDestroy() != GSL_SUCCESS) {
    s0gslPrintMessage(ctx, kMsgSemaphoreDestroy);
    return kExitFailure;
  }
  s0gslPSummary(&s0gslProgressLine, terminal, s0gslNowNanos());
  return kExitSuccess;
}
