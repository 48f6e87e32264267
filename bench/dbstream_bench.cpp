// Streaming a large result through the database client: memory must stay
// flat however many rows come.  Each engine gets a table of a million rows
// shaped like ds_attrstore, which is then read in arrays of 100 rows inside a
// snapshot, as the export reads it.  Reported: rows per second, and the
// process's resident size (current and peak, from /proc and getrusage) after
// 100,000 and after 1,000,000 rows.  A bulk load of the same rows is timed
// too.
//
//   dbstream_bench [--pg=CONNECT] [google benchmark flags]
// PostgreSQL runs with --pg or KORVEX_TEST_PG, and is skipped otherwise.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dbclient.h"

namespace {

constexpr int kTotalRows = 1000000;
constexpr int kCheckpointRows = 100000;
constexpr int kArrayRows = 100;
constexpr int kValueWidth = 2000;  // the store's value column

std::string g_pgConnect;

long CurrentRssKb() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
  std::fclose(f);
  return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

std::string ErrorOf(const DbLogon& l) { return std::string(l.errorText, strnlen(l.errorText, sizeof l.errorText)); }

bool Check(benchmark::State& state, DbRc rc, const DbLogon& logon, const char* what) {
  if (rc == kDbOk) return true;
  state.SkipWithError((std::string(what) + ": " + ErrorOf(logon)).c_str());
  return false;
}

// Loads kTotalRows rows (entry id, attribute name, a 100-byte value) through
// the bulk path and returns false (with the state marked) on failure.
bool LoadRows(benchmark::State& state, DbLogon* logon, const char* textType) {
  if (!Check(state, dbcExecuteText(logon, "DROP TABLE IF EXISTS stream_rows"), *logon, "drop")) return false;
  const std::string ddl = std::string("CREATE TABLE stream_rows (entryid INTEGER, attrname ") + textType +
                          ", attrval " + textType + ")";
  if (!Check(state, dbcExecuteText(logon, ddl), *logon, "create")) return false;
  if (!Check(state, dbcBegin(logon), *logon, "begin")) return false;
  DbBulk bulk{};
  const std::vector<std::string_view> cols = {"entryid", "attrname", "attrval"};
  if (!Check(state, dbcBulkOpen(&bulk, logon, "stream_rows", cols), *logon, "bulk open")) return false;
  std::string value(100, 'v');
  for (int i = 0; i < kTotalRows; ++i) {
    const std::string id = std::to_string(i);
    value.replace(value.size() - id.size(), id.size(), id);
    const DbBulkValue row[] = {DbBulkValue::Int(i / 10), DbBulkValue::Text(i % 2 ? "cn" : "objectclass"),
                               DbBulkValue::Text(value)};
    if (!Check(state, dbcBulkAdd(&bulk, row), *logon, "bulk add")) return false;
  }
  if (!Check(state, dbcBulkClose(&bulk), *logon, "bulk close")) return false;
  return Check(state, dbcCommit(logon), *logon, "commit");
}

void Stream(benchmark::State& state, DbLogon* logon) {
  static int32_t ids[kArrayRows];
  static char names[kArrayRows][50];
  static char values[kArrayRows][kValueWidth];
  static int16_t nameInd[kArrayRows], valueInd[kArrayRows];
  static uint16_t nameLen[kArrayRows], valueLen[kArrayRows];
  long rss100k = 0, peak100k = 0;
  uint64_t rows = 0;
  if (!Check(state, dbcBeginSnapshot(logon), *logon, "snapshot")) return;
  for (auto _ : state) {
    DbCursor cur{};
    dbcOpen(&cur, logon);
    const char* sql = "SELECT entryid, attrname, NVL(attrval,' ') FROM stream_rows WHERE entryid >= :t ORDER BY entryid";
    dbcParse(&cur, sql, -1, true);
    int32_t threshold = 0;
    dbcBindByName(&cur, ":t", &threshold, 4, kDbTypeInt);
    dbcDefine(&cur, 1, ids, 4, kDbTypeInt);
    dbcDefine(&cur, 2, names, 50, kDbTypeText, nameInd, nameLen);
    dbcDefine(&cur, 3, values, kValueWidth, kDbTypeText, valueInd, valueLen);
    DbRc rc = dbcExecuteFetch(&cur, kArrayRows);
    while (rc == kDbOk || rc == kDbNoData) {
      if (rss100k == 0 && cur.rowsProcessed >= kCheckpointRows) {
        rss100k = CurrentRssKb();
        peak100k = PeakRssKb();
      }
      if (rc == kDbNoData) break;
      rc = dbcFetch(&cur, kArrayRows);
    }
    rows = cur.rowsProcessed;
    dbcClose(&cur);
    if (rc != kDbNoData) {
      Check(state, rc, *logon, "fetch");
      break;
    }
  }
  dbcCommit(logon);
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.counters["rss_kb_at_100k"] = static_cast<double>(rss100k);
  state.counters["rss_kb_at_1M"] = static_cast<double>(CurrentRssKb());
  state.counters["peak_rss_kb_at_100k"] = static_cast<double>(peak100k);
  state.counters["peak_rss_kb_at_1M"] = static_cast<double>(PeakRssKb());
}

void BM_PostgresStream(benchmark::State& state) {
  if (g_pgConnect.empty()) {
    state.SkipWithError("no PostgreSQL: pass --pg=CONNECT or set KORVEX_TEST_PG");
    for (auto _ : state) {
    }
    return;
  }
  DbLogon logon{};
  if (!Check(state, dbcLogon(&logon, "", "", g_pgConnect), logon, "logon")) {
    for (auto _ : state) {
    }
    return;
  }
  if (LoadRows(state, &logon, "TEXT COLLATE \"C\"")) Stream(state, &logon);
  dbcExecuteText(&logon, "DROP TABLE IF EXISTS stream_rows");
  dbcLogoff(&logon);
}

void BM_SqliteStream(benchmark::State& state) {
  const std::string path = (std::filesystem::temp_directory_path() / ("korvex-bench-" + std::to_string(getpid()) + ".db")).string();
  DbLogon logon{};
  if (Check(state, dbcLogon(&logon, "", "", path, kDbLogonCreate), logon, "logon")) {
    if (LoadRows(state, &logon, "TEXT")) Stream(state, &logon);
    dbcLogoff(&logon);
  } else {
    for (auto _ : state) {
    }
  }
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
}

// The bulk path alone: a million rows into one table in one transaction.
void BM_BulkLoad(benchmark::State& state, bool postgres) {
  DbLogon logon{};
  const std::string path = (std::filesystem::temp_directory_path() / ("korvex-bulk-" + std::to_string(getpid()) + ".db")).string();
  DbRc rc = postgres ? (g_pgConnect.empty() ? kDbErrNoStore : dbcLogon(&logon, "", "", g_pgConnect))
                     : dbcLogon(&logon, "", "", path, kDbLogonCreate);
  if (!Check(state, rc, logon, postgres && g_pgConnect.empty() ? "no PostgreSQL" : "logon")) {
    for (auto _ : state) {
    }
    return;
  }
  for (auto _ : state) {
    if (!LoadRows(state, &logon, postgres ? "TEXT COLLATE \"C\"" : "TEXT")) break;
  }
  state.counters["rows_per_s"] = benchmark::Counter(kTotalRows, benchmark::Counter::kIsRate);
  dbcExecuteText(&logon, "DROP TABLE IF EXISTS stream_rows");
  dbcLogoff(&logon);
  if (!postgres) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  }
}

// PostgreSQL first: getrusage's peak covers the whole process, and the
// SQLite run must not raise the peak the PostgreSQL numbers report.
BENCHMARK(BM_PostgresStream)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteStream)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BulkLoad, sqlite, false)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BulkLoad, postgres, true)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--pg=", 5) == 0) {
      g_pgConnect = argv[i] + 5;
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (g_pgConnect.empty()) {
    if (const char* env = std::getenv("KORVEX_TEST_PG")) g_pgConnect = env;
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
