// Access directives and access-control points.
//
// An access-control point is an entry that carries access directives in its
// attribute "krvxaci", one directive per value, for example
//
//   access to attr=(cn, sn) by group='cn=admins,o=acme' (read, write) by * (none)
//
// This module turns one directive, split by the access-control tokenizer
// (gslsfcf.h), into an Acl with its AclAccess clauses; keeps the directives
// of a point in evaluation order on its AclNode; finds or creates the nodes of
// a Backend's tree (the table Backend::aclNodes, from DN to node, keys
// compared without regard to case, topped by the node "cn=root" that stands
// for the root entry); and loads or reloads the directives of one entry.
// Evaluating the rules belongs to the directory server and is not here.
//
// Ownership: an Acl owns its filter, texts, name arrays and clauses; a node
// owns its DN and its directive list; the Backend's table owns its nodes
// (gslfapIDestroyAclNodeTable releases them all).  Every block comes from the
// runtime context's heap.
//
// Concurrency: a node's directive list changes only under the node's lock,
// taken exclusively; readers take it shared.  The tree and the table change
// without a lock: nodes are created by one thread at a time (start-up).
//
// Tracing: errors of a directive are traced under 0x80 (kTraceTokenizer),
// entry and exit under 0x1, allocation failures under the low 16 bits.
// Directives are not secret and are traced as they stand; nothing else of
// an entry (which may hold passwords) is ever traced.
#ifndef KORVEX_GSLSFAP_H_
#define KORVEX_GSLSFAP_H_

#include <cstdint>

#include "korvex/gslup.h"
#include "korvex/status.h"

struct Attribute;
struct Backend;
struct Entry;
struct Filter;
struct StoreConnection;

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

// Who a clause is about (AclAccess::whoType).
enum AclWhoType : int32_t {
  kAclWhoGroupOrDnAttr = 0,  // groupDn or dnAttr is set
  kAclWhoAny = 1,            // "*"
  kAclWhoSelf = 2,           // "self"
  kAclWhoDn = 3,             // one DN: whoDn is the normalized DN
  kAclWhoDnPattern = 4,      // ".*,suffix": whoDn is the suffix reversed, then ","
};

// Bind modes of a clause (AclAccess::bindMode).
enum AclBindMode : int32_t {
  kAclBindAny = 0,  // no bindmode given
  kAclBindSimple = 128,
  kAclBindSslNoAuth = 131,
  kAclBindSslOneWay = 132,
  kAclBindSslTwoWay = 133,
};

// Access-right bits of AclAccess::access.  The entry rights are allowed only
// in a directive whose target is "entry", the attribute rights only in one
// that names attributes; "none" (all bits) in both.
enum AclRight : int32_t {
  kAclSelfWrite = 0x21,
  kAclCompare = 0x2,
  kAclSearch = 0x4,
  kAclBrowse = 0x8,
  kAclRead = 0x10,
  kAclWrite = 0x20,
  kAclAdd = 0x40,
  kAclDelete = 0x80,
  kAclNoSelfWrite = 0x2100,
  kAclNoCompare = 0x200,
  kAclNoSearch = 0x400,
  kAclNoBrowse = 0x800,
  kAclNoRead = 0x1000,
  kAclNoWrite = 0x2000,
  kAclNoAdd = 0x4000,
  kAclNoDelete = 0x8000,
  kAclNone = 0xFFFF,
};

// The kind of a directive's target, which decides the rights it may grant
// (the kind argument of gslfapCStr2Access).
enum AclKind : int32_t {
  kAclKindNeither = 0,    // only "none"
  kAclKindEntry = 1,      // "entry"
  kAclKindAttribute = 2,  // "attr=" or "attr!="
};

// One "by" clause.  Zero-filled at allocation; every text is owned.
struct AclAccess {
  int32_t whoType;      // an AclWhoType
  char* whoDn;          // types 3 and 4, else null
  int32_t whoDnLength;  // bytes of whoDn
  char* serverOnlyA;    // set only by the server's entry-level rule parser;
  char* serverOnlyB;    //   null here, released with the clause
  char* dnAttr;         // the attribute of "dnattr=", else null
  char* groupDn;        // the normalized DN of "group=", else null
  int32_t bindMode;     // an AclBindMode
  int32_t access;       // OR of AclRight bits
  AclAccess* next;
};

// One directive.  Zero-filled at allocation; everything it points to is owned.
struct Acl {
  Filter* filter;             // "filter=", or null
  char* target;               // ".*" when the directive names "entry", else null
  char** attributes;          // "attr=" names (null-terminated), or null
  char** excludedAttributes;  // "attr!=" names, or null
  AclAccess* accesses;        // the clauses in the order written
  Acl* next;                  // next directive of the same node
};

// One access-control point.  Owned by the Backend's table.
//
// Invariant: parent is null only for "cn=root" and for nodes made while the
// table held no "cn=root"; every node is in its parent's children.
struct AclNode {
  GsluRwLock lock;     // guards acls
  char* dn;            // as given when the node was made
  AclNode* parent;     // the node one level up, or null
  Acl* acls;           // evaluation order (gslfapGAclAppend)
  AclNode** children;  // null-terminated, creation order; null while none
};

// The DN of the node that stands for the root entry.
constexpr char kAclRootNodeDn[] = "cn=root";
// The node walk keeps a node's DN and the DNs of its ancestors in working
// buffers of 256 bytes, so a node DN holds at most this many bytes; longer
// DNs are refused (status 2002).
constexpr uint32_t kAclNodeDnMax = 255;
// Capacity hint of the Backend's node table: access-control points are few,
// but a large directory may carry thousands.
constexpr uint32_t kAclNodeTableHint = 5000;

// ---------------------------------------------------------------------------
// The operation that loads an access-control point
// ---------------------------------------------------------------------------

// Request tags of the operations that change an access-control point.
enum AclRequestTag : int32_t {
  kRequestDelete = 74,
  kRequestModify = 102,
  kRequestAdd = 104,
};

// The directory operation on whose behalf directives are loaded, as far as
// this module reads it: the request tag decides how a reload treats the
// node's directives, and a store connection, when present, lets the parser
// check that a "group=" DN names a privilege group.  The start-up loaders
// make one zero-filled with tag kRequestModify and no store connection.
// The caller owns it; this module never keeps it.
struct Operation {
  int32_t requestTag;      // an AclRequestTag; any other tag loads without replacing
  StoreConnection* store;  // optional; not owned
};

// The store's existence test: 1 when an entry with DN dn has a catalogued
// value of attribute matching valuePattern, 0 when not, other values on a
// failure.  unused is not read.  This is the shape of the store layer's
// gsldpm_CheckExistenece.
using GslfapExistenceCheck = int32_t (*)(Operation* operation, void* unused, const char* dn,
                                         const char* attribute, const char* valuePattern);
// The test the parser uses for "group=" when the operation carries a store
// connection.  Null until the store layer is linked in: the start-up that
// connects to the store sets it to gsldpm_CheckExistenece.  While it is null,
// a group that would have to be checked is refused (it cannot be proved a
// privilege group).
// REQUIRES: set before directives are parsed, on one thread.
extern GslfapExistenceCheck gslfapExistenceCheck;
// The object class value a "group=" DN must carry.
constexpr char kAclPrivilegeGroupClass[] = "krvxprivilegegroup";

// ---------------------------------------------------------------------------
// Directive parser
// ---------------------------------------------------------------------------

// Parses one directive from tokens[0..tokenCount) (token 0, "access", is not
// examined) into a new Acl in *acl.  lineNumber (the value's number) goes
// into the traces; dn, the access-control point's DN, is not read here.
// operation may be null.  0 and *acl; 2002 (traced under 0x80 with the line number, followed
// by the grammar) for a directive that does not follow the grammar, names a
// right of the wrong kind, a who of dn, group or dnattr without a value or a
// DN that does not normalize, a group that is not a privilege group, or an
// unknown bind mode; 24 without memory.  On failure *acl is null and nothing
// stays allocated.  The tokens are read, never changed.
// REQUIRES: acl is not null; tokens has tokenCount entries.
gslstatus gslfapAParseAcl(Backend* backend, Operation* operation, int32_t lineNumber,
                          int32_t tokenCount, char** tokens, const char* dn, Acl** acl);

// The OR of the rights of the words of the null-terminated array words, or
// -1 when a word is unknown or of the wrong kind (an AclKind).  Words are
// compared without regard to case.  Null or an empty array gives 0.
int32_t gslfapCStr2Access(char** words, int32_t kind);

// The AclBindMode of text ("simple", "sslnoauth", "ssloneway", "ssltwoway",
// without regard to case), or -1.
int32_t gslfapHBindStr2mode(const char* text);

// Cuts text at the first whole character c: *first is text, now ending
// before c; *rest is the text after c, or null when c does not occur or
// nothing follows it.  text is changed in place.  A null text gives null
// for both.  REQUIRES: first and rest are not null.
void gslfapESplit(char* text, int c, char** first, char** rest);

// Traces the grammar of a directive under 0x80.
void gslfapDAclUsage();

// Appends access at the end of the list *head.  REQUIRES: head, access not null.
void gslfapFAccessAppend(AclAccess** head, AclAccess* access);

// Inserts acl into the list *head at its place in evaluation order: first
// the directives with a filter and attributes (F and A), then those with
// attributes only, then those with a filter only, then the rest.  A new
// directive of the first three classes goes to the front of its class, one of
// the last class to the end.  "Attributes" counts attr= and attr!= lists.
// REQUIRES: head, acl not null; acl is in no list.
void gslfapGAclAppend(Acl** head, Acl* acl);

// ---------------------------------------------------------------------------
// The node tree
// ---------------------------------------------------------------------------

// Creates backend->aclNodes, the table from node DN to AclNode (keys
// compared without regard to case, whole characters; capacity hint
// kAclNodeTableHint).  An existing table is kept.  0; 3 for a null backend;
// 2 when the table cannot be made.  The root-entry load calls it.
// REQUIRES: start-up thread.
gslstatus gslfapBCreateAclNodeTable(Backend* backend);

// Releases every node of backend->aclNodes with its directives, then the
// table, and sets aclNodes to null.  Null backend or table does nothing.
// REQUIRES: no node is locked or used by anyone.
void gslfapIDestroyAclNodeTable(Backend* backend);

// The node of dn (without regard to case), not locked; null when there is
// none or no table.
AclNode* gslfapXFindAclNode(Backend* backend, const char* dn);

// Finds or creates the node of dn and returns it in *node locked
// exclusively (the caller unlocks it with gslupxuUnlock).  Missing ancestors
// are created on the way, top first, the first under "cn=root" when that node
// exists; the walk stops at an RDN ".*".  0; 2002 (*node null) without a
// table, for a null, empty or longer than kAclNodeDnMax dn, when a node
// cannot be made, or when dn is not found after the walk (a dn holding ".*"
// or ';').  REQUIRES: node is not null; start-up thread for a new node.
gslstatus gslfapZAddACLNode(Backend* backend, AclNode** node, const char* dn);

// The node of dn, made under parent (which may be null) when the table has
// none: its lock initialised, dn copied, appended to the parent's children.
// Null without a table, for a null or empty dn or one longer than
// kAclNodeDnMax, or when it cannot be made (nothing is then left behind).
AclNode* gslfapYAddNode(Backend* backend, const char* dn, AclNode* parent);

// ---------------------------------------------------------------------------
// Loading access-control points
// ---------------------------------------------------------------------------

// One value of a "krvxaci" attribute while it is loaded.
struct AclValueCopy {
  int32_t number;  // from 0
  char* text;      // NUL-terminated copy of the value up to its first NUL (owned)
};

// Brings the access-control point of entry up to date.  The node is
// "cn=root" for the entry with the empty DN, else the node of entry->ndn.
//   kRequestDelete: the node's directives are released; the node stays.
//   kRequestModify, kRequestAdd: the node's directives are replaced by those
//     of the entry's "krvxaci" values (released when it has none).
//   any other tag, or no operation: the entry's directives are added to those
//     the node has.
// All or nothing: when a value fails, the node keeps exactly the directives
// it had before.  0 (and errorText set to "" when not null); 2002, 6001, 24
// from the load; 3 for a null backend or entry, or an entry with a DN but no
// normalized DN.
gslstatus gslfcfReloadACLs(Backend* backend, Operation* operation, Entry* entry, char* errorText);

// Parses every value of attr and adds the directives to the node of dn
// (created if missing), in evaluation order.  All or nothing: on failure no
// new directive is attached and the node keeps the directives it had.
// 0; 2002 (a value that does not tokenize or parse, does not begin with
// "access" or has no tokens; no node); 6001 (more than 512 tokens); 24.
gslstatus gslfcfFLoadACLValues(Backend* backend, Operation* operation, Attribute* attr,
                               const char* dn);

// Copies the values of attr into a new array of *count pairs in *copies
// (null when there are none).  0; 24 without memory (nothing stays
// allocated).  Release with gslfcfFreeAclValueCopies.  REQUIRES: count, copies not null.
gslstatus gslfcfJReadAclVals(Attribute* attr, int32_t* count, AclValueCopy** copies);
// Releases the copies array and every text still in it.  Null does nothing.
void gslfcfFreeAclValueCopies(AclValueCopy* copies, int32_t count);

// Releases every Acl of the list, everything each owns included.  The head
// variable is not changed: callers empty it.  Null does nothing.
void gslfcfKFreeACLs(Acl* head);

#endif  // KORVEX_GSLSFAP_H_
