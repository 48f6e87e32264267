// The simple and the access-control line tokenizers.
#include "korvex/gslsfcf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Tokens = std::vector<std::string>;

// A line in a heap buffer of exactly its size (so the sanitizer build sees
// any read past the line) and the token array the line splitters fill.
struct SplitResult {
  gslstatus status;
  Tokens tokens;
};

template <typename Split>
SplitResult SplitWith(Split split, const std::string& text) {
  std::vector<char> line(text.begin(), text.end());
  line.push_back('\0');
  std::vector<char*> array(kConfigTokenArraySize, reinterpret_cast<char*>(0x1));
  int32_t count = -1;
  SplitResult r{split(line.data(), &count, array.data()), {}};
  EXPECT_GE(count, 0);
  EXPECT_LE(count, kConfigMaxTokens);
  for (int32_t i = 0; i < count; ++i) {
    // Every token lies inside the line.
    EXPECT_GE(array[i], line.data());
    EXPECT_LT(array[i], line.data() + line.size());
    r.tokens.emplace_back(array[i]);
  }
  EXPECT_EQ(array[count], nullptr) << "the array ends with a null pointer";
  return r;
}

SplitResult Simple(const std::string& text) { return SplitWith(gslfcfBFpParseLine, text); }
SplitResult Acl(const std::string& text) { return SplitWith(gslfcfVFpParseLine, text); }

// One line and the tokens it must give (with status 0).
struct TokenCase {
  const char* line;
  Tokens tokens;
};

template <size_t N>
void ExpectTokens(SplitResult (*split)(const std::string&), const TokenCase (&cases)[N]) {
  for (const TokenCase& c : cases) {
    const SplitResult r = split(c.line);
    EXPECT_EQ(r.status, GSL_SUCCESS) << c.line;
    EXPECT_EQ(r.tokens, c.tokens) << c.line;
  }
}

std::string Repeat(const std::string& word, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += word + " ";
  return s;
}

TEST(SimpleTokenizer, TokenForms) {
  const TokenCase cases[] = {
      {"( 2.5.4.3 NAME 'cn' )", {"(", "2.5.4.3", "NAME", "cn", ")"}},
      {"DESC 'a quoted value' X", {"DESC", "a quoted value", "X"}},
      {"a\"b c\"d", {"ab cd"}},                 // quotes inside a word
      {"a\\'b c'd", {"ab cd"}},                 // a backslash does not protect the quote
      {"x\\ y", {"x", "y"}},                    // nor a separator
      {"'one \"shared\" flag'", {"one shared flag"}},  // " and ' toggle the same flag
      {"'unclosed value", {"unclosed value"}},  // no error
      {"'' x", {"", "x"}},                      // an empty quoted value is a token
      {"a\tb  \t c", {"a", "b", "c"}},
      {"  lead and trail  ", {"lead", "and", "trail"}},
      {"NAME 'caf\xc3\xa9 \xc3\xbc' \xe4\xb8\xad", {"NAME", "caf\xc3\xa9 \xc3\xbc", "\xe4\xb8\xad"}},
      {"", {}},
      {" \t  ", {}},
  };
  ExpectTokens(Simple, cases);
}

TEST(SimpleTokenizer, ContinuesFromThePositionAndEndsWithNull) {
  char line[] = "alpha  'b c'";
  char* position = nullptr;
  char* t1 = gslfcfCStrtokQuote(line, " \t", &position);
  ASSERT_NE(t1, nullptr);
  EXPECT_STREQ(t1, "alpha");
  char* t2 = gslfcfCStrtokQuote(nullptr, " \t", &position);
  ASSERT_NE(t2, nullptr);
  EXPECT_STREQ(t2, "b c");
  EXPECT_EQ(gslfcfCStrtokQuote(nullptr, " \t", &position), nullptr);
  EXPECT_EQ(gslfcfCStrtokQuote(nullptr, " \t", &position), nullptr);
  EXPECT_STREQ(t1, "alpha");  // earlier tokens are untouched by later calls
}

TEST(SimpleTokenizer, AtMost512Tokens) {
  const SplitResult full = Simple(Repeat("x", kConfigMaxTokens));
  EXPECT_EQ(full.status, GSL_SUCCESS);
  EXPECT_EQ(full.tokens.size(), static_cast<size_t>(kConfigMaxTokens));

  const SplitResult over = Simple(Repeat("x", kConfigMaxTokens + 1));
  EXPECT_EQ(over.status, GSL_GENERAL_FAILURE);
  EXPECT_EQ(over.tokens.size(), static_cast<size_t>(kConfigMaxTokens));
}

TEST(SimpleTokenizer, NullArguments) {
  char* tokens[kConfigTokenArraySize];
  int32_t count = 7;
  EXPECT_EQ(gslfcfBFpParseLine(nullptr, &count, tokens), GSL_SUCCESS);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(tokens[0], nullptr);
  char line[] = "a";
  EXPECT_EQ(gslfcfBFpParseLine(line, nullptr, tokens), GSL_BAD_ARGUMENT);
  EXPECT_EQ(gslfcfBFpParseLine(line, &count, nullptr), GSL_BAD_ARGUMENT);
}

TEST(AclTokenizer, TokenFormsOfTheDirectiveKeywords) {
  const TokenCase cases[] = {
      {"attr=(cn, sn)", {"attr=cn,sn"}},
      {"attr!=(userPassword)", {"attr!=userPassword"}},
      {"filter=(&(objectclass=person)(ou=x))", {"filter=(&(objectclass=person)(ou=x))"}},
      {"dnattr=(manager)", {"dnattr=manager"}},
      {"dn='cn=admin, o=acme'", {"dn=cn=admin, o=acme"}},
      {"group = 'cn=g1,o=acme'", {"group=cn=g1,o=acme"}},
      {"(read, write)", {"read,write"}},
      {"filter=(cn=John Smith)", {"filter=(cn=JohnSmith)"}},  // blanks in a filter go
      {"dn=\"cn=x\"", {"dn=cn=x"}},
      {"dn='cn=x'", {"dn=cn=x"}},
      {"dn=' cn=x'", {"dn=cn=x"}},              // blanks after an opening quote go
      {"bindmode='sim ple'", {"bindmode=simple"}},  // and inside a bindmode value
      {"'abc'  def", {"abcdef"}},               // a closed quote runs into the next word
      {"ATTR=(cn)", {"ATTR=cn"}},               // keywords ignore case
      {"dn='cn=J\xc3\xbcrgen'", {"dn=cn=J\xc3\xbcrgen"}},
      {"access to attr=(cn) by group='cn=g,o=x' (read) by * (none)",
       {"access", "to", "attr=cn", "by", "group=cn=g,o=x", "read", "by", "*", "none"}},
      {"filter=(cn=x) by", {"filter=(cn=x)", "by"}},
      {"", {}},
      {"   \t ", {}},
  };
  ExpectTokens(Acl, cases);
}

TEST(AclTokenizer, SyntaxErrors) {
  const char* const cases[] = {
      "dn=cn=x",               // a dn value must be quoted
      "group=cn=g",
      "filter=(cn='x')",       // quote inside parentheses
      "attr=((cn))",           // nesting outside a filter
      "(a(b))",
      "attr=cn",               // a plain character after attr outside parentheses
      "groups",                // the word switches to group mode, then fails
      "dnax",                  // dn mode, then a plain character
      "read!",                 // '!' outside attr and filter
      "attr==(cn)",
      ")",                     // unbalanced
      "attr=(cn",              // unclosed parenthesis at the end of the line
      "dn='cn=x",              // unclosed quote at the end of the line
      "'a(b'",                 // parenthesis inside quotes
  };
  for (const char* line : cases) {
    const SplitResult r = Acl(line);
    EXPECT_EQ(r.status, GSL_ACL_ERROR) << line;
    EXPECT_TRUE(r.tokens.empty()) << line;
  }
}

TEST(AclTokenizer, TokensBeforeAnErrorAreKept) {
  const SplitResult r = Acl("access to dn=cn=x by * (read)");
  EXPECT_EQ(r.status, GSL_ACL_ERROR);
  EXPECT_EQ(r.tokens, (Tokens{"access", "to"}));
}

TEST(AclTokenizer, StatusIsResetByEveryCall) {
  char bad[] = "dn=x";
  char* position = nullptr;
  gslstatus status = GSL_SUCCESS;
  EXPECT_EQ(gslfcfUStrtokQuote(bad, " \t", &status, &position), nullptr);
  EXPECT_EQ(status, GSL_ACL_ERROR);
  char good[] = "(read)";
  position = nullptr;
  char* t = gslfcfUStrtokQuote(good, " \t", &status, &position);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(status, GSL_SUCCESS);
  EXPECT_STREQ(t, "read");
  EXPECT_EQ(gslfcfUStrtokQuote(nullptr, " \t", &status, &position), nullptr);
  EXPECT_EQ(status, GSL_SUCCESS);
}

TEST(AclTokenizer, AtMost512Tokens) {
  EXPECT_EQ(Acl(Repeat("by", kConfigMaxTokens)).status, GSL_SUCCESS);
  const SplitResult over = Acl(Repeat("by", kConfigMaxTokens + 1));
  EXPECT_EQ(over.status, GSL_GENERAL_FAILURE);
  EXPECT_EQ(over.tokens.size(), static_cast<size_t>(kConfigMaxTokens));
}

}  // namespace
