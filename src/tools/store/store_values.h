// How korvex-store turns one attribute value into its stored form, with
// the checks that keep the store readable by the export: names in lower
// case within the name column, text values as UTF-8 within the text limit,
// binary values by the schema's syntax, catalog values normalized.
#ifndef KORVEX_TOOLS_STORE_STORE_VALUES_H_
#define KORVEX_TOOLS_STORE_STORE_VALUES_H_

#include <string>
#include <unordered_map>

#include "store_registry.h"
#include "store_rows.h"

namespace korvex_store {

// The longest stored attribute name (type and options): the export's
// attribute-name column holds this many bytes and a NUL.
constexpr size_t kStoredNameMax = 49;

// An attribute description split for storage.
struct AttributeName {
  std::string type;    // the base type, lower case
  std::string stored;  // type plus its options, lower case, ";binary" dropped
};

// Splits description ("userCertificate;binary", "cn;lang-de").  False with
// *problem when the stored name would not fit the name column.
bool SplitDescription(const std::string& description, AttributeName* name, std::string* problem);

// What the schema says of one attribute description, as a load stores its
// values.
struct AttributeRule {
  AttributeName name;
  const AttributeTypeDef* def = nullptr;  // owned by the registry
  bool binary = false;                    // values by the type's binary syntax
  bool catalogued = false;                // text values also go to ct_<type>
};

// The rules of the descriptions met so far, so that a load looks each one
// up in the schema once rather than once per value.  The registry has one
// admin domain, so a type's rule does not depend on the entry.
class AttributeRules {
 public:
  // REQUIRES: registry outlives the rules and does not change meanwhile.
  explicit AttributeRules(StoreRegistry* registry) : registry_(registry) {}

  // The rule of description, or null with *problem when its values cannot
  // be stored (name too long, krvxentrydn, a type the schema lacks).  The
  // rule stays valid until the next call.
  const AttributeRule* Find(const std::string& description, std::string* problem);

 private:
  // Descriptions kept, at most: far more than a directory's attribute types
  // with their options, while an input that makes up a new option on every
  // line cannot grow the map without end.
  static constexpr size_t kRulesKept = 4096;

  StoreRegistry* registry_;
  std::unordered_map<std::string, AttributeRule> known_;  // by description as written
  AttributeRule unkept_;  // the last rule found once known_ was full
};

// The stored form of a value of a user entry whose normalized DN is ndn, by
// rule: kind 'o' for an operational type; binary by the schema; text values
// are UTF-8 of at most kStoreValueMax bytes; catalogued text values are
// normalized.  False with *problem (naming the attribute, never the whole
// value).
bool PrepareUserValue(StoreRegistry* registry, const std::string& ndn, const AttributeRule& rule,
                      std::string value, StoredValue* out, std::string* problem);

// The stored form of a value of a system entry (root, subschema subentry,
// catalogs, configuration): kind 'u' whatever the type's usage, since the
// directory's start-up reads these entries without an attribute list, which
// returns kind 'u' only; text; normalized when catalogued.
bool PrepareSystemValue(StoreRegistry* registry, const std::string& ndn, const std::string& name,
                        std::string value, StoredValue* out, std::string* problem);

}  // namespace korvex_store

#endif  // KORVEX_TOOLS_STORE_STORE_VALUES_H_
