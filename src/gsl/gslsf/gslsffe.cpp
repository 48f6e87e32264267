// Test of a filter tree against one entry held in memory.
//
// Values are compared in normalized form (gslsbnr.h) for the entry's DN, so
// that a term matches as the attribute's matching rule says; approximate terms
// compare phonetic codes of words (gslsfph.h); substring terms match the
// normalized value against a wildcard pattern made of the normalized pieces.
#include <cstring>

#include "korvex/gslsbnr.h"
#include "korvex/gslsbsc.h"
#include "korvex/gslsfen.h"
#include "korvex/gslsffi.h"
#include "korvex/gslsfph.h"
#include "korvex/gsluf.h"
#include "korvex/gslum.h"

namespace {

// Normalized values that fit this many bytes are normalized on the stack;
// longer ones go to a heap buffer that grows from value to value.
constexpr size_t kSubstringStackBuffer = 2000;

bool TracingFilter() { return gsluTraceOn(kTraceFilter); }

void Trace(const char* line) {
  if (TracingFilter()) gslufdDebug(nullptr, "%s", line);
}

// A heap block that is released when it goes out of scope.
class HeapBlock {
 public:
  HeapBlock() = default;
  HeapBlock(const HeapBlock&) = delete;
  HeapBlock& operator=(const HeapBlock&) = delete;
  ~HeapBlock() {
    if (data_ != nullptr) gslumfFree(nullptr, data_);
  }
  // Room for at least size bytes; the contents are not kept.  False when no
  // memory is left (the block is then empty).
  bool Reserve(size_t size) {
    if (size == 0) size = 1;
    if (size <= size_) return true;
    if (data_ != nullptr) gslumfFree(nullptr, data_);
    size_ = 0;
    data_ = static_cast<char*>(gslummMalloc(nullptr, size));
    if (data_ == nullptr) return false;
    size_ = size;
    return true;
  }
  char* data() const { return data_; }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

// A NUL-terminated text in a heap block that grows as it is appended to.
class HeapText {
 public:
  HeapText() = default;
  HeapText(const HeapText&) = delete;
  HeapText& operator=(const HeapText&) = delete;
  ~HeapText() {
    if (data_ != nullptr) gslumfFree(nullptr, data_);
  }
  // False when no memory is left (the text is then unchanged).
  bool Append(const char* text, size_t length) {
    if (length > SIZE_MAX / 2 - length_ - 1) return false;
    const size_t need = length_ + length + 1;
    if (need > capacity_) {
      const size_t grown = need > 2 * capacity_ ? need : 2 * capacity_;
      void* block = gslumrRealloc(nullptr, grown, data_, capacity_);
      if (block == nullptr) return false;
      data_ = static_cast<char*>(block);
      capacity_ = grown;
    }
    std::memcpy(data_ + length_, text, length);
    length_ += length;
    data_[length_] = '\0';
    return true;
  }
  const char* c_str() const { return data_ != nullptr ? data_ : ""; }

 private:
  char* data_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
};

// The schema check every term starts with: 0 when the type is defined for
// the entry's DN, else the lookup's status (1019).
int32_t CheckType(Backend* backend, const Entry* entry, const char* type) {
  int32_t indexed = 0;
  return static_cast<int32_t>(gslScmIsAttrIndexible(backend, entry->ndn, type, &indexed));
}

bool HasValues(const Attribute* attr) { return attr->vals != nullptr && attr->vals[0] != nullptr; }

// True when the words of assertion sound like words of value, in order.
bool WordsSoundAlike(const char* assertion, const char* value) {
  const char* word = gslfphAFirstWord(assertion);
  if (word == nullptr) return true;
  const char* from = gslfphAFirstWord(value);
  for (; word != nullptr; word = gslfphBNextWord(word)) {
    char* code = gslfphDPhonetic(word);
    if (code == nullptr) return false;
    const char* match = nullptr;
    for (const char* candidate = from; candidate != nullptr && match == nullptr;
         candidate = gslfphBNextWord(candidate)) {
      char* candidateCode = gslfphDPhonetic(candidate);
      if (candidateCode == nullptr) break;
      if (std::strcmp(code, candidateCode) == 0) match = candidate;
      gslumfFree(nullptr, candidateCode);
    }
    gslumfFree(nullptr, code);
    if (match == nullptr) return false;
    from = gslfphBNextWord(match);
  }
  return true;
}

// Builds the wildcard pattern of a substring term from its normalized pieces.
class SubstringPattern {
 public:
  SubstringPattern(Backend* backend, const char* dn, const char* type)
      : backend_(backend), dn_(dn), type_(type) {}

  // Adds one piece; a '*' goes before it when it is the first piece and
  // starBefore is asked, and after it when starAfter is.  0, a normalization
  // failure, or -1 when memory runs out.
  int32_t Add(const char* piece, bool starBefore, bool starAfter) {
    if (!scratch_.Reserve(gslsbnrNormalizedCapacity(std::strlen(piece)))) return kFilterNotHandled;
    const gslstatus rc = gslsbnrNormalize(backend_, dn_, type_, piece, scratch_.data());
    if (rc != GSL_SUCCESS) return static_cast<int32_t>(rc);
    const bool ok = (!starBefore || pieces_ > 0 || text_.Append("*", 1)) &&
                    text_.Append(scratch_.data(), std::strlen(scratch_.data())) &&
                    (!starAfter || text_.Append("*", 1));
    ++pieces_;
    return ok ? 0 : kFilterNotHandled;
  }
  bool empty() const { return pieces_ == 0; }
  const char* c_str() const { return text_.c_str(); }

 private:
  Backend* backend_;
  const char* dn_;
  const char* type_;
  HeapBlock scratch_;
  HeapText text_;
  uint32_t pieces_ = 0;
};

}  // namespace

int32_t gslffeCTestPresenceFilter(Backend* backend, Entry* entry, const char* type) {
  if (entry == nullptr || type == nullptr) return kFilterNotHandled;
  const int32_t rc = CheckType(backend, entry, type);
  if (rc != 0) return rc;
  return gslfatEAttrFind(entry->attrs, type) != nullptr ? GSL_SUCCESS : GSL_ATTR_ABSENT;
}

int32_t gslffeBTestAvaFilter(Backend* backend, Entry* entry, const Ava* ava, uint32_t kind) {
  if (entry == nullptr || ava == nullptr || ava->type == nullptr) return kFilterNotHandled;
  const int32_t rc = CheckType(backend, entry, ava->type);
  if (rc != 0) return rc;
  Attribute* attr = gslfatEAttrFind(entry->attrs, ava->type);
  if (attr == nullptr) return GSL_ATTR_ABSENT;
  if (attr->syntax == 0) attr->syntax = gslfatKAttrSyntax(attr->type);
  if (!HasValues(attr)) return GSL_NO_MATCH;
  for (berval** v = attr->vals; *v != nullptr; ++v) {
    gslstatus failure = GSL_SUCCESS;
    const int32_t order = gslfvaXValueCmp(backend, entry->dn, attr->type, *v, ava, &failure);
    if (failure != GSL_SUCCESS) return static_cast<int32_t>(failure);
    const bool satisfied = kind == FILTER_GE   ? order >= 0
                           : kind == FILTER_LE ? order <= 0
                                               : order == 0;
    if (satisfied) return GSL_SUCCESS;
  }
  return GSL_NO_MATCH;
}

int32_t gslffeDTestApproxFilter(Backend* backend, Entry* entry, const Ava* ava) {
  if (entry == nullptr || ava == nullptr || ava->type == nullptr) return kFilterNotHandled;
  const int32_t rc = CheckType(backend, entry, ava->type);
  if (rc != 0) return rc;
  const Attribute* attr = gslfatEAttrFind(entry->attrs, ava->type);
  if (attr == nullptr) return GSL_ATTR_ABSENT;
  if (!HasValues(attr)) return GSL_NO_MATCH;
  const char* assertion = ava->value.bv_val != nullptr ? ava->value.bv_val : "";
  for (berval** v = attr->vals; *v != nullptr; ++v) {
    if ((*v)->bv_val != nullptr && WordsSoundAlike(assertion, (*v)->bv_val)) return GSL_SUCCESS;
  }
  return GSL_NO_MATCH;
}

int32_t gslffeITestSubstringFilter(Backend* backend, Entry* entry, const Filter* term) {
  Trace("begin gslffeGTestSubstringFilter\n");
  if (entry == nullptr || term == nullptr || term->sub.type == nullptr) return kFilterNotHandled;
  const FilterSubstrings& sub = term->sub;
  const int32_t rc = CheckType(backend, entry, sub.type);
  if (rc != 0) return rc;
  const Attribute* attr = gslfatEAttrFind(entry->attrs, sub.type);
  if (attr == nullptr) return GSL_NO_MATCH;
  if (attr->syntax & kSyntaxFlagBinary) {
    Trace("gslffeGTestSubstringFilter bin attr\n");
    return GSL_NO_MATCH;
  }

  // Every middle piece takes part, in order: a value must hold them all.
  SubstringPattern pattern(backend, entry->dn, sub.type);
  int32_t status = 0;
  if (sub.initial != nullptr) status = pattern.Add(sub.initial, false, true);
  for (char** piece = sub.any; status == 0 && piece != nullptr && *piece != nullptr; ++piece)
    status = pattern.Add(*piece, true, true);
  if (status == 0 && sub.final != nullptr) status = pattern.Add(sub.final, true, false);
  if (status != 0) return status;

  if (!HasValues(attr))
    return pattern.empty() ? static_cast<int32_t>(GSL_NO_MATCH) : kFilterNotHandled;
  char onStack[kSubstringStackBuffer];
  HeapBlock onHeap;
  for (berval** v = attr->vals; *v != nullptr; ++v) {
    if ((*v)->bv_val == nullptr) continue;
    const size_t need = gslsbnrNormalizedCapacity(std::strlen((*v)->bv_val));
    char* out = onStack;
    if (need > sizeof onStack) {
      if (!onHeap.Reserve(need)) return kFilterNotHandled;
      out = onHeap.data();
    }
    const gslstatus nrc = gslsbnrNormalize(backend, entry->dn, attr->type, (*v)->bv_val, out);
    if (nrc != GSL_SUCCESS) return static_cast<int32_t>(nrc);
    if (gsluurmExpressionMatch(nullptr, out, pattern.c_str()) == 1) return GSL_SUCCESS;
  }
  return kFilterNotHandled;
}

int32_t gslffeETestFilterList(Backend* backend, Entry* entry, const Filter* first, uint32_t kind) {
  Trace("=> gslffeETestFilterList\n");
  int32_t result = GSL_NO_MATCH;
  for (const Filter* operand = first; operand != nullptr; operand = operand->next) {
    if (gslffeATestFilter(backend, entry, operand) == 0) {
      result = GSL_SUCCESS;
    } else if (kind == FILTER_AND) {
      Trace("<= gslffeETestFilterList 1\n");
      return GSL_NO_MATCH;
    }
  }
  if (TracingFilter()) gslufdDebug(nullptr, "<= gslffeETestFilterList %d\n", result);
  return result;
}

int32_t gslffeATestFilter(Backend* backend, Entry* entry, const Filter* filter) {
  Trace("=> gslffeATestFilter\n");
  if (entry == nullptr || filter == nullptr) return kFilterNotHandled;
  int32_t result;
  switch (filter->choice) {
    case FILTER_PRESENT:
      Trace("    PRESENT\n");
      result = gslffeCTestPresenceFilter(backend, entry, filter->type);
      break;
    case FILTER_AND:
      Trace("    AND\n");
      result = gslffeETestFilterList(backend, entry, filter->children, FILTER_AND);
      break;
    case FILTER_OR:
      Trace("    OR\n");
      result = gslffeETestFilterList(backend, entry, filter->children, FILTER_OR);
      break;
    case FILTER_NOT:
      Trace("    NOT\n");
      // A NOT of nothing is malformed: it must not turn into "matches all".
      if (filter->children == nullptr) {
        result = kFilterNotHandled;
        break;
      }
      result =
          gslffeATestFilter(backend, entry, filter->children) == 0 ? GSL_NO_MATCH : GSL_SUCCESS;
      break;
    case FILTER_EQUALITY:
      Trace("    EQUALITY\n");
      result = gslffeBTestAvaFilter(backend, entry, &filter->ava, FILTER_EQUALITY);
      break;
    case FILTER_GE:
      Trace("    GE\n");
      result = gslffeBTestAvaFilter(backend, entry, &filter->ava, FILTER_GE);
      break;
    case FILTER_LE:
      Trace("    LE\n");
      result = gslffeBTestAvaFilter(backend, entry, &filter->ava, FILTER_LE);
      break;
    case FILTER_SUBSTRINGS:
      Trace("    SUBSTRINGS\n");
      result = gslffeITestSubstringFilter(backend, entry, filter);
      break;
    case FILTER_APPROX:
      Trace("    APPROX\n");
      result = gslffeDTestApproxFilter(backend, entry, &filter->ava);
      break;
    default: {
      const int32_t choice = static_cast<int32_t>(filter->choice);
      gslufpFLog(kTraceAnyError, "    unknown filter type %d\n", {GsluArg::Num(&choice)});
      result = kFilterNotHandled;
      break;
    }
  }
  if (TracingFilter()) gslufdDebug(nullptr, "<= gslffeATestFilter %d\n", result);
  return result;
}
