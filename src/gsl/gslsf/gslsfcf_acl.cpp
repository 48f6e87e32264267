// Loading access-control points: the reload of one entry's point, the load
// of one "krvxaci" attribute, the value copies and the release of directive
// lists.
//
// All or nothing: the directives of one attribute are parsed into a list of
// their own first and go onto the node only when every value has parsed, so
// a failure leaves the node with exactly the directives it had.  A modify or
// add reload detaches the node's directives before the load and puts them
// back when the load fails.
#include <cstring>

#include "korvex/gslsfap.h"
#include "korvex/gslsfcf.h"
#include "korvex/gslsfen.h"
#include "korvex/gslsffi.h"
#include "korvex/gsluf.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"

namespace {

constexpr uint32_t kTraceAcl = kTraceTokenizer;
constexpr char kAciAttribute[] = "krvxaci";
constexpr char kDirectiveKeyword[] = "access";

void FreeText(char* text) {
  if (text != nullptr) gslumfFree(nullptr, text);
}

// Replaces the directives of node (under its lock) by acls and returns the
// ones it had.
Acl* SwapDirectives(AclNode* node, Acl* acls) {
  gslupxxExclusive(nullptr, &node->lock);
  Acl* old = node->acls;
  node->acls = acls;
  gslupxuUnlock(nullptr, &node->lock);
  return old;
}

// Parses one value into *acl.  line counts from 1.
gslstatus ParseValue(Backend* backend, Operation* operation, int32_t line, char* text,
                     const char* dn, Acl** acl) {
  gslufpFLog(kTraceAcl, "line is %d and ACL is: (%s) in gslfcfFLoadACLValues \n",
             {GsluArg::Int32(&line), GsluArg::Text(text)});
  char* tokens[kConfigTokenArraySize];
  int32_t count = 0;
  const gslstatus status = gslfcfVFpParseLine(text, &count, tokens);
  if (status != GSL_SUCCESS) {
    gslufpFLog(kTraceAcl, "Invalid ACI at line %d in gslfcfFLoadACLValues\n",
               {GsluArg::Int32(&line)});
    return status;
  }
  if (count == 0) {
    gslufpFLog(kTraceAcl, "Invalid ACI accessDirective in gslfcfFLoadACLValues\n");
    return GSL_ACL_ERROR;
  }
  if (gslusicStrcasecmp(nullptr, tokens[0], kDirectiveKeyword) != 0) return GSL_ACL_ERROR;
  return gslfapAParseAcl(backend, operation, line, count, tokens, dn, acl);
}

}  // namespace

gslstatus gslfcfJReadAclVals(Attribute* attr, int32_t* count, AclValueCopy** copies) {
  gslufpFLog(kTraceEntryExit, " Entry gslfcfJReadAclVals \n");
  *count = 0;
  *copies = nullptr;
  int32_t n = 0;
  while (attr != nullptr && attr->vals != nullptr && attr->vals[n] != nullptr) ++n;
  gslstatus status = GSL_SUCCESS;
  AclValueCopy* array = nullptr;
  if (n > 0) {
    array = static_cast<AclValueCopy*>(gslumcCalloc(nullptr, n, sizeof(AclValueCopy)));
    if (array == nullptr) status = GSL_NO_MEMORY;
    for (int32_t i = 0; i < n && status == GSL_SUCCESS; ++i) {
      const berval* value = attr->vals[i];
      const size_t length = value->bv_val != nullptr ? strnlen(value->bv_val, value->bv_len) : 0;
      array[i].number = i;
      array[i].text = static_cast<char*>(gslummMalloc(nullptr, length + 1));
      if (array[i].text == nullptr) {
        status = GSL_NO_MEMORY;
        break;
      }
      if (length > 0) std::memcpy(array[i].text, value->bv_val, length);
      array[i].text[length] = '\0';
    }
  }
  if (status != GSL_SUCCESS) {
    gslufpFLog(kTraceEntryExit, "Error in allocating memory gslfcfJReadAclVals\n");
    gslfcfFreeAclValueCopies(array, n);
  } else {
    *count = n;
    *copies = array;
  }
  gslufpFLog(kTraceEntryExit, " Exit  gslfcfjReadAclVals \n");
  return status;
}

void gslfcfFreeAclValueCopies(AclValueCopy* copies, int32_t count) {
  if (copies == nullptr) return;
  for (int32_t i = 0; i < count; ++i) FreeText(copies[i].text);
  gslumfFree(nullptr, copies);
}

void gslfcfKFreeACLs(Acl* head) {
  gslufpFLog(kTraceEntryExit, " Entry gslfcfKFreeACLs \n");
  for (Acl* acl = head; acl != nullptr;) {
    Acl* next = acl->next;
    if (acl->filter != nullptr) gslffiDFilterFree(acl->filter);
    FreeText(acl->target);
    gslfcaCCharrayFree(acl->attributes);
    gslfcaCCharrayFree(acl->excludedAttributes);
    for (AclAccess* access = acl->accesses; access != nullptr;) {
      AclAccess* nextAccess = access->next;
      FreeText(access->whoDn);
      FreeText(access->groupDn);
      FreeText(access->serverOnlyA);
      FreeText(access->serverOnlyB);
      FreeText(access->dnAttr);
      gslumfFree(nullptr, access);
      access = nextAccess;
    }
    gslumfFree(nullptr, acl);
    acl = next;
  }
  gslufpFLog(kTraceEntryExit, " Exit gslfcfKFreeACLs \n");
}

gslstatus gslfcfFLoadACLValues(Backend* backend, Operation* operation, Attribute* attr,
                               const char* dn) {
  gslufpFLog(kTraceEntryExit, " Entry gslfcfFLoadACLValues \n");
  int32_t count = 0;
  AclValueCopy* copies = nullptr;
  gslstatus status = gslfcfJReadAclVals(attr, &count, &copies);
  if (status != GSL_SUCCESS) {
    gslufpFLog(kTraceAcl, "Reading ACL values failed (krvxaci)in gslfcfFLoadACLValues \n");
    return status;
  }
  AclNode* node = nullptr;
  status = gslfapZAddACLNode(backend, &node, dn);
  if (status != GSL_SUCCESS) {
    gslufpFLog(kTraceAcl, "Adding ACL node for dn:%s failed in gslfcfFLoadACLValues \n",
               {GsluArg::Text(dn != nullptr ? dn : "")});
    gslfcfFreeAclValueCopies(copies, count);
    return status;
  }
  // The new directives in value order, attached only when all have parsed.
  Acl* parsed = nullptr;
  Acl** tail = &parsed;
  for (int32_t i = 0; i < count && status == GSL_SUCCESS; ++i) {
    Acl* acl = nullptr;
    status = ParseValue(backend, operation, i + 1, copies[i].text, dn, &acl);
    if (status == GSL_SUCCESS) {
      *tail = acl;
      tail = &acl->next;
    }
    FreeText(copies[i].text);
    copies[i].text = nullptr;
  }
  gslfcfFreeAclValueCopies(copies, count);
  if (status == GSL_SUCCESS) {
    while (parsed != nullptr) {
      Acl* acl = parsed;
      parsed = acl->next;
      acl->next = nullptr;
      gslfapGAclAppend(&node->acls, acl);
    }
  } else {
    gslfcfKFreeACLs(parsed);
  }
  gslupxuUnlock(nullptr, &node->lock);
  gslufpFLog(kTraceEntryExit, " Exitting gslfcfFLoadACLValues \n");
  return status;
}

gslstatus gslfcfReloadACLs(Backend* backend, Operation* operation, Entry* entry, char* errorText) {
  gslufpFLog(kTraceEntryExit, " Entry gslfcfReloadACLs \n");
  if (backend == nullptr || entry == nullptr || entry->dn == nullptr ||
      (entry->dn[0] != '\0' && entry->ndn == nullptr))
    return GSL_BAD_ARGUMENT;
  const bool root = entry->dn[0] == '\0';
  const char* nodeDn = root ? kAclRootNodeDn : entry->ndn;
  gslufpFLog(kTraceEntryExit, "Reloading acls for %s\n",
             {GsluArg::Text(root ? kAclRootNodeDn : entry->dn)});

  AclNode* node = gslfapXFindAclNode(backend, nodeDn);
  const int32_t tag = operation != nullptr ? operation->requestTag : 0;
  Attribute* aci = gslfatEAttrFind(entry->attrs, kAciAttribute);
  gslstatus status = GSL_SUCCESS;
  if (tag == kRequestDelete) {
    if (node != nullptr) gslfcfKFreeACLs(SwapDirectives(node, nullptr));
  } else {
    const bool replace = tag == kRequestModify || tag == kRequestAdd;
    Acl* old = replace && node != nullptr ? SwapDirectives(node, nullptr) : nullptr;
    if (aci != nullptr) status = gslfcfFLoadACLValues(backend, operation, aci, nodeDn);
    if (status == GSL_SUCCESS) {
      gslfcfKFreeACLs(old);
    } else {
      // The failed load attached nothing, so the node is as the swap left it.
      if (replace && node != nullptr) SwapDirectives(node, old);
      gslufpFLog(kTraceAcl, " ACL relodaing failed in gslfcfReloadACLs \n");
    }
  }
  if (status == GSL_SUCCESS && errorText != nullptr) errorText[0] = '\0';
  gslufpFLog(kTraceEntryExit, " Exit gslfcfReloadACLs \n");
  return status;
}
