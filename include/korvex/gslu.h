// The runtime context: one per process, built on first use.
//
// Every runtime call takes a GsluContext* as its first argument; null means
// the process context (sgsluzGlobalContext, built by gsluizgcGetContext when it
// does not exist yet).  After gsluinit has returned 0 the context lives until
// the process ends; no field changes afterwards except logFile (set by the
// first trace line) and inputLanguage / convertInput (changed by the -E input
// language of the export tool, before any second thread exists).
//
// Language handles: internalLanguage is the client's language with the
// character set UTF8, in which all text of the library is held;
// inputLanguage and outputLanguage come from NLS_LANG
// (LANGUAGE_TERRITORY.CHARSET).  convertInput and convertOutput are 1 exactly
// when NLS_LANG names a character set other than UTF-8.
#ifndef KORVEX_GSLU_H_
#define KORVEX_GSLU_H_

#include <atomic>
#include <cstdint>

#include "korvex/gslup.h"
#include "korvex/status.h"

struct CharsetLanguage;      // language handle of the character-set service
struct CharsetState;         // state of the started character-set service
struct GsluMessageCatalog;   // the open message catalog (facility "ldap")
struct GsluThreadService;    // handle of the thread service
struct GsluFile;             // an open file of the file layer (gsluf.h)

// Room for the reason why the message file could not be opened.
constexpr size_t kGsluProblemMax = 256;

struct GsluContext {
  void* memoryManager;                 // the C heap stands behind these two
  void* heap;
  void* formatContext;
  GsluThreadService* threadContext;    // passed to every mutex, semaphore and spawn call
  void* fileContext;
  void* packageContext;
  int32_t identity[5];                 // filled by sgsluuiInit
  GsluFile* logFile;                   // null until the first trace line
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
  GsluMessageCatalog* messages;        // the catalog itself (owned), null if absent
  CharsetState* charsetContext;        // the character-set service, shared by all threads
  void* userSlots[2];
  uint8_t processKind;                 // 0 tools; 1..5 server log file names
  uint16_t instanceNumber;
  int32_t runState;                    // 0 once initialization has completed
  int32_t processId;
  char messageProblem[kGsluProblemMax];  // why messages is null; empty otherwise
};

// The process context once built, else null.  Written once, at the end of a
// successful gsluinit (release); read without a lock afterwards (acquire).
extern std::atomic<GsluContext*> sgsluzGlobalContext;

// The process context, built on first use; null if it cannot be built.
// Safe against several threads racing on the first call: all get the same one.
GsluContext* gsluizgcGetContext();
// Builds (or finds) the process context and stores it in *result.
// 0; 1 result is null (nothing else happens); 2 a platform service failed,
// or NLS_LANG names a character set this build does not know (one line on
// standard error names it); 5 no memory.  *result is null on every failure
// and nothing built is kept.  A second call returns the same context.
// NLS_LANG unset, empty or without a character-set part gives the ".UTF8"
// handles and both conversion flags 0.  A missing or unreadable message file
// does not fail: messageHandle stays null and messageProblem says why.
gslstatus gsluinit(GsluContext** result);

GsluContext* sgsluugGetContext();
void sgsluusSetContext(GsluContext* ctx);
// Fills identity[] and processId; a null context does nothing.
void sgsluuiInit(GsluContext* ctx);
// Sets NLS_LANG to text[0..length).  0 on success, 3 otherwise.
// REQUIRES: no other thread reads the environment meanwhile.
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
  if (ctx != nullptr) return ctx;
  GsluContext* global = sgsluzGlobalContext.load(std::memory_order_acquire);
  return global != nullptr ? global : gsluizgcGetContext();
}

#endif  // KORVEX_GSLU_H_
