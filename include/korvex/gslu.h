// The runtime context: one per process, built on first use.
//
// Every runtime call takes a GsluContext* as its first argument; null means
// the process context (sgsluzGlobalContext, built by gsluizgcGetContext when it
// does not exist yet).  After gsluinit has returned 0 the context lives until
// the process ends; no field changes afterwards except logFile (set by the
// first trace line) and inputLanguage / convertInput (changed by the -E input
// language of the export tool, before any second thread exists).
#ifndef KORVEX_GSLU_H_
#define KORVEX_GSLU_H_

#include <cstdint>

#include "korvex/gslup.h"
#include "korvex/status.h"

struct CharsetLanguage;      // language handle of the character-set service
struct CharsetState;         // character-set service state
struct GsluMessageCatalog;   // the open message catalog (facility "ldap")
struct GsluThreadService;    // handle of the thread service
struct GsluLogStream;        // an open trace log

struct GsluContext {
  void* memoryManager;                 // the C heap stands behind these two
  void* heap;
  void* formatContext;
  GsluThreadService* threadContext;    // passed to every mutex, semaphore and spawn call
  void* fileContext;
  void* packageContext;
  int32_t identity[5];                 // filled by sgsluuiInit
  GsluLogStream* logFile;              // null until the first trace line
  char* logFileName;                   // null when there is no log file
  char* logFilePath;
  char* logTimeFormat;                 // null: trace lines carry no time stamp
  GsluMessageCatalog* messageHandle;   // non-null once the catalog is open
  CharsetLanguage* internalLanguage;   // client language with character set UTF8
  CharsetLanguage* inputLanguage;      // language of text coming in
  CharsetLanguage* outputLanguage;     // language of text going out
  uint32_t convertInput;               // 1: file input must be converted to UTF8
  uint32_t convertOutput;              // 1: output must be converted from UTF8
  GsluMutex parameterMutex;
  GsluMutex timerMutex;
  GsluMutex logMutex;                  // serialises trace writes
  GsluMutex slotMutex;                 // guards userSlots
  GsluMutex spareMutex;                // created with the others, never locked
  GsluMessageCatalog* messages;        // the catalog itself (owned)
  CharsetState* charsetContext;        // shared, thread-safe service state
  void* userSlots[2];
  uint8_t processKind;                 // 0 tools; 1..5 server log file names
  uint16_t instanceNumber;
  int32_t runState;                    // 0 once initialization has completed
  int32_t processId;
};

// The process context once built, else null.  Written once, at the end of a
// successful gsluinit; read without a lock afterwards.
extern GsluContext* sgsluzGlobalContext;

// The process context, built on first use; null if it cannot be built.
// Safe against several threads racing on the first call.
GsluContext* gsluizgcGetContext();
// Builds (or finds) the process context and stores it in *result.
// 0; 1 result is null; 2 a platform service failed; 5 no memory.
// *result is null on every failure.  A second call returns the same context.
gslstatus gsluinit(GsluContext** result);

GsluContext* sgsluugGetContext();
void sgsluusSetContext(GsluContext* ctx);
// Fills identity[] and processId; a null context does nothing.
void sgsluuiInit(GsluContext* ctx);
// Sets NLS_LANG to text[0..length).  0 on success, 3 otherwise.
gslstatus sgsluuSetLanguage(GsluContext* ctx, const char* text, uint32_t length);
// 0 when both halves are 0 (no limit); else 1 when the high-resolution clock
// (nanoseconds) reads at or past the deadline, else 0.
uint32_t sgsluuvIsTimeLimitExp(int32_t high, uint32_t low);
// Waits milliseconds (a poll on no descriptors); returns 0.
uint32_t sgslupslSleep(uint32_t milliseconds);
// Stores the process id in *pid when pid is not null.
void sgslupgGetProcId(GsluContext* ctx, int32_t* pid);

// Resolves a null context argument to the process context (which may build it).
inline GsluContext* gsluResolveContext(GsluContext* ctx) {
  return ctx != nullptr ? ctx : (sgsluzGlobalContext != nullptr ? sgsluzGlobalContext
                                                                  : gsluizgcGetContext());
}

#endif  // KORVEX_GSLU_H_
