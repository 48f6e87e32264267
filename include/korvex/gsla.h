// Ordered binary trees of caller records, kept balanced (AVL).
//
// A tree is the address of its root node (null: empty).  Nodes come from the
// runtime context's heap and belong to the tree; the records they point at
// stay their owners' (gslaFree can hand each one to a release function).
// Nothing here locks: a tree is built before other threads read it, and only
// read afterwards.  Because the tree stays balanced, its height (and with it
// the recursion depth of every operation) is at most about 1.44 log2(n).
#ifndef KORVEX_GSLA_H_
#define KORVEX_GSLA_H_

#include <cstdint>

#include "korvex/status.h"

struct GsluContext;

struct GslaNode {
  void* record;     // the caller's record (not owned)
  GslaNode* left;   // records that order before this one
  GslaNode* right;  // records that order after it
  int32_t height;   // 1 for a leaf
};

// Orders key against record: negative when key comes first, 0 when equal.
using GslaCompare = int (*)(const void* key, const void* record);
// Match test of the linear search: true when record answers key.
using GslaMatch = bool (*)(const void* key, const void* record);
// Release of a record by gslaFree.
using GslaRelease = void (*)(void* record);

// Inserts record, ordered by cmp(record, other record).  0; 1025 an equal
// record is already in the tree (the tree is unchanged); 24 no memory; 3 for
// a null root place or record.
gslstatus gslaInsert(GsluContext* ctx, GslaNode** root, void* record, GslaCompare cmp);
// Binary descent: the record that cmp(key, record) finds equal, or null.
void* gslaFind(const GslaNode* root, const void* key, GslaCompare cmp);
// Linear search in pre-order (node, left subtree, right subtree): the first
// record for which match(key, record) holds, or null.
void* gslaFindLinear(const GslaNode* root, const void* key, GslaMatch match);
// Frees every node, handing each record to release when it is not null, and
// leaves *root null.  A null root place does nothing.
void gslaFree(GsluContext* ctx, GslaNode** root, GslaRelease release);

#endif  // KORVEX_GSLA_H_
