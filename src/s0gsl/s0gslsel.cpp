// What an export selects (s0gslsel.h).
#include "s0gslsel.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/gsldf.h"
#include "korvex/gsldp.h"
#include "korvex/gsldr.h"
#include "korvex/gslsbsc.h"
#include "korvex/gslsfen.h"
#include "korvex/gslsffi.h"
#include "korvex/gslsfsch.h"
#include "korvex/gslum.h"
#include "s0gslcmd.h"
#include "s0gsljob.h"
#include "s0gslprog.h"

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character IsHex accepts. Or-ing 0x20 folds upper case into lower, so 'B' (0x42) becomes
// 'b' (0x62) and gives 1 + 10 = 11.
int HexValue(char c) { return IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// Folds ASCII letters only and ignores the locale, so the bytes of a UTF-8 sequence pass through
// unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

std::string Lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// An attribute description at text[at..): descr or numericoid, then
// ;options.  Returns the end, or npos.
size_t ScanDescription(std::string_view text, size_t at) {
  // The end returned may lie before the end of text. A caller that wants the whole text to be a
  // description must compare the two, as s0gslSelCheckAttrList does.
  size_t p = at;
  if (p < text.size() && IsAlpha(text[p])) {
    while (p < text.size() && (IsAlpha(text[p]) || IsDigit(text[p]) || text[p] == '-')) ++p;
  } else if (p < text.size() && IsDigit(text[p])) {
    for (;;) {
      // Each round must start on a digit, so "2.5." fails in the round after its last dot.
      if (p >= text.size() || !IsDigit(text[p])) return std::string_view::npos;
      while (p < text.size() && IsDigit(text[p])) ++p;
      if (p >= text.size() || text[p] != '.') break;
      ++p;
    }
    // A run of digits without a dot, such as "25", is not an OID.
    if (text.substr(at, p - at).find('.') == std::string_view::npos) return std::string_view::npos;
  } else {
    return std::string_view::npos;
  }
  while (p < text.size() && text[p] == ';') {
    const size_t option = ++p;
    while (p < text.size() && (IsAlpha(text[p]) || IsDigit(text[p]) || text[p] == '-')) ++p;
    // Nothing was scanned after the ';', so "cn;" and "cn;;x" are refused.
    if (p == option) return std::string_view::npos;
  }
  return p;
}

// The RFC 4515 checker.  Positions are 0-based here, 1-based in messages.
class FilterChecker {
 public:
  // items (may be null) receives the value of every item in text order.
  explicit FilterChecker(std::string_view text, std::vector<std::string_view>* items = nullptr)
      : s_(text), items_(items) {}

  // A text that starts with anything but '(' is taken as one item up to the end of the text,
  // trailing blanks included. Empty text goes to Filter, which reports the missing '('.
  bool Check() {
    SkipBlanks();
    if (pos_ < s_.size() && s_[pos_] != '(') {
      // One bare item.
      if (!Item(s_.size())) return false;
    } else if (!Filter(0)) {
      return false;
    }
    SkipBlanks();
    if (pos_ < s_.size()) return Fail(pos_, "text after the end of the filter");
    return true;
  }

  // Both accessors are meaningful only after Check has returned false.
  size_t errorAt() const { return errorAt_; }
  const char* what() const { return what_; }

 private:
  // Returning false lets a caller record the fault and leave in one statement. Callers pass that
  // false straight up, so the first fault found is the one reported.
  bool Fail(size_t at, const char* what) {
    errorAt_ = at;
    what_ = what;
    return false;
  }
  void SkipBlanks() {
    while (pos_ < s_.size() && IsBlank(s_[pos_])) ++pos_;
  }

  bool Filter(uint32_t depth) {
    // This bounds the recursion here, and with it the depth of the tree that RestoreSubstrings and
    // DecodeTree later walk recursively.
    if (depth >= kFilterNestingMax) return Fail(pos_, "filters nested too deep");
    if (pos_ >= s_.size() || s_[pos_] != '(') return Fail(pos_, "'(' expected");
    ++pos_;
    if (pos_ >= s_.size()) return Fail(pos_, "the filter ends early");
    const char c = s_[pos_];
    if (c == '&' || c == '|') {
      ++pos_;
      // Each nested call leaves pos_ just after its ')', so the loop goes on with the next '('.
      // "(&(a=1)(b=2))" counts 2 operands; "(&)" counts none and is refused.
      int operands = 0;
      for (SkipBlanks(); pos_ < s_.size() && s_[pos_] == '('; SkipBlanks(), ++operands)
        if (!Filter(depth + 1)) return false;
      if (operands == 0) return Fail(pos_, "'&' and '|' need at least one filter");
    } else if (c == '!') {
      // Exactly one operand: a second '(' after it fails the test for the closing ')' below.
      ++pos_;
      SkipBlanks();
      if (!Filter(depth + 1)) return false;
      SkipBlanks();
    } else {
      // The item ends at its ')' (an escaped one is a \29 pair).
      size_t end = pos_;
      while (end < s_.size() && s_[end] != ')') ++end;
      if (end >= s_.size()) return Fail(s_.size(), "')' expected");
      // On success Item leaves pos_ at end, which is where the ')' is expected next.
      if (!Item(end)) return false;
    }
    if (pos_ >= s_.size() || s_[pos_] != ')') return Fail(pos_, "')' expected");
    ++pos_;
    return true;
  }

  // attr op value over s_[pos_..end).
  bool Item(size_t end) {
    // Cutting the text at end keeps the scan inside this item, while starting from 0 keeps the
    // positions absolute for the messages.
    const size_t typeEnd = ScanDescription(s_.substr(0, end), pos_);
    if (typeEnd == std::string_view::npos || typeEnd == pos_)
      return Fail(pos_, "an attribute description expected");
    pos_ = typeEnd;
    if (pos_ >= end) return Fail(pos_, "'=', '~=', '>=' or '<=' expected");
    char op = '=';
    if (s_[pos_] == ':') return Fail(pos_, "extensible matches are not supported");
    // op keeps the first character of a two-character operator, and the '=' must follow it. For
    // "age>=5" op becomes '>' and pos_ moves on to the '='.
    if (s_[pos_] == '~' || s_[pos_] == '>' || s_[pos_] == '<') op = s_[pos_++];
    if (pos_ >= end || s_[pos_] != '=') return Fail(pos_, "'=', '~=', '>=' or '<=' expected");
    ++pos_;
    // The value is recorded as written, escapes included and even when empty, because
    // RestoreSubstrings counts on one item for each leaf. The views point into the checked text,
    // which must outlive them.
    if (items_ != nullptr) items_->push_back(s_.substr(pos_, end - pos_));
    bool wildcard = false, escapedStar = false;
    for (; pos_ < end; ++pos_) {
      const char c = s_[pos_];
      if (c == '(') return Fail(pos_, "'(' in a value must be written \\28");
      // Reached only for a bare item, since an enclosed one has been cut at its first ')'.
      if (c == ')') return Fail(pos_, "')' in a value must be written \\29");
      if (c == '*') {
        // A bare '*' is a wildcard only after a plain '='; with '~=', '>=' and '<=' it has to be
        // escaped.
        if (op != '=') return Fail(pos_, "'*' in this value must be written \\2a");
        wildcard = true;
        continue;
      }
      if (c != '\\') continue;
      // Both digits must lie before end, so an escape cut short by the closing parenthesis is
      // refused.
      if (pos_ + 2 >= end || !IsHex(s_[pos_ + 1]) || !IsHex(s_[pos_ + 2]))
        return Fail(pos_, "'\\' must be followed by two hexadecimal digits");
      // "\2a" gives 2 * 16 + 10 = 42, the code of '*'.
      const int byte = HexValue(s_[pos_ + 1]) * 16 + HexValue(s_[pos_ + 2]);
      // DecodeInPlace works on NUL-terminated strings, where a decoded zero byte would cut the
      // value short.
      if (byte == 0) return Fail(pos_, "a NUL byte (\\00) in a value is not supported");
      if (byte == '*') {
        if (op == '>' || op == '<') return Fail(pos_, "an escaped '*' in a >= or <= value is not supported");
        escapedStar = true;
      }
      // Skips the two digits; the loop's own step then moves to the character after them.
      pos_ += 2;
    }
    // Tested after the loop because the wildcard and the escape may come in either order, as in
    // "a*b\2a" and "\2aa*b". An escaped '*' without a wildcard passes for '=' and '~='.
    if (wildcard && escapedStar)
      return Fail(pos_, "an escaped '*' in a substring filter is not supported");
    return true;
  }

  // Only a view: the text must stay alive as long as the checker and the items taken from it.
  std::string_view s_;
  std::vector<std::string_view>* items_;
  size_t pos_ = 0;
  size_t errorAt_ = 0;
  const char* what_ = "";
};

// Decodes the \XX pairs of text in place (the result is never longer).
void DecodeInPlace(char* text, uint32_t* length) {
  // A substring filter may lack its initial or final piece, so null is accepted.
  if (text == nullptr) return;
  char* out = text;
  for (const char* p = text; *p != '\0'; ++p) {
    // The tests run left to right and stop at the terminator, so a backslash near the end never
    // leads to a read past it. Decoded bytes are not looked at again: "\5c28" becomes "\28" and
    // stays so.
    if (p[0] == '\\' && IsHex(p[1]) && IsHex(p[2])) {
      *out++ = static_cast<char>(HexValue(p[1]) * 16 + HexValue(p[2]));
      p += 2;
    } else {
      *out++ = *p;
    }
  }
  *out = '\0';
  // The stored length has to follow the shorter text: "a\28b" shrinks from 5 bytes to 3.
  if (length != nullptr) *length = static_cast<uint32_t>(out - text);
}

void LowerInPlace(char* text) {
  for (char* p = text; p != nullptr && *p != '\0'; ++p) *p = Lower(*p);
}

// The library's parser takes any value that begins with '*' for a presence
// test, so "(cn=*son)" would match every entry with a cn.  Such leaves are
// made the substring terms they are, with the library's own piece splitter.
// items holds the values of the leaves in the tree's order.
bool RestoreSubstrings(Filter* node, const std::vector<std::string_view>& items, size_t* next) {
  for (; node != nullptr; node = node->next) {
    if (node->choice == FILTER_AND || node->choice == FILTER_OR || node->choice == FILTER_NOT) {
      // Children come before the next sibling, which is the order in which the checker met the
      // items. The shared counter next carries on across the levels.
      if (!RestoreSubstrings(node->children, items, next)) return false;
      continue;
    }
    if (*next >= items.size()) return false;
    // Taken for each leaf, whether it needs work or not, to keep the counter in step with the
    // tree. The copy supplies the terminator that the splitter's C string needs.
    const std::string value(items[(*next)++]);
    // A value of just "*" is a real presence test and stays one.
    if (node->choice != FILTER_PRESENT || value == "*") continue;
    node->choice = FILTER_SUBSTRINGS;
    if (gslfsfDStr2SubVals(value.c_str(), node) != GSL_SUCCESS) return false;
    // No initial piece: as the translation and the test expect one left out.
    if (node->sub.initial != nullptr && node->sub.initial[0] == '\0') {
      // The pointer is cleared along with the memory, so that DecodeTree and the later release of
      // the tree don't touch the freed piece.
      gslumfFree(nullptr, node->sub.initial);
      node->sub.initial = nullptr;
    }
  }
  return true;
}

// Does nothing for a null tree, which s0gslSelParse relies on. It must run once only and after
// RestoreSubstrings: a second pass would decode the "\28" left by "\5c28" again.
void DecodeTree(Filter* node) {
  for (; node != nullptr; node = node->next) {
    switch (node->choice) {
      case FILTER_AND:
      case FILTER_OR:
      case FILTER_NOT:
        DecodeTree(node->children);
        break;
      case FILTER_PRESENT:
        LowerInPlace(node->type);
        break;
      case FILTER_SUBSTRINGS:
        LowerInPlace(node->sub.type);
        DecodeInPlace(node->sub.initial, nullptr);
        // any is an array of pieces that ends with a null pointer.
        for (char** a = node->sub.any; a != nullptr && *a != nullptr; ++a) DecodeInPlace(*a, nullptr);
        DecodeInPlace(node->sub.final, nullptr);
        break;
      // The remaining kinds hold one type and one value with a length, and the length is rewritten
      // together with the decoded text.
      default:
        LowerInPlace(node->ava.type);
        DecodeInPlace(node->ava.value.bv_val, &node->ava.value.bv_len);
        break;
    }
  }
}

// The filter with its parentheses.
std::string Enclosed(std::string_view text) {
  // " uid=jdoe " becomes "(uid=jdoe)". Empty or blank text becomes "()", which the checker
  // refuses.
  size_t from = 0;
  while (from < text.size() && IsBlank(text[from])) ++from;
  size_t to = text.size();
  while (to > from && IsBlank(text[to - 1])) --to;
  text = text.substr(from, to - from);
  if (!text.empty() && text.front() == '(') return std::string(text);
  return "(" + std::string(text) + ")";
}

// The operands of a top-level AND as texts; empty when the filter is not
// an AND.
std::vector<std::string> AndOperands(const std::string& text) {
  std::vector<std::string> out;
  // Relies on the form Enclosed returns, with '(' at index 0 and so the operator at index 1.
  if (text.size() < 3 || text[1] != '&') return out;
  size_t p = 2;
  while (p < text.size()) {
    while (p < text.size() && IsBlank(text[p])) ++p;
    if (p >= text.size() || text[p] != '(') break;
    // For "(&(a=1)(b=2))" the search starts at 2 and finds the ')' at 6, so end is 7 and the
    // operand is "(a=1)". After the second operand p is 12, on the outer ')', and the loop stops.
    const char* close = gslfsfEFindMatchingParen(text.c_str() + p);
    if (close == nullptr) break;
    const size_t end = static_cast<size_t>(close - text.c_str()) + 1;
    out.push_back(text.substr(p, end - p));
    p = end;
  }
  return out;
}

// Lets FilterPtr release a tree through the library's own function on every return path.
struct FilterFree {
  void operator()(Filter* f) const { gslffiDFilterFree(f); }
};
using FilterPtr = std::unique_ptr<Filter, FilterFree>;

// True when the store's translation takes the filter text for scope.
bool Translates(Backend* backend, const std::string& text, int32_t scope) {
  // A trial run: the SQL it produces is thrown away and only the status counts. A failure to parse
  // or to allocate also answers false, which sends the caller to the in-memory test.
  FilterPtr tree(s0gslSelParse(text.c_str()));
  if (tree == nullptr) return false;
  auto* scratch = static_cast<StoreConnection*>(gslumcCalloc(nullptr, 1, sizeof(StoreConnection)));
  if (scratch == nullptr) return false;
  std::vector<char> statement(kFilterSqlSize);
  // Any scope but one-level is tried as a subtree. s0gslSelBuild does not ask for a base scope.
  const int32_t sqlScope = scope == kSearchScopeOneLevel ? kFilterScopeOneLevel : kFilterScopeSubtree;
  const gslstatus st =
      gsldra_filter2Sql(scratch, backend, tree.get(), NO_ATTR_LIST, "",
                        sqlScope == kFilterScopeSubtree ? "%" : " ,", sqlScope,
                        std::span<char>(statement), 0, 0);
  gslumfFree(nullptr, scratch);
  return st == GSL_SUCCESS;
}

// One entry of an attribute list.
struct AttrSpec {
  std::string name;                  // lower case, without options
  std::vector<std::string> options;  // lower case
  // Comparing this pointer lets two names of one attribute match when the schema lookup returns
  // the same definition for both.
  const AttributeTypeDef* def;       // the schema's, or null
};

struct AttrList {
  // Tells a list that was not given from one that selects nothing: "1.1" sets given and leaves the
  // other fields empty.
  bool given = false;
  bool user = false;         // "*"
  bool operational = false;  // "+"
  std::vector<AttrSpec> names;
};

// Splits a description into its lower-case name and options.
void SplitDescription(std::string_view text, std::string* name, std::vector<std::string>* options) {
  // options is appended to, while name is overwritten. Without a ';' the whole text becomes the
  // name.
  const std::string lowered = Lowered(text);
  size_t semi = lowered.find(';');
  *name = lowered.substr(0, semi);
  while (semi != std::string::npos) {
    // In "cn;lang-de;binary" semi is 2 and next is 10, so the option is the 10 - 2 - 1 = 7
    // characters "lang-de".
    const size_t next = lowered.find(';', semi + 1);
    options->push_back(lowered.substr(semi + 1, next == std::string::npos ? std::string::npos
                                                                         : next - semi - 1));
    semi = next;
  }
}

// The items of a comma-separated list, blanks around them dropped.
std::vector<std::string_view> ListItems(std::string_view list) {
  std::vector<std::string_view> out;
  size_t from = 0;
  for (;;) {
    const size_t comma = list.find(',', from);
    std::string_view item = list.substr(from, comma == std::string_view::npos ? std::string_view::npos
                                                                               : comma - from);
    while (!item.empty() && IsBlank(item.front())) item.remove_prefix(1);
    while (!item.empty() && IsBlank(item.back())) item.remove_suffix(1);
    // Empty items are kept, so "cn,,sn" gives three and an empty list gives one;
    // s0gslSelCheckAttrList can then refuse them. The views point into the list.
    out.push_back(item);
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return out;
}

AttrList ReadList(Backend* backend, const char* text) {
  AttrList list;
  // An option that was not used leaves given false.
  if (text == nullptr) return list;
  list.given = true;
  for (std::string_view item : ListItems(text)) {
    if (item == "*") {
      list.user = true;
    } else if (item == "+") {
      // "1.1" matches none of the branches that store something, so next to other items it has no
      // effect.
      list.operational = true;
    } else if (item != "1.1") {
      AttrSpec spec;
      SplitDescription(item, &spec.name, &spec.options);
      // A name the schema does not know gets null here and is then matched by its spelling alone.
      spec.def = gslGetAttrFromSchema(backend, "", spec.name.c_str());
      list.names.push_back(std::move(spec));
    }
  }
  return list;
}

}  // namespace

// The two filters can both be set: sqlFilter then narrows what the search returns, and
// memoryFilter, which holds the whole filter, decides on each entry returned.
struct S0gslSelection {
  Backend* backend = nullptr;
  std::string sqlFilter;    // empty: every entry in scope
  FilterPtr memoryFilter;   // null: no test in memory
  AttrList attrs;
  AttrList exclude;
};

namespace {

// An attribute the schema does not define counts as a user attribute.
bool Operational(Backend* backend, const std::string& name) {
  int32_t usage = USAGE_USER_APPLICATIONS;
  // usage is only consulted after a successful lookup, so a failed one yields false.
  return gslScmGetAttrUsage(backend, "", name.c_str(), &usage) == GSL_SUCCESS &&
         usage != USAGE_USER_APPLICATIONS;
}

bool ListHas(const AttrList& list, const std::string& name, const std::vector<std::string>& options,
             const AttributeTypeDef* def, bool operational) {
  // The wildcards ignore options and names and go by the kind of the attribute alone.
  if (list.user && !operational) return true;
  if (list.operational && operational) return true;
  for (const AttrSpec& spec : list.names) {
    const bool same = spec.name == name || (spec.def != nullptr && spec.def == def);
    if (!same) continue;
    // The listed options must be a subset of those on the type. "cn;lang-de" matches
    // "cn;lang-de;binary" but not "cn", and a name listed without options matches with any.
    bool carries = true;
    for (const std::string& o : spec.options) {
      bool found = false;
      for (const std::string& have : options) found = found || have == o;
      carries = carries && found;
    }
    // A name whose options do not fit does not end the search, since a later entry for the same
    // name may fit.
    if (carries) return true;
  }
  return false;
}

}  // namespace

bool s0gslSelCheckFilter(GsluContext* ctx, const char* text) {
  // Null is checked as empty text and so refused.
  FilterChecker checker(text != nullptr ? text : "");
  if (checker.Check()) return true;
  // For "cn" the checker stops at index 2, where an operator should follow, and the message says
  // 3.
  const int32_t position = static_cast<int32_t>(checker.errorAt() + 1);
  s0gslPrintMessage(ctx, kMsgBadFilter, {GsluArg::Int32(&position), GsluArg::Text(checker.what())});
  return false;
}

bool s0gslSelCheckAttrList(GsluContext* ctx, const char* option, const char* list) {
  for (std::string_view item : ListItems(list != nullptr ? list : "")) {
    // The scan must reach the end of the item: for "cn x" it stops at 2 of 4, and the item is
    // refused.
    const bool ok = item == "*" || item == "+" || item == "1.1" ||
                    (!item.empty() && ScanDescription(item, 0) == item.size());
    if (!ok) {
      // The item is a view into the list without a terminator of its own, so the message needs a
      // copy.
      const std::string shown(item);
      s0gslPrintMessage(ctx, kMsgBadAttrList, {GsluArg::Text(option), GsluArg::Text(shown.c_str())});
      return false;
    }
  }
  return true;
}

Filter* s0gslSelParse(const char* text) {
  // text must not be null. The items point into enclosed, which therefore has to stay unchanged
  // until RestoreSubstrings is done.
  const std::string enclosed = Enclosed(text);
  std::vector<std::string_view> items;
  FilterChecker checker(enclosed, &items);
  // The check is repeated here to collect the items, and it keeps text that breaks the rules away
  // from the library's parser.
  if (!checker.Check()) return nullptr;
  Filter* tree = gslfsfAStr2Filter(enclosed.c_str());
  size_t next = 0;
  // Leaves and items must pair up exactly. If either side has some left over, values could have
  // gone to the wrong leaves, so the tree is dropped.
  if (tree != nullptr && (!RestoreSubstrings(tree, items, &next) || next != items.size())) {
    gslffiDFilterFree(tree);
    return nullptr;
  }
  // Decoding comes last because RestoreSubstrings takes its pieces from the undecoded text.
  DecodeTree(tree);
  return tree;
}

gslstatus s0gslSelBuild(GsluContext* ctx, Backend* backend, const S0gslOptions& options,
                        int32_t scope, S0gslSelection** out, S0gslFilterPlace place) {
  *out = nullptr;
  // With no option given, success comes with a null selection, which the query functions below
  // read as every entry and every attribute.
  if (options.filter == nullptr && options.attrs == nullptr && options.excludeAttrs == nullptr)
    return GSL_SUCCESS;
  auto selection = std::make_unique<S0gslSelection>();
  selection->backend = backend;
  if (options.filter != nullptr) {
    const std::string text = Enclosed(options.filter);
    // Both the whole filter and its operands are offered to the store only under this condition.
    const bool storeAnswers = place == kS0gslFilterWhereBest && scope != kSearchScopeBase;
    if (storeAnswers && Translates(backend, text, scope)) {
      selection->sqlFilter = text;
    } else {
      selection->memoryFilter.reset(s0gslSelParse(text.c_str()));
      // The options have passed the check by now, so a null tree is reported as a lack of memory.
      if (selection->memoryFilter == nullptr) {
        const int32_t none = 0;
        s0gslPrintMessage(ctx, kMsgNoMemory, {GsluArg::Int32(&none)});
        return GSL_NO_MEMORY;
      }
      // The operands of an AND that the store can answer narrow what is
      // read; the whole filter is still tested on what comes back.
      std::string narrowed;
      int taken = 0;
      if (storeAnswers) {
        for (const std::string& operand : AndOperands(text)) {
          // Leaving out an operand only widens what the search returns, and the in-memory test
          // removes the surplus. Only direct operands of the outer AND are tried.
          if (!Translates(backend, operand, scope)) continue;
          narrowed += operand;
          ++taken;
        }
      }
      // If the store takes (a=1) and (c=3) but not (b=2), narrowed is "(a=1)(c=3)" and becomes
      // "(&(a=1)(c=3))". A single operand is already a complete filter.
      if (taken > 1) narrowed = "(&" + narrowed + ")";
      // The joined text is tried again, since operands that translate singly need not do so
      // together. If it fails, sqlFilter stays empty and the search is not narrowed.
      if (taken > 0 && Translates(backend, narrowed, scope)) selection->sqlFilter = narrowed;
    }
  }
  selection->attrs = ReadList(backend, options.attrs);
  selection->exclude = ReadList(backend, options.excludeAttrs);
  *out = selection.release();
  return GSL_SUCCESS;
}

void s0gslSelFree(S0gslSelection* selection) { delete selection; }

const char* s0gslSelSqlFilter(const S0gslSelection* s) {
  // The text belongs to the selection and is valid until s0gslSelFree.
  return s != nullptr && !s->sqlFilter.empty() ? s->sqlFilter.c_str() : nullptr;
}

bool s0gslSelTestsInMemory(const S0gslSelection* s) { return s != nullptr && s->memoryFilter != nullptr; }

bool s0gslSelWantEntry(S0gslSelection* s, Entry* entry) {
  if (s == nullptr || s->memoryFilter == nullptr) return true;
  // Any status other than GSL_SUCCESS leaves the entry out.
  return gslffeATestFilter(s->backend, entry, s->memoryFilter.get()) == GSL_SUCCESS;
}

bool s0gslSelAllAttrs(const S0gslSelection* s) {
  // A list of just "1.1" counts as given, so the answer is then false.
  return s == nullptr || (!s->attrs.given && !s->exclude.given);
}

bool s0gslSelDecideAttr(const S0gslSelection* s, const char* type) {
  if (s0gslSelAllAttrs(s)) return true;
  std::string name;
  std::vector<std::string> options;
  SplitDescription(type, &name, &options);
  const AttributeTypeDef* def = gslGetAttrFromSchema(s->backend, "", name.c_str());
  const bool operational = Operational(s->backend, name);
  // Without --attrs each type starts as wanted, and the exclusions can only take away. With "*"
  // listed and "cn" excluded, "cn;lang-de" is left out, because an excluded name without options
  // covers all its variants.
  bool want = !s->attrs.given || ListHas(s->attrs, name, options, def, operational);
  if (want && s->exclude.given && ListHas(s->exclude, name, options, def, operational))
    want = false;
  return want;
}
