// Schema lookups, the krvxentrydn pseudo type and the syntax-flag tree.
#include "korvex/gslsbsc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "korvex/gsla.h"
#include "korvex/gslum.h"
#include "unit/registry_fixture.h"
#include "unit/schema_file.h"

namespace {

struct Rule {
  gslstatus status;
  int32_t code;
};

Rule MatchRule(Backend* b, const char* name, int32_t op = kMatchEquality) {
  Rule r{0, 12345};
  r.status = gslScmGetMatchRule(b, "cn=x", name, op, &r.code);
  return r;
}

TEST(SchemaLookup, NamesAndSuperiorChains) {
  TestRegistry reg;
  reg.Add("name", MR_CASEIGNORE);
  AttributeTypeDef* cn = reg.Add("cn", MR_NONE, "name");
  cn->orderingRule = MR_CASEIGNOREORDERING;
  reg.Add("commonalias", MR_NONE, "cn");      // two steps up to name
  reg.Add("orphan", MR_NONE);                 // no rule, no superior
  reg.Add("lost", MR_NONE, "notregistered");  // superior not in the schema
  reg.Add("loopa", MR_NONE, "loopb");
  reg.Add("loopb", MR_NONE, "loopa");
  reg.Add("self", MR_NONE, "self");
  Backend* b = reg.backend();

  EXPECT_EQ(gslGetAttrFromSchema(b, "", "CN"), cn);  // names are lower-cased first
  EXPECT_EQ(gslGetAttrFromSchema(b, "", "cN"), cn);
  EXPECT_EQ(gslGetAttrFromSchema(b, "", "nosuch"), nullptr);
  EXPECT_EQ(gslGetAttrFromSchema(b, "", nullptr), nullptr);

  struct Case {
    const char* name;
    int32_t op;
    gslstatus status;
    int32_t code;
  } cases[] = {
      {"CN", kMatchEquality, GSL_SUCCESS, MR_CASEIGNORE},  // from the superior
      {"commonAlias", kMatchEquality, GSL_SUCCESS, MR_CASEIGNORE},
      {"cn", kMatchOrdering, GSL_SUCCESS, MR_CASEIGNOREORDERING},
      {"cn", kMatchSubstrings, GSL_NO_MATCHING_RULE, MR_NONE},
      {"orphan", kMatchEquality, GSL_NO_MATCHING_RULE, MR_NONE},
      {"lost", kMatchEquality, GSL_ATTR_UNDEFINED, MR_NONE},
      {"loopa", kMatchEquality, GSL_NO_MATCHING_RULE, MR_NONE},  // the walk ends
      {"self", kMatchEquality, GSL_NO_MATCHING_RULE, MR_NONE},
  };
  for (const Case& c : cases) {
    const Rule r = MatchRule(b, c.name, c.op);
    EXPECT_EQ(r.status, c.status) << c.name << " op " << c.op;
    EXPECT_EQ(r.code, c.code) << c.name << " op " << c.op;
  }
  EXPECT_EQ(MatchRule(b, "nosuch").status, GSL_ATTR_UNDEFINED);
  EXPECT_EQ(MatchRule(b, "cn", 3).status, GSL_NO_MATCHING_RULE);
  EXPECT_EQ(MatchRule(b, "cn", -1).status, GSL_NO_MATCHING_RULE);
  EXPECT_EQ(gslScmGetMatchRule(b, "", "cn", kMatchEquality, nullptr), GSL_SUCCESS);
}

TEST(SchemaLookup, LongNamesAreNotRegistered) {
  TestRegistry reg;
  const std::string longest(127, 'a'), tooLong(128, 'a');
  reg.Add(longest, MR_CASEIGNORE);
  reg.Add(tooLong, MR_CASEIGNORE);
  EXPECT_NE(gslGetAttrFromSchema(reg.backend(), "", longest.c_str()), nullptr);
  EXPECT_EQ(gslGetAttrFromSchema(reg.backend(), "", tooLong.c_str()), nullptr);
  const std::string huge(50000, 'B');
  EXPECT_EQ(MatchRule(reg.backend(), huge.c_str()).status, GSL_ATTR_UNDEFINED);
}

TEST(SchemaLookup, AdminDomainsGovernEveryLookup) {
  TestRegistry reg;
  reg.Add("cn", MR_CASEIGNORE);
  Backend* b = reg.backend();
  EXPECT_EQ(gslGetAdminDomain(b, "o=any"), reg.domain());
  EXPECT_EQ(gslGetAdminDomain(nullptr, ""), nullptr);

  reg.domain()->schema = nullptr;  // a domain without subschema
  EXPECT_EQ(gslGetAttrFromSchema(b, "", "cn"), nullptr);
  reg.domain()->schema = b->schema;

  b->adminDomains = nullptr;  // no domains: nothing is found
  EXPECT_EQ(gslGetAttrFromSchema(b, "", "cn"), nullptr);
  EXPECT_EQ(MatchRule(b, "cn").status, GSL_ATTR_UNDEFINED);
  int32_t flag = 7;
  EXPECT_EQ(gslScmIsAttrBinary(b, "", "cn", &flag), GSL_NO_MATCHING_RULE);
  EXPECT_EQ(flag, 0);
  b->adminDomains = reg.domain();
  EXPECT_EQ(MatchRule(nullptr, "cn").status, GSL_ATTR_UNDEFINED);
}

TEST(SchemaLookup, BinaryAndIndexTests) {
  TestRegistry reg;
  reg.Add("userpkcs12", MR_NONE, nullptr, 30);  // Binary
  reg.Add("jpegphoto", MR_NONE, nullptr, 16);   // JPEG
  reg.Add("audio", MR_NONE, nullptr, 1);
  reg.Add("secretary", MR_DISTINGUISHEDNAME, nullptr, kSyntaxDn);
  reg.Add("photo", MR_NONE, nullptr, 12);        // Fax
  reg.Add("blob", MR_OCTETSTRING, nullptr, 44);  // Octet String: not binary
  reg.Add("cn", MR_CASEIGNORE, nullptr, 9);
  reg.Add("child", MR_NONE, "jpegphoto", 0);  // superiors are not consulted
  reg.Index("cn");
  Backend* b = reg.backend();

  struct Case {
    const char* name;
    int32_t binary;
  } cases[] = {{"userPKCS12", 1}, {"jpegPhoto", 1}, {"audio", 1},     {"photo", 1},
               {"blob", 0},       {"cn", 0},        {"secretary", 0}, {"child", 0}};
  for (const Case& c : cases) {
    int32_t flag = -1;
    EXPECT_EQ(gslScmIsAttrBinary(b, "", c.name, &flag), GSL_SUCCESS) << c.name;
    EXPECT_EQ(flag, c.binary) << c.name;
  }
  int32_t flag = -1;
  EXPECT_EQ(gslScmIsAttrBinary(b, "", "nosuch", &flag), GSL_NO_MATCHING_RULE);
  EXPECT_EQ(flag, 0);

  int32_t indexed = -1;
  EXPECT_EQ(gslScmIsAttrIndexible(b, "", "cn", &indexed), GSL_SUCCESS);
  EXPECT_EQ(indexed, 1);
  EXPECT_EQ(gslScmIsAttrIndexible(b, "", "CN", &indexed), GSL_SUCCESS);  // registered...
  EXPECT_EQ(indexed, 0);  // ...but the index hash holds the name as normalized
  EXPECT_EQ(gslScmIsAttrIndexible(b, "", "blob", &indexed), GSL_SUCCESS);
  EXPECT_EQ(indexed, 0);
  indexed = 42;
  EXPECT_EQ(gslScmIsAttrIndexible(b, "", "nosuch", &indexed), GSL_NO_MATCHING_RULE);
  EXPECT_EQ(indexed, 42);  // untouched
}

// Releases the pseudo record that a test's hash holds.
void ReleasePseudo(LhtStrTable* hash) {
  void* rec = nullptr;
  ASSERT_EQ(gsluhdSearchStr(hash, kEntryDnAttribute, &rec), GSL_SUCCESS);
  auto* def = static_cast<AttributeTypeDef*>(rec);
  gslumfFree(nullptr, def->name);
  gslumfFree(nullptr, def);
}

TEST(SchemaLookup, EntryDnPseudoType) {
  TestRegistry reg;
  Backend* b = reg.backend();
  ASSERT_EQ(gslfshJAddSchemaPseudoEntries(nullptr, b->attributeHash), GSL_SUCCESS);
  const AttributeTypeDef* def = gslGetAttrFromSchema(b, "", "krvxEntryDN");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->objectId, nullptr);
  EXPECT_EQ(def->equalityRule, MR_DISTINGUISHEDNAME);
  EXPECT_EQ(def->orderingRule, MR_DISTINGUISHEDNAME);
  EXPECT_EQ(def->substrRule, MR_DISTINGUISHEDNAME);
  EXPECT_EQ(def->syntax, kSyntaxDn);
  EXPECT_EQ(def->usage, USAGE_DSA_OPERATION);
  EXPECT_EQ(def->singleValue, 1);
  EXPECT_EQ(def->userModifiable, 1);
  EXPECT_EQ(def->binary, 0);
  EXPECT_EQ(MatchRule(b, "krvxentrydn").code, MR_DISTINGUISHEDNAME);
  // A second call finds the name taken and changes nothing.
  EXPECT_EQ(gslfshJAddSchemaPseudoEntries(nullptr, b->attributeHash), GSL_GENERAL_FAILURE);
  EXPECT_EQ(gslGetAttrFromSchema(b, "", "krvxentrydn"), def);
  ReleasePseudo(b->attributeHash);
  EXPECT_EQ(gslfshJAddSchemaPseudoEntries(nullptr, nullptr), GSL_GENERAL_FAILURE);

  // A stored definition of the name stays in force.
  TestRegistry stored;
  AttributeTypeDef* own = stored.Add("krvxentrydn", MR_CASEIGNORE);
  EXPECT_EQ(gslfshJAddSchemaPseudoEntries(nullptr, stored.backend()->attributeHash),
            GSL_GENERAL_FAILURE);
  EXPECT_EQ(gslGetAttrFromSchema(stored.backend(), "", "krvxentrydn"), own);
  EXPECT_EQ(MatchRule(stored.backend(), "krvxentrydn").code, MR_CASEIGNORE);
}

int CompareInts(const void* key, const void* record) {
  const int a = *static_cast<const int*>(key), b = *static_cast<const int*>(record);
  return a < b ? -1 : (a > b ? 1 : 0);
}

TEST(SyntaxFlagTree, BalancedOrderedTree) {
  // Ascending insertion would make a plain tree a list; this one stays
  // within the AVL height bound, and every record is found.
  std::vector<int> keys(4096);
  for (int i = 0; i < 4096; ++i) keys[i] = i;
  GslaNode* root = nullptr;
  for (int& k : keys) ASSERT_EQ(gslaInsert(nullptr, &root, &k, CompareInts), GSL_SUCCESS);
  int duplicate = 17;
  EXPECT_EQ(gslaInsert(nullptr, &root, &duplicate, CompareInts), GSL_DUPLICATE_NAME);
  ASSERT_NE(root, nullptr);
  EXPECT_LE(root->height, static_cast<int32_t>(1.45 * std::log2(4096.0 + 2)));
  for (int k : {0, 1, 2047, 4095}) EXPECT_EQ(gslaFind(root, &k, CompareInts), &keys[k]);
  const int absent = 5000;
  EXPECT_EQ(gslaFind(root, &absent, CompareInts), nullptr);
  // Pre-order: the root's record comes first among matches.
  EXPECT_EQ(
      gslaFindLinear(root, nullptr,
                     [](const void*, const void* r) { return *static_cast<const int*>(r) >= 0; }),
      root->record);
  EXPECT_EQ(gslaInsert(nullptr, nullptr, &duplicate, CompareInts), GSL_BAD_ARGUMENT);
  int released = 0;
  static int* counter;
  counter = &released;
  gslaFree(nullptr, &root, [](void*) { ++*counter; });
  EXPECT_EQ(root, nullptr);
  EXPECT_EQ(released, 4096);
}

TEST(SyntaxFlagTree, FlagsByFirstNameThenAnyName) {
  EXPECT_EQ(gslfatKAttrSyntax("cn"), kSyntaxFlagsDefault);  // the programs' empty tree
  char cn[] = "cn", commonName[] = "commonName", sn[] = "sn", surname[] = "surname",
       photo[] = "jpegPhoto", other[] = "CN";
  char* cnNames[] = {cn, commonName, nullptr};
  char* snNames[] = {sn, surname, nullptr};
  char* photoNames[] = {photo, nullptr};
  char* dupNames[] = {other, nullptr};
  char* noNames[] = {nullptr};
  AttrSyntaxRecord records[] = {{cnNames, 2}, {snNames, 3}, {photoNames, kSyntaxFlagBinary}};
  for (AttrSyntaxRecord& r : records) ASSERT_EQ(gslfatAddAttrSyntax(&r), GSL_SUCCESS);
  AttrSyntaxRecord duplicate{dupNames, 9}, empty{noNames, 9};
  EXPECT_EQ(gslfatAddAttrSyntax(&duplicate), GSL_DUPLICATE_NAME);  // first names ignore case
  EXPECT_EQ(gslfatAddAttrSyntax(&empty), GSL_BAD_ARGUMENT);

  struct Case {
    const char* name;
    int32_t flags;
  } cases[] = {{"cn", 2},
               {"CN", 2},
               {"commonname", 2},
               {"SURNAME", 3},
               {"sn", 3},
               {"JPEGPHOTO", kSyntaxFlagBinary},
               {"uid", kSyntaxFlagsDefault}};
  for (const Case& c : cases) EXPECT_EQ(gslfatKAttrSyntax(c.name), c.flags) << c.name;
  gslaFree(nullptr, &attr_syntaxes, nullptr);
  EXPECT_EQ(gslfatKAttrSyntax("cn"), kSyntaxFlagsDefault);
}

}  // namespace

namespace {

// The questions schema checks and writers ask, over definitions as the
// directory stores them.
TEST(SchemaQuestions, SyntaxUsageSingleValueAndClasses) {
  schema_file::Registry r;
  const std::pair<const char*, const char*> defs[] = {
      {"attributeTypes", "( 2.5.4.41 NAME 'name' EQUALITY caseIgnoreMatch SYNTAX "
                         "1.3.6.1.4.1.1466.115.121.1.15{32768} )"},
      {"attributeTypes", "( 2.5.4.3 NAME ( 'cn' 'commonName' ) SUP name )"},
      {"attributeTypes", "( 2.5.4.36 NAME 'userCertificate' SYNTAX 1.3.6.1.4.1.1466.115.121.1.8 )"},
      {"attributeTypes", "( 9.1 NAME 'myCertificate' SUP userCertificate )"},
      {"attributeTypes", "( 2.5.4.52 NAME 'supportedAlgorithms' SYNTAX "
                         "1.3.6.1.4.1.1466.115.121.1.49 )"},
      {"attributeTypes", "( 2.5.4.28 NAME 'jpegPhoto' SYNTAX 1.3.6.1.4.1.1466.115.121.1.28 )"},
      {"attributeTypes", "( 1.3.6.1.1.16.4 NAME 'entryUUID' EQUALITY uuidMatch ORDERING "
                         "uuidOrderingMatch SYNTAX 1.3.6.1.1.16.1 SINGLE-VALUE "
                         "NO-USER-MODIFICATION USAGE directoryOperation )"},
      {"attributeTypes", "( 9.2 NAME 'noSyntax' EQUALITY caseIgnoreMatch )"},
      {"objectClasses", "( 2.5.6.0 NAME 'top' ABSTRACT MUST objectClass )"},
      {"objectClasses", "( 2.5.6.6 NAME 'person' SUP top STRUCTURAL MUST ( sn $ cn ) )"},
      {"objectClasses", "( 1.3.6.1.1.1.2.0 NAME 'posixAccount' SUP top AUXILIARY MUST uid )"},
  };
  int32_t n = 0;
  for (const auto& [kind, text] : defs) ASSERT_EQ(r.Register(kind, text, ++n), GSL_SUCCESS) << text;
  Backend* b = r.backend();

  struct SyntaxCase {
    const char* name;
    gslstatus status;
    const char* oid;
    int32_t binaryTransfer;
  } syntaxes[] = {
      {"CommonName", GSL_SUCCESS, "1.3.6.1.4.1.1466.115.121.1.15", 0},  // inherited
      {"userCertificate", GSL_SUCCESS, "1.3.6.1.4.1.1466.115.121.1.8", 1},
      {"myCertificate", GSL_SUCCESS, "1.3.6.1.4.1.1466.115.121.1.8", 1},
      {"supportedAlgorithms", GSL_SUCCESS, "1.3.6.1.4.1.1466.115.121.1.49", 1},
      {"jpegPhoto", GSL_SUCCESS, "1.3.6.1.4.1.1466.115.121.1.28", 0},  // binary, no ;binary
      {"entryUUID", GSL_SUCCESS, "1.3.6.1.1.16.1", 0},
      {"noSyntax", GSL_UNKNOWN_SYNTAX, nullptr, 0},
      {"nosuch", GSL_ATTR_UNDEFINED, nullptr, 0},
  };
  for (const SyntaxCase& c : syntaxes) {
    const char* oid = "unset";
    EXPECT_EQ(gslScmGetAttrSyntaxOid(b, "", c.name, &oid), c.status) << c.name;
    if (c.oid == nullptr) {
      EXPECT_EQ(oid, nullptr) << c.name;
    } else {
      EXPECT_STREQ(oid, c.oid) << c.name;
    }
    int32_t transfer = 7;
    EXPECT_EQ(gslScmNeedsBinaryTransfer(b, "", c.name, &transfer),
              c.status == GSL_ATTR_UNDEFINED ? GSL_ATTR_UNDEFINED : GSL_SUCCESS)
        << c.name;
    EXPECT_EQ(transfer, c.binaryTransfer) << c.name;
  }

  int32_t usage = -1, single = -1;
  EXPECT_EQ(gslScmGetAttrUsage(b, "", "ENTRYUUID", &usage), GSL_SUCCESS);
  EXPECT_EQ(usage, USAGE_DIRECTORY_OPERATION);
  EXPECT_EQ(gslScmGetAttrUsage(b, "", "cn", &usage), GSL_SUCCESS);
  EXPECT_EQ(usage, USAGE_USER_APPLICATIONS);
  EXPECT_EQ(gslScmGetAttrUsage(b, "", "nosuch", &usage), GSL_ATTR_UNDEFINED);
  EXPECT_EQ(gslScmIsAttrSingleValued(b, "", "entryuuid", &single), GSL_SUCCESS);
  EXPECT_EQ(single, 1);
  EXPECT_EQ(gslScmIsAttrSingleValued(b, "", "commonName", &single), GSL_SUCCESS);
  EXPECT_EQ(single, 0);

  EXPECT_TRUE(gslScmSameAttribute(b, "", "cn", "COMMONNAME"));
  EXPECT_FALSE(gslScmSameAttribute(b, "", "cn", "name"));
  EXPECT_FALSE(gslScmSameAttribute(b, "", "cn", "nosuch"));
  EXPECT_TRUE(gslScmSameAttribute(b, "", "nosuch", "NoSuch"));

  const ObjectClassDef* person = gslGetObjClassFromSchema(b, "", "Person");
  ASSERT_NE(person, nullptr);
  EXPECT_EQ(gslfshObjClassKind(person), OC_STRUCTURAL);
  EXPECT_EQ(gslfshObjClassKind(gslGetObjClassFromSchema(b, "", "top")), OC_ABSTRACT);
  EXPECT_EQ(gslfshObjClassKind(gslGetObjClassFromSchema(b, "", "posixaccount")), OC_AUXILIARY);
  EXPECT_EQ(gslGetObjClassFromSchema(b, "", "cn"), nullptr);  // classes and types apart
  EXPECT_EQ(gslGetAttrFromSchema(b, "", "person"), nullptr);
}

}  // namespace
