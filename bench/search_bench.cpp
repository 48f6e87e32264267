// The store search as the export runs it: a subtree search of every entry
// below the base through gsldpSearchStart, batch after batch, inside one
// read-only snapshot, with the entries of each batch freed as the writer
// frees them.  The data is made here with korvex-store (init and load of a
// generated LDIF file of people: about fourteen rows an entry, one entry in
// a hundred with a photograph), so nothing large is kept in the source tree.
// Reported per engine: entries per second, and the process's resident size
// after the search and its peak during the searches (the data is made first,
// and the peak is reset before the search).
//
//   search_bench [--entries=N] [--pg=CONNECT] [google benchmark flags]
// N defaults to 100,000.  PostgreSQL runs with --pg or KORVEX_TEST_PG (the
// bench makes and drops a database korvex_search_bench on that server) and
// is skipped otherwise.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/gsldf.h"
#include "korvex/gsldp.h"
#include "korvex/gsldr.h"
#include "korvex/gslsbsc.h"
#include "korvex/gslsffi.h"
#include "korvex/gslsfsch.h"
#include "korvex/gslu.h"
#include "korvex/gsluh.h"
#include "korvex/sgsluhome.h"
#include "platform/dbclient.h"
#include "store_init.h"
#include "store_load.h"
#include "store_registry.h"

namespace {

constexpr int kDefaultEntries = 100000;
constexpr int kPhotoEvery = 100;       // entries with a binary value
constexpr size_t kPhotoBytes = 20000;  // read in pieces, in a buffer that grows once
constexpr char kBenchDatabase[] = "korvex_search_bench";
// Settings the store tool and the connect need when the environment gives none.
constexpr char kBenchDesKey[] = "0123456789ABCDEF";
constexpr char kBenchCommonPassword[] = "korvex-bench-common";

int g_entries = kDefaultEntries;
std::string g_pgConnect;

// A field of /proc/self/status in kB (VmRSS: resident now; VmHWM: the peak
// since the last ResetPeakRss, so that the peak of the search is not that of
// making the data), or -1.
long StatusKb(const char* field) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  const size_t n = std::strlen(field);
  long kb = -1;
  char line[256];
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
      kb = std::atol(line + n + 1);
      break;
    }
  }
  std::fclose(f);
  return kb;
}

void ResetPeakRss() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return;
  std::fputs("5", f);
  std::fclose(f);
}

std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::string GeneratedLdif(int entries) {
  std::ostringstream out;
  out << "dn: o=Bench\nobjectClass: organization\no: Bench\n\n"
      << "dn: ou=People,o=Bench\nobjectClass: organizationalUnit\nou: People\n\n";
  std::string photo(kPhotoBytes, '\0');
  for (size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>((i * 131 + 7) & 0xff);
  const std::string photoText = Base64(photo);
  for (int i = 0; i < entries; ++i) {
    out << "dn: uid=user" << i << ",ou=People,o=Bench\n"
        << "objectClass: top\nobjectClass: person\nobjectClass: organizationalPerson\n"
        << "objectClass: inetOrgPerson\n"
        << "uid: user" << i << "\ncn: User Number " << i << "\nsn: Number" << i
        << "\ngivenName: User\nmail: user" << i << "@bench.example\n"
        << "telephoneNumber: +1 555 " << (1000000 + i) << "\n"
        << "title: Engineer\nl: Springfield\ndescription: generated entry " << i << "\n";
    if (i % kPhotoEvery == 0) out << "jpegPhoto:: " << photoText << "\n";
    out << "\n";
  }
  return out.str();
}

// The connect string of database name on the server of base: a later
// dbname keyword (or URI parameter) wins over the one base holds.
std::string PgConnectFor(const std::string& base, const std::string& name) {
  if (base.find("://") == std::string::npos) return base + " dbname=" + name;
  return base + (base.find('?') == std::string::npos ? "?" : "&") + "dbname=" + name;
}

// One store with its data, the registry the search reads it with and a
// library connection.
class BenchStore {
 public:
  ~BenchStore() {
    if (store_ != nullptr) gsdsiDisconnect(store_);
    if (indexHash_ != nullptr) gsluhaDestroyStrHash(nullptr, indexHash_);
    if (AttributeTypeDef* pseudo =
            gslGetAttrFromSchema(registry_.backend(), "", kEntryDnAttribute)) {
      gsluheRemoveStr(registry_.backend()->attributeHash, kEntryDnAttribute);
      gslsbscFreeAttribute(nullptr, pseudo);
    }
  }

  bool Make(const std::string& connect, std::string* error) {
    korvex_store::InitOptions init;
    init.connect = connect;
    init.force = true;
    std::vector<std::string> notes;
    if (!korvex_store::RunInit(init, &notes, error)) return false;
    korvex_store::LoadOptions load;
    load.connect = connect;
    std::istringstream in(GeneratedLdif(g_entries));
    korvex_store::LoadSummary summary;
    if (!korvex_store::RunLoad(load, in, &summary, error)) return false;

    std::vector<korvex_store::SchemaDefinition> definitions;
    std::string schemaPath;
    if (!sgsluHomePath(korvex_store::kDefaultSchemaFile, &schemaPath)) {
      *error = "cannot find the default schema (set KORVEX_HOME)";
      return false;
    }
    if (!korvex_store::ReadSchemaFile(schemaPath, &definitions, error) ||
        !registry_.Build(definitions, error))
      return false;
    Backend* b = registry_.backend();
    if (gslfshJAddSchemaPseudoEntries(nullptr, b->attributeHash) != GSL_SUCCESS ||
        gsluhcCreateStrHash(nullptr, 0, &indexHash_) != GSL_SUCCESS) {
      *error = "cannot make the registry";
      return false;
    }
    for (const std::string& name : korvex_store::DefaultCatalogs()) {
      names_.push_back(name);
      gsluhbInsertStr(indexHash_, names_.back().c_str(), nullptr);
    }
    b->indexHash = indexHash_;

    ConnectParams params{};
    std::strcpy(params.roleName, kConnectServerRole);
    // The search runs as the store's login role, as the export's does (the
    // server's connect string names its superuser).
    std::string login = connect;
    if (dbcEngineOf(connect) == DbEngine::kPostgres) {
      login += connect.find("://") == std::string::npos ? " user="
               : connect.find('?') == std::string::npos ? "?user="
                                                         : "&user=";
      login += kStoreCommonUser;
    }
    if (login.size() >= sizeof params.connectString) {
      *error = "connect string too long";
      return false;
    }
    std::memcpy(params.connectString, login.data(), login.size());
    const gslstatus st = gsdsiConnect(&params, &store_);
    if (st != GSL_SUCCESS) {
      *error = "gsdsiConnect: " + std::to_string(st);
      return false;
    }
    return true;
  }

  StoreConnection* store() { return store_; }
  Backend* backend() { return registry_.backend(); }

 private:
  korvex_store::StoreRegistry registry_;
  LhtStrTable* indexHash_ = nullptr;
  std::deque<std::string> names_;
  StoreConnection* store_ = nullptr;
};

// Searches the whole subtree as the export's reader does; the entries read.
int64_t SearchAll(BenchStore* db, benchmark::State& state) {
  Filter* filter = gslfsfAStr2Filter("objectclass=*");
  int64_t entries = 0;
  if (gsldpBeginSnapshot(db->store()) != GSL_SUCCESS) {
    state.SkipWithError("cannot begin the snapshot");
    gslffiDFilterFree(filter);
    return 0;
  }
  char matched[kSearchMatchedDnSize];
  int32_t done = 1;
  do {
    int32_t limit = 0;
    Entry* batch = nullptr;
    const gslstatus st =
        gsldpSearchStart(db->store(), nullptr, db->backend(), "o=bench", kSearchScopeSubtree,
                         &limit, 0, filter, NO_ATTR_LIST, 0, &batch, matched, &done);
    if (st != GSL_SUCCESS) {
      state.SkipWithError(("search failed: " + std::to_string(st)).c_str());
      break;
    }
    for (const Entry* e = batch; e != nullptr; e = e->next) ++entries;
    gslfenCEntryListFree(batch);
  } while (done == 0);
  gsldpEndSnapshot(db->store());
  gslffiDFilterFree(filter);
  return entries;
}

void RunSearch(benchmark::State& state, const std::string& connect) {
  BenchStore db;
  std::string error;
  if (!db.Make(connect, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  int64_t entries = 0;
  ResetPeakRss();
  for (auto _ : state) entries += SearchAll(&db, state);
  state.counters["entries"] =
      static_cast<double>(entries) / static_cast<double>(state.iterations());
  state.counters["entries_per_s"] =
      benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kIsRate);
  state.counters["rss_kb"] = static_cast<double>(StatusKb("VmRSS"));
  state.counters["peak_rss_kb"] = static_cast<double>(StatusKb("VmHWM"));
}

void BM_SqliteSubtreeSearch(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "korvex-search-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    state.SkipWithError("cannot make a folder");
    return;
  }
  RunSearch(state, "sqlite:" + tmpl + "/bench.db");
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
}

void BM_PostgresSubtreeSearch(benchmark::State& state) {
  if (g_pgConnect.empty()) {
    state.SkipWithError("no PostgreSQL server (--pg or KORVEX_TEST_PG)");
    return;
  }
  DbLogon admin{};
  if (dbcLogon(&admin, "", "", g_pgConnect) != kDbOk) {
    state.SkipWithError(admin.errorText);
    return;
  }
  const std::string drop =
      std::string("DROP DATABASE IF EXISTS ") + kBenchDatabase + " WITH (FORCE)";
  dbcExecuteText(&admin, drop);
  if (dbcExecuteText(&admin, std::string("CREATE DATABASE ") + kBenchDatabase +
                                 " TEMPLATE template0 ENCODING 'UTF8' LOCALE 'C'") != kDbOk) {
    state.SkipWithError(admin.errorText);
    dbcLogoff(&admin);
    return;
  }
  RunSearch(state, PgConnectFor(g_pgConnect, kBenchDatabase));
  dbcExecuteText(&admin, drop);
  dbcLogoff(&admin);
}

BENCHMARK(BM_SqliteSubtreeSearch)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PostgresSubtreeSearch)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--pg=", 5) == 0) {
      g_pgConnect = argv[i] + 5;
    } else if (std::strncmp(argv[i], "--entries=", 10) == 0) {
      g_entries = std::atoi(argv[i] + 10);
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (g_pgConnect.empty()) {
    if (const char* env = std::getenv("KORVEX_TEST_PG")) g_pgConnect = env;
  }
  setenv("KORVEX_DES_KEY", kBenchDesKey, 0);
  setenv("KORVEX_COMMON_PASSWORD", kBenchCommonPassword, 0);
  GsluContext* ctx = nullptr;
  if (gsluinit(&ctx) != GSL_SUCCESS) {
    std::fprintf(stderr, "search_bench: the runtime context cannot be made\n");
    return 1;
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
