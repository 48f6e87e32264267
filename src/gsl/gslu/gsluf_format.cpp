// Formatting with typed argument lists.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "gsl/gslu/gsluf_internal.h"
#include "korvex/gsluf.h"

namespace {

// Longest conversion specification we rebuild for snprintf: '%', flags, a
// width, a precision and the conversion letter, with room to spare.
constexpr size_t kMaxSpec = 32;

bool IsIntegerCode(GsluArgCode code) {
  return code == ARG_UINT16 || code == ARG_INT32 || code == ARG_NUM7 || code == ARG_NUM8 ||
         code == ARG_NUM13 || code == ARG_CHAR;
}

long long IntegerValue(const GsluArg& arg) {
  switch (arg.code) {
    case ARG_UINT16: return *static_cast<const uint16_t*>(arg.value);
    case ARG_CHAR: return static_cast<unsigned char>(*static_cast<const char*>(arg.value));
    default: return *static_cast<const int32_t*>(arg.value);
  }
}

}  // namespace

int gsluFormatTypedRange(char* buf, size_t capacity, const char* fmt, const GsluArg* first,
                         const GsluArg* last) {
  if (buf == nullptr || capacity == 0 || fmt == nullptr) return -1;
  size_t out = 0;
  const GsluArg* next = first;
  bool too_small = false;
  auto append = [&](const char* s, size_t n) {
    if (out + n >= capacity) {
      too_small = true;
      return;
    }
    std::memcpy(buf + out, s, n);
    out += n;
  };

  for (const char* p = fmt; *p != '\0' && !too_small;) {
    if (*p != '%') {
      const char* q = std::strchr(p, '%');
      const size_t n = q ? static_cast<size_t>(q - p) : std::strlen(p);
      append(p, n);
      p += n;
      continue;
    }
    if (p[1] == '%') {
      append("%", 1);
      p += 2;
      continue;
    }
    // Rebuild the specification without length modifiers: the argument's
    // code, not the format, says how wide the value is.
    char spec[kMaxSpec];
    size_t sl = 0;
    spec[sl++] = '%';
    const char* q = p + 1;
    while (*q != '\0' && std::strchr("-+ #0", *q) != nullptr) {
      if (sl < kMaxSpec - 8) spec[sl++] = *q;
      ++q;
    }
    while ((*q >= '0' && *q <= '9') || *q == '.') {
      if (sl < kMaxSpec - 8) spec[sl++] = *q;
      ++q;
    }
    while (*q == 'h' || *q == 'l' || *q == 'z' || *q == 'j' || *q == 't') ++q;
    const char conv = *q;
    if (conv == '\0') {  // a lone '%' at the end is written as it stands
      append(p, static_cast<size_t>(q - p));
      break;
    }
    if (next == last) return -1;
    const GsluArg arg = *next++;
    std::string piece;
    char small[64];
    int n = -1;
    if (conv == 's') {
      if (arg.code != ARG_TEXT) return -1;
      spec[sl++] = 's';
      spec[sl] = '\0';
      const char* text = arg.value ? static_cast<const char*>(arg.value) : "(null)";
      n = std::snprintf(nullptr, 0, spec, text);
      if (n < 0) return -1;
      piece.resize(static_cast<size_t>(n) + 1);
      std::snprintf(piece.data(), piece.size(), spec, text);
    } else if (std::strchr("diuxXoc", conv) != nullptr) {
      if (!IsIntegerCode(arg.code) || arg.value == nullptr) return -1;
      const long long v = IntegerValue(arg);
      if (conv == 'c') {
        spec[sl++] = 'c';
        spec[sl] = '\0';
        n = std::snprintf(small, sizeof small, spec, static_cast<int>(v));
      } else {
        spec[sl++] = 'l';
        spec[sl++] = 'l';
        spec[sl++] = conv;
        spec[sl] = '\0';
        // Unsigned conversions of a signed 32-bit value print its 32-bit pattern.
        const long long shown = (conv == 'd' || conv == 'i' || arg.code == ARG_UINT16)
                                    ? v
                                    : static_cast<long long>(static_cast<uint32_t>(v));
        n = std::snprintf(small, sizeof small, spec, shown);
      }
      if (n < 0 || static_cast<size_t>(n) >= sizeof small) return -1;
      piece.assign(small, static_cast<size_t>(n));
    } else {
      return -1;
    }
    append(piece.data(), piece.size() - (conv == 's' ? 1 : 0));
    p = q + 1;
  }
  if (too_small) {
    buf[0] = '\0';
    return kGsluFormatTooSmall;
  }
  buf[out] = '\0';
  return static_cast<int>(out);
}

int gsluFormatTyped(char* buf, size_t capacity, const char* fmt, GsluArgs args) {
  return gsluFormatTypedRange(buf, capacity, fmt, args.begin(), args.end());
}
