// Test helper: reads a schema definitions file (the format documented at the
// head of data/ldap/schema/default.schema) and registers every definition the
// way the subschema loader registers stored values: each one copied into a
// line buffer of the loader's size, split by the simple tokenizer and handed
// to the parser, into a Backend's fresh hashes and LdapSchema.
#ifndef KORVEX_TESTS_UNIT_SCHEMA_FILE_H_
#define KORVEX_TESTS_UNIT_SCHEMA_FILE_H_

#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "korvex/gslsfbe.h"
#include "korvex/gslsfcf.h"
#include "korvex/gslsfsch.h"
#include "korvex/gsluh.h"

namespace schema_file {

// The subschema loader copies each definition into a zero-filled buffer of
// this size, so a definition holds at most 1999 bytes.
constexpr size_t kLineBuffer = 2000;

inline std::string DefaultSchemaPath() {
  return std::string(KORVEX_SOURCE_DIR) + "/data/ldap/schema/default.schema";
}

struct Definition {
  std::string kind;  // attributeTypes, objectClasses or matchingRules
  std::string text;
  int fileLine;
};

// The definitions of the file in order; false with *problem on a line that
// is neither a comment, empty, nor "KIND: DEFINITION" of a known kind.
inline bool ReadDefinitions(const std::string& path, std::vector<Definition>* out,
                            std::string* problem) {
  std::ifstream in(path);
  if (!in) {
    *problem = "cannot read " + path;
    return false;
  }
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.empty() || line[0] == '#') continue;
    const size_t colon = line.find(':');
    const std::string kind = line.substr(0, colon == std::string::npos ? 0 : colon);
    if (kind != "attributeTypes" && kind != "objectClasses" && kind != "matchingRules") {
      *problem = path + ":" + std::to_string(n) + ": not KIND: DEFINITION";
      return false;
    }
    const size_t start = line.find_first_not_of(" \t", colon + 1);
    out->push_back({kind, start == std::string::npos ? "" : line.substr(start), n});
  }
  return true;
}

// A Backend record holding a fresh registry: the attribute and object class
// hashes and the LdapSchema, with one admin domain that shares them (the form
// the lookups read).  Not part of the backend array.
class Registry {
 public:
  Registry() : backend_(), domain_(), schema_() {
    gsluhcCreateStrHash(nullptr, 0, &backend_.attributeHash);
    gsluhcCreateStrHash(nullptr, 0, &backend_.objectClassHash);
    backend_.schema = &schema_;
    domain_.name = nullptr;
    domain_.schema = &schema_;
    domain_.attributeHash = backend_.attributeHash;
    domain_.objectClassHash = backend_.objectClassHash;
    backend_.adminDomains = &domain_;
  }
  ~Registry() {
    gsluhaDestroyStrHash(nullptr, backend_.attributeHash);
    gsluhaDestroyStrHash(nullptr, backend_.objectClassHash);
    gslsbscz_FreeLdapSchema(nullptr, &schema_);
  }
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  Backend* backend() { return &backend_; }
  LdapSchema* schema() { return &schema_; }
  LhtStrTable* attributeHash() { return backend_.attributeHash; }
  LhtStrTable* objectClassHash() { return backend_.objectClassHash; }

  // Registers every definition of the file in order, numbering each within
  // its kind.  0, or the first failure with *problem naming the file line
  // (also for a file that cannot be read).  *defs (when not null) receives
  // the definitions read.
  gslstatus RegisterFile(const std::string& path, std::string* problem,
                         std::vector<Definition>* defs = nullptr) {
    std::vector<Definition> read;
    if (!ReadDefinitions(path, &read, problem)) return GSL_FILE_ERROR;
    int32_t numbers[3] = {0, 0, 0};
    for (const Definition& d : read) {
      const int kind = d.kind == "attributeTypes" ? 0 : d.kind == "objectClasses" ? 1 : 2;
      const gslstatus st = Register(d.kind, d.text, ++numbers[kind]);
      if (st != GSL_SUCCESS) {
        *problem = path + ":" + std::to_string(d.fileLine) + ": status " + std::to_string(st) +
                   ": " + d.text;
        return st;
      }
    }
    if (defs != nullptr) *defs = std::move(read);
    return GSL_SUCCESS;
  }

  // Tokenizes and registers one definition; number is its 1-based number
  // within its kind.  The tokenizer's or the parser's status.
  gslstatus Register(const std::string& kind, const std::string& text, int32_t number) {
    if (text.size() >= kLineBuffer) return GSL_GENERAL_FAILURE;
    char line[kLineBuffer] = {};
    std::memcpy(line, text.data(), text.size());
    char* tokens[kConfigTokenArraySize];
    int32_t count = 0;
    const gslstatus st = gslfcfBFpParseLine(line, &count, tokens);
    if (st != GSL_SUCCESS) return st;
    if (kind == "attributeTypes")
      return gslfshAParseSubSchemaAtt(number, count, tokens, attributeHash(), &schema_);
    if (kind == "objectClasses")
      return gslfshBParseSubSchemaObj(number, count, tokens, objectClassHash(), &schema_);
    return gslfshBParseSubSchemaMatch(number, count, tokens, &schema_);
  }

 private:
  Backend backend_;
  AdminDomain domain_;
  LdapSchema schema_;
};

}  // namespace schema_file

#endif  // KORVEX_TESTS_UNIT_SCHEMA_FILE_H_
