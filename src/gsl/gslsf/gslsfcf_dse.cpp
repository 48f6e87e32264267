// Root entry loading: the root entry's attributes, the naming contexts with
// their AdminDomain nodes, and the order in which the subschema, the catalog
// and the configuration set are loaded at start-up.
//
// The ends of the process the directory server takes here (no Backend, a
// failed root-entry search, no index hash) are statuses: the program that
// called the load reports them and ends itself.
#include <cstring>

#include "korvex/gsldf.h"
#include "korvex/gslsfap.h"
#include "korvex/gslsfbe.h"
#include "korvex/gslsfcf.h"
#include "korvex/gslsfen.h"
#include "korvex/gsluf.h"
#include "korvex/gsluh.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"

namespace {

// Size limit of the root entry's search: there is one root.
constexpr int32_t kRootSearchLimit = 1;
// A search count the store layer does not consult.
constexpr int32_t kSearchCount = 10;

void Trace(uint32_t mask, const char* text) { gslufpFLog(mask, "%s", {GsluArg::Text(text)}); }

// Releases a text the Backend holds; a password's bytes are wiped first so
// that no copy of it outlives its use in freed memory.
void ReleaseText(char** text, bool secret) {
  if (*text == nullptr) return;
  if (secret) explicit_bzero(*text, std::strlen(*text));
  gslumfFree(nullptr, *text);
  *text = nullptr;
}

// A NUL-terminated copy of all bytes of value, or null without memory.
char* CopyValue(const berval* value) {
  char* copy = static_cast<char*>(gslummMalloc(nullptr, value->bv_len + 1));
  if (copy == nullptr) return nullptr;
  if (value->bv_len > 0) std::memcpy(copy, value->bv_val, value->bv_len);
  copy[value->bv_len] = '\0';
  return copy;
}

// Releases a null-terminated array of owned strings.
void ReleaseArray(char*** array, uint32_t* count) {
  if (*array != nullptr) {
    for (char** s = *array; *s != nullptr; ++s) gslumfFree(nullptr, *s);
    gslumfFree(nullptr, *array);
  }
  *array = nullptr;
  *count = 0;
}

// Replaces *array by copies of the non-empty values of attribute, sized to
// them.  On failure the copies made so far are kept, null-terminated.
gslstatus CopyValues(const Attribute* attribute, char*** array, uint32_t* count) {
  ReleaseArray(array, count);
  uint32_t values = 0;
  while (attribute->vals != nullptr && attribute->vals[values] != nullptr) ++values;
  if (values == 0) return GSL_SUCCESS;
  *array = static_cast<char**>(gslumcCalloc(nullptr, values + 1, sizeof(char*)));
  if (*array == nullptr) return GSL_NO_MEMORY;
  for (uint32_t i = 0; i < values; ++i) {
    const berval* value = attribute->vals[i];
    if (value->bv_len == 0) continue;
    char* copy = CopyValue(value);
    if (copy == nullptr) return GSL_NO_MEMORY;
    (*array)[(*count)++] = copy;
  }
  return GSL_SUCCESS;
}

// The root-entry attributes that hold one text of the Backend.
struct TextParameter {
  const char* name;
  char* Backend::*field;
  bool secret;
};
constexpr TextParameter kTextParameters[] = {
    {"krvxsuname", &Backend::suName, false},   {"krvxsupassword", &Backend::suPassword, true},
    {"krvxprname", &Backend::prName, false},   {"krvxprpassword", &Backend::prPassword, true},
    {"krvxguname", &Backend::guName, false},   {"krvxgupassword", &Backend::guPassword, true},
};

// The root-entry attributes that hold one number of the Backend.
struct NumberParameter {
  const char* name;
  int32_t Backend::*field;
};
constexpr NumberParameter kNumberParameters[] = {
    {"krvxsizelimit", &Backend::sizeLimit},
    {"krvxtimelimit", &Backend::timeLimit},
    {"krvxuseencrypt", &Backend::useEncrypt},
    {"krvxauditlevel", &Backend::auditLevel},
};

bool NameIs(const Attribute* attribute, const char* name) {
  return gslusicStrcasecmp(nullptr, attribute->type, name) == 0;
}

// The work of gslfcfProcessDSEAttr: the first parameter whose name equals
// the attribute's decides.
gslstatus ApplyRootAttribute(Backend* backend, DseScratch* scratch, const Attribute* attribute) {
  const berval* first = attribute->vals != nullptr ? attribute->vals[0] : nullptr;
  for (const TextParameter& p : kTextParameters) {
    if (!NameIs(attribute, p.name)) continue;
    if (first == nullptr) return GSL_SUCCESS;
    char* copy = CopyValue(first);
    if (copy == nullptr) {
      Trace(kTraceAnyError, "Error allocating memory in gslfcfProcessDSEAttr\n");
      return GSL_NO_MEMORY;
    }
    ReleaseText(&(backend->*p.field), p.secret);
    backend->*p.field = copy;
    return GSL_SUCCESS;
  }
  for (const NumberParameter& p : kNumberParameters) {
    if (!NameIs(attribute, p.name)) continue;
    if (first != nullptr) backend->*p.field = gslusicIsatoi(nullptr, first->bv_val);
    return GSL_SUCCESS;
  }
  if (NameIs(attribute, "krvxservermode")) {
    if (first != nullptr)
      backend->readOnly = gslusicStrcasecmp(nullptr, first->bv_val, "r") == 0 ? 1 : 0;
    return GSL_SUCCESS;
  }
  gslstatus status = GSL_SUCCESS;
  if (NameIs(attribute, "namingcontexts")) {
    status = CopyValues(attribute, &scratch->namingContexts, &scratch->namingContextCount);
  } else if (NameIs(attribute, "subschemasubentry")) {
    status = CopyValues(attribute, &scratch->subschemaEntries, &scratch->subschemaCount);
  }
  if (status != GSL_SUCCESS)
    Trace(kTraceAnyError, "Error in allocating memory gslfcfProcessDSEAttr \n");
  return status;
}

// The AdminDomain of name (without regard to case), made and appended when
// the Backend has none; null without memory.
AdminDomain* DomainOf(Backend* backend, const char* name) {
  for (AdminDomain* d = backend->adminDomains; d != nullptr; d = d->next)
    if (gslusicStrcasecmp(nullptr, d->name, name) == 0) return d;
  auto* node = static_cast<AdminDomain*>(gslumcCalloc(nullptr, 1, sizeof(AdminDomain)));
  char* copy = node != nullptr ? gslussdStrdup(nullptr, name) : nullptr;
  if (copy == nullptr) {
    if (node != nullptr) gslumfFree(nullptr, node);
    return nullptr;
  }
  node->name = copy;
  node->attributeHash = backend->attributeHash;
  node->objectClassHash = backend->objectClassHash;
  gslfcfIAdminAppend(&backend->adminDomains, node);
  return node;
}

void ShareRegistry(const Backend* backend, AdminDomain* node) {
  node->schema = backend->schema;
  node->attributeHash = backend->attributeHash;
  node->objectClassHash = backend->objectClassHash;
}

// The naming contexts: each gets its node; while the Backend has no schema,
// the subschema and the catalog are loaded for it.  0, 24, or the failure
// that left the Backend without what a search needs (with *cause).
gslstatus LoadNamingContexts(DseConfig* config, Backend* backend, const DseScratch& scratch,
                             gslstatus* cause) {
  gslstatus schemaStatus = GSL_SUCCESS;
  gslstatus catalogStatus = GSL_SUCCESS;
  for (uint32_t i = 0; i < scratch.namingContextCount; ++i) {
    AdminDomain* node = DomainOf(backend, scratch.namingContexts[i]);
    if (node == nullptr) {
      Trace(kTraceAnyError, "Error in allocating memory gslfcfProcessDSEAttr \n");
      return GSL_NO_MEMORY;
    }
    if (backend->schema == nullptr) {
      schemaStatus = gslfcfZLoadSubSchemaEntry(config, backend, nullptr);
      ShareRegistry(backend, node);
      catalogStatus = gslsfcfLoadCatalogEntry(config, backend);
    } else {
      ShareRegistry(backend, node);
    }
  }
  if (scratch.namingContextCount > 0 && backend->schema == nullptr) {
    *cause = schemaStatus != GSL_SUCCESS ? schemaStatus : GSL_GENERAL_FAILURE;
    return GSL_DSE_SCHEMA_NOT_LOADED;
  }
  if (catalogStatus != GSL_SUCCESS) {
    *cause = catalogStatus;
    return GSL_DSE_CATALOG_FAILED;
  }
  return GSL_SUCCESS;
}

}  // namespace

gslstatus gslsfcfReadBaseEntry(StoreConnection* connection, Backend* backend, const char* dn,
                               int32_t sizeLimit, Entry** result) {
  *result = nullptr;
  int32_t limit = sizeLimit;
  int32_t done = 1;
  // No matched-DN buffer: an entry that does not exist is an answer here,
  // whether or not its parents do, and the base lookup is not needed.
  return gsldpSearchStart(connection, nullptr, backend, dn, kSearchScopeBase, &limit, kSearchCount,
                          nullptr, nullptr, 0, result, nullptr, &done);
}

void gslfcfIAdminAppend(AdminDomain** head, AdminDomain* node) {
  AdminDomain** link = head;
  while (*link != nullptr) link = &(*link)->next;
  *link = node;
}

void gslfcfHFreeDSE(DseScratch* scratch) {
  Trace(kTraceEntryExit, " Entry into  gslfcfHFreeDSE \n");
  if (scratch != nullptr) {
    ReleaseArray(&scratch->namingContexts, &scratch->namingContextCount);
    ReleaseArray(&scratch->subschemaEntries, &scratch->subschemaCount);
  }
  Trace(kTraceEntryExit, " Exit  gslfcfHFreeDSE \n");
}

gslstatus gslfcfProcessDSEAttr(DseConfig* /*config*/, Backend* backend, DseScratch* scratch,
                               const Attribute* attribute) {
  Trace(kTraceEntryExit, " Entry into gslfcfProcessDSEAttr \n");
  const gslstatus status = ApplyRootAttribute(backend, scratch, attribute);
  Trace(kTraceEntryExit, " Exitting gslfcfProcessDSEAttr \n");
  return status;
}

gslstatus gslsfurUpdtRootDSE(DseConfig* config, Backend* backend, DseScratch* scratch,
                             Entry* list, int32_t skipAci) {
  if (list == nullptr) {
    Trace(kTraceEntryExit, "Empty DSE Root Entry passed for processing in gslsfurUpdtRootDSE\n");
    return GSL_GENERAL_FAILURE;
  }
  for (Entry* e = list; e != nullptr; e = e->next) {
    for (const Attribute* a = e->attrs; a != nullptr; a = a->next) {
      if (skipAci == 1 && NameIs(a, kAciAttributeName)) continue;
      if (gslfcfProcessDSEAttr(config, backend, scratch, a) != GSL_SUCCESS) {
        Trace(kTraceEntryExit, "Error processing DSE root entry in gslsfurUpdtRootDSE\n");
        return GSL_GENERAL_FAILURE;
      }
    }
  }
  return GSL_SUCCESS;
}

gslstatus gslsfcfLoadDSE(DseConfig* config, Backend** backendPlace, int32_t n, int32_t mode,
                         gslstatus* cause) {
  gslstatus ignored = GSL_SUCCESS;
  if (cause == nullptr) cause = &ignored;
  *cause = GSL_SUCCESS;
  Trace(kTraceEntryExit, " Entry into gslsfcfLoadDSE \n");
  if (config == nullptr || backendPlace == nullptr) return GSL_BAD_ARGUMENT;
  Backend* backend = *backendPlace;
  if (backend == nullptr) {
    Trace(kTraceAnyError, "Backend structure is NULL \n");
    return GSL_DSE_NO_BACKEND;
  }
  // The parser's group= test asks the store.
  if (gslfapExistenceCheck == nullptr) gslfapExistenceCheck = gsldpm_CheckExistenece;

  Entry* root = nullptr;
  gslstatus status =
      gslsfcfReadBaseEntry(config->store, backend, "", kRootSearchLimit, &root);
  if (status != GSL_SUCCESS) {
    Trace(kTraceEntryExit, "DSE ENTRY search failed \n");
    *cause = status;
    return GSL_DSE_ROOT_SEARCH_FAILED;
  }
  DseScratch scratch{};
  gslsfurUpdtRootDSE(config, backend, &scratch, root, 1);
  gslfenCEntryListFree(root);

  gslsfcfReleaseRegistry(backend);
  status = gsluhcCreateStrHash(nullptr, 0, &backend->indexHash);
  if (status != GSL_SUCCESS) {
    Trace(kTraceEntryExit, "Failed to create hash table for index. \n");
    gslfcfHFreeDSE(&scratch);
    *cause = status;
    return GSL_DSE_INDEX_HASH_FAILED;
  }
  // The subschema subentry's directives need a node to load onto.
  gslfapBCreateAclNodeTable(backend);

  status = LoadNamingContexts(config, backend, scratch, cause);
  gslfcfHFreeDSE(&scratch);
  if (status == GSL_NO_MEMORY) return status;

  // The programs store the parameters and do not act on them: a set that
  // could not be read (the read traces it) does not fail the load.
  if (mode == kDseLoadLdapServer) {
    gslsfcfZConfigLDAPServer(config, backend, n, nullptr);
  } else {
    gslsfcfCConfigREPLServer(config, backend, n, nullptr);
  }
  return status;
}

const char* gslsfcfLoadFailureText(gslstatus status) {
  switch (status) {
    case GSL_BAD_ARGUMENT: return "the directory's start-up load was called without its records";
    case GSL_DSE_NO_BACKEND: return "there is no backend to load the directory's root entry into";
    case GSL_DSE_ROOT_SEARCH_FAILED: return "the directory's root entry could not be read";
    case GSL_DSE_INDEX_HASH_FAILED: return "the table of catalogued attributes could not be made";
    case GSL_NO_MEMORY: return "there is not enough memory to load the directory's root entry";
    case GSL_DSE_SCHEMA_NOT_LOADED:
      return "the schema of cn=subschemasubentry could not be loaded";
    case GSL_DSE_CATALOG_FAILED: return "the catalog entry cn=catalogs could not be read";
    default: return nullptr;
  }
}
