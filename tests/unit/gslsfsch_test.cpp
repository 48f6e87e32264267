// The schema definition parser: tables, record builders, registration and
// release, and the whole default schema.
#include "korvex/gslsfsch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "korvex/gslsfcf.h"
#include "korvex/gsluh.h"
#include "unit/schema_file.h"

namespace {

constexpr const char kSyntax[] = "1.3.6.1.4.1.1466.115.121.1.";

// A definition split by the simple tokenizer, as the loader hands it over.
struct Definition {
  explicit Definition(const std::string& text) : line(text.begin(), text.end()) {
    line.push_back('\0');
    EXPECT_EQ(gslfcfBFpParseLine(line.data(), &count, tokens), GSL_SUCCESS) << text;
  }
  std::vector<char> line;
  char* tokens[kConfigTokenArraySize];
  int32_t count = 0;
};

struct AttDeleter {
  void operator()(AttributeTypeDef* r) const { gslsbscFreeAttribute(nullptr, r); }
};
struct ObjDeleter {
  void operator()(ObjectClassDef* r) const { gslsbscFreeObjectclass(nullptr, r); }
};
struct MatchDeleter {
  void operator()(MatchingRuleDef* r) const { gslsbscFreeMatch(nullptr, r); }
};
using AttPtr = std::unique_ptr<AttributeTypeDef, AttDeleter>;
using ObjPtr = std::unique_ptr<ObjectClassDef, ObjDeleter>;
using MatchPtr = std::unique_ptr<MatchingRuleDef, MatchDeleter>;

// Runs one record builder over a definition; status and error text on the
// side.  A failed build must leave no record.
template <typename Record, typename Deleter, typename Builder>
std::unique_ptr<Record, Deleter> Build(Builder builder, const std::string& text,
                                       gslstatus* status, std::string* error) {
  Definition d(text);
  char errorText[kSchemaErrorTextSize] = "";
  Record* rec = nullptr;
  *status = builder(&rec, 1, d.count, d.tokens, errorText);
  if (error != nullptr) *error = errorText;
  if (*status != GSL_SUCCESS) {
    EXPECT_EQ(rec, nullptr) << text;
  }
  return std::unique_ptr<Record, Deleter>(rec);
}
AttPtr BuildAtt(const std::string& text, gslstatus* status, std::string* error = nullptr) {
  return Build<AttributeTypeDef, AttDeleter>(gslfshDScmAttLine2Struct, text, status, error);
}
ObjPtr BuildObj(const std::string& text, gslstatus* status) {
  return Build<ObjectClassDef, ObjDeleter>(gslfshCScmObjLine2Struct, text, status, nullptr);
}
MatchPtr BuildMatch(const std::string& text, gslstatus* status) {
  return Build<MatchingRuleDef, MatchDeleter>(gslfshCScmMatchLine2Struct, text, status, nullptr);
}

std::vector<std::string> List(char** list) {
  std::vector<std::string> out;
  for (char** p = list; p != nullptr && *p != nullptr; ++p) out.emplace_back(*p);
  return out;
}

TEST(SchemaTables, UsageNames) {
  const std::pair<const char*, int32_t> cases[] = {
      {"userApplications", 0}, {"DIRECTORYOPERATION", 1}, {"distributedOperation", 2},
      {"dSAOperation", 3},     {"dsaoperation", 3},       {"somethingElse", 3},
      {"", 3},
  };
  for (const auto& [text, code] : cases) EXPECT_EQ(gslfshEUsageCheck(text), code) << text;
}

TEST(SchemaTables, MatchingRuleNamesWithTheirCodes) {
  const std::pair<const char*, int32_t> cases[] = {
      {"objectIdentifierMatch", 0},
      {"distinguishedNameMatch", 1},
      {"caseIgnoreMatch", 2},
      {"CASEIGNOREMATCH", 2},
      {"numericStringMatch", 3},
      {"caseIgnoreListMatch", 4},
      {"integerMatch", 5},
      {"bitStringMatch", 6},
      {"octetStringMatch", 7},
      {"telephoneNumberMatch", 8},
      {"presentationAddressMatch", 9},
      {"uniqueMemberMatch", 10},
      {"protocolInformationMatch", 11},
      {"generalizedTimeMatch", 12},
      {"caseExactIA5Match", 13},
      {"caseIgnoreIA5Match", 14},
      {"caseIgnoreSubstringsMatch", 15},
      {"telephoneNumberSubstringsMatch", 16},
      {"caseIgnoreIA5SubstringsMatch", 17},
      {"caseIgnoreListSubstringsMatch", 18},
      {"objectIdentifierFirstComponentMatch", 19},
      {"generalizedTimeOrderingMatch", 20},
      {"accessdirectivematch", 21},
      {"numericStringSubstringsMatch", 22},
      {"caseIgnoreOrderingMatch", 23},
      {"caseExactMatch", 25},
      {"caseExactOrderingMatch", 26},
      {"caseExactSubstringsMatch", 27},
      {"booleanMatch", 28},
      // The rules of RFC 4517, RFC 4523 and OpenLDAP's shipped files beyond
      // the first 28, also by object identifier.
      {"integerOrderingMatch", 29},
      {"caseExactIA5SubstringsMatch", 30},
      {"octetStringOrderingMatch", 31},
      {"uuidMatch", 33},
      {"UUIDOrderingMatch", 34},
      {"CSNMatch", 35},
      {"certificateExactMatch", 38},
      {"authzMatch", 49},
      {"2.5.13.2", 2},
      {"2.5.13.15", 29},
      {"1.3.6.1.4.1.1466.109.114.2", 14},
      {"2.5.13.99", 1026},
      {"caseIgnore", 1026},
      {"caseIgnoreMatchX", 1026},
      {"", 1026},
  };
  for (const auto& [name, code] : cases) EXPECT_EQ(gslfshHMrStr2Int(name), code) << name;
  EXPECT_EQ(gslfshHMrStr2Int(nullptr), 1026);
}

TEST(SchemaTables, SyntaxIdentifiersWithTheirCodes) {
  // The whole table: N -> code, N = 1..58 without 20 and 55.
  const std::map<int, int32_t> table = {
      {1, 36},  {2, 45},  {3, 0},   {4, 1},   {5, 30},  {6, 2},   {7, 3},   {8, 4},
      {9, 5},   {10, 6},  {11, 7},  {12, 8},  {13, 32}, {14, 40}, {15, 9},  {16, 10},
      {17, 46}, {18, 47}, {19, 31}, {21, 41}, {22, 11}, {23, 12}, {24, 13}, {25, 37},
      {26, 14}, {27, 15}, {28, 16}, {29, 48}, {30, 34}, {31, 35}, {32, 56}, {33, 18},
      {34, 19}, {35, 20}, {36, 21}, {37, 22}, {38, 23}, {39, 24}, {40, 44}, {41, 25},
      {42, 42}, {43, 26}, {44, 27}, {45, 49}, {46, 50}, {47, 51}, {48, 52}, {49, 43},
      {50, 28}, {51, 39}, {52, 38}, {53, 29}, {54, 33}, {56, 53}, {57, 54}, {58, 55},
  };
  for (int n = 0; n <= 60; ++n) {
    const std::string oid = kSyntax + std::to_string(n);
    const auto it = table.find(n);
    EXPECT_EQ(gslfshISynxStr2Int(oid.c_str()), it == table.end() ? 1027 : it->second) << oid;
  }
  const char* const unknown[] = {
      "1.3.6.1.4.1.1466.115.121.1.015", "1.3.6.1.4.1.1466.115.121.1.",
      "1.3.6.1.4.1.1466.115.121.1.15{256}", "1.3.6.1.4.1.1466.115.121.2.15",
      "1.3.6.1.4.1.1466.115.121.1.15 ", "2.5.5.15", "",
  };
  for (const char* oid : unknown) EXPECT_EQ(gslfshISynxStr2Int(oid), 1027) << oid;
  EXPECT_EQ(gslfshISynxStr2Int(nullptr), 1027);

  // Syntaxes with identifiers of their own (RFC 2307, RFC 4530, OpenLDAP).
  const std::pair<const char*, int32_t> others[] = {
      {"1.3.6.1.1.1.0.0", kSyntaxNisNetgroupTriple}, {"1.3.6.1.1.1.0.1", kSyntaxBootParameter},
      {"1.3.6.1.1.16.1", kSyntaxUuid},               {"1.3.6.1.4.1.4203.666.11.2.1", kSyntaxCsn},
      {"1.3.6.1.1.1.0.2", 1027},
  };
  for (const auto& [oid, code] : others) EXPECT_EQ(gslfshISynxStr2Int(oid), code) << oid;
  // Every code maps back to the identifier it came from.
  for (int n = 0; n <= 60; ++n) {
    const std::string oid = kSyntax + std::to_string(n);
    const int32_t code = gslfshISynxStr2Int(oid.c_str());
    if (code != 1027) {
      EXPECT_STREQ(gslfshSyntaxOid(code), oid.c_str());
    }
  }
  for (const auto& [oid, code] : others)
    if (code != 1027) {
      EXPECT_STREQ(gslfshSyntaxOid(code), oid);
    }
  EXPECT_EQ(gslfshSyntaxOid(17), nullptr);
  EXPECT_EQ(gslfshSyntaxOid(-1), nullptr);
}

TEST(SchemaObjectIdentifier, DigitsAndDotsOnly) {
  const std::pair<const char*, gslstatus> cases[] = {
      {"2.5.4.3", GSL_SUCCESS}, {".", GSL_SUCCESS},         {"1..2", GSL_SUCCESS},
      {"", GSL_SUCCESS},        {"2.5.4.x", GSL_BAD_OID},   {"cn", GSL_BAD_OID},
      {"2.5 .4", GSL_BAD_OID},  {"2.5.4.3-1", GSL_BAD_OID},
      {"2.\xd9\xa3", GSL_BAD_OID},  // a digit of another script is no OID digit
  };
  for (const auto& [oid, status] : cases) {
    char errorText[kSchemaErrorTextSize] = "";
    EXPECT_EQ(gslsbzCheckOIDValues(oid, errorText), status) << oid;
    if (status != GSL_SUCCESS) {
      EXPECT_NE(std::strstr(errorText, oid), nullptr) << errorText;
    } else {
      EXPECT_STREQ(errorText, "");
    }
  }
}

TEST(AttributeTypeBuilder, DefaultsOfAShortDefinition) {
  gslstatus st;
  const AttPtr a = BuildAtt("( 2.5.4.3 NAME 'cn' SUP name )", &st);
  ASSERT_EQ(st, GSL_SUCCESS);
  EXPECT_STREQ(a->objectId, "2.5.4.3");
  EXPECT_STREQ(a->name, "cn");
  EXPECT_STREQ(a->sup, "name");
  EXPECT_EQ(a->desc, nullptr);
  EXPECT_EQ(a->equalityRule, -1);
  EXPECT_EQ(a->orderingRule, -1);
  EXPECT_EQ(a->substrRule, -1);
  EXPECT_EQ(a->syntax, 0);
  EXPECT_EQ(a->usage, 0);
  EXPECT_EQ(a->userModifiable, 1);
  EXPECT_EQ(a->obsolete + a->singleValue + a->collective + a->indexed + a->binary, 0);
  EXPECT_EQ(a->next, nullptr);
}

TEST(AttributeTypeBuilder, EveryKeyword) {
  gslstatus st;
  const AttPtr a = BuildAtt(
      "( 1.2.3 NAME 'Example' DESC 'two words' OBSOLETE SUP name EQUALITY caseExactMatch "
      "ORDERING caseIgnoreOrderingMatch SUBSTR caseExactSubstringsMatch SYNTAX " +
          std::string(kSyntax) + "15{64} SINGLE-VALUE COLLECTIVE NO-USER-MODIFICATION "
          "usage dSAOperation index )",
      &st);
  ASSERT_EQ(st, GSL_SUCCESS);
  EXPECT_STREQ(a->name, "example");
  EXPECT_STREQ(a->desc, "two words");
  EXPECT_STREQ(a->sup, "name");
  EXPECT_EQ(a->equalityRule, MR_CASEEXACT);
  EXPECT_EQ(a->orderingRule, MR_CASEIGNOREORDERING);
  EXPECT_EQ(a->substrRule, MR_CASEEXACTSUBSTRINGS);
  EXPECT_EQ(a->syntax, 9);
  EXPECT_EQ(a->binary, 0);
  EXPECT_EQ(a->usage, USAGE_DSA_OPERATION);
  EXPECT_EQ(a->obsolete, 1);
  EXPECT_EQ(a->singleValue, 1);
  EXPECT_EQ(a->collective, 1);
  EXPECT_EQ(a->userModifiable, 0);
  EXPECT_EQ(a->indexed, 1);
}

TEST(AttributeTypeBuilder, ValueForms) {
  struct Case {
    std::string definition;
    const char* name;
    int32_t syntax;
    int32_t binary;
    int32_t equality;
    const char* sup;
  };
  const Case cases[] = {
      {"( 2.5.4.3 NAME 'CN;lang-en' )", "cn", 0, 0, -1, nullptr},  // cut at ';', lower case
      {"( 1.1 NAME '\xc3\x84rger' )", "\xc3\xa4rger", 0, 0, -1, nullptr},  // whole characters
      {"( 1.1 NAME 'a' SYNTAX " + std::string(kSyntax) + "15{256} )", "a", 9, 0, -1, nullptr},
      {"( 1.1 NAME 'a' SYNTAX " + std::string(kSyntax) + "28 )", "a", 16, 1, -1, nullptr},
      {"( 1.1 NAME 'a' SYNTAX " + std::string(kSyntax) + "5 )", "a", 30, 1, -1, nullptr},
      {"( 1.1 NAME 'a' SYNTAX " + std::string(kSyntax) + "40 )", "a", 44, 0, -1, nullptr},
      {"( 1.1 NAME 'a' EQUALITY caseIgnoreMatch )", "a", 0, 0, 2, nullptr},
      {"( 1.1 NAME 'a' EQUALITY CaseIgnoreMatch )", "a", 0, 0, 2, nullptr},
      // A name list: the first name is the record's (the others are aliases).
      {"( 2.5.4.3 NAME ( 'cn' 'commonName' ) SUP name )", "cn", 0, 0, -1, "name"},
      // Unknown keywords are passed over one token at a time ...
      {"( 1.1 NAME 'a' X-ORIGIN 'RFC 4519' SUP top )", "a", 0, 0, -1, "top"},
      // ... so a value equal to a keyword is read as that keyword.
      {"( 1.1 NAME 'a' X-ORIGIN 'SUP' name )", "a", 0, 0, -1, "name"},
      // A later value replaces an earlier one.
      {"( 1.1 NAME 'a' NAME 'b' SUP x SUP y )", "b", 0, 0, -1, "y"},
      {"( 1.1 )", nullptr, 0, 0, -1, nullptr},
  };
  for (const Case& c : cases) {
    gslstatus st;
    const AttPtr a = BuildAtt(c.definition, &st);
    ASSERT_EQ(st, GSL_SUCCESS) << c.definition;
    if (c.name == nullptr) {
      EXPECT_EQ(a->name, nullptr) << c.definition;
    } else {
      EXPECT_STREQ(a->name, c.name) << c.definition;
    }
    EXPECT_EQ(a->syntax, c.syntax) << c.definition;
    EXPECT_EQ(a->binary, c.binary) << c.definition;
    EXPECT_EQ(a->equalityRule, c.equality) << c.definition;
    if (c.sup == nullptr) {
      EXPECT_EQ(a->sup, nullptr) << c.definition;
    } else {
      EXPECT_STREQ(a->sup, c.sup) << c.definition;
    }
  }
}

TEST(AttributeTypeBuilder, RejectedDefinitions) {
  const std::string longName(kSchemaNameBuffer, 'n');              // 128 bytes
  const std::string longSyntax = kSyntax + std::string(120, '1');  // over 127 bytes
  struct Case {
    std::string definition;
    gslstatus status;
    const char* inErrorText;  // the offending token is named, when not null
  };
  const Case cases[] = {
      {"( 2.5.4.x NAME 'a' )", GSL_BAD_OID, "2.5.4.x"},
      {"( 1.1 NAME 'a' EQUALITY fooMatch )", GSL_UNKNOWN_RULE, "fooMatch"},
      {"( 1.1 NAME 'a' ORDERING fooMatch )", GSL_UNKNOWN_RULE, "fooMatch"},
      {"( 1.1 NAME 'a' SUBSTR fooMatch )", GSL_UNKNOWN_RULE, "fooMatch"},
      {"( 1.1 NAME 'a' SYNTAX " + std::string(kSyntax) + "20{8} )", GSL_UNKNOWN_SYNTAX,
       "121.1.20{8}"},
      {"( 1.1 NAME 'a' SYNTAX " + longSyntax + " )", GSL_UNKNOWN_SYNTAX, nullptr},
      {"( 1.1 NAME '" + longName + "' )", GSL_BAD_ARGUMENT, nullptr},
      {"( 1.1 NAME", GSL_BAD_ARGUMENT, nullptr},  // a value keyword as the last token
      {"( 1.1 NAME 'a' SYNTAX", GSL_BAD_ARGUMENT, nullptr},
      {"( 1.1 NAME 'a' USAGE", GSL_BAD_ARGUMENT, nullptr},
      {"(", GSL_BAD_OID, nullptr},  // no object identifier
      {"", GSL_BAD_OID, nullptr},
  };
  for (const Case& c : cases) {
    gslstatus st;
    std::string error;
    const AttPtr a = BuildAtt(c.definition, &st, &error);
    EXPECT_EQ(st, c.status) << c.definition;
    EXPECT_EQ(a, nullptr) << c.definition;
    if (c.inErrorText != nullptr) {
      EXPECT_NE(error.find(c.inErrorText), std::string::npos) << c.definition << ": " << error;
    }
  }
  // A name of exactly 127 bytes still fits.
  gslstatus st;
  const AttPtr a = BuildAtt("( 1.1 NAME '" + longName.substr(1) + "' )", &st);
  ASSERT_EQ(st, GSL_SUCCESS);
  EXPECT_EQ(std::strlen(a->name), kSchemaNameBuffer - 1);
}

TEST(AttributeTypeBuilder, TokenCountNeverReadsPastTheArray) {
  Definition d("( 1.1 NAME 'a' DESC");
  char errorText[kSchemaErrorTextSize] = "";
  AttributeTypeDef* rec = nullptr;
  // A count larger than the tokens stops at the array's null pointer.
  EXPECT_EQ(gslfshDScmAttLine2Struct(&rec, 1, d.count + 5, d.tokens, errorText),
            GSL_BAD_ARGUMENT);
  EXPECT_EQ(rec, nullptr);
  EXPECT_EQ(gslfshDScmAttLine2Struct(&rec, 1, 2, nullptr, errorText), GSL_BAD_OID);
  EXPECT_EQ(gslfshDScmAttLine2Struct(nullptr, 1, d.count, d.tokens, errorText),
            GSL_BAD_ARGUMENT);
}

TEST(ObjectClassBuilder, PersonExample) {
  gslstatus st;
  const ObjPtr o = BuildObj(
      "( 2.5.6.6 NAME 'person' SUP top STRUCTURAL MUST ( sn $ cn ) "
      "MAY ( userPassword $ telephoneNumber ) )",
      &st);
  ASSERT_EQ(st, GSL_SUCCESS);
  EXPECT_STREQ(o->objectId, "2.5.6.6");
  EXPECT_STREQ(o->name, "person");
  EXPECT_STREQ(o->kind, "STRUCTURAL");
  EXPECT_EQ(List(o->sup), (std::vector<std::string>{"top"}));
  EXPECT_EQ(List(o->must), (std::vector<std::string>{"sn", "cn"}));
  EXPECT_EQ(List(o->may), (std::vector<std::string>{"userPassword", "telephoneNumber"}));
  EXPECT_EQ(o->obsolete, 0);
  EXPECT_EQ(o->desc, nullptr);
}

TEST(ObjectClassBuilder, NamesKindsAndLists) {
  struct Case {
    std::string definition;
    const char* name;
    const char* kind;
    std::vector<std::string> must;
    bool mustIsNull;
  };
  const Case cases[] = {
      {"( 1.1 NAME 'Person;X' )", "person;x", "STRUCTURAL", {}, true},  // no cut at ';'
      {"( 1.1 NAME 'a' abstract )", "a", "abstract", {}, true},  // kind as written
      {"( 1.1 NAME 'a' ABSTRACT AUXILIARY )", "a", "AUXILIARY", {}, true},
      {"( 1.1 NAME 'a' MUST ( ) )", "a", "STRUCTURAL", {}, false},  // only the terminator
      {"( 1.1 NAME 'a' MUST cn )", "a", "STRUCTURAL", {"cn"}, false},
      {"( 1.1 NAME 'a' MUST ( cn ) )", "a", "STRUCTURAL", {"cn"}, false},
      {"( 1.1 NAME 'a' MUST ( cn $ sn $ o ) MAY ou )", "a", "STRUCTURAL", {"cn", "sn", "o"}, false},
      // The token holding ')' ends the list and adds nothing.
      {"( 1.1 NAME 'a' MUST ( cn $ sn) )", "a", "STRUCTURAL", {"cn"}, false},
      // A list that is never closed runs to the end of the tokens.
      {"( 1.1 NAME 'a' MUST ( cn $ sn", "a", "STRUCTURAL", {"cn", "sn"}, false},
      {"( 1.1 NAME 'a' MUST ( cn ) MUST sn )", "a", "STRUCTURAL", {"sn"}, false},
  };
  for (const Case& c : cases) {
    gslstatus st;
    const ObjPtr o = BuildObj(c.definition, &st);
    ASSERT_EQ(st, GSL_SUCCESS) << c.definition;
    EXPECT_STREQ(o->name, c.name) << c.definition;
    EXPECT_STREQ(o->kind, c.kind) << c.definition;
    EXPECT_EQ(o->must == nullptr, c.mustIsNull) << c.definition;
    EXPECT_EQ(List(o->must), c.must) << c.definition;
  }
}

TEST(ObjectClassBuilder, RejectedDefinitions) {
  const std::pair<const char*, gslstatus> cases[] = {
      {"( 2.5.6.x NAME 'a' )", GSL_BAD_OID},
      {"( 1.1 NAME 'a' MUST", GSL_BAD_ARGUMENT},
      {"( 1.1 NAME", GSL_BAD_ARGUMENT},
      {"( 1.1 NAME 'a' DESC", GSL_BAD_ARGUMENT},
      {"(", GSL_BAD_OID},
  };
  for (const auto& [definition, status] : cases) {
    gslstatus st;
    EXPECT_EQ(BuildObj(definition, &st), nullptr) << definition;
    EXPECT_EQ(st, status) << definition;
  }
}

TEST(MatchingRuleBuilder, NameKeepsItsCaseAndUnknownSyntaxIsKept) {
  gslstatus st;
  const MatchPtr m = BuildMatch(
      "( 2.5.13.2 NAME 'caseIgnoreMatch' DESC 'ignores case' SYNTAX " + std::string(kSyntax) +
          "15 )",
      &st);
  ASSERT_EQ(st, GSL_SUCCESS);
  EXPECT_STREQ(m->objectId, "2.5.13.2");
  EXPECT_STREQ(m->name, "caseIgnoreMatch");
  EXPECT_STREQ(m->desc, "ignores case");
  EXPECT_EQ(m->syntax, 9);

  // No cut at '{' and no error for an unknown syntax: the code 1027 is stored.
  const MatchPtr u = BuildMatch("( 1.1 NAME 'x' SYNTAX " + std::string(kSyntax) + "15{8} )", &st);
  ASSERT_EQ(st, GSL_SUCCESS);
  EXPECT_EQ(u->syntax, 1027);

  EXPECT_EQ(BuildMatch("( 1.1 NAME 'x' SYNTAX", &st), nullptr);
  EXPECT_EQ(st, GSL_BAD_ARGUMENT);
  EXPECT_EQ(BuildMatch("( a.1 NAME 'x' )", &st), nullptr);
  EXPECT_EQ(st, GSL_BAD_OID);
}

// --- registration -----------------------------------------------------------

size_t Count(const AttributeTypeDef* a) {
  size_t n = 0;
  for (; a != nullptr; a = a->next) ++n;
  return n;
}
size_t Count(const ObjectClassDef* o) {
  size_t n = 0;
  for (; o != nullptr; o = o->next) ++n;
  return n;
}
size_t Count(const MatchingRuleDef* m) {
  size_t n = 0;
  for (; m != nullptr; m = m->next) ++n;
  return n;
}

TEST(SchemaRegistration, RecordsAreHashedAndListedInOrder) {
  schema_file::Registry r;
  EXPECT_EQ(r.Register("attributeTypes", "( 2.5.4.41 NAME 'name' EQUALITY caseIgnoreMatch )", 1),
            GSL_SUCCESS);
  EXPECT_EQ(r.Register("attributeTypes", "( 2.5.4.3 NAME 'CN' SUP name )", 2), GSL_SUCCESS);
  EXPECT_EQ(r.Register("objectClasses", "( 2.5.6.0 NAME 'Top' ABSTRACT MUST objectClass )", 1),
            GSL_SUCCESS);
  EXPECT_EQ(r.Register("matchingRules", "( 2.5.13.2 NAME 'caseIgnoreMatch' )", 1), GSL_SUCCESS);
  EXPECT_EQ(r.Register("matchingRules", "( 2.5.13.2 NAME 'caseIgnoreMatch' )", 2), GSL_SUCCESS)
      << "matching rules are not checked for duplicates";

  void* found = nullptr;
  ASSERT_EQ(gsluhdSearchStr(r.attributeHash(), "cn", &found), GSL_SUCCESS);
  EXPECT_STREQ(static_cast<AttributeTypeDef*>(found)->objectId, "2.5.4.3");
  ASSERT_EQ(gsluhdSearchStr(r.objectClassHash(), "top", &found), GSL_SUCCESS);
  EXPECT_STREQ(static_cast<ObjectClassDef*>(found)->kind, "ABSTRACT");

  ASSERT_EQ(Count(r.schema()->attributeTypes), 2u);
  EXPECT_STREQ(r.schema()->attributeTypes->name, "name");
  EXPECT_STREQ(r.schema()->attributeTypes->next->name, "cn");
  EXPECT_EQ(Count(r.schema()->objectClasses), 1u);
  EXPECT_EQ(Count(r.schema()->matchingRules), 2u);
}

TEST(SchemaRegistration, EveryNameOfANameListFindsTheOneRecord) {
  schema_file::Registry r;
  ASSERT_EQ(r.Register("attributeTypes", "( 2.5.4.3 NAME ( 'cn' 'commonName' ) SUP name )", 1),
            GSL_SUCCESS);
  ASSERT_EQ(r.Register("objectClasses",
                       "( 0.9.2342.19200300.100.4.4 NAME ( 'pilotPerson' 'newPilotPerson' ) "
                       "SUP person )",
                       1),
            GSL_SUCCESS);
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(gsluhdSearchStr(r.attributeHash(), "cn", &a), GSL_SUCCESS);
  ASSERT_EQ(gsluhdSearchStr(r.attributeHash(), "commonname", &b), GSL_SUCCESS);
  EXPECT_EQ(a, b);
  EXPECT_STREQ(static_cast<AttributeTypeDef*>(a)->name, "cn");
  EXPECT_EQ(List(static_cast<AttributeTypeDef*>(a)->aliases),
            (std::vector<std::string>{"commonname"}));
  ASSERT_EQ(gsluhdSearchStr(r.objectClassHash(), "pilotperson", &a), GSL_SUCCESS);
  ASSERT_EQ(gsluhdSearchStr(r.objectClassHash(), "newpilotperson", &b), GSL_SUCCESS);
  EXPECT_EQ(a, b);
  EXPECT_EQ(Count(r.schema()->attributeTypes), 1u);

  // A later definition that reuses one of the names is refused whole: none
  // of its names stays registered.
  EXPECT_EQ(r.Register("attributeTypes", "( 9.9 NAME ( 'surname' 'COMMONNAME' 'x' ) )", 2),
            GSL_DUPLICATE_NAME);
  EXPECT_NE(gsluhdSearchStr(r.attributeHash(), "surname", nullptr), GSL_SUCCESS);
  EXPECT_NE(gsluhdSearchStr(r.attributeHash(), "x", nullptr), GSL_SUCCESS);
  ASSERT_EQ(gsluhdSearchStr(r.attributeHash(), "commonname", &b), GSL_SUCCESS);
  EXPECT_STREQ(static_cast<AttributeTypeDef*>(b)->objectId, "2.5.4.3");
  // So is one naming itself twice.
  EXPECT_EQ(r.Register("attributeTypes", "( 9.8 NAME ( 'sn' 'SN' ) )", 3), GSL_DUPLICATE_NAME);
  EXPECT_NE(gsluhdSearchStr(r.attributeHash(), "sn", nullptr), GSL_SUCCESS);
  EXPECT_EQ(Count(r.schema()->attributeTypes), 1u);
}

TEST(SchemaRegistration, RejectedDefinitionsLeaveNothingBehind) {
  schema_file::Registry r;
  ASSERT_EQ(r.Register("attributeTypes", "( 2.5.4.3 NAME 'cn' SUP name )", 1), GSL_SUCCESS);
  ASSERT_EQ(r.Register("objectClasses", "( 2.5.6.6 NAME 'person' SUP top )", 1), GSL_SUCCESS);

  struct Case {
    const char* kind;
    const char* definition;
    gslstatus status;
  };
  const Case cases[] = {
      {"attributeTypes", "( 9.9 NAME 'CN' )", GSL_DUPLICATE_NAME},  // the first stays
      {"attributeTypes", "( 9.x NAME 'sn' )", GSL_BAD_OID},
      {"attributeTypes", "( 9.9 NAME 'sn' EQUALITY noSuchMatch )", GSL_UNKNOWN_RULE},
      {"attributeTypes", "( 9.9 NAME 'sn' SYNTAX 1.3.6.1.4.1.1466.115.121.1.20 )",
       GSL_UNKNOWN_SYNTAX},
      {"attributeTypes", "( 9.9 DESC 'no name' )", GSL_PLATFORM_FAILED},  // nothing to hash it under
      {"attributeTypes", "( 9.9 NAME", GSL_BAD_ARGUMENT},
      {"objectClasses", "( 9.9 NAME 'Person' )", GSL_DUPLICATE_NAME},
      {"objectClasses", "( 9.x NAME 'organization' )", GSL_BAD_OID},
      {"objectClasses", "( 9.9 MUST cn )", GSL_PLATFORM_FAILED},
  };
  for (const Case& c : cases) EXPECT_EQ(r.Register(c.kind, c.definition, 2), c.status) << c.definition;

  EXPECT_EQ(Count(r.schema()->attributeTypes), 1u);
  EXPECT_EQ(Count(r.schema()->objectClasses), 1u);
  void* found = nullptr;
  ASSERT_EQ(gsluhdSearchStr(r.attributeHash(), "cn", &found), GSL_SUCCESS);
  EXPECT_STREQ(static_cast<AttributeTypeDef*>(found)->objectId, "2.5.4.3");
  EXPECT_NE(gsluhdSearchStr(r.attributeHash(), "sn", nullptr), GSL_SUCCESS);
  ASSERT_EQ(gsluhdSearchStr(r.objectClassHash(), "person", &found), GSL_SUCCESS);
  EXPECT_STREQ(static_cast<ObjectClassDef*>(found)->objectId, "2.5.6.6");
  EXPECT_NE(gsluhdSearchStr(r.objectClassHash(), "organization", nullptr), GSL_SUCCESS);
}

TEST(SchemaRegistration, MissingHashOrSchemaIsRefused) {
  schema_file::Registry r;
  Definition att("( 2.5.4.3 NAME 'cn' )");
  EXPECT_EQ(gslfshAParseSubSchemaAtt(1, att.count, att.tokens, nullptr, r.schema()), GSL_NO_MEMORY);
  Definition att2("( 2.5.4.3 NAME 'cn' )");
  EXPECT_EQ(gslfshAParseSubSchemaAtt(1, att2.count, att2.tokens, r.attributeHash(), nullptr),
            GSL_NO_MEMORY);
  Definition obj("( 2.5.6.6 NAME 'person' )");
  EXPECT_EQ(gslfshBParseSubSchemaObj(1, obj.count, obj.tokens, nullptr, r.schema()), GSL_NO_MEMORY);
  Definition match("( 2.5.13.2 NAME 'caseIgnoreMatch' )");
  EXPECT_EQ(gslfshBParseSubSchemaMatch(1, match.count, match.tokens, nullptr), GSL_NO_MEMORY);
  EXPECT_EQ(r.schema()->attributeTypes, nullptr);
  EXPECT_EQ(r.schema()->objectClasses, nullptr);
  EXPECT_NE(gsluhdSearchStr(r.attributeHash(), "cn", nullptr), GSL_SUCCESS);
}

TEST(SchemaRegistration, FreeingTheSchemaEmptiesItsLists) {
  LdapSchema schema{};
  LhtStrTable* atts = nullptr;
  LhtStrTable* objs = nullptr;
  ASSERT_EQ(gsluhcCreateStrHash(nullptr, 0, &atts), GSL_SUCCESS);
  ASSERT_EQ(gsluhcCreateStrHash(nullptr, 0, &objs), GSL_SUCCESS);
  Definition a("( 2.5.4.3 NAME 'cn' DESC 'x' SUP name )");
  ASSERT_EQ(gslfshAParseSubSchemaAtt(1, a.count, a.tokens, atts, &schema), GSL_SUCCESS);
  Definition o("( 2.5.6.6 NAME 'person' DESC 'y' SUP top AUXILIARY MUST ( sn $ cn ) MAY o )");
  ASSERT_EQ(gslfshBParseSubSchemaObj(1, o.count, o.tokens, objs, &schema), GSL_SUCCESS);
  Definition m("( 2.5.13.2 NAME 'caseIgnoreMatch' DESC 'z' )");
  ASSERT_EQ(gslfshBParseSubSchemaMatch(1, m.count, m.tokens, &schema), GSL_SUCCESS);
  // The sanitizer build reports any block this leaves behind.
  EXPECT_EQ(gslsbscz_FreeLdapSchema(nullptr, &schema), GSL_SUCCESS);
  EXPECT_EQ(schema.attributeTypes, nullptr);
  EXPECT_EQ(schema.objectClasses, nullptr);
  EXPECT_EQ(schema.matchingRules, nullptr);
  EXPECT_EQ(gsluhaDestroyStrHash(nullptr, atts), GSL_SUCCESS);
  EXPECT_EQ(gsluhaDestroyStrHash(nullptr, objs), GSL_SUCCESS);
  gslsbscFreeAttribute(nullptr, nullptr);
  gslsbscFreeObjectclass(nullptr, nullptr);
  gslsbscFreeMatch(nullptr, nullptr);
}

// --- the default schema -----------------------------------------------------

TEST(DefaultSchema, EveryDefinitionTokenizesParsesAndRegisters) {
  std::vector<schema_file::Definition> defs;
  std::string problem;
  schema_file::Registry r;
  ASSERT_EQ(r.RegisterFile(schema_file::DefaultSchemaPath(), &problem, &defs), GSL_SUCCESS)
      << problem;
  size_t attributes = 0, classes = 0, rules = 0;
  for (const schema_file::Definition& d : defs)
    (d.kind == "attributeTypes" ? attributes : d.kind == "objectClasses" ? classes : rules)++;
  EXPECT_EQ(Count(r.schema()->attributeTypes), attributes);
  EXPECT_EQ(Count(r.schema()->objectClasses), classes);
  EXPECT_EQ(Count(r.schema()->matchingRules), rules);

  // Every matching rule of the table has its definition, under the table's name.
  std::set<int32_t> defined;
  for (const MatchingRuleDef* m = r.schema()->matchingRules; m != nullptr; m = m->next)
    defined.insert(gslfshHMrStr2Int(m->name));
  EXPECT_EQ(defined.size(), 44u);
  EXPECT_EQ(defined.count(1026), 0u);

  // What every class names exists, and the classes the directory relies on are there.
  for (const ObjectClassDef* o = r.schema()->objectClasses; o != nullptr; o = o->next) {
    for (char** list : {o->sup, o->must, o->may}) {
      for (const std::string& item : List(list)) {
        std::string lower;
        for (char ch : item) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        LhtStrTable* hash = list == o->sup ? r.objectClassHash() : r.attributeHash();
        EXPECT_EQ(gsluhdSearchStr(hash, lower.c_str(), nullptr), GSL_SUCCESS)
            << o->name << " names " << item;
      }
    }
  }
  for (const char* name : {"top", "person", "organizationalperson", "inetorgperson", "organization",
                           "organizationalunit", "country", "locality", "groupofnames",
                           "groupofuniquenames", "residentialperson", "applicationprocess",
                           "device", "domain", "dcobject", "account", "pilotperson", "subschema",
                           "subentry", "changelogentry", "changestatusentry", "krvxconfigset",
                           "krvxcatalog", "krvxprivilegegroup"})
    EXPECT_EQ(gsluhdSearchStr(r.objectClassHash(), name, nullptr), GSL_SUCCESS) << name;
}

TEST(DefaultSchema, BinaryAndOperationalAttributes) {
  std::string problem;
  schema_file::Registry r;
  ASSERT_EQ(r.RegisterFile(schema_file::DefaultSchemaPath(), &problem), GSL_SUCCESS) << problem;

  auto find = [&](const char* name) -> const AttributeTypeDef* {
    void* rec = nullptr;
    return gsluhdSearchStr(r.attributeHash(), name, &rec) == GSL_SUCCESS
               ? static_cast<const AttributeTypeDef*>(rec)
               : nullptr;
  };
  for (const char* name : {"jpegphoto", "usercertificate", "userpkcs12", "usersmimecertificate",
                           "audio", "photo", "cacertificate", "certificaterevocationlist",
                           "x500uniqueidentifier"}) {
    const AttributeTypeDef* a = find(name);
    ASSERT_NE(a, nullptr) << name;
    EXPECT_EQ(a->binary, 1) << name;
  }
  for (const char* name : {"cn", "mail", "userpassword", "krvxaci", "changes"}) {
    const AttributeTypeDef* a = find(name);
    ASSERT_NE(a, nullptr) << name;
    EXPECT_EQ(a->binary, 0) << name;
  }
  const std::pair<const char*, int32_t> usages[] = {
      {"createtimestamp", USAGE_DIRECTORY_OPERATION}, {"modifytimestamp", USAGE_DIRECTORY_OPERATION},
      {"creatorsname", USAGE_DIRECTORY_OPERATION},    {"modifiersname", USAGE_DIRECTORY_OPERATION},
      {"subschemasubentry", USAGE_DIRECTORY_OPERATION}, {"namingcontexts", USAGE_DSA_OPERATION},
      {"krvxaci", USAGE_DIRECTORY_OPERATION},         {"krvxguid", USAGE_DIRECTORY_OPERATION},
      {"krvxsuname", USAGE_DSA_OPERATION},            {"krvxsizelimit", USAGE_DSA_OPERATION},
      {"cn", USAGE_USER_APPLICATIONS},                {"krvxmaxcc", USAGE_USER_APPLICATIONS},
  };
  for (const auto& [name, usage] : usages) {
    const AttributeTypeDef* a = find(name);
    ASSERT_NE(a, nullptr) << name;
    EXPECT_EQ(a->usage, usage) << name;
  }
  // The pseudo type that the loader adds is not defined in the file.
  EXPECT_EQ(find("krvxentrydn"), nullptr);
}

}  // namespace
