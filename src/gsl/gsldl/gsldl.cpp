// LDIF line encoding.
//
// The encoder decides the form first (one pass over the value), then knows
// the exact length of the line and writes it in one pass into storage of that
// size: runs of plain text between folds are copied whole, base64 groups are
// written four characters at a time.  The bytes are exactly those of the
// character-at-a-time algorithm described in the header.
#include "korvex/gsldl.h"

#include <bit>
#include <cstring>

#include "korvex/gslu.h"
#include "korvex/gsluf.h"
#include "korvex/gslum.h"
#include "korvex/gsluu.h"

const char nib2b64[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

const unsigned char b642nib[128] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x3E, 0xFF, 0xFF, 0xFF, 0x3F,
    0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
    0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0x33, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
};

namespace {

// A continuation line begins after "\n" and this one space.
constexpr char kFold[2] = {'\n', ' '};

// Characters a line holds before the first fold when its counter starts at
// col: those written while col <= kGsldlLineWidth.
size_t FirstLineRoom(size_t col) { return col <= kGsldlLineWidth ? kGsldlLineWidth + 1 - col : 0; }

// Folds in a run of n value characters whose counter starts at col.
size_t FoldCount(size_t col, size_t n) {
  const size_t room = FirstLineRoom(col);
  if (n <= room) return 0;
  return (n - room + kGsldlLineWidth - 1) / kGsldlLineWidth;
}

size_t Base64Chars(size_t n) { return (n + 2) / 3 * 4; }

// The line length (final "\n" included) of a value of n bytes in the given form.
size_t LineLength(size_t typeLength, size_t n, bool base64) {
  if (base64) {
    const size_t m = Base64Chars(n);
    return typeLength + 3 + m + 2 * FoldCount(typeLength + 3, m) + 1;
  }
  return typeLength + 2 + n + 2 * FoldCount(typeLength + 1, n) + 1;
}

bool IsPlainByte(unsigned char b) { return static_cast<unsigned char>(b - 0x20) < 0x5f; }

// Writes value characters at p with the fold rule; col is the counter.
class FoldingWriter {
 public:
  FoldingWriter(char* p, size_t col) : p_(p), col_(col) {}

  // Copies n plain bytes, whole runs between folds.  s[0..n) may lie within
  // the room the writing goes through, at or after the place it is written to.
  void Run(const char* s, size_t n) {
    while (n > 0) {
      if (col_ > kGsldlLineWidth) Fold();
      size_t take = kGsldlLineWidth + 1 - col_;
      if (take > n) take = n;
      std::memmove(p_, s, take);
      p_ += take;
      s += take;
      n -= take;
      col_ += take;
    }
  }
  char* end() const { return p_; }

 private:
  void Fold() {
    std::memcpy(p_, kFold, sizeof kFold);
    p_ += sizeof kFold;
    col_ = 1;
  }

  char* p_;
  size_t col_;
};

// The two base64 characters of every 12-bit value, as they lie in memory.
struct Base64Pairs {
  char pair[4096][2];
};

constexpr Base64Pairs MakePairs() {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Base64Pairs t{};
  for (int i = 0; i < 4096; ++i) {
    t.pair[i][0] = kAlphabet[i >> 6];
    t.pair[i][1] = kAlphabet[i & 0x3f];
  }
  return t;
}

constexpr Base64Pairs kPairs = MakePairs();

// Writes the base64 characters of v[0..n) at out, four for every three
// bytes, the last group padded with "=".
void Base64Into(char* out, const unsigned char* v, size_t n) {
  size_t i = 0;
  // Six bytes at a time while eight can be loaded: the first 48 bits of the
  // word, most significant first, are four pairs of characters.
  for (; i + 8 <= n; i += 6, out += 8) {
    uint64_t word;
    std::memcpy(&word, v + i, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    std::memcpy(out, kPairs.pair[(word >> 52) & 0xfff], 2);
    std::memcpy(out + 2, kPairs.pair[(word >> 40) & 0xfff], 2);
    std::memcpy(out + 4, kPairs.pair[(word >> 28) & 0xfff], 2);
    std::memcpy(out + 6, kPairs.pair[(word >> 16) & 0xfff], 2);
  }
  for (; i + 3 <= n; i += 3, out += 4) {
    const uint32_t bits = (uint32_t{v[i]} << 16) | (uint32_t{v[i + 1]} << 8) | v[i + 2];
    std::memcpy(out, kPairs.pair[bits >> 12], 2);
    std::memcpy(out + 2, kPairs.pair[bits & 0xfff], 2);
  }
  if (i < n) {
    // One or two bytes remain: padded with zero bytes, the characters that
    // stand for padding only become "=".
    const size_t rest = n - i;
    const uint32_t bits = (uint32_t{v[i]} << 16) | (rest == 2 ? uint32_t{v[i + 1]} << 8 : 0);
    out[0] = nib2b64[bits >> 18];
    out[1] = nib2b64[(bits >> 12) & 0x3f];
    out[2] = rest == 2 ? nib2b64[(bits >> 6) & 0x3f] : '=';
    out[3] = '=';
  }
}

// Writes the complete line at out (which has room for it: LineLength bytes)
// and returns the bytes written (no NUL).
size_t EncodeInto(char* out, const char* type, size_t typeLength, const unsigned char* v,
                  size_t n, bool base64) {
  char* p = out;
  std::memcpy(p, type, typeLength);
  p += typeLength;
  *p++ = ':';
  if (!base64) {
    *p++ = ' ';
    FoldingWriter w(p, typeLength + 1);
    w.Run(reinterpret_cast<const char*>(v), n);
    p = w.end();
  } else {
    *p++ = ':';
    *p++ = ' ';
    // The characters are written unfolded at the end of the line's room,
    // then moved into place with the folds: the folds fall as on plain text
    // of those characters, and each piece moves towards the front, never
    // over characters still to be moved (the room ahead of them is the
    // folds still to come).
    const size_t m = Base64Chars(n);
    char* chars = p + 2 * FoldCount(typeLength + 3, m);
    Base64Into(chars, v, n);
    FoldingWriter w(p, typeLength + 3);
    w.Run(chars, m);
    p = w.end();
  }
  *p++ = '\n';
  return static_cast<size_t>(p - out);
}

// The bytes to encode: the value itself, or its conversion to the output
// character set (owned here) for a base64 value when output conversion is on.
class EncodedValue {
 public:
  EncodedValue(GsluContext* ctx, const void* value, size_t length)
      : ctx_(ctx), bytes_(static_cast<const unsigned char*>(value)), length_(length) {}
  EncodedValue(const EncodedValue&) = delete;
  EncodedValue& operator=(const EncodedValue&) = delete;
  ~EncodedValue() {
    if (converted_ != nullptr) gslumfFree(ctx_, converted_);
  }

  // Converts when the context asks for it.  0; 24 no memory; a value the
  // output set cannot take: 3 when strict, else it stays unconverted after a
  // trace.
  gslstatus Prepare(uint32_t flags, bool strict) {
    base64_ = gsldlNeedsBase64(bytes_, length_);
    if (!base64_ || (flags & kGsldlBinaryValue) != 0 || ctx_ == nullptr ||
        ctx_->convertOutput == 0)
      return GSL_SUCCESS;
    uint32_t convertedLength = 0;
    const gslstatus st =
        length_ > UINT32_MAX
            ? GSL_BAD_ARGUMENT
            : gsluucoConvertOutput(ctx_, const_cast<char*>(reinterpret_cast<const char*>(bytes_)),
                                   static_cast<uint32_t>(length_), &converted_, &convertedLength);
    if (st == GSL_CONTEXT_NOMEM || st == GSL_NO_MEMORY) return GSL_NO_MEMORY;
    if (st != GSL_SUCCESS || converted_ == nullptr) {
      if (converted_ != nullptr) gslumfFree(ctx_, converted_);
      converted_ = nullptr;
      if (strict) return GSL_BAD_ARGUMENT;
      if (gsluTraceOn(kTraceAnyError)) gslufdDebug(ctx_, "Error converting output from UTF8 to Native \n");
      return GSL_SUCCESS;
    }
    bytes_ = reinterpret_cast<const unsigned char*>(converted_);
    length_ = convertedLength;
    return GSL_SUCCESS;
  }

  const unsigned char* bytes() const { return bytes_; }
  size_t length() const { return length_; }
  bool base64() const { return base64_; }

 private:
  GsluContext* ctx_;
  const unsigned char* bytes_;
  size_t length_;
  char* converted_ = nullptr;
  bool base64_ = false;
};

}  // namespace


bool gsldlNeedsBase64(const void* value, size_t length) {
  if (length == 0) return false;
  const auto* v = static_cast<const unsigned char*>(value);
  const unsigned char first = v[0];
  if (first == ' ' || (first >= '\t' && first <= '\r') || first == ':' || first == '<') return true;
  if (v[length - 1] == ' ') return true;
  // Eight bytes at a time: a byte below 0x20 or above 0x7e sets the high bit
  // of its lane in one of the two tests (each exact for the word as a whole).
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  const auto plainWord = [v](size_t at) {
    uint64_t w;
    std::memcpy(&w, v + at, sizeof w);
    const uint64_t below = (w - 0x20 * kOnes) & ~w;  // below 0x20
    const uint64_t above = (w + kOnes) | w;          // 0x7f and above
    return ((below | above) & kHigh) == 0;
  };
  if (length < sizeof(uint64_t)) {
    for (size_t i = 0; i < length; ++i)
      if (!IsPlainByte(v[i])) return true;
    return false;
  }
  // Whole words, then the last eight bytes (overlapping the words before).
  for (size_t i = 0; i + sizeof(uint64_t) <= length; i += sizeof(uint64_t))
    if (!plainWord(i)) return true;
  return !plainWord(length - sizeof(uint64_t));
}

size_t gsldlALineCapacity(size_t typeLength, size_t valueLength) {
  const size_t b = 4 * valueLength / 3 + 3;
  return typeLength + 4 + b + 2 * ((b + typeLength + 3) / kGsldlLineWidth) + 1;
}

size_t gsldlBLineLength(size_t typeLength, const void* value, size_t valueLength) {
  return LineLength(typeLength, valueLength, gsldlNeedsBase64(value, valueLength));
}

gslstatus gsldlELdifLine(GsluContext* ctx, GsldlLineBuffer* buffer, const char* type,
                         const void* value, size_t valueLength, uint32_t flags) {
  if (buffer == nullptr || type == nullptr || (value == nullptr && valueLength != 0))
    return GSL_BAD_ARGUMENT;
  buffer->length = 0;
  ctx = gsluResolveContext(ctx);
  EncodedValue v(ctx, value, valueLength);
  if (const gslstatus st = v.Prepare(flags, true); st != GSL_SUCCESS) return st;
  const size_t typeLength = std::strlen(type);
  const size_t need = LineLength(typeLength, v.length(), v.base64()) + 1;
  if (need > buffer->capacity) {
    // Grown to at least twice the old size, so that a run of growing lines
    // costs few reallocations.
    size_t size = buffer->capacity * 2;
    if (size < need) size = need;
    char* grown = static_cast<char*>(gslummMalloc(ctx, size));
    if (grown == nullptr) return GSL_NO_MEMORY;
    if (buffer->text != nullptr) gslumfFree(ctx, buffer->text);
    buffer->text = grown;
    buffer->capacity = size;
  }
  buffer->length = EncodeInto(buffer->text, type, typeLength, v.bytes(), v.length(), v.base64());
  buffer->text[buffer->length] = '\0';
  return GSL_SUCCESS;
}

void gsldlFLineBufferFree(GsluContext* ctx, GsldlLineBuffer* buffer) {
  if (buffer == nullptr) return;
  if (buffer->text != nullptr) gslumfFree(ctx, buffer->text);
  *buffer = GsldlLineBuffer{};
}

char* gsldlDLdifTypeAndValue(const char* type, const char* value, uint32_t valueLength) {
  if (type == nullptr || (value == nullptr && valueLength != 0)) return nullptr;
  GsluContext* ctx = gsluResolveContext(nullptr);
  EncodedValue v(ctx, value, valueLength);
  if (v.Prepare(0, false) != GSL_SUCCESS) return nullptr;
  const size_t typeLength = std::strlen(type);
  size_t size = gsldlALineCapacity(typeLength, v.length());
  const size_t need = LineLength(typeLength, v.length(), v.base64()) + 1;
  if (size < need) size = need;
  char* line = static_cast<char*>(gslummMalloc(ctx, size));
  if (line == nullptr) return nullptr;
  const size_t n = EncodeInto(line, type, typeLength, v.bytes(), v.length(), v.base64());
  line[n] = '\0';
  return line;
}

gslstatus gsldlCPutTypeAndValue(char** out, size_t room, const char* type, const char* value,
                                uint32_t valueLength) {
  if (out == nullptr || *out == nullptr || type == nullptr || (value == nullptr && valueLength != 0))
    return GSL_BAD_ARGUMENT;
  GsluContext* ctx = gsluResolveContext(nullptr);
  EncodedValue v(ctx, value, valueLength);
  if (v.Prepare(0, false) != GSL_SUCCESS) return GSL_NO_MEMORY;
  const size_t typeLength = std::strlen(type);
  if (LineLength(typeLength, v.length(), v.base64()) > room) return GSL_BAD_ARGUMENT;
  *out += EncodeInto(*out, type, typeLength, v.bytes(), v.length(), v.base64());
  return GSL_SUCCESS;
}
