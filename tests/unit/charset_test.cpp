// Character-set service: names, language handles, cursors, classes, case,
// text operations and conversion.
#include "platform/charset.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

const CharsetInfo* Set(const char* name) {
  const CharsetInfo* cs = charsetByName(name);
  EXPECT_NE(cs, nullptr) << name;
  return cs;
}

// Widths of the characters of text[0..length) in cs.
std::vector<uint32_t> Widths(const CharsetInfo* cs, const std::string& text,
                             size_t length = kCharsetToNul) {
  std::vector<uint32_t> w;
  CharsetCursor c;
  for (charsetCursorOpen(&c, text.c_str(), length, cs); !charsetAtEnd(c); charsetAdvance(&c))
    w.push_back(c.width);
  return w;
}

std::string Convert(const CharsetInfo* to, const std::string& in, const CharsetInfo* from,
                    CharsetConvertStatus* status, size_t capacity = 256) {
  std::string out(capacity, '\0');
  size_t n = 99;
  *status = charsetConvert(out.data(), capacity, to, in.data(), in.size(), from, &n);
  if (*status != kCharsetConverted) {
    EXPECT_EQ(n, 0u);
  }
  return out.substr(0, n);
}

std::string Lower(const CharsetInfo* cs, const std::string& in) {
  std::string out(in.size() + 1, '\0');
  const size_t n = charsetCaseCopy(cs, out.data(), out.size(), in.c_str(), in.size(), kCharsetLower);
  EXPECT_NE(n, kCharsetNoRoom);
  return out.substr(0, n);
}

}  // namespace

TEST(CharsetNames, ClientNamesResolveAndUnknownNamesFail) {
  for (const char* name : {"UTF8", "AL32UTF8", "US7ASCII", "WE8ISO8859P1", "WE8ISO8859P15",
                           "WE8MSWIN1252", "EE8ISO8859P2", "CL8MSWIN1251", "JA16SJIS", "JA16EUC",
                           "ZHS16GBK", "ZHT16BIG5", "KO16MSWIN949"})
    EXPECT_NE(charsetByName(name), nullptr) << name;
  EXPECT_EQ(charsetByName("we8iso8859p1"), charsetByName("WE8ISO8859P1"));
  EXPECT_EQ(charsetByName("WE8ISO8859"), nullptr);
  EXPECT_EQ(charsetByName("WE8ISO8859P1X"), nullptr);
  EXPECT_EQ(charsetByName(""), nullptr);
  EXPECT_EQ(charsetByName("ISO-8859-1"), nullptr);  // ICU's names are not client names
  EXPECT_EQ(charsetByName("UTF8")->encodingId, charsetByName("AL32UTF8")->encodingId);
  ASSERT_NE(charsetStart(), nullptr);
  EXPECT_EQ(charsetStart(), charsetStart());
}

TEST(CharsetLanguage, SettingsParse) {
  struct Case {
    const char* setting;
    CharsetLanguageStatus status;
    const char* text;  // charsetLanguageText of the handle, or the problem
  };
  const std::string longName(70, 'L');
  const Case cases[] = {
      {"AMERICAN_AMERICA.WE8ISO8859P1", kCharsetLanguageOk, "AMERICAN_AMERICA.WE8ISO8859P1"},
      {".UTF8", kCharsetLanguageOk, "AMERICAN_AMERICA.UTF8"},
      {".al32utf8", kCharsetLanguageOk, "AMERICAN_AMERICA.AL32UTF8"},
      {"FRENCH.WE8MSWIN1252", kCharsetLanguageOk, "FRENCH_AMERICA.WE8MSWIN1252"},
      {"SIMPLIFIED CHINESE_CHINA.ZHS16GBK", kCharsetLanguageOk, "SIMPLIFIED CHINESE_CHINA.ZHS16GBK"},
      {"AMERICAN_AMERICA", kCharsetLanguageAbsent, ""},
      {"AMERICAN_AMERICA.", kCharsetLanguageAbsent, ""},
      {"", kCharsetLanguageAbsent, ""},
      {"AMERICAN_AMERICA.NOSUCHSET", kCharsetLanguageUnknownCharset, "NOSUCHSET"},
      {"X.BAD\x1b[31m", kCharsetLanguageUnknownCharset, "BAD?[31m"},
  };
  for (const Case& c : cases) {
    CharsetLanguage h{};
    std::string problem;
    ASSERT_EQ(charsetLanguageFromName(c.setting, &h, &problem), c.status) << c.setting;
    if (c.status == kCharsetLanguageOk) {
      char text[kCharsetItemMax * 3];
      charsetLanguageText(h, text, sizeof text);
      EXPECT_STREQ(text, c.text);
    } else if (c.status == kCharsetLanguageUnknownCharset) {
      EXPECT_EQ(problem, c.text);
    }
  }
  CharsetLanguage h{};
  EXPECT_EQ(charsetLanguageFromName(longName + "_X.UTF8", &h), kCharsetLanguageMalformed);
}

TEST(CharsetLanguage, EqualityModifyAndText) {
  CharsetLanguage utf8{}, al32{}, latin{};
  ASSERT_EQ(charsetLanguageFromName("AMERICAN_AMERICA.UTF8", &utf8), kCharsetLanguageOk);
  ASSERT_EQ(charsetLanguageFromName("AMERICAN_AMERICA.AL32UTF8", &al32), kCharsetLanguageOk);
  ASSERT_EQ(charsetLanguageFromName("AMERICAN_AMERICA.WE8ISO8859P1", &latin), kCharsetLanguageOk);
  EXPECT_TRUE(charsetLanguagesEqual(utf8, al32));
  EXPECT_FALSE(charsetLanguagesEqual(utf8, latin));
  CharsetLanguage other = utf8;
  std::strcpy(other.territory, "GERMANY");
  EXPECT_FALSE(charsetLanguagesEqual(utf8, other));

  CharsetLanguage h = utf8;
  EXPECT_TRUE(charsetSetCharacterSet(&h, ".JA16SJIS"));
  EXPECT_STREQ(h.charset->name, "JA16SJIS");
  EXPECT_TRUE(charsetSetCharacterSet(&h, "GERMAN_GERMANY.WE8MSWIN1252"));
  EXPECT_STREQ(h.charset->name, "WE8MSWIN1252");
  EXPECT_STREQ(h.language, "AMERICAN");  // only the character set changes
  EXPECT_TRUE(charsetSetCharacterSet(&h, "utf8"));
  EXPECT_FALSE(charsetSetCharacterSet(&h, ".NOSUCHSET"));
  EXPECT_STREQ(h.charset->name, "UTF8");

  char small[8];
  EXPECT_EQ(charsetLanguageText(utf8, small, sizeof small), 7u);
  EXPECT_STREQ(small, "AMERICA");
}

TEST(CharsetCursor, Utf8WidthsAndCodePoints) {
  // a, e-acute, euro sign, a four-byte emoji.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(Widths(charsetUtf8(), text), (std::vector<uint32_t>{1, 2, 3, 4}));
  CharsetCursor c;
  charsetCursorOpen(&c, text.c_str(), kCharsetToNul, nullptr);
  std::vector<int32_t> cps;
  for (; !charsetAtEnd(c); charsetAdvance(&c)) cps.push_back(charsetCodePoint(c));
  EXPECT_EQ(cps, (std::vector<int32_t>{'a', 0xE9, 0x20AC, 0x1F600}));
}

TEST(CharsetCursor, IllFormedUtf8IsOneByteAtATime) {
  struct Case {
    std::string text;
    std::vector<uint32_t> widths;
  };
  const Case cases[] = {
      {"\x80z", {1, 1}},                    // stray continuation byte
      {"\xC3z", {1, 1}},                    // lead byte without its continuation
      {"\xC0\xAF", {1, 1}},                 // overlong '/'
      {"\xE0\x80\xAF", {1, 1, 1}},          // overlong
      {"\xED\xA0\x80", {1, 1, 1}},          // surrogate half
      {"\xF4\x90\x80\x80", {1, 1, 1, 1}},   // beyond U+10FFFF
      {"\xE2\x82", {1, 1}},                 // truncated at the NUL
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Widths(charsetUtf8(), c.text), c.widths) << c.text;
    CharsetCursor cur;
    charsetCursorOpen(&cur, c.text.c_str(), kCharsetToNul, nullptr);
    EXPECT_FALSE(charsetIsAlpha(cur) || charsetIsSpace(cur) || charsetIsPunct(cur) ||
                 charsetIsPrint(cur));
  }
  // With a byte length the text ends at the limit, not at a NUL: a character
  // cut by the limit is not read past it.
  const std::string e = "\xC3\xA9";
  EXPECT_EQ(Widths(charsetUtf8(), e, 1), (std::vector<uint32_t>{1}));
  EXPECT_EQ(Widths(charsetUtf8(), std::string("a\0b", 3), 3), (std::vector<uint32_t>{1, 1, 1}));
}

TEST(CharsetCursor, MultibyteTrailBytesAreNeverAsciiCharacters) {
  const CharsetInfo* sjis = Set("JA16SJIS");
  // "hyou" in Shift_JIS is 0x95 0x5C: its trail byte is the code of '\'.
  const std::string hyou = "\x95\x5C";
  EXPECT_EQ(Widths(sjis, hyou + "\\A\xB1"), (std::vector<uint32_t>{2, 1, 1, 1}));
  CharsetCursor c;
  charsetCursorOpen(&c, hyou.c_str(), kCharsetToNul, sjis);
  EXPECT_FALSE(charsetIs(c, '\\'));
  EXPECT_FALSE(charsetIsSingleByte(c));
  EXPECT_EQ(charsetCodePoint(c), 0x8868);
  EXPECT_EQ(charsetFindChar(sjis, hyou.c_str(), '\\'), nullptr);
  EXPECT_EQ(charsetFindChar(charsetUtf8(), "\xC3\xA9", 0xA9), nullptr);
  EXPECT_EQ(Widths(Set("JA16EUC"), "\x8F\xB0\xA1\x8E\xB1z"), (std::vector<uint32_t>{3, 2, 1}));
  EXPECT_EQ(Widths(Set("ZHS16GBK"), "\x81"), (std::vector<uint32_t>{1}));  // lone lead byte
}

TEST(CharsetClasses, AsciiAndWholeCharacters) {
  struct Case {
    const char* set;
    std::string ch;
    uint8_t classes;
  };
  const uint8_t S = kCharClassSpace, D = kCharClassDigit, P = kCharClassPunct,
                A = kCharClassAlpha, R = kCharClassPrint;
  const Case cases[] = {
      {"UTF8", " ", S | R},
      {"UTF8", "\t", S},
      {"UTF8", "7", D | R},
      {"UTF8", "=", P | R},
      {"UTF8", "q", A | R},
      {"UTF8", "\x7F", 0},
      {"UTF8", "\xC3\xA9", A | R},             // e-acute
      {"UTF8", "\xD9\xA3", D | R},             // Arabic-Indic digit three
      {"UTF8", "\xC2\xA0", S | R},             // no-break space
      {"UTF8", "\xE3\x80\x80", S | R},         // ideographic space
      {"UTF8", "\xC2\xAB", P | R},             // left guillemet
      {"UTF8", "\xE2\x82\xAC", P | R},         // euro sign (a symbol)
      {"UTF8", "\xE6\x97\xA5", A | R},         // CJK ideograph
      {"WE8ISO8859P1", "\xE9", A | R},         // e-acute in Latin-1
      {"WE8ISO8859P1", "\xA0", S | R},
      {"JA16SJIS", "\x82\x60", A | R},         // full-width A
      {"US7ASCII", "\xE9", 0},                 // not a character of the set
  };
  for (const Case& c : cases) {
    CharsetCursor cur;
    charsetCursorOpen(&cur, c.ch.c_str(), kCharsetToNul, Set(c.set));
    ASSERT_EQ(cur.width, c.ch.size()) << c.set << " " << c.ch;
    for (uint8_t bit : {S, D, P, A, R})
      EXPECT_EQ(charsetHasClass(cur, bit), (c.classes & bit) != 0)
          << c.set << " " << c.ch << " class bit " << int(bit);
    EXPECT_EQ(charsetIsAlnum(cur), (c.classes & (A | D)) != 0);
  }
}

TEST(CharsetCase, LowerCaseWholeCharactersNeverLonger) {
  const CharsetInfo* u = charsetUtf8();
  EXPECT_EQ(Lower(u, "ObjectClass"), "objectclass");
  EXPECT_EQ(Lower(u, "\xC3\x80\xC3\x89\xC3\x8E-X"), "\xC3\xA0\xC3\xA9\xC3\xAE-x");  // À É Î
  EXPECT_EQ(Lower(u, "\xD0\x9F\xD0\xA0"), "\xD0\xBF\xD1\x80");                          // П Р
  EXPECT_EQ(Lower(u, "\xC4\xB0"), "i");               // capital I with dot: shorter
  EXPECT_EQ(Lower(u, "\xC8\xBA"), "\xC8\xBA");        // U+023A would need three bytes
  EXPECT_EQ(Lower(u, "a\x80Z"), "a\x80z");            // ill-formed bytes pass unchanged
  EXPECT_EQ(Lower(Set("WE8ISO8859P1"), "\xC9T\xC9"), "\xE9t\xE9");
  EXPECT_EQ(Lower(Set("JA16SJIS"), "\x82\x60"), "\x82\x81");  // full-width A to a
  char tiny[3];
  EXPECT_EQ(charsetCaseCopy(u, tiny, sizeof tiny, "abc", 3, kCharsetLower), kCharsetNoRoom);
  EXPECT_STREQ(tiny, "");

  char up[16];
  charsetCaseCopy(u, up, sizeof up, "\xC3\xA9t\xC3\xA9", kCharsetToNul, kCharsetUpper);
  EXPECT_STREQ(up, "\xC3\x89T\xC3\x89");
}

TEST(CharsetText, Compare) {
  struct Case {
    const char* a;
    const char* b;
    size_t n;
    bool ignoreCase;
    int expected;
  };
  const Case cases[] = {
      {"cn", "cn", kCharsetToNul, false, 0},
      {"CN", "cn", kCharsetToNul, false, -1},
      {"CN", "cn", kCharsetToNul, true, 0},
      {"\xC3\x89" "COLE", "\xC3\xA9" "cole", kCharsetToNul, true, 0},
      {"abc", "abd", kCharsetToNul, true, -1},
      {"abd", "abc", kCharsetToNul, false, 1},
      {"ab", "abc", kCharsetToNul, true, -1},
      {"z", "\xC3\xA9", kCharsetToNul, false, -1},  // code-point order
      {"abcX", "ABCy", 3, true, 0},
      {"a\xC3\xA9", "a\xC3\xA8", 2, false, 1},      // a character that begins within n counts
      {"", "", kCharsetToNul, true, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(charsetCompare(charsetUtf8(), c.a, c.b, c.n, c.ignoreCase), c.expected)
        << c.a << " " << c.b << " n=" << c.n;
}

TEST(CharsetText, FindPrefixIntegerHex) {
  const CharsetInfo* u = charsetUtf8();
  const char* text = "cn=J\xC3\xA9r\xC3\xB4me,o=x";
  EXPECT_EQ(charsetFindChar(u, text, ','), text + 11);
  EXPECT_EQ(charsetFindChar(u, text, 0), text + std::strlen(text));
  EXPECT_EQ(charsetFindText(u, text, "\xC3\xB4me"), text + 7);
  EXPECT_EQ(charsetFindText(u, text, ""), text);
  EXPECT_EQ(charsetFindText(u, text, "\xB4me"), nullptr);  // not a whole character
  EXPECT_EQ(charsetFindText(u, text, "o=y"), nullptr);

  EXPECT_EQ(charsetWholePrefix(u, "a\xC3\xA9z", 2), 1u);
  EXPECT_EQ(charsetWholePrefix(u, "a\xC3\xA9z", 3), 3u);
  EXPECT_EQ(charsetWholePrefix(u, "ab", 10), 2u);

  struct IntCase {
    const char* text;
    int32_t value;
  };
  for (const IntCase& c : {IntCase{"42", 42}, {"  -17x", -17}, {"+5", 5}, {"", 0}, {"abc", 0},
                           {"2147483647", INT32_MAX}, {"2147483648", INT32_MAX},
                           {"-2147483648", INT32_MIN}, {"-99999999999", INT32_MIN},
                           {"\t\n 8", 8}})
    EXPECT_EQ(charsetToInteger(c.text), c.value) << c.text;

  char hex[7];
  const unsigned char bytes[] = {0x00, 0xAB, 0xFF};
  EXPECT_EQ(charsetToHex(bytes, 3, hex, sizeof hex), 6u);
  EXPECT_STREQ(hex, "00ABFF");
  EXPECT_EQ(charsetToHex(bytes, 3, hex, 6), kCharsetNoRoom);
}

TEST(CharsetConvert, ClientSetsRoundTrip) {
  struct Case {
    const char* set;
    std::string utf8;
    std::string client;
  };
  const Case cases[] = {
      {"WE8ISO8859P1", "Gr\xC3\xBC\xC3\x9F" "e", "Gr\xFC\xDF" "e"},
      {"WE8ISO8859P1", "caf\xC3\xA9", "caf\xE9"},
      {"WE8ISO8859P15", "\xE2\x82\xAC", "\xA4"},
      {"WE8MSWIN1252", "\xE2\x82\xAC 5", "\x80 5"},
      {"WE8MSWIN1252", "\xE2\x80\x9Cq\xE2\x80\x9D", "\x93q\x94"},
      {"EE8ISO8859P2", "\xC5\x81\xC3\xB3" "d\xC5\xBA", "\xA3\xF3" "d\xBC"},
      {"CL8MSWIN1251", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xCF\xF0\xE8\xE2\xE5\xF2"},
      {"JA16SJIS", "\xE6\x97\xA5\xE6\x9C\xAC", "\x93\xFA\x96\x7B"},
      {"JA16SJIS", "\xEF\xBD\xB1", "\xB1"},               // half-width katakana
      {"JA16SJIS", "\xE8\xA1\xA8", "\x95\x5C"},
      {"JA16EUC", "\xE6\x97\xA5\xE6\x9C\xAC", "\xC6\xFC\xCB\xDC"},
      {"ZHS16GBK", "\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},
      {"ZHT16BIG5", "\xE4\xB8\xAD\xE6\x96\x87", "\xA4\xA4\xA4\xE5"},
      {"KO16MSWIN949", "\xED\x95\x9C\xEA\xB5\xAD", "\xC7\xD1\xB1\xB9"},
      {"US7ASCII", "plain", "plain"},
      {"AL32UTF8", "\xC3\xA9", "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    CharsetConvertStatus st;
    EXPECT_EQ(Convert(Set(c.set), c.utf8, charsetUtf8(), &st), c.client) << c.set << " " << c.utf8;
    EXPECT_EQ(st, kCharsetConverted);
    EXPECT_EQ(Convert(charsetUtf8(), c.client, Set(c.set), &st), c.utf8) << c.set << " back";
    EXPECT_EQ(st, kCharsetConverted);
  }
  // A vendor table that moves control codes still round-trips them.
  CharsetConvertStatus st;
  const std::string del = Convert(Set("JA16SJIS"), "a\x7F", charsetUtf8(), &st);
  EXPECT_EQ(Convert(charsetUtf8(), del, Set("JA16SJIS"), &st), "a\x7F");
}

TEST(CharsetConvert, NothingIsReplacedOrCut) {
  struct Case {
    const char* to;
    const char* from;
    std::string text;
    CharsetConvertStatus status;
  };
  const Case cases[] = {
      {"WE8ISO8859P1", "UTF8", "\xE2\x82\xAC", kCharsetIllFormed},  // euro has no Latin-1 byte
      {"US7ASCII", "UTF8", "caf\xC3\xA9", kCharsetIllFormed},
      {"WE8ISO8859P1", "UTF8", "ab\xC3", kCharsetIllFormed},        // truncated UTF-8
      {"WE8ISO8859P1", "UTF8", "\x80", kCharsetIllFormed},          // stray continuation
      {"UTF8", "JA16SJIS", "\x93", kCharsetIllFormed},              // lone lead byte
      {"UTF8", "US7ASCII", "\xE9", kCharsetIllFormed},
      {"UTF8", "WE8ISO8859P1", "\xE9\xE9\xE9", kCharsetTargetFull},  // 6 bytes into 5
      {"WE8ISO8859P1", "UTF8", "", kCharsetConverted},
  };
  for (const Case& c : cases) {
    CharsetConvertStatus st;
    Convert(Set(c.to), c.text, Set(c.from), &st, c.status == kCharsetTargetFull ? 5 : 64);
    EXPECT_EQ(st, c.status) << c.to << " <- " << c.from << " " << c.text;
  }
}

TEST(CharsetConvert, ConcurrentThreadsKeepTheirOwnConverters) {
  const CharsetInfo* sjis = Set("JA16SJIS");
  const CharsetInfo* latin = Set("WE8ISO8859P1");
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        CharsetConvertStatus st;
        const bool odd = (i + t) % 2 == 1;
        const std::string out = odd ? Convert(sjis, "\xE6\x97\xA5\xE6\x9C\xAC", charsetUtf8(), &st)
                                    : Convert(latin, "caf\xC3\xA9", charsetUtf8(), &st);
        if (st != kCharsetConverted || out != (odd ? "\x93\xFA\x96\x7B" : "caf\xE9")) ++failures[t];
        CharsetCursor c;
        charsetCursorOpen(&c, "\x82\x60", kCharsetToNul, sjis);
        if (!charsetIsAlpha(c)) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}
