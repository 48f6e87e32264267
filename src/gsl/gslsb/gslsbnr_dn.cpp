// DN normalization: lower-case types without blanks, values normalized by
// their rules and escaped, the AVAs of a multi-valued RDN in sorted order,
// ',' between RDNs.  The DN is read as RFC 4514 says (gslsbz_rfc4514.h): escapes,
// hex pairs and legacy quotes give the value's characters, so cn=a\,b,
// cn=a\2Cb and cn="a,b" are one name.  The normalized value is escaped in
// the store's form (GslsbzEscape::kNormalized): '\' before , + ; " \ = and
// before a leading '#', a leading or trailing blank and a blank after a
// blank, a tab as \09, nothing else.  A DN without those characters (and
// without '\' or quotes) normalizes to the text it always did, since reading
// it merges blank runs and drops blanks at the ends of values.
//
// Sizes: every input byte yields at most three output bytes.  Separators,
// '=' and type bytes give one (blanks in types none; lower-casing a type
// stays within 3/2, gslsbnr.cpp); a value character costs at least its own
// bytes and yields its normalized bytes (at most 3/2 of them for a multibyte
// character, whose bytes are never escaped), plus one '\' for an escaped
// one-byte character, or "\09" for a tab (three bytes for a quoted tab, the
// worst case); quotes are dropped and a wildcard component becomes ".*",
// which it contains.  So gslsbnrNormalizedCapacity(n) = 3n + 1 holds the
// result with its NUL, except for a DN-valued AVA whose own value escapes
// again: that text is refused with 21 when it does not fit, never cut.  All
// working storage is sized to the DN.
#include <algorithm>
#include <cstring>

#include "gsl/gsles/gsles_scratch.h"
#include "gsl/gslsb/gslsbz_rfc4514.h"
#include "korvex/gslsbnr.h"
#include "platform/charset.h"

namespace {

// Inline working storage for the type, value and normalized value of one AVA
// and for the sort of one RDN; longer DNs take heap storage sized to them.
constexpr size_t kInlineText = 512;
// Inline AVA slots of one RDN.
constexpr size_t kInlineAvas = 16;

struct AvaSpan {
  size_t offset;  // in the output
  size_t length;
};

class DnNormalizer {
 public:
  DnNormalizer(Backend* backend, const char* dn, size_t length, char* out)
      : backend_(backend),
        dn_(dn),
        length_(length),
        out_(out),
        limit_(gslsbnrNormalizedCapacity(length) - 1) {}

  gslstatus Run() {
    const gslstatus status = Walk();
    if (status != GSL_SUCCESS) out_[0] = '\0';
    return status;
  }

 private:
  gslstatus Walk() {
    // Only the root DN, given as nothing or as one blank, has no AVA.
    if (length_ == 0 || (length_ == 1 && dn_[0] == ' ')) {
      out_[0] = '\0';
      return GSL_SUCCESS;
    }
    GslsbzDnReader reader(dn_, length_, true, true);
    GslsbzAva ava;
    while (reader.Next(&ava)) {
      gslstatus status = GSL_SUCCESS;
      if (ava.wildcard) {
        // A component whose type holds ".*" stands for any RDN
        // (access-control DNs): it becomes ".*" whatever else it holds.
        if (!Put(".*", 2)) return GSL_INVALID_DN;
      } else {
        status = EndAva(ava);
      }
      if (status == GSL_SUCCESS && ava.end != GslsbzAvaEnd::kPlus)
        status = EndRdn(ava.end == GslsbzAvaEnd::kRdn);
      if (status != GSL_SUCCESS) return status;
    }
    switch (reader.fault()) {
      case kDnFaultNone:
        out_[used_] = '\0';
        return GSL_SUCCESS;
      case kDnFaultNoMemory:
        return GSL_NO_MEMORY;
      default:
        return GSL_INVALID_DN;
    }
  }

  bool Put(const char* text, size_t n) {
    if (n > limit_ - used_) return false;
    std::memcpy(out_ + used_, text, n);
    used_ += n;
    return true;
  }

  // Appends "type=value": the type in lower case, the value normalized by
  // its rule and escaped, so that the form reads back as the same AVA.
  gslstatus EndAva(const GslsbzAva& ava) {
    const size_t room = gslsbnrNormalizedCapacity(length_);
    if (!type_.Reserve(room) || !normalized_.Reserve(room)) return GSL_NO_MEMORY;
    const size_t typeLength = charsetCaseCopy(nullptr, type_.data(), room, ava.type.data(),
                                              ava.type.size(), kCharsetLower);
    if (typeLength == kCharsetNoRoom) return GSL_INVALID_DN;
    type_[typeLength] = '\0';
    const char* value = normalized_.data();
    const gslstatus status =
        gslsbnrNormalize(backend_, dn_, type_.data(), ava.value.data(), normalized_.data());
    if (status == GSL_ATTR_UNDEFINED) {
      value = ava.value.data();  // a type the schema does not know keeps its value
    } else if (status == GSL_NO_MEMORY) {
      return status;
    } else if (status != GSL_SUCCESS || *value == '\0') {
      // Also a value of blanks alone, which its rule makes empty: "cn="
      // would not read back.
      return GSL_INVALID_DN;
    }
    if (avaCount_ == avas_.capacity() && !avas_.Reserve(2 * avaCount_, avaCount_))
      return GSL_NO_MEMORY;
    if (avaCount_ > 0 && !Put("+", 1)) return GSL_INVALID_DN;
    const size_t start = used_;
    const std::string_view text(value);
    if (!Put(type_.data(), typeLength) || !Put("=", 1) ||
        gslsbzEscapedLength(text, GslsbzEscape::kNormalized) > limit_ - used_)
      return GSL_INVALID_DN;
    used_ = static_cast<size_t>(gslsbzEscapeValue(text, GslsbzEscape::kNormalized, out_ + used_) -
                                out_);
    avas_[avaCount_++] = AvaSpan{start, used_ - start};
    return GSL_SUCCESS;
  }

  // Ends the RDN begun at rdnStart_: its AVAs in ascending order joined by
  // '+', then ',' when another RDN follows.
  gslstatus EndRdn(bool separator) {
    if (avaCount_ > 1) {
      const size_t length = used_ - rdnStart_;
      if (!sorted_.Reserve(length + 1)) return GSL_NO_MEMORY;
      char* copy = sorted_.data();
      std::memcpy(copy, out_ + rdnStart_, length);
      // Each AVA is followed by '+' or the end: make each a string of its own.
      for (size_t i = 0; i < avaCount_; ++i) {
        avas_[i].offset -= rdnStart_;
        copy[avas_[i].offset + avas_[i].length] = '\0';
      }
      std::sort(avas_.data(), avas_.data() + avaCount_, [copy](const AvaSpan& a, const AvaSpan& b) {
        return charsetCompare(nullptr, copy + a.offset, copy + b.offset, kCharsetToNul, false) < 0;
      });
      used_ = rdnStart_;
      for (size_t i = 0; i < avaCount_; ++i) {
        if (i > 0) out_[used_++] = '+';
        std::memcpy(out_ + used_, copy + avas_[i].offset, avas_[i].length);
        used_ += avas_[i].length;
      }
    }
    if (separator && !Put(",", 1)) return GSL_INVALID_DN;
    rdnStart_ = used_;
    avaCount_ = 0;
    return GSL_SUCCESS;
  }

  Backend* const backend_;
  const char* const dn_;
  const size_t length_;
  char* const out_;
  const size_t limit_;  // bytes of out_ before its terminator
  size_t used_ = 0;
  size_t rdnStart_ = 0;
  GslScratch<char, kInlineText> type_, normalized_, sorted_;
  GslScratch<AvaSpan, kInlineAvas> avas_;
  size_t avaCount_ = 0;
};

}  // namespace

gslstatus gslsbnrNormalizeDNWithEscapeChars(Backend* backend, const char* dn, char* out) {
  if (out == nullptr) return GSL_INVALID_DN;
  if (dn == nullptr) {
    out[0] = '\0';
    return GSL_INVALID_DN;
  }
  const size_t length = std::strlen(dn);
  if (gslsbnrNormalizedCapacity(length) == SIZE_MAX) {
    out[0] = '\0';
    return GSL_NO_MEMORY;
  }
  DnNormalizer normalizer(backend, dn, length, out);
  return normalizer.Run();
}

gslstatus gslsbnrDNNormalize(Backend* backend, const void* /*unused*/, const char* dn, char* out) {
  return gslsbnrNormalizeDNWithEscapeChars(backend, dn, out);
}
