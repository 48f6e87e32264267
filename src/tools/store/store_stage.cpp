// korvex-store load into copies of the tables, on several logons.
#include "store_stage.h"

#include <algorithm>
#include <span>
#include <thread>

#include "korvex/store_layout.h"
#include "platform/dbclient.h"
#include "store_schema.h"
#include "store_sql.h"

namespace korvex_store {
namespace {

// Logons that fill and index the copies.  The value table ds_attrstore
// (14.7M rows for 1M entries: ~9 s of COPY and ~4 s for its key) has one to
// itself and sets the pace; three more share ct_dn and the catalog tables,
// which together hold about as many rows, so that none of them outlasts it.
constexpr size_t kStageLogons = 4;

std::string StageName(const std::string& table) {
  return std::string(kLoadStageSchema) + "." + table;
}

// The names joined by ", ", each between quotes (none for a list of
// tables; "'" for an IN list of names).  REQUIRES: plain identifiers.
std::string Joined(std::span<const std::string> names, const char* quote = "") {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + (quote + n) + quote;
  return out;
}

// What keeps the store's tables from being replaced by copies, checked on
// the load's logon: the first such table and why, or none.  The copies get
// init's definitions, indexes and (by PutInPlace) privileges, and nothing
// else of the table they replace, so anything more the table has rules them
// out.
bool WhyNotCopies(DbLogon* logon, const std::vector<std::string>& tables,
                  const std::vector<TableIndex>& indexes, std::string* why,
                  std::string* error) {
  const std::string in = Joined(tables, "'");
  SqlStatement st(logon);
  std::vector<std::vector<std::string>> rows;
  DbRc rc = st.Parse(
      "SELECT c.relname, CASE "
      "WHEN c.relkind <> 'r' OR c.relpersistence <> 'p' THEN 'it is not a plain table' "
      "WHEN c.relowner <> (SELECT r.oid FROM pg_catalog.pg_roles r WHERE r.rolname = "
      "current_user) THEN 'it belongs to another role' "
      "WHEN c.relhastriggers OR c.relhasrules OR c.relrowsecurity OR c.relhassubclass "
      "OR c.relispartition THEN 'it has triggers, rules, row security or inheritance' "
      "WHEN c.reloptions IS NOT NULL OR c.reltablespace <> 0 OR c.relreplident <> 'd' "
      "THEN 'it has storage settings of its own' "
      "WHEN EXISTS (SELECT 1 FROM pg_catalog.pg_inherits h WHERE h.inhrelid = c.oid) "
      "THEN 'it inherits from another table' "
      "WHEN EXISTS (SELECT 1 FROM pg_catalog.pg_depend d WHERE d.refobjid = c.oid AND "
      "d.refclassid = CAST('pg_catalog.pg_class' AS pg_catalog.regclass) AND d.deptype = 'n') "
      "THEN 'other objects depend on it' "
      "WHEN EXISTS (SELECT 1 FROM pg_catalog.pg_publication_rel p WHERE p.prrelid = c.oid) "
      "THEN 'it is published' "
      "WHEN EXISTS (SELECT 1 FROM pg_catalog.pg_policy p WHERE p.polrelid = c.oid) "
      "OR EXISTS (SELECT 1 FROM pg_catalog.pg_statistic_ext s WHERE s.stxrelid = c.oid) "
      "THEN 'it has policies or statistics objects' "
      "WHEN EXISTS (SELECT 1 FROM pg_catalog.pg_description d WHERE d.objoid = c.oid AND "
      "d.classoid = CAST('pg_catalog.pg_class' AS pg_catalog.regclass)) "
      "OR EXISTS (SELECT 1 FROM pg_catalog.pg_seclabel l WHERE l.objoid = c.oid AND "
      "l.classoid = CAST('pg_catalog.pg_class' AS pg_catalog.regclass)) "
      "THEN 'it has comments or security labels' "
      "WHEN EXISTS (SELECT 1 FROM pg_catalog.pg_attribute a WHERE a.attrelid = c.oid AND "
      "a.attacl IS NOT NULL) THEN 'it has column privileges' "
      "ELSE '' END FROM pg_catalog.pg_class c, pg_catalog.pg_namespace n "
      "WHERE n.oid = c.relnamespace AND n.nspname = 'public' AND c.relname IN (" + in + ") "
      "ORDER BY c.relname");
  if (rc == kDbOk) rc = st.FetchAll(2, &rows);
  if (rc != kDbOk) {
    *error = DbFailure(*logon, rc, "cannot read the definitions of the store's tables");
    return false;
  }
  why->clear();
  if (rows.size() != tables.size()) {
    *why = "a table of the store is missing";
    return true;
  }
  for (const auto& row : rows) {
    if (row[1].empty()) continue;
    *why = row[0] + ": " + row[1];
    return true;
  }
  // The indexes: exactly init's, by name.
  SqlStatement ix(logon);
  rc = ix.Parse(
      "SELECT c.relname, i.relname FROM pg_catalog.pg_index x, pg_catalog.pg_class i, "
      "pg_catalog.pg_class c, pg_catalog.pg_namespace n WHERE i.oid = x.indexrelid AND "
      "c.oid = x.indrelid AND n.oid = c.relnamespace AND n.nspname = 'public' AND c.relname IN (" +
      in + ") ORDER BY 1, 2");
  if (rc == kDbOk) rc = ix.FetchAll(2, &rows);
  if (rc != kDbOk) {
    *error = DbFailure(*logon, rc, "cannot read the indexes of the store's tables");
    return false;
  }
  std::vector<std::pair<std::string, std::string>> have, want;
  for (const auto& row : rows) have.emplace_back(row[0], row[1]);
  for (const TableIndex& index : indexes) want.emplace_back(index.table, index.name);
  std::sort(have.begin(), have.end());
  std::sort(want.begin(), want.end());
  if (have != want) *why = "the tables' indexes are not those init made";
  return true;
}

// *same: the store's table has the very columns of its copy (names,
// types, collations, NOT NULL, defaults or none, storage, statistics
// targets, options), in order.
// REQUIRES: on a logon whose transaction made the copy.
bool SameColumns(DbLogon* on, const std::string& table, bool* same, std::string* error) {
  auto columns = [](const char* placeholder) {
    return std::string(
               "SELECT a.attnum, a.attname, a.atttypid, a.atttypmod, a.attcollation, "
               "a.attnotnull, a.atthasdef, a.attstorage, a.attstattarget, "
               "COALESCE(CAST(a.attoptions AS text), '') FROM pg_catalog.pg_attribute a WHERE "
               "a.attnum > 0 AND "
               "NOT a.attisdropped AND a.attrelid = CAST(") +
           placeholder + " AS pg_catalog.regclass)";
  };
  const std::string store = columns(":store");
  const std::string copy = columns(":copy");
  int64_t differ = 0;
  bool found = false;
  if (!QueryInt(on,
                "SELECT count(*) FROM ((" + store + " EXCEPT " + copy + ") UNION ALL (" + copy +
                    " EXCEPT " + store + ")) x",
                {{":store", "public." + table}, {":copy", StageName(table)}}, &differ, &found,
                error))
    return false;
  *same = differ == 0;
  return true;
}

}  // namespace

struct StagedLoad::Share {
  DbLogon logon{};
  bool open = false;         // logged on
  bool transaction = false;  // its transaction is open
  std::vector<std::string> tables;
  std::vector<const TableIndex*> indexes;
};

StagedLoad::StagedLoad() = default;

StagedLoad::~StagedLoad() {
  for (auto& s : logons_) {
    if (s->open) dbcLogoff(&s->logon);
  }
}

StagedLoad::Share* StagedLoad::ShareOf(const std::string& table) {
  for (auto& s : logons_) {
    for (const std::string& t : s->tables) {
      if (t == table) return s.get();
    }
  }
  return nullptr;
}

bool StagedLoad::Begin(DbLogon* main, const std::string& connect,
                       const std::vector<std::string>& catalogs, std::string* note,
                       std::string* error) {
  note->clear();
  tables_ = LoadedTables(catalogs);
  indexes_ = LoadedTableIndexes(catalogs);
  std::string why;
  if (!WhyNotCopies(main, tables_, indexes_, &why, error)) return false;
  if (!why.empty()) return true;
  // Writers stay away from every table copied until the copies replace it
  // (ct_dn is held already); readers go on.
  if (!ExecSql(main, "LOCK TABLE " + Joined(std::span(tables_).subspan(1)) + " IN EXCLUSIVE MODE",
               error) ||
      !ExecSql(main, "SET LOCAL idle_in_transaction_session_timeout = 0", error))
    return false;

  // ds_attrstore and ds_battrstore on the first logon; ct_dn and the
  // catalogs in turn on the others.
  for (size_t k = 0; k < kStageLogons; ++k) logons_.push_back(std::make_unique<Share>());
  size_t next = 1;
  for (const std::string& t : tables_) {
    Share* s = logons_[0].get();
    if (t != kStoreValueTable && t != kStoreBinaryTable) {
      s = logons_[next].get();
      next = next + 1 < kStageLogons ? next + 1 : 1;
    }
    s->tables.push_back(t);
    for (const TableIndex& index : indexes_) {
      if (index.table == t) s->indexes.push_back(&index);
    }
  }
  auto fail = [&](const std::string& what) {
    *note = "the store was loaded on one logon: " + what;
    std::string ignored;
    Discard(&ignored);
    return true;
  };
  for (auto& s : logons_) {
    if (!AdminLogon(&s->logon, connect, false, &why)) return fail(why);
    s->open = true;
  }
  DbLogon* first = &logons_[0]->logon;
  // What a killed load left goes first; no other load is at this point, as
  // main holds ct_dn.  The schema is marked as the load's in the
  // transaction that makes it.
  bool foreign = false;
  if (const DbRc rc = dbcBegin(first); rc != kDbOk)
    return fail(DbFailure(*first, rc, "cannot start a transaction"));
  logons_[0]->transaction = true;
  if (!DropLoadStage(first, &foreign, &why)) return fail(why);
  if (foreign)
    return fail(std::string("a schema ") + kLoadStageSchema + " is there that no load made");
  if (!ExecSql(first, std::string("CREATE SCHEMA ") + kLoadStageSchema, &why) ||
      !ExecSql(first,
               std::string("COMMENT ON SCHEMA ") + kLoadStageSchema + " IS '" + kLoadStageMark + "'",
               &why))
    return fail(why);
  logons_[0]->transaction = false;
  if (const DbRc rc = dbcCommit(first); rc != kDbOk)
    return fail(DbFailure(*first, rc, "cannot make the schema " + std::string(kLoadStageSchema)));
  for (auto& s : logons_) {
    DbLogon* on = &s->logon;
    if (const DbRc rc = dbcBegin(on); rc != kDbOk)
      return fail(DbFailure(*on, rc, "cannot start a transaction"));
    s->transaction = true;
    if (!ExecSql(on, std::string("SET LOCAL search_path = ") + kLoadStageSchema, &why) ||
        !ExecSql(on, "SET LOCAL idle_in_transaction_session_timeout = 0", &why))
      return fail(why);
    for (const std::string& t : s->tables) {
      // Made as init makes it, without its indexes until the rows are in.
      for (const std::string& sql : LoadedTableDdl(DbEngine::kPostgres, t)) {
        if (!ExecSql(on, sql, &why)) return fail(why);
      }
      for (const TableIndex* index : s->indexes) {
        if (index->table == t && !ExecSql(on, index->drop, &why)) return fail(why);
      }
      bool same = false;
      if (!SameColumns(on, t, &same, &why)) return fail(why);
      if (!same) {
        Discard(&why);
        return true;  // not init's table: loaded on one logon
      }
      if (!ExecSql(on, "INSERT INTO " + StageName(t) + " SELECT * FROM public." + t, &why))
        return fail(why);
    }
  }
  return true;
}

RowRouting StagedLoad::Routing() {
  // The copies were made in the transactions that fill them, so their rows
  // can be written frozen: the first reads after the load find every page
  // marked visible already, rather than marking (and so writing again)
  // each page they read, and no vacuum has to freeze them later.
  return [this](const std::string& table) {
    Share* s = ShareOf(table);
    return RowTarget{&(s != nullptr ? s : logons_[0].get())->logon, StageName(table),
                     kDbBulkFrozen};
  };
}

bool StagedLoad::Finish(std::string* error) {
  std::vector<std::string> failures(logons_.size());
  auto finish = [&](size_t k) {
    Share& s = *logons_[k];
    if (!BuildTableIndexes(&s.logon, s.indexes, &failures[k])) return;
    const DbRc rc = dbcCommit(&s.logon);
    s.transaction = false;
    if (rc != kDbOk) failures[k] = DbFailure(s.logon, rc, "cannot commit the loaded tables");
  };
  std::vector<std::thread> threads;
  for (size_t k = 1; k < logons_.size(); ++k) threads.emplace_back(finish, k);
  finish(0);
  for (std::thread& t : threads) t.join();
  for (const std::string& f : failures) {
    if (f.empty()) continue;
    *error = f;
    return false;
  }
  return true;
}

bool StagedLoad::PutInPlace(DbLogon* main, std::string* error) {
  if (!ExecSql(main, "LOCK TABLE " + Joined(tables_) + " IN ACCESS EXCLUSIVE MODE", error))
    return false;
  // The copies get the privileges of the tables they replace: what those
  // give and the copies do not is granted, and what the copies were given
  // besides (default privileges) is revoked.  Role names are quoted by the
  // server.
  const std::string acl =
      "SELECT c.relname AS t, a.grantee AS g, a.privilege_type AS p, a.is_grantable AS w FROM "
      "pg_catalog.pg_class c, pg_catalog.pg_namespace n, pg_catalog.aclexplode(COALESCE(c.relacl, "
      "pg_catalog.acldefault('r', c.relowner))) a WHERE n.oid = c.relnamespace AND n.nspname = '";
  const std::string tail = "' AND c.relname IN (" + Joined(tables_, "'") + ")";
  const std::string store = acl + "public" + tail;
  const std::string copies = acl + kLoadStageSchema + tail;
  const std::string who =
      "CASE WHEN x.g = 0 THEN 'PUBLIC' ELSE quote_ident(pg_catalog.pg_get_userbyid(x.g)) END";
  SqlStatement st(main);
  std::vector<std::vector<std::string>> statements;
  DbRc rc = st.Parse(
      "SELECT s FROM (SELECT 1 AS o, 'REVOKE ' || x.p || ' ON " + std::string(kLoadStageSchema) +
      ".' || x.t || ' FROM ' || " + who + " AS s FROM (" + copies + " EXCEPT " + store +
      ") x UNION ALL SELECT 2, 'GRANT ' || x.p || ' ON " + std::string(kLoadStageSchema) +
      ".' || x.t || ' TO ' || " + who +
      " || CASE WHEN x.w THEN ' WITH GRANT OPTION' ELSE '' END FROM (" + store + " EXCEPT " +
      copies + ") x) y ORDER BY o");
  if (rc == kDbOk) rc = st.FetchAll(1, &statements);
  if (rc != kDbOk) {
    *error = DbFailure(*main, rc, "cannot read the privileges of the store's tables");
    return false;
  }
  for (const auto& row : statements) {
    if (!ExecSql(main, row[0], error)) return false;
  }
  for (const std::string& t : tables_) {
    if (!ExecSql(main, "DROP TABLE public." + t, error) ||
        !ExecSql(main, "ALTER TABLE " + StageName(t) + " SET SCHEMA public", error))
      return false;
  }
  return ExecSql(main, std::string("DROP SCHEMA ") + kLoadStageSchema, error);
}

bool StagedLoad::Discard(std::string* why) {
  for (auto& s : logons_) {
    if (s->transaction) dbcRollback(&s->logon);
    s->transaction = false;
  }
  // Copies committed already are dropped with the schema (only ever the
  // load's own: a schema of that name that no load made stays).
  bool dropped = false;
  *why = "no logon was left";
  for (auto& s : logons_) {
    bool foreign = false;
    if (s->open && DropLoadStage(&s->logon, &foreign, why)) {
      dropped = true;
      break;
    }
  }
  for (auto& s : logons_) {
    if (s->open) dbcLogoff(&s->logon);
  }
  logons_.clear();
  return dropped;
}

void StagedLoad::End(bool committed, std::vector<std::string>* notes) {
  if (!active()) return;
  std::string why;
  if (committed) {
    // PutInPlace dropped the schema in the load's transaction.
    for (auto& s : logons_) dbcLogoff(&s->logon);
    logons_.clear();
  } else if (!Discard(&why)) {
    notes->push_back(std::string("the tables of the failed load stay in the schema ") +
                     kLoadStageSchema + " until the next load: " + why);
  }
}

}  // namespace korvex_store
