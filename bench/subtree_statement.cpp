// The subtree statement of a whole-directory export, outside the export: the
// end-to-end script (bench/export-vs-slapcat) times it on its own to tell the
// database's share of an export from the tool's.
//
//   subtree_statement show CONNECT
//       prints one JSON object: the statement as the database client sends it
//       to the store's engine ("sql"), its placeholders in the order of the
//       engine's parameters ("parameters") and the values they are bound to
//       ("binds") for a subtree search from the store's one user suffix;
//   subtree_statement step CONNECT FILE
//       runs it through the database client as the export's reader does (one
//       read snapshot, arrays of kStoreFetchRows rows into fixed column
//       buffers) and writes naive LDIF to FILE: "name: value" for every row, a
//       "dn:" line for the entry's DN row, no base64, no binary values, no
//       folding; prints the counts of rows and entries.
//
// CONNECT is what korvex-export takes: sqlite:PATH, a path, or a libpq string.
// The statement and its binds come from the library's filter translation, as
// the export's reader gets them: the filter objectclass=*, subtree scope, all
// user and operational values (LDIF mode).  So the figures follow the
// library when its statement changes.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/gsldp.h"
#include "korvex/gsldr.h"
#include "korvex/gslsfbe.h"
#include "korvex/gslsffi.h"
#include "korvex/store_layout.h"
#include "platform/dbclient.h"
#include "platform/sqldialect.h"

namespace {

// The export's filter.
constexpr char kExportFilter[] = "objectclass=*";

// Finds the store's user suffixes: entries of the user range directly below
// the root.  Two are fetched so that more than one can be refused.
constexpr char kSuffixQuery[] =
    "SELECT rdn FROM ct_dn WHERE parentdn = ' ,' AND entryid >= :firstUser ORDER BY entryid";
constexpr uint32_t kSuffixRowsFetched = 2;

// The export reads entries from the configuration range up and skips the
// system ones when it writes; the statement is bound the same way.
constexpr int32_t kEntryThreshold = 1000;

// The name of the row that carries the entry's DN as it was written.
constexpr char kDnAttribute[] = "krvxentrydn";

// Output is written in large blocks: one write call per MiB, not per line.
constexpr size_t kOutputBufferBytes = 1 << 20;

// The statement of a subtree search from the base, in the store layer's
// dialect, and the text values it is bound to (placeholder, value) besides
// :entryThreshold.
struct Statement {
  std::string sql;
  std::vector<std::pair<std::string, std::string>> binds;
};

int Fail(const std::string& why) {
  std::fprintf(stderr, "subtree_statement: %s\n", why.c_str());
  return 1;
}

std::string ClientError(const DbLogon& logon, DbRc rc) {
  char text[kDbErrorTextSize];
  dbcErrorText(&logon, rc, text, sizeof text);
  return std::string(text) + " (" + std::to_string(rc) + ")";
}

// Closes the cursor and logs off on every path out.
struct Session {
  DbLogon logon{};
  DbCursor cursor{};
  ~Session() {
    if (cursor.statement != nullptr) dbcClose(&cursor);
    if (logon.session != nullptr) dbcLogoff(&logon);
  }
};

struct FilterDeleter {
  void operator()(Filter* f) const { gslffiDFilterFree(f); }
};

// Builds the statement of a subtree search from the top-level entry whose
// normalized RDN is suffix, as the subtree fetch does: the base DN, and the
// reversed base followed by ",%" (a one-RDN DN reads the same reversed).
bool BuildStatement(const std::string& suffix, Statement* out, std::string* error) {
  std::unique_ptr<Filter, FilterDeleter> filter(gslfsfAStr2Filter(kExportFilter));
  if (filter == nullptr) {
    *error = std::string("cannot parse the filter ") + kExportFilter;
    return false;
  }
  // The objectclass shortcut reads neither the schema nor a catalog, so an
  // empty backend serves.
  auto connection = std::make_unique<StoreConnection>();
  Backend backend{};
  const std::string pattern = suffix + ",%";
  char sql[kFilterSqlSize];
  const gslstatus st =
      gsldra_filter2Sql(connection.get(), &backend, filter.get(), NO_ATTR_LIST, suffix.c_str(),
                        pattern.c_str(), kFilterScopeSubtree, sql, 0, 0);
  if (st != GSL_SUCCESS) {
    *error = "the filter translation failed with status " + std::to_string(st);
    return false;
  }
  out->sql = sql;
  out->binds = {{":bdn", connection->bdnValue},
                {":rdn", connection->rdnValue},
                {":pdn", connection->pdnValue}};
  for (int32_t i = 0; i < connection->bindCount; ++i)
    out->binds.emplace_back(connection->bindTable[i].name, connection->bindTable[i].value);
  return true;
}

// Finds the store's one user suffix and builds the statement from it.
bool FindSuffix(Session* s, Statement* statement, std::string* error) {
  DbCursor& cur = s->cursor;
  char rdns[kSuffixRowsFetched][kStoreDnValueSize];
  int16_t ind[kSuffixRowsFetched];
  int32_t firstUser = kFirstUserEntryId;
  DbRc rc = dbcOpen(&cur, &s->logon);
  if (rc == kDbOk) rc = dbcParse(&cur, kSuffixQuery, -1, false);
  if (rc == kDbOk) rc = dbcBindByName(&cur, ":firstUser", &firstUser, sizeof firstUser, kDbTypeInt);
  if (rc == kDbOk) rc = dbcDefine(&cur, 1, rdns, kStoreDnValueSize, kDbTypeText, ind);
  if (rc == kDbOk) rc = dbcExecuteFetch(&cur, kSuffixRowsFetched);
  if (rc != kDbOk && rc != kDbNoData) {
    *error = "cannot read the suffix from ct_dn: " + ClientError(s->logon, rc);
    return false;
  }
  const uint32_t found = cur.rowsProcessed;
  dbcClose(&cur);
  if (found != 1) {
    *error = found == 0 ? "the store holds no user entry below the root"
                        : "the store holds more than one suffix; the benchmark expects one";
    return false;
  }
  return BuildStatement(rdns[0], statement, error);
}

bool Connect(Session* s, const char* connect, std::string* error) {
  // The connect string names the user (the script passes an administrator's
  // string for PostgreSQL); SQLite has none.
  if (DbRc rc = dbcLogon(&s->logon, "", "", connect); rc != kDbOk) {
    *error = "cannot log on: " + ClientError(s->logon, rc);
    return false;
  }
  return true;
}

void PutJsonString(std::string_view text, std::string* out) {
  *out += '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      *out += esc;
    } else {
      *out += static_cast<char>(c);
    }
  }
  *out += '"';
}

int Show(const char* connect) {
  Session s;
  std::string error;
  Statement statement;
  if (!Connect(&s, connect, &error) || !FindSuffix(&s, &statement, &error)) return Fail(error);
  const SqlDialect dialect = dbcEngine(&s.logon) == DbEngine::kPostgres ? SqlDialect::kPostgres
                                                                        : SqlDialect::kSqlite;
  SqlTranslation sql;
  if (!sqlTranslate(statement.sql, dialect, &sql, &error)) return Fail("translation: " + error);
  std::string out = "{\"engine\": ";
  PutJsonString(dialect == SqlDialect::kPostgres ? "postgresql" : "sqlite", &out);
  out += ", \"sql\": ";
  PutJsonString(sql.text, &out);
  out += ", \"parameters\": [";
  for (size_t i = 0; i < sql.parameters.size(); ++i) {
    if (i > 0) out += ", ";
    PutJsonString(sql.parameters[i], &out);
  }
  // Bind names without their colon, in lower case, as the parameters list has them.
  out += "], \"binds\": {";
  for (const auto& [name, value] : statement.binds) {
    std::string key = name.substr(1);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    PutJsonString(key, &out);
    out += ": ";
    PutJsonString(value, &out);
    out += ", ";
  }
  out += "\"entrythreshold\": " + std::to_string(kEntryThreshold) + "}}\n";
  std::fputs(out.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : Fail("cannot write to standard output");
}

// Writes one naive LDIF line; false on a write error.
bool PutLine(std::FILE* f, std::string_view name, std::string_view value) {
  return std::fwrite(name.data(), 1, name.size(), f) == name.size() && std::fputs(": ", f) >= 0 &&
         std::fwrite(value.data(), 1, value.size(), f) == value.size() && std::fputc('\n', f) != EOF;
}

int Step(const char* connect, const char* path) {
  Session s;
  std::string error;
  Statement statement;
  if (!Connect(&s, connect, &error) || !FindSuffix(&s, &statement, &error)) return Fail(error);

  // The column buffers of the store layer: one array of kStoreFetchRows rows.
  static int32_t ids[kStoreFetchRows];
  static char names[kStoreFetchRows][kStoreAttrNameSize];
  static char values[kStoreFetchRows][kStoreValueSize];
  static uint16_t nameLen[kStoreFetchRows], valueLen[kStoreFetchRows];
  int32_t threshold = kEntryThreshold;

  DbCursor& cur = s.cursor;
  DbRc rc = dbcBeginSnapshot(&s.logon);
  if (rc == kDbOk) rc = dbcOpen(&cur, &s.logon);
  if (rc == kDbOk) rc = dbcParse(&cur, statement.sql.c_str(), -1, true);
  for (const auto& [name, value] : statement.binds) {
    if (rc == kDbOk) rc = dbcBindByName(&cur, name.c_str(), value.c_str(), -1, kDbTypeText);
  }
  if (rc == kDbOk) rc = dbcBindByName(&cur, ":entryThreshold", &threshold, sizeof threshold, kDbTypeInt);
  if (rc == kDbOk) rc = dbcDefine(&cur, 1, ids, sizeof ids[0], kDbTypeInt);
  if (rc == kDbOk) rc = dbcDefine(&cur, 2, names, kStoreAttrNameSize, kDbTypeText, nullptr, nameLen);
  if (rc == kDbOk) rc = dbcDefine(&cur, 3, values, kStoreValueSize, kDbTypeText, nullptr, valueLen);
  if (rc != kDbOk) return Fail("cannot prepare the statement: " + ClientError(s.logon, rc));

  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return Fail(std::string("cannot create ") + path + ": " + std::strerror(errno));
  static char buffer[kOutputBufferBytes];
  std::setvbuf(f, buffer, _IOFBF, sizeof buffer);

  uint64_t rows = 0, entries = 0;
  int32_t current = -1;
  bool writeOk = true;
  uint32_t before = 0;
  rc = dbcExecuteFetch(&cur, kStoreFetchRows);
  while ((rc == kDbOk || rc == kDbNoData) && writeOk) {
    const uint32_t got = cur.rowsProcessed - before;
    before = cur.rowsProcessed;
    for (uint32_t i = 0; i < got && writeOk; ++i) {
      if (ids[i] != current) {
        if (current != -1) writeOk = std::fputc('\n', f) != EOF;
        current = ids[i];
        ++entries;
      }
      const std::string_view name(names[i], nameLen[i]);
      const std::string_view value(values[i], valueLen[i]);
      writeOk = writeOk && PutLine(f, name == kDnAttribute ? "dn" : name, value);
    }
    rows += got;
    if (rc == kDbNoData) break;
    rc = dbcFetch(&cur, kStoreFetchRows);
  }
  if (writeOk && entries > 0) writeOk = std::fputc('\n', f) != EOF;
  const bool closeOk = std::fclose(f) == 0;
  if (rc != kDbNoData && rc != kDbOk) {
    std::remove(path);
    return Fail("fetch failed after " + std::to_string(rows) + " rows: " + ClientError(s.logon, rc));
  }
  if (!writeOk || !closeOk) {
    std::remove(path);
    return Fail(std::string("cannot write ") + path);
  }
  dbcCommit(&s.logon);
  std::printf("%llu rows, %llu entries\n", static_cast<unsigned long long>(rows),
              static_cast<unsigned long long>(entries));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "show") == 0) return Show(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "step") == 0) return Step(argv[2], argv[3]);
  std::fprintf(stderr, "usage: subtree_statement show CONNECT\n"
                       "       subtree_statement step CONNECT FILE\n");
  return 2;
}
