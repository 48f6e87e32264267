// Words of a text and their phonetic codes.
#include "korvex/gslsfph.h"

#include <gtest/gtest.h>

#include <string>

#include "korvex/gslum.h"

namespace {

std::string Code(const char* word) {
  char* code = gslfphDPhonetic(word);
  EXPECT_NE(code, nullptr);
  if (code == nullptr) return "<null>";
  std::string out(code);
  gslumfFree(nullptr, code);
  return out;
}

struct CodeCase {
  const char* word;
  const char* code;
};

TEST(GslsfphPhonetic, KnownWords) {
  const CodeCase cases[] = {
      {"Smith", "SM0"},  {"Thomas", "0MS"}, {"Knight", "NFT"},   {"Wright", "RFT"},
      {"White", "WT"},   {"Xavier", "SFR"}, {"Maxwell", "MKSL"}, {"Box", "KS"},
      {"Exact", "EKSK"}, {"Lamb", "LM"},    {"Robert", "RRT"},   {"Cherry", "XR"},
      {"Chris", "KRS"},  {"Church", "XRX"}, {"Science", "SNS"},  {"Cecil", "SSL"},
      {"Dodge", "TJ"},   {"Judge", "JJ"},   {"George", "GRG"},   {"Agnes", "AKNS"},
      {"Signed", "SNT"}, {"Hugh", "HF"},    {"Stephen", "STFN"}, {"Steven", "STFN"},
      {"aeon", "EN"},    {"Quick", "KK"},   {"5th", ""},
  };
  for (const CodeCase& c : cases) EXPECT_EQ(Code(c.word), c.code) << c.word;
}

TEST(GslsfphPhonetic, WordLimitsAndCase) {
  const CodeCase cases[] = {
      {"SMITH", "SM0"},
      {"smith", "SM0"},
      {"sMiTh", "SM0"},
      // The blank ends the word: only "Mac" is coded.
      {"MacIntosh", "MSNT"},
      {"Mac Intosh", "MK"},
      // Digits and punctuation end the word too.
      {"Smith, John", "SM0"},
      {"Smith2", "SM0"},
      // A non-ASCII character ends the letters taken.
      {"M\xC3\xBCller", "M"},
      {"\xC3\x89mile", ""},
      // Letters after the fourth code character change nothing.
      {"Smithson", "SM0S"},
      {"Smithsonian", "SM0S"},
      // A final X leaves its S for the position after the last letter.
      {"Fox", "FKS"},
      {"", ""},
  };
  for (const CodeCase& c : cases) EXPECT_EQ(Code(c.word), c.code) << c.word;
  EXPECT_EQ(Code(nullptr), "");
}

TEST(GslsfphPhonetic, OnlyTheFirst31LettersCount) {
  // The 31st letter is a B: last in the buffer it is written; were the word
  // not cut there, the A and T after it would make it silent and add a T.
  const std::string first31 = "O" + std::string(29, 'U') + "B";
  ASSERT_EQ(first31.size(), kPhoneticWordMax);
  EXPECT_EQ(Code(first31.c_str()), "OB");
  EXPECT_EQ(Code((first31 + "AT").c_str()), "OB");
  EXPECT_EQ(Code("OUBAT"), "OT");
}

TEST(GslsfphWords, FirstWord) {
  const char* text = "  \t,12 hello world";
  EXPECT_EQ(gslfphAFirstWord(text), text + 7);
  EXPECT_EQ(gslfphAFirstWord("word"), std::string("word"));
  EXPECT_EQ(gslfphAFirstWord(nullptr), nullptr);
  EXPECT_EQ(gslfphAFirstWord(""), nullptr);
  EXPECT_EQ(gslfphAFirstWord("  12 -- 3.4 !"), nullptr);
  // A text that starts with a byte of 128 or more has no word at all.
  EXPECT_EQ(gslfphAFirstWord("\xC3\xA9"
                             "cole Smith"),
            nullptr);
  // Further on, a non-ASCII letter starts a word like any other.
  const char* later =
      " \xC3\xA9"
      "cole";
  EXPECT_EQ(gslfphAFirstWord(later), later + 1);
}

TEST(GslsfphWords, NextWord) {
  const char* text = "John  Q. Public";
  const char* w1 = gslfphAFirstWord(text);
  const char* w2 = gslfphBNextWord(w1);
  const char* w3 = gslfphBNextWord(w2);
  EXPECT_EQ(w1, text);
  EXPECT_EQ(w2, text + 6);
  EXPECT_EQ(w3, text + 9);
  EXPECT_EQ(gslfphBNextWord(w3), nullptr);  // the last word
  EXPECT_EQ(gslfphBNextWord(nullptr), nullptr);

  // Digits, punctuation and non-ASCII breaks (an em dash, a no-break space)
  // separate words; the characters are never split.
  const char* dashed = "John\xE2\x80\x94Smith";
  EXPECT_EQ(gslfphBNextWord(dashed), dashed + 7);
  const char* nbsp = "John\xC2\xA0Smith";
  EXPECT_EQ(gslfphBNextWord(nbsp), nbsp + 6);
  const char* digits = "a1b";
  EXPECT_EQ(gslfphBNextWord(digits), digits + 2);
  // A word that starts with a byte of 128 or more has nothing after it.
  EXPECT_EQ(gslfphBNextWord("\xC3\xA9"
                            "cole Smith"),
            nullptr);
  EXPECT_EQ(gslfphBNextWord("trailing  "), nullptr);
}

}  // namespace
