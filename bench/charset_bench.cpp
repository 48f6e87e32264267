// Text paths of the export's hot loop: walking values by character, class
// tests, lower-casing, comparisons, output conversion and buffered writes.
#include <benchmark/benchmark.h>

#include <string>

#include "korvex/gsluf.h"
#include "korvex/gslus.h"
#include "platform/charset.h"

namespace {

const std::string kAscii = "cn=John Smith,ou=Engineering,o=Example Corporation,c=US";
const std::string kAccented = "cn=J\xC3\xA9r\xC3\xB4me D\xC3\xBCrr,ou=Ing\xC3\xA9nierie,o=Soci\xC3\xA9t\xC3\xA9,c=FR";

void WalkAndClassify(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    size_t spaces = 0;
    CharsetCursor c;
    for (charsetCursorOpen(&c, text.c_str(), kCharsetToNul, nullptr); !charsetAtEnd(c);
         charsetAdvance(&c))
      spaces += charsetIsSpace(c) || charsetIs(c, ',');
    benchmark::DoNotOptimize(spaces);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(WalkAndClassify, ascii, kAscii);
BENCHMARK_CAPTURE(WalkAndClassify, accented, kAccented);

void LowerCaseCopy(benchmark::State& state, const std::string& text) {
  char out[256];
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        charsetCaseCopy(nullptr, out, sizeof out, text.c_str(), text.size(), kCharsetLower));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(LowerCaseCopy, ascii, kAscii);
BENCHMARK_CAPTURE(LowerCaseCopy, accented, kAccented);

void CompareIgnoringCase(benchmark::State& state, const std::string& text) {
  std::string upper(text.size() + 1, '\0');
  charsetCaseCopy(nullptr, upper.data(), upper.size(), text.c_str(), text.size(), kCharsetUpper);
  for (auto _ : state) benchmark::DoNotOptimize(gslusicStrcasecmp(nullptr, text.c_str(), upper.c_str()));
}
BENCHMARK_CAPTURE(CompareIgnoringCase, ascii, kAscii);
BENCHMARK_CAPTURE(CompareIgnoringCase, accented, kAccented);

void ConvertToLatin1(benchmark::State& state, const std::string& text) {
  const CharsetInfo* latin = charsetByName("WE8ISO8859P1");
  char out[256];
  size_t n = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(charsetConvert(out, sizeof out, latin, text.data(), text.size(), nullptr, &n));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(ConvertToLatin1, ascii, kAscii);
BENCHMARK_CAPTURE(ConvertToLatin1, accented, kAccented);

// LDIF-sized lines written through the file layer (no conversion active).
void WriteLines(benchmark::State& state) {
  GsluStream out;
  if (gslufoOpen(nullptr, "/dev/null", kGsluModeWrite, &out) != GSL_SUCCESS) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  const std::string line = "description: " + kAscii + "\n";
  for (auto _ : state) gslufwWrite(nullptr, out, line.data(), line.size(), 1);
  gslufcClose(nullptr, out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(WriteLines);

}  // namespace

BENCHMARK_MAIN();
