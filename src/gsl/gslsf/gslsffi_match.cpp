// Test of a filter tree against one entry held in memory.
//
// Values are compared in normalized form (gslsbnr.h) for the entry's DN, so
// that a term matches as the attribute's matching rule says; approximate terms
// compare phonetic codes of words (gslsfph.h); substring terms match the
// normalized value against a wildcard pattern made of the normalized pieces.
#include <cstring>

#include "gsl/gsles/gsles_scratch.h"
#include "korvex/gslsbnr.h"
#include "korvex/gslsbsc.h"
#include "korvex/gslsfen.h"
#include "korvex/gslsffi.h"
#include "korvex/gslsfph.h"
#include "korvex/gsluf.h"
#include "korvex/gslus.h"
#include "korvex/gslum.h"

namespace {

// Pieces, patterns and normalized values that fit this many bytes are kept on
// the stack; longer ones go to heap buffers that grow as needed (and, for the
// values, are reused from value to value).
constexpr size_t kSubstringStackBuffer = 2000;

bool TracingFilter() { return gsluTraceOn(kTraceFilter); }

void Trace(const char* line) {
  if (TracingFilter()) gslufdDebug(nullptr, "%s", line);
}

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
// The pattern is sized to what the pieces need, so no piece is ever cut.
class SubstringPattern {
 public:
  SubstringPattern(Backend* backend, const char* dn, const char* type)
      : backend_(backend), dn_(dn), type_(type) {
    text_[0] = '\0';
  }

  // Adds one piece; a '*' goes before it when it is the first piece and
  // starBefore is asked, and after it when starAfter is.  0, a normalization
  // failure, or -1 when memory runs out.
  int32_t Add(const char* piece, bool starBefore, bool starAfter) {
    if (!piece_.Reserve(gslsbnrNormalizedCapacity(std::strlen(piece)))) return kFilterNotHandled;
    const gslstatus rc = gslsbnrNormalize(backend_, dn_, type_, piece, piece_.data());
    if (rc != GSL_SUCCESS) return static_cast<int32_t>(rc);
    const bool lead = starBefore && pieces_ == 0;
    const size_t n = std::strlen(piece_.data());
    const size_t need = length_ + n + 3;  // two stars at most and the NUL
    if (need > text_.capacity() &&
        !text_.Reserve(need > 2 * text_.capacity() ? need : 2 * text_.capacity(), length_))
      return kFilterNotHandled;
    if (lead) text_[length_++] = '*';
    std::memcpy(text_.data() + length_, piece_.data(), n);
    length_ += n;
    if (starAfter) text_[length_++] = '*';
    text_[length_] = '\0';
    ++pieces_;
    return 0;
  }
  bool empty() const { return pieces_ == 0; }
  const char* c_str() const { return text_.data(); }

 private:
  Backend* backend_;
  const char* dn_;
  const char* type_;
  GslScratch<char, kSubstringStackBuffer> piece_;
  GslScratch<char, kSubstringStackBuffer> text_;
  size_t length_ = 0;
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
  GslScratch<char, kSubstringStackBuffer> normalized;
  for (berval** v = attr->vals; *v != nullptr; ++v) {
    if ((*v)->bv_val == nullptr) continue;
    if (!normalized.Reserve(gslsbnrNormalizedCapacity(std::strlen((*v)->bv_val))))
      return kFilterNotHandled;
    const gslstatus nrc =
        gslsbnrNormalize(backend, entry->dn, attr->type, (*v)->bv_val, normalized.data());
    if (nrc != GSL_SUCCESS) return static_cast<int32_t>(nrc);
    if (gsluurmExpressionMatch(nullptr, normalized.data(), pattern.c_str()) == 1)
      return GSL_SUCCESS;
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
