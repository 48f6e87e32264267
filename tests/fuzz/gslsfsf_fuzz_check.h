// The properties every parse must keep, whatever the input: shared by the
// libFuzzer target and by the random-input test that stands in for it where
// clang is not installed.
//
// For one input (any bytes; the parser reads up to the first NUL):
//   - the text, held in a heap block of exactly its size plus the NUL (so
//     the sanitizers catch a read past it), is the same afterwards;
//   - a tree is well formed: known kinds, the fields of each kind set, value
//     lengths equal to their copies, every string a copy (never a pointer
//     into the text), nesting within kFilterNestingMax;
//   - the tree is released completely (the leak checker sees the rest);
//   - the matching-parenthesis scan, the list parser, the word functions,
//     the phonetic code and the wildcard matcher stay inside the text.
#ifndef KORVEX_TESTS_FUZZ_GSLSFSF_FUZZ_CHECK_H_
#define KORVEX_TESTS_FUZZ_GSLSFSF_FUZZ_CHECK_H_

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "korvex/gslsffi.h"
#include "korvex/gslsfph.h"
#include "korvex/gslum.h"
#include "korvex/gslus.h"

namespace korvex_fuzz {

class FilterParseCheck {
 public:
  // Runs every check on data[0..size); false with *problem set on the first
  // property that does not hold.
  bool Run(const uint8_t* data, size_t size, std::string* problem) {
    problem_ = problem;
    text_ = static_cast<char*>(std::malloc(size + 1));
    copy_ = static_cast<char*>(std::malloc(size + 1));
    if (text_ == nullptr || copy_ == nullptr) return Cleanup(true);
    if (size > 0) std::memcpy(text_, data, size);
    text_[size] = '\0';
    std::memcpy(copy_, text_, size + 1);
    size_ = size;
    length_ = std::strlen(text_);

    Filter* tree = gslfsfAStr2Filter(text_);
    bool ok = Unchanged("gslfsfAStr2Filter") && (tree == nullptr || Node(tree, 1));
    gslffiDFilterFree(tree);

    if (ok) {
      Filter* list = gslfsfBStr2List(text_, FILTER_OR);
      ok = Unchanged("gslfsfBStr2List") && (list == nullptr || Node(list, 0));
      gslffiDFilterFree(list);
    }
    if (ok) {
      const char* close = gslfsfEFindMatchingParen(text_);
      ok = close == nullptr || Inside(close, "gslfsfEFindMatchingParen");
    }
    if (ok) ok = Words();
    if (ok) ok = Wildcards();
    return Cleanup(ok);
  }

 private:
  bool Fail(const std::string& what) {
    if (problem_ != nullptr) *problem_ = what;
    return false;
  }
  bool Cleanup(bool ok) {
    std::free(text_);
    std::free(copy_);
    text_ = copy_ = nullptr;
    return ok;
  }
  bool Unchanged(const char* who) {
    return std::memcmp(text_, copy_, size_ + 1) == 0 ? true
                                                     : Fail(std::string(who) + " changed the text");
  }
  bool Inside(const char* p, const char* who) {
    return (p >= text_ && p < text_ + length_) ? true : Fail(std::string(who) + " left the text");
  }
  // A string of the tree: present, and a copy of its own.
  bool Owned(const char* s, const char* what) {
    if (s == nullptr) return Fail(std::string("missing ") + what);
    if (s >= text_ && s <= text_ + size_) return Fail(std::string(what) + " points into the text");
    return true;
  }

  bool Node(const Filter* f, uint32_t depth) {
    if (depth > kFilterNestingMax) return Fail("nesting beyond kFilterNestingMax");
    switch (f->choice) {
      case FILTER_AND:
      case FILTER_OR:
      case FILTER_NOT:
        for (const Filter* c = f->children; c != nullptr; c = c->next)
          if (!Node(c, depth + 1)) return false;
        return true;
      case FILTER_PRESENT:
        return Owned(f->type, "type");
      case FILTER_EQUALITY:
      case FILTER_GE:
      case FILTER_LE:
      case FILTER_APPROX:
        if (!Owned(f->ava.type, "type") || !Owned(f->ava.value.bv_val, "value")) return false;
        return std::strlen(f->ava.value.bv_val) == f->ava.value.bv_len ? true
                                                                       : Fail("bv_len is wrong");
      case FILTER_MALFORMED:
        return Owned(f->ava.type, "type") &&
               (f->ava.value.bv_len == 0 ? true : Fail("malformed term with a value"));
      case FILTER_SUBSTRINGS:
        if (!Owned(f->sub.type, "type") || !Owned(f->sub.initial, "initial")) return false;
        if (f->sub.initial[0] == '\0') return Fail("parsed substring term with empty initial");
        for (char** p = f->sub.any; p != nullptr && *p != nullptr; ++p)
          if (!Owned(*p, "any piece")) return false;
        return f->sub.final == nullptr || Owned(f->sub.final, "final");
      default:
        return Fail("unknown kind " + std::to_string(f->choice));
    }
  }

  bool Words() {
    // Every word start lies inside the text and after the previous one.
    const char* previous = nullptr;
    for (const char* w = gslfphAFirstWord(text_); w != nullptr; w = gslfphBNextWord(w)) {
      if (!Inside(w, "word functions")) return false;
      if (previous != nullptr && w <= previous) return Fail("gslfphBNextWord did not advance");
      previous = w;
      char* code = gslfphDPhonetic(w);
      if (code == nullptr) return Fail("gslfphDPhonetic gave null");
      const bool ok = std::strlen(code) <= kPhoneticCodeMax;
      gslumfFree(nullptr, code);
      if (!ok) return Fail("phonetic code too long");
    }
    return true;
  }

  bool Wildcards() {
    // Text and pattern from the two halves of the input; a text always
    // matches itself and "*".
    const size_t half = length_ / 2;
    std::string first(text_, half), second(text_ + half, length_ - half);
    (void)gsluurmExpressionMatch(nullptr, first.c_str(), second.c_str());
    if (first.find('*') == std::string::npos &&
        gsluurmExpressionMatch(nullptr, first.c_str(), first.c_str()) != 1)
      return Fail("a text without '*' does not match itself");
    if (gsluurmExpressionMatch(nullptr, text_, "*") != 1) return Fail("\"*\" does not match");
    return Unchanged("the word functions");
  }

  std::string* problem_ = nullptr;
  char* text_ = nullptr;
  char* copy_ = nullptr;
  size_t size_ = 0;
  size_t length_ = 0;
};

}  // namespace korvex_fuzz

#endif  // KORVEX_TESTS_FUZZ_GSLSFSF_FUZZ_CHECK_H_
