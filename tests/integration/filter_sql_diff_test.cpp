// The filter translation against the in-memory filter test, on real stores
// made by korvex-store (SQLite always, PostgreSQL when KORVEX_TEST_PG is set):
// for every random filter that translates, the entries the statement returns
// must be exactly the entries gslffeATestFilter accepts among the same
// entries in scope, and the rows must come in entry-id order.
//
// The fixture directory is fixed; the filters come from a small grammar
// driven by a seed that is printed (set KORVEX_TEST_SEED to replay one).
// Where the two sides could legitimately differ the grammar stays away:
// values hold no '*' outside substring terms (the translation rewrites '*'
// in GE and LE values to '%'), and no parenthesis or backslash that the
// filter syntax would read.  Both sides use every middle piece of a
// substring, and both compare GE and LE on the normalized text bytewise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "integration/dbtest_fixture.h"
#include "integration/filter_fixture.h"
#include "integration/store_fixture.h"
#include "korvex/gsldr.h"
#include "korvex/gslsbnr.h"
#include "korvex/gslsbz.h"
#include "korvex/gslsfen.h"
#include "korvex/gslsffi.h"
#include "korvex/gsluh.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"
#include "platform/dbclient.h"
#include "store_init.h"
#include "unit/schema_file.h"

namespace {

using dbtest::Engine;
using namespace filter_fixture;

// The loop also stops after five mismatches. The closing check wants more than half of this number
// translated, so at 3000 at least 1501 filters must get through, and a run cut short by mismatches
// can miss that too.
constexpr int kFiltersPerEngine = 3000;

// ---------------------------------------------------------------------------
// The in-memory side: the same schema, catalogs and entries
// ---------------------------------------------------------------------------

struct FilterDeleter {
  void operator()(Filter* f) const { gslffiDFilterFree(f); }
};
using FilterPtr = std::unique_ptr<Filter, FilterDeleter>;
struct EntryDeleter {
  void operator()(Entry* e) const { gslfenCEntryFree(e); }
};
using EntryPtr = std::unique_ptr<Entry, EntryDeleter>;

// Entries and normalized DNs are kept in fixture order, so one index names the same entry here, in
// the fixture and in the test's id list. The object owns the entries, the index hash and the
// strings the hash uses as keys.
class MemoryDirectory {
 public:
  ~MemoryDirectory() {
    // The hash pointer is still null when Build stopped before creating it. The destructor body
    // runs before the members are destroyed, so the key strings outlive the hash.
    if (registry_.backend()->indexHash != nullptr)
      gsluhaDestroyStrHash(nullptr, registry_.backend()->indexHash);
  }

  // The ASSERT macros only return from this function, so the caller has to check for a fatal
  // failure before it uses a half-built directory.
  void Build(const std::vector<FixtureEntry>& fixture, const std::string& extraSchema) {
    std::string problem;
    ASSERT_EQ(registry_.RegisterFile(schema_file::DefaultSchemaPath(), &problem), GSL_SUCCESS)
        << problem;
    ASSERT_EQ(registry_.RegisterFile(extraSchema, &problem), GSL_SUCCESS) << problem;
    Backend* backend = registry_.backend();
    ASSERT_EQ(gsluhcCreateStrHash(nullptr, 32, &backend->indexHash), GSL_SUCCESS);
    std::vector<std::string> catalogs = korvex_store::DefaultCatalogs();
    catalogs.insert(catalogs.end(), kExtraCatalogs.begin(), kExtraCatalogs.end());
    for (const std::string& name : catalogs) {
      // The hash is given a pointer into the stored string. A deque leaves its elements in place
      // on push_back, while a growing vector would move short strings together with their
      // characters.
      names_.push_back(name);
      ASSERT_EQ(gsluhbInsertStr(backend->indexHash, names_.back().data(), nullptr), GSL_SUCCESS);
    }
    for (const FixtureEntry& f : fixture) {
      // The smart pointer takes the entry at once, so a failing ASSERT further down still frees
      // it.
      EntryPtr entry(static_cast<Entry*>(gslumcCalloc(nullptr, 1, sizeof(Entry))));
      entry->entryId = -1;
      entry->dn = gslussdStrdup(nullptr, f.dn.c_str());
      // One normalized DN is appended for each fixture entry, which keeps this list in step with
      // the entries.
      ASSERT_EQ(NormalizeDn(f.dn, &normalized_.emplace_back()), GSL_SUCCESS) << f.dn;
      entry->ndn = gslussdStrdup(nullptr, normalized_.back().c_str());
      for (const auto& [type, values] : f.attrs) {
        // The fixture is const but a berval needs a writable pointer, so the values are copied
        // first. The copies must not be resized once the bervals point into them.
        std::vector<std::string> texts(values);
        std::vector<berval> vals;
        for (std::string& t : texts) vals.push_back({static_cast<uint32_t>(t.size()), t.data()});
        std::vector<berval*> pointers;
        // Pointers are taken only after the berval vector is full, because a later push_back could
        // reallocate it and leave them dangling. The null added afterwards ends the list.
        for (berval& b : vals) pointers.push_back(&b);
        pointers.push_back(nullptr);
        std::string writable = type;
        Attribute* created = nullptr;
        ASSERT_EQ(gslfatDAttrMerge(entry.get(), writable.data(), 0, pointers.data(), &created),
                  GSL_SUCCESS);
      }
      entries_.push_back(std::move(entry));
    }
  }

  gslstatus NormalizeDn(const std::string& dn, std::string* out) {
    std::vector<char> buf(gslsbnrNormalizedCapacity(dn.size()));
    // The buffer is copied to the output whatever the status, so callers must check the status
    // before they rely on the text.
    const gslstatus st = gslsbnrNormalizeDNWithEscapeChars(backend(), dn.c_str(), buf.data());
    *out = buf.data();
    return st;
  }

  Backend* backend() { return registry_.backend(); }
  Entry* entry(size_t i) { return entries_[i].get(); }
  const std::string& ndn(size_t i) const { return normalized_[i]; }

 private:
  schema_file::Registry registry_;
  std::deque<std::string> names_;  // keys of the index hash (they must not move)
  std::vector<EntryPtr> entries_;
  std::vector<std::string> normalized_;
};

// Some substring terms lose their initial piece, as trees built elsewhere may.
void DropInitialPieces(Filter* node, FilterGrammar* grammar) {
  // Siblings are walked by the loop and nesting by recursion, so an empty child list simply ends
  // the call.
  for (; node != nullptr; node = node->next) {
    if (node->choice == FILTER_AND || node->choice == FILTER_OR || node->choice == FILTER_NOT) {
      DropInitialPieces(node->children, grammar);
    } else if (node->choice == FILTER_SUBSTRINGS && node->sub.initial != nullptr &&
               ((node->sub.any != nullptr && node->sub.any[0] != nullptr) ||
                node->sub.final != nullptr) &&
               grammar->Roll(4) == 0) {
      // Another piece must remain, so "ab*cd" may become "*cd" but "ab*" keeps its only piece. The
      // roll comes last in the condition, so a number is drawn only for terms that qualify.
      // Clearing the pointer keeps the filter's deleter from freeing the piece again.
      gslumfFree(nullptr, node->sub.initial);
      node->sub.initial = nullptr;
    }
  }
}

// ---------------------------------------------------------------------------
// The comparison
// ---------------------------------------------------------------------------

struct Scope {
  int base;       // fixture index
  int32_t scope;  // kFilterScopeOneLevel or kFilterScopeSubtree
};

// SetUp puts one fixture into both a real store and the in-memory directory. Accepted and Returned
// each answer with a set of database entry ids, which makes the two sides directly comparable.
class FilterSqlDiff : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(storetest::UseTestSettings());
    ASSERT_NO_FATAL_FAILURE(storetest::StoreConnect(GetParam(), dir_, &connect_));
    // A skip inside the helper only returns from the helper, so SetUp has to stop here itself.
    if (IsSkipped()) return;
    fixture_ = MakeFixture();
    std::string schema;
    // This must come before the in-memory build, which registers the schema that this call hands
    // back.
    ASSERT_NO_FATAL_FAILURE(MakeStore(connect_, dir_, kExtraCatalogs, fixture_, &schema));
    ASSERT_NO_FATAL_FAILURE(memory_.Build(fixture_, schema));
    ASSERT_NO_FATAL_FAILURE(storetest::AdminOpen(connect_, &logon_));

    // Entry ids by DN as written.
    std::map<std::string, int32_t> ids;
    for (const std::string& row : dbtest::QueryRows(
             &logon_, "SELECT entryid, attrval FROM ds_attrstore WHERE attrname = 'krvxentrydn'",
             {}, 2)) {
      // Only the first bar separates the columns: "2003|cn=a|b" gives id 2003 and the DN "cn=a|b".
      const size_t bar = row.find('|');
      ids[row.substr(bar + 1)] = std::stoi(row.substr(0, bar));
    }
    for (const FixtureEntry& e : fixture_) {
      // The check comes before the lookup because operator[] would quietly add a missing DN with
      // id 0.
      ASSERT_EQ(ids.count(e.dn), 1u) << e.dn;
      ids_.push_back(ids[e.dn]);
    }
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp failed or skipped; the session is then still null
    // unless the logon was opened.
    if (logon_.session != nullptr) dbcLogoff(&logon_);
  }

  bool InScope(size_t i, const Scope& s) const {
    // One level takes the direct children only and leaves out the base itself.
    if (s.scope == kFilterScopeOneLevel) return fixture_[i].parent == s.base;
    // The walk starts at the entry itself, so a subtree includes its base. It climbs by parent
    // index and ends at a negative parent.
    for (int at = static_cast<int>(i); at >= 0; at = fixture_[at].parent)
      if (at == s.base) return true;
    return false;
  }

  size_t InScopeCount(const Scope& s) const {
    size_t n = 0;
    for (size_t i = 0; i < fixture_.size(); ++i) n += InScope(i, s) ? 1 : 0;
    return n;
  }

  std::set<int32_t> Accepted(const Filter* filter, const Scope& s) {
    std::set<int32_t> out;
    // A result of 0 means the filter matches; any other result counts as not accepted. The fixture
    // index is turned into the store's id here.
    for (size_t i = 0; i < fixture_.size(); ++i)
      if (InScope(i, s) && gslffeATestFilter(memory_.backend(), memory_.entry(i), filter) == 0)
        out.insert(ids_[i]);
    return out;
  }

  // Runs the statement with the bindings the fetch makes; false on a
  // database error (with *problem).
  bool Returned(const std::string& sql, const StoreConnection& c, int32_t scope,
                std::set<int32_t>* ids, std::string* problem) {
    constexpr uint32_t kRows = 100;
    // These buffers are shared by all calls and overwritten by each fetch, so a batch must be read
    // out before the next one. Only the ids are looked at, but all three columns are defined.
    static int32_t entryIds[kRows];
    static char names[kRows][kStoreAttrNameSize];
    static char values[kRows][kStoreValueSize];
    const int32_t threshold = 1000;
    DbCursor cursor{};
    // Each step runs only while the code is still kDbOk, so the first failure skips the rest and
    // its code survives to the end.
    DbRc rc = dbcOpen(&cursor, &logon_);
    if (rc == kDbOk) rc = dbcParse(&cursor, sql.c_str(), -1, true);
    for (int32_t i = 0; i < c.bindCount && rc == kDbOk; ++i)
      rc = dbcBindByName(&cursor, c.bindTable[i].name, c.bindTable[i].value, -1, kDbTypeText);
    // The base and reversed-base values are bound for subtree searches only, while the parent
    // value is bound for both scopes.
    if (scope == kFilterScopeSubtree) {
      if (rc == kDbOk) rc = dbcBindByName(&cursor, ":bdn", c.bdnValue, -1, kDbTypeText);
      if (rc == kDbOk) rc = dbcBindByName(&cursor, ":rdn", c.rdnValue, -1, kDbTypeText);
    }
    if (rc == kDbOk) rc = dbcBindByName(&cursor, ":pdn", c.pdnValue, -1, kDbTypeText);
    if (rc == kDbOk) rc = dbcBindByName(&cursor, ":entryThreshold", &threshold, 4, kDbTypeInt);
    if (rc == kDbOk) rc = dbcDefine(&cursor, 1, entryIds, 4, kDbTypeInt);
    if (rc == kDbOk) rc = dbcDefine(&cursor, 2, names, kStoreAttrNameSize, kDbTypeText);
    if (rc == kDbOk) rc = dbcDefine(&cursor, 3, values, kStoreValueSize, kDbTypeText);
    if (rc == kDbOk) rc = dbcExecuteFetch(&cursor, kRows);
    uint32_t before = 0;
    int32_t last = -1;
    while (rc == kDbOk || rc == kDbNoData) {
      // The row count is cumulative. With 250 rows the counts are 100, 200 and 250, so the loop
      // reads 100, 100 and 50. A fetch that ends with kDbNoData may still bring rows, so they are
      // read before the break.
      for (uint32_t r = 0; r < cursor.rowsProcessed - before; ++r) {
        // Equal neighbours are allowed, since an entry may return several rows; the set merges
        // them. The last id carries over from batch to batch, so order is checked across the whole
        // result.
        if (entryIds[r] < last) {
          *problem = "rows out of entry-id order";
          dbcClose(&cursor);
          return false;
        }
        last = entryIds[r];
        ids->insert(entryIds[r]);
      }
      if (rc == kDbNoData) break;
      before = cursor.rowsProcessed;
      rc = dbcFetch(&cursor, kRows);
    }
    // The error text is read before the cursor is closed. Only reaching the end of the rows counts
    // as success.
    if (rc != kDbNoData) *problem = dbtest::ErrorOf(logon_);
    dbcClose(&cursor);
    return rc == kDbNoData;
  }

  std::string Describe(const std::set<int32_t>& ids) const {
    std::string out;
    for (int32_t id : ids) out += " " + std::to_string(id);
    return out.empty() ? " (none)" : out;
  }

  dbtest::TempDir dir_;
  std::string connect_;
  DbLogon logon_{};
  std::vector<FixtureEntry> fixture_;
  std::vector<int32_t> ids_;
  MemoryDirectory memory_;
};

// An unset or empty variable gives a random seed; text that does not start with a number gives 0.
uint64_t TestSeed() {
  const char* given = std::getenv("KORVEX_TEST_SEED");
  if (given != nullptr && *given != '\0') return std::strtoull(given, nullptr, 10);
  return std::random_device()();
}

TEST_P(FilterSqlDiff, TranslatedStatementsReturnWhatTheFilterAccepts) {
  // The seed fixes every draw in order: filter text, dropped pieces, scope, attribute list. Adding
  // or moving a draw changes all later filters for the same seed.
  const uint64_t seed = TestSeed();
  std::cout << "filter seed " << seed << " (replay with KORVEX_TEST_SEED=" << seed << ")\n";
  RecordProperty("seed", std::to_string(seed));
  FilterGrammar grammar(seed, fixture_);

  // Bases: the suffix, the people, and the unit whose name holds a '_'.
  const std::vector<Scope> scopes = {{0, kFilterScopeSubtree},
                                     {1, kFilterScopeSubtree},
                                     {1, kFilterScopeOneLevel},
                                     {2, kFilterScopeSubtree},
                                     {0, kFilterScopeOneLevel}};
  const char* names[] = {"cn", "mail", nullptr};
  const char* tooMany[] = {"sn", "uid", "telephonenumber", "givenname", nullptr};
  const char* const* lists[] = {NO_ATTR_LIST, nullptr, names, tooMany};

  auto conn = std::make_unique<StoreConnection>();
  int translated = 0, refused = 0, mismatches = 0, selective = 0;
  for (int n = 0; n < kFiltersPerEngine && mismatches < 5; ++n) {
    const std::string text = grammar.Filter(3);
    FilterPtr filter(gslfsfAStr2Filter(text.c_str()));
    ASSERT_NE(filter, nullptr) << text;
    // The tree may now differ from the text, so a failure message shows the filter as it was
    // before any piece was dropped.
    DropInitialPieces(filter.get(), &grammar);
    const Scope scope = scopes[grammar.Roll(static_cast<int>(scopes.size()))];
    // The argument must match the number of attribute lists above.
    const char* const* list = lists[grammar.Roll(4)];

    const std::string& base = memory_.ndn(scope.base);
    std::vector<char> reversed(base.size() + 1);
    ASSERT_EQ(gslsbzReverseDN(base.c_str(), reversed.data()), GSL_SUCCESS);
    // For "ou=people,dc=example,dc=com" the subtree pattern is "dc=com,dc=example,ou=people,%",
    // which takes in every parent value starting with that prefix. One level drops the "%" and
    // leaves exactly the parent value that direct children carry.
    const std::string parent =
        std::string(reversed.data()) + (scope.scope == kFilterScopeSubtree ? ",%" : ",");
    char statement[kFilterSqlSize];
    const gslstatus st =
        gsldra_filter2Sql(conn.get(), memory_.backend(), filter.get(), list, base.c_str(),
                          parent.c_str(), scope.scope, statement, 0, 0);
    if (st != GSL_SUCCESS) {
      // Only the shapes the translation cannot express are refused.
      EXPECT_EQ(st, GSL_NOT_TRANSLATABLE) << text;
      ++refused;
      continue;
    }
    ++translated;
    const std::set<int32_t> accepted = Accepted(filter.get(), scope);
    // A filter that accepts nothing or the whole scope says little about the translation, so the
    // ones in between are counted separately.
    if (!accepted.empty() && accepted.size() < InScopeCount(scope)) ++selective;
    std::set<int32_t> returned;
    std::string problem;
    const bool ran = Returned(statement, *conn, scope.scope, &returned, &problem);
    // A failed or misordered statement may leave a partial set that happens to match, so it counts
    // as a mismatch in its own right.
    if (!ran || returned != accepted) {
      ++mismatches;
      ADD_FAILURE() << "filter " << text << "\nbase " << fixture_[scope.base].dn << " scope "
                    << scope.scope << (ran ? "" : "\nstatement failed: " + problem)
                    << "\nstatement " << statement << "\nfilter test accepts" << Describe(accepted)
                    << "\nstatement returns  " << Describe(returned);
    }
  }
  std::cout << translated << " filters translated and compared (" << selective
            << " selecting some but not all entries in scope), " << refused << " refused\n";
  // The grammar must mostly make filters the translation takes, and filters
  // that tell entries apart.
  EXPECT_GT(translated, kFiltersPerEngine / 2);
  // With 2000 filters translated, at least 501 must select some but not all entries.
  EXPECT_GT(selective, translated / 4);
}

// The engine name becomes part of the test name, so it must be unique and hold only characters
// GoogleTest allows there.
INSTANTIATE_TEST_SUITE_P(Engines, FilterSqlDiff, ::testing::ValuesIn(dbtest::Engines()),
                         [](const auto& param) { return dbtest::EngineName(param.param); });

}  // namespace
