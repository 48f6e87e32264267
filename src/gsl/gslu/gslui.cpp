// Building the process's runtime context.
//
// The "package manager" of the client runtime is reduced to a process-wide
// component registry: gsluinit registers the finished context under the name
// "GSLUCTX", and a second initialization (or a thread that lost the race for
// the first one) finds it there under the initialization mutex.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "korvex/gslu.h"
#include "korvex/gslum.h"

GsluContext* sgsluzGlobalContext = nullptr;

namespace {

pthread_mutex_t g_init_mutex = PTHREAD_MUTEX_INITIALIZER;

// The component registry holds exactly one component in this program.
constexpr const char kContextComponent[] = "GSLUCTX";
GsluContext* g_registered_context = nullptr;

GsluContext* RegistryLookup(const char* name) {
  return std::strcmp(name, kContextComponent) == 0 ? g_registered_context : nullptr;
}

void RegistryRegister(const char* name, GsluContext* ctx) {
  if (std::strcmp(name, kContextComponent) == 0) g_registered_context = ctx;
}

struct InitLock {
  InitLock() { pthread_mutex_lock(&g_init_mutex); }
  ~InitLock() { pthread_mutex_unlock(&g_init_mutex); }
};

}  // namespace

// The thread service needs no state of its own over POSIX threads; its handle
// is one static object so that "no handle" and "the service" stay distinct.
struct GsluThreadService {
  int unused;
};
static GsluThreadService g_thread_service = {0};

GsluContext* gsluizgcGetContext() {
  if (sgsluzGlobalContext != nullptr) return sgsluzGlobalContext;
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
  // The context is never freed: it lives until the process ends.
  auto* ctx = static_cast<GsluContext*>(std::calloc(1, sizeof(GsluContext)));
  if (ctx == nullptr) return GSL_CONTEXT_NOMEM;
  ctx->logFile = nullptr;
  ctx->logTimeFormat = nullptr;
  if (gslupmiMutexInitialize(ctx, &ctx->logMutex) != 0) return GSL_PLATFORM_FAILED;
  ctx->threadContext = &g_thread_service;
  if (gslupmiMutexInitialize(ctx, &ctx->timerMutex) != 0) return GSL_PLATFORM_FAILED;
  if (gslupmiMutexInitialize(ctx, &ctx->parameterMutex) != 0) return GSL_PLATFORM_FAILED;
  if (gslupmiMutexInitialize(ctx, &ctx->spareMutex) != 0) return GSL_PLATFORM_FAILED;
  if (gslupmiMutexInitialize(ctx, &ctx->slotMutex) != 0) return GSL_PLATFORM_FAILED;
  ctx->processKind = 0;
  ctx->instanceNumber = 0;
  sgsluuiInit(ctx);
  ctx->runState = 0;
  RegistryRegister(kContextComponent, ctx);
  sgsluzGlobalContext = ctx;
  *result = ctx;
  return GSL_SUCCESS;
}

GsluContext* sgsluugGetContext() { return sgsluzGlobalContext; }

void sgsluusSetContext(GsluContext* ctx) { sgsluzGlobalContext = ctx; }
