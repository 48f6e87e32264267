// How korvex-store turns one attribute value into its stored form, with
// the checks that keep the store readable by the export: names in lower
// case within the name column, text values as UTF-8 within the text limit,
// binary values by the schema's syntax, catalog values normalized.
#ifndef KORVEX_TOOLS_STORE_STORE_VALUES_H_
#define KORVEX_TOOLS_STORE_STORE_VALUES_H_

#include <string>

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

// The stored form of a value of a user entry whose normalized DN is ndn:
// the type must be in the schema (and is not krvxentrydn); kind 'o' for an
// operational type; binary by the schema; text values are UTF-8 of at most
// kStoreValueMax bytes; catalogued text values are normalized.  False with
// *problem (naming the attribute, never the whole value).
bool PrepareUserValue(StoreRegistry* registry, const std::string& ndn, const AttributeName& name,
                      std::string value, StoredValue* out, std::string* problem);

// The stored form of a value of a system entry (root, subschema subentry,
// catalogs, configuration): kind 'u' whatever the type's usage, since the
// directory's start-up reads these entries without an attribute list, which
// returns kind 'u' only; text; normalized when catalogued.
bool PrepareSystemValue(StoreRegistry* registry, const std::string& ndn, const std::string& name,
                        std::string value, StoredValue* out, std::string* problem);

}  // namespace korvex_store

#endif  // KORVEX_TOOLS_STORE_STORE_VALUES_H_
