// libFuzzer target: the filter string parser and the text functions beside
// it, on any bytes.  A property that does not hold aborts with its name; the
// sanitizers report reads past the text, leaks of released trees and
// undefined behaviour.
#include <cstdio>
#include <cstdlib>

#include "gslsfsf_fuzz_check.h"
#include "korvex/gsluf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Trace lines would only slow the run; the unit tests cover them.
  ldap_debug = 0;
  std::string problem;
  korvex_fuzz::FilterParseCheck check;
  if (!check.Run(data, size, &problem)) {
    std::fprintf(stderr, "filter parse check failed: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
