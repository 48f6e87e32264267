// The default schema as the lookups see it: the equality rule of every one of
// its attribute types, found along the superiors, is the rule the standards
// (or, for the directory's own types, their definitions) give it.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "korvex/gslsbsc.h"
#include "korvex/gslsfsch.h"
#include "unit/schema_file.h"

namespace {

// No equality rule anywhere on the superior chain.
constexpr int32_t kNoRule = -1;

struct RuleGroup {
  int32_t code;
  std::vector<const char*> attributes;
};

// Written from the standards, not from the file: a change of the file that
// moves an attribute to another rule must be made here too.
const RuleGroup kExpected[] = {
    {MR_OBJECTIDENTIFIER,
     {"objectClass", "supportedApplicationContext", "structuralObjectClass", "supportedFeatures"}},
    {MR_DISTINGUISHEDNAME,
     {"aliasedObjectName", "distinguishedName", "member", "owner", "roleOccupant", "seeAlso",
      "manager", "secretary", "associatedName", "documentAuthor", "dITRedirect", "creatorsName",
      "modifiersName", "subschemaSubentry", "targetDN", "newRDN", "newSuperior", "krvxsuname",
      "krvxguname", "krvxprname", "krvxentrydn", "entryDN", "memberOf", "pwdPolicySubentry"}},
    {MR_CASEIGNORE,
     {"name", "cn", "sn", "givenName", "initials", "generationQualifier", "title", "c", "l", "st",
      "o", "ou", "dmdName", "uid", "description", "businessCategory", "street", "postalCode",
      "postOfficeBox", "physicalDeliveryOfficeName", "houseIdentifier", "destinationIndicator",
      "serialNumber", "dnQualifier", "buildingName", "co", "documentIdentifier",
      "documentLocation", "documentPublisher", "documentTitle", "documentVersion", "drink", "host",
      "info", "organizationalStatus", "personalTitle", "roomNumber", "uniqueIdentifier",
      "userClass", "textEncodedORAddress", "carLicense", "departmentNumber", "displayName",
      "employeeNumber", "employeeType", "preferredLanguage", "changeType", "operationTime",
      "serverName", "krvxParentGuid", "supplier", "consumer", "krvxGuid", "krvxservermode",
      "krvxIndexedAttribute", "nsUniqueId", "nsAccountLock", "nsds5ReplConflict"}},
    {MR_NUMERICSTRING, {"x121Address", "internationalISDNNumber"}},
    {MR_CASEIGNORELIST, {"postalAddress", "registeredAddress", "homePostalAddress"}},
    {MR_INTEGER,
     {"governingStructureRule", "changeNumber", "krvxChangeRetryCount", "krvxsizelimit",
      "krvxtimelimit", "krvxuseencrypt", "krvxauditlevel", "krvxdebuglevel", "krvxmaxcc",
      "krvxsslauthentication", "krvxsslenable", "krvxsslport", "krvxserverprocs", "uidNumber",
      "gidNumber", "numSubordinates"}},
    {MR_BITSTRING, {"x500UniqueIdentifier"}},
    {MR_OCTETSTRING,
     {"userPassword", "krvxsupassword", "krvxgupassword", "krvxprpassword", "krvxsslwalletpasswd",
      "pwdHistory"}},
    {MR_TELEPHONENUMBER, {"telephoneNumber", "homePhone", "mobile", "pager"}},
    {MR_PRESENTATIONADDRESS, {"presentationAddress"}},
    {MR_UNIQUEMEMBER, {"uniqueMember"}},
    {MR_PROTOCOLINFORMATION, {"protocolInformation"}},
    {MR_GENERALIZEDTIME,
     {"createTimestamp", "modifyTimestamp", "pwdChangedTime", "pwdAccountLockedTime",
      "pwdFailureTime", "pwdGraceUseTime"}},
    {MR_CASEIGNOREIA5, {"dc", "mail", "associatedDomain", "janetMailbox"}},
    {MR_OBJECTIDENTIFIERFIRSTCOMPONENT,
     {"dITContentRules", "matchingRules", "attributeTypes", "objectClasses", "nameForms",
      "matchingRuleUse", "ldapSyntaxes"}},
    {MR_ACCESSDIRECTIVE, {"krvxaci"}},
    {MR_CASEEXACT, {"labeledURI", "krvxsslwalleturl"}},
    {MR_BOOLEAN, {"deleteOldRDN", "hasSubordinates", "pwdReset"}},
    {MR_UUID, {"entryUUID"}},
    {MR_CSN, {"entryCSN", "contextCSN"}},
    {MR_CERTIFICATEEXACT, {"userCertificate", "cACertificate"}},
    {MR_CERTIFICATELISTEXACT,
     {"authorityRevocationList", "certificateRevocationList", "deltaRevocationList"}},
    {MR_CERTIFICATEPAIREXACT, {"crossCertificatePair"}},
    {MR_ALGORITHMIDENTIFIER, {"supportedAlgorithms"}},
    {kNoRule,
     {"preferredDeliveryMethod", "facsimileTelephoneNumber", "telexNumber",
      "teletexTerminalIdentifier", "searchGuide", "enhancedSearchGuide", "otherMailbox",
      "mailPreferenceOption", "personalSignature", "dSAQuality", "singleLevelQuality",
      "subtreeMinimumQuality", "subtreeMaximumQuality", "audio", "photo", "jpegPhoto",
      "userSMIMECertificate", "userPKCS12", "subtreeSpecification", "dITStructureRules",
      "namingContexts", "altServer", "supportedExtension", "supportedControl",
      "supportedSASLMechanisms", "supportedLDAPVersion", "changes", "entryTtl", "dynamicSubtrees",
      "aci"}},
};

std::string Lower(const std::string& s) {
  std::string out;
  for (char ch : s) out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

class DefaultSchemaLookups : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string problem;
    ASSERT_EQ(registry_.RegisterFile(schema_file::DefaultSchemaPath(), &problem), GSL_SUCCESS)
        << problem;
    ASSERT_EQ(gslfshJAddSchemaPseudoEntries(nullptr, registry_.attributeHash()), GSL_SUCCESS);
  }
  // The pseudo type is in the hash only; release it with the registry.
  void TearDown() override {
    AttributeTypeDef* pseudo = gslGetAttrFromSchema(registry_.backend(), "", kEntryDnAttribute);
    gsluheRemoveStr(registry_.attributeHash(), kEntryDnAttribute);
    gslsbscFreeAttribute(nullptr, pseudo);
  }

  schema_file::Registry registry_;
};

TEST_F(DefaultSchemaLookups, EqualityRuleOfEveryAttributeAlongItsSuperiors) {
  std::set<std::string> covered;
  for (const RuleGroup& group : kExpected) {
    for (const char* name : group.attributes) {
      EXPECT_TRUE(covered.insert(Lower(name)).second) << name << " is listed twice";
      int32_t code = -2;
      const gslstatus st = gslScmGetMatchRule(registry_.backend(), "", name, kMatchEquality, &code);
      if (group.code == kNoRule) {
        EXPECT_EQ(st, GSL_NO_MATCHING_RULE) << name;
        EXPECT_EQ(code, -1) << name;
      } else {
        EXPECT_EQ(st, GSL_SUCCESS) << name;
        EXPECT_EQ(code, group.code) << name;
      }
    }
  }
  // Every attribute type of the file has its row, so a new definition cannot
  // arrive without its expected rule.
  for (const AttributeTypeDef* a = registry_.schema()->attributeTypes; a != nullptr; a = a->next)
    EXPECT_EQ(covered.count(a->name), 1u) << a->name << " has no expected rule";
}

TEST_F(DefaultSchemaLookups, SubstringAndOrderingRulesAlongSuperiors) {
  const struct {
    const char* name;
    int32_t op;
    int32_t code;
  } cases[] = {
      {"cn", kMatchSubstrings, MR_CASEIGNORESUBSTRINGS},
      {"registeredAddress", kMatchSubstrings, MR_CASEIGNORELISTSUBSTRINGS},
      {"telephoneNumber", kMatchSubstrings, MR_TELEPHONENUMBERSUBSTRINGS},
      {"mail", kMatchSubstrings, MR_CASEIGNOREIA5SUBSTRINGS},
      {"x121Address", kMatchSubstrings, MR_NUMERICSTRINGSUBSTRINGS},
      {"createTimestamp", kMatchOrdering, MR_GENERALIZEDTIMEORDERING},
      {"dnQualifier", kMatchOrdering, MR_CASEIGNOREORDERING},
      {"uidNumber", kMatchOrdering, MR_INTEGERORDERING},
      {"entryUUID", kMatchOrdering, MR_UUIDORDERING},
      {"entryCSN", kMatchOrdering, MR_CSNORDERING},
  };
  for (const auto& c : cases) {
    int32_t code = -2;
    EXPECT_EQ(gslScmGetMatchRule(registry_.backend(), "", c.name, c.op, &code), GSL_SUCCESS)
        << c.name;
    EXPECT_EQ(code, c.code) << c.name;
  }
  int32_t code = -2;
  EXPECT_EQ(gslScmGetMatchRule(registry_.backend(), "", "member", kMatchSubstrings, &code),
            GSL_NO_MATCHING_RULE);
}

// What OpenLDAP builds in and its exports carry: every name of a NAME list
// finds its definition, and the operational attributes have the usage and
// flags their standards give.
TEST_F(DefaultSchemaLookups, BuiltInAndOperationalAttributesOfExports) {
  Backend* b = registry_.backend();
  for (const auto& [alias, name] : std::vector<std::pair<const char*, const char*>>{
           {"commonName", "cn"}, {"surname", "sn"}, {"userid", "uid"},
           {"organizationalUnitName", "ou"}, {"domainComponent", "dc"},
           {"rfc822Mailbox", "mail"}, {"mobileTelephoneNumber", "mobile"}}) {
    const AttributeTypeDef* a = gslGetAttrFromSchema(b, "", alias);
    ASSERT_NE(a, nullptr) << alias;
    EXPECT_STREQ(a->name, name) << alias;
  }
  EXPECT_NE(gslGetObjClassFromSchema(b, "", "newPilotPerson"), nullptr);

  struct Case {
    const char* name;
    int32_t usage;
    int32_t single;
    int32_t userModifiable;
    const char* syntax;
  } cases[] = {
      {"uidNumber", USAGE_USER_APPLICATIONS, 1, 1, "1.3.6.1.4.1.1466.115.121.1.27"},
      {"gidNumber", USAGE_USER_APPLICATIONS, 1, 1, "1.3.6.1.4.1.1466.115.121.1.27"},
      {"structuralObjectClass", USAGE_DIRECTORY_OPERATION, 1, 0, "1.3.6.1.4.1.1466.115.121.1.38"},
      {"entryUUID", USAGE_DIRECTORY_OPERATION, 1, 0, "1.3.6.1.1.16.1"},
      {"entryCSN", USAGE_DIRECTORY_OPERATION, 1, 0, "1.3.6.1.4.1.4203.666.11.2.1"},
      {"contextCSN", USAGE_DSA_OPERATION, 0, 0, "1.3.6.1.4.1.4203.666.11.2.1"},
      {"creatorsName", USAGE_DIRECTORY_OPERATION, 1, 0, "1.3.6.1.4.1.1466.115.121.1.12"},
      {"createTimestamp", USAGE_DIRECTORY_OPERATION, 1, 0, "1.3.6.1.4.1.1466.115.121.1.24"},
      {"modifiersName", USAGE_DIRECTORY_OPERATION, 1, 0, "1.3.6.1.4.1.1466.115.121.1.12"},
      {"modifyTimestamp", USAGE_DIRECTORY_OPERATION, 1, 0, "1.3.6.1.4.1.1466.115.121.1.24"},
      {"entryDN", USAGE_DIRECTORY_OPERATION, 1, 0, "1.3.6.1.4.1.1466.115.121.1.12"},
      {"subschemaSubentry", USAGE_DIRECTORY_OPERATION, 1, 0, "1.3.6.1.4.1.1466.115.121.1.12"},
      {"hasSubordinates", USAGE_DIRECTORY_OPERATION, 1, 0, "1.3.6.1.4.1.1466.115.121.1.7"},
      {"nsUniqueId", USAGE_DIRECTORY_OPERATION, 1, 0, "1.3.6.1.4.1.1466.115.121.1.15"},
      {"entryTtl", USAGE_DSA_OPERATION, 1, 0, "1.3.6.1.4.1.1466.115.121.1.27"},
  };
  for (const Case& c : cases) {
    const AttributeTypeDef* a = gslGetAttrFromSchema(b, "", c.name);
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(a->usage, c.usage) << c.name;
    EXPECT_EQ(a->singleValue, c.single) << c.name;
    EXPECT_EQ(a->userModifiable, c.userModifiable) << c.name;
    const char* oid = nullptr;
    EXPECT_EQ(gslScmGetAttrSyntaxOid(b, "", c.name, &oid), GSL_SUCCESS) << c.name;
    EXPECT_STREQ(oid, c.syntax) << c.name;
  }
  // The certificate syntaxes travel with ;binary, whatever the name used.
  for (const char* name : {"userCertificate", "cACertificate", "certificateRevocationList",
                           "crossCertificatePair", "supportedAlgorithms"}) {
    int32_t transfer = 0;
    EXPECT_EQ(gslScmNeedsBinaryTransfer(b, "", name, &transfer), GSL_SUCCESS) << name;
    EXPECT_EQ(transfer, 1) << name;
  }
}

}  // namespace
