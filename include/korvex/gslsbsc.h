// Schema lookups: the questions every module asks of the installed schema.
//
// The registry is the set of tables the Backend holds (gslsfbe.h): the
// attribute hash (lower-case name -> AttributeTypeDef), the object class hash,
// the index hash of catalogued names and the LdapSchema lists.  The lookups
// take no locks: the registry is filled on the main thread before any other
// thread reads it and is read-only afterwards.
//
// The DN argument names the entry concerned; it is passed on but does not
// select anything (the first admin domain always governs).
#ifndef KORVEX_GSLSBSC_H_
#define KORVEX_GSLSBSC_H_

#include <cstdint>

#include "korvex/status.h"

struct Backend;
struct AdminDomain;
struct AttributeTypeDef;
struct ObjectClassDef;
struct GsluContext;
struct LhtStrTable;
struct GslaNode;

// Operators of gslScmGetMatchRule.
constexpr int32_t kMatchEquality = 0;
constexpr int32_t kMatchOrdering = 1;
constexpr int32_t kMatchSubstrings = 2;

// Syntax-flag bit of a binary attribute, and the default flags.
constexpr int32_t kSyntaxFlagBinary = 0x4;
// Syntax-flag bit that entry assembly sets on an attribute whose type's
// syntax must travel in binary (gslScmNeedsBinaryTransfer): writers add the
// ";binary" transfer option to its description.
constexpr int32_t kSyntaxFlagBinaryTransfer = 0x8;
constexpr int32_t kSyntaxFlagsDefault = 1;

// The pseudo attribute type that holds an entry's user-form DN.
constexpr const char kEntryDnAttribute[] = "krvxentrydn";

// The first admin domain of the backend, or null (no backend or no domains).
AdminDomain* gslGetAdminDomain(Backend* backend, const char* dn);
// The attribute type registered under name (any case), or null: no admin
// domain, no schema on it, name unknown, or name longer than 127 bytes.
AttributeTypeDef* gslGetAttrFromSchema(Backend* backend, const char* dn, const char* name);
// The matching-rule code of the given operator for name, walking superiors.
// 0 and *code; 1018 name (or a superior met on the way) not registered;
// 1019 no rule of that kind on the chain (*code -1), an unknown operator, or a
// chain that loops (the walk is bounded).
gslstatus gslScmGetMatchRule(Backend* backend, const char* dn, const char* name,
                             int32_t op, int32_t* code);
// 0 and *binary 1 for a binary syntax, else 0; 1019 not registered (*binary 0).
gslstatus gslScmIsAttrBinary(Backend* backend, const char* dn, const char* name,
                             int32_t* binary);
// 0 and *indexed 1 when name (exactly as given) is in the index hash, else 0;
// 1019 when the attribute is not registered (*indexed untouched).
gslstatus gslScmIsAttrIndexible(Backend* backend, const char* dn, const char* name,
                                int32_t* indexed);
// --- Questions of schema checks and writers ------------------------------
// Names are looked up in any case and by every name of a NAME list.  The
// records stay the registry's; callers never free or change them.

// The object class registered under name (any case), or null (no admin
// domain or schema, unknown name, or longer than 127 bytes).  Its sup, must
// and may lists name classes and attribute types as written in the
// definition (any of their names, any case): compare them through the
// registry (gslScmSameAttribute), never as text.
ObjectClassDef* gslGetObjClassFromSchema(Backend* backend, const char* dn, const char* name);
// True when a and b are names of one registered attribute type (cn and
// commonName), or equal ignoring case when neither is registered.
bool gslScmSameAttribute(Backend* backend, const char* dn, const char* a, const char* b);
// The internal syntax code of name (gslsfsch.h), its own or the nearest
// superior's.  0 and *code; 1018 name or a superior on the way not
// registered; 1027 no SYNTAX on the whole chain (*code 0).  Code 0 means "no
// SYNTAX" here: the one syntax of that code, Attribute Type Description, is
// that of attributeTypes alone, and is answered as none.
gslstatus gslScmGetAttrSyntax(Backend* backend, const char* dn, const char* name, int32_t* code);
// The same as the syntax's object identifier (static text,
// "1.3.6.1.4.1.1466.115.121.1.8" for a certificate).
gslstatus gslScmGetAttrSyntaxOid(Backend* backend, const char* dn, const char* name,
                                 const char** oid);
// 0 and *binaryTransfer 1 when values of name travel only with the ";binary"
// option (Certificate, CertificateList, CertificatePair, SupportedAlgorithm,
// own or inherited syntax), else 0; 1018 not registered (*binaryTransfer 0).
gslstatus gslScmNeedsBinaryTransfer(Backend* backend, const char* dn, const char* name,
                                    int32_t* binaryTransfer);
// 0 and the USAGE code of name (AttributeUsage: 0 user, 1..3 operational);
// 1018 not registered.
gslstatus gslScmGetAttrUsage(Backend* backend, const char* dn, const char* name, int32_t* usage);
// 0 and *single 1 for a SINGLE-VALUE attribute type, else 0; 1018 not
// registered.
gslstatus gslScmIsAttrSingleValued(Backend* backend, const char* dn, const char* name,
                                   int32_t* single);

// One record of the syntax-flag tree: the names it covers and their flags.
// The tree orders records by their first name, ignoring case.
struct AttrSyntaxRecord {
  char** names;   // null-terminated, at least one name (not owned by the tree)
  int32_t flags;
};
// The process-wide syntax-flag tree (gsla.h).  The programs add nothing to
// it, so every name has the default flags.
extern GslaNode* attr_syntaxes;
// Adds a record to attr_syntaxes (the record stays the caller's and must
// outlive the tree).  0; 1025 a record with an equal first name is present;
// 24; 3 for a record without names.
// REQUIRES: no other thread reads the tree yet.
gslstatus gslfatAddAttrSyntax(AttrSyntaxRecord* record);
// Syntax flags of a name: the record whose first name equals name (binary
// descent), else the first record in pre-order listing name among its names;
// kSyntaxFlagsDefault when none does.  Names compare ignoring case.
int32_t gslfatKAttrSyntax(const char* name);
// Adds the pseudo attribute type krvxentrydn to attributeHash.  0; 6001 no
// hash, name already registered, or insertion failure (the record is
// released); 24 no memory.
gslstatus gslfshJAddSchemaPseudoEntries(GsluContext* ctx, LhtStrTable* attributeHash);

#endif  // KORVEX_GSLSBSC_H_
