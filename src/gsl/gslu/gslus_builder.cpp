// The bounded text builder.
#include <cstring>

#include "korvex/gslus.h"

GsluTextBuilder::GsluTextBuilder(std::span<char> out)
    : buffer_(out), length_(0), ok_(!out.empty()) {
  if (ok_) buffer_[0] = '\0';
}

GsluTextBuilder GsluTextBuilder::Continuing(std::span<char> out) {
  const void* nul = out.empty() ? nullptr : std::memchr(out.data(), '\0', out.size());
  if (nul == nullptr) return GsluTextBuilder(out, 0, false);
  return GsluTextBuilder(out, static_cast<size_t>(static_cast<const char*>(nul) - out.data()),
                         true);
}

void GsluTextBuilder::Fail() {
  ok_ = false;
  length_ = 0;
  if (!buffer_.empty()) buffer_[0] = '\0';
}

GsluTextBuilder& GsluTextBuilder::Add(std::string_view text) {
  if (!ok_) return *this;
  // The NUL after the text needs a byte too.
  if (text.size() >= buffer_.size() - length_) {
    Fail();
    return *this;
  }
  std::memmove(buffer_.data() + length_, text.data(), text.size());
  length_ += text.size();
  buffer_[length_] = '\0';
  return *this;
}

GsluTextBuilder& GsluTextBuilder::AddDecimal(int64_t value) {
  char digits[24];
  size_t n = 0;
  // Work on the magnitude as unsigned so that the most negative value is fine.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[sizeof digits - 1 - n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[sizeof digits - 1 - n++] = '-';
  return Add(std::string_view(digits + sizeof digits - n, n));
}
