// The start-up loaders on stores made by korvex-store init, SQLite always and
// PostgreSQL when KORVEX_TEST_PG is set: the root entry and its naming
// contexts, the schema and catalog installed as a whole or not at all, the
// configuration sets, the subschema subentry's access directives, and the
// failures that leave nothing a search could use.  The system entries are
// changed by SQL, as a damaged or hand-edited store would hold them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "integration/dbtest_fixture.h"
#include "integration/store_fixture.h"
#include "korvex/gsldf.h"
#include "korvex/gsldp.h"
#include "korvex/gsldr.h"
#include "korvex/gslsbsc.h"
#include "korvex/gslsfap.h"
#include "korvex/gslsfbe.h"
#include "korvex/gslsfcf.h"
#include "korvex/gslsfen.h"
#include "korvex/gslsfsch.h"
#include "korvex/gsluf.h"
#include "korvex/gsluh.h"
#include "korvex/gslum.h"
#include "platform/dbclient.h"
#include "store_init.h"
#include "store_registry.h"
#include "store_rows.h"
#include "unit/acl_fixture.h"

namespace {

using dbtest::Engine;

constexpr int32_t kRootId = kRootEntryId;
constexpr int32_t kSubschemaId = kSubschemaEntryId;
constexpr int32_t kCatalogsId = kCatalogsEntryId;
// Init stores the LDAP server's configuration set 0 third in the
// configuration subtree.
constexpr int32_t kSet0Id = kFirstConfigEntryId + 2;
constexpr char kSet0Dn[] = "cn=configset0,cn=zrdldapd,cn=subconfigsubentry";
constexpr char kSet3Dn[] = "cn=configset3,cn=zrdldapd,cn=subconfigsubentry";
// The trace mask the programs run with.
constexpr uint32_t kToolTraceMask = 0x4000;
// A stored value longer than the store's column buffer: its search fails.
constexpr size_t kOverlongValue = kStoreValueMax + 100;

std::string Ldif() {
  return "dn: o=Test\nobjectClass: organization\no: Test\n\n"
         "dn: cn=Admins,o=Test\nobjectClass: groupOfNames\nobjectClass: krvxPrivilegeGroup\n"
         "cn: Admins\nmember: cn=Admins,o=Test\n\n"
         "dn: cn=Plain,o=Test\nobjectClass: groupOfNames\ncn: Plain\nmember: cn=Plain,o=Test\n\n"
         "dn: cn=Someone,o=Test\nobjectClass: person\ncn: Someone\nsn: One\n\n";
}

// The definitions of each kind in the default schema.
size_t DefaultDefinitions(const char* kind) {
  std::vector<korvex_store::SchemaDefinition> definitions;
  std::string error;
  EXPECT_TRUE(korvex_store::ReadSchemaFile(
      std::string(KORVEX_SOURCE_DIR) + "/data/ldap/schema/default.schema", &definitions, &error))
      << error;
  size_t n = 0;
  for (const auto& d : definitions) n += d.kind == kind ? 1 : 0;
  return n;
}

template <typename T>
size_t ListLength(const T* head) {
  size_t n = 0;
  for (; head != nullptr; head = head->next) ++n;
  return n;
}

std::vector<std::string> DomainNames(const Backend* b) {
  std::vector<std::string> names;
  for (const AdminDomain* d = b->adminDomains; d != nullptr; d = d->next) names.push_back(d->name);
  return names;
}

bool Indexed(Backend* b, const char* name) {
  return b->indexHash != nullptr && gsluhdSearchStr(b->indexHash, name, nullptr) == GSL_SUCCESS;
}

uint32_t IndexSize(Backend* b) {
  LhtStats stats{};
  return LhtStrStats(b->indexHash, &stats) == kLhtOk ? stats.liveCount : 0;
}

// Traces go through stdio; what is still buffered belongs to the capture.
template <typename Body>
std::string Traced(uint32_t mask, Body body) {
  return CaptureTrace(mask, [&] {
    body();
    fflush(stderr);
  });
}

// The parameters of init's configuration set 0, which are also the built-in
// ones.
void ExpectDefaultParameters(const DseConfig& config) {
  EXPECT_STREQ(config.configSetDn, kSet0Dn);
  EXPECT_EQ(config.maxConnections, 10);
  EXPECT_EQ(config.serverProcs, 2);
  EXPECT_EQ(config.sslEnable, 0);
  EXPECT_EQ(config.sslAuthentication, 1);
  EXPECT_EQ(config.sslPort, 636);
  EXPECT_EQ(config.debugLevel, 0);
}

// A store made by korvex-store init (suffixes o=Test and dc=example,dc=com)
// with a few entries, the library's connection to it, an administrator's
// logon for changes by SQL, and the records start-up fills.
class ConfigLoad : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(storetest::UseTestSettings());
    ASSERT_NO_FATAL_FAILURE(storetest::StoreConnect(GetParam(), dir_, &connect_));
    if (connect_.empty()) return;
    korvex_store::InitOptions options;
    options.suffixes = {"o=Test", "dc=example,dc=com"};
    ASSERT_NO_FATAL_FAILURE(storetest::InitStore(connect_, options));
    std::string error;
    ASSERT_TRUE(storetest::LoadText(connect_, Ldif(), &error)) << error;
    ASSERT_NO_FATAL_FAILURE(storetest::AdminOpen(connect_, &admin_));
    ConnectParams params{};
    std::strcpy(params.roleName, kConnectServerRole);
    const std::string login = dbtest::LoginConnect(connect_);
    ASSERT_LT(login.size(), sizeof params.connectString);
    std::memcpy(params.connectString, login.data(), login.size());
    ASSERT_EQ(gsdsiConnect(&params, &store_), GSL_SUCCESS);
    NewRecords();
  }

  void TearDown() override {
    ReleaseBackend();
    if (store_ != nullptr) gsdsiDisconnect(store_);
    if (admin_.session != nullptr) dbcLogoff(&admin_);
  }

  bool skipped() const { return connect_.empty(); }

  // A zero-filled DseConfig on the store and a new Backend, as main makes them.
  void NewRecords() {
    ReleaseBackend();
    config_ = DseConfig{};
    config_.store = store_;
    config_.context = gsluResolveContext(nullptr);
    gslfcfNAReadConfigDB(&config_, &backend_);
    ASSERT_NE(backend_, nullptr);
  }

  gslstatus Load(int32_t set = 0, gslstatus* cause = nullptr) {
    return gslsfcfLoadDSE(&config_, &backend_, set, kDseLoadLdapServer, cause);
  }

  void Exec(const std::string& sql) { ASSERT_NO_FATAL_FAILURE(dbtest::Exec(&admin_, sql)); }

  // Adds one value to a stored entry, after its others.
  void AddValue(int32_t id, const std::string& name, const std::string& value) {
    const std::vector<std::string> rows = dbtest::QueryRows(
        &admin_, "SELECT NVL(MAX(attrseq), 0) + 1 FROM ds_attrstore WHERE entryid = :id",
        {dbtest::Int(":id", id)}, 1);
    ASSERT_EQ(rows.size(), 1u);
    DbCursor cursor{};
    DbRc rc = dbcOpen(&cursor, &admin_);
    if (rc == kDbOk)
      rc = dbcParse(&cursor,
                    "INSERT INTO ds_attrstore (entryid, attrseq, attrname, attrval, attrkind) "
                    "VALUES (:id, :seq, :name, :value, 'u')",
                    -1, true);
    const int32_t seq = std::atoi(rows[0].c_str());
    if (rc == kDbOk) rc = dbcBindByName(&cursor, ":id", &id, 4, kDbTypeInt);
    if (rc == kDbOk) rc = dbcBindByName(&cursor, ":seq", &seq, 4, kDbTypeInt);
    if (rc == kDbOk) rc = dbcBindByName(&cursor, ":name", name.c_str(), -1, kDbTypeText);
    if (rc == kDbOk) rc = dbcBindByName(&cursor, ":value", value.c_str(), -1, kDbTypeText);
    if (rc == kDbOk) rc = dbcExecute(&cursor);
    dbcClose(&cursor);
    ASSERT_EQ(rc, kDbOk) << dbtest::ErrorOf(admin_);
    lastSeq_ = seq;
  }

  // Removes the value AddValue stored last.
  void DropLastValue(int32_t id) {
    Exec("DELETE FROM ds_attrstore WHERE entryid = " + std::to_string(id) +
         " AND attrseq = " + std::to_string(lastSeq_));
  }

  void DropValues(int32_t id, const std::string& name) {
    Exec("DELETE FROM ds_attrstore WHERE entryid = " + std::to_string(id) + " AND attrname = '" +
         name + "'");
  }

  // Stores a configuration entry (no catalog rows: it is read by base scope).
  void AddConfigEntry(int32_t id, const std::string& dn,
                      const std::vector<std::pair<std::string, std::string>>& values) {
    std::string rdn, parent;
    ASSERT_TRUE(korvex_store::TreeForm(dn, &rdn, &parent));
    Exec("INSERT INTO ct_dn (entryid, rdn, parentdn) VALUES (" + std::to_string(id) + ", '" + rdn +
         "', '" + parent + "')");
    ASSERT_NO_FATAL_FAILURE(AddValue(id, kEntryDnAttribute, dn));
    for (const auto& [name, value] : values) ASSERT_NO_FATAL_FAILURE(AddValue(id, name, value));
  }

  // Releases what the loads gave the Backend, so that the leak checker sees
  // every replaced registry released too.
  void ReleaseBackend() {
    if (backend_ == nullptr) return;
    gslsfcfReleaseRegistry(backend_);
    gslfapIDestroyAclNodeTable(backend_);
    for (AdminDomain* d = backend_->adminDomains; d != nullptr;) {
      AdminDomain* next = d->next;
      gslumfFree(nullptr, d->name);
      gslumfFree(nullptr, d);
      d = next;
    }
    backend_->adminDomains = nullptr;
    for (char** text : {&backend_->suName, &backend_->suPassword, &backend_->guName,
                        &backend_->guPassword, &backend_->prName, &backend_->prPassword}) {
      if (*text != nullptr) gslumfFree(nullptr, *text);
      *text = nullptr;
    }
    backend_ = nullptr;
  }

  dbtest::TempDir dir_;
  std::string connect_;
  DbLogon admin_{};
  StoreConnection* store_ = nullptr;
  DseConfig config_{};
  Backend* backend_ = nullptr;
  int32_t lastSeq_ = 0;
};

#define SKIP_WITHOUT_STORE() \
  if (skipped()) GTEST_SKIP() << "KORVEX_TEST_PG is not set: PostgreSQL case skipped"

TEST_P(ConfigLoad, InstallsWhatInitStored) {
  SKIP_WITHOUT_STORE();
  // A second load replaces everything the first installed.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Load(), GSL_SUCCESS);
    Backend* b = backend_;
    ASSERT_NE(b->schema, nullptr);
    EXPECT_EQ(ListLength(b->schema->attributeTypes), DefaultDefinitions("attributetypes"));
    EXPECT_EQ(ListLength(b->schema->objectClasses), DefaultDefinitions("objectclasses"));
    EXPECT_EQ(ListLength(b->schema->matchingRules), DefaultDefinitions("matchingrules"));
    EXPECT_NE(gslGetAttrFromSchema(b, "", kEntryDnAttribute), nullptr);
    EXPECT_NE(gslGetAttrFromSchema(b, "", "cn"), nullptr);
    int32_t binary = 0;
    EXPECT_EQ(gslScmIsAttrBinary(b, "", "jpegphoto", &binary), GSL_SUCCESS);
    EXPECT_EQ(binary, 1);

    const std::vector<std::string>& catalogs = korvex_store::DefaultCatalogs();
    EXPECT_EQ(b->indexedCount, static_cast<int32_t>(catalogs.size()));
    EXPECT_EQ(IndexSize(b), catalogs.size());
    for (const std::string& name : catalogs) EXPECT_TRUE(Indexed(b, name.c_str())) << name;
    EXPECT_FALSE(Indexed(b, "description"));

    EXPECT_EQ(b->sizeLimit, 500);
    EXPECT_EQ(b->timeLimit, 3600);
    EXPECT_EQ(b->readOnly, 0);
    EXPECT_EQ(DomainNames(b), (std::vector<std::string>{"o=Test", "dc=example,dc=com"}));
    for (const AdminDomain* d = b->adminDomains; d != nullptr; d = d->next) {
      EXPECT_EQ(d->schema, b->schema);
      EXPECT_EQ(d->attributeHash, b->attributeHash);
      EXPECT_EQ(d->objectClassHash, b->objectClassHash);
    }
    EXPECT_NE(b->aclNodes, nullptr);
    ExpectDefaultParameters(config_);
  }
  // What the export then does with the Backend: a subtree search of a suffix.
  int32_t limit = 0;
  int32_t done = 1;
  Entry* found = nullptr;
  Filter* all = gslfsfAStr2Filter("(objectclass=*)");
  char matched[kSearchMatchedDnSize];
  EXPECT_EQ(gsldpSearchStart(store_, nullptr, backend_, "o=test", kSearchScopeSubtree, &limit, 0,
                             all, NO_ATTR_LIST, 0, &found, matched, &done),
            GSL_SUCCESS);
  EXPECT_EQ(limit, 4);
  gslfenCEntryListFree(found);
  gslffiDFilterFree(all);
}

TEST_P(ConfigLoad, RootEntryParametersAndSecrets) {
  SKIP_WITHOUT_STORE();
  const std::vector<std::pair<std::string, std::string>> root = {
      {"krvxsizelimit", "1000"},       {"krvxtimelimit", "  -120"},
      {"krvxservermode", "R"},         {"krvxauditlevel", "3"},
      {"krvxuseencrypt", "x"},         {"krvxsuname", "cn=Super,o=Test"},
      {"krvxsupassword", "su-Secret-1"}, {"krvxgupassword", "gu-Secret-2"},
      {"krvxprname", "cn=Proxy"},      {"krvxprpassword", "pr-Secret-3"},
      // Directives of the root entry are never configuration.
      {"krvxaci", "access to entry by * (browse)"},
  };
  for (const auto& [name, value] : root) ASSERT_NO_FATAL_FAILURE(AddValue(kRootId, name, value));
  ASSERT_NO_FATAL_FAILURE(AddValue(kSet0Id, "krvxsslwalletpasswd", "wallet-Secret-4"));
  ASSERT_NO_FATAL_FAILURE(AddValue(kSet0Id, "krvxsslwalleturl", "file:/etc/wallet"));

  gslstatus status = 1;
  const std::string trace = Traced(0xffffffff, [&] { status = Load(); });
  ASSERT_EQ(status, GSL_SUCCESS);
  EXPECT_EQ(backend_->sizeLimit, 1000);
  EXPECT_EQ(backend_->timeLimit, -120);
  EXPECT_EQ(backend_->readOnly, 1);
  EXPECT_EQ(backend_->auditLevel, 3);
  EXPECT_EQ(backend_->useEncrypt, 0);
  EXPECT_STREQ(backend_->suName, "cn=Super,o=Test");
  EXPECT_STREQ(backend_->suPassword, "su-Secret-1");
  EXPECT_STREQ(backend_->guPassword, "gu-Secret-2");
  EXPECT_EQ(backend_->guName, nullptr);
  EXPECT_STREQ(backend_->prName, "cn=Proxy");
  EXPECT_STREQ(backend_->prPassword, "pr-Secret-3");
  EXPECT_STREQ(config_.sslWalletPassword, "wallet-Secret-4");
  EXPECT_STREQ(config_.sslWalletUrl, "file:/etc/wallet");
  // Every trace was on, and none holds a secret.
  EXPECT_NE(trace.find("Entry into gslsfcfLoadDSE"), std::string::npos);
  EXPECT_NE(trace.find("SCHEMA :line"), std::string::npos);
  for (const char* secret : {"Secret-1", "Secret-2", "Secret-3", "Secret-4"})
    EXPECT_EQ(trace.find(secret), std::string::npos) << secret;
  const AclNode* rootNode = gslfapXFindAclNode(backend_, kAclRootNodeDn);
  EXPECT_TRUE(rootNode == nullptr || rootNode->acls == nullptr);

  // Without them the size and time limits stay the defaults (fresh records).
  DropValues(kRootId, "krvxsizelimit");
  DropValues(kRootId, "krvxtimelimit");
  ASSERT_NO_FATAL_FAILURE(NewRecords());
  ASSERT_EQ(Load(), GSL_SUCCESS);
  EXPECT_EQ(backend_->sizeLimit, 500);
  EXPECT_EQ(backend_->timeLimit, 3600);
}

TEST_P(ConfigLoad, OneAdminDomainPerNamingContextWhateverTheCase) {
  SKIP_WITHOUT_STORE();
  // Init stores each suffix once; a hand-edited root may repeat one in
  // another case, and may name more contexts than a fixed array would hold.
  ASSERT_NO_FATAL_FAILURE(AddValue(kRootId, "namingcontexts", "O=TEST"));
  std::vector<std::string> expected = {"o=Test", "dc=example,dc=com"};
  for (int i = 0; i < 11; ++i) {
    const std::string name = "ou=extra" + std::to_string(i);
    ASSERT_NO_FATAL_FAILURE(AddValue(kRootId, "namingcontexts", name));
    expected.push_back(name);
  }
  ASSERT_NO_FATAL_FAILURE(AddValue(kRootId, "namingcontexts", "DC=Example,DC=Com"));
  gslstatus status = 1;
  const std::string trace = Traced(kTraceEntryExit, [&] { status = Load(); });
  ASSERT_EQ(status, GSL_SUCCESS);
  EXPECT_EQ(DomainNames(backend_), expected);
  for (const AdminDomain* d = backend_->adminDomains; d != nullptr; d = d->next)
    EXPECT_EQ(d->schema, backend_->schema);
  // The subschema and the catalog are loaded once, for the first context.
  size_t loads = 0;
  for (size_t at = 0; (at = trace.find(" Enter: gslfcfZLoadSubSchemaEntry", at)) != std::string::npos;
       ++at)
    ++loads;
  EXPECT_EQ(loads, 1u);

  // A root entry without naming contexts loads neither schema nor catalog.
  DropValues(kRootId, "namingcontexts");
  ASSERT_NO_FATAL_FAILURE(NewRecords());
  ASSERT_EQ(Load(), GSL_SUCCESS);
  EXPECT_EQ(backend_->adminDomains, nullptr);
  EXPECT_EQ(backend_->schema, nullptr);
  EXPECT_EQ(backend_->attributeHash, nullptr);
  ASSERT_NE(backend_->indexHash, nullptr);
  EXPECT_EQ(IndexSize(backend_), 0u);
  EXPECT_STREQ(config_.configSetDn, kSet0Dn);
}

TEST_P(ConfigLoad, RefusedSchemaInstallsNothing) {
  SKIP_WITHOUT_STORE();
  const std::string syntax = " SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )";
  // A valid definition of exactly the given length in bytes.
  auto sized = [&](size_t bytes) {
    const std::string head = "( 1.2.3.4.5 NAME 'longdesc' DESC '";
    return head + std::string(bytes - head.size() - 1 - syntax.size(), 'x') + "'" + syntax;
  };
  std::string tokens600 = "( 1.2.3.4.6 NAME 'many'";
  for (int i = 0; i < 600; ++i) tokens600 += " t";
  tokens600 += " )";
  struct Case {
    const char* what;
    std::string definition;
    gslstatus cause;
  };
  const Case cases[] = {
      {"a name defined twice", "( 1.2.3.4.7 NAME 'cn' SUP name )", GSL_DUPLICATE_NAME},
      {"600 tokens", tokens600, GSL_GENERAL_FAILURE},
      {"2000 bytes", sized(kSchemaLineSize), GSL_GENERAL_FAILURE},
      {"a bad object identifier", "( 1.2.3.4.x9 NAME 'badoid' SUP name )", GSL_BAD_OID},
      {"longer than a stored value", sized(kOverlongValue), GSL_BASE_MISSING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(AddValue(kSubschemaId, "attributetypes", c.definition));
    ASSERT_NO_FATAL_FAILURE(NewRecords());
    gslstatus cause = 0;
    gslstatus status = 1;
    const std::string trace = Traced(kTraceAnyError, [&] { status = Load(0, &cause); });
    EXPECT_EQ(status, GSL_DSE_SCHEMA_NOT_LOADED);
    EXPECT_EQ(cause, c.cause);
    EXPECT_NE(gslsfcfLoadFailureText(status), nullptr);
    EXPECT_EQ(backend_->schema, nullptr);
    EXPECT_EQ(backend_->attributeHash, nullptr);
    EXPECT_EQ(backend_->objectClassHash, nullptr);
    EXPECT_EQ(DomainNames(backend_).size(), 2u);
    for (const AdminDomain* d = backend_->adminDomains; d != nullptr; d = d->next)
      EXPECT_EQ(d->schema, nullptr);
    EXPECT_NE(trace.find(c.cause == GSL_BASE_MISSING ? "SUBSCHEMA SubEntry search failed"
                                                     : "Error in loading schmeavalues"),
              std::string::npos)
        << trace;
    ASSERT_NO_FATAL_FAILURE(DropLastValue(kSubschemaId));
  }
  // A definition of 1999 bytes is whole.
  ASSERT_NO_FATAL_FAILURE(AddValue(kSubschemaId, "attributetypes", sized(kSchemaLineSize - 1)));
  ASSERT_NO_FATAL_FAILURE(NewRecords());
  ASSERT_EQ(Load(), GSL_SUCCESS);
  EXPECT_NE(gslGetAttrFromSchema(backend_, "", "longdesc"), nullptr);

  // A refused reload keeps the registry that was installed.
  LdapSchema* installed = backend_->schema;
  LhtStrTable* hash = backend_->attributeHash;
  ASSERT_NO_FATAL_FAILURE(AddValue(kSubschemaId, "objectclasses", "( 1.2.3.4.8 NAME 'person' )"));
  EXPECT_EQ(gslfcfZLoadSubSchemaEntry(&config_, backend_, nullptr), GSL_DUPLICATE_NAME);
  EXPECT_EQ(backend_->schema, installed);
  EXPECT_EQ(backend_->attributeHash, hash);
  EXPECT_EQ(backend_->adminDomains->schema, installed);
  EXPECT_NE(gslGetAttrFromSchema(backend_, "", "longdesc"), nullptr);
}

TEST_P(ConfigLoad, CatalogNamesAreNormalizedAndCounted) {
  SKIP_WITHOUT_STORE();
  DropValues(kCatalogsId, "krvxindexedattribute");
  for (const char* name : {"cn", "  CN", "Sn"})
    ASSERT_NO_FATAL_FAILURE(AddValue(kCatalogsId, "krvxindexedattribute", name));
  ASSERT_EQ(Load(), GSL_SUCCESS);
  EXPECT_EQ(backend_->indexedCount, 3);
  EXPECT_EQ(IndexSize(backend_), 2u);
  EXPECT_TRUE(Indexed(backend_, "cn"));
  EXPECT_TRUE(Indexed(backend_, "sn"));

  // No value: an empty catalog.
  DropValues(kCatalogsId, "krvxindexedattribute");
  ASSERT_EQ(gslsfcfLoadCatalogEntry(&config_, backend_), GSL_SUCCESS);
  EXPECT_EQ(backend_->indexedCount, 0);
  EXPECT_EQ(IndexSize(backend_), 0u);

  // A catalog entry that cannot be read fails the load.
  ASSERT_NO_FATAL_FAILURE(
      AddValue(kCatalogsId, "krvxindexedattribute", std::string(kOverlongValue, 'a')));
  ASSERT_NO_FATAL_FAILURE(NewRecords());
  gslstatus cause = 0;
  EXPECT_EQ(Load(0, &cause), GSL_DSE_CATALOG_FAILED);
  EXPECT_EQ(cause, GSL_CONTEXT_NOMEM);
  EXPECT_NE(backend_->schema, nullptr);

  // No catalog entry at all: 0 and the empty index hash of the root load.
  Exec("DELETE FROM ds_attrstore WHERE entryid = " + std::to_string(kCatalogsId));
  Exec("DELETE FROM ct_dn WHERE entryid = " + std::to_string(kCatalogsId));
  ASSERT_NO_FATAL_FAILURE(NewRecords());
  ASSERT_EQ(Load(), GSL_SUCCESS);
  ASSERT_NE(backend_->indexHash, nullptr);
  EXPECT_EQ(IndexSize(backend_), 0u);
  EXPECT_EQ(backend_->indexedCount, 0);
}

TEST_P(ConfigLoad, ConfigurationSetNOverridesSetZero) {
  SKIP_WITHOUT_STORE();
  ASSERT_NO_FATAL_FAILURE(AddConfigEntry(1500, kSet3Dn,
                                         {{"objectclass", "top"},
                                          {"objectclass", "krvxconfigset"},
                                          {"cn", "configset3"},
                                          {"krvxmaxcc", "5"},
                                          {"krvxmaxcc", "7"},
                                          {"krvxserverprocs", "0"},
                                          {"krvxsslport", "1636"},
                                          {"krvxaci", "access to entry by * (none)"}}));
  // Set 2 lies between and is never read.
  ASSERT_NO_FATAL_FAILURE(AddConfigEntry(1501, "cn=configset2,cn=zrdldapd,cn=subconfigsubentry",
                                         {{"cn", "configset2"}, {"krvxdebuglevel", "9"}}));
  ASSERT_NO_FATAL_FAILURE(AddValue(kSet0Id, "krvxdebuglevel", "4"));
  ASSERT_EQ(Load(3), GSL_SUCCESS);
  EXPECT_EQ(config_.maxConnections, 7);
  EXPECT_EQ(config_.serverProcs, 2);
  EXPECT_EQ(config_.sslPort, 1636);
  EXPECT_EQ(config_.debugLevel, 4);
  EXPECT_EQ(config_.sslAuthentication, 1);
  EXPECT_STREQ(config_.configSetDn, kSet3Dn);

  // The resulting entry: set 0 with set 3 merged in.
  Entry* merged = nullptr;
  ASSERT_EQ(gslsfcfZConfigLDAPServer(&config_, backend_, 3, &merged), GSL_SUCCESS);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->next, nullptr);
  EXPECT_STREQ(merged->dn, kSet3Dn);
  auto values = [&](const char* type) {
    std::vector<std::string> out;
    const Attribute* a = gslfatEAttrFind(merged->attrs, type);
    for (berval** v = a != nullptr ? a->vals : nullptr; v != nullptr && *v != nullptr; ++v)
      out.emplace_back((*v)->bv_val, (*v)->bv_len);
    return out;
  };
  EXPECT_EQ(values("krvxmaxcc"), (std::vector<std::string>{"5", "7"}));
  EXPECT_EQ(values("krvxserverprocs"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(values("cn"), (std::vector<std::string>{"configset3"}));
  EXPECT_EQ(values("krvxdebuglevel"), (std::vector<std::string>{"0", "4"}));
  EXPECT_EQ(values("krvxaci").size(), 1u);
  gslfenCEntryListFree(merged);

  // A set that does not exist applies nothing; its DN is the one last read.
  ASSERT_NO_FATAL_FAILURE(NewRecords());
  ASSERT_EQ(Load(5), GSL_SUCCESS);
  EXPECT_EQ(config_.maxConnections, 10);
  EXPECT_EQ(config_.debugLevel, 4);
  EXPECT_STREQ(config_.configSetDn, "cn=configset5,cn=zrdldapd,cn=subconfigsubentry");

  // The replication server's sets are read, not applied.
  ASSERT_NO_FATAL_FAILURE(NewRecords());
  ASSERT_EQ(gslsfcfLoadDSE(&config_, &backend_, 3, 1), GSL_SUCCESS);
  EXPECT_EQ(config_.maxConnections, 0);
  EXPECT_STREQ(config_.configSetDn, "");
}

TEST_P(ConfigLoad, ConfigurationSetsThatCannotBeRead) {
  SKIP_WITHOUT_STORE();
  // Set 3 cannot be read: what set 0 gave stays, its DN is not recorded.
  ASSERT_NO_FATAL_FAILURE(
      AddConfigEntry(1500, kSet3Dn, {{"krvxmaxcc", std::string(kOverlongValue, '9')}}));
  gslstatus status = 1;
  std::string trace = Traced(kTraceEntryExit, [&] { status = Load(3); });
  // The load goes on: the programs do not act on the parameters.
  EXPECT_EQ(status, GSL_SUCCESS);
  EXPECT_NE(backend_->schema, nullptr);
  EXPECT_EQ(config_.maxConnections, 10);
  EXPECT_STREQ(config_.configSetDn, "");
  EXPECT_NE(trace.find("SUBCONFIG SubEntry " + std::string(kSet3Dn) + " search failed"),
            std::string::npos)
      << trace;
  Entry* none = nullptr;
  EXPECT_EQ(gslsfcfZConfigLDAPServer(&config_, backend_, 3, &none), GSL_CONTEXT_NOMEM);
  EXPECT_EQ(none, nullptr);

  // No configuration sets at all: nothing is applied and nothing traced.
  Exec("DELETE FROM ds_attrstore WHERE entryid >= 1000 AND entryid < 2000");
  Exec("DELETE FROM ct_dn WHERE entryid >= 1000 AND entryid < 2000");
  ASSERT_NO_FATAL_FAILURE(NewRecords());
  trace = Traced(kToolTraceMask, [&] { status = Load(3); });
  EXPECT_EQ(status, GSL_SUCCESS);
  EXPECT_EQ(config_.maxConnections, 0);
  EXPECT_EQ(config_.serverProcs, 0);
  EXPECT_STREQ(config_.configSetDn, kSet3Dn);
  EXPECT_EQ(trace, "");
  EXPECT_EQ(gslsfcfZConfigLDAPServer(&config_, backend_, 0, &none), GSL_SUCCESS);
  EXPECT_EQ(none, nullptr);
}

TEST_P(ConfigLoad, SubschemaDirectivesLoadOntoItsNode) {
  SKIP_WITHOUT_STORE();
  ASSERT_NO_FATAL_FAILURE(AddValue(kSubschemaId, "krvxaci", "access to entry by * (browse)"));
  ASSERT_NO_FATAL_FAILURE(AddValue(
      kSubschemaId, "krvxaci",
      "access to attr=(cn, sn) by group='cn=Admins,o=Test' (read, write) by * (none)"));
  ASSERT_EQ(Load(), GSL_SUCCESS);
  EXPECT_EQ(gslfapExistenceCheck, gsldpm_CheckExistenece);
  const AclNode* node = gslfapXFindAclNode(backend_, kSubschemaEntryDn);
  ASSERT_NE(node, nullptr);
  ASSERT_NE(node->acls, nullptr);
  // Attribute directives come before the others.
  EXPECT_EQ(DescribeAcls(node->acls), (std::vector<std::string>{"attr=cn,sn", "entry"}));
  const Acl* first = node->acls;
  ASSERT_NE(first->accesses, nullptr);
  EXPECT_STREQ(first->accesses->groupDn, "cn=admins,o=test");
  EXPECT_EQ(first->accesses->access, kAclRead | kAclWrite);

  // A bad directive is reported; the schema is installed all the same and the
  // node keeps the directives it had.
  struct Case {
    const char* what;
    const char* directive;
    const char* traced;
  };
  const Case cases[] = {
      {"a group without the privilege class", "access to entry by group='cn=Plain,o=Test' (read)",
       "not a privilege group"},
      {"a group that does not exist", "access to entry by group='cn=Nobody,o=Test' (read)",
       "not a privilege group"},
      {"no access keyword", "grant to entry by * (read)", "ACL relodaing failed"},
      {"a right of the wrong kind", "access to entry by * (write)", "Error in Reloading ACP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(AddValue(kSubschemaId, "krvxaci", c.directive));
    LdapSchema* before = backend_->schema;
    gslstatus status = 0;
    const std::string trace = Traced(kTraceTokenizer | kTraceEntryExit, [&] {
      status = gslfcfZLoadSubSchemaEntry(&config_, backend_, nullptr);
    });
    EXPECT_EQ(status, GSL_ACL_ERROR);
    EXPECT_NE(trace.find(c.traced), std::string::npos) << trace;
    EXPECT_NE(backend_->schema, nullptr);
    EXPECT_NE(backend_->schema, before);
    ASSERT_EQ(gslfapXFindAclNode(backend_, kSubschemaEntryDn), node);
    EXPECT_EQ(ListLength(node->acls), 2u);
    ASSERT_NO_FATAL_FAILURE(DropLastValue(kSubschemaId));
  }
  // Through the whole load the bad directive does not fail the start-up.
  ASSERT_NO_FATAL_FAILURE(AddValue(kSubschemaId, "krvxaci", "grant to entry by * (read)"));
  ASSERT_NO_FATAL_FAILURE(NewRecords());
  EXPECT_EQ(Load(), GSL_SUCCESS);
  EXPECT_NE(backend_->schema, nullptr);
  const AclNode* fresh = gslfapXFindAclNode(backend_, kSubschemaEntryDn);
  EXPECT_TRUE(fresh == nullptr || fresh->acls == nullptr);
}

TEST_P(ConfigLoad, FailuresThatEndTheStartUp) {
  SKIP_WITHOUT_STORE();
  Backend* none = nullptr;
  gslstatus cause = 1;
  const std::string trace = Traced(kTraceAnyError, [&] {
    EXPECT_EQ(gslsfcfLoadDSE(&config_, &none, 0, kDseLoadLdapServer, &cause), GSL_DSE_NO_BACKEND);
  });
  EXPECT_EQ(cause, GSL_SUCCESS);
  EXPECT_NE(trace.find("Backend structure is NULL"), std::string::npos);
  EXPECT_EQ(gslsfcfLoadDSE(nullptr, &backend_, 0, kDseLoadLdapServer), GSL_BAD_ARGUMENT);

  // A root entry the store cannot give back: nothing is changed.
  ASSERT_NO_FATAL_FAILURE(AddValue(kRootId, "description", std::string(kOverlongValue, 'd')));
  EXPECT_EQ(Load(0, &cause), GSL_DSE_ROOT_SEARCH_FAILED);
  EXPECT_EQ(cause, GSL_CONTEXT_NOMEM);
  EXPECT_EQ(backend_->adminDomains, nullptr);
  EXPECT_EQ(backend_->indexHash, nullptr);
  EXPECT_STREQ(config_.configSetDn, "");

  for (gslstatus s : {GSL_DSE_NO_BACKEND, GSL_DSE_ROOT_SEARCH_FAILED, GSL_DSE_INDEX_HASH_FAILED,
                      GSL_DSE_SCHEMA_NOT_LOADED, GSL_DSE_CATALOG_FAILED, GSL_NO_MEMORY})
    EXPECT_NE(gslsfcfLoadFailureText(s), nullptr) << s;
  EXPECT_EQ(gslsfcfLoadFailureText(GSL_SUCCESS), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Engines, ConfigLoad, ::testing::ValuesIn(dbtest::Engines()),
                         [](const ::testing::TestParamInfo<Engine>& engine) {
                           return std::string(dbtest::EngineName(engine.param));
                         });

// ---------------------------------------------------------------------------
// Without a store: configuration parameters and set DNs
// ---------------------------------------------------------------------------

// An attribute of values, in an entry of its own.
class ValueEntry {
 public:
  ValueEntry(const char* type, const std::vector<std::string>& values) {
    entry_ = static_cast<Entry*>(gslumcCalloc(nullptr, 1, sizeof(Entry)));
    std::vector<berval> bvs(values.size());
    std::vector<berval*> ptrs;
    for (size_t i = 0; i < values.size(); ++i) {
      bvs[i] = {static_cast<uint32_t>(values[i].size()), const_cast<char*>(values[i].c_str())};
      ptrs.push_back(&bvs[i]);
    }
    ptrs.push_back(nullptr);
    std::string name = type;
    EXPECT_EQ(gslfatDAttrMerge(entry_, name.data(), 0, ptrs.data(), nullptr), GSL_SUCCESS);
  }
  ~ValueEntry() { gslfenCEntryFree(entry_); }
  ValueEntry(const ValueEntry&) = delete;
  ValueEntry& operator=(const ValueEntry&) = delete;
  const Attribute* attribute() const { return entry_->attrs; }

 private:
  Entry* entry_;
};

TEST(ConfigParams, ValuesApplyInTurn) {
  struct Case {
    const char* type;
    std::vector<std::string> values;
    int32_t DseConfig::*field;
    int32_t expected;
  };
  const Case cases[] = {
      {"krvxserverprocs", {"0"}, &DseConfig::serverProcs, 2},
      {"krvxserverprocs", {"many"}, &DseConfig::serverProcs, 2},
      {"krvxserverprocs", {"4", "0"}, &DseConfig::serverProcs, 2},
      {"krvxserverprocs", {" 6"}, &DseConfig::serverProcs, 6},
      {"krvxmaxcc", {"5", "7"}, &DseConfig::maxConnections, 7},
      {"KRVXSSLPORT", {"  -3"}, &DseConfig::sslPort, -3},
      {"krvxsslenable", {"1x"}, &DseConfig::sslEnable, 1},
      {"krvxdebuglevel", {"99999999999"}, &DseConfig::debugLevel, INT32_MAX},
      {"krvxsslauthentication", {"none"}, &DseConfig::sslAuthentication, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "=" + c.values.back());
    DseConfig config{};
    config.*c.field = -77;
    ValueEntry e(c.type, c.values);
    EXPECT_EQ(gslsfcfLoadConfigParams(&config, e.attribute()), GSL_SUCCESS);
    EXPECT_EQ(config.*c.field, c.expected);
  }
  // Other attributes change nothing.
  DseConfig config{};
  const DseConfig zero{};
  ValueEntry aci("krvxaci", {"access to entry by * (none)"});
  EXPECT_EQ(gslsfcfLoadConfigParams(&config, aci.attribute()), GSL_SUCCESS);
  EXPECT_EQ(std::memcmp(&config, &zero, sizeof config), 0);
}

TEST(ConfigParams, WalletTextsAreRefusedRatherThanCut) {
  DseConfig config{};
  const std::string fits(kDseWalletFieldSize - 1, 'u');
  ValueEntry url("krvxsslwalleturl", {fits});
  EXPECT_EQ(gslsfcfLoadConfigParams(&config, url.attribute()), GSL_SUCCESS);
  EXPECT_EQ(config.sslWalletUrl, fits);
  ValueEntry longer("krvxsslwalleturl", {"file:/short", std::string(kDseWalletFieldSize, 'v')});
  EXPECT_EQ(gslsfcfLoadConfigParams(&config, longer.attribute()), GSL_BAD_ARGUMENT);
  EXPECT_STREQ(config.sslWalletUrl, "file:/short");
  ValueEntry password("krvxsslwalletpasswd", {std::string(kDseWalletFieldSize, 'p')});
  const std::string trace = Traced(kTraceAnyError, [&] {
    EXPECT_EQ(gslsfcfLoadConfigParams(&config, password.attribute()), GSL_BAD_ARGUMENT);
  });
  EXPECT_STREQ(config.sslWalletPassword, "");
  EXPECT_EQ(trace.find("ppp"), std::string::npos);
}

TEST(ConfigParams, BuiltinParametersTakeTheWalletPasswordSetting) {
  struct Case {
    const char* setting;  // null: unset
    gslstatus status;
    std::string password;
  };
  const std::string tooLong(kDseWalletFieldSize, 'w');
  const Case cases[] = {
      {"Wallet-Setting-9", GSL_SUCCESS, "Wallet-Setting-9"},
      {nullptr, GSL_SUCCESS, ""},
      {tooLong.c_str(), GSL_BAD_ARGUMENT, ""},
  };
  ignoreConfigSet = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting != nullptr ? c.setting : "unset");
    if (c.setting != nullptr) {
      setenv(kWalletPasswordSetting, c.setting, 1);
    } else {
      unsetenv(kWalletPasswordSetting);
    }
    DseConfig config{};
    std::strcpy(config.sslWalletPassword, "old");
    Entry* result = nullptr;
    gslstatus status = 1;
    const std::string trace = Traced(0xffffffff, [&] {
      status = gslsfcfZConfigLDAPServer(&config, nullptr, 3, &result);
    });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(config.sslWalletPassword, c.password);
    EXPECT_EQ(trace.find("Wallet-Setting"), std::string::npos);
    EXPECT_EQ(trace.find("www"), std::string::npos);
    ExpectDefaultParameters(config);
    EXPECT_STREQ(config.sslWalletUrl, "file://");
  }
  unsetenv(kWalletPasswordSetting);
  ignoreConfigSet = 0;
}

TEST(ConfigParams, SetDnsAreBuiltWithinTheirBuffer) {
  char dn[kConfigSetDnSize];
  EXPECT_EQ(gslfcfBuildLDAPDN(dn, 0), GSL_SUCCESS);
  EXPECT_STREQ(dn, kSet0Dn);
  EXPECT_EQ(gslfcfBuildREPLDN(dn, 12), GSL_SUCCESS);
  EXPECT_STREQ(dn, "cn=configset12,cn=zrdrepld,cn=subconfigsubentry");
  EXPECT_EQ(gslfcfBuildLDAPDN(dn, INT32_MAX), GSL_SUCCESS);
  EXPECT_STREQ(dn, "cn=configset2147483647,cn=zrdldapd,cn=subconfigsubentry");
  EXPECT_EQ(gslfcfBuildLDAPDN(dn, -1), GSL_BAD_ARGUMENT);
  EXPECT_STREQ(dn, "");
  char small[sizeof kSet0Dn - 1];
  EXPECT_EQ(gslfcfBuildLDAPDN(small, 0), GSL_BAD_ARGUMENT);
  EXPECT_STREQ(small, "");
}

}  // namespace
