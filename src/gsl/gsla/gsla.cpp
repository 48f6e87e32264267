// Balanced ordered trees: AVL insertion, descent, pre-order search, release.
#include "korvex/gsla.h"

#include "korvex/gslum.h"

namespace {

int32_t Height(const GslaNode* n) { return n != nullptr ? n->height : 0; }

void Update(GslaNode* n) {
  const int32_t l = Height(n->left), r = Height(n->right);
  n->height = (l > r ? l : r) + 1;
}

GslaNode* RotateRight(GslaNode* n) {
  GslaNode* l = n->left;
  n->left = l->right;
  l->right = n;
  Update(n);
  Update(l);
  return l;
}

GslaNode* RotateLeft(GslaNode* n) {
  GslaNode* r = n->right;
  n->right = r->left;
  r->left = n;
  Update(n);
  Update(r);
  return r;
}

// Restores the AVL condition at n after one of its subtrees grew by one.
GslaNode* Rebalance(GslaNode* n) {
  Update(n);
  const int32_t balance = Height(n->left) - Height(n->right);
  if (balance > 1) {
    if (Height(n->left->left) < Height(n->left->right)) n->left = RotateLeft(n->left);
    return RotateRight(n);
  }
  if (balance < -1) {
    if (Height(n->right->right) < Height(n->right->left)) n->right = RotateRight(n->right);
    return RotateLeft(n);
  }
  return n;
}

gslstatus Insert(GsluContext* ctx, GslaNode** link, void* record, GslaCompare cmp) {
  GslaNode* n = *link;
  if (n == nullptr) {
    GslaNode* fresh = static_cast<GslaNode*>(gslummMalloc(ctx, sizeof(GslaNode)));
    if (fresh == nullptr) return GSL_NO_MEMORY;
    *fresh = GslaNode{record, nullptr, nullptr, 1};
    *link = fresh;
    return GSL_SUCCESS;
  }
  const int order = cmp(record, n->record);
  if (order == 0) return GSL_DUPLICATE_NAME;
  const gslstatus status = Insert(ctx, order < 0 ? &n->left : &n->right, record, cmp);
  if (status == GSL_SUCCESS) *link = Rebalance(n);
  return status;
}

void FreeNodes(GsluContext* ctx, GslaNode* n, GslaRelease release) {
  if (n == nullptr) return;
  FreeNodes(ctx, n->left, release);
  FreeNodes(ctx, n->right, release);
  if (release != nullptr) release(n->record);
  gslumfFree(ctx, n);
}

}  // namespace

gslstatus gslaInsert(GsluContext* ctx, GslaNode** root, void* record, GslaCompare cmp) {
  if (root == nullptr || record == nullptr || cmp == nullptr) return GSL_BAD_ARGUMENT;
  return Insert(ctx, root, record, cmp);
}

void* gslaFind(const GslaNode* root, const void* key, GslaCompare cmp) {
  while (root != nullptr) {
    const int order = cmp(key, root->record);
    if (order == 0) return root->record;
    root = order < 0 ? root->left : root->right;
  }
  return nullptr;
}

void* gslaFindLinear(const GslaNode* root, const void* key, GslaMatch match) {
  if (root == nullptr) return nullptr;
  if (match(key, root->record)) return root->record;
  if (void* found = gslaFindLinear(root->left, key, match)) return found;
  return gslaFindLinear(root->right, key, match);
}

void gslaFree(GsluContext* ctx, GslaNode** root, GslaRelease release) {
  if (root == nullptr) return;
  FreeNodes(ctx, *root, release);
  *root = nullptr;
}
