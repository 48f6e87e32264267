// Stored forms of attribute values.
#include "store_values.h"

#include "korvex/gsldp.h"
#include "korvex/gslsbsc.h"
#include "ldif_reader.h"
#include "platform/charset.h"
#include "platform/dbclient.h"

namespace korvex_store {
namespace {

// The transfer option that asks for a value's binary encoding; the store
// keeps binary values by the type's syntax, so the option is not kept.
constexpr std::string_view kBinaryOption = "binary";

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

bool CheckText(const std::string& name, const std::string& value, std::string* problem) {
  if (!LdifIsText(value)) {
    *problem = "the value of " + Quoted(name) +
               " is not UTF-8 text (only attributes of a binary syntax take binary values)";
    return false;
  }
  if (value.size() > kStoreValueMax) {
    *problem = "the value of " + Quoted(name) + " is " + std::to_string(value.size()) +
               " bytes; the store keeps text values of at most " + std::to_string(kStoreValueMax);
    return false;
  }
  return true;
}

bool Catalogue(StoreRegistry* registry, const std::string& ndn, const std::string& type,
               StoredValue* out, std::string* problem) {
  if (!registry->IsCatalogued(type)) return true;
  const gslstatus st = NormalizeValue(registry, ndn, type, out->value, &out->normalized);
  if (st != GSL_SUCCESS) {
    *problem = "the value of " + Quoted(out->name) + " does not normalize (" + StatusText(st) + ")";
    return false;
  }
  if (out->normalized.size() > kStoreValueMax) {
    *problem = "the normalized value of " + Quoted(out->name) + " is longer than " +
               std::to_string(kStoreValueMax) + " bytes";
    return false;
  }
  out->catalog = type;
  return true;
}

}  // namespace

bool SplitDescription(const std::string& description, AttributeName* name, std::string* problem) {
  std::string lower = description;
  for (char& c : lower) c = static_cast<char>(charsetAsciiLower(static_cast<unsigned char>(c)));
  const size_t semi = lower.find(';');
  name->type = lower.substr(0, semi);
  name->stored = name->type;
  for (size_t at = semi; at != std::string::npos;) {
    const size_t next = lower.find(';', at + 1);
    const std::string option = lower.substr(at + 1, next == std::string::npos ? next : next - at - 1);
    if (option != kBinaryOption) name->stored += ";" + option;
    at = next;
  }
  if (name->stored.size() > kStoredNameMax) {
    *problem = "the attribute name " + Quoted(description) + " is longer than " +
               std::to_string(kStoredNameMax) + " characters";
    return false;
  }
  return true;
}

const AttributeRule* AttributeRules::Find(const std::string& description, std::string* problem) {
  if (auto it = known_.find(description); it != known_.end()) return &it->second;
  AttributeRule rule;
  if (!SplitDescription(description, &rule.name, problem)) return nullptr;
  if (rule.name.type == kEntryDnAttribute) {
    *problem = Quoted(rule.name.type) + " holds the entry's DN; the store keeps it itself";
    return nullptr;
  }
  rule.def = registry_->Find(rule.name.type);
  if (rule.def == nullptr) {
    *problem = "the attribute type " + Quoted(rule.name.type) + " is not in the store's schema";
    return nullptr;
  }
  int32_t binary = 0;
  gslScmIsAttrBinary(registry_->backend(), nullptr, rule.name.type.c_str(), &binary);
  rule.binary = binary != 0;
  // A value is catalogued under its type's first name: commonName goes to ct_cn.
  rule.catalogued = registry_->IsCatalogued(rule.def->name);
  if (known_.size() >= kRulesKept) {
    unkept_ = std::move(rule);
    return &unkept_;
  }
  return &known_.emplace(description, std::move(rule)).first->second;
}

bool PrepareUserValue(StoreRegistry* registry, const std::string& ndn, const AttributeRule& rule,
                      std::string value, StoredValue* out, std::string* problem) {
  out->name = rule.name.stored;
  out->value = std::move(value);
  out->kind = rule.def->usage == USAGE_USER_APPLICATIONS ? kStoreKindUser : kStoreKindOperational;
  out->binary = rule.binary;
  out->catalog.clear();
  out->normalized.clear();
  if (out->binary) {
    if (out->value.size() > kStoreBinaryValueMax) {
      *problem = "the value of " + Quoted(out->name) + " is " + std::to_string(out->value.size()) +
                 " bytes; the store keeps binary values of at most " +
                 std::to_string(kStoreBinaryValueMax);
      return false;
    }
    return true;
  }
  if (!CheckText(out->name, out->value, problem)) return false;
  return !rule.catalogued || Catalogue(registry, ndn, rule.def->name, out, problem);
}

bool PrepareSystemValue(StoreRegistry* registry, const std::string& ndn, const std::string& name,
                        std::string value, StoredValue* out, std::string* problem) {
  out->name = name;
  out->value = std::move(value);
  out->kind = kStoreKindUser;
  out->binary = false;
  out->catalog.clear();
  out->normalized.clear();
  return CheckText(out->name, out->value, problem) && Catalogue(registry, ndn, name, out, problem);
}

}  // namespace korvex_store
