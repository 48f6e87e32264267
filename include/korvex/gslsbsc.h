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
// syntax must travel in binary (gslNeedsBinaryTransfer): writers add the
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
// The syntax code of rec, or of its nearest superior that names a SYNTAX
// (a type may inherit its syntax); 0 when no type on the chain has one, a
// superior is not registered, or the chain loops.
int32_t gslScmEffectiveSyntax(Backend* backend, const char* dn, const AttributeTypeDef* rec);
// 0 and *indexed 1 when name (exactly as given) is in the index hash, else 0;
// 1019 when the attribute is not registered (*indexed untouched).
gslstatus gslScmIsAttrIndexible(Backend* backend, const char* dn, const char* name,
                                int32_t* indexed);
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
