// Attribute value assertions: release.
#include "korvex/gslsfen.h"
#include "korvex/gslum.h"

void gslfavBAvaFree(Ava* ava, int32_t freeRecord) {
  if (ava == nullptr) return;
  if (ava->type != nullptr) gslumfFree(nullptr, ava->type);
  if (ava->value.bv_val != nullptr) gslumfFree(nullptr, ava->value.bv_val);
  if (freeRecord != 0) {
    gslumfFree(nullptr, ava);
    return;
  }
  // The record stays with its holder: leave nothing behind to free twice.
  ava->type = nullptr;
  ava->value.bv_val = nullptr;
  ava->value.bv_len = 0;
}
