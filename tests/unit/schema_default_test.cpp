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
      "krvxguname", "krvxprname", "krvxentrydn"}},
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
      "krvxIndexedAttribute"}},
    {MR_NUMERICSTRING, {"x121Address", "internationalISDNNumber"}},
    {MR_CASEIGNORELIST, {"postalAddress", "registeredAddress", "homePostalAddress"}},
    {MR_INTEGER,
     {"governingStructureRule", "changeNumber", "krvxChangeRetryCount", "krvxsizelimit",
      "krvxtimelimit", "krvxuseencrypt", "krvxauditlevel", "krvxdebuglevel", "krvxmaxcc",
      "krvxsslauthentication", "krvxsslenable", "krvxsslport", "krvxserverprocs"}},
    {MR_BITSTRING, {"x500UniqueIdentifier"}},
    {MR_OCTETSTRING,
     {"userPassword", "krvxsupassword", "krvxgupassword", "krvxprpassword", "krvxsslwalletpasswd"}},
    {MR_TELEPHONENUMBER, {"telephoneNumber", "homePhone", "mobile", "pager"}},
    {MR_PRESENTATIONADDRESS, {"presentationAddress"}},
    {MR_UNIQUEMEMBER, {"uniqueMember"}},
    {MR_PROTOCOLINFORMATION, {"protocolInformation"}},
    {MR_GENERALIZEDTIME, {"createTimestamp", "modifyTimestamp"}},
    {MR_CASEIGNOREIA5, {"dc", "mail", "associatedDomain", "janetMailbox"}},
    {MR_OBJECTIDENTIFIERFIRSTCOMPONENT,
     {"dITContentRules", "matchingRules", "attributeTypes", "objectClasses", "nameForms",
      "matchingRuleUse", "ldapSyntaxes"}},
    {MR_ACCESSDIRECTIVE, {"krvxaci"}},
    {MR_CASEEXACT, {"labeledURI", "krvxsslwalleturl"}},
    {MR_BOOLEAN, {"deleteOldRDN"}},
    {kNoRule,
     {"preferredDeliveryMethod", "facsimileTelephoneNumber", "telexNumber",
      "teletexTerminalIdentifier", "searchGuide", "enhancedSearchGuide", "userCertificate",
      "cACertificate", "authorityRevocationList", "certificateRevocationList",
      "crossCertificatePair", "supportedAlgorithms", "deltaRevocationList", "otherMailbox",
      "mailPreferenceOption", "personalSignature", "dSAQuality", "singleLevelQuality",
      "subtreeMinimumQuality", "subtreeMaximumQuality", "audio", "photo", "jpegPhoto",
      "userSMIMECertificate", "userPKCS12", "subtreeSpecification", "dITStructureRules",
      "namingContexts", "altServer", "supportedExtension", "supportedControl",
      "supportedSASLMechanisms", "supportedLDAPVersion", "changes"}},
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

}  // namespace
