// korvex-store load into a PostgreSQL store without user entries, on
// several logons side by side.
//
// A transaction runs in one server process, and a load of a large
// directory keeps that process busy from start to end: the COPY of every
// table's rows, then every index build, one after another (1M entries: ~20 s
// of COPY, ~14 s of index builds).  Into a store without user entries the
// rows can go to copies of the tables instead, in the schema
// kLoadStageSchema: each copy is made, filled and indexed inside the
// transaction of one of a few logons of the load's own, and those run side
// by side.  Once they have all committed, the load's own transaction, which
// has kept writers away from the store's tables since it began, puts the
// copies in the place of the store's tables (drops those and moves the
// copies into the schema public, with the same privileges) and commits.
// Readers see the store as it was until then, and the loaded store after,
// as with a load on one logon.
//
// A load that fails leaves nothing behind: the copies are dropped.  A load
// killed after the copies committed and before it ended leaves them in
// kLoadStageSchema; the next load into the store, and init --force, drop
// them.
//
// Copies stand in for the store's tables only where that loses nothing:
// the tables belong to the role of the load; no view, foreign key or other
// object depends on them; they have no triggers, rules, row security or
// policies, inheritance, publications, statistics objects, comments,
// security labels, column privileges, storage parameters or tablespace of
// their own; their columns are init's; and their indexes are exactly
// init's.  Any other store loads on the load's logon alone.
#ifndef KORVEX_TOOLS_STORE_STORE_STAGE_H_
#define KORVEX_TOOLS_STORE_STORE_STAGE_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/dbclient.h"
#include "store_rows.h"
#include "store_schema.h"

namespace korvex_store {

class StagedLoad {
 public:
  StagedLoad();
  // Logs off; call End before.
  ~StagedLoad();
  StagedLoad(const StagedLoad&) = delete;
  StagedLoad& operator=(const StagedLoad&) = delete;

  // Makes the copies when the store is fit for them (above), after
  // dropping what a killed load left.  False only with an error of the
  // load's own logon (*error).  Otherwise active() says whether the copies
  // are in use; when they are not because a step failed (the server near
  // its connection limit, no right to create a schema), *note says so and
  // nothing is left of them.
  // REQUIRES: PostgreSQL; inside the load's dbcBegin transaction on main,
  // which holds ct_dn IN EXCLUSIVE MODE; the store holds no user entries;
  // catalogs are the store's catalog names (plain identifiers).
  bool Begin(DbLogon* main, const std::string& connect, const std::vector<std::string>& catalogs,
             std::string* note, std::string* error);
  bool active() const { return !logons_.empty(); }

  // The routing of a RowWriter into the copies.  REQUIRES: active().
  RowRouting Routing();

  // After the last row (the writer closed): builds the copies' indexes,
  // each logon its own tables', side by side, and commits the copies.
  // REQUIRES: active().
  bool Finish(std::string* error);

  // Puts the committed copies in the place of the store's tables.
  // REQUIRES: after Finish; inside the load's transaction on main.
  bool PutInPlace(DbLogon* main, std::string* error);

  // After the load's transaction ended (committed: it committed): drops
  // what is left of the copies and logs off.  A failure to drop them is a
  // line in *notes.  Does nothing when not active().
  void End(bool committed, std::vector<std::string>* notes);

 private:
  struct Share;  // one logon and the tables it writes

  // Rolls the copies' transactions back, drops the schema (false with
  // *why when that failed) and logs off.
  bool Discard(std::string* why);
  Share* ShareOf(const std::string& table);

  std::vector<std::string> tables_;   // LoadedTables, ct_dn first
  std::vector<TableIndex> indexes_;   // LoadedTableIndexes; the shares point into it
  std::vector<std::unique_ptr<Share>> logons_;
};

}  // namespace korvex_store

#endif  // KORVEX_TOOLS_STORE_STORE_STAGE_H_
