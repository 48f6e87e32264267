// Building the process's runtime context.
//
// The "package manager" of the client runtime is reduced to a process-wide
// component registry: gsluinit registers the finished context under the name
// "GSLUCTX", and a second initialization (or a thread that lost the race for
// the first one) finds it there under the initialization mutex.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "korvex/gslu.h"
#include "korvex/gsluf.h"
#include "korvex/gslum.h"
#include "korvex/sgsluhome.h"
#include "platform/charset.h"

std::atomic<GsluContext*> sgsluzGlobalContext{nullptr};

namespace {

std::mutex g_init_mutex;

// The component registry holds exactly one component in this program.
constexpr const char kContextComponent[] = "GSLUCTX";
GsluContext* g_registered_context = nullptr;  // guarded by g_init_mutex

GsluContext* RegistryLookup(const char* name) {
  return std::strcmp(name, kContextComponent) == 0 ? g_registered_context : nullptr;
}

void RegistryRegister(const char* name, GsluContext* ctx) {
  if (std::strcmp(name, kContextComponent) == 0) g_registered_context = ctx;
}

struct InitLock {
  InitLock() { g_init_mutex.lock(); }
  ~InitLock() { g_init_mutex.unlock(); }
  InitLock(const InitLock&) = delete;
  InitLock& operator=(const InitLock&) = delete;
};

// The context and the storage of its three language handles, allocated as
// one zero-filled block that lives until the process ends.
struct ContextBlock {
  GsluContext context;  // first: the block's address is the context's
  CharsetLanguage languages[3];
};

struct BlockFree {
  void operator()(ContextBlock* b) const { std::free(b); }
};

// Makes the three language handles and the conversion flags from NLS_LANG.
// False (after one line on standard error) when NLS_LANG names a character
// set that is not known or a name that is too long.
bool SetUpLanguages(GsluContext* ctx) {
  std::string problem;
  CharsetLanguage env;
  switch (charsetLanguageFromEnvironment(&env, &problem)) {
    case kCharsetLanguageOk:
      *ctx->inputLanguage = env;
      *ctx->outputLanguage = env;
      *ctx->internalLanguage = env;
      ctx->internalLanguage->charset = charsetUtf8();
      if (!charsetLanguagesEqual(*ctx->internalLanguage, *ctx->outputLanguage)) {
        ctx->convertInput = 1;
        ctx->convertOutput = 1;
      }
      return true;
    case kCharsetLanguageAbsent:
      charsetLanguageFromName(".UTF8", ctx->inputLanguage);
      charsetLanguageFromName(".UTF8", ctx->outputLanguage);
      charsetLanguageFromName(".UTF8", ctx->internalLanguage);
      return true;
    case kCharsetLanguageUnknownCharset:
      std::fprintf(stderr, "%s: NLS_LANG names an unknown character set: %s\n",
                   program_invocation_short_name, problem.c_str());
      return false;
    case kCharsetLanguageMalformed:
      std::fprintf(stderr, "%s: NLS_LANG holds a language or territory name longer than %zu bytes: %s\n",
                   program_invocation_short_name, kCharsetItemMax - 1, problem.c_str());
      return false;
  }
  return false;
}

void OpenMessages(GsluContext* ctx) {
  std::string path;
  if (!sgsluHomePath(kGsluMessageFile, &path)) {
    std::snprintf(ctx->messageProblem, sizeof ctx->messageProblem,
                  "the installation folder cannot be found (set KORVEX_HOME)");
    return;
  }
  ctx->messages =
      gsluMessageCatalogOpen(path.c_str(), ctx->messageProblem, sizeof ctx->messageProblem);
  ctx->messageHandle = ctx->messages;
}

}  // namespace

// The thread service needs no state of its own over POSIX threads; its handle
// is one static object so that "no handle" and "the service" stay distinct.
struct GsluThreadService {
  int unused;
};
static GsluThreadService g_thread_service = {0};

GsluContext* gsluizgcGetContext() {
  if (GsluContext* ctx = sgsluzGlobalContext.load(std::memory_order_acquire)) return ctx;
  {
    InitLock lock;
    if (GsluContext* existing = RegistryLookup(kContextComponent)) return existing;
  }
  GsluContext* ctx = nullptr;
  gsluinit(&ctx);
  return ctx;
}

gslstatus gsluinit(GsluContext** result) {
  if (result == nullptr) return 1;
  *result = nullptr;
  InitLock lock;
  if (GsluContext* existing = RegistryLookup(kContextComponent)) {
    *result = existing;
    return GSL_SUCCESS;
  }
  CharsetState* charsetState = charsetStart();
  if (charsetState == nullptr) return GSL_PLATFORM_FAILED;
  // Nothing of a context that fails half-way is kept.
  std::unique_ptr<ContextBlock, BlockFree> block(
      static_cast<ContextBlock*>(std::calloc(1, sizeof(ContextBlock))));
  if (block == nullptr) return GSL_CONTEXT_NOMEM;
  GsluContext* ctx = &block->context;
  ctx->logFile = nullptr;
  ctx->logTimeFormat = nullptr;
  if (gslupmiMutexInitialize(ctx, &ctx->logMutex) != 0) return GSL_PLATFORM_FAILED;
  ctx->charsetContext = charsetState;
  ctx->internalLanguage = &block->languages[0];
  ctx->inputLanguage = &block->languages[1];
  ctx->outputLanguage = &block->languages[2];
  if (!SetUpLanguages(ctx)) return GSL_PLATFORM_FAILED;
  ctx->threadContext = &g_thread_service;
  if (gslupmiMutexInitialize(ctx, &ctx->timerMutex) != 0 ||
      gslupmiMutexInitialize(ctx, &ctx->parameterMutex) != 0 ||
      gslupmiMutexInitialize(ctx, &ctx->spareMutex) != 0 ||
      gslupmiMutexInitialize(ctx, &ctx->slotMutex) != 0)
    return GSL_PLATFORM_FAILED;
  // A missing message file leaves messageHandle null: messages then print
  // their fallback text, and the tools still work.
  OpenMessages(ctx);
  ctx->processKind = 0;
  ctx->instanceNumber = 0;
  sgsluuiInit(ctx);
  ctx->runState = 0;
  RegistryRegister(kContextComponent, ctx);
  sgsluzGlobalContext.store(ctx, std::memory_order_release);
  block.release();
  *result = ctx;
  return GSL_SUCCESS;
}

GsluContext* sgsluugGetContext() { return sgsluzGlobalContext.load(std::memory_order_acquire); }

void sgsluusSetContext(GsluContext* ctx) {
  sgsluzGlobalContext.store(ctx, std::memory_order_release);
}
