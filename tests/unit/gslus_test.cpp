// Strings of the internal character set.
#include "korvex/gslus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "korvex/gslum.h"

namespace {

std::vector<std::string> Tokens(const char* s, const char* delimiters, uint32_t* count) {
  std::vector<std::string> out;
  GsluToken* list = gslusistokenize(nullptr, s, delimiters, count);
  for (GsluToken* t = list; t != nullptr; t = t->next) out.emplace_back(t->token);
  gslusTokenListFree(nullptr, list);
  return out;
}

}  // namespace

TEST(Strings, BoundedCopyAppendAndFormat) {
  char buf[8];
  EXPECT_EQ(gslusspStrcpy(nullptr, buf, "abcdefg"), GSL_SUCCESS);
  EXPECT_STREQ(buf, "abcdefg");
  EXPECT_EQ(gslusspStrcpy(nullptr, buf, "abcdefgh"), GSL_BAD_ARGUMENT);  // no room for the NUL
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(gslusspStrcpy(nullptr, nullptr, 8, "a"), GSL_BAD_ARGUMENT);
  EXPECT_EQ(gslusspStrcpy(nullptr, buf, nullptr), GSL_BAD_ARGUMENT);

  gslusspStrcpy(nullptr, buf, "ab");
  EXPECT_EQ(gslusscStrcat(nullptr, buf, "cde"), GSL_SUCCESS);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(gslusscStrcat(nullptr, buf, "fgh"), GSL_BAD_ARGUMENT);
  EXPECT_STREQ(buf, "abcde");  // unchanged on refusal
  EXPECT_EQ(gslusscStrcat(nullptr, buf, nullptr), GSL_BAD_ARGUMENT);

  const int32_t id = 2001;
  EXPECT_EQ(gsluspSprintf(nullptr, buf, "%d:%s", {GsluArg::Int32(&id), GsluArg::Text("x")}),
            GSL_SUCCESS);
  EXPECT_STREQ(buf, "2001:x");
  EXPECT_EQ(gsluspSprintf(nullptr, buf, "%d:%s", {GsluArg::Int32(&id), GsluArg::Text("xyz")}),
            GSL_PLATFORM_FAILED);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(gsluspSprintf(nullptr, buf, "%d", {GsluArg::Text("x")}), GSL_PLATFORM_FAILED);
  EXPECT_EQ(gsluspSprintf(nullptr, nullptr, 8, "x"), GSL_BAD_ARGUMENT);
  EXPECT_EQ(gsluspSprintf(nullptr, buf, nullptr), GSL_BAD_ARGUMENT);
}

TEST(Strings, TextBuilderRefusesWhatDoesNotFit) {
  char buf[8];
  GsluTextBuilder b(buf);
  b.Add("abc").AddDecimal(-12).Add('x');
  EXPECT_TRUE(b.ok());
  EXPECT_STREQ(buf, "abc-12x");  // seven bytes and the NUL: full
  b.Add("");
  EXPECT_TRUE(b.ok());
  b.Add('y');
  EXPECT_FALSE(b.ok());  // never cut: the text is gone
  EXPECT_STREQ(buf, "");
  b.Add("z");
  EXPECT_FALSE(b.ok());
  EXPECT_STREQ(b.c_str(), "");

  // Continuing a text appends to it; a buffer without a NUL is refused.
  std::memcpy(buf, "ab", 3);
  GsluTextBuilder more = GsluTextBuilder::Continuing(buf);
  EXPECT_EQ(more.Add("cd").view(), "abcd");
  std::memset(buf, 'q', sizeof buf);
  EXPECT_FALSE(GsluTextBuilder::Continuing(buf).Add("").ok());
  EXPECT_EQ(buf[0], 'q');
  EXPECT_FALSE(GsluTextBuilder(std::span<char>()).ok());

  char digits[24];
  EXPECT_EQ(GsluTextBuilder(digits).AddDecimal(INT64_MIN).view(), "-9223372036854775808");
  EXPECT_EQ(GsluTextBuilder(digits).AddDecimal(0).view(), "0");
}

TEST(Strings, CopiesKeepWholeCharacters) {
  char out[8] = "#######";
  EXPECT_EQ(gslussnStrncpy(nullptr, out, "a\xC3\xA9z", 2), GSL_SUCCESS);
  EXPECT_EQ(std::string(out, 3), "a##");  // the e-acute would be cut: not copied, no terminator
  EXPECT_EQ(gslussnStrncpy(nullptr, out, "a\xC3\xA9z", 3), GSL_SUCCESS);
  EXPECT_EQ(std::string(out, 4), "a\xC3\xA9#");
  EXPECT_EQ(gslussnStrncpy(nullptr, out, "ab", 6), GSL_SUCCESS);  // stops at the source's end
  EXPECT_EQ(std::string(out, 3), "ab\xA9");
  EXPECT_EQ(gslussnStrncpy(nullptr, nullptr, "a", 1), GSL_BAD_ARGUMENT);

  char* dup = gslussdStrdup(nullptr, "cn=x");
  ASSERT_NE(dup, nullptr);
  EXPECT_STREQ(dup, "cn=x");
  gslumfFree(nullptr, dup);
  EXPECT_EQ(gslussdStrdup(nullptr, nullptr), nullptr);

  struct Case {
    const char* in;
    const char* lower;
  };
  for (const Case& c : {Case{"ObjectClass", "objectclass"},
                        {"\xC3\x89" "COLE", "\xC3\xA9" "cole"},
                        {"", ""}}) {
    char* low = gslussiStrcasedup(nullptr, c.in);
    ASSERT_NE(low, nullptr);
    EXPECT_STREQ(low, c.lower);
    gslumfFree(nullptr, low);
  }
  EXPECT_EQ(gslussiStrcasedup(nullptr, nullptr), nullptr);
  EXPECT_EQ(gslusslStrlen(nullptr, nullptr), 0u);
  EXPECT_EQ(gslusslStrlen(nullptr, "\xC3\xA9"), 2u);
}

TEST(Strings, ComparisonsAndTheirNullRules) {
  struct Case {
    const char* a;
    const char* b;
    int exact, nocase;
  };
  const Case cases[] = {
      {"CN", "cn", -1, 0},
      {nullptr, nullptr, 0, 0},
      {nullptr, "cn", 1, 1},
      {"cn", nullptr, 1, 1},
      {"a", "b", -1, -1},
      {"\xC3\x89", "\xC3\xA9", -1, 0},
      {"b", "A", 1, 1},
  };
  auto sign = [](int r) { return r < 0 ? -1 : (r > 0 ? 1 : 0); };
  for (const Case& c : cases) {
    EXPECT_EQ(sign(gsluscmStrcmp(nullptr, c.a, c.b)), c.exact) << (c.a ? c.a : "null");
    EXPECT_EQ(sign(gslusicStrcasecmp(nullptr, c.a, c.b)), c.nocase) << (c.a ? c.a : "null");
  }
  EXPECT_EQ(gslusicStrncasecmp(nullptr, "objectClass=x", "OBJECTCLASS=y", 12), 0);
  EXPECT_NE(gslusicStrncasecmp(nullptr, "objectClass=x", "OBJECTCLASS=y", 13), 0);
  EXPECT_EQ(gslusicStrncasecmp(nullptr, nullptr, nullptr, 3), 0);
  EXPECT_EQ(gslusicStrncasecmp(nullptr, "a", nullptr, 3), 1);
}

TEST(Strings, SearchesAndClassTestsOnWholeCharacters) {
  const char* dn = "cn=J\xC3\xA9r\xC3\xB4me,o=x";
  EXPECT_EQ(gslusstStrChr(nullptr, dn, ','), dn + 11);
  EXPECT_EQ(gslusstStrChr(nullptr, dn, 0x100 + ','), dn + 11);  // only the low byte counts
  EXPECT_EQ(gslusstStrChr(nullptr, dn, 0xA9), nullptr);        // inside the e-acute
  EXPECT_EQ(gslusstStrChr(nullptr, nullptr, ','), nullptr);
  EXPECT_EQ(gslusstStrStr(nullptr, dn, "o=x"), dn + 12);
  EXPECT_EQ(gslusstStrStr(nullptr, dn, ""), dn);
  const char* empty = "";
  EXPECT_EQ(gslusstStrStr(nullptr, empty, ""), empty);
  EXPECT_EQ(gslusstStrStr(nullptr, dn, "\xA9r"), nullptr);

  EXPECT_NE(gslusibIsAlpha(nullptr, "\xC3\xA9"), 0);
  EXPECT_EQ(gslusibIsAlpha(nullptr, "1"), 0);
  EXPECT_NE(gslusibIsDigit(nullptr, "7"), 0);
  EXPECT_NE(gslusibIsPunct(nullptr, ";"), 0);
  EXPECT_NE(gslusibIsSpace(nullptr, "\xC2\xA0"), 0);  // no-break space
  EXPECT_EQ(gslusibIsSpace(nullptr, ""), 0);
  EXPECT_EQ(gslusibIsSpace(nullptr, nullptr), 0);
  EXPECT_NE(gslusicIsEqual(nullptr, "=x", '='), 0);
  EXPECT_EQ(gslusicIsEqual(nullptr, "\xC3\xA9", 0xC3), 0);  // a lead byte is not a character

  EXPECT_EQ(gslusicIsatoi(nullptr, " 250"), 250);
  EXPECT_EQ(gslusicIsatoi(nullptr, "-3k"), -3);
  EXPECT_EQ(gslusicIsatoi(nullptr, nullptr), 0);
}

TEST(Strings, Tokenizer) {
  struct Case {
    const char* text;
    const char* delimiters;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"a,,b", ",", {"a", "", "b"}},
      {"a,", ",", {"a", ""}},
      {",", ",", {"", ""}},
      {"one", ",", {"one"}},
      {"a b\tc", " \t", {"a", "b", "c"}},
      {"x\xC2\xB7y", "\xC2\xB7", {"x", "y"}},            // a multibyte delimiter
      {"\xC3\xA9,\xC3\xA8", ",", {"\xC3\xA9", "\xC3\xA8"}},
      {"\xC3\xA9\xC2\xB7", "\xC2\xA9", {"\xC3\xA9\xC2\xB7"}},  // bytes of a delimiter inside characters
      {"a,b", "", {"a,b"}},
  };
  for (const Case& c : cases) {
    uint32_t count = 99;
    EXPECT_EQ(Tokens(c.text, c.delimiters, &count), c.tokens) << c.text;
    EXPECT_EQ(count, c.tokens.size());
  }
  uint32_t count = 99;
  EXPECT_EQ(gslusistokenize(nullptr, "", ",", &count), nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(gslusistokenize(nullptr, nullptr, ",", &count), nullptr);
}
