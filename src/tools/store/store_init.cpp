// korvex-store init.
#include "store_init.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "korvex/gsldp.h"
#include "korvex/gslsbsc.h"
#include "korvex/gslu.h"
#include "korvex/gsludes.h"
#include "korvex/os_process.h"
#include "korvex/sgsluhome.h"
#include "platform/charset.h"
#include "platform/dbclient.h"
#include "store_registry.h"
#include "store_roles.h"
#include "store_rows.h"
#include "store_schema.h"
#include "store_sql.h"
#include "store_values.h"

namespace korvex_store {
namespace {

// Random bytes of the role password (written as twice as many hex digits).
constexpr size_t kRolePasswordBytes = 16;

constexpr char kSubschemaDn[] = "cn=subschemasubentry";
constexpr char kCatalogsDn[] = "cn=catalogs";

// A text that is wiped when it goes out of scope.
struct SecretText {
  std::string text;
  ~SecretText() { explicit_bzero(text.data(), text.size()); }
};

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// A usable DES key: the one configured (*keyNote then says where it is, for
// the end of a successful init), or a new key file of the user's when no
// place holds one (never over an existing one: stores enciphered with it
// would become unreadable; *notes says so at once, whatever init does next).
bool EnsureKey(std::vector<std::string>* notes, std::string* keyNote, std::string* error) {
  GsluuDesKeyPlace place;
  std::string problem;
  if (gsluuDesKeyOrigin(&place, &problem) == GSL_SUCCESS) {
    const std::string where = place.kind == GsluuDesKeyKind::kSetting
                                  ? "of the setting " + place.path
                                  : "in " + place.path;
    *keyNote = "the role row is enciphered with the DES key " + where +
               "; a backup of the store is of no use without that key";
    return true;
  }
  if (!place.path.empty()) {
    *error = "the DES key is unusable: " + problem;
    return false;
  }
  std::string path;
  if (gsluuDesCreateKeyFile(&path, &problem) != GSL_SUCCESS) {
    *error = "cannot create the DES key file: " + problem;
    return false;
  }
  notes->push_back("created the DES key file " + path +
                   " (no key was configured); a backup of the store is of no use without it");
  return true;
}

bool Encipher(const std::string& plain, std::string* cipher, std::string* error) {
  GsluContext* ctx = gsluResolveContext(nullptr);
  const uint32_t size = gsluuDesOutputSize(static_cast<uint32_t>(plain.size()), kGsluuDesEncipher);
  std::string out(size, '\0');
  uint32_t length = 0;
  const gslstatus st =
      gsluuDesCipher(plain.data(), static_cast<uint32_t>(plain.size()), out.data(), size, &length,
                     kGsluuDesEncipher, ctx != nullptr ? ctx->internalLanguage : nullptr,
                     ctx != nullptr ? ctx->charsetContext : nullptr);
  if (st != GSL_SUCCESS) {
    std::string problem;
    gsluuDesKeyProblem(&problem);
    *error = "cannot encipher the role credentials" + (problem.empty() ? "" : ": " + problem);
    return false;
  }
  out.resize(length);
  *cipher = std::move(out);
  return true;
}

bool RandomPassword(SecretText* password, std::string* error) {
  unsigned char bytes[kRolePasswordBytes];
  if (!osRandomBytes(bytes, sizeof bytes)) {
    *error = std::string("no random bytes for the role password: ") + std::strerror(errno);
    return false;
  }
  password->text.assign(2 * sizeof bytes + 1, '\0');
  charsetToHex(bytes, sizeof bytes, password->text.data(), password->text.size());
  password->text.pop_back();
  explicit_bzero(bytes, sizeof bytes);
  return true;
}

// One system entry: its DN and (name, value) pairs.
struct SystemEntry {
  int32_t id;
  std::string dn;
  std::vector<std::pair<std::string, std::string>> values;
};

bool StoreSystemEntry(StoreRegistry* registry, RowWriter* writer, const SystemEntry& e,
                      std::string* error) {
  std::string ndn;
  if (e.id != kRootEntryId) {
    if (const gslstatus st = NormalizeDn(registry, e.dn, &ndn); st != GSL_SUCCESS) {
      *error = "the DN " + Quoted(e.dn) + " does not normalize (" + StatusText(st) + ")";
      return false;
    }
  }
  StoredEntry entry;
  entry.id = e.id;
  entry.dn = e.id == kRootEntryId ? kStoreRootRdn : e.dn;
  if (!TreeForm(ndn, &entry.rdn, &entry.parentDn)) {
    *error = "the DN " + Quoted(e.dn) + " cannot be split";
    return false;
  }
  for (const auto& [name, value] : e.values) {
    StoredValue v;
    std::string problem;
    if (!PrepareSystemValue(registry, ndn, name, value, &v, &problem)) {
      *error = "entry " + Quoted(e.dn) + ": " + problem;
      return false;
    }
    entry.values.push_back(std::move(v));
  }
  return writer->AddEntry(entry, error);
}

bool StoreSystemEntries(StoreRegistry* registry, RowWriter* writer,
                        const std::vector<std::string>& suffixes,
                        const std::vector<SchemaDefinition>& definitions, std::string* error) {
  SystemEntry root{kRootEntryId, "", {{"objectclass", "top"}}};
  for (const std::string& s : suffixes) root.values.emplace_back("namingcontexts", s);
  root.values.emplace_back("subschemasubentry", kSubschemaDn);

  SystemEntry subschema{kSubschemaEntryId, kSubschemaDn,
                        {{"objectclass", "top"}, {"objectclass", "subschema"},
                         {"cn", "subschemasubentry"}}};
  for (const SchemaDefinition& d : definitions) subschema.values.emplace_back(d.kind, d.text);

  SystemEntry catalogs{kCatalogsEntryId, kCatalogsDn,
                       {{"objectclass", "top"}, {"objectclass", "krvxcatalog"}, {"cn", "catalogs"}}};
  for (const std::string& name : registry->catalogs())
    catalogs.values.emplace_back("krvxindexedattribute", name);

  const std::vector<SystemEntry> config = {
      {kFirstConfigEntryId, "cn=subconfigsubentry",
       {{"objectclass", "top"}, {"objectclass", "applicationprocess"}, {"cn", "subconfigsubentry"}}},
      {kFirstConfigEntryId + 1, "cn=zrdldapd,cn=subconfigsubentry",
       {{"objectclass", "top"}, {"objectclass", "applicationprocess"}, {"cn", "zrdldapd"}}},
      // The server's defaults; no wallet password is stored.
      {kFirstConfigEntryId + 2, "cn=configset0,cn=zrdldapd,cn=subconfigsubentry",
       {{"objectclass", "top"},
        {"objectclass", "krvxconfigset"},
        {"cn", "configset0"},
        {"krvxdebuglevel", "0"},
        {"krvxmaxcc", "10"},
        {"krvxserverprocs", "2"},
        {"krvxsslenable", "0"},
        {"krvxsslauthentication", "1"},
        {"krvxsslport", "636"}}},
  };
  if (!StoreSystemEntry(registry, writer, root, error) ||
      !StoreSystemEntry(registry, writer, subschema, error) ||
      !StoreSystemEntry(registry, writer, catalogs, error))
    return false;
  for (const SystemEntry& e : config) {
    if (!StoreSystemEntry(registry, writer, e, error)) return false;
  }
  return true;
}

bool InsertRoleRow(DbLogon* logon, const std::string& key0, const std::string& key1,
                   std::string* error) {
  SqlStatement st(logon);
  DbRc rc = st.Parse("INSERT INTO system.vmq_instance (roleid, key0, key1) VALUES (:roleid, :key0, :key1)");
  if (rc == kDbOk) rc = st.BindText(":roleid", kConnectServerRole);
  if (rc == kDbOk) rc = st.BindText(":key0", key0);
  if (rc == kDbOk) rc = st.BindText(":key1", key1);
  if (rc == kDbOk) rc = st.Execute();
  if (rc == kDbOk) return true;
  *error = DbFailure(*logon, rc, "cannot store the role row");
  return false;
}

// Page size of a new SQLite store.  At the engine's default of 4 KB a row
// of a WITHOUT ROWID table keeps at most about 1 KB in its page and the rest
// in overflow pages of its own, so the 1-2 KB binary values and long texts
// of a directory leave most of the binary value table's pages empty (a
// third used); at 16 KB they stay in their page, and a load writes and
// syncs fewer bytes.
constexpr int kSqliteStorePageSize = 16384;

// Sets the journal mode; the engine answers with the mode it is in, which
// stays the old one when it cannot change.
bool SetJournalMode(DbLogon* logon, const std::string& mode, std::string* error) {
  SqlStatement st(logon);
  std::vector<std::vector<std::string>> rows;
  DbRc rc = st.Parse("PRAGMA journal_mode = " + mode);
  if (rc == kDbOk) rc = st.FetchAll(1, &rows);
  if (rc != kDbOk) {
    *error = DbFailure(*logon, rc, "cannot set the journal mode of the new store");
    return false;
  }
  if (rows.size() == 1 && rows[0][0] == mode) return true;
  *error = "cannot set the journal mode of the new store to " + mode +
           " (is another program using the file?)";
  return false;
}

// A new SQLite file gets kSqliteStorePageSize.  The logon has put it in WAL
// mode, where the page size is fixed, so the empty file is rebuilt once in
// rollback mode (VACUUM, atomic) and put back in WAL mode.  A file with
// pages of its own (a store being replaced, or another database) keeps its
// page size: rebuilding it would cost a copy of all it holds.
bool ChooseSqlitePageSize(DbLogon* logon, std::string* error) {
  int64_t pages = 0;
  int64_t size = 0;
  bool found = false;
  if (!QueryInt(logon, "PRAGMA page_count", {}, &pages, &found, error) ||
      !QueryInt(logon, "PRAGMA page_size", {}, &size, &found, error))
    return false;
  if (pages > 1 || size == kSqliteStorePageSize) return true;
  return SetJournalMode(logon, "delete", error) &&
         ExecSql(logon, "PRAGMA page_size = " + std::to_string(kSqliteStorePageSize), error) &&
         ExecSql(logon, "VACUUM", error) && SetJournalMode(logon, "wal", error);
}

// Everything inside the transaction.
bool Populate(DbLogon* logon, const InitOptions& options, const std::string& loginRole,
              StoreRegistry* registry, const std::vector<SchemaDefinition>& definitions,
              const std::vector<std::string>& suffixes, const std::string& key0,
              const std::string& key1, std::string* error) {
  if (options.force && !DropStoreSchema(logon, error)) return false;
  if (!CreateStoreSchema(logon, registry->catalogs(), error)) return false;
  if (!InsertRoleRow(logon, key0, key1, error)) return false;
  const bool sqlite = dbcEngine(logon) != DbEngine::kPostgres;
  {
    // SQLite: the entries with their packs, then the triggers that keep them.
    RowWriter writer(logon);
    if (!writer.Open(registry->catalogs(), error, {}, sqlite) ||
        !StoreSystemEntries(registry, &writer, suffixes, definitions, error) ||
        !writer.Close(error))
      return false;
  }
  if (sqlite) return CreatePackTriggers(logon, error);
  return GrantStorePrivileges(logon, registry->catalogs(), loginRole, error);
}

}  // namespace

std::string CatalogName(const std::string& value, std::string* problem) {
  const size_t begin = value.find_first_not_of(" \t");
  const size_t end = value.find_last_not_of(" \t");
  std::string name = begin == std::string::npos ? "" : value.substr(begin, end - begin + 1);
  for (char& c : name) c = static_cast<char>(charsetAsciiLower(static_cast<unsigned char>(c)));
  *problem = CatalogNameProblem(name);
  return problem->empty() ? name : "";
}

bool RunInit(const InitOptions& options, std::vector<std::string>* notes, std::string* error) {
  const std::string loginRole = options.loginRole.empty() ? kStoreCommonUser : options.loginRole;
  if (const std::string problem = LoginRoleProblem(loginRole); !problem.empty()) {
    *error = "--login-role " + Quoted(options.loginRole) + ": " + problem;
    return false;
  }
  if (dbcEngineOf(options.connect) != DbEngine::kPostgres &&
      (!options.loginRole.empty() || options.resetPassword)) {
    *error = "--login-role and --reset-password are for PostgreSQL stores (SQLite has no roles)";
    return false;
  }
  // The schema: the default file, then the extra files, in order.
  std::string defaultSchema;
  if (!sgsluHomePath(kDefaultSchemaFile, &defaultSchema)) {
    *error = "cannot find the installation folder of the default schema (set KORVEX_HOME)";
    return false;
  }
  // Definitions of one identifier in several files become one (the last);
  // OpenLDAP's files may be given in any of their forms.
  std::vector<SchemaDefinition> definitions;
  SchemaFileReader reader;
  if (!reader.Read(defaultSchema, &definitions, error)) return false;
  for (const std::string& file : options.schemaFiles) {
    if (!reader.Read(file, &definitions, error)) return false;
  }
  if (!MergeSchemaDefinitions(&definitions, error)) return false;
  notes->insert(notes->end(), reader.notes().begin(), reader.notes().end());
  StoreRegistry registry;
  if (!registry.Build(definitions, error)) return false;

  // Catalogs: plain identifiers naming text attribute types of the schema.
  std::vector<std::string> catalogs = DefaultCatalogs();
  for (const std::string& value : options.catalogs) {
    std::string problem;
    const std::string name = CatalogName(value, &problem);
    if (name.empty()) {
      *error = "--catalog " + Quoted(value) + ": " + problem;
      return false;
    }
    catalogs.push_back(name);
  }
  for (const std::string& name : catalogs) {
    int32_t binary = 0;
    if (registry.Find(name) == nullptr) {
      *error = "--catalog " + Quoted(name) + ": not an attribute type of the schema";
      return false;
    }
    gslScmIsAttrBinary(registry.backend(), nullptr, name.c_str(), &binary);
    if (binary != 0) {
      *error = "--catalog " + Quoted(name) + ": values of a binary attribute are not catalogued";
      return false;
    }
  }
  registry.SetCatalogs(catalogs);

  // Naming contexts, each once.
  std::vector<std::string> suffixes;
  std::set<std::string> seen;
  for (const std::string& s : options.suffixes) {
    std::string ndn;
    const gslstatus st = NormalizeDn(&registry, s, &ndn);
    if (st != GSL_SUCCESS || ndn.empty()) {
      *error = "--suffix " + Quoted(s) + ": " + (st != GSL_SUCCESS ? StatusText(st) : "the root is no suffix");
      return false;
    }
    if (seen.insert(ndn).second) suffixes.push_back(s);
  }

  // The role row, enciphered before the store is touched.
  std::string keyNote;
  if (!EnsureKey(notes, &keyNote, error)) return false;
  SecretText password;
  std::string key0;
  std::string key1;
  if (!RandomPassword(&password, error) || !Encipher(kDirectoryRole, &key0, error) ||
      !Encipher(password.text, &key1, error))
    return false;

  DbLogon logon{};
  if (!AdminLogon(&logon, options.connect, true, error)) return false;
  bool ok = true;
  bool present = false;
  ok = StoreHasSchema(&logon, &present, error);
  if (ok && present && !options.force) {
    *error = "the store already holds a directory; --force replaces it (and every entry in it)";
    ok = false;
  }
  if (ok && dbcEngine(&logon) == DbEngine::kPostgres)
    ok = PrepareRoles(&logon, RoleOptions{options.connect, loginRole, options.resetPassword},
                      notes, error);
  if (ok && !present && dbcEngine(&logon) == DbEngine::kSqlite)
    ok = ChooseSqlitePageSize(&logon, error);
  if (ok) {
    if (const DbRc rc = dbcBegin(&logon); rc != kDbOk) {
      *error = DbFailure(logon, rc, "cannot start a transaction");
      ok = false;
    } else {
      ok = Populate(&logon, options, loginRole, &registry, definitions, suffixes, key0, key1,
                    error);
      const DbRc end = ok ? dbcCommit(&logon) : dbcRollback(&logon);
      if (ok && end != kDbOk) {
        *error = DbFailure(logon, end, "cannot commit the new store");
        ok = false;
      }
    }
  }
  const bool postgres = dbcEngine(&logon) == DbEngine::kPostgres;
  dbcLogoff(&logon);
  if (!ok) return false;
  if (!keyNote.empty()) notes->push_back(keyNote);
  if (postgres) {
    notes->push_back(loginRole == kStoreCommonUser
                         ? "exports log on as the login role " + loginRole +
                               ": leave user= out of their connect string (or give user=" +
                               loginRole + ")"
                         : "exports log on as the login role " + loginRole + ": give user=" +
                               loginRole + " in their connect string");
  }
  std::string catalogList;
  for (const std::string& name : registry.catalogs()) catalogList += (catalogList.empty() ? "" : ", ") + name;
  notes->push_back("initialised the store: " + std::to_string(definitions.size()) +
                   " schema definitions; catalogs: " + catalogList);
  return true;
}

}  // namespace korvex_store
