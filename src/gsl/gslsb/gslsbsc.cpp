// Schema lookups over the Backend's registry, and the pseudo attribute type
// that holds an entry's user-form DN.
#include "korvex/gslsbsc.h"

#include <cstring>
#include <optional>

#include "korvex/gslsfbe.h"
#include "korvex/gslsfsch.h"
#include "korvex/gsluf.h"
#include "korvex/gsluh.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"
#include "platform/charset.h"

namespace {

void TraceUnsupported(const char* name) {
  gslufpFLog(kTraceSchemaLookup, "attname = %s not supported by Admin Domain.\n",
             {GsluArg::Text(name)});
}

// The registered type of name, or null (traced) when there is none.
const AttributeTypeDef* RegisteredType(Backend* backend, const char* dn, const char* name) {
  const AttributeTypeDef* rec = gslGetAttrFromSchema(backend, dn, name);
  if (rec == nullptr) TraceUnsupported(name != nullptr ? name : "");
  return rec;
}

// The rule of the asked kind, or false for an unknown operator.
bool RuleOf(const AttributeTypeDef* rec, int32_t op, int32_t* rule) {
  switch (op) {
    case kMatchEquality:
      *rule = rec->equalityRule;
      return true;
    case kMatchOrdering:
      *rule = rec->orderingRule;
      return true;
    case kMatchSubstrings:
      *rule = rec->substrRule;
      return true;
    default:
      return false;
  }
}

// How many superiors a walk may follow: a chain without a loop meets every
// registered type at most once.
uint32_t SuperiorLimit(Backend* backend) {
  LhtStats stats{};
  if (backend->attributeHash == nullptr || LhtStrStats(backend->attributeHash, &stats) != kLhtOk)
    return 0;
  return stats.liveCount;
}

// Walks name and its superiors in turn, a chain that loops ended by
// SuperiorLimit.  take(rec) gives the answer (a status) or nullopt to go on
// to the superior.  1018 (traced) for a name on the way that is not
// registered; ended (with *last the name where the chain ended) when no
// record answered.
template <typename Take>
std::optional<gslstatus> WalkSuperiors(Backend* backend, const char* dn, const char* name,
                                       const char** last, Take take) {
  const char* current = name;
  uint32_t followed = 0, limit = 0;
  for (;;) {
    const AttributeTypeDef* rec = RegisteredType(backend, dn, current);
    if (rec == nullptr) return GSL_ATTR_UNDEFINED;
    if (const std::optional<gslstatus> answer = take(rec)) return answer;
    if (rec->sup == nullptr) break;
    if (followed == 0) limit = SuperiorLimit(backend);
    if (followed >= limit) break;  // the chain loops back on itself
    ++followed;
    current = rec->sup;
  }
  *last = current;
  return std::nullopt;
}

}  // namespace

AdminDomain* gslGetAdminDomain(Backend* backend, const char* /*dn*/) {
  return backend != nullptr ? backend->adminDomains : nullptr;
}

namespace {

// The record registered under name (any case) in the hash of the backend
// that which picks, or null.
template <typename Record>
Record* FindInRegistry(Backend* backend, const char* dn, const char* name,
                       LhtStrTable* Backend::*hash) {
  if (name == nullptr) return nullptr;
  // Names longer than the working buffer are registered nowhere: the schema
  // parser refuses such names.
  char lower[kSchemaNameBuffer];
  if (charsetCaseCopy(nullptr, lower, sizeof lower, name, kCharsetToNul, kCharsetLower) ==
      kCharsetNoRoom)
    return nullptr;
  AdminDomain* domain = gslGetAdminDomain(backend, dn);
  if (domain == nullptr) {
    gslufpFLog(kTraceSchemaLookup, "No Admin Domain supported.\n");
    return nullptr;
  }
  if (domain->schema == nullptr) {
    gslufpFLog(kTraceSchemaLookup, "Admin Domain does not contain subschema info.\n");
    return nullptr;
  }
  void* record = nullptr;
  if (gsluhdSearchStr(backend->*hash, lower, &record) != GSL_SUCCESS) return nullptr;
  return static_cast<Record*>(record);
}

}  // namespace

AttributeTypeDef* gslGetAttrFromSchema(Backend* backend, const char* dn, const char* name) {
  return FindInRegistry<AttributeTypeDef>(backend, dn, name, &Backend::attributeHash);
}

ObjectClassDef* gslGetObjClassFromSchema(Backend* backend, const char* dn, const char* name) {
  return FindInRegistry<ObjectClassDef>(backend, dn, name, &Backend::objectClassHash);
}

bool gslScmSameAttribute(Backend* backend, const char* dn, const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  const AttributeTypeDef* ra = gslGetAttrFromSchema(backend, dn, a);
  const AttributeTypeDef* rb = gslGetAttrFromSchema(backend, dn, b);
  if (ra != nullptr || rb != nullptr) return ra == rb;
  return charsetCompare(nullptr, a, b, kCharsetToNul, true) == 0;
}

gslstatus gslScmGetAttrSyntax(Backend* backend, const char* dn, const char* name, int32_t* code) {
  int32_t ignored = 0;
  if (code == nullptr) code = &ignored;
  *code = 0;
  const char* last = nullptr;
  const std::optional<gslstatus> answer =
      WalkSuperiors(backend, dn, name, &last, [&](const AttributeTypeDef* rec) {
        // Code 0 is also the record's default without SYNTAX (see the header).
        if (rec->syntax == 0) return std::optional<gslstatus>();
        *code = rec->syntax;
        return std::optional<gslstatus>(GSL_SUCCESS);
      });
  return answer.value_or(GSL_UNKNOWN_SYNTAX);
}

gslstatus gslScmGetAttrSyntaxOid(Backend* backend, const char* dn, const char* name,
                                 const char** oid) {
  int32_t code = 0;
  const gslstatus st = gslScmGetAttrSyntax(backend, dn, name, &code);
  if (oid != nullptr) *oid = st == GSL_SUCCESS ? gslfshSyntaxOid(code) : nullptr;
  return st;
}

gslstatus gslScmNeedsBinaryTransfer(Backend* backend, const char* dn, const char* name,
                                    int32_t* binaryTransfer) {
  int32_t ignored = 0;
  if (binaryTransfer == nullptr) binaryTransfer = &ignored;
  int32_t code = 0;
  const gslstatus st = gslScmGetAttrSyntax(backend, dn, name, &code);
  *binaryTransfer = st == GSL_SUCCESS && gslIsBinaryTransferSyntax(code) ? 1 : 0;
  return st == GSL_ATTR_UNDEFINED ? st : GSL_SUCCESS;
}

gslstatus gslScmGetAttrUsage(Backend* backend, const char* dn, const char* name, int32_t* usage) {
  const AttributeTypeDef* rec = RegisteredType(backend, dn, name);
  if (rec == nullptr) return GSL_ATTR_UNDEFINED;
  if (usage != nullptr) *usage = rec->usage;
  return GSL_SUCCESS;
}

gslstatus gslScmIsAttrSingleValued(Backend* backend, const char* dn, const char* name,
                                   int32_t* single) {
  const AttributeTypeDef* rec = RegisteredType(backend, dn, name);
  if (rec == nullptr) return GSL_ATTR_UNDEFINED;
  if (single != nullptr) *single = rec->singleValue != 0 ? 1 : 0;
  return GSL_SUCCESS;
}

gslstatus gslScmGetMatchRule(Backend* backend, const char* dn, const char* name, int32_t op,
                             int32_t* code) {
  int32_t ignored = MR_NONE;
  if (code == nullptr) code = &ignored;
  const char* last = nullptr;
  const std::optional<gslstatus> answer =
      WalkSuperiors(backend, dn, name, &last, [&](const AttributeTypeDef* rec) {
        int32_t rule = MR_NONE;
        if (!RuleOf(rec, op, &rule)) {
          gslufpFLog(kTraceSchemaLookup, "Unknown operator %d.\n", {GsluArg::Int32(&op)});
          return std::optional<gslstatus>(GSL_NO_MATCHING_RULE);
        }
        *code = rule;
        return rule != MR_NONE ? std::optional<gslstatus>(GSL_SUCCESS) : std::nullopt;
      });
  if (answer) return *answer;
  TraceUnsupported(last);
  return GSL_NO_MATCHING_RULE;
}

gslstatus gslScmIsAttrBinary(Backend* backend, const char* dn, const char* name, int32_t* binary) {
  int32_t ignored = 0;
  if (binary == nullptr) binary = &ignored;
  *binary = 0;
  const AttributeTypeDef* rec = RegisteredType(backend, dn, name);
  if (rec == nullptr) return GSL_NO_MATCHING_RULE;
  *binary = gslIsBinarySyntax(rec->syntax) ? 1 : 0;
  return GSL_SUCCESS;
}

gslstatus gslScmIsAttrIndexible(Backend* backend, const char* dn, const char* name,
                                int32_t* indexed) {
  if (RegisteredType(backend, dn, name) == nullptr) return GSL_NO_MATCHING_RULE;
  // The catalog loader keys the index hash by the normalized name; the name
  // is looked up exactly as the caller gives it.
  const bool found = gsluhdSearchStr(backend->indexHash, name, nullptr) == GSL_SUCCESS;
  if (indexed != nullptr) *indexed = found ? 1 : 0;
  return GSL_SUCCESS;
}

gslstatus gslfshJAddSchemaPseudoEntries(GsluContext* ctx, LhtStrTable* attributeHash) {
  if (attributeHash == nullptr) return GSL_GENERAL_FAILURE;
  auto* rec = static_cast<AttributeTypeDef*>(gslumcCalloc(ctx, 1, sizeof(AttributeTypeDef)));
  char* name = rec != nullptr ? gslussdStrdup(ctx, kEntryDnAttribute) : nullptr;
  if (name == nullptr) {
    if (rec != nullptr) gslumfFree(ctx, rec);
    return GSL_NO_MEMORY;
  }
  rec->name = name;
  rec->equalityRule = MR_DISTINGUISHEDNAME;
  rec->orderingRule = MR_DISTINGUISHEDNAME;
  rec->substrRule = MR_DISTINGUISHEDNAME;
  rec->syntax = kSyntaxDn;
  rec->usage = USAGE_DSA_OPERATION;
  rec->singleValue = 1;
  rec->userModifiable = 1;
  if (gsluhbInsertStr(attributeHash, rec->name, rec) != GSL_SUCCESS) {
    // A stored definition of the name stays in force.
    gslumfFree(ctx, name);
    gslumfFree(ctx, rec);
    return GSL_GENERAL_FAILURE;
  }
  return GSL_SUCCESS;
}
