// DN utilities: decomposition into components, explode, RDN and parent, and
// the reversed DN in which the store keeps parent DNs.
//
// Purely textual: a double quote toggles a quoted part (and is dropped), ','
// and ';' outside quotes end a component, and a backslash is an ordinary
// character.  Case and blanks are left as they are.
#include "korvex/gslsbz.h"

#include <cstring>

#include "gsl/gsles/gsles_scratch.h"
#include "korvex/gsluf.h"
#include "korvex/gslum.h"
#include "platform/charset.h"

namespace {

// Inline working storage of the RDN/parent and reversal operations; longer
// DNs take heap storage sized by gslsbzComponentSlots / gslsbzTextAreaSize.
constexpr size_t kInlineSlots = 32;
constexpr size_t kInlineText = 1024;

// The DN utilities' refusal of a DN (null, too long, unbalanced quote) is
// status 5, which callers of the store layer pass on as they do its other 5s.
constexpr gslstatus kDnRefused = GSL_CONTEXT_NOMEM;

// The components of one DN in working storage sized to it.
class Components {
 public:
  // 0, 5 (too long, or ends inside quotes) or 24.
  gslstatus Decompose(const char* dn) {
    const size_t n = std::strlen(dn);
    if (n >= kDnUtilityMaxLength) return kDnRefused;
    if (!slots_.Reserve(gslsbzComponentSlots(n)) || !text_.Reserve(gslsbzTextAreaSize(n)))
      return GSL_NO_MEMORY;
    gslsbzzDecomposeDn(nullptr, dn, 0, &count_, slots_.data(), text_.data());
    // An unterminated quote leaves the last slot null: the DN is malformed.
    return slots_[static_cast<size_t>(count_) - 1] != nullptr ? GSL_SUCCESS : kDnRefused;
  }
  int32_t count() const { return count_; }
  const char* operator[](int32_t i) const { return slots_[static_cast<size_t>(i)]; }

 private:
  GslScratch<char*, kInlineSlots> slots_;
  GslScratch<char, kInlineText> text_;
  int32_t count_ = 0;
};

// Appends s at *at.  The callers' outputs hold strlen(dn) + 1 bytes, which is
// always enough: components are pieces of the DN without their quotes and
// separators, and at most one ',' is written per separator dropped.
char* Append(char* at, const char* s) {
  const size_t n = std::strlen(s);
  std::memcpy(at, s, n);
  return at + n;
}

}  // namespace

gslstatus gslsbzzDecomposeDn(GsluContext* /*ctx*/, const char* dn, int32_t typesOff, int32_t* count,
                             char** components, char* textArea) {
  if (dn == nullptr) {
    if (count != nullptr) *count = 0;
    if (components != nullptr) components[0] = nullptr;
    return GSL_SUCCESS;
  }
  int32_t k = 0;
  size_t off = 0, start = 0;
  bool inQuotes = false;
  CharsetCursor c;
  charsetCursorOpen(&c, dn, kCharsetToNul, nullptr);
  for (; !charsetAtEnd(c); charsetAdvance(&c)) {
    if (charsetIs(c, '"')) {
      inQuotes = !inQuotes;
      continue;
    }
    if (!inQuotes) {
      if (charsetIs(c, ',') || charsetIs(c, ';')) {
        textArea[off++] = '\0';
        components[k++] = textArea + start;
        off = (off + 3) & ~size_t{3};
        start = off;
        continue;
      }
      if (typesOff != 0 && charsetIs(c, '=')) {
        off = start;  // drop the attribute type
        continue;
      }
    }
    std::memcpy(textArea + off, c.pos, c.width);
    off += c.width;
  }
  textArea[off] = '\0';
  components[k++] = textArea + start;
  if (inQuotes) components[k - 1] = nullptr;
  components[k] = nullptr;
  if (count != nullptr) *count = k;
  return GSL_SUCCESS;
}

char** gslsbzBExplodeDn(const char* dn, int32_t typesOff) {
  if (dn == nullptr) return nullptr;
  const size_t n = std::strlen(dn);
  if (n >= kDnUtilityMaxLength) return nullptr;
  const size_t slotBytes = gslsbzComponentSlots(n) * sizeof(char*);
  char* block = static_cast<char*>(gslumcCalloc(nullptr, 1, slotBytes + gslsbzTextAreaSize(n)));
  if (block == nullptr) return nullptr;
  char** components = reinterpret_cast<char**>(block);
  int32_t count = 0;
  gslsbzzDecomposeDn(nullptr, dn, typesOff, &count, components, block + slotBytes);
  return components;
}

gslstatus gslsbzGetRDNParentDnFromDN(const char* dn, char* rdn, char* parent) {
  gslufpFLog(kTraceEntryExit, "Entry: gslsbzGetRDNParentDnFromDN()\n");
  if (rdn != nullptr) rdn[0] = '\0';
  if (parent != nullptr) parent[0] = '\0';
  if (dn == nullptr || rdn == nullptr || parent == nullptr) return kDnRefused;
  Components parts;
  const gslstatus status = parts.Decompose(dn);
  if (status != GSL_SUCCESS) return status;
  *Append(rdn, parts[0]) = '\0';
  char* at = parent;
  for (int32_t i = 1; i < parts.count(); ++i) {
    if (i > 1) *at++ = ',';
    at = Append(at, parts[i]);
  }
  *at = '\0';
  gslufpFLog(kTraceEntryExit, "Exit: gslsbzGetRDNParentDnFromDN()\n");
  return GSL_SUCCESS;
}

gslstatus gslsbzReverseDN(const char* dn, char* out) {
  gslufpFLog(kTraceEntryExit, "Entry: gslsbzReverseDN()\n");
  if (dn == nullptr || out == nullptr) return kDnRefused;
  Components parts;
  const gslstatus status = parts.Decompose(dn);
  if (status != GSL_SUCCESS) {
    out[0] = '\0';
    return status;
  }
  char* at = out;
  for (int32_t i = parts.count() - 1; i >= 0; --i) {
    at = Append(at, parts[i]);
    if (i > 0) *at++ = ',';
  }
  *at = '\0';
  gslufpFLog(kTraceEntryExit, "Exit: gslsbzReverseDN()\n");
  return GSL_SUCCESS;
}
