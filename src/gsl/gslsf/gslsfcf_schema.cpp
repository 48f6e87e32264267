// Subschema and catalog loading: the schema registry and the index hash are
// built apart from the Backend and installed only when they were built
// without error, so a refused definition never leaves half a schema behind.
#include <cstring>

#include "korvex/gslsbnr.h"
#include "korvex/gslsbsc.h"
#include "korvex/gslsbz.h"
#include "korvex/gslsfap.h"
#include "korvex/gslsfbe.h"
#include "korvex/gslsfcf.h"
#include "korvex/gslsfen.h"
#include "korvex/gslsfsch.h"
#include "korvex/gsluf.h"
#include "korvex/gsluh.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"

namespace {

// Size limit of the searches of the subschema subentry and the catalog
// entry: each is one entry.
constexpr int32_t kSystemEntrySearchLimit = 1;
// The type the subschema subentry's DN is normalized as.
constexpr char kDnType[] = "distinguishedName";
// Room for the reload's error text (the reload only ever empties it).
constexpr size_t kReloadErrorTextSize = 256;

void Trace(uint32_t mask, const char* text) { gslufpFLog(mask, "%s", {GsluArg::Text(text)}); }

// The three kinds of definitions the subschema subentry holds, with the
// texts of their traces.
struct DefinitionKind {
  const char* attribute;
  const char* lineTrace;
  const char* parseFailure;
  const char* loadFailure;
};

constexpr DefinitionKind kAttributeTypes = {
    "attributeTypes", "SCHEMA :line %d (%s)\n",
    "Error in Parsing Attributes line %d in gslfcfGLoadSchemaValues\n",
    "Error in loading Attribute syntax for line %d in gslfcfGLoadSchemaValues\n"};
constexpr DefinitionKind kObjectClasses = {
    "objectClasses", "line %d (%s)\n",
    "Error in Parsing Objectclasses line %d in gslfcfGLoadSchemaValues\n",
    "Error in loading objectclass for line %d in gslfcfGLoadSchemaValues\n"};
constexpr DefinitionKind kMatchingRules = {
    "matchingRules", "line %d (%s)\n",
    "Error in Parsing Matching rules line %d in gslfcfGLoadSchemaValues\n",
    "Error in loading matching rules for line %d in gslfcfGLoadSchemaValues\n"};

// Parses one definition into the registry under construction.
gslstatus LoadDefinition(const DefinitionKind& kind, int32_t line, const berval* value,
                         LdapSchema* schema, LhtStrTable* attributeHash,
                         LhtStrTable* objectClassHash) {
  if (value->bv_len >= kSchemaLineSize) {
    gslufpFLog(kTraceAnyError,
               "Schema definition line %d is longer than 1999 bytes in gslfcfGLoadSchemaValues\n",
               {GsluArg::Int32(&line)});
    return GSL_GENERAL_FAILURE;
  }
  char text[kSchemaLineSize] = {};
  if (value->bv_len > 0) std::memcpy(text, value->bv_val, value->bv_len);
  gslufpFLog(kTraceSubschema, kind.lineTrace, {GsluArg::Int32(&line), GsluArg::Text(text)});
  char* tokens[kConfigTokenArraySize];
  int32_t count = 0;
  gslstatus status = gslfcfBFpParseLine(text, &count, tokens);
  if (status != GSL_SUCCESS) {
    gslufpFLog(kTraceEntryExit, kind.parseFailure, {GsluArg::Int32(&line)});
    return status;
  }
  if (&kind == &kAttributeTypes) {
    status = gslfshAParseSubSchemaAtt(line, count, tokens, attributeHash, schema);
  } else if (&kind == &kObjectClasses) {
    status = gslfshBParseSubSchemaObj(line, count, tokens, objectClassHash, schema);
  } else {
    status = gslfshBParseSubSchemaMatch(line, count, tokens, schema);
  }
  if (status != GSL_SUCCESS) gslufpFLog(kTraceEntryExit, kind.loadFailure, {GsluArg::Int32(&line)});
  return status;
}

// True when rec is one of the records of the list.
bool Listed(const AttributeTypeDef* rec, const AttributeTypeDef* list) {
  for (; list != nullptr; list = list->next)
    if (list == rec) return true;
  return false;
}

// Releases a schema registry: the pseudo type (the attribute hash's only
// record outside the lists), the two hashes, the records and the head.
void ReleaseSchema(LdapSchema* schema, LhtStrTable* attributeHash, LhtStrTable* objectClassHash) {
  if (attributeHash != nullptr) {
    void* value = nullptr;
    if (gsluhdSearchStr(attributeHash, kEntryDnAttribute, &value) == GSL_SUCCESS) {
      auto* pseudo = static_cast<AttributeTypeDef*>(value);
      if (pseudo != nullptr && !Listed(pseudo, schema != nullptr ? schema->attributeTypes : nullptr))
        gslsbscFreeAttribute(nullptr, pseudo);
    }
    gsluhaDestroyStrHash(nullptr, attributeHash);
  }
  if (objectClassHash != nullptr) gsluhaDestroyStrHash(nullptr, objectClassHash);
  if (schema != nullptr) {
    gslsbscz_FreeLdapSchema(nullptr, schema);
    gslumfFree(nullptr, schema);
  }
}

int ReleaseIndexKey(void* /*context*/, const char* key, void* /*value*/) {
  gslumfFree(nullptr, const_cast<char*>(key));
  return 0;
}

// Destroys an index hash made by the catalog load, and its key copies.
void ReleaseIndexHash(LhtStrTable* table) {
  if (table != nullptr) LhtStrDestroy(table, ReleaseIndexKey, nullptr);
}

// Points every naming context of the Backend at its registry.
void ShareRegistry(Backend* backend) {
  for (AdminDomain* d = backend->adminDomains; d != nullptr; d = d->next) {
    d->schema = backend->schema;
    d->attributeHash = backend->attributeHash;
    d->objectClassHash = backend->objectClassHash;
  }
}

// Builds the new registry from the entries found; 0 or the first failure.
gslstatus BuildSchema(Entry* entries, LdapSchema* schema, LhtStrTable* attributeHash,
                      LhtStrTable* objectClassHash, bool* hasAci) {
  for (Entry* e = entries; e != nullptr; e = e->next) {
    if (gslfatEAttrFind(e->attrs, kAciAttributeName) != nullptr) *hasAci = true;
    for (const Attribute* a = e->attrs; a != nullptr; a = a->next) {
      const gslstatus status = gslfcfGLoadSchemaValues(schema, a, attributeHash, objectClassHash);
      if (status != GSL_SUCCESS) {
        Trace(kTraceAnyError, "Error in loading schmeavalues in gslfcfZLoadSubSchemaEntry \n");
        return status;
      }
    }
  }
  return GSL_SUCCESS;
}

// Reloads the directives of the subschema subentry onto its node: its DN is
// normalized afresh now that the schema that governs it is installed.
gslstatus ReloadSubschemaAcls(Backend* backend, StoreConnection* connection, Entry* entry) {
  if (entry->dn == nullptr) return GSL_BAD_ARGUMENT;
  gslfdnADnNormalize(entry->dn);
  const size_t capacity = gslsbnrNormalizedCapacity(std::strlen(entry->dn));
  char* ndn = static_cast<char*>(gslummMalloc(nullptr, capacity));
  if (ndn == nullptr) return GSL_NO_MEMORY;
  gslstatus status = gslsbnrNormalize(backend, entry->dn, kDnType, entry->dn, ndn);
  if (status != GSL_SUCCESS) {
    gslumfFree(nullptr, ndn);
    return status;
  }
  if (entry->ndn != nullptr) gslumfFree(nullptr, entry->ndn);
  entry->ndn = ndn;
  // A modify reload: the node's directives are replaced, or kept on failure.
  // The store connection lets the parser prove a group= DN a privilege group.
  Operation operation{kRequestModify, connection};
  char errorText[kReloadErrorTextSize] = {};
  status = gslfcfReloadACLs(backend, &operation, entry, errorText);
  if (status != GSL_SUCCESS)
    Trace(kTraceEntryExit, "Error in Reloading ACP at subschema subentry during refresh \n");
  return status;
}

}  // namespace

gslstatus gslfcfGLoadSchemaValues(LdapSchema* schema, const Attribute* attribute,
                                  LhtStrTable* attributeHash, LhtStrTable* objectClassHash) {
  Trace(kTraceEntryExit, " Entry  gslfcfGLoadSchemaValues \n");
  const DefinitionKind* kind = nullptr;
  for (const DefinitionKind* k : {&kAttributeTypes, &kObjectClasses, &kMatchingRules}) {
    if (attribute != nullptr && attribute->type != nullptr &&
        gslusicStrcasecmp(nullptr, attribute->type, k->attribute) == 0) {
      kind = k;
      break;
    }
  }
  gslstatus status = GSL_SUCCESS;
  if (kind != nullptr && attribute->vals != nullptr) {
    for (int32_t i = 0; attribute->vals[i] != nullptr && status == GSL_SUCCESS; ++i)
      status = LoadDefinition(*kind, i + 1, attribute->vals[i], schema, attributeHash,
                              objectClassHash);
  }
  Trace(kTraceEntryExit, " Exit  gslfcfGLoadSchemaValues \n");
  return status;
}

gslstatus gslfcfZLoadSubSchemaEntry(DseConfig* config, Backend* backend, Operation* operation) {
  Trace(kTraceEntryExit, " Enter: gslfcfZLoadSubSchemaEntry \n");
  if (backend == nullptr) return GSL_BAD_ARGUMENT;
  LhtStrTable* attributeHash = nullptr;
  LhtStrTable* objectClassHash = nullptr;
  LdapSchema* schema = nullptr;
  Entry* entries = nullptr;
  bool hasAci = false;

  gslstatus status = gsluhcCreateStrHash(nullptr, 0, &attributeHash);
  if (status != GSL_SUCCESS) {
    Trace(kTraceEntryExit,
          "Failed to create hash table for attributes in gslfcfZLoadSubSchemaEntry\n");
    status = GSL_NO_MEMORY;
  } else if (gsluhcCreateStrHash(nullptr, 0, &objectClassHash) != GSL_SUCCESS) {
    Trace(kTraceEntryExit,
          "Failed to create hash table for Objectclasses in gslfcfZLoadSubSchemaEntry\n");
    status = GSL_NO_MEMORY;
  }

  StoreConnection* connection = config != nullptr ? config->store : nullptr;
  if (connection == nullptr && operation != nullptr) connection = operation->store;
  if (status == GSL_SUCCESS && connection == nullptr) {
    Trace(kTraceAnyError, "gslfcfZLoadSubSchemaEntry: Internal Error \n");
    status = GSL_GENERAL_FAILURE;
  }
  if (status == GSL_SUCCESS) {
    status = gslsfcfReadBaseEntry(connection, backend, kSubschemaEntryDn, kSystemEntrySearchLimit,
                                  &entries);
    if (status != GSL_SUCCESS || entries == nullptr) {
      Trace(kTraceAnyError, "SUBSCHEMA SubEntry search failed in gslfcfZLoadSubSchemaEntry \n");
      status = GSL_BASE_MISSING;
    }
  }
  if (status == GSL_SUCCESS) {
    schema = static_cast<LdapSchema*>(gslumcCalloc(nullptr, 1, sizeof(LdapSchema)));
    if (schema == nullptr) {
      Trace(kTraceEntryExit, "Error in allocating memory in gslfcfZLoadSubSchemaEntry \n");
      status = GSL_NO_MEMORY;
    }
  }
  if (status == GSL_SUCCESS)
    status = BuildSchema(entries, schema, attributeHash, objectClassHash, &hasAci);

  if (status != GSL_SUCCESS) {
    // The Backend keeps the registry it had.
    ReleaseSchema(schema, attributeHash, objectClassHash);
    gslfenCEntryListFree(entries);
    Trace(kTraceEntryExit, " Exit gslfcfZLoadSubSchemaEntry \n");
    return status;
  }
  // The pseudo type holds every entry's DN; a stored definition of the same
  // name stays in force.
  gslfshJAddSchemaPseudoEntries(nullptr, attributeHash);
  ReleaseSchema(backend->schema, backend->attributeHash, backend->objectClassHash);
  backend->schema = schema;
  backend->attributeHash = attributeHash;
  backend->objectClassHash = objectClassHash;
  ShareRegistry(backend);

  if (hasAci) status = ReloadSubschemaAcls(backend, connection, entries);
  gslfenCEntryListFree(entries);
  Trace(kTraceEntryExit, " Exit gslfcfZLoadSubSchemaEntry \n");
  return status;
}

gslstatus gslsfcfLoadCatalogEntry(DseConfig* config, Backend* backend) {
  Trace(kTraceEntryExit, " Entry gslsfcfLoadCatalogEntry \n");
  if (config == nullptr || backend == nullptr) return GSL_BAD_ARGUMENT;
  Entry* entries = nullptr;
  gslstatus status = gslsfcfReadBaseEntry(config->store, backend, kCatalogEntryDn,
                                          kSystemEntrySearchLimit, &entries);
  if (status != GSL_SUCCESS) {
    Trace(kTraceEntryExit, "Search for catalog entry failed.\n");
    return status;
  }
  if (entries == nullptr) {
    Trace(kTraceEntryExit, "Search for catalog entry failed in gslsfcfLoadCatalogEntry\n");
    return GSL_SUCCESS;
  }
  LhtStrTable* index = nullptr;
  status = gsluhcCreateStrHash(nullptr, 0, &index);
  if (status != GSL_SUCCESS) {
    Trace(kTraceAnyError, "Failed to create hash table for index.\n");
    gslfenCEntryListFree(entries);
    return status;
  }
  int32_t counted = 0;
  const Attribute* names = gslfatEAttrFind(entries->attrs, kCatalogAttribute);
  for (int32_t i = 0; names != nullptr && names->vals != nullptr && names->vals[i] != nullptr;
       ++i) {
    const berval* value = names->vals[i];
    char* name = static_cast<char*>(gslummMalloc(nullptr, value->bv_len + 1));
    if (name == nullptr) {
      Trace(kTraceAnyError, "Error in allocating memory in gslsfcfLoadCatalogEntry\n");
      status = GSL_NO_MEMORY;
      break;
    }
    if (value->bv_len > 0) std::memcpy(name, value->bv_val, value->bv_len);
    name[value->bv_len] = '\0';
    gslfatBAttrNormalize(name);
    const gslstatus inserted = gsluhbInsertStr(index, name, nullptr);
    // A name already present is kept once.
    if (inserted != GSL_SUCCESS) gslumfFree(nullptr, name);
    if (inserted != GSL_SUCCESS && inserted != GSL_DUPLICATE_NAME) {
      Trace(kTraceAnyError, "Error in allocating memory in gslsfcfLoadCatalogEntry\n");
      status = GSL_NO_MEMORY;
      break;
    }
    ++counted;
  }
  if (status == GSL_SUCCESS) {
    ReleaseIndexHash(backend->indexHash);
    backend->indexHash = index;
    backend->indexedCount = counted;
  } else {
    ReleaseIndexHash(index);
  }
  gslfenCEntryListFree(entries);
  Trace(kTraceEntryExit, " Exit gslsfcfLoadCatalogEntry \n");
  return status;
}

void gslsfcfReleaseRegistry(Backend* backend) {
  if (backend == nullptr) return;
  ReleaseSchema(backend->schema, backend->attributeHash, backend->objectClassHash);
  ReleaseIndexHash(backend->indexHash);
  backend->schema = nullptr;
  backend->attributeHash = nullptr;
  backend->objectClassHash = nullptr;
  backend->indexHash = nullptr;
  backend->indexedCount = 0;
  ShareRegistry(backend);
}
