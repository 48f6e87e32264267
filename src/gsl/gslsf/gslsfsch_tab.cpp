// The fixed tables of the schema parser: usage names, matching-rule names and
// syntax identifiers with their internal codes.
//
// The codes are stored in records and tested by value normalization and the
// schema lookups, so the tables are fixed; neither is derived by arithmetic.
#include <charconv>
#include <cstring>

#include "korvex/gslsfsch.h"
#include "platform/charset.h"

namespace {

bool EqualIgnoringCase(const char* a, const char* b) {
  return charsetCompare(nullptr, a, b, kCharsetToNul, true) == 0;
}

struct NamedCode {
  const char* name;
  int32_t code;
};

constexpr NamedCode kUsages[] = {
    {"userApplications", USAGE_USER_APPLICATIONS},
    {"directoryOperation", USAGE_DIRECTORY_OPERATION},
    {"distributedOperation", USAGE_DISTRIBUTED_OPERATION},
    {"dSAOperation", USAGE_DSA_OPERATION},
};

// In search order; the first equal name wins.
constexpr NamedCode kMatchingRules[] = {
    {"objectidentifiermatch", MR_OBJECTIDENTIFIER},
    {"distinguishednamematch", MR_DISTINGUISHEDNAME},
    {"caseignorematch", MR_CASEIGNORE},
    {"caseignoreorderingmatch", MR_CASEIGNOREORDERING},
    {"caseignoresubstringsmatch", MR_CASEIGNORESUBSTRINGS},
    {"caseexactmatch", MR_CASEEXACT},
    {"caseexactorderingmatch", MR_CASEEXACTORDERING},
    {"caseexactsubstringsmatch", MR_CASEEXACTSUBSTRINGS},
    {"numericstringmatch", MR_NUMERICSTRING},
    {"caseignorelistmatch", MR_CASEIGNORELIST},
    {"booleanmatch", MR_BOOLEAN},
    {"integermatch", MR_INTEGER},
    {"bitstringmatch", MR_BITSTRING},
    {"octetstringmatch", MR_OCTETSTRING},
    {"telephonenumbermatch", MR_TELEPHONENUMBER},
    {"presentationaddressmatch", MR_PRESENTATIONADDRESS},
    {"uniquemembermatch", MR_UNIQUEMEMBER},
    {"protocolinformationmatch", MR_PROTOCOLINFORMATION},
    {"generalizedtimematch", MR_GENERALIZEDTIME},
    {"caseexactia5match", MR_CASEEXACTIA5},
    {"caseignoreia5match", MR_CASEIGNOREIA5},
    {"telephonenumbersubstringsmatch", MR_TELEPHONENUMBERSUBSTRINGS},
    {"caseignoreia5substringsmatch", MR_CASEIGNOREIA5SUBSTRINGS},
    {"caseignorelistsubstringsmatch", MR_CASEIGNORELISTSUBSTRINGS},
    {"objectidentifierfirstcomponentmatch", MR_OBJECTIDENTIFIERFIRSTCOMPONENT},
    {"generalizedtimeorderingmatch", MR_GENERALIZEDTIMEORDERING},
    {"accessDirectiveMatch", MR_ACCESSDIRECTIVE},
    {"numericstringsubstringsmatch", MR_NUMERICSTRINGSUBSTRINGS},
    // RFC 4517 and RFC 4523 rules beyond the directory's first 28, and the
    // rules of OpenLDAP's shipped schema files (RFC 2307 attributes,
    // entryUUID, entryCSN, authz, attribute certificates).
    {"integerorderingmatch", MR_INTEGERORDERING},
    {"caseexactia5substringsmatch", MR_CASEEXACTIA5SUBSTRINGS},
    {"octetstringorderingmatch", MR_OCTETSTRINGORDERING},
    {"numericstringorderingmatch", MR_NUMERICSTRINGORDERING},
    {"uuidmatch", MR_UUID},
    {"uuidorderingmatch", MR_UUIDORDERING},
    {"csnmatch", MR_CSN},
    {"csnorderingmatch", MR_CSNORDERING},
    {"csnsidmatch", MR_CSNSID},
    {"certificateexactmatch", MR_CERTIFICATEEXACT},
    {"certificatematch", MR_CERTIFICATE},
    {"certificatepairexactmatch", MR_CERTIFICATEPAIREXACT},
    {"certificatepairmatch", MR_CERTIFICATEPAIR},
    {"certificatelistexactmatch", MR_CERTIFICATELISTEXACT},
    {"certificatelistmatch", MR_CERTIFICATELIST},
    {"algorithmidentifiermatch", MR_ALGORITHMIDENTIFIER},
    {"directorystringfirstcomponentmatch", MR_DIRECTORYSTRINGFIRSTCOMPONENT},
    {"integerfirstcomponentmatch", MR_INTEGERFIRSTCOMPONENT},
    {"keywordmatch", MR_KEYWORD},
    {"wordmatch", MR_WORD},
    {"authzmatch", MR_AUTHZ},
    {"attributecertificateexactmatch", MR_ATTRIBUTECERTIFICATEEXACT},
};

// The same rules by object identifier (RFC 4517, RFC 4523, OpenLDAP's), for
// definitions that name a rule by number.
constexpr NamedCode kMatchingRuleOids[] = {
    {"2.5.13.0", MR_OBJECTIDENTIFIER},   {"2.5.13.1", MR_DISTINGUISHEDNAME},
    {"2.5.13.2", MR_CASEIGNORE},         {"2.5.13.3", MR_CASEIGNOREORDERING},
    {"2.5.13.4", MR_CASEIGNORESUBSTRINGS}, {"2.5.13.5", MR_CASEEXACT},
    {"2.5.13.6", MR_CASEEXACTORDERING},  {"2.5.13.7", MR_CASEEXACTSUBSTRINGS},
    {"2.5.13.8", MR_NUMERICSTRING},      {"2.5.13.9", MR_NUMERICSTRINGORDERING},
    {"2.5.13.10", MR_NUMERICSTRINGSUBSTRINGS}, {"2.5.13.11", MR_CASEIGNORELIST},
    {"2.5.13.12", MR_CASEIGNORELISTSUBSTRINGS}, {"2.5.13.13", MR_BOOLEAN},
    {"2.5.13.14", MR_INTEGER},           {"2.5.13.15", MR_INTEGERORDERING},
    {"2.5.13.16", MR_BITSTRING},         {"2.5.13.17", MR_OCTETSTRING},
    {"2.5.13.18", MR_OCTETSTRINGORDERING}, {"2.5.13.20", MR_TELEPHONENUMBER},
    {"2.5.13.21", MR_TELEPHONENUMBERSUBSTRINGS}, {"2.5.13.22", MR_PRESENTATIONADDRESS},
    {"2.5.13.23", MR_UNIQUEMEMBER},      {"2.5.13.24", MR_PROTOCOLINFORMATION},
    {"2.5.13.27", MR_GENERALIZEDTIME},   {"2.5.13.28", MR_GENERALIZEDTIMEORDERING},
    {"2.5.13.29", MR_INTEGERFIRSTCOMPONENT}, {"2.5.13.30", MR_OBJECTIDENTIFIERFIRSTCOMPONENT},
    {"2.5.13.31", MR_DIRECTORYSTRINGFIRSTCOMPONENT}, {"2.5.13.32", MR_WORD},
    {"2.5.13.33", MR_KEYWORD},           {"2.5.13.34", MR_CERTIFICATEEXACT},
    {"2.5.13.35", MR_CERTIFICATE},       {"2.5.13.36", MR_CERTIFICATEPAIREXACT},
    {"2.5.13.37", MR_CERTIFICATEPAIR},   {"2.5.13.38", MR_CERTIFICATELISTEXACT},
    {"2.5.13.39", MR_CERTIFICATELIST},   {"2.5.13.40", MR_ALGORITHMIDENTIFIER},
    {"2.5.13.45", MR_ATTRIBUTECERTIFICATEEXACT},
    {"1.3.6.1.4.1.1466.109.114.1", MR_CASEEXACTIA5},
    {"1.3.6.1.4.1.1466.109.114.2", MR_CASEIGNOREIA5},
    {"1.3.6.1.4.1.1466.109.114.3", MR_CASEIGNOREIA5SUBSTRINGS},
    {"1.3.6.1.4.1.4203.1.2.1", MR_CASEEXACTIA5SUBSTRINGS},
    {"1.3.6.1.1.16.2", MR_UUID},         {"1.3.6.1.1.16.3", MR_UUIDORDERING},
    {"1.3.6.1.4.1.4203.666.11.2.2", MR_CSN}, {"1.3.6.1.4.1.4203.666.11.2.3", MR_CSNORDERING},
    {"1.3.6.1.4.1.4203.666.11.2.5", MR_CSNSID}, {"1.3.6.1.4.1.4203.666.4.12", MR_AUTHZ},
};

// Every syntax identifier is this prefix followed by the decimal number N.
constexpr char kSyntaxPrefix[] = "1.3.6.1.4.1.1466.115.121.1.";
constexpr size_t kSyntaxPrefixLength = sizeof kSyntaxPrefix - 1;

struct SyntaxRow {
  int32_t number;  // N of the identifier
  int32_t code;    // internal syntax code
};

// Ascending N (20 and 55 are absent; code 17 is not used).
constexpr SyntaxRow kSyntaxes[] = {
    {1, 36},  {2, 45},  {3, 0},   {4, 1},   {5, 30},  {6, 2},   {7, 3},   {8, 4},
    {9, 5},   {10, 6},  {11, 7},  {12, 8},  {13, 32}, {14, 40}, {15, 9},  {16, 10},
    {17, 46}, {18, 47}, {19, 31}, {21, 41}, {22, 11}, {23, 12}, {24, 13}, {25, 37},
    {26, 14}, {27, 15}, {28, 16}, {29, 48}, {30, 34}, {31, 35}, {32, 56}, {33, 18},
    {34, 19}, {35, 20}, {36, 21}, {37, 22}, {38, 23}, {39, 24}, {40, 44}, {41, 25},
    {42, 42}, {43, 26}, {44, 27}, {45, 49}, {46, 50}, {47, 51}, {48, 52}, {49, 43},
    {50, 28}, {51, 39}, {52, 38}, {53, 29}, {54, 33}, {56, 53}, {57, 54}, {58, 55},
};
static_assert(sizeof kSyntaxes / sizeof kSyntaxes[0] == 56);
static_assert(sizeof kMatchingRules / sizeof kMatchingRules[0] == 50);

// Syntaxes outside the arc of kSyntaxPrefix, with the codes from 57 on.
constexpr NamedCode kOtherSyntaxes[] = {
    {"1.3.6.1.1.1.0.0", kSyntaxNisNetgroupTriple},  // RFC 2307 nisNetgroupTripleSyntax
    {"1.3.6.1.1.1.0.1", kSyntaxBootParameter},      // RFC 2307 bootParameterSyntax
    {"1.3.6.1.1.16.1", kSyntaxUuid},                // RFC 4530 UUID
    {"1.3.6.1.4.1.4203.666.11.2.1", kSyntaxCsn},    // OpenLDAP change sequence number
    {"1.3.6.1.4.1.4203.666.11.2.4", kSyntaxCsnSid}, // OpenLDAP CSN server id
    {"1.3.6.1.4.1.4203.666.2.7", kSyntaxAuthz},     // OpenLDAP authz identity
    {"1.3.6.1.1.15.1", 63},  // RFC 4523 x509 Certificate Exact Assertion
    {"1.3.6.1.1.15.2", 64},  // x509 Certificate Assertion
    {"1.3.6.1.1.15.3", 65},  // x509 Certificate Pair Exact Assertion
    {"1.3.6.1.1.15.4", 66},  // x509 Certificate Pair Assertion
    {"1.3.6.1.1.15.5", 67},  // x509 Certificate List Exact Assertion
    {"1.3.6.1.1.15.6", 68},  // x509 Certificate List Assertion
    {"1.3.6.1.1.15.7", 69},  // x509 Algorithm Identifier
};

// The numbered identifiers of kSyntaxes, "1.3.6.1.4.1.1466.115.121.1.N".
struct StandardSyntaxOids {
  char text[sizeof kSyntaxes / sizeof kSyntaxes[0]][sizeof kSyntaxPrefix + 3];
  constexpr StandardSyntaxOids() : text() {
    for (size_t k = 0; k < sizeof kSyntaxes / sizeof kSyntaxes[0]; ++k) {
      size_t n = 0;
      for (; n < kSyntaxPrefixLength; ++n) text[k][n] = kSyntaxPrefix[n];
      const int32_t number = kSyntaxes[k].number;
      if (number >= 10) text[k][n++] = static_cast<char>('0' + number / 10);
      text[k][n++] = static_cast<char>('0' + number % 10);
      text[k][n] = '\0';
    }
  }
};
constexpr StandardSyntaxOids kStandardSyntaxOids;

}  // namespace

int32_t gslfshEUsageCheck(const char* text) {
  if (text != nullptr)
    for (const NamedCode& u : kUsages)
      if (EqualIgnoringCase(text, u.name)) return u.code;
  return USAGE_DSA_OPERATION;
}

int32_t gslfshHMrStr2Int(const char* name) {
  if (name != nullptr) {
    for (const NamedCode& r : kMatchingRules)
      if (EqualIgnoringCase(name, r.name)) return r.code;
    for (const NamedCode& r : kMatchingRuleOids)
      if (std::strcmp(name, r.name) == 0) return r.code;
  }
  return static_cast<int32_t>(GSL_UNKNOWN_RULE);
}

int32_t gslfshISynxStr2Int(const char* oid) {
  if (oid != nullptr)
    for (const NamedCode& row : kOtherSyntaxes)
      if (std::strcmp(oid, row.name) == 0) return row.code;
  if (oid == nullptr || std::strlen(oid) <= kSyntaxPrefixLength ||
      charsetCompare(nullptr, oid, kSyntaxPrefix, kSyntaxPrefixLength, true) != 0)
    return static_cast<int32_t>(GSL_UNKNOWN_SYNTAX);
  // The rest must be exactly the decimal text of a row's N ("015" is not 15).
  const char* number = oid + kSyntaxPrefixLength;
  for (const SyntaxRow& row : kSyntaxes) {
    char text[12];
    const auto r = std::to_chars(text, text + sizeof text - 1, row.number);
    *r.ptr = '\0';
    if (std::strcmp(number, text) == 0) return row.code;
  }
  return static_cast<int32_t>(GSL_UNKNOWN_SYNTAX);
}

const char* gslfshSyntaxOid(int32_t code) {
  for (size_t k = 0; k < sizeof kSyntaxes / sizeof kSyntaxes[0]; ++k)
    if (kSyntaxes[k].code == code) return kStandardSyntaxOids.text[k];
  for (const NamedCode& row : kOtherSyntaxes)
    if (row.code == code) return row.name;
  return nullptr;
}
