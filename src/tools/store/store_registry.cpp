// The schema registry of korvex-store.
#include "store_registry.h"

#include <cstring>

#include "korvex/gslsbnr.h"
#include "korvex/gslsbsc.h"
#include "korvex/gslsfcf.h"
#include "korvex/gsluh.h"
#include "platform/charset.h"

namespace korvex_store {
namespace {

// The rule or syntax of a definition that the parser refused with status
// (1026 or 1027), as "unknown matching rule X"; else StatusText(status).
std::string Refusal(gslstatus status, int32_t count, char** tokens) {
  // Each token is tried as a keyword with the one after it as its value. The step is one token,
  // not two, so a flag without a value cannot put the pairs out of step.
  for (int32_t k = 2; k + 1 < count && tokens[k + 1] != nullptr; ++k) {
    std::string value(tokens[k + 1]);
    // The status does not say which rule failed, so each named rule is looked up again. With a
    // known EQUALITY and an unknown SUBSTR, the message names the SUBSTR rule.
    if (status == GSL_UNKNOWN_RULE &&
        (charsetCompare(nullptr, tokens[k], "EQUALITY", kCharsetToNul, true) == 0 ||
         charsetCompare(nullptr, tokens[k], "ORDERING", kCharsetToNul, true) == 0 ||
         charsetCompare(nullptr, tokens[k], "SUBSTR", kCharsetToNul, true) == 0) &&
        gslfshHMrStr2Int(value.c_str()) == static_cast<int32_t>(GSL_UNKNOWN_RULE))
      return "unknown matching rule " + value + " (the directory knows those of RFC 4517, "
             "RFC 4523 and OpenLDAP's schema files)";
    if (status == GSL_UNKNOWN_SYNTAX &&
        charsetCompare(nullptr, tokens[k], "SYNTAX", kCharsetToNul, true) == 0) {
      // A length bound is not part of the syntax's name: "X{64}" is looked up as "X". Without a
      // brace, find gives npos and the whole value stays.
      value = value.substr(0, value.find('{'));
      if (gslfshISynxStr2Int(value.c_str()) == static_cast<int32_t>(GSL_UNKNOWN_SYNTAX))
        return "unknown syntax " + value + " (the directory knows those of RFC 4517, RFC 4523, "
               "RFC 2307 and RFC 4530 and OpenLDAP's CSN and authz syntaxes)";
    }
  }
  // Reached for other statuses, and when no token could be singled out.
  return StatusText(status);
}

}  // namespace

// The backend and its one domain share the same two hashes and the same schema, so what Build
// registers is reached through either. These pointers lead into the object itself, so a copy would
// still point at the first one.
StoreRegistry::StoreRegistry() : backend_(), domain_(), schema_() {
  gsluhcCreateStrHash(nullptr, 0, &backend_.attributeHash);
  gsluhcCreateStrHash(nullptr, 0, &backend_.objectClassHash);
  backend_.schema = &schema_;
  domain_.schema = &schema_;
  domain_.attributeHash = backend_.attributeHash;
  domain_.objectClassHash = backend_.objectClassHash;
  backend_.adminDomains = &domain_;
}

StoreRegistry::~StoreRegistry() {
  // The hashes only point at records of the schema lists.
  gsluhaDestroyStrHash(nullptr, backend_.attributeHash);
  // The domain holds the same hash pointers, so they are destroyed once, through the backend only.
  gsluhaDestroyStrHash(nullptr, backend_.objectClassHash);
  gslsbscz_FreeLdapSchema(nullptr, &schema_);
}

bool StoreRegistry::Build(const std::vector<SchemaDefinition>& definitions, std::string* error) {
  // The constructor cannot report a hash that was not created, so the check is made here.
  if (backend_.attributeHash == nullptr || backend_.objectClassHash == nullptr) {
    *error = "no memory for the schema registry";
    return false;
  }
  // Numbers run from 1 within each kind: attribute type, object class, attribute type get 1, 1, 2.
  int32_t numbers[3] = {0, 0, 0};
  for (const SchemaDefinition& d : definitions) {
    const int kind = d.kind == kAttributeTypesAttr ? 0 : d.kind == kObjectClassesAttr ? 1 : 2;
    const int32_t number = ++numbers[kind];
    // One byte is kept for the closing NUL: 1999 bytes fit, 2000 are refused.
    if (d.text.size() >= kSchemaLineBuffer) {
      *error = d.origin + ": a schema definition holds at most " +
               std::to_string(kSchemaLineBuffer - 1) + " bytes";
      return false;
    }
    // The zeroed buffer supplies the NUL that memcpy does not copy.
    char line[kSchemaLineBuffer] = {};
    std::memcpy(line, d.text.data(), d.text.size());
    char* tokens[kConfigTokenArraySize];
    int32_t count = 0;
    gslstatus st = gslfcfBFpParseLine(line, &count, tokens);
    if (st == GSL_SUCCESS) {
      if (kind == 0) {
        st = gslfshAParseSubSchemaAtt(number, count, tokens, backend_.attributeHash, &schema_);
      } else if (kind == 1) {
        st = gslfshBParseSubSchemaObj(number, count, tokens, backend_.objectClassHash, &schema_);
      } else {
        st = gslfshBParseSubSchemaMatch(number, count, tokens, &schema_);
      }
    }
    // Catches a failure of the tokenizer as well as of the parser for the kind. Definitions before
    // this one stay registered.
    if (st != GSL_SUCCESS) {
      *error = d.origin + ": the schema definition is refused (" + Refusal(st, count, tokens) +
               "): " + d.text.substr(0, 120);
      return false;
    }
  }
  return true;
}

// Replaces any earlier catalogs. The set answers lookups, while the list keeps the order of first
// appearance without duplicates: cn, sn, cn gives cn, sn.
void StoreRegistry::SetCatalogs(const std::vector<std::string>& names) {
  catalogs_.clear();
  catalogList_.clear();
  for (const std::string& n : names) {
    if (catalogs_.insert(n).second) catalogList_.push_back(n);
  }
}

AttributeTypeDef* StoreRegistry::Find(const std::string& name) {
  return gslGetAttrFromSchema(&backend_, nullptr, name.c_str());
}

gslstatus NormalizeValue(StoreRegistry* registry, const std::string& dn, const std::string& type,
                         const std::string& value, std::string* out) {
  // The result is built in a buffer of its own, so *out keeps its old content on failure and may
  // be the same string as value.
  std::string buffer(gslsbnrNormalizedCapacity(value.size()), '\0');
  const gslstatus st =
      gslsbnrNormalize(registry->backend(), dn.c_str(), type.c_str(), value.c_str(), buffer.data());
  if (st != GSL_SUCCESS) return st;
  // Cuts the string at the NUL; otherwise the unused rest of the capacity would count as part of
  // the value.
  buffer.resize(std::strlen(buffer.c_str()));
  *out = std::move(buffer);
  return GSL_SUCCESS;
}

gslstatus NormalizeDn(StoreRegistry* registry, const std::string& dn, std::string* out) {
  std::string buffer(gslsbnrNormalizedCapacity(dn.size()), '\0');
  const gslstatus st =
      gslsbnrNormalizeDNWithEscapeChars(registry->backend(), dn.c_str(), buffer.data());
  if (st != GSL_SUCCESS) return st;
  // As in NormalizeValue, the length becomes that of the text written, not of the capacity.
  buffer.resize(std::strlen(buffer.c_str()));
  *out = std::move(buffer);
  return GSL_SUCCESS;
}

std::string StatusText(gslstatus status) {
  switch (status) {
    case GSL_INVALID_DN: return "malformed DN";
    case GSL_NO_NORMALIZATION: return "no normalization for its matching rule";
    case GSL_ATTR_UNDEFINED: return "an attribute type the schema does not define";
    case GSL_NO_MATCHING_RULE: return "no equality matching rule on its superior chain";
    case GSL_BAD_OID: return "bad object identifier";
    case GSL_DUPLICATE_NAME: return "a name defined twice";
    case GSL_UNKNOWN_RULE: return "unknown matching rule";
    case GSL_UNKNOWN_SYNTAX: return "unknown syntax";
    case GSL_NO_MEMORY: return "out of memory";
    case GSL_GENERAL_FAILURE: return "more than 512 tokens";
    // A status without words here keeps its number, so the error line still tells it apart.
    default: return "status " + std::to_string(status);
  }
}

}  // namespace korvex_store
