// An entry's value rows packed into one byte string: the ds_entrypack copy
// of its ds_attrstore rows (store_layout.h), written by korvex-store and
// read by the store layer's reads of many entries.
//
// Format: one format byte (kStorePackFormat), then each row in attrseq
// order:
//   attrseq                  varint, zigzag-coded
//   attrkind                 one byte (0: null)
//   attrname                 varint length, bytes
//   attrval                  varint (length + 1; 0: null), bytes
//   attrver                  varint (length + 1; 0: null), bytes
// A varint is 7 bits a byte, low bits first, the high bit set on every byte
// but the last; at most 5 bytes.  Nothing follows the last row.
//
// A pack says nothing a ds_attrstore row does not: reading it gives the
// rows back exactly, byte for byte, nulls as nulls.  A malformed pack is
// reported as such (StorePackReader::ok), never read past its end.
#ifndef KORVEX_STORE_PACK_H_
#define KORVEX_STORE_PACK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr uint8_t kStorePackFormat = 1;

// One value row.  The views point into the caller's bytes (writing) or into
// the pack (reading).
struct StorePackRow {
  int32_t sequence = 0;
  char kind = '\0';  // '\0': null
  std::string_view name;
  std::string_view value;
  bool valueNull = false;
  std::string_view version;
  bool versionNull = true;
};

// Builds one pack.  Start, Add each row in attrseq order, then bytes().
class StorePackWriter {
 public:
  void Start();
  void Add(const StorePackRow& row);
  const std::string& bytes() const { return bytes_; }

 private:
  void Varint(uint32_t v);
  std::string bytes_;
};

// Reads the rows of one pack in order.
class StorePackReader {
 public:
  StorePackReader(const void* bytes, size_t length);
  // The next row into *row: true; false after the last row or at the first
  // malformed byte (ok() then tells which).  Inline: a read of many entries
  // decodes every row of every entry through it.
  bool Next(StorePackRow* row) {
    if (p_ == end_) return false;  // the end, or a malformed pack (p_ set to end_)
    uint32_t v = 0;
    if (!Varint(&v)) return Fail();
    row->sequence = static_cast<int32_t>((v >> 1) ^ (~(v & 1) + 1));  // zigzag
    if (p_ == end_) return Fail();
    row->kind = static_cast<char>(*p_++);
    if (!Varint(&v) || !Bytes(v, &row->name) || !Varint(&v)) return Fail();
    row->valueNull = v == 0;
    row->value = {};
    if (v != 0 && !Bytes(v - 1, &row->value)) return Fail();
    if (!Varint(&v)) return Fail();
    row->versionNull = v == 0;
    row->version = {};
    if (v != 0 && !Bytes(v - 1, &row->version)) return Fail();
    return true;
  }
  // False once the pack was found malformed: a wrong format byte, a length
  // past its end, an overlong varint.
  bool ok() const { return ok_; }

 private:
  // A varint: one byte inline (nearly every length and sequence), the rest
  // out of line.
  bool Varint(uint32_t* v) {
    if (p_ != end_ && *p_ < 0x80) {
      *v = *p_++;
      return true;
    }
    return LongVarint(v);
  }
  bool LongVarint(uint32_t* v);
  bool Fail() {
    ok_ = false;
    p_ = end_;
    return false;
  }
  bool Bytes(uint32_t length, std::string_view* out) {
    if (static_cast<size_t>(end_ - p_) < length) return false;
    *out = std::string_view(reinterpret_cast<const char*>(p_), length);
    p_ += length;
    return true;
  }
  const unsigned char* p_;
  const unsigned char* end_;
  bool ok_ = true;
};

#endif  // KORVEX_STORE_PACK_H_
