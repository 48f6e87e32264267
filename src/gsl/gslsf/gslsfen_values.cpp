// Value arrays: adding values, and comparing a value with an assertion.
#include <cstring>

#include "gsl/gsles/gsles_scratch.h"
#include "gsl/gslsf/gslsfen_values_internal.h"
#include "korvex/gslsbnr.h"
#include "korvex/gsluf.h"
#include "korvex/gslum.h"
#include "platform/charset.h"

namespace {

// Arrays stay below this many slots so that counts fit 32 bits with room to
// double.
constexpr uint32_t kMaxValueSlots = UINT32_MAX / 2;

// Inline size of the two normalization buffers of a value comparison; longer
// values take heap buffers sized to them.
constexpr size_t kCompareInline = 752;

uint32_t CountValues(berval* const* vals) {
  uint32_t n = 0;
  if (vals != nullptr)
    while (vals[n] != nullptr) ++n;
  return n;
}

// A copy of bv inside a packed entry, laid out as every library copy is.
berval* PackedCopy(Entry* owner, const berval* bv) {
  void* storage = gslfenEntryAllocate(owner, gsledeBerBvdupSize(bv->bv_len));
  return storage != nullptr ? gsledeBerBvdupInto(storage, bv) : nullptr;
}

// The common growth step.  With owner packed, the array and the copies are
// allocated in its pack.  *vals holds *count values in *room slots (the
// terminator included; 0 when *vals is null).  With geometric growth a run
// of single-value adds (entry assembly merges one row at a time) costs
// amortised constant time per value.
// A zero-length value is a value like any other (an empty userPassword, an
// empty description): it is copied, never dropped, so that what the store
// holds is what a reader of the entry sees.
gslstatus ValueAdd(Entry* owner, berval*** vals, uint32_t* count, uint32_t* room, berval** add,
                   bool grow) {
  if (add == nullptr) return GSL_SUCCESS;
  const uint32_t adding = CountValues(add);
  if (adding == 0) return GSL_SUCCESS;
  if (adding >= kMaxValueSlots - *count) {
    gslufpFLog(kTraceEntryExit, "Error in allocating memory gslfvaBValueAdd \n");
    return GSL_NO_MEMORY;
  }
  const uint32_t needed = *count + adding + 1;
  if (needed > *room) {
    uint32_t slots = needed;
    if (grow && *room != 0 && *room <= kMaxValueSlots / 2 && 2 * *room > needed) slots = 2 * *room;
    berval** grown;
    if (owner != nullptr && owner->pack != nullptr) {
      // A packed entry's array is never freed alone: the new one takes a
      // copy and the old stays unused in the pack.
      grown = static_cast<berval**>(
          gslfenEntryAllocate(owner, static_cast<size_t>(slots) * sizeof(berval*)));
      if (grown != nullptr && *vals != nullptr)
        std::memcpy(grown, *vals, static_cast<size_t>(*count + 1) * sizeof(berval*));
    } else {
      grown = static_cast<berval**>(gslumrRealloc(nullptr,
                                                  static_cast<size_t>(slots) * sizeof(berval*),
                                                  *vals, static_cast<size_t>(*room) * sizeof(berval*)));
    }
    if (grown == nullptr) {
      gslufpFLog(kTraceEntryExit, "Error in allocating memory gslfvaBValueAdd \n");
      return GSL_NO_MEMORY;
    }
    if (*vals == nullptr) grown[0] = nullptr;
    *vals = grown;
    *room = slots;
  }
  for (berval** v = add; *v != nullptr; ++v) {
    berval* copy = owner != nullptr && owner->pack != nullptr ? PackedCopy(owner, *v)
                                                              : gsledeQBerBvdup(*v);
    if (copy == nullptr) {
      gslufpFLog(kTraceEntryExit, "Error in allocating memory gslfvaBValueAdd \n");
      return GSL_NO_MEMORY;
    }
    (*vals)[*count] = copy;
    (*vals)[++*count] = nullptr;
  }
  return GSL_SUCCESS;
}

}  // namespace

gslstatus gslfvaAttrValueAdd(Entry* owner, Attribute* attr, berval** add) {
  // Trust the kept count only while it still describes the array.
  if (attr->vals == nullptr) {
    attr->valCount = 0;
    attr->valRoom = 0;
  } else if (attr->valRoom <= attr->valCount || attr->vals[attr->valCount] != nullptr) {
    attr->valCount = CountValues(attr->vals);
    attr->valRoom = attr->valCount + 1;
  }
  return ValueAdd(owner, &attr->vals, &attr->valCount, &attr->valRoom, add, true);
}

gslstatus gslfvaBValueAdd(berval*** vals, berval** add) {
  if (vals == nullptr) return GSL_BAD_ARGUMENT;
  // A bare array carries no record of its spare room: grow it exactly.
  uint32_t count = CountValues(*vals);
  uint32_t room = *vals != nullptr ? count + 1 : 0;
  return ValueAdd(nullptr, vals, &count, &room, add, false);
}

int32_t gslfvaXValueCmp(Backend* backend, const char* dn, const char* type, const berval* value,
                        const Ava* ava, gslstatus* failure) {
  if (failure != nullptr) *failure = GSL_SUCCESS;
  if (value == nullptr || value->bv_val == nullptr || ava == nullptr ||
      ava->value.bv_val == nullptr) {
    if (failure != nullptr) *failure = GSL_BAD_ARGUMENT;
    return 1;
  }
  GslScratch<char, kCompareInline> asserted, held;
  if (!asserted.Reserve(gslsbnrNormalizedCapacity(std::strlen(ava->value.bv_val))) ||
      !held.Reserve(gslsbnrNormalizedCapacity(std::strlen(value->bv_val)))) {
    if (failure != nullptr) *failure = GSL_NO_MEMORY;
    return 1;
  }
  gslstatus status = gslsbnrNormalize(backend, dn, ava->type, ava->value.bv_val, asserted.data());
  if (status == GSL_SUCCESS)
    status = gslsbnrNormalize(backend, dn, type, value->bv_val, held.data());
  if (status != GSL_SUCCESS) {
    if (failure != nullptr) *failure = status;
    return 1;
  }
  const int order = charsetCompare(nullptr, held.data(), asserted.data(), kCharsetToNul, false);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}
