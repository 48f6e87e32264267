// The filter string parser and the release of filter trees.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "korvex/gslsffi.h"
#include "korvex/gsluf.h"
#include "korvex/gslum.h"

namespace {

struct FilterDeleter {
  void operator()(Filter* f) const { gslffiDFilterFree(f); }
};
using FilterPtr = std::unique_ptr<Filter, FilterDeleter>;

std::string Braced(const char* text) {
  return text == nullptr ? "-" : "{" + std::string(text) + "}";
}

// A canonical rendering of a tree: kinds by their trace names, texts in
// braces (so blanks show), a missing piece as "-".
std::string Describe(const Filter* f) {
  if (f == nullptr) return "null";
  auto list = [](const char* name, const Filter* child) {
    std::string out = name;
    out += "[";
    for (const Filter* c = child; c != nullptr; c = c->next)
      out += (c == child ? "" : ",") + Describe(c);
    return out + "]";
  };
  auto ava = [](const char* name, const Filter* t) {
    std::string out = name + Braced(t->ava.type) + Braced(t->ava.value.bv_val);
    const size_t len = t->ava.value.bv_val != nullptr ? std::strlen(t->ava.value.bv_val) : 0;
    if (t->ava.value.bv_len != len) out += "<bv_len " + std::to_string(t->ava.value.bv_len) + ">";
    return out;
  };
  switch (f->choice) {
    case FILTER_AND:
      return list("AND", f->children);
    case FILTER_OR:
      return list("OR", f->children);
    case FILTER_NOT:
      return list("NOT", f->children);
    case FILTER_EQUALITY:
      return ava("EQ", f);
    case FILTER_GE:
      return ava("GE", f);
    case FILTER_LE:
      return ava("LE", f);
    case FILTER_APPROX:
      return ava("APPROX", f);
    case FILTER_PRESENT:
      return "PRESENT" + Braced(f->type);
    case FILTER_MALFORMED:
      return ava("MALFORMED", f);
    case FILTER_SUBSTRINGS: {
      std::string out = "SUB" + Braced(f->sub.type) + Braced(f->sub.initial) + "[";
      for (char** p = f->sub.any; p != nullptr && *p != nullptr; ++p)
        out += (p == f->sub.any ? "" : ",") + Braced(*p);
      return out + "]" + Braced(f->sub.final);
    }
    default:
      return "choice " + std::to_string(f->choice);
  }
}

// Parses text in a writable buffer and checks that every byte of it,
// terminator included, is the same afterwards.
std::string Parse(const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  const std::vector<char> before = buffer;
  FilterPtr f(gslfsfAStr2Filter(buffer.data()));
  EXPECT_EQ(buffer, before) << "text changed: " << text;
  return Describe(f.get());
}

struct ParseCase {
  const char* text;
  const char* tree;
};

TEST(GslsfsfParse, Terms) {
  const ParseCase cases[] = {
      {"objectclass=*", "PRESENT{objectclass}"},
      {"(objectclass=*)", "PRESENT{objectclass}"},
      // A value that begins with '*' is presence, whatever follows.
      {"(cn=*son)", "PRESENT{cn}"},
      {"(cn=*a*b)", "PRESENT{cn}"},
      {"(cn=ab*cd*ef)", "SUB{cn}{ab}[{cd}]{ef}"},
      {"(cn=ab*)", "SUB{cn}{ab}[]-"},
      {"(cn=a**b)", "SUB{cn}{a}[{}]{b}"},
      {"(cn=a*b*c*d)", "SUB{cn}{a}[{b},{c}]{d}"},
      {"(cn=a**)", "SUB{cn}{a}[{}]-"},
      {"(sn<=M)", "LE{sn}{M}"},
      {"(sn>=M)", "GE{sn}{M}"},
      {"(cn~=jon)", "APPROX{cn}{jon}"},
      {"(a<=b=c)", "LE{a}{b=c}"},
      {"(a==b)", "EQ{a}{=b}"},
      // '<', '>' or '~' without '=' belongs to the type.
      {"(a<b=c)", "EQ{a<b}{c}"},
      {"(a~b=c)", "EQ{a~b}{c}"},
      {"(<=x)", "LE{}{x}"},
      {"(cn=)", "EQ{cn}{}"},
      {"(cn>=)", "GE{cn}{}"},
      // Nothing is trimmed.
      {"( cn = x )", "EQ{ cn }{ x }"},
      {"( cn =* )", "PRESENT{ cn }"},
      // Escapes stay as written; an escaped parenthesis does not close.
      {"(cn=a\\)b)", "EQ{cn}{a\\)b}"},
      {"(cn=a\\(b)", "EQ{cn}{a\\(b}"},
      {"(cn=a\\2ab)", "EQ{cn}{a\\2ab}"},
      // Two backslashes are a literal one: the parenthesis after them counts.
      {"(cn=a\\\\)b)", "EQ{cn}{a\\\\}"},
      // Balanced parentheses inside a value stay in it.
      {"(cn=a(b)c)", "EQ{cn}{a(b)c}"},
      // Text after the group that closes the first "(" is ignored.
      {"(a=1)(b=2)", "EQ{a}{1}"},
      {"(a=1))", "EQ{a}{1}"},
      // A term whose only '=' is its first character has no operator.
      {"(=abc)", "MALFORMED{=abc}-"},
      {"=abc", "MALFORMED{=abc}-"},
      {"(=a<b)", "MALFORMED{=a}-"},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(Parse(c.text), c.tree) << c.text;
}

TEST(GslsfsfParse, Lists) {
  const ParseCase cases[] = {
      {"(&)", "AND[]"},
      {"(|)", "OR[]"},
      {"(!)", "NOT[]"},
      {"(& \t)", "AND[]"},
      {"(&(a=1)(b=2))", "AND[EQ{a}{1},EQ{b}{2}]"},
      {"(&(a=1) (b=2))", "AND[EQ{a}{1},EQ{b}{2}]"},
      {"(&\n (a=1)\t(b=2) )", "AND[EQ{a}{1},EQ{b}{2}]"},
      {"(!(a=1))", "NOT[EQ{a}{1}]"},
      {"(!(a=1)(b=2))", "NOT[EQ{a}{1},EQ{b}{2}]"},
      {"(|(&(a=1)(!(b=2)))(c=*)(cn=x*y))",
       "OR[AND[EQ{a}{1},NOT[EQ{b}{2}]],PRESENT{c},SUB{cn}{x}[]{y}]"},
      {"(&(cn=a(b)c)(sn=x\\)))", "AND[EQ{cn}{a(b)c},EQ{sn}{x\\)}]"},
      {"(&(a=1))(garbage", "AND[EQ{a}{1}]"},
      // A one-character element: only "=" makes a (malformed) term.
      {"(&=)", "AND[MALFORMED{=}-]"},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(Parse(c.text), c.tree) << c.text;
}

TEST(GslsfsfParse, Failures) {
  const char* cases[] = {
      "",
      "cn",
      "(cn)",
      "(cn=abc",
      "((a=1)",
      "(&(a=1)",
      "(&(a=1)(b=2)",
      "(cn=a\\)",
      // List elements must be in parentheses.
      "(&a=1)",
      "(&(a=1)b=2)",
      "(|(a=1)\\(b=2))",
      // An element that fails fails the whole parse.
      "(&(a=1)(b))",
      "(!(cn))",
      "))))",
  };
  for (const char* text : cases) EXPECT_EQ(Parse(text), "null") << text;
  EXPECT_EQ(gslfsfAStr2Filter(nullptr), nullptr);
}

TEST(GslsfsfParse, MultibyteCharactersAreNeverSplit) {
  const ParseCase cases[] = {
      {"(cn=J\xC3\xBCrgen*)", "SUB{cn}{J\xC3\xBCrgen}[]-"},
      {"(sn=\xE8\xA1\xA8*\xE8\xA1\xA8*\xF0\x9F\x98\x80)",
       "SUB{sn}{\xE8\xA1\xA8}[{\xE8\xA1\xA8}]{\xF0\x9F\x98\x80}"},
      // Full-width look-alikes of '(', '*', '=' and ')' are ordinary characters.
      {"(cn=\xEF\xBC\x88x\xEF\xBC\x8A\xEF\xBC\x9D\xEF\xBC\x89)",
       "EQ{cn}{\xEF\xBC\x88x\xEF\xBC\x8A\xEF\xBC\x9D\xEF\xBC\x89}"},
      {"\xEF\xBC\x88"
       "cn\xEF\xBC\x9Dx\xEF\xBC\x89",
       "null"},
      // A broken sequence never swallows the special character after it.
      {"(cn=\xE2)", "EQ{cn}{\xE2}"},
      {"(cn=\xE2\x80)", "EQ{cn}{\xE2\x80}"},
      {"(cn=\xF0\x9F*)", "SUB{cn}{\xF0\x9F}[]-"},
      {"(\xC3(cn=x))", "EQ{\xC3(cn}{x)}"},
  };
  for (const ParseCase& c : cases) EXPECT_EQ(Parse(c.text), c.tree) << c.text;
}

std::string Nested(uint32_t levels, const std::string& prefix, const std::string& inner) {
  std::string text;
  for (uint32_t i = 0; i < levels; ++i) text += prefix;
  text += inner;
  text.append(levels, ')');
  return text;
}

uint32_t Depth(const Filter* f) {
  uint32_t depth = 1;
  while (f->choice == FILTER_AND || f->choice == FILTER_NOT) {
    f = f->children;
    ++depth;
  }
  return depth;
}

TEST(GslsfsfParse, NestingIsBounded) {
  // The root group counts as one level, the term group as another.
  const std::string deepest = Nested(kFilterNestingMax - 1, "(&", "(cn=x)");
  std::vector<char> buffer(deepest.begin(), deepest.end());
  buffer.push_back('\0');
  FilterPtr f(gslfsfAStr2Filter(buffer.data()));
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Depth(f.get()), kFilterNestingMax);

  EXPECT_EQ(Parse(Nested(kFilterNestingMax, "(&", "(cn=x)")), "null");
  EXPECT_EQ(Parse(Nested(5000, "(!", "(cn=x)")), "null");
  EXPECT_EQ(Parse(std::string(100000, '(')), "null");
  EXPECT_EQ(Parse("(&" + std::string(100000, '(')), "null");
  EXPECT_EQ(Parse(std::string(100000, ')')), "null");
}

TEST(GslsfsfParse, LongAndWideTexts) {
  const std::string big(1 << 20, 'x');
  std::vector<char> buffer;
  auto parse = [&buffer](const std::string& text) {
    buffer.assign(text.begin(), text.end());
    buffer.push_back('\0');
    return FilterPtr(gslfsfAStr2Filter(buffer.data()));
  };

  FilterPtr eq = parse("(cn=" + big + ")");
  ASSERT_NE(eq, nullptr);
  EXPECT_EQ(eq->choice, FILTER_EQUALITY);
  EXPECT_EQ(eq->ava.value.bv_len, big.size());

  // Deep and long at once: the scan for the closing parenthesis is not
  // repeated at every level.
  FilterPtr deep = parse(Nested(200, "(&", "(cn=" + big + "*)"));
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(Depth(deep.get()), 201u);

  std::string wide = "(|";
  for (int i = 0; i < 20000; ++i) wide += "(a=1) ";
  FilterPtr any = parse(wide + ")");
  ASSERT_NE(any, nullptr);
  uint32_t count = 0;
  for (const Filter* c = any->children; c != nullptr; c = c->next) ++count;
  EXPECT_EQ(count, 20000u);

  EXPECT_EQ(parse("(cn=" + big), nullptr);
}

TEST(GslsfsfParts, FindMatchingParen) {
  struct Case {
    const char* text;
    int at;  // offset of the result, -1 for null
  } cases[] = {
      {"(a(b)c)d", 6}, {"(a\\)b)", 5}, {"(a\\\\)b)", 4}, {"abc", 0},    {"\\(", 0},
      {"(ab", -1},     {"", -1},       {")(", 1},        {"(\xC3)", 2},
  };
  for (const Case& c : cases) {
    const char* r = gslfsfEFindMatchingParen(c.text);
    EXPECT_EQ(r == nullptr ? -1 : static_cast<int>(r - c.text), c.at) << c.text;
  }
  EXPECT_EQ(gslfsfEFindMatchingParen(nullptr), nullptr);
}

TEST(GslsfsfParts, ListSimpleAndSubValues) {
  FilterPtr list(gslfsfBStr2List(" (a=1)(b>=2) ", FILTER_OR));
  EXPECT_EQ(Describe(list.get()), "OR[EQ{a}{1},GE{b}{2}]");
  FilterPtr empty(gslfsfBStr2List("", FILTER_NOT));
  EXPECT_EQ(Describe(empty.get()), "NOT[]");
  EXPECT_EQ(gslfsfBStr2List("a=1", FILTER_AND), nullptr);

  FilterPtr simple(gslfsfCStr2Simple("cn=ab*"));
  EXPECT_EQ(Describe(simple.get()), "SUB{cn}{ab}[]-");
  EXPECT_EQ(gslfsfCStr2Simple("(cn)"), nullptr);

  // Called directly, an initial '*' gives an empty initial piece.
  auto* node = static_cast<Filter*>(gslumcCalloc(nullptr, 1, sizeof(Filter)));
  ASSERT_NE(node, nullptr);
  node->choice = FILTER_SUBSTRINGS;
  FilterPtr owner(node);
  EXPECT_EQ(gslfsfDStr2SubVals("*mid*", node), GSL_SUCCESS);
  EXPECT_EQ(Describe(node), "SUB-{}[{mid}]-");
}

TEST(GslsfsfParse, TracesEachStep) {
  const uint32_t saved = ldap_debug;
  ldap_debug = kTraceFilter;
  testing::internal::CaptureStderr();
  FilterPtr f(gslfsfAStr2Filter("(&(cn=a*)(!(sn=b)))"));
  const std::string trace = testing::internal::GetCapturedStderr();
  ldap_debug = saved;
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(trace,
            "gslfsfAStr2Filter \"(&(cn=a*)(!(sn=b)))\"\n"
            "gslfsfAStr2Filter: AND\n"
            "gslfsfBStr2List \"(cn=a*)(!(sn=b))\"\n"
            "gslfsfAStr2Filter \"(cn=a*)\"\n"
            "gslfsfAStr2Filter: simple\n"
            "gslfsfCStr2Simple \"cn=a*\"\n"
            "gslfsfAStr2Filter \"(!(sn=b))\"\n"
            "put_filter: NOT\n"
            "gslfsfBStr2List \"(sn=b)\"\n"
            "gslfsfAStr2Filter \"(sn=b)\"\n"
            "gslfsfAStr2Filter: simple\n"
            "gslfsfCStr2Simple \"sn=b\"\n");

  ldap_debug = 0;
  testing::internal::CaptureStderr();
  FilterPtr quiet(gslfsfAStr2Filter("(|(a=1))"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ldap_debug = saved;
}

TEST(GslsfsfFree, UnknownKindsAndNull) {
  gslffiDFilterFree(nullptr);
  const uint32_t saved = ldap_debug;
  ldap_debug = 0x1;
  testing::internal::CaptureStderr();
  // The malformed term releases its type (the sanitizer build would report
  // a leak otherwise).
  gslffiDFilterFree(gslfsfAStr2Filter("(=x)"));
  auto* odd = static_cast<Filter*>(gslumcCalloc(nullptr, 1, sizeof(Filter)));
  ASSERT_NE(odd, nullptr);
  odd->choice = 0x99;
  gslffiDFilterFree(odd);
  const std::string trace = testing::internal::GetCapturedStderr();
  ldap_debug = saved;
  EXPECT_EQ(trace, "unknown filter type 0\nunknown filter type 153\n");
}

}  // namespace
