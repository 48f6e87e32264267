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
static_assert(sizeof kMatchingRules / sizeof kMatchingRules[0] == 28);

}  // namespace

int32_t gslfshEUsageCheck(const char* text) {
  if (text != nullptr)
    for (const NamedCode& u : kUsages)
      if (EqualIgnoringCase(text, u.name)) return u.code;
  return USAGE_DSA_OPERATION;
}

int32_t gslfshHMrStr2Int(const char* name) {
  if (name != nullptr)
    for (const NamedCode& r : kMatchingRules)
      if (EqualIgnoringCase(name, r.name)) return r.code;
  return static_cast<int32_t>(GSL_UNKNOWN_RULE);
}

int32_t gslfshISynxStr2Int(const char* oid) {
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
