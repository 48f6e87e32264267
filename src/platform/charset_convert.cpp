// Conversion between character sets.
#include <unicode/ucnv.h>

#include "platform/charset.h"
#include "platform/charset_internal.h"

namespace {

// UTF-16 pivot of one conversion call, on the stack; ICU loops over it.
constexpr size_t kPivotUnits = 1024;

}  // namespace

CharsetConvertStatus charsetConvert(char* target, size_t capacity, const CharsetInfo* to,
                                    const char* source, size_t sourceLength,
                                    const CharsetInfo* from, size_t* converted) {
  *converted = 0;
  if (to == nullptr) to = charsetUtf8();
  if (from == nullptr) from = charsetUtf8();
  if (sourceLength == 0) return kCharsetConverted;
  // The same encoding, or ASCII between two sets that agree on it: the bytes
  // stay as they are.
  if (from->encodingId == to->encodingId ||
      (charset_internal::AsciiIdentity(from) && charset_internal::AsciiIdentity(to) &&
       charsetIsAscii(source, sourceLength))) {
    if (sourceLength > capacity) return kCharsetTargetFull;
    std::memcpy(target, source, sourceLength);
    *converted = sourceLength;
    return kCharsetConverted;
  }
  UConverter* fromConv = charset_internal::Converter(from);
  UConverter* toConv = charset_internal::Converter(to);
  if (fromConv == nullptr || toConv == nullptr) return kCharsetNoConverter;

  UChar pivot[kPivotUnits];
  UChar* pivotSource = pivot;
  UChar* pivotTarget = pivot;
  char* out = target;
  const char* in = source;
  UErrorCode err = U_ZERO_ERROR;
  ucnv_convertEx(toConv, fromConv, &out, target + capacity, &in, source + sourceLength, pivot,
                 &pivotSource, &pivotTarget, pivot + kPivotUnits, /*reset=*/true, /*flush=*/true,
                 &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) return kCharsetTargetFull;
  if (U_FAILURE(err)) return kCharsetIllFormed;
  *converted = static_cast<size_t>(out - target);
  return kCharsetConverted;
}
