// The store's tables on either engine, and on PostgreSQL its roles.
//
// The tables, their columns and keys are those of korvex/store_layout.h,
// composed from its names.  On either engine text columns compare bytewise
// (COLLATE "C" on PostgreSQL); ct_dn's entryid is the row id on SQLite (the
// key ep_dn on PostgreSQL), and ds_attrstore and ds_battrstore are WITHOUT
// ROWID tables on SQLite, so an entry's values lie together and in load
// order.  A catalog ct_<name> is keyed by (entryid, attrseq) on SQLite
// (WITHOUT ROWID) and has the index ev_<name>(entryid, attrseq) on
// PostgreSQL.  A store made before attrseq has ct_<name>(entryid, attrvalue)
// with ev_<name>(entryid): loads keep filling it so, and korvex-store upgrade
// rebuilds it (UnsequencedCatalogs tells them apart).
//
// PostgreSQL roles (store_roles.h): the login role (vmqcommon, or init's
// --login-role; NOINHERIT) may read only system.vmq_instance; the directory
// role (NOLOGIN), which the login role may SET ROLE to, holds the privileges
// on the store tables.  The tool's own administration connection is the
// connect string's user.
#ifndef KORVEX_TOOLS_STORE_STORE_SCHEMA_H_
#define KORVEX_TOOLS_STORE_STORE_SCHEMA_H_

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dbclient.h"

namespace korvex_store {

// SQLite: the packs of ds_entrypack (store_layout.h) and the three triggers
// tr_attrstore_insert, _update and _delete on ds_attrstore, which drop the
// pack of every entry whose value rows a statement adds, changes or removes
// (an UPDATE: the entry's before and after).  So a pack present is always
// exactly its entry's rows, whoever writes them.  PostgreSQL stores have
// neither.  CreateStoreSchema makes the table without the triggers: rows
// written together with their packs go in first, then CreatePackTriggers.

// What a store has of the packs; on PostgreSQL nothing.
struct PackState {
  bool table = false;      // ds_entrypack exists
  int triggers = 0;        // how many of the three triggers exist
  bool complete() const;   // the table and all three triggers
};
bool ReadPackState(DbLogon* logon, PackState* state, std::string* error);

// SQLite: makes ds_entrypack.  REQUIRES: inside dbcBegin; it is not there.
bool CreatePackTable(DbLogon* logon, std::string* error);
// SQLite: drops the triggers that are there; makes those that are not.
// REQUIRES: inside dbcBegin; ds_entrypack exists.
bool DropPackTriggers(DbLogon* logon, std::string* error);
bool CreatePackTriggers(DbLogon* logon, std::string* error);

// The database role the role row names.
constexpr char kDirectoryRole[] = "korvex_directory";

// Longest catalog name: "ct_" + name must be a PostgreSQL identifier (63
// bytes), and a stored attribute name must fit the export's 50-byte column.
constexpr size_t kCatalogNameMax = 49;

// Returns "" for a usable catalog name, else why it is refused.
std::string CatalogNameProblem(std::string_view name);

// Logs on as the connect string's own user for administration (PostgreSQL:
// the tables live in the schema public).  create: a missing SQLite store
// file is created.  False with *error; the logon is then not in use.
bool AdminLogon(DbLogon* logon, const std::string& connect, bool create, std::string* error);

// *found: the store holds a table of the directory schema.
bool StoreHasSchema(DbLogon* logon, bool* found, std::string* error);

// Drops every table of the directory schema, the catalog tables and
// ds_entrypack included (PostgreSQL: and what a killed load left in
// kLoadStageSchema).
// REQUIRES: inside dbcBegin.
bool DropStoreSchema(DbLogon* logon, std::string* error);

// Creates the tables, indexes and the change-number row (SQLite: and
// ds_entrypack, without its triggers); catalogs are plain identifiers
// (CatalogNameProblem gave "" for each).  REQUIRES: inside dbcBegin.
bool CreateStoreSchema(DbLogon* logon, const std::vector<std::string>& catalogs,
                       std::string* error);

// The catalogs among `catalogs` whose table has no attrseq column (made
// before catalog rows carried it), in *names.
bool UnsequencedCatalogs(DbLogon* logon, const std::vector<std::string>& catalogs,
                         std::set<std::string>* names, std::string* error);

// Bulk loads into a store without user entries: the indexes that every
// loaded row would otherwise update one by one (pn_dn and the catalogs' va_
// indexes; on PostgreSQL also the catalogs' ev_ indexes and the keys of
// ds_attrstore and ds_battrstore) are dropped before the rows go in and built again, each in
// one sorted pass, once they are all there.  Both run inside the load's
// transaction (DDL is transactional on both engines), so a load that fails
// leaves the indexes as they were; until it ends, other connections wait for
// the tables it loads (PostgreSQL locks a table whose index is dropped;
// SQLite's write transaction holds the whole store for writers, and readers
// keep seeing the store as it was).  Building pn_dn and the keys again checks
// their uniqueness over all rows.  Nothing the load looks up in between may
// need them: into a fresh store the loader finds entries in its own map.
// On PostgreSQL the builds get more sort memory and parallel workers for the
// rest of the transaction where the server gives less (never fewer).
// REQUIRES: inside dbcBegin; catalogs are the store's catalog names.
bool DeferStoreIndexes(DbLogon* logon, const std::vector<std::string>& catalogs,
                       std::string* error);
bool RebuildStoreIndexes(DbLogon* logon, const std::vector<std::string>& catalogs,
                         std::string* error);

// PostgreSQL: the schema where a load into a store without user entries
// fills its copies of the tables (store_stage.h).  It exists only while such
// a load runs, or after one was killed before it ended; the next load and
// DropStoreSchema drop it.
constexpr char kLoadStageSchema[] = "krvx_load";
// The comment that marks kLoadStageSchema as made by a load: a schema of
// that name without it is someone else's and is never dropped.
constexpr char kLoadStageMark[] = "copies of the tables of a korvex-store load";

// PostgreSQL: drops kLoadStageSchema and what is in it when a load made it.
// *foreign: a schema of that name is there that no load made (it is left
// as it is).
bool DropLoadStage(DbLogon* logon, bool* foreign, std::string* error);

// The table of catalog `name` (ct_NAME).
std::string CatalogTable(const std::string& name);

// The tables a load writes: ct_dn, ds_attrstore, ds_battrstore and the
// catalog tables, in that order.
std::vector<std::string> LoadedTables(const std::vector<std::string>& catalogs);

// PostgreSQL: one index of a table a load writes, as init makes it.  The
// statements name the table without its schema: they drop or build the
// index of the table of that name that search_path finds first.
struct TableIndex {
  std::string table;
  std::string name;
  std::string drop;   // does nothing when the index is not there
  std::string build;
};

// Every index of the LoadedTables (their keys included), as init makes them.
std::vector<TableIndex> LoadedTableIndexes(const std::vector<std::string>& catalogs);

// Init's statements that make one of the LoadedTables and its indexes, the
// table named without its schema.
std::vector<std::string> LoadedTableDdl(DbEngine engine, const std::string& table);

// PostgreSQL: the statements that make catalog `name` of the earlier layout
// (no attrseq) ready to be filled again in place, and the one that ends
// that once its rows are in (its indexes are the last two of CatalogDdl's).
// In place, not dropped and made again: an export whose snapshot is older
// than the upgrade then still reads the rows it had, where a new table would
// be empty to it (and its filters would silently miss entries).
std::vector<std::string> CatalogRefillDdl(const std::string& name);
std::string CatalogRefillEndDdl(const std::string& name);

// PostgreSQL: builds the indexes, one after another, with the sort memory
// and workers of RebuildStoreIndexes.  REQUIRES: inside dbcBegin.
bool BuildTableIndexes(DbLogon* logon, const std::vector<const TableIndex*>& indexes,
                       std::string* error);

// PostgreSQL: grants as described above, to the store's login role
// (store_roles.h) in place of vmqcommon.  REQUIRES: inside dbcBegin, after
// CreateStoreSchema with the same catalogs; loginRole passed LoginRoleProblem.
bool GrantStorePrivileges(DbLogon* logon, const std::vector<std::string>& catalogs,
                          const std::string& loginRole, std::string* error);

// PostgreSQL: the directory role's rights on tables (a comma-separated list
// of store tables).  REQUIRES: inside dbcBegin.
bool GrantDirectoryRole(DbLogon* logon, const std::string& tables, std::string* error);

}  // namespace korvex_store

#endif  // KORVEX_TOOLS_STORE_STORE_SCHEMA_H_
