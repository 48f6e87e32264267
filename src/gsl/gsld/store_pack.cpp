// Packed value rows (korvex/store_pack.h).
#include "korvex/store_pack.h"

namespace {

// Maps small numbers of either sign to small unsigned ones, which keeps their varints short: 0,
// -1, 1, -2 become 0, 1, 2, 3.
uint32_t ZigZag(int32_t v) {
  return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
}

}  // namespace

void StorePackWriter::Start() {
  bytes_.clear();
  bytes_.push_back(static_cast<char>(kStorePackFormat));
}

// Seven bits a byte, lowest first, with the high bit set while more follow: 300 is written as 0xAC
// 0x02.
void StorePackWriter::Varint(uint32_t v) {
  while (v >= 0x80) {
    bytes_.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  bytes_.push_back(static_cast<char>(v));
}

void StorePackWriter::Add(const StorePackRow& row) {
  Varint(ZigZag(row.sequence));
  bytes_.push_back(row.kind);
  Varint(static_cast<uint32_t>(row.name.size()));
  bytes_.append(row.name);
  // The length is stored plus one, so 0 means null and 1 an empty value; the version below follows
  // the same rule.
  Varint(row.valueNull ? 0 : static_cast<uint32_t>(row.value.size()) + 1);
  if (!row.valueNull) bytes_.append(row.value);
  Varint(row.versionNull ? 0 : static_cast<uint32_t>(row.version.size()) + 1);
  if (!row.versionNull) bytes_.append(row.version);
}

StorePackReader::StorePackReader(const void* bytes, size_t length)
    : p_(static_cast<const unsigned char*>(bytes)), end_(p_ + length) {
  // The length is tested first, since an empty buffer has no format byte to read.
  if (length == 0 || *p_ != kStorePackFormat) {
    ok_ = false;
    p_ = end_;
    return;
  }
  ++p_;
}

bool StorePackReader::LongVarint(uint32_t* v) {
  uint32_t result = 0;
  for (int shift = 0; shift < 35; shift += 7) {
    if (p_ == end_) return false;
    const uint32_t byte = *p_++;
    // The fifth byte can add only bits 28 to 31. A continuation bit there also exceeds 0x0f, so no
    // sixth byte is read.
    if (shift == 28 && byte > 0x0f) return false;  // past 32 bits
    result |= (byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) {
      *v = result;
      return true;
    }
  }
  return false;
}
