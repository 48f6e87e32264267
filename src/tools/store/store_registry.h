// The schema registry korvex-store normalizes with: the library's parser
// fills a Backend's hashes and LdapSchema from schema definitions, exactly as
// the directory's subschema loader does with the stored values, so what the
// tool writes is what the export reads back.
//
// Definitions come from schema files (init: the default schema and --schema
// files, schema_file.h) or from the values of the store's
// "cn=subschemasubentry" (load).
#ifndef KORVEX_TOOLS_STORE_STORE_REGISTRY_H_
#define KORVEX_TOOLS_STORE_STORE_REGISTRY_H_

#include <set>
#include <string>
#include <vector>

#include "korvex/gslsfbe.h"
#include "korvex/gslsfsch.h"
#include "schema_file.h"

namespace korvex_store {

// The subschema loader copies each definition into a buffer of this size.
constexpr size_t kSchemaLineBuffer = 2000;

// Where the default schema lives below the installation root.
constexpr char kDefaultSchemaFile[] = "ldap/schema/default.schema";

// A Backend with one admin domain and a registry built from definitions.
class StoreRegistry {
 public:
  StoreRegistry();
  ~StoreRegistry();
  StoreRegistry(const StoreRegistry&) = delete;
  StoreRegistry& operator=(const StoreRegistry&) = delete;

  // Registers the definitions in order (matching rules, attribute types and
  // object classes are numbered within their kind, as the loader numbers
  // the values).  False with *error naming the first definition refused
  // (the registry is then unusable).
  bool Build(const std::vector<SchemaDefinition>& definitions, std::string* error);
  // Records the catalogued attributes (normalized names).
  void SetCatalogs(const std::vector<std::string>& names);

  // The attribute type registered under name (any case), or null.
  AttributeTypeDef* Find(const std::string& name);
  bool IsCatalogued(const std::string& name) const { return catalogs_.count(name) != 0; }
  const std::vector<std::string>& catalogs() const { return catalogList_; }
  Backend* backend() { return &backend_; }

 private:
  Backend backend_;
  AdminDomain domain_;
  LdapSchema schema_;
  std::set<std::string> catalogs_;
  std::vector<std::string> catalogList_;
};

// Normalizes value of attribute type (its base type, without options) for
// the entry dn into *out.  0 or the library's status.
gslstatus NormalizeValue(StoreRegistry* registry, const std::string& dn, const std::string& type,
                         const std::string& value, std::string* out);
// Normalizes a DN.  0 or the library's status (21 for a malformed DN).
gslstatus NormalizeDn(StoreRegistry* registry, const std::string& dn, std::string* out);
// Words for a status of normalization or of the schema parser.
std::string StatusText(gslstatus status);

}  // namespace korvex_store

#endif  // KORVEX_TOOLS_STORE_STORE_REGISTRY_H_
