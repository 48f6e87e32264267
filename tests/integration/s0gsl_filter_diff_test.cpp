// korvex-export --filter against the same filter tested in memory, on real
// stores made by korvex-store (SQLite always, PostgreSQL when KORVEX_TEST_PG
// is set): for every random filter, the export (the store answering what its
// translation takes, joined to the scope's statement, and the rest tested
// in memory) must write exactly the LDIF of the export that reads every
// entry in scope and tests the filter in memory on each.
//
// The export runs in this process as korvex-export runs it after its
// command line: the backend loaded from the store by the start-up loaders,
// the selection built from the --filter text, the reader thread (on SQLite
// the partitioned read) and the LDIF writer.  The directory and the grammar
// are those of the translation's differential test; here some of the
// grammar's attributes are not catalogued (they can only be tested in
// memory), the types come in mixed case and values are written with RFC 4515
// escapes.  The seed is printed (set KORVEX_TEST_SEED to replay one).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "integration/dbtest_fixture.h"
#include "integration/filter_fixture.h"
#include "integration/store_fixture.h"
#include "korvex/gsldf.h"
#include "korvex/gsldp.h"
#include "korvex/gslsbnr.h"
#include "korvex/gslsfbe.h"
#include "korvex/gslsfcf.h"
#include "korvex/gslus.h"
#include "s0gslcmd.h"
#include "s0gsljob.h"
#include "s0gslldif.h"
#include "s0gslread.h"
#include "s0gslring.h"
#include "s0gslsel.h"
#include "store_init.h"
#include "unit/s0gsl_fixture.h"

namespace {

using dbtest::Engine;
using namespace filter_fixture;

constexpr int kFiltersPerEngine = 1200;
// Catalogued here: the rest of the grammar's types beyond korvex-store's
// default set (description, employeenumber) are answered in memory only.
const std::vector<std::string> kCatalogued = {"uidnumber"};

struct Scope {
  const char* base;
  S0gslScope scope;
};
const Scope kScopes[] = {{"o=Korvex Test", kS0gslScopeSubtree},
                         {"ou=People,o=Korvex Test", kS0gslScopeSubtree},
                         {"ou=People,o=Korvex Test", kS0gslScopeOneLevel},
                         {"ou=a_b,o=Korvex Test", kS0gslScopeSubtree},
                         {"o=Korvex Test", kS0gslScopeOneLevel},
                         {"uid=u0007,ou=People,o=Korvex Test", kS0gslScopeBase}};

// Some substring terms of text without their initial piece, which the
// grammar never leaves out ("(cn=*son)": the library's parser alone would
// read a presence test).
std::string DropInitials(const std::string& text, std::mt19937_64* rng) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    const size_t eq = text.find('=', i);
    const size_t close = text.find(')', i);
    if (text[i] != '(' || eq == std::string::npos || close == std::string::npos || eq > close ||
        text.find('(', i + 1) < close)
      continue;
    const size_t star = text.find('*', eq);
    if (star == std::string::npos || star <= eq + 1 || star + 1 >= close || (*rng)() % 3 != 0) continue;
    out += text.substr(i + 1, eq - i);  // the type and '='
    i = star - 1;                        // the value from its first '*'
  }
  return out;
}

// The grammar's filter as a user writes it: backslashes (which the grammar
// means literally) escaped, and some types in other cases.
std::string AsTyped(const std::string& grammarText, std::mt19937_64* rng) {
  const std::string text = DropInitials(grammarText, rng);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      out += "\\5c";
      continue;
    }
    out.push_back(c);
    if (c != '(' || (*rng)() % 3 != 0) continue;
    // A type right after '(': up to its operator.
    size_t end = i + 1;
    while (end < text.size() && std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
    if (end == i + 1 || end >= text.size() || std::string("=<>~").find(text[end]) == std::string::npos)
      continue;
    for (size_t k = i + 1; k < end; ++k)
      out.push_back(static_cast<char>((*rng)() % 2 ? std::toupper(text[k]) : text[k]));
    i = end - 1;
  }
  return out;
}

class FilterExportDiff : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(storetest::UseTestSettings());
    ASSERT_NO_FATAL_FAILURE(storetest::StoreConnect(GetParam(), dir_, &connect_));
    if (IsSkipped()) return;
    fixture_ = MakeFixture();
    std::string schema;
    ASSERT_NO_FATAL_FAILURE(MakeStore(connect_, dir_, kCatalogued, fixture_, &schema));

    // Start-up as korvex-export makes it.
    ConnectParams params{};
    gslusspStrcpy(nullptr, params.roleName, kConnectServerRole);
    ASSERT_LT(connect_.size(), sizeof params.connectString);
    gslusspStrcpy(nullptr, params.connectString, connect_.c_str());
    ASSERT_EQ(gsdsiConnect(&params, &store_), GSL_SUCCESS);
    config_.context = gsluResolveContext(nullptr);
    config_.store = store_;
    gslfcfNAReadConfigDB(&config_, &backend_);
    ASSERT_EQ(gslsfcfLoadDSE(&config_, &backend_, 0, kDseLoadLdapServer), GSL_SUCCESS);
    ASSERT_NE(backend_, nullptr);
  }
  void TearDown() override {
    if (store_ != nullptr) gsdsiDisconnect(store_);
  }

  // The LDIF of an export of scope with filter answered where place says.
  // False (with *problem) when the export failed.
  bool Export(const Scope& scope, const std::string& filter, S0gslFilterPlace place,
              std::string* ldif, std::string* problem, bool* byStore = nullptr) {
    ExportJob job{};
    job.config = &config_;
    job.backend = backend_;
    const std::string out = dir_.File("filtered.ldif");
    gslusspStrcpy(nullptr, job.fileName, out.c_str());
    std::string normalized(gslsbnrNormalizedCapacity(std::strlen(scope.base)), '\0');
    EXPECT_EQ(gslsbnrNormalize(backend_, "", "distinguishedName", scope.base, normalized.data()),
              GSL_SUCCESS);
    gslusspStrcpy(nullptr, job.baseDn, normalized.c_str());
    job.attrList = NO_ATTR_LIST;
    job.scope = scope.scope;
    S0gslOptions options{};
    s0gslBOptionDefaults(&options);
    options.filter = const_cast<char*>(filter.c_str());
    EXPECT_EQ(s0gslSelBuild(nullptr, backend_, options, s0gslSearchScope(scope.scope),
                            &job.selection, place),
              GSL_SUCCESS);
    if (byStore != nullptr) *byStore = s0gslSelSqlFilter(job.selection) != nullptr;
    s0gslZRingReset();
    EXPECT_EQ(s0gslRingCreate(nullptr), GSL_SUCCESS);
    EXPECT_EQ(s0gslRSpawnReaderThread(&job), GSL_SUCCESS);
    testing::internal::CaptureStderr();
    const gslstatus st = s0gslAwriteToLDIFfile(&job);
    *problem = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s0gslRingDestroy(), GSL_SUCCESS);
    s0gslSelFree(job.selection);
    *ldif = st == GSL_SUCCESS ? s0gsl_test::ReadFile(out) : "";
    // No entry in scope matches: the export of nothing still succeeds.
    return st == GSL_SUCCESS;
  }

  dbtest::TempDir dir_;
  std::string connect_;
  std::vector<FixtureEntry> fixture_;
  StoreConnection* store_ = nullptr;
  DseConfig config_{};
  Backend* backend_ = nullptr;
};

uint64_t TestSeed() {
  const char* given = std::getenv("KORVEX_TEST_SEED");
  if (given != nullptr && *given != '\0') return std::strtoull(given, nullptr, 10);
  return std::random_device()();
}

size_t Entries(const std::string& ldif) {
  size_t n = 0;
  for (size_t at = 0; (at = ldif.find("\n\n", at)) != std::string::npos; at += 2) ++n;
  return n;
}

TEST_P(FilterExportDiff, ExportsWriteWhatTheFilterAcceptsInMemory) {
  const uint64_t seed = TestSeed();
  std::cout << "filter seed " << seed << " (replay with KORVEX_TEST_SEED=" << seed << ")\n";
  RecordProperty("seed", std::to_string(seed));
  FilterGrammar grammar(seed, fixture_);
  std::mt19937_64 rng(seed ^ 0x5eed);

  // Entries in each scope, to tell filters that select from those that do not.
  std::vector<size_t> inScope;
  for (const Scope& scope : kScopes) {
    std::string all, problem;
    ASSERT_TRUE(Export(scope, "(objectclass=*)", kS0gslFilterInMemory, &all, &problem)) << problem;
    inScope.push_back(Entries(all));
    ASSERT_GT(inScope.back(), 0u) << scope.base;
  }
  int byStore = 0, selective = 0, mismatches = 0;
  for (int n = 0; n < kFiltersPerEngine && mismatches < 5; ++n) {
    const std::string text = AsTyped(grammar.Filter(3), &rng);
    const size_t pick = static_cast<size_t>(grammar.Roll(static_cast<int>(std::size(kScopes))));
    const Scope& scope = kScopes[pick];
    testing::internal::CaptureStderr();
    const bool valid = s0gslSelCheckFilter(nullptr, text.c_str());
    const std::string why = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(valid) << text << ": " << why;
    std::string got, want, problem;
    bool store = false;
    ASSERT_TRUE(Export(scope, text, kS0gslFilterInMemory, &want, &problem)) << text << problem;
    const bool ran = Export(scope, text, kS0gslFilterWhereBest, &got, &problem, &store);
    byStore += store ? 1 : 0;
    const size_t written = Entries(want);
    selective += written > 0 && written < inScope[pick] ? 1 : 0;
    if (!ran || got != want) {
      ++mismatches;
      ADD_FAILURE() << "filter " << text << "\nbase " << scope.base << " scope " << scope.scope
                    << (ran ? "" : "\nexport failed: " + problem) << "\ntested in memory:\n"
                    << want << "\nexported:\n"
                    << got;
    }
  }
  std::cout << kFiltersPerEngine << " filters compared; " << byStore
            << " answered in part or whole by the store, " << selective
            << " selecting some but not all entries in scope\n";
  EXPECT_GT(byStore, kFiltersPerEngine / 4);
  EXPECT_GT(selective, kFiltersPerEngine / 5);
}

INSTANTIATE_TEST_SUITE_P(Engines, FilterExportDiff, ::testing::ValuesIn(dbtest::Engines()),
                         [](const auto& param) { return dbtest::EngineName(param.param); });

}  // namespace
