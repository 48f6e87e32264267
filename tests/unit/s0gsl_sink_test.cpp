// Refolding of encoded LDIF lines (--wrap): at the encoder's own column it
// gives exactly the encoder's lines, and at any column the unfolded line is
// the same.  Whole chunks of lines reach standard output (and the
// compressor) at the points line-by-line writes reached them.
#include "s0gslsink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// What a failed export leaves on standard output (nothing pending is
// flushed) when lines of every kind (folded, empty, one longer than the
// sink's block) are written one by one, and when they are written as one
// chunk: the same bytes.
TEST(SinkLines, AChunkReachesStandardOutputWhereItsLinesDid) {
  std::vector<std::string> lines;
  uint32_t seed = 1;
  for (int i = 0; lines.size() < 120000; ++i) {
    lines.push_back(Encoded("dn", "cn=e" + std::to_string(i) + ",o=x"));
    // Values that compress little, so that a compressed stream is written too.
    std::string value(static_cast<size_t>(i % 300), ' ');
    for (char& c : value) c = static_cast<char>('a' + ((seed = seed * 1103515245u + 12345u) >> 16) % 26);
    lines.push_back(Encoded("description", value));
    if (i == 3000) lines.push_back(Encoded("photo", std::string(kSinkBlockSize, 'p')));
    lines.push_back("\n");
  }
  std::string chunk;
  for (const std::string& line : lines) chunk += line;
  for (const S0gslCompression kind : {kS0gslCompressNone, kS0gslCompressGzip}) {
    SCOPED_TRACE(kind);
    std::string seen[2];
    for (int byChunk = 0; byChunk < 2; ++byChunk) {
      S0gslSink sink{};
      ASSERT_EQ(s0gslKOpen(nullptr, kStdoutName, kind, &sink), GSL_SUCCESS);
      testing::internal::CaptureStdout();
      if (byChunk == 1) {
        EXPECT_EQ(s0gslKWriteLines(nullptr, &sink, chunk.data(), chunk.size()), GSL_SUCCESS);
      } else {
        for (const std::string& line : lines)
          EXPECT_EQ(s0gslKWrite(nullptr, &sink, line.data(), line.size()), GSL_SUCCESS);
      }
      s0gslKFinish(nullptr, &sink, false);
      seen[byChunk] = testing::internal::GetCapturedStdout();
    }
    EXPECT_GT(seen[0].size(), kSinkBlockSize);
    EXPECT_LT(seen[0].size(), chunk.size());
    EXPECT_TRUE(seen[0] == seen[1]) << seen[0].size() << " against " << seen[1].size();
  }
}

}  // namespace
