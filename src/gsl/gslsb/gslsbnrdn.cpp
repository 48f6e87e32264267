// DN normalization: lower-case types without blanks, values normalized by
// their rules, the AVAs of a multi-valued RDN in sorted order, quotes
// removed, ',' between RDNs.
//
// Sizes: every AVA of the input costs at least its type, '=', its value and
// one separator (the last AVA none), and yields its type (blanks dropped),
// '=', its normalized value (at most 3/2 of the value, gslsbnr.cpp) and one
// '+' or ','; quotes are dropped and a wildcard component becomes ".*", which
// it contains.  So a DN of n bytes normalizes to at most n + n/2 bytes, and
// gslsbnrNormalizedCapacity(n) holds it with its NUL.  All working storage is
// sized to the DN; nothing is cut.
#include <algorithm>
#include <cstring>

#include "gsl/gsles/gsles_scratch.h"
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

bool IsBlank(const CharsetCursor& c) { return charsetIs(c, ' ') || charsetIs(c, '\t'); }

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
    const size_t room = gslsbnrNormalizedCapacity(length_);
    if (!type_.Reserve(room) || !value_.Reserve(length_ + 1) || !normalized_.Reserve(room))
      return GSL_NO_MEMORY;
    CharsetCursor c;
    charsetCursorOpen(&c, dn_, kCharsetToNul, nullptr);
    while (!charsetAtEnd(c)) {
      if (charsetIs(c, '"')) {
        inQuotes_ = !inQuotes_;
        charsetAdvance(&c);
        continue;
      }
      if (!inValue_ && charsetIs(c, '.') && c.pos[1] == '*') {
        bool finished = false;
        const gslstatus status = Wildcard(&c, &finished);
        if (status != GSL_SUCCESS || finished) return status;
        continue;
      }
      if (inQuotes_) {
        if (!Copy(&c, kCharsetKeepCase)) return GSL_INVALID_DN;
        continue;
      }
      if (IsBlank(c)) {
        charsetAdvance(&c);
        if (!inValue_) continue;  // blanks in a type are dropped
        while (!charsetAtEnd(c) && IsBlank(c)) charsetAdvance(&c);
        if (!charsetAtEnd(c) && !PutValueBlank()) return GSL_INVALID_DN;
        continue;
      }
      if (charsetIs(c, '=')) {
        if (inValue_) return GSL_INVALID_DN;
        inValue_ = true;
        charsetAdvance(&c);
        while (!charsetAtEnd(c) && IsBlank(c)) charsetAdvance(&c);
        continue;
      }
      if (charsetIs(c, ',') || charsetIs(c, ';')) {
        gslstatus status = EndAva();
        if (status == GSL_SUCCESS) status = EndRdn(true);
        if (status != GSL_SUCCESS) return status;
        charsetAdvance(&c);
        continue;
      }
      if (charsetIs(c, '+')) {
        const gslstatus status = EndAva();
        if (status != GSL_SUCCESS) return status;
        charsetAdvance(&c);
        continue;
      }
      const CharsetCase mode = !inValue_ && charsetIsAlnum(c) ? kCharsetLower : kCharsetKeepCase;
      if (!Copy(&c, mode)) return GSL_INVALID_DN;
    }
    if (!inValue_ || inQuotes_) {
      // Only the root DN, given as nothing or as one blank, has no AVA.
      if (length_ == 0 || (length_ == 1 && dn_[0] == ' ')) {
        out_[0] = '\0';
        return GSL_SUCCESS;
      }
      return GSL_INVALID_DN;
    }
    gslstatus status = EndAva();
    if (status == GSL_SUCCESS) status = EndRdn(false);
    if (status == GSL_SUCCESS) out_[used_] = '\0';
    return status;
  }

  // Copies the current character into the type or the value and advances.
  bool Copy(CharsetCursor* c, CharsetCase mode) {
    GslScratch<char, kInlineText>& buffer = inValue_ ? value_ : type_;
    size_t& length = inValue_ ? valueLength_ : typeLength_;
    // One byte stays free for the terminator.
    if (c->width == 1 && c->pos[0] < 0x80) {  // ASCII, the common case
      if (length + 1 >= buffer.capacity()) return false;
      const unsigned char b = c->pos[0];
      buffer[length++] = static_cast<char>(mode == kCharsetLower ? charsetAsciiLower(b) : b);
      charsetAdvance(c);
      return true;
    }
    CharsetWriter w;
    charsetWriterOpen(&w, buffer.data() + length, buffer.capacity() - 1 - length, nullptr);
    const unsigned char* start = w.pos;
    if (!charsetCopyChar(&w, c, mode)) return false;
    length += static_cast<size_t>(w.pos - start);
    return true;
  }

  bool PutValueBlank() {
    if (valueLength_ + 1 >= value_.capacity()) return false;
    value_[valueLength_++] = ' ';
    return true;
  }

  bool Put(const char* text, size_t n) {
    if (n > limit_ - used_) return false;
    std::memcpy(out_ + used_, text, n);
    used_ += n;
    return true;
  }

  // A component whose type holds ".*" stands for any RDN (access-control
  // DNs): it becomes ".*" whatever else it holds.  It must be a whole RDN.
  gslstatus Wildcard(CharsetCursor* c, bool* finished) {
    if (avaCount_ > 0) return GSL_INVALID_DN;
    if (!Put(".*", 2)) return GSL_INVALID_DN;
    typeLength_ = 0;
    while (!charsetAtEnd(*c)) {
      if (charsetIs(*c, '"'))
        inQuotes_ = !inQuotes_;
      else if (!inQuotes_ && (charsetIs(*c, ',') || charsetIs(*c, ';')))
        break;
      charsetAdvance(c);
    }
    if (charsetAtEnd(*c)) {
      out_[used_] = '\0';
      *finished = true;
      return GSL_SUCCESS;
    }
    if (!Put(",", 1)) return GSL_INVALID_DN;
    charsetAdvance(c);
    rdnStart_ = used_;
    return GSL_SUCCESS;
  }

  gslstatus EndAva() {
    if (!inValue_ || valueLength_ == 0 || typeLength_ == 0) return GSL_INVALID_DN;
    type_[typeLength_] = '\0';
    value_[valueLength_] = '\0';
    const char* value = normalized_.data();
    const gslstatus status =
        gslsbnrNormalize(backend_, dn_, type_.data(), value_.data(), normalized_.data());
    if (status == GSL_ATTR_UNDEFINED) {
      value = value_.data();  // a type the schema does not know keeps its value
    } else if (status == GSL_NO_MEMORY) {
      return status;
    } else if (status != GSL_SUCCESS) {
      return GSL_INVALID_DN;
    }
    if (avaCount_ == avas_.capacity() && !avas_.Reserve(2 * avaCount_, avaCount_))
      return GSL_NO_MEMORY;
    if (avaCount_ > 0 && !Put("+", 1)) return GSL_INVALID_DN;
    const size_t start = used_;
    if (!Put(type_.data(), typeLength_) || !Put("=", 1) || !Put(value, std::strlen(value)))
      return GSL_INVALID_DN;
    avas_[avaCount_++] = AvaSpan{start, used_ - start};
    typeLength_ = valueLength_ = 0;
    inValue_ = false;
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
  bool inValue_ = false;
  bool inQuotes_ = false;
  GslScratch<char, kInlineText> type_, value_, normalized_, sorted_;
  size_t typeLength_ = 0, valueLength_ = 0;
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
