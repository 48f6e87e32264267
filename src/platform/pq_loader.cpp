// libpq loaded on first use (pq_loader.h).

#include "platform/pq_loader.h"

#include <dlfcn.h>
#include <libpq-fe.h>

#include <mutex>

namespace {

// Every libpq function the driver calls: its result, name, parameters and
// the arguments passed on.  Each becomes a slot of PqApi, filled by dlsym,
// and a forwarder of the same name; the compiler checks each forwarder
// against libpq's own declaration.
#define KORVEX_PQ_FUNCTIONS(X)                                                                  \
  X(int, PQcancel, (PGcancel * c, char* buf, int size), (c, buf, size))                         \
  X(void, PQclear, (PGresult * r), (r))                                                         \
  X(char*, PQcmdStatus, (PGresult * r), (r))                                                    \
  X(char*, PQcmdTuples, (PGresult * r), (r))                                                    \
  X(PGconn*, PQconnectdbParams, (const char* const* k, const char* const* v, int expand),       \
    (k, v, expand))                                                                             \
  X(int, PQconnectionNeedsPassword, (const PGconn* c), (c))                                     \
  X(int, PQconnectionUsedPassword, (const PGconn* c), (c))                                      \
  X(PQconninfoOption*, PQconninfo, (PGconn * c), (c))                                           \
  X(void, PQconninfoFree, (PQconninfoOption * o), (o))                                          \
  X(PQconninfoOption*, PQconninfoParse, (const char* s, char** err), (s, err))                  \
  X(int, PQconsumeInput, (PGconn * c), (c))                                                     \
  X(PGresult*, PQdescribePrepared, (PGconn * c, const char* name), (c, name))                   \
  X(char*, PQencryptPasswordConn, (PGconn * c, const char* pw, const char* user,                \
    const char* algorithm), (c, pw, user, algorithm))                                           \
  X(char*, PQerrorMessage, (const PGconn* c), (c))                                              \
  X(char*, PQescapeIdentifier, (PGconn * c, const char* s, size_t n), (c, s, n))                \
  X(char*, PQescapeLiteral, (PGconn * c, const char* s, size_t n), (c, s, n))                   \
  X(PGresult*, PQexec, (PGconn * c, const char* q), (c, q))                                     \
  X(PGresult*, PQexecParams, (PGconn * c, const char* q, int n, const Oid* types,               \
    const char* const* values, const int* lengths, const int* formats, int resultFormat),       \
    (c, q, n, types, values, lengths, formats, resultFormat))                                   \
  X(void, PQfinish, (PGconn * c), (c))                                                          \
  X(void, PQfreeCancel, (PGcancel * c), (c))                                                    \
  X(void, PQfreemem, (void* p), (p))                                                            \
  X(Oid, PQftype, (const PGresult* r, int col), (r, col))                                       \
  X(PGcancel*, PQgetCancel, (PGconn * c), (c))                                                  \
  X(int, PQgetCopyData, (PGconn * c, char** buf, int async), (c, buf, async))                   \
  X(PGresult*, PQgetResult, (PGconn * c), (c))                                                  \
  X(int, PQgetisnull, (const PGresult* r, int row, int col), (r, row, col))                     \
  X(int, PQgetlength, (const PGresult* r, int row, int col), (r, row, col))                     \
  X(char*, PQgetvalue, (const PGresult* r, int row, int col), (r, row, col))                    \
  X(char*, PQhost, (const PGconn* c), (c))                                                      \
  X(char*, PQhostaddr, (const PGconn* c), (c))                                                  \
  X(int, PQisBusy, (PGconn * c), (c))                                                           \
  X(int, PQnfields, (const PGresult* r), (r))                                                   \
  X(int, PQntuples, (const PGresult* r), (r))                                                   \
  X(char*, PQpass, (const PGconn* c), (c))                                                      \
  X(char*, PQport, (const PGconn* c), (c))                                                      \
  X(PGresult*, PQprepare, (PGconn * c, const char* name, const char* q, int n,                  \
    const Oid* types), (c, name, q, n, types))                                                  \
  X(int, PQputCopyData, (PGconn * c, const char* buf, int n), (c, buf, n))                      \
  X(int, PQputCopyEnd, (PGconn * c, const char* err), (c, err))                                 \
  X(char*, PQresultErrorField, (const PGresult* r, int field), (r, field))                      \
  X(ExecStatusType, PQresultStatus, (const PGresult* r), (r))                                   \
  X(int, PQsendQueryParams, (PGconn * c, const char* q, int n, const Oid* types,                \
    const char* const* values, const int* lengths, const int* formats, int resultFormat),       \
    (c, q, n, types, values, lengths, formats, resultFormat))                                   \
  X(int, PQserverVersion, (const PGconn* c), (c))                                               \
  X(int, PQsetClientEncoding, (PGconn * c, const char* encoding), (c, encoding))                \
  X(PQnoticeProcessor, PQsetNoticeProcessor, (PGconn * c, PQnoticeProcessor p, void* arg),      \
    (c, p, arg))                                                                                \
  X(int, PQsocket, (const PGconn* c), (c))                                                      \
  X(ConnStatusType, PQstatus, (const PGconn* c), (c))                                           \
  X(PGTransactionStatusType, PQtransactionStatus, (const PGconn* c), (c))                       \
  X(unsigned char*, PQunescapeBytea, (const unsigned char* s, size_t* n), (s, n))

// The table of libpq entry points, one pointer for each line of KORVEX_PQ_FUNCTIONS. Load fills
// it, pqLoad reports the outcome, and the forwarders at the end call through it. Adding a function
// to the list extends all three steps together, but also makes the function mandatory: a library
// without it is refused.
struct PqApi {
// The type is taken from libpq's header, so a slot cannot drift from the real signature. The
// leading :: is needed because the slot has the function's own name. The PQntuples line becomes an
// int (*)(const PGresult*) that starts as null.
#define KORVEX_PQ_SLOT(result, name, params, args) decltype(&::name) name = nullptr;
  KORVEX_PQ_FUNCTIONS(KORVEX_PQ_SLOT)
#undef KORVEX_PQ_SLOT
};

// Stays all null until every function has been found, so a forwarder used earlier would call a
// null pointer. It is written once, inside call_once, which is why forwarders read it without a
// lock after pqLoad.
PqApi api;
// Allows one completed attempt per process. A failed load also counts, so later calls report the
// same error and do not try again.
std::once_flag loadOnce;
// Read only while loading; a change after that does not switch libraries.
std::string library = kPqLibrary;
std::string loadError;  // empty when loaded

// Ends in one of two states: the full table in api and loadError empty, or api untouched and
// loadError set. It returns normally on failure, so call_once counts the attempt as done.
void Load() {
  // RTLD_NOW makes unresolved functions fail here and not in the middle of a session. RTLD_LOCAL
  // keeps the library's names from serving other libraries loaded later; this program defines the
  // same names itself.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears its message when read, so it is called once and the result kept. It may be
    // null, which must not be appended to a string.
    const char* why = dlerror();
    loadError = "cannot load the PostgreSQL client library " + library + ": " +
                (why != nullptr ? why : "unknown error");
    return;
  }
  // Filled aside and copied only when complete. Otherwise a missing function would leave api with
  // pointers into a library that has just been closed.
  PqApi loaded;
  // Each function is looked up in the library and what it needs only.
#define KORVEX_PQ_RESOLVE(result, name, params, args)                                       \
  dlerror();                                                                                \
  loaded.name = reinterpret_cast<decltype(loaded.name)>(dlsym(handle, #name));              \
  if (loaded.name == nullptr) {                                                             \
    const char* why = dlerror();                                                            \
    loadError = "the PostgreSQL client library " + library + " lacks " #name ": " +         \
                (why != nullptr ? why : "no such function");                                \
    dlclose(handle);                                                                        \
    return;                                                                                 \
  }
  // Expands to one lookup per function, and the first one missing returns from Load. The dlerror
  // call ahead of each lookup discards an older message, so the text reported belongs to that
  // function. Searching through the handle matters: a search of the whole program could find the
  // forwarder of the same name, which would then call itself.
  KORVEX_PQ_FUNCTIONS(KORVEX_PQ_RESOLVE)
#undef KORVEX_PQ_RESOLVE
  api = loaded;  // the library stays loaded until the process ends
}

}  // namespace

// Safe to call from several threads: the first one loads while the others wait, and later calls
// only read the outcome. The error is written only on failure, and must then point to a string.
bool pqLoad(std::string* error) {
  std::call_once(loadOnce, Load);
  // No lock is needed, since loadError changes only inside Load and call_once makes that visible
  // to each thread that passes it.
  if (loadError.empty()) return true;
  *error = loadError;
  return false;
}

// Must run before the first pqLoad and before other threads can call it, because the name is not
// guarded.
void pqUseLibraryForTest(std::string name) { library = std::move(name); }

// The forwarders: called only after pqLoad succeeded (a logon, and every
// session made by one).
extern "C" {
// The PQntuples line becomes int PQntuples(const PGresult* r) { return api.PQntuples(r); }. The
// same form serves void functions such as PQclear, since C++ lets them return a void expression.
#define KORVEX_PQ_FORWARD(result, name, params, args) \
  result name params { return api.name args; }
// Code written against libpq's header links to these definitions, so its calls look ordinary and
// the program can start without the library present.
KORVEX_PQ_FUNCTIONS(KORVEX_PQ_FORWARD)
#undef KORVEX_PQ_FORWARD
}
