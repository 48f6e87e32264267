// The data-model paths that entry assembly runs for every row: DN
// normalization of the entry's DN, merging a value into an entry, and the
// value add of an attribute that grows to many values (a large group).
#include <benchmark/benchmark.h>

#include <deque>
#include <string>

#include "korvex/gslsbnr.h"
#include "korvex/gslsfbe.h"
#include "korvex/gslsfen.h"
#include "korvex/gslsfsch.h"
#include "korvex/gsluh.h"
#include "korvex/gslum.h"

namespace {

// A registry of the few attribute types the DNs below use.
struct Registry {
  Registry() {
    gsluhcCreateStrHash(nullptr, 16, &backend.attributeHash);
    domain.schema = &schema;
    backend.adminDomains = &domain;
    for (const char* name : {"cn", "ou", "o", "c", "dc", "uid"}) {
      AttributeTypeDef& def = defs.emplace_back();
      def.name = const_cast<char*>(name);
      def.equalityRule = name[0] == 'd' ? MR_CASEIGNOREIA5 : MR_CASEIGNORE;
      def.orderingRule = def.substrRule = MR_NONE;
      gsluhbInsertStr(backend.attributeHash, def.name, &def);
    }
  }
  ~Registry() { gsluhaDestroyStrHash(nullptr, backend.attributeHash); }
  Backend backend{};
  AdminDomain domain{};
  LdapSchema schema{};
  std::deque<AttributeTypeDef> defs;  // stable addresses: the hash points at them
};

void NormalizeDn(benchmark::State& state, const std::string& dn) {
  Registry registry;
  std::string out(gslsbnrNormalizedCapacity(dn.size()), '\0');
  for (auto _ : state)
    benchmark::DoNotOptimize(
        gslsbnrNormalizeDNWithEscapeChars(&registry.backend, dn.c_str(), out.data()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dn.size()));
}
BENCHMARK_CAPTURE(NormalizeDn, typical,
                  std::string("CN=John Smith, OU=Engineering, O=Example, C=US"));
BENCHMARK_CAPTURE(NormalizeDn, multivalued,
                  std::string("uid=jsmith+CN=John Smith,dc=example,dc=com"));
BENCHMARK_CAPTURE(
    NormalizeDn, accented,
    std::string(
        "cn=J\xC3\xA9r\xC3\xB4me D\xC3\xBCrr,ou=Ing\xC3\xA9nierie,o=Soci\xC3\xA9t\xC3\xA9"));

// One entry of twelve attributes assembled from one row a value.
void AssembleEntry(benchmark::State& state) {
  const char* names[] = {"objectclass", "cn", "sn",    "givenname",   "mail",    "telephonenumber",
                         "uid",         "ou", "title", "description", "manager", "createtimestamp"};
  std::string value = "a typical attribute value";
  berval bv{static_cast<uint32_t>(value.size()), value.data()};
  berval* vals[] = {&bv, nullptr};
  for (auto _ : state) {
    auto* e = static_cast<Entry*>(gslumcCalloc(nullptr, 1, sizeof(Entry)));
    for (int round = 0; round < 2; ++round)
      for (const char* name : names)
        gslfat2DAttrMerge(e, name, 0, vals, -1, nullptr, nullptr, nullptr);
    gslfenCEntryFree(e);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 24));
}
BENCHMARK(AssembleEntry);

// A group whose member values arrive one row at a time.
void GrowGroup(benchmark::State& state) {
  std::string value = "uid=member,ou=people,dc=example,dc=com";
  berval bv{static_cast<uint32_t>(value.size()), value.data()};
  berval* vals[] = {&bv, nullptr};
  const int64_t members = state.range(0);
  for (auto _ : state) {
    auto* e = static_cast<Entry*>(gslumcCalloc(nullptr, 1, sizeof(Entry)));
    for (int64_t i = 0; i < members; ++i)
      gslfat2DAttrMerge(e, "member", 0, vals, -1, nullptr, nullptr, nullptr);
    gslfenCEntryFree(e);
  }
  state.SetItemsProcessed(state.iterations() * members);
}
BENCHMARK(GrowGroup)->Arg(1000)->Arg(100000);

}  // namespace

BENCHMARK_MAIN();
