// Stands in for the libFuzzer target where clang is not installed: the same
// checks on many random texts built from the characters the parser treats
// specially, letters, blanks and parts of multibyte characters.  Run under
// the sanitizers (scripts/test) it catches what the fuzzer would.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "gslsfsf_fuzz_check.h"
#include "korvex/gsluf.h"

namespace {

// Random texts per run and their longest length; a few long texts follow.
constexpr int kRandomTexts = 200000;
constexpr size_t kRandomLengthMax = 64;

std::string RandomText(std::mt19937* rng, size_t length) {
  static const std::string kPieces[] = {"(",    ")",    "&",        "|",
                                        "!",    "=",    "<",        ">",
                                        "~",    "*",    "\\",       " ",
                                        "\t",   "a",    "cn",       "x",
                                        "1",    "(&",   "(|",       "(!",
                                        "=*",   "\\)",  "\xC3\xBC", "\xE8\xA1\xA8",
                                        "\xE2", "\x80", "\xFF",     "\xEF\xBC\x8A",
                                        "sm",   "ith",  "Ch",       "gh",
                                        "X"};
  std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1);
  std::string text;
  while (text.size() < length) text += kPieces[pick(*rng)];
  return text;
}

void Check(const std::string& text) {
  std::string problem;
  korvex_fuzz::FilterParseCheck check;
  ASSERT_TRUE(check.Run(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &problem))
      << problem << " for input of " << text.size() << " bytes: " << text.substr(0, 200);
}

TEST(GslsfsfRandom, EveryParseKeepsItsProperties) {
  const uint32_t saved = ldap_debug;
  ldap_debug = 0;
  std::mt19937 rng(20240611);
  std::uniform_int_distribution<size_t> length(0, kRandomLengthMax);
  for (int i = 0; i < kRandomTexts && !HasFatalFailure(); ++i) Check(RandomText(&rng, length(rng)));
  for (size_t big : {4096u, 65536u}) Check(RandomText(&rng, big));
  ldap_debug = saved;
}

}  // namespace
