// The backend and the root-entry configuration records.
//
// Start-up creates exactly one Backend (its limits, schema registry, catalog
// of indexed attributes, naming contexts and access-control tree) and one
// DseConfig (server parameters, the store connection, the runtime context).
// Both are filled on the main thread before the reader thread starts and are
// only read afterwards; they live until the process ends.
#ifndef KORVEX_GSLSFBE_H_
#define KORVEX_GSLSFBE_H_

#include <cstdint>

#include "korvex/gslup.h"
#include "korvex/status.h"

struct GsluContext;
struct LhtStrTable;
struct LdapSchema;
struct StoreConnection;

// One naming context of the root entry.  schema and the two hashes are shared
// with the Backend (copies of its pointers), not owned.
struct AdminDomain {
  char* name;                    // the naming context DN as stored (owned)
  LdapSchema* schema;
  AdminDomain* next;             // creation order
  LhtStrTable* attributeHash;
  LhtStrTable* objectClassHash;
};

// Number of server operation slots and further slots of a Backend.  The
// export never calls them; they stay empty.
constexpr int kBackendOperations = 9;
constexpr int kBackendExtraOperations = 3;
using BackendOperation = int32_t (*)(void*);

struct Backend {
  char* suName;          // root-entry krvxsuname (owned)
  char* suPassword;      // krvxsupassword as stored; held in memory only, never traced
  char* guName;
  char* guPassword;
  char* prName;
  char* prPassword;
  int32_t indexedCount;  // catalogued attributes counted by the catalog loader
  int32_t sizeLimit;     // defsize, then krvxsizelimit
  int32_t timeLimit;     // deftime, then krvxtimelimit
  int32_t auditLevel;
  int32_t useEncrypt;
  int32_t readOnly;      // krvxservermode "r"
  int32_t serverFlag;    // the field only the server reads, 1 at creation
  AdminDomain* adminDomains;   // one node per naming context
  LdapSchema* schema;          // installed by the subschema loader
  LhtStrTable* aclNodes;       // DN -> AclNode
  LhtStrTable* attributeHash;  // lower-case name -> AttributeTypeDef
  LhtStrTable* objectClassHash;
  LhtStrTable* indexHash;      // catalogued (normalized) name -> null
  GsluMutex mutex;
  GsluRwLock groupLock;
  BackendOperation operations[kBackendOperations];
  BackendOperation extraOperations[kBackendExtraOperations];
};

// Field sizes of DseConfig.
constexpr uint32_t kDseDatabaseNameSize = 32;
constexpr uint32_t kDseDnSize = 256;
constexpr uint32_t kDseReferralUrlSize = 64;
constexpr uint32_t kDseWalletFieldSize = 256;

struct DseConfig {
  char databaseName[kDseDatabaseNameSize];   // connect string held by the store connection
  char configSetDn[kDseDnSize];              // DN of the configuration set entry last read
  char referralUrl[kDseReferralUrlSize];     // built-in default referral URL
  int32_t serverProcs;
  int32_t sslEnable;
  int32_t sslAuthentication;
  char sslWalletUrl[kDseWalletFieldSize];
  char sslWalletPassword[kDseWalletFieldSize];  // held in memory only, never traced
  int32_t sslPort;
  int32_t debugLevel;      // stored only; ldap_debug is not changed from it
  int32_t maxConnections;
  StoreConnection* store;
  GsluContext* context;
};

// The backend array and the defaults of a new backend.
extern Backend* backends;
extern int32_t nbackends;
extern int32_t maxbackends;
extern int32_t defsize;    // 500
extern int32_t deftime;    // 3600
extern char* default_referral;  // "Referral:\n" + referralUrl, made once

// The array grows by this many records at a time.
constexpr int32_t kBackendGrowth = 10;

// A new Backend at the end of the array (sizeLimit defsize, timeLimit deftime,
// mutex and group lock initialised, empty registry), or null: no memory, or the
// mutex or group lock could not be made (the slot is then given back).
// NOTE: growing the array moves the records; the program creates one backend.
// REQUIRES: one thread at a time (start-up); the globals are not locked, and
// no pointer into the array or lock of a record is held across a growth.
Backend* gslfbeANewBackend();
// The first Backend of the array, or null.
Backend* gslfbeBSelectBackend();
// Creates the Backend into *backend (null on failure) and builds
// default_referral from config->referralUrl (read up to its NUL, never past
// the field), replacing an earlier one.  Without memory for the text the
// Backend is still returned and default_referral stays as it was.
// REQUIRES: start-up thread; nobody reads default_referral meanwhile.
void gslfcfNAReadConfigDB(DseConfig* config, Backend** backend);

#endif  // KORVEX_GSLSFBE_H_
