// Character-set conversion between the context's language handles, and the
// input character set of -E.
#include "korvex/gsluu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "korvex/gslum.h"
#include "unit/runtime_test_context.h"

namespace {

// Keeps NLS_LANG as the test found it.
class NlsLang : public testing::Test {
 protected:
  void SetUp() override {
    const char* v = std::getenv("NLS_LANG");
    had_ = v != nullptr;
    if (had_) saved_ = v;
  }
  void TearDown() override {
    if (had_) setenv("NLS_LANG", saved_.c_str(), 1);
    else unsetenv("NLS_LANG");
  }
  static std::string Env() {
    const char* v = std::getenv("NLS_LANG");
    return v != nullptr ? v : "<unset>";
  }

 private:
  bool had_ = false;
  std::string saved_;
};

std::string ConvertInputCopy(GsluContext* ctx, std::string text, gslstatus* status) {
  char* out = reinterpret_cast<char*>(1);
  uint32_t length = 99;
  *status = gsluuciConvertInput(ctx, text.data(), static_cast<uint32_t>(text.size()), &out, &length);
  if (*status != GSL_SUCCESS) {
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(length, 0u);
    return "";
  }
  EXPECT_EQ(out[length], '\0');  // a NUL follows the converted bytes
  std::string result(out, length);
  gslumfFree(ctx, out);
  return result;
}

}  // namespace

TEST(Conversion, InputAndOutputToANewBuffer) {
  TestContext t(".WE8ISO8859P1", ".JA16SJIS");
  gslstatus st;
  EXPECT_EQ(ConvertInputCopy(t.get(), "Gr\xFC\xDF" "e", &st), "Gr\xC3\xBC\xC3\x9F" "e");
  EXPECT_EQ(st, GSL_SUCCESS);
  EXPECT_EQ(ConvertInputCopy(t.get(), "", &st), "");
  EXPECT_EQ(st, GSL_SUCCESS);

  std::string jp = "\xE6\x97\xA5\xE6\x9C\xAC";  // "nihon" in UTF-8
  char* out = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(gsluucoConvertOutput(t.get(), jp.data(), 6, &out, &length), GSL_SUCCESS);
  EXPECT_EQ(std::string(out, length), "\x93\xFA\x96\x7B");
  gslumfFree(nullptr, out);

  std::string bad = "ab\xC3";  // truncated UTF-8
  EXPECT_EQ(gsluucoConvertOutput(t.get(), bad.data(), 3, &out, &length), GSL_BAD_ARGUMENT);
  EXPECT_EQ(length, 0u);
  std::string euro = "\xE2\x82\xAC";  // SJIS has no euro sign
  EXPECT_EQ(gsluucoConvertOutput(t.get(), euro.data(), 3, &out, &length), GSL_BAD_ARGUMENT);
}

TEST(Conversion, InPlaceNeedsRoomForTheResult) {
  TestContext t(".WE8ISO8859P1");
  char buf[16] = "caf\xE9";
  uint32_t length = sizeof buf;
  ASSERT_EQ(gsluuciConvertInput(t.get(), buf, 4, nullptr, &length), GSL_SUCCESS);
  EXPECT_EQ(std::string(buf, length), "caf\xC3\xA9");

  // Exactly as large as the source: the growing result does not fit, and the
  // source stays as it was.
  char tight[4] = {'c', 'a', 'f', '\xE9'};
  length = sizeof tight;
  EXPECT_EQ(gsluuciConvertInput(t.get(), tight, 4, nullptr, &length), GSL_BAD_ARGUMENT);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(std::string(tight, 4), "caf\xE9");

  // A long text goes through a heap work buffer.
  std::string big(10000, '\xE9');
  big.resize(20000);
  length = static_cast<uint32_t>(big.size());
  ASSERT_EQ(gsluuciConvertInput(t.get(), big.data(), 10000, nullptr, &length), GSL_SUCCESS);
  EXPECT_EQ(length, 20000u);
  EXPECT_EQ(big.substr(0, 4), "\xC3\xA9\xC3\xA9");
}

TEST(Conversion, DirectionsPickTheirHandles) {
  TestContext t(".WE8ISO8859P1", ".CL8MSWIN1251");
  struct Case {
    int32_t direction;
    std::string source;
    std::string expected;
  };
  const std::string e_utf8 = "\xC3\xA9", zhe_utf8 = "\xD0\x96";
  const Case cases[] = {
      {kGsluuInternalToInput, e_utf8, "\xE9"},
      {kGsluuInternalToOutput, zhe_utf8, "\xC6"},
      {kGsluuInputToInternal, "\xE9", e_utf8},
      {kGsluuOutputToInternal, "\xC6", zhe_utf8},
      {kGsluuInputToOutput, "A", "A"},
      {kGsluuOutputToInput, "B", "B"},
      {42, "C", "C"},  // any other value: output to input
      {kGsluuInputToOutput, "\xE9", ""},  // e-acute has no Windows-1251 byte
  };
  for (const Case& c : cases) {
    std::string source = c.source;
    char target[32];
    ConversionRequest r{};
    r.context = t.get();
    r.source = source.data();
    r.sourceLength = static_cast<uint32_t>(source.size());
    r.destination = target;
    r.length = sizeof target;
    r.direction = c.direction;
    gsluucvConvert(&r, nullptr);
    EXPECT_EQ(r.status, c.expected.empty() ? GSL_BAD_ARGUMENT : GSL_SUCCESS) << c.direction;
    EXPECT_EQ(std::string(target, r.length), c.expected) << c.direction;
  }
  EXPECT_EQ(gsluuConversionCapacity(0), 10u);
  EXPECT_EQ(gsluuConversionCapacity(UINT32_MAX), 0u);
}

TEST_F(NlsLang, InputLanguageFollowsTheOptionAndNlsLang) {
  setenv("NLS_LANG", "AMERICAN_AMERICA.UTF8", 1);
  TestContext t;
  ASSERT_EQ(t.ctx.convertInput, 0u);

  // The internal set again: the flag stays as it was.
  EXPECT_EQ(gsluucaSetInputLanguage(t.get(), ".UTF8"), GSL_SUCCESS);
  EXPECT_EQ(t.ctx.convertInput, 0u);
  EXPECT_EQ(gsluucaSetInputLanguage(t.get(), nullptr), GSL_SUCCESS);  // null means .UTF8
  EXPECT_EQ(gsluucaSetInputLanguage(t.get(), ""), GSL_SUCCESS);
  EXPECT_EQ(t.ctx.convertInput, 0u);

  EXPECT_EQ(gsluucaSetInputLanguage(t.get(), ".WE8ISO8859P1"), GSL_SUCCESS);
  EXPECT_EQ(t.ctx.convertInput, 1u);
  EXPECT_STREQ(t.input.charset->name, "WE8ISO8859P1");
  EXPECT_EQ(Env(), "AMERICAN_AMERICA.WE8ISO8859P1");

  // Back to UTF8 after the base DN was converted: the flag keeps its value.
  EXPECT_EQ(gsluucaSetInputLanguage(t.get(), ".UTF8"), GSL_SUCCESS);
  EXPECT_EQ(t.ctx.convertInput, 1u);
  EXPECT_EQ(Env(), "AMERICAN_AMERICA.UTF8");

  // A whole setting changes only the character set.
  EXPECT_EQ(gsluucaSetInputLanguage(t.get(), "GERMAN_GERMANY.WE8MSWIN1252"), GSL_SUCCESS);
  EXPECT_EQ(Env(), "AMERICAN_AMERICA.WE8MSWIN1252");
}

TEST_F(NlsLang, UnknownInputSetFailsAndLeavesNlsLang) {
  setenv("NLS_LANG", "FRENCH_FRANCE.WE8ISO8859P15", 1);
  TestContext t(".UTF8");
  EXPECT_EQ(gsluucaSetInputLanguage(t.get(), ".NOSUCHSET"), GSL_BAD_ARGUMENT);
  EXPECT_EQ(Env(), "FRENCH_FRANCE.WE8ISO8859P15");
  EXPECT_STREQ(t.input.charset->name, "WE8ISO8859P15");  // rebuilt from NLS_LANG
  EXPECT_STREQ(t.input.language, "FRENCH");

  unsetenv("NLS_LANG");
  EXPECT_EQ(gsluucaSetInputLanguage(t.get(), "BOGUS"), GSL_BAD_ARGUMENT);
  EXPECT_STREQ(t.input.charset->name, "UTF8");  // no usable NLS_LANG: .UTF8
  EXPECT_EQ(Env(), "<unset>");
}

TEST(Conversion, CurrentLanguageText) {
  TestContext t(".JA16SJIS");
  char out[kGsluuLanguageTextMax];
  EXPECT_EQ(gsluuczGetCurrentLanguage(t.get(), &t.input, out, sizeof out), GSL_SUCCESS);
  EXPECT_STREQ(out, "AMERICAN_AMERICA.JA16SJIS");
  EXPECT_EQ(gsluuczGetCurrentLanguage(t.get(), nullptr, out, sizeof out), GSL_BAD_ARGUMENT);
  EXPECT_STREQ(out, ".UTF8");
  char small[4];
  EXPECT_EQ(gsluuczGetCurrentLanguage(t.get(), nullptr, small, sizeof small), GSL_BAD_ARGUMENT);
  EXPECT_STREQ(small, ".UT");
}
