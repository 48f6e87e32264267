// Refolding of encoded LDIF lines (--wrap): at the encoder's own column it
// gives exactly the encoder's lines, and at any column the unfolded line is
// the same.
#include "s0gslsink.h"

#include <gtest/gtest.h>

#include <string>

#include "korvex/gsldl.h"

namespace {

std::string Encoded(const std::string& type, const std::string& value) {
  GsldlLineBuffer line{};
  EXPECT_EQ(gsldlELdifLine(nullptr, &line, type.c_str(), value.data(), value.size(), 0), GSL_SUCCESS);
  std::string out(line.text, line.length);
  gsldlFLineBufferFree(nullptr, &line);
  return out;
}

std::string Unfolded(const std::string& line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\n' && i + 1 < line.size() && line[i + 1] == ' ') ++i;
    else out.push_back(line[i]);
  }
  return out;
}

TEST(Refold, TheEncodersColumnGivesTheEncodersLinesAndEveryColumnTheSameValue) {
  const std::string types[] = {"cn", "dn", "description", std::string(90, 't')};
  for (const std::string& type : types) {
    for (size_t length : {0u, 1u, 70u, 74u, 75u, 76u, 77u, 150u, 152u, 1000u}) {
      for (const std::string& fill : {std::string("x"), std::string("\xC3\xA9")}) {  // plain, base64
        std::string value;
        while (value.size() < length) value += fill;
        const std::string line = Encoded(type, value);
        SCOPED_TRACE(type.substr(0, 12) + " " + std::to_string(length) + " " + line.substr(0, 40));
        std::string folded;
        s0gslKRefold(line.data(), line.size(), static_cast<int32_t>(kGsldlLineWidth), &folded);
        EXPECT_EQ(folded, line);
        for (int32_t wrap : {kWrapNever, kWrapMin, 3, 10, 79, 200}) {
          s0gslKRefold(line.data(), line.size(), wrap, &folded);
          EXPECT_EQ(Unfolded(folded), Unfolded(line)) << wrap;
          EXPECT_EQ(folded.back(), '\n');
          if (wrap == kWrapNever) {
            EXPECT_EQ(folded.find("\n "), std::string::npos);
            continue;
          }
          // Continuation lines: the space and at most wrap characters.
          size_t start = 0;
          for (size_t nl; (nl = folded.find('\n', start)) != std::string::npos; start = nl + 1) {
            if (start == 0) continue;
            EXPECT_LE(nl - start, static_cast<size_t>(wrap) + 1) << wrap;
          }
        }
      }
    }
  }
}

}  // namespace
