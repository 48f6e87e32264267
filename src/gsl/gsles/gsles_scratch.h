// Working storage of one call: a few elements inside the object (on the
// caller's stack), the heap beyond.
//
// The normalizers and DN utilities size their working storage to their input
// instead of to a fixed limit; the inline part keeps the common short DN or
// value free of heap traffic.  A failed Reserve leaves the old contents and
// size in place, so the caller can report no memory and unwind.
#ifndef KORVEX_GSLES_SCRATCH_H_
#define KORVEX_GSLES_SCRATCH_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "korvex/gslum.h"

template <typename T, size_t kInline>
class GslScratch {
  static_assert(std::is_trivially_copyable_v<T>, "scratch elements are copied bytewise");
  static_assert(kInline > 0, "the inline part must hold at least one element");

 public:
  GslScratch() = default;
  GslScratch(const GslScratch&) = delete;
  GslScratch& operator=(const GslScratch&) = delete;
  ~GslScratch() {
    if (data_ != inline_) gslumfFree(nullptr, data_);
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t capacity() const { return capacity_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

  // Makes room for count elements, keeping the first keep elements (keep is
  // clamped to the current capacity).  False when count overflows or the heap
  // has no block; nothing changes then.
  bool Reserve(size_t count, size_t keep = 0) {
    if (count <= capacity_) return true;
    if (count > SIZE_MAX / sizeof(T)) return false;
    T* block = static_cast<T*>(gslummMalloc(nullptr, count * sizeof(T)));
    if (block == nullptr) return false;
    if (keep > capacity_) keep = capacity_;
    if (keep > 0) std::memcpy(block, data_, keep * sizeof(T));
    if (data_ != inline_) gslumfFree(nullptr, data_);
    data_ = block;
    capacity_ = count;
    return true;
  }

 private:
  T inline_[kInline];
  T* data_ = inline_;
  size_t capacity_ = kInline;
};

#endif  // KORVEX_GSLES_SCRATCH_H_
