// korvex-store load: entries from LDIF into a store made by init.
//
// The schema registry is built from the store's own cn=subschemasubentry and
// cn=catalogs, so DNs and values are normalized exactly as the directory
// reads them.  Entry ids continue after the highest in use (user entries
// from 2000).  A parent must be in the store or earlier in the input, except
// for an entry that is itself a naming context of the root entry, and every
// entry lies below one of those naming contexts.  Each entry keeps the rules
// of store_entry_check.h; a DN names one entry.  The whole load is one
// transaction: any error leaves the store as it was.  (On PostgreSQL a load
// into a store without user entries fills copies of the tables on logons of
// its own, which that transaction puts in the place of the store's tables:
// store_stage.h.)
#ifndef KORVEX_TOOLS_STORE_STORE_LOAD_H_
#define KORVEX_TOOLS_STORE_STORE_LOAD_H_

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace korvex_store {

struct LoadOptions {
  std::string connect;
  bool allowFileUrls = false;  // ":<" file URL values
  // The class rules of store_entry_check.h (objectClass, MUST, MAY,
  // SINGLE-VALUE); the value and DN rules hold whatever this says.
  bool schemaCheck = true;
  // The file the input comes from, which the load may read again (to name
  // the line of a DN given twice); "" when it cannot be (standard input).
  std::string inputPath;
};

struct LoadSummary {
  uint64_t entries = 0;
  uint64_t values = 0;
  std::vector<std::string> notes;              // for the user
};

// Loads every entry of in.  False with one line in *error ("line N: ...
// (entry "DN")" for a fault of the input); the store is then unchanged, and
// the summary holds only notes (on what the failed load may have left).
// REQUIRES: the runtime context exists (gsluinit).
bool RunLoad(const LoadOptions& options, std::istream& in, LoadSummary* summary,
             std::string* error);

// korvex-store upgrade: gives a store made before catalog rows carried
// attrseq the catalogs of this release.  Each catalog table without it is
// made again as init makes it and filled from the values the store holds,
// normalized and catalogued exactly as a load does (store_rows.h); its
// former rows must be as many as the new ones, or nothing changes (a
// catalog that does not match its values is no catalog to trust).  One
// transaction, which keeps writers away while it runs: any failure leaves
// the store as it was.  On SQLite it also packs the entries that have no
// pack (store_packs.h).  *notes says what was done (nothing, when every
// catalog has attrseq and every entry its pack).  REQUIRES: the runtime
// context exists (gsluinit).
bool RunUpgrade(const std::string& connect, std::vector<std::string>* notes, std::string* error);

}  // namespace korvex_store

#endif  // KORVEX_TOOLS_STORE_STORE_LOAD_H_
