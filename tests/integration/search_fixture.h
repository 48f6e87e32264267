// Searches of stores made by korvex-store, for the store-search tests: a
// store of the engine loaded with the test's LDIF, the schema registry the
// library reads it with (the default schema, the krvxentrydn pseudo type,
// the catalogues of the store), the library's store connection, an
// administrator's logon for rows written by SQL, and a search call that
// copies each batch into plain records.
#ifndef KORVEX_TESTS_INTEGRATION_SEARCH_FIXTURE_H_
#define KORVEX_TESTS_INTEGRATION_SEARCH_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "integration/dbtest_fixture.h"
#include "integration/store_fixture.h"
#include "korvex/gsldf.h"
#include "korvex/gsldp.h"
#include "korvex/gsldr.h"
#include "korvex/gslsbsc.h"
#include "korvex/gslsffi.h"
#include "korvex/gslsfsch.h"
#include "korvex/gsluh.h"
#include "platform/dbclient.h"
#include "store_init.h"
#include "store_registry.h"

namespace searchtest {

using dbtest::Engine;

// One entry of a batch, copied.
struct Found {
  int32_t id = -1;
  std::optional<std::string> dn;  // null DN: no krvxentrydn row
  std::string ndn;
  std::vector<std::pair<std::string, std::vector<std::string>>> attrs;  // in entry order
  std::vector<std::string> binaryTransfer;  // types marked kSyntaxFlagBinaryTransfer

  const std::vector<std::string>* Values(const std::string& type) const {
    for (const auto& [name, values] : attrs)
      if (name == type) return &values;
    return nullptr;
  }
};

struct Batch {
  gslstatus status = 0;
  int32_t done = -1;
  int32_t count = -1;  // what the size-limit cell says
  std::vector<Found> entries;
  std::string matched;
};

inline std::vector<Found> CopyEntries(const Entry* list) {
  std::vector<Found> out;
  for (const Entry* e = list; e != nullptr; e = e->next) {
    Found f;
    f.id = e->entryId;
    if (e->dn != nullptr) f.dn = e->dn;
    if (e->ndn != nullptr) f.ndn = e->ndn;
    for (const Attribute* a = e->attrs; a != nullptr; a = a->next) {
      std::vector<std::string> values;
      for (berval** v = a->vals; v != nullptr && *v != nullptr; ++v)
        values.emplace_back((*v)->bv_val, (*v)->bv_len);
      f.attrs.emplace_back(a->type, std::move(values));
      if ((a->syntax & kSyntaxFlagBinaryTransfer) != 0) f.binaryTransfer.push_back(a->type);
    }
    out.push_back(std::move(f));
  }
  return out;
}

class SearchStore {
 public:
  // Makes the store and loads ldif.  Call with ASSERT_NO_FATAL_FAILURE;
  // skipped() tells a PostgreSQL case without a server.
  void Open(Engine engine, const std::string& ldif) {
    ASSERT_NO_FATAL_FAILURE(storetest::UseTestSettings());
    ASSERT_NO_FATAL_FAILURE(storetest::StoreConnect(engine, dir_, &connect_));
    if (connect_.empty()) {
      skipped_ = true;
      return;
    }
    korvex_store::InitOptions init;
    init.suffixes = storetest::TopLevelDns(ldif);
    ASSERT_NO_FATAL_FAILURE(storetest::InitStore(connect_, init));
    std::string error;
    if (!ldif.empty()) {
      ASSERT_TRUE(storetest::LoadText(connect_, ldif, &error)) << error;
    }
    ASSERT_NO_FATAL_FAILURE(BuildRegistry());
    ASSERT_NO_FATAL_FAILURE(Connect(&store_));
    ASSERT_NO_FATAL_FAILURE(storetest::AdminOpen(connect_, &admin_));
  }

  ~SearchStore() {
    for (StoreConnection* c : connections_) gsdsiDisconnect(c);
    if (admin_.session != nullptr) dbcLogoff(&admin_);
    if (indexHash_ != nullptr) gsluhaDestroyStrHash(nullptr, indexHash_);
    // The pseudo type is in the hash only; it goes before the registry.
    if (AttributeTypeDef* pseudo = gslGetAttrFromSchema(backend(), "", kEntryDnAttribute)) {
      gsluheRemoveStr(backend()->attributeHash, kEntryDnAttribute);
      gslsbscFreeAttribute(nullptr, pseudo);
    }
  }

  // A further connection of the library to the same store.
  void Connect(StoreConnection** out) {
    ConnectParams params{};
    std::strcpy(params.roleName, kConnectServerRole);
    const std::string login = dbtest::LoginConnect(connect_);
    ASSERT_LT(login.size(), sizeof params.connectString);
    std::memcpy(params.connectString, login.data(), login.size());
    ASSERT_EQ(gsdsiConnect(&params, out), GSL_SUCCESS);
    connections_.push_back(*out);
  }

  // Runs one call of the search and copies the batch.  filter may be empty
  // (no filter).  matched: pass a matched-DN buffer of kSearchMatchedDnSize.
  Batch Search(const std::string& base, int32_t scope, const std::string& filter,
               int32_t sizeLimit = 0, int32_t done = 1, const char* const* attrList = NO_ATTR_LIST,
               bool matched = true, StoreConnection* on = nullptr,
               const StoreSearchOptions& options = {}) {
    Batch b;
    Filter* f = filter.empty() ? nullptr : gslfsfAStr2Filter(filter.c_str());
    EXPECT_TRUE(filter.empty() || f != nullptr) << filter;
    char matchedDn[kSearchMatchedDnSize] = "?";
    Entry* result = nullptr;
    int32_t limit = sizeLimit;
    b.done = done;
    b.status = matched ? gsldpSearchStart(on ? on : store_, nullptr, backend(), base.c_str(), scope,
                                          &limit, 0, f, attrList, 0, &result, matchedDn, &b.done,
                                          options)
                       : gsldpSearchStart(on ? on : store_, nullptr, backend(), base.c_str(), scope,
                                          &limit, 0, f, attrList, 0, &result, nullptr, &b.done,
                                          options);
    b.count = limit;
    b.entries = CopyEntries(result);
    if (matched) b.matched = matchedDn;
    gslfenCEntryListFree(result);
    gslffiDFilterFree(f);
    return b;
  }

  // Every batch of a new search until the last, or the first failure.
  std::vector<Batch> SearchAll(const std::string& base, int32_t scope, const std::string& filter,
                               int32_t sizeLimit = 0, StoreConnection* on = nullptr,
                               const StoreSearchOptions& options = {}) {
    std::vector<Batch> all;
    int32_t done = 1;
    do {
      all.push_back(Search(base, scope, filter, sizeLimit, done, NO_ATTR_LIST, true, on, options));
      done = all.back().done;
      if (all.size() > 100000) break;
    } while (all.back().status == GSL_SUCCESS && done == 0);
    return all;
  }

  void Exec(const std::string& sql) { ASSERT_NO_FATAL_FAILURE(dbtest::Exec(&admin_, sql)); }
  std::vector<std::string> Query(const std::string& sql, const std::vector<dbtest::Bind>& binds,
                                 int columns) {
    return dbtest::QueryRows(&admin_, sql, binds, columns);
  }

  bool skipped() const { return skipped_; }
  StoreConnection* store() { return store_; }
  Backend* backend() { return registry_.backend(); }
  DbLogon* admin() { return &admin_; }
  const std::string& connect() const { return connect_; }

 private:
  void BuildRegistry() {
    std::vector<korvex_store::SchemaDefinition> definitions;
    std::string error;
    ASSERT_TRUE(korvex_store::ReadSchemaFile(
        std::string(KORVEX_SOURCE_DIR) + "/data/ldap/schema/default.schema", &definitions, &error))
        << error;
    ASSERT_TRUE(registry_.Build(definitions, &error)) << error;
    Backend* b = registry_.backend();
    ASSERT_EQ(gslfshJAddSchemaPseudoEntries(nullptr, b->attributeHash), GSL_SUCCESS);
    ASSERT_EQ(gsluhcCreateStrHash(nullptr, 0, &indexHash_), GSL_SUCCESS);
    for (const std::string& name : korvex_store::DefaultCatalogs())
      ASSERT_EQ(gsluhbInsertStr(indexHash_, Keep(name), nullptr), GSL_SUCCESS);
    b->indexHash = indexHash_;
  }
  const char* Keep(const std::string& s) {
    names_.push_back(s);
    return names_.back().c_str();
  }

  dbtest::TempDir dir_;
  std::string connect_;
  bool skipped_ = false;
  korvex_store::StoreRegistry registry_;
  LhtStrTable* indexHash_ = nullptr;
  std::deque<std::string> names_;
  StoreConnection* store_ = nullptr;
  std::vector<StoreConnection*> connections_;
  DbLogon admin_{};
};

// Base64 of bytes, for binary values in LDIF.
inline std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i < bytes.size()) {
    uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// size bytes of every value 0-255, different for each seed.
inline std::string BinaryBytes(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>((x >> 16) & 0xff);
  }
  return s;
}

}  // namespace searchtest

#endif  // KORVEX_TESTS_INTEGRATION_SEARCH_FIXTURE_H_
