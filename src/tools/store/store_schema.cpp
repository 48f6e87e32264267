// The store's tables and their privileges.
#include "store_schema.h"

#include <cstdlib>
#include <set>

#include "korvex/gsldp.h"
#include "korvex/store_layout.h"
#include "platform/dbclient.h"
#include "store_roles.h"
#include "store_sql.h"

namespace korvex_store {
namespace {

// The fixed tables, in the order they are created (and dropped backwards).
constexpr std::string_view kFixedTables[] = {
    kStoreEntryTable,          kStoreValueTable,        kStoreBinaryTable,
    kStoreChangeLogTable,      kStoreOtherChangeLogTable, kStoreChangeStatusTable,
    kStoreChangeNumberTable,   kStoreInstanceTable,
};

struct Types {
  const char* integer;
  const char* text;
  const char* binary;
  const char* keyedTableEnd;  // after the closing parenthesis of a keyed table
};

// DDL pieces: a column definition, a list of them.
std::string Def(std::string_view column, std::string_view type, std::string_view rest = "") {
  return std::string(column) + " " + std::string(type) + std::string(rest);
}
std::string List(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}
constexpr std::string_view kNotNull = " NOT NULL";

// The index of entries by their place in the tree.
std::string TreeIndexDdl() {
  return "CREATE UNIQUE INDEX " + std::string(kStoreTreeIndex) + " ON " + kStoreEntryTable + " (" +
         List({kStoreParentColumn, kStoreRdnColumn}) + ")";
}

// One index a bulk load drops and builds again.
struct LoadIndex {
  std::string drop;
  std::string build;
};

Types TypesFor(DbEngine engine) {
  if (engine == DbEngine::kPostgres) return {"integer", "text COLLATE \"C\"", "bytea", ""};
  return {"INTEGER", "TEXT", "BLOB", " WITHOUT ROWID"};
}

std::vector<std::string> FixedTableDdl(DbEngine engine) {
  const Types t = TypesFor(engine);
  const std::string i = t.integer;
  const std::string x = t.text;
  const bool pg = engine == DbEngine::kPostgres;
  auto changeLog = [&](const char* name) {
    return "CREATE TABLE " + std::string(name) + " (chg_no " + i + " NOT NULL, chg_seq " + i +
           " NOT NULL, target_dn " + x + ", type " + x + ", change " + x + ", op_time " + x +
           ", server " + x + ", krvxguid " + x + ", krvxparentguid " + x + ", retry_cnt " + i +
           " NOT NULL DEFAULT 0, PRIMARY KEY (chg_no, chg_seq))";
  };
  auto table = [](std::string_view name, std::initializer_list<std::string_view> parts,
                  std::string_view end = "") {
    return "CREATE TABLE " + std::string(name) + " (" + List(parts) + ")" + std::string(end);
  };
  const std::string entryId = Def(kStoreEntryIdColumn, i, kNotNull);
  const std::string sequence = Def(kStoreSequenceColumn, i, kNotNull);
  const std::string name = Def(kStoreNameColumn, x, kNotNull);
  return {
      // ct_dn: on SQLite an INTEGER PRIMARY KEY is the row id itself.
      pg ? table(kStoreEntryTable,
                 {Def(kStoreEntryIdColumn, "integer", kNotNull), Def(kStoreRdnColumn, x, kNotNull),
                  Def(kStoreParentColumn, x, kNotNull),
                  "CONSTRAINT " + std::string(kStoreEntryKey) + " PRIMARY KEY (" +
                      kStoreEntryIdColumn + ")"})
         : table(kStoreEntryTable,
                 {Def(kStoreEntryIdColumn, "INTEGER PRIMARY KEY"),
                  Def(kStoreRdnColumn, "TEXT", kNotNull),
                  Def(kStoreParentColumn, "TEXT", kNotNull)}),
      TreeIndexDdl(),
      table(kStoreValueTable,
            {entryId, sequence, name, Def(kStoreValueColumn, x), Def(kStoreKindColumn, x, kNotNull),
             Def(kStoreVersionColumn, x),
             "CONSTRAINT " + std::string(kStoreValueKey) + " PRIMARY KEY (" +
                 List({kStoreEntryIdColumn, kStoreSequenceColumn}) + ")"},
            t.keyedTableEnd),
      table(kStoreBinaryTable,
            {entryId, sequence, name, Def(kStoreValueColumn, t.binary),
             "PRIMARY KEY (" + List({kStoreEntryIdColumn, kStoreNameColumn, kStoreSequenceColumn}) +
                 ")"},
            t.keyedTableEnd),
      changeLog(kStoreChangeLogTable),
      changeLog(kStoreOtherChangeLogTable),
      "CREATE TABLE " + std::string(kStoreChangeStatusTable) + " (supplier " + x +
          " NOT NULL, consumer " + x + " NOT NULL, chg_no " + i +
          " NOT NULL, PRIMARY KEY (supplier, consumer))",
      "CREATE TABLE " + std::string(kStoreChangeNumberTable) + " (last_no " + i + " NOT NULL)",
      "INSERT INTO " + std::string(kStoreChangeNumberTable) + " (last_no) VALUES (0)",
      "CREATE TABLE " + std::string(kStoreInstanceTable) + " (roleid " + x +
          " NOT NULL PRIMARY KEY, key0 " + x + " NOT NULL, key1 " + x + " NOT NULL)",
  };
}

std::string CatalogEntryIndex(const std::string& name) {
  return kStoreCatalogEntryIndexPrefix + name;
}
std::string CatalogValueIndex(const std::string& name) {
  return kStoreCatalogValueIndexPrefix + name;
}
// PostgreSQL: entries by id, each entry's values in their order.
std::string CatalogEntryIndexDdl(const std::string& name) {
  return "CREATE INDEX " + CatalogEntryIndex(name) + " ON " + CatalogTable(name) + " (" +
         List({kStoreEntryIdColumn, kStoreSequenceColumn}) + ")";
}
std::string CatalogValueIndexDdl(const std::string& name) {
  return "CREATE INDEX " + CatalogValueIndex(name) + " ON " + CatalogTable(name) + " (" +
         kStoreCatalogValueColumn + ")";
}

// A catalog row carries the attrseq of the ds_attrstore value it catalogs
// (negated when the value's stored name is not the catalog's: store_rows.h).
// On SQLite the table is keyed by (entryid, attrseq) itself (WITHOUT ROWID),
// which also serves the lookups by entry id: a table of its own index.
std::vector<std::string> CatalogDdl(DbEngine engine, const std::string& name) {
  const Types t = TypesFor(engine);
  const std::string columns =
      "CREATE TABLE " + CatalogTable(name) + " (" +
      List({Def(kStoreEntryIdColumn, t.integer, kNotNull),
            Def(kStoreSequenceColumn, t.integer, kNotNull),
            Def(kStoreCatalogValueColumn, t.text, kNotNull)});
  if (engine == DbEngine::kSqlite)
    return {columns + ", PRIMARY KEY (" + List({kStoreEntryIdColumn, kStoreSequenceColumn}) + "))" +
                t.keyedTableEnd,
            CatalogValueIndexDdl(name)};
  return {columns + ")", CatalogEntryIndexDdl(name), CatalogValueIndexDdl(name)};
}

// The indexes a bulk load into a store without user entries builds after its
// rows.  On PostgreSQL also the keys of the value tables (the names are
// PostgreSQL's: ds_battrstore_pkey is the default name of that table's key);
// ep_dn stays, entries arrive in its order.  On SQLite the keys are the
// tables themselves (WITHOUT ROWID, or the row id), filled in key order
// anyway, and so are the catalogs' keys (and an older store's ev_ indexes)
// by entry id: each row goes onto the last page, cheaper than a second pass
// that reads and sorts the whole catalog table.  pn_dn and the va_ indexes,
// filled in value order, are what a load would otherwise rewrite page by
// page all over the file.  The ev_ index of a catalog without attrseq (made
// before it had one, `unsequenced`) is left as it is.
std::vector<LoadIndex> LoadIndexes(DbEngine engine, const std::vector<std::string>& catalogs,
                                   const std::set<std::string>& unsequenced) {
  std::vector<LoadIndex> out;
  if (engine == DbEngine::kPostgres) {
    for (TableIndex& index : LoadedTableIndexes(catalogs)) {
      if (index.name == kStoreEntryKey) continue;
      if (index.name.starts_with(kStoreCatalogEntryIndexPrefix) &&
          unsequenced.count(index.table.substr(std::string_view(kStoreCatalogPrefix).size())) != 0)
        continue;
      out.push_back({std::move(index.drop), std::move(index.build)});
    }
    return out;
  }
  out.push_back({"DROP INDEX IF EXISTS " + std::string(kStoreTreeIndex), TreeIndexDdl()});
  for (const std::string& name : catalogs)
    out.push_back({"DROP INDEX IF EXISTS " + CatalogValueIndex(name), CatalogValueIndexDdl(name)});
  return out;
}

// The pack triggers: kStorePackTriggerPrefix and the name, the event, and
// the entries (NEW: the row after, OLD: before) whose packs the event drops.
struct PackTrigger {
  std::string_view name;
  std::string_view event;
  std::string_view rows[2];  // "" for none
};
constexpr PackTrigger kPackTriggers[] = {
    {kStorePackTriggerEvents[0], "INSERT", {"NEW", ""}},
    {kStorePackTriggerEvents[1], "UPDATE", {"OLD", "NEW"}},
    {kStorePackTriggerEvents[2], "DELETE", {"OLD", ""}},
};
static_assert(std::size(kPackTriggers) == std::size(kStorePackTriggerEvents));

std::string PackTriggerName(const PackTrigger& t) {
  return kStorePackTriggerPrefix + std::string(t.name);
}

std::string PackTriggerDdl(const PackTrigger& t) {
  std::string entries;
  for (std::string_view row : t.rows) {
    if (row.empty()) continue;
    entries += (entries.empty() ? "" : " OR ") + std::string(kStoreEntryIdColumn) + " = " +
               std::string(row) + "." + kStoreEntryIdColumn;
  }
  return "CREATE TRIGGER IF NOT EXISTS " + PackTriggerName(t) + " AFTER " + std::string(t.event) +
         " ON " + kStoreValueTable + " BEGIN DELETE FROM " + kStorePackTable + " WHERE " +
         entries + "; END";
}

// A row-id table: a pack of up to a few KB stays on the page of its key.
std::string PackTableDdl() {
  return "CREATE TABLE " + std::string(kStorePackTable) + " (" +
         List({Def(kStoreEntryIdColumn, "INTEGER PRIMARY KEY"),
               Def(kStorePackColumn, "BLOB", kNotNull)}) +
         ")";
}

// The tables named ct_... that exist now (the catalogs and ct_dn).
bool ExistingCatalogTables(DbLogon* logon, std::vector<std::string>* names, std::string* error) {
  // The catalog prefix as a LIKE pattern: its '_' matches itself only.
  std::string prefix;
  for (char c : std::string_view(kStoreCatalogPrefix)) {
    if (c == '_' || c == '%' || c == '\\') prefix += '\\';
    prefix += c;
  }
  const std::string like = " LIKE '" + prefix + "%' ESCAPE '\\'";
  const std::string sql =
      dbcEngine(logon) == DbEngine::kPostgres
          ? "SELECT tablename FROM pg_catalog.pg_tables WHERE schemaname = 'public' AND tablename" +
                like
          : "SELECT name FROM sqlite_master WHERE type = 'table' AND name" + like;
  SqlStatement st(logon);
  std::vector<std::vector<std::string>> rows;
  DbRc rc = st.Parse(sql);
  if (rc == kDbOk) rc = st.FetchAll(1, &rows);
  if (rc != kDbOk) {
    *error = DbFailure(*logon, rc, "cannot list the store's tables");
    return false;
  }
  names->clear();
  for (const auto& row : rows) {
    // A table whose name is not a plain identifier is not one of ours.
    if (IsPlainIdentifier(row[0])) names->push_back(row[0]);
  }
  return true;
}

}  // namespace

std::string CatalogTable(const std::string& name) { return kStoreCatalogPrefix + name; }

std::string CatalogNameProblem(std::string_view name) {
  if (!IsPlainIdentifier(name))
    return "a catalog name must be a plain identifier ([a-z][a-z0-9_]*)";
  if (name.size() > kCatalogNameMax)
    return "a catalog name has at most " + std::to_string(kCatalogNameMax) + " characters";
  if (CatalogTable(std::string(name)) == kStoreEntryTable)
    return "the name " + std::string(name) + " belongs to the entry table " + kStoreEntryTable;
  return "";
}

bool AdminLogon(DbLogon* logon, const std::string& connect, bool create, std::string* error) {
  const DbRc rc = dbcLogon(logon, "", "", connect, create ? kDbLogonCreate : 0);
  if (rc != kDbOk) {
    *error = DbFailure(*logon, rc, "cannot open the store");
    return false;
  }
  if (dbcEngine(logon) == DbEngine::kPostgres &&
      !ExecSql(logon, "SET search_path = public", error)) {
    dbcLogoff(logon);
    return false;
  }
  return true;
}

bool StoreHasSchema(DbLogon* logon, bool* found, std::string* error) {
  // The fixed tables of the schema public, quoted, and the role row's table
  // in the schema system (SQLite: system_<name>).
  std::string names;
  for (std::string_view t : kFixedTables) {
    if (t == kStoreInstanceTable) continue;
    names += (names.empty() ? "'" : ", '") + std::string(t) + "'";
  }
  const std::string instance =
      std::string(kStoreInstanceTable).substr(std::string_view(kStoreInstanceTable).find('.') + 1);
  const std::string sql =
      dbcEngine(logon) == DbEngine::kPostgres
          ? "SELECT count(*) FROM pg_catalog.pg_tables WHERE (schemaname = 'public' AND "
            "tablename IN (" + names + ")) OR (schemaname = 'system' AND tablename = '" +
                instance + "')"
          : "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN (" + names +
                ", 'system_" + instance + "')";
  int64_t count = 0;
  bool any = false;
  if (!QueryInt(logon, sql, {}, &count, &any, error)) return false;
  *found = any && count > 0;
  return true;
}

bool PackState::complete() const {
  return table && triggers == static_cast<int>(std::size(kPackTriggers));
}

bool ReadPackState(DbLogon* logon, PackState* state, std::string* error) {
  *state = PackState();
  if (dbcEngine(logon) == DbEngine::kPostgres) return true;
  // As the store layer's reads probe it: the table with its column, then
  // each trigger.
  DbRc rc = dbcTableHasColumn(logon, kStorePackTable, kStorePackColumn, &state->table);
  for (const PackTrigger& t : kPackTriggers) {
    bool found = false;
    if (rc == kDbOk) rc = dbcTableHasTrigger(logon, kStoreValueTable, PackTriggerName(t), &found);
    if (found) ++state->triggers;
  }
  if (rc == kDbOk) return true;
  *error = DbFailure(*logon, rc, std::string("cannot read what the store has of ") + kStorePackTable);
  return false;
}

bool CreatePackTable(DbLogon* logon, std::string* error) {
  return ExecSql(logon, PackTableDdl(), error);
}

bool DropPackTriggers(DbLogon* logon, std::string* error) {
  for (const PackTrigger& t : kPackTriggers) {
    if (!ExecSql(logon, "DROP TRIGGER IF EXISTS " + PackTriggerName(t), error)) return false;
  }
  return true;
}

bool CreatePackTriggers(DbLogon* logon, std::string* error) {
  for (const PackTrigger& t : kPackTriggers) {
    if (!ExecSql(logon, PackTriggerDdl(t), error)) return false;
  }
  return true;
}

bool DropStoreSchema(DbLogon* logon, std::string* error) {
  std::vector<std::string> catalogs;
  if (!ExistingCatalogTables(logon, &catalogs, error)) return false;
  // SQLite drops the triggers with ds_attrstore.
  if (dbcEngine(logon) != DbEngine::kPostgres &&
      !ExecSql(logon, "DROP TABLE IF EXISTS " + std::string(kStorePackTable), error))
    return false;
  for (const std::string& table : catalogs) {
    if (!ExecSql(logon, "DROP TABLE IF EXISTS " + table, error)) return false;
  }
  for (size_t k = std::size(kFixedTables); k-- > 0;) {
    if (!ExecSql(logon, "DROP TABLE IF EXISTS " + std::string(kFixedTables[k]), error))
      return false;
  }
  // The tables of a load that was killed before it put them in place.
  bool foreign = false;
  return dbcEngine(logon) != DbEngine::kPostgres || DropLoadStage(logon, &foreign, error);
}

bool DropLoadStage(DbLogon* logon, bool* foreign, std::string* error) {
  int64_t count = 0;
  bool found = false;
  if (!QueryInt(logon,
                "SELECT count(*) FROM pg_catalog.pg_namespace WHERE nspname = :name AND "
                "pg_catalog.obj_description(oid, 'pg_namespace') IS DISTINCT FROM :mark",
                {{":name", kLoadStageSchema}, {":mark", kLoadStageMark}}, &count, &found, error))
    return false;
  *foreign = count > 0;
  return *foreign ||
         ExecSql(logon, std::string("DROP SCHEMA IF EXISTS ") + kLoadStageSchema + " CASCADE", error);
}

bool CreateStoreSchema(DbLogon* logon, const std::vector<std::string>& catalogs,
                       std::string* error) {
  const DbEngine engine = dbcEngine(logon);
  if (engine == DbEngine::kPostgres && !ExecSql(logon, "CREATE SCHEMA IF NOT EXISTS system", error))
    return false;
  for (const std::string& sql : FixedTableDdl(engine)) {
    if (!ExecSql(logon, sql, error)) return false;
  }
  if (engine != DbEngine::kPostgres && !CreatePackTable(logon, error)) return false;
  for (const std::string& name : catalogs) {
    if (const std::string problem = CatalogNameProblem(name); !problem.empty()) {
      *error = "catalog \"" + name + "\": " + problem;
      return false;
    }
    for (const std::string& sql : CatalogDdl(engine, name)) {
      if (!ExecSql(logon, sql, error)) return false;
    }
  }
  return true;
}

bool UnsequencedCatalogs(DbLogon* logon, const std::vector<std::string>& catalogs,
                         std::set<std::string>* names, std::string* error) {
  names->clear();
  for (const std::string& name : catalogs) {
    bool sequenced = false;
    const DbRc rc =
        dbcTableHasColumn(logon, CatalogTable(name), kStoreSequenceColumn, &sequenced);
    if (rc != kDbOk) {
      *error = DbFailure(*logon, rc, "cannot read the columns of " + CatalogTable(name));
      return false;
    }
    if (!sequenced) names->insert(name);
  }
  return true;
}

bool DeferStoreIndexes(DbLogon* logon, const std::vector<std::string>& catalogs,
                       std::string* error) {
  for (const std::string& name : catalogs) {
    if (const std::string problem = CatalogNameProblem(name); !problem.empty()) {
      *error = "catalog \"" + name + "\": " + problem;
      return false;
    }
  }
  std::set<std::string> unsequenced;
  if (!UnsequencedCatalogs(logon, catalogs, &unsequenced, error)) return false;
  for (const LoadIndex& index : LoadIndexes(dbcEngine(logon), catalogs, unsequenced)) {
    if (!ExecSql(logon, index.drop, error)) return false;
  }
  return true;
}

// Sort memory of the index builds after a PostgreSQL load, in kB: the
// server's default (64 MB) makes the key of 14 million value rows spill to
// many runs on disk; with 512 MB the builds merge a few.
constexpr int64_t kLoadIndexSortMemoryKb = 524288;
// Parallel workers per index build after a PostgreSQL load: with the
// server's default of 2 the key of ds_attrstore (14 million rows) takes
// about 6 s, with 4 about 3.8 s; more gave nothing measurable.  The server
// still caps the workers by max_parallel_workers and max_worker_processes.
constexpr int64_t kLoadIndexWorkers = 4;

// Raises the setting name to at least value (in its own unit) until the
// transaction ends; a server that gives more keeps what it gives.
// REQUIRES: name is a fixed setting name of this file, not outside input.
bool RaiseLocalSetting(DbLogon* logon, std::string_view name, int64_t value,
                       std::string_view unit, std::string* error) {
  int64_t current = 0;
  bool found = false;
  if (!QueryInt(logon,
                "SELECT setting::bigint FROM pg_catalog.pg_settings WHERE name = :name",
                {{":name", std::string(name)}}, &current, &found, error))
    return false;
  if (found && current >= value) return true;
  return ExecSql(logon,
                 "SET LOCAL " + std::string(name) + " = '" + std::to_string(value) +
                     std::string(unit) + "'",
                 error);
}

// PostgreSQL: sort memory and workers for the index builds after a load,
// until the transaction ends.
bool RaiseIndexBuildSettings(DbLogon* logon, std::string* error) {
  return RaiseLocalSetting(logon, "maintenance_work_mem", kLoadIndexSortMemoryKb, "kB", error) &&
         RaiseLocalSetting(logon, "max_parallel_maintenance_workers", kLoadIndexWorkers, "",
                           error);
}

bool RebuildStoreIndexes(DbLogon* logon, const std::vector<std::string>& catalogs,
                         std::string* error) {
  if (dbcEngine(logon) == DbEngine::kPostgres && !RaiseIndexBuildSettings(logon, error))
    return false;
  std::set<std::string> unsequenced;
  if (!UnsequencedCatalogs(logon, catalogs, &unsequenced, error)) return false;
  for (const LoadIndex& index : LoadIndexes(dbcEngine(logon), catalogs, unsequenced)) {
    if (!ExecSql(logon, index.build, error)) return false;
  }
  return true;
}

std::vector<std::string> LoadedTables(const std::vector<std::string>& catalogs) {
  std::vector<std::string> tables = {kStoreEntryTable, kStoreValueTable, kStoreBinaryTable};
  for (const std::string& name : catalogs) tables.push_back(CatalogTable(name));
  return tables;
}

std::vector<TableIndex> LoadedTableIndexes(const std::vector<std::string>& catalogs) {
  auto key = [](const std::string& table, const std::string& name, const std::string& columns) {
    return TableIndex{table, name, "ALTER TABLE " + table + " DROP CONSTRAINT IF EXISTS " + name,
                      "ALTER TABLE " + table + " ADD CONSTRAINT " + name + " PRIMARY KEY (" +
                          columns + ")"};
  };
  const std::string entries = kStoreEntryTable;
  const std::string values = kStoreValueTable;
  const std::string binaries = kStoreBinaryTable;
  std::vector<TableIndex> out = {
      key(entries, kStoreEntryKey, kStoreEntryIdColumn),
      {entries, kStoreTreeIndex, "DROP INDEX IF EXISTS " + std::string(kStoreTreeIndex),
       TreeIndexDdl()},
      key(values, kStoreValueKey, List({kStoreEntryIdColumn, kStoreSequenceColumn})),
      // PostgreSQL's default name of the table's key.
      key(binaries, binaries + "_pkey",
          List({kStoreEntryIdColumn, kStoreNameColumn, kStoreSequenceColumn})),
  };
  for (const std::string& name : catalogs) {
    out.push_back({CatalogTable(name), CatalogEntryIndex(name),
                   "DROP INDEX IF EXISTS " + CatalogEntryIndex(name), CatalogEntryIndexDdl(name)});
    out.push_back({CatalogTable(name), CatalogValueIndex(name),
                   "DROP INDEX IF EXISTS " + CatalogValueIndex(name), CatalogValueIndexDdl(name)});
  }
  return out;
}

std::vector<std::string> CatalogRefillDdl(const std::string& name) {
  const std::string table = CatalogTable(name);
  return {"DROP INDEX IF EXISTS " + CatalogEntryIndex(name),
          "DROP INDEX IF EXISTS " + CatalogValueIndex(name), "DELETE FROM " + table,
          "ALTER TABLE " + table + " ADD COLUMN " + kStoreSequenceColumn + " " +
              TypesFor(DbEngine::kPostgres).integer};
}

std::string CatalogRefillEndDdl(const std::string& name) {
  return "ALTER TABLE " + CatalogTable(name) + " ALTER COLUMN " + kStoreSequenceColumn +
         " SET NOT NULL";
}

std::vector<std::string> LoadedTableDdl(DbEngine engine, const std::string& table) {
  if (table.starts_with(kStoreCatalogPrefix) && table != kStoreEntryTable)
    return CatalogDdl(engine, table.substr(std::string_view(kStoreCatalogPrefix).size()));
  std::vector<std::string> out;
  for (std::string& sql : FixedTableDdl(engine)) {
    if (sql.starts_with("CREATE TABLE " + table + " (") ||
        sql.find(" ON " + table + " (") != std::string::npos)
      out.push_back(std::move(sql));
  }
  return out;
}

bool BuildTableIndexes(DbLogon* logon, const std::vector<const TableIndex*>& indexes,
                       std::string* error) {
  if (!RaiseIndexBuildSettings(logon, error)) return false;
  for (const TableIndex* index : indexes) {
    if (!ExecSql(logon, index->build, error)) return false;
  }
  return true;
}

bool GrantStorePrivileges(DbLogon* logon, const std::vector<std::string>& catalogs,
                          const std::string& loginRole, std::string* error) {
  std::string tables;
  for (std::string_view t : kFixedTables) {
    if (t == kStoreInstanceTable) continue;
    if (!tables.empty()) tables += ", ";
    tables += t;
  }
  for (const std::string& name : catalogs) tables += ", " + CatalogTable(name);
  const std::string common = QuotedRole(loginRole);
  const std::string instance = kStoreInstanceTable;
  return ExecSql(logon, "REVOKE ALL ON " + instance + " FROM PUBLIC", error) &&
         ExecSql(logon, "GRANT USAGE ON SCHEMA system TO " + common, error) &&
         ExecSql(logon, "GRANT SELECT ON " + instance + " TO " + common, error) &&
         GrantDirectoryRole(logon, tables, error);
}

bool GrantDirectoryRole(DbLogon* logon, const std::string& tables, std::string* error) {
  return ExecSql(logon,
                 "GRANT SELECT, INSERT, UPDATE, DELETE ON " + tables + " TO " + kDirectoryRole,
                 error);
}

}  // namespace korvex_store
