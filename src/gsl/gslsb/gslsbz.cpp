// DN utilities: decomposition into components, explode, RDN and parent, the
// reversed DN in which the store keeps parent DNs, and the RFC 4514 reading
// of a DN (gslsbz_rfc4514.h) with the pretty form built on it.
//
// Decomposition is textual: ',' and ';' end a component unless they are
// escaped ('\' and the character after it are copied as they stand) or inside
// double quotes (which are kept).  So every component is the exact text of
// its RDN, and an escaped separator never splits a DN.  Case and blanks are
// left as they are.
#include "korvex/gslsbz.h"

#include <cstring>

#include "gsl/gslsb/gslsbz_rfc4514.h"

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
// always enough: components are pieces of the DN without their separators,
// and at most one ',' is written per separator dropped.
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
    if (charsetIs(c, '\\')) {
      // The escape and the character it protects, whatever that is.
      textArea[off++] = '\\';
      charsetAdvance(&c);
      if (charsetAtEnd(c)) break;
      std::memcpy(textArea + off, c.pos, c.width);
      off += c.width;
      continue;
    }
    if (charsetIs(c, '"')) inQuotes = !inQuotes;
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

// ---------------------------------------------------------------------------
// RFC 4514 reading
// ---------------------------------------------------------------------------

namespace {

bool IsDnBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSeparator(char c) { return c == ',' || c == ';' || c == '+'; }
// The characters a '\' may stand before for themselves.
bool IsEscapable(char c) { return c != '\0' && std::strchr(",+;\"\\<>=# ", c) != nullptr; }
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsWellFormedUtf8(std::string_view text) {
  CharsetCursor c;
  charsetCursorOpen(&c, text.data(), text.size(), nullptr);
  for (; !charsetAtEnd(c); charsetAdvance(&c))
    if (c.codePoint == kCharsetInvalid) return false;
  return true;
}

}  // namespace

const char* gslsbzDnFaultText(GslsbzDnFault fault) {
  switch (fault) {
    case kDnFaultNone: return "no fault";
    case kDnFaultNoEquals: return "an RDN without '=' (or a separator with nothing after it)";
    case kDnFaultBadType: return "an attribute type that is empty or holds '\\' or '\"'";
    case kDnFaultEmptyValue: return "an attribute value that is empty";
    case kDnFaultBadEscape:
      return "a '\\' that is not followed by one of , + ; \" \\ < > = # blank or by two hex digits";
    case kDnFaultBadQuote:
      return "a '\"' inside a value (escape it as \\\"), an unclosed quote, or text after a "
             "closing quote";
    case kDnFaultHexValue:
      return "a value in the #hex (BER) form, which is not supported (escape a leading '#' as \\#)";
    case kDnFaultBadBytes: return "hex pairs that give a NUL byte or no UTF-8 text";
    case kDnFaultNoMemory: return "no memory";
  }
  return "malformed";
}

bool GslsbzDnReader::Next(GslsbzAva* ava) {
  if (done_ || fault_ != kDnFaultNone) return false;
  // A value or type is never longer than the DN: no further bound is needed.
  const size_t room = static_cast<size_t>(end_ - at_) + 1;
  if (!type_.Reserve(room) || !value_.Reserve(room) || !escaped_.Reserve(room))
    return Fail(kDnFaultNoMemory);
  typeLength_ = valueLength_ = 0;
  decodedBytes_ = false;
  *ava = GslsbzAva{};
  if (!ReadType(ava)) return false;
  if (!ava->wildcard && !ReadValue(ava)) return false;
  rdnStart_ = ava->end != GslsbzAvaEnd::kPlus;
  return true;
}

bool GslsbzDnReader::ReadType(GslsbzAva* ava) {
  for (;; ++at_) {
    if (at_ == end_ || IsSeparator(*at_)) return Fail(kDnFaultNoEquals);
    const char c = *at_;
    if (c == '=') break;
    if (wildcards_ && c == '.' && at_ + 1 < end_ && at_[1] == '*') return SkipWildcard(ava);
    if (IsDnBlank(c)) continue;
    if (c == '\\' || c == '"') return Fail(kDnFaultBadType);
    type_[typeLength_++] = c;
  }
  ++at_;
  if (typeLength_ == 0) return Fail(kDnFaultBadType);
  type_[typeLength_] = '\0';
  ava->type = std::string_view(type_.data(), typeLength_);
  return true;
}

// A wildcard stands for a whole RDN: what is left of it is skipped.
bool GslsbzDnReader::SkipWildcard(GslsbzAva* ava) {
  if (!rdnStart_) return Fail(kDnFaultBadType);
  bool quoted = false;
  for (; at_ != end_; ++at_) {
    if (*at_ == '\\') {
      if (at_ + 1 == end_) break;
      ++at_;
    } else if (*at_ == '"') {
      quoted = !quoted;
    } else if (!quoted && (*at_ == ',' || *at_ == ';')) {
      break;
    }
  }
  ava->wildcard = true;
  type_[0] = value_[0] = '\0';
  ava->type = ava->value = ava->escaped = std::string_view(type_.data(), 0);
  return EndAt(ava);
}

bool GslsbzDnReader::EndAt(GslsbzAva* ava) {
  if (at_ == end_) {
    done_ = true;
    ava->end = GslsbzAvaEnd::kDn;
    return true;
  }
  ava->end = *at_ == '+' ? GslsbzAvaEnd::kPlus : GslsbzAvaEnd::kRdn;
  ++at_;
  return true;
}

bool GslsbzDnReader::ReadEscape() {
  ++at_;  // the '\'
  if (at_ == end_) return Fail(kDnFaultBadEscape);
  if (IsEscapable(*at_)) {
    Put(*at_++, true);
    return true;
  }
  const int high = HexDigit(*at_);
  const int low = at_ + 1 < end_ ? HexDigit(at_[1]) : -1;
  if (high < 0 || low < 0) return Fail(kDnFaultBadEscape);
  const char byte = static_cast<char>(high * 16 + low);
  if (byte == '\0') return Fail(kDnFaultBadBytes);
  Put(byte, true);
  decodedBytes_ = true;
  at_ += 2;
  return true;
}

bool GslsbzDnReader::ReadQuoted() {
  ++at_;  // the opening quote
  for (;;) {
    if (at_ == end_) return Fail(kDnFaultBadQuote);
    if (*at_ == '"') break;
    if (*at_ == '\\') {
      if (!ReadEscape()) return false;
      continue;
    }
    Put(*at_++, true);
  }
  ++at_;  // the closing quote
  while (at_ != end_ && IsDnBlank(*at_)) ++at_;
  if (at_ != end_ && !IsSeparator(*at_)) return Fail(kDnFaultBadQuote);
  return true;
}

bool GslsbzDnReader::ReadValue(GslsbzAva* ava) {
  while (at_ != end_ && IsDnBlank(*at_)) ++at_;
  if (at_ != end_ && *at_ == '"') {
    if (!ReadQuoted()) return false;
  } else {
    if (at_ != end_ && *at_ == '#') return Fail(kDnFaultHexValue);
    // Unescaped blanks count only between value characters: a run is
    // written when the next value character comes.
    const char* blanks = nullptr;
    while (at_ != end_ && !IsSeparator(*at_)) {
      const char c = *at_;
      if (IsDnBlank(c)) {
        if (blanks == nullptr) blanks = at_;
        ++at_;
        continue;
      }
      if (blanks != nullptr) {
        if (collapse_) {
          Put(' ', false);
        } else {
          for (const char* b = blanks; b != at_; ++b) Put(*b, false);
        }
        blanks = nullptr;
      }
      if (c == '"') return Fail(kDnFaultBadQuote);
      if (c == '\\') {
        if (!ReadEscape()) return false;
        continue;
      }
      Put(c, false);
      ++at_;
    }
  }
  if (valueLength_ == 0) return Fail(kDnFaultEmptyValue);
  value_[valueLength_] = '\0';
  ava->value = std::string_view(value_.data(), valueLength_);
  ava->escaped = std::string_view(escaped_.data(), valueLength_);
  if (decodedBytes_ && !IsWellFormedUtf8(ava->value)) return Fail(kDnFaultBadBytes);
  return EndAt(ava);
}

namespace {

// The bytes that stand for value[i] in a DN string of the given form.
size_t EscapedWidth(std::string_view value, size_t i, GslsbzEscape form,
                    std::string_view escaped) {
  const char c = value[i];
  // A tab that was a value character would be read as a blank (and dropped
  // or merged): a hex pair keeps it.  One that was not (kPretty) stays.
  if (c == '\t') return form == GslsbzEscape::kPretty && escaped[i] == 0 ? 1 : 3;
  if (c == ',' || c == '+' || c == ';' || c == '"' || c == '\\' || c == '=') return 2;
  if (form == GslsbzEscape::kPretty && (c == '<' || c == '>')) return 2;
  if (i == 0 && (c == '#' || c == ' ')) return 2;
  if (c != ' ') return 1;
  if (i + 1 == value.size()) return 2;
  // The normalized form is read with blank runs merged: all but the first
  // blank of a run are escaped so that the run reads back whole.
  if (form == GslsbzEscape::kNormalized) return value[i - 1] == ' ' ? 2 : 1;
  // A blank between two other characters reads as one blank either way.
  // Beside an unescaped blank or tab it must keep its escape.
  auto blank = [&](size_t j) { return value[j] == ' ' || (value[j] == '\t' && escaped[j] == 0); };
  return escaped[i] != 0 && (blank(i - 1) || blank(i + 1)) ? 2 : 1;
}

}  // namespace

size_t gslsbzEscapedLength(std::string_view value, GslsbzEscape form, std::string_view escaped) {
  size_t n = 0;
  for (size_t i = 0; i < value.size(); ++i) n += EscapedWidth(value, i, form, escaped);
  return n;
}

char* gslsbzEscapeValue(std::string_view value, GslsbzEscape form, char* out,
                        std::string_view escaped) {
  for (size_t i = 0; i < value.size(); ++i) {
    switch (EscapedWidth(value, i, form, escaped)) {
      case 3:
        *out++ = '\\';
        *out++ = '0';
        *out++ = '9';
        break;
      case 2:
        *out++ = '\\';
        *out++ = value[i];
        break;
      default:
        *out++ = value[i];
    }
  }
  return out;
}

gslstatus gslsbzPrettyDN(std::string_view dn, std::string* out, const char** why) {
  out->clear();
  if (why != nullptr) *why = nullptr;
  if (dn.empty() || dn == " ") return GSL_SUCCESS;
  GslsbzDnReader reader(dn.data(), dn.size(), false, false);
  GslsbzAva ava;
  while (reader.Next(&ava)) {
    out->append(ava.type);
    out->push_back('=');
    const size_t at = out->size();
    out->resize(at + gslsbzEscapedLength(ava.value, GslsbzEscape::kPretty, ava.escaped));
    gslsbzEscapeValue(ava.value, GslsbzEscape::kPretty, out->data() + at, ava.escaped);
    if (ava.end != GslsbzAvaEnd::kDn) out->push_back(ava.end == GslsbzAvaEnd::kPlus ? '+' : ',');
  }
  if (reader.fault() == kDnFaultNone) return GSL_SUCCESS;
  out->clear();
  if (why != nullptr) *why = gslsbzDnFaultText(reader.fault());
  return reader.fault() == kDnFaultNoMemory ? GSL_NO_MEMORY : GSL_INVALID_DN;
}
