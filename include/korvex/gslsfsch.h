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
  // Rules of RFC 4517, RFC 4523 and of OpenLDAP's own schema (RFC 2307
  // attributes, entryUUID, entryCSN, authz) beyond the 28 above.  Those that
  // serve as an equality rule have a normalization (gslsbnr.h).
  MR_INTEGERORDERING = 29,
  MR_CASEEXACTIA5SUBSTRINGS = 30,
  MR_OCTETSTRINGORDERING = 31,
  MR_NUMERICSTRINGORDERING = 32,
  MR_UUID = 33,
  MR_UUIDORDERING = 34,
  MR_CSN = 35,
  MR_CSNORDERING = 36,
  MR_CSNSID = 37,
  MR_CERTIFICATEEXACT = 38,
  MR_CERTIFICATE = 39,
  MR_CERTIFICATEPAIREXACT = 40,
  MR_CERTIFICATEPAIR = 41,
  MR_CERTIFICATELISTEXACT = 42,
  MR_CERTIFICATELIST = 43,
  MR_ALGORITHMIDENTIFIER = 44,
  MR_DIRECTORYSTRINGFIRSTCOMPONENT = 45,
  MR_INTEGERFIRSTCOMPONENT = 46,
  MR_KEYWORD = 47,
  MR_WORD = 48,
  MR_AUTHZ = 49,
  MR_ATTRIBUTECERTIFICATEEXACT = 50,
};

// Internal syntax codes (gslfshISynxStr2Int) that other modules test by name.
// Codes 0 to 56 belong to the identifiers 1.3.6.1.4.1.1466.115.121.1.N; the
// codes from 57 on to syntaxes with identifiers of their own (RFC 2307,
// RFC 4530, RFC 4523 and OpenLDAP's).  gslfshSyntaxOid gives the identifier
// of every code.
constexpr int32_t kSyntaxCertificate = 4;           // .8
constexpr int32_t kSyntaxCertificateList = 5;       // .9
constexpr int32_t kSyntaxCertificatePair = 6;       // .10
constexpr int32_t kSyntaxDn = 8;                    // .12
constexpr int32_t kSyntaxSupportedAlgorithm = 43;   // .49
constexpr int32_t kSyntaxNisNetgroupTriple = 57;    // 1.3.6.1.1.1.0.0
constexpr int32_t kSyntaxBootParameter = 58;        // 1.3.6.1.1.1.0.1
constexpr int32_t kSyntaxUuid = 59;                 // 1.3.6.1.1.16.1
constexpr int32_t kSyntaxCsn = 60;                  // 1.3.6.1.4.1.4203.666.11.2.1
constexpr int32_t kSyntaxCsnSid = 61;               // 1.3.6.1.4.1.4203.666.11.2.4
constexpr int32_t kSyntaxAuthz = 62;                // 1.3.6.1.4.1.4203.666.2.7
// 63 to 69: the assertion syntaxes 1.3.6.1.1.15.1 to .7 of RFC 4523.

// The binary syntaxes (Audio, Bit String, Certificate, Certificate List,
// Certificate Pair, Fax, JPEG, Binary): values kept as bytes, never as text.
inline bool gslIsBinarySyntax(int32_t code) {
  return code == 1 || code == 2 || code == 4 || code == 5 || code == 6 || code == 12 ||
         code == 16 || code == 30;
}
// The syntaxes whose values LDAP transfers only with the ";binary" option
// (RFC 4522, RFC 4523): Certificate, Certificate List, Certificate Pair and
// Supported Algorithm.
inline bool gslIsBinaryTransferSyntax(int32_t code) {
  return code == kSyntaxCertificate || code == kSyntaxCertificateList ||
         code == kSyntaxCertificatePair || code == kSyntaxSupportedAlgorithm;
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
  // The names after the first of a NAME list (lower case, cut at ';'), each
  // registered for the same record; null-terminated, or null for one name.
  char** aliases;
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
  char** aliases;  // further names of a NAME list (lower case), or null
  ObjectClassDef* next;
};

// The kind of an object class, from its kind text (any case).
enum ObjectClassKind : int32_t {
  OC_STRUCTURAL = 0,
  OC_ABSTRACT = 1,
  OC_AUXILIARY = 2,
};
// OC_STRUCTURAL for a null record or kind.
ObjectClassKind gslfshObjClassKind(const ObjectClassDef* rec);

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
// after), registers it in attributeHash under its name (and under each
// further name of a NAME list: NAME ( 'cn' 'commonName' ) registers both,
// cn being the record's name) and appends it to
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
// Matching-rule name (any case) or numeric object identifier to code, or
// 1026.
int32_t gslfshHMrStr2Int(const char* name);
// Full syntax identifier (any case) to the internal code, or 1027:
// "1.3.6.1.4.1.1466.115.121.1.N" of the 56 standard rows, or one of the
// identifiers of the codes from 57 on.  An unknown syntax is refused, never
// guessed: it names the definition that cannot be taken.
int32_t gslfshISynxStr2Int(const char* oid);
// The identifier of an internal syntax code (static text), or null for a
// code of none.
const char* gslfshSyntaxOid(int32_t code);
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
