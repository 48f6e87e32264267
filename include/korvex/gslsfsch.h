// Schema records and the schema definition parser.
//
// The schema is stored as values of the subschema subentry: one definition per
// value of "attributeTypes", "objectClasses" and "matchingRules", in the LDAP
// schema description style.  The loader tokenizes a value (gslfcfBFpParseLine,
// gslsfcf.h) and hands the tokens here; the parser builds one record, checks
// its object identifier, registers attribute types and object classes in the
// Backend's name hashes and appends the record to the LdapSchema lists.
//
// Ownership: every record and every string in it is a heap block owned by the
// record; the LdapSchema lists own their records.  The hashes only point at
// records (keys are the records' own name strings); releasing a schema does not
// touch the hashes, so a loader replaces hashes and schema together.
#ifndef KORVEX_GSLSFSCH_H_
#define KORVEX_GSLSFSCH_H_

#include <cstdint>

#include "korvex/status.h"

struct GsluContext;
struct LhtStrTable;

// Codes of the matching-rule table (gslfshHMrStr2Int).  24 is not used.
enum MatchingRuleCode : int32_t {
  MR_NONE = -1,
  MR_OBJECTIDENTIFIER = 0,
  MR_DISTINGUISHEDNAME = 1,
  MR_CASEIGNORE = 2,
  MR_NUMERICSTRING = 3,
  MR_CASEIGNORELIST = 4,
  MR_INTEGER = 5,
  MR_BITSTRING = 6,
  MR_OCTETSTRING = 7,
  MR_TELEPHONENUMBER = 8,
  MR_PRESENTATIONADDRESS = 9,
  MR_UNIQUEMEMBER = 10,
  MR_PROTOCOLINFORMATION = 11,
  MR_GENERALIZEDTIME = 12,
  MR_CASEEXACTIA5 = 13,
  MR_CASEIGNOREIA5 = 14,
  MR_CASEIGNORESUBSTRINGS = 15,
  MR_TELEPHONENUMBERSUBSTRINGS = 16,
  MR_CASEIGNOREIA5SUBSTRINGS = 17,
  MR_CASEIGNORELISTSUBSTRINGS = 18,
  MR_OBJECTIDENTIFIERFIRSTCOMPONENT = 19,
  MR_GENERALIZEDTIMEORDERING = 20,
  MR_ACCESSDIRECTIVE = 21,
  MR_NUMERICSTRINGSUBSTRINGS = 22,
  MR_CASEIGNOREORDERING = 23,
  MR_CASEEXACT = 25,
  MR_CASEEXACTORDERING = 26,
  MR_CASEEXACTSUBSTRINGS = 27,
  MR_BOOLEAN = 28,
};

// Internal syntax codes of the binary syntaxes (Audio, Bit String, Certificate,
// Certificate List, Certificate Pair, Fax, JPEG, Binary).
constexpr int32_t kSyntaxDn = 8;
inline bool gslIsBinarySyntax(int32_t code) {
  return code == 1 || code == 2 || code == 4 || code == 5 || code == 6 || code == 12 ||
         code == 16 || code == 30;
}
// Internal syntax codes whose values LDAP transfers only in their binary
// encoding, so an attribute description of such a type carries the ";binary"
// option in LDIF (Certificate, Certificate List, Certificate Pair: RFC 4523;
// Supported Algorithm: RFC 4517 and RFC 4522).  A peer refuses these values
// without it.
inline bool gslNeedsBinaryTransfer(int32_t code) {
  return code == 4 || code == 5 || code == 6 || code == 43;
}

// Usage codes (gslfshEUsageCheck).
enum AttributeUsage : int32_t {
  USAGE_USER_APPLICATIONS = 0,
  USAGE_DIRECTORY_OPERATION = 1,
  USAGE_DISTRIBUTED_OPERATION = 2,
  USAGE_DSA_OPERATION = 3,
};

// A NAME of an attribute type and the object-identifier part of a SYNTAX are
// copied into working buffers of this size (so at most 127 bytes each).
constexpr uint32_t kSchemaNameBuffer = 128;

struct AttributeTypeDef {
  char* objectId;        // token 1 of the definition (null for the pseudo type)
  char* name;            // lower case, cut at ';'; null without NAME
  char* desc;
  char* sup;             // the one superior name, or null
  int32_t equalityRule;  // MatchingRuleCode, -1 when absent
  int32_t orderingRule;
  int32_t substrRule;
  int32_t syntax;        // internal syntax code, 0 without SYNTAX
  int32_t usage;         // AttributeUsage
  int32_t obsolete;
  int32_t singleValue;
  int32_t collective;
  int32_t userModifiable;  // 1 unless NO-USER-MODIFICATION
  int32_t indexed;         // INDEX keyword
  int32_t binary;          // 1 for a binary syntax
  AttributeTypeDef* next;
};

struct ObjectClassDef {
  char* objectId;
  char* name;    // lower case (no cut at ';'), null without NAME
  char* desc;
  int32_t obsolete;
  char** sup;    // null-terminated array of owned strings, or null
  char* kind;    // "STRUCTURAL" (default), or the ABSTRACT/AUXILIARY token as written
  char** must;
  char** may;
  ObjectClassDef* next;
};

struct MatchingRuleDef {
  char* objectId;
  char* name;    // as written (case kept)
  char* desc;
  int32_t syntax;
  MatchingRuleDef* next;
};

// The head of one loaded subschema; the lists keep definition order.
struct LdapSchema {
  AttributeTypeDef* attributeTypes;
  ObjectClassDef* objectClasses;
  MatchingRuleDef* matchingRules;
};

// Parses one attribute type definition (tokens[0..tokenCount), null-terminated
// after), registers it in attributeHash under its name and appends it to
// schema->attributeTypes.  lineNumber is used in traces only.  0; 24 (memory,
// or a missing hash or schema); 1023; 1025 (name already registered: the first
// definition stays); 1026; 1027; 2 (also: no NAME to register it under); 3
// (see the builders).  On failure nothing of this definition stays registered
// or listed.
gslstatus gslfshAParseSubSchemaAtt(int32_t lineNumber, int32_t tokenCount, char** tokens,
                                   LhtStrTable* attributeHash, LdapSchema* schema);
// The same for an object class (objectClassHash, schema->objectClasses).
gslstatus gslfshBParseSubSchemaObj(int32_t lineNumber, int32_t tokenCount, char** tokens,
                                   LhtStrTable* objectClassHash, LdapSchema* schema);
// Parses one matching rule and appends it to schema->matchingRules (no hash,
// no duplicate check).
gslstatus gslfshBParseSubSchemaMatch(int32_t lineNumber, int32_t tokenCount, char** tokens,
                                     LdapSchema* schema);

// Record builders behind the three above.  errorText is a caller buffer of at
// least kSchemaErrorTextSize bytes (or null), empty on entry, into which the
// numbered message of a failure is formatted.  On success *out receives the
// record (owned by the caller); on failure nothing is left allocated.
// Besides the codes above: 1023 for fewer than two tokens (no object
// identifier); 3 for a value keyword that is the last token, an attribute
// NAME longer than kSchemaNameBuffer - 1 bytes (refused, not cut) or a null
// out; a SYNTAX identifier longer than that is an unknown syntax (1027).
// Only tokens before the array's null pointer are read, whatever tokenCount.
constexpr uint32_t kSchemaErrorTextSize = 512;
gslstatus gslfshDScmAttLine2Struct(AttributeTypeDef** out, int32_t lineNumber,
                                   int32_t tokenCount, char** tokens, char* errorText);
gslstatus gslfshCScmObjLine2Struct(ObjectClassDef** out, int32_t lineNumber, int32_t tokenCount,
                                   char** tokens, char* errorText);
gslstatus gslfshCScmMatchLine2Struct(MatchingRuleDef** out, int32_t lineNumber,
                                     int32_t tokenCount, char** tokens, char* errorText);

// USAGE text to code (unknown texts give 3).
int32_t gslfshEUsageCheck(const char* text);
// Matching-rule name (any case) to code, or 1026.
int32_t gslfshHMrStr2Int(const char* name);
// Full syntax identifier "1.3.6.1.4.1.1466.115.121.1.N" (any case) to the
// internal code, or 1027.
int32_t gslfshISynxStr2Int(const char* oid);
// 0 when every character is a digit or '.', else 1023 (message 3013 formatted
// into errorText).
gslstatus gslsbzCheckOIDValues(const char* oid, char* errorText);

// Registration in a name hash: 0; 1025 name present (message 3018 / 3023);
// 2 other failure (message 3019 / 3024).
gslstatus gslsfschInsertAttrinHash(LhtStrTable* hash, const char* name, AttributeTypeDef* rec,
                                   char* errorText);
gslstatus gslsfschInsertObjinHash(LhtStrTable* hash, const char* name, ObjectClassDef* rec,
                                  char* errorText);

// Append at the end of a list (walks to the last element).
void gslfshFSchemaAppendAtt(AttributeTypeDef** head, AttributeTypeDef* rec);
void gslfshGSchemaAppendObj(ObjectClassDef** head, ObjectClassDef* rec);
void gslfshGSchemaAppendMatch(MatchingRuleDef** head, MatchingRuleDef* rec);

// Release one record (null is accepted).
void gslsbscFreeAttribute(GsluContext* ctx, AttributeTypeDef* rec);
void gslsbscFreeObjectclass(GsluContext* ctx, ObjectClassDef* rec);
void gslsbscFreeMatch(GsluContext* ctx, MatchingRuleDef* rec);
// Releases every record of the three lists and empties the heads; the head
// itself is not released.  Always 0.
gslstatus gslsbscz_FreeLdapSchema(GsluContext* ctx, LdapSchema* schema);

#endif  // KORVEX_GSLSFSCH_H_
