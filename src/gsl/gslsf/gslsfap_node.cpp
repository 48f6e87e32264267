// The tree of access-control nodes and the Backend's table of them.
//
// The table maps a node DN to its AclNode without regard to case, comparing
// whole characters by their lower-case mappings; the hash runs over the same
// mappings, so names that compare equal hash equal.  The table holds the
// node's own dn as its key: a node's dn never changes while it is in the
// table, and the table releases nodes only as a whole.
#include <cstring>

#include "korvex/gslsbz.h"
#include "korvex/gslsfap.h"
#include "korvex/gslsfbe.h"
#include "korvex/gsluf.h"
#include "korvex/gsluh.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"
#include "korvex/lht.h"
#include "platform/charset.h"

namespace {

constexpr char kWildcardRdn[] = ".*";

int CompareNodeDns(const char* a, const char* b) {
  return charsetCompare(charsetUtf8(), a, b, kCharsetToNul, /*ignoreCase=*/true);
}

// FNV-1a over the lower-case mapping of every character, the mapping the
// comparison uses.
uint64_t HashNodeDn(const char* key) {
  constexpr uint64_t kFnvOffset = 14695981039346656037ull;
  constexpr uint64_t kFnvPrime = 1099511628211ull;
  uint64_t hash = kFnvOffset;
  CharsetCursor c;
  charsetCursorOpen(&c, key, kCharsetToNul, charsetUtf8());
  while (!charsetAtEnd(c)) {
    unsigned char lower[8];  // one character of UTF-8 needs at most 4
    CharsetWriter w;
    charsetWriterOpen(&w, lower, sizeof lower, charsetUtf8());
    if (!charsetCopyChar(&w, &c, kCharsetLower)) break;  // cannot happen: 8 bytes fit
    for (const unsigned char* p = lower; p < w.pos; ++p) hash = (hash ^ *p) * kFnvPrime;
  }
  return hash;
}

// True for a DN a node may have: present, not empty, within the working
// buffers of the walk, and not ending inside double quotes (whose last
// component the walk could not place).
bool UsableNodeDn(const char* dn) {
  if (dn == nullptr || dn[0] == '\0' || strnlen(dn, kAclNodeDnMax + 1) > kAclNodeDnMax)
    return false;
  bool inQuotes = false;
  for (const char* q = gslusstStrChr(nullptr, dn, '"'); q != nullptr;
       q = gslusstStrChr(nullptr, q + 1, '"'))
    inQuotes = !inQuotes;
  return !inQuotes;
}

size_t ChildCount(const AclNode* node) {
  size_t n = 0;
  while (node->children != nullptr && node->children[n] != nullptr) ++n;
  return n;
}

// Appends child to parent's children, growing the array by one slot.  False
// (parent unchanged) without memory.
bool AppendChild(AclNode* parent, AclNode* child) {
  const size_t n = ChildCount(parent);
  const size_t oldSize = parent->children != nullptr ? (n + 1) * sizeof(AclNode*) : 0;
  void* grown = gslumrRealloc(nullptr, (n + 2) * sizeof(AclNode*), parent->children, oldSize);
  if (grown == nullptr) return false;
  parent->children = static_cast<AclNode**>(grown);
  parent->children[n] = child;
  parent->children[n + 1] = nullptr;
  return true;
}

// Takes back the child AppendChild added last.
void DropLastChild(AclNode* parent) {
  const size_t n = ChildCount(parent);
  if (n == 0) return;
  parent->children[n - 1] = nullptr;
  if (n == 1) {
    gslumfFree(nullptr, parent->children);
    parent->children = nullptr;
  }
}

void FreeNode(AclNode* node) {
  gslfcfKFreeACLs(node->acls);
  gslupxdDestroy(nullptr, &node->lock);
  if (node->dn != nullptr) gslumfFree(nullptr, node->dn);
  if (node->children != nullptr) gslumfFree(nullptr, node->children);
  gslumfFree(nullptr, node);
}

int FreeNodeVisit(void* /*context*/, const char* /*key*/, void* value) {
  FreeNode(static_cast<AclNode*>(value));
  return 0;
}

void TraceNoNode() { gslufpFLog(kTraceAnyError, "could not allocate memory in gslfapYAddNode \n"); }

// Makes the node of path under parent, or finds it, building path from the
// component array rdns[first..count) joined by ",".
AclNode* AddPathNode(Backend* backend, char* const* rdns, int32_t first, int32_t count,
                     AclNode* parent) {
  char path[kAclNodeDnMax + 1];
  size_t used = 0;
  for (int32_t i = first; i < count; ++i) {
    const size_t length = std::strlen(rdns[i]);
    const size_t need = length + (i > first ? 1 : 0);
    if (need > kAclNodeDnMax - used) return nullptr;
    if (i > first) path[used++] = ',';
    std::memcpy(path + used, rdns[i], length);
    used += length;
  }
  path[used] = '\0';
  return gslfapYAddNode(backend, path, parent);
}

}  // namespace

gslstatus gslfapBCreateAclNodeTable(Backend* backend) {
  if (backend == nullptr) return GSL_BAD_ARGUMENT;
  if (backend->aclNodes != nullptr) return GSL_SUCCESS;
  LhtOptions options;
  options.capacityHint = kAclNodeTableHint;
  options.compare = CompareNodeDns;
  options.hash = HashNodeDn;
  backend->aclNodes = LhtStrCreate(nullptr, &options);
  return backend->aclNodes != nullptr ? GSL_SUCCESS : GSL_PLATFORM_FAILED;
}

AclNode* gslfapXFindAclNode(Backend* backend, const char* dn) {
  if (backend == nullptr || backend->aclNodes == nullptr || dn == nullptr) return nullptr;
  void* node = nullptr;
  if (gsluhdSearchStr(backend->aclNodes, dn, &node) != GSL_SUCCESS) return nullptr;
  return static_cast<AclNode*>(node);
}

void gslfapIDestroyAclNodeTable(Backend* backend) {
  if (backend == nullptr || backend->aclNodes == nullptr) return;
  LhtStrDestroy(backend->aclNodes, FreeNodeVisit, nullptr);
  backend->aclNodes = nullptr;
}

AclNode* gslfapYAddNode(Backend* backend, const char* dn, AclNode* parent) {
  gslufpFLog(kTraceEntryExit, "Entry gslfapYAddNode\n");
  AclNode* node = gslfapXFindAclNode(backend, dn);
  if (node == nullptr && backend != nullptr && backend->aclNodes != nullptr && UsableNodeDn(dn)) {
    node = static_cast<AclNode*>(gslumcCalloc(nullptr, 1, sizeof(AclNode)));
    if (node == nullptr) {
      TraceNoNode();
    } else if (gslupxiInit(nullptr, &node->lock) != GSL_SUCCESS) {
      gslumfFree(nullptr, node);
      node = nullptr;
    } else {
      node->dn = gslussdStrdup(nullptr, dn);
      node->parent = parent;
      bool linked = false;
      if (node->dn != nullptr && (parent == nullptr || AppendChild(parent, node))) {
        linked = gsluhbInsertStr(backend->aclNodes, node->dn, node) == GSL_SUCCESS;
        if (!linked && parent != nullptr) DropLastChild(parent);
      }
      if (!linked) {
        TraceNoNode();
        FreeNode(node);
        node = nullptr;
      }
    }
  }
  gslufpFLog(kTraceEntryExit, "Exit gslfapYAddNode\n");
  return node;
}

gslstatus gslfapZAddACLNode(Backend* backend, AclNode** node, const char* dn) {
  gslufpFLog(kTraceEntryExit, "Entry gslfapZAddACLNode\n");
  if (node == nullptr) return GSL_BAD_ARGUMENT;
  *node = nullptr;
  gslstatus status = GSL_ACL_ERROR;
  AclNode* found = gslfapXFindAclNode(backend, dn);
  if (found == nullptr && backend != nullptr && backend->aclNodes != nullptr) {
    if (!UsableNodeDn(dn)) {
      const int32_t limit = kAclNodeDnMax;
      gslufpFLog(kTraceTokenizer,
                 "ACL node dn empty, unbalanced or longer than %d bytes in gslfapZAddACLNode\n",
                 {GsluArg::Int32(&limit)});
    } else if (char** rdns = gslsbzBExplodeDn(dn, 0); rdns != nullptr) {
      int32_t count = 0;
      while (rdns[count] != nullptr) ++count;
      AclNode* parent = gslfapXFindAclNode(backend, kAclRootNodeDn);
      bool made = true;
      for (int32_t i = count - 1; i >= 0 && made; --i) {
        if (std::strcmp(rdns[i], kWildcardRdn) == 0) break;
        parent = AddPathNode(backend, rdns, i, count, parent);
        made = parent != nullptr;
      }
      gslumfFree(nullptr, rdns);
      if (made) found = gslfapXFindAclNode(backend, dn);
    }
  }
  if (found != nullptr) {
    gslupxxExclusive(nullptr, &found->lock);
    *node = found;
    status = GSL_SUCCESS;
  }
  gslufpFLog(kTraceEntryExit, "Exit gslfapZAddACLNode\n");
  return status;
}
