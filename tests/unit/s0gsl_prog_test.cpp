// The progress line: what is drawn, how often, and nothing when disabled.
#include "s0gslprog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace {

// What was written to the pipe so far.
std::string Drain(int fd) {
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

class ProgressLine : public testing::Test {
 protected:
  ProgressLine() {
    EXPECT_EQ(pipe(fds_), 0);
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~ProgressLine() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  int fds_[2];
};

constexpr uint64_t kStart = 5 * kNanosPerSecond;
constexpr uint64_t kMs = kNanosPerSecond / 1000;

TEST_F(ProgressLine, DrawsAtMostAFewTimesASecondAndClearsAtTheEnd) {
  S0gslProgress p;
  s0gslPStart(&p, fds_[1], true, kStart);
  s0gslPCount(&p, 500, kStart + 500 * kMs);
  EXPECT_EQ(Drain(fds_[0]), "\rkorvex-export: 500 entries written, 1000 entries/s");
  s0gslPCount(&p, 100, kStart + 600 * kMs);  // too soon: counted, not drawn
  EXPECT_EQ(Drain(fds_[0]), "");
  s0gslPCount(&p, 400, kStart + 1000 * kMs);
  EXPECT_EQ(Drain(fds_[0]), "\rkorvex-export: 1000 entries written, 1000 entries/s");
  // A shorter line blanks out the end of the longer one before it.
  s0gslPCount(&p, 0, kStart + 100000 * kMs);
  EXPECT_EQ(Drain(fds_[0]), "\rkorvex-export: 1000 entries written, 10 entries/s  ");
  const size_t width = std::string("korvex-export: 1000 entries written, 10 entries/s").size();
  s0gslPFinish(&p);
  EXPECT_EQ(Drain(fds_[0]), "\r" + std::string(width, ' ') + "\r");
  s0gslPCount(&p, 1, kStart + 200000 * kMs);  // finished: nothing more
  EXPECT_EQ(Drain(fds_[0]), "");
  EXPECT_EQ(p.entries, 1001u);
}

TEST_F(ProgressLine, MessagesClearTheLineFirst) {
  S0gslProgress saved = s0gslProgressLine;
  s0gslPStart(&s0gslProgressLine, fds_[1], true, kStart);
  s0gslPCount(&s0gslProgressLine, 7, kStart + kNanosPerSecond);
  Drain(fds_[0]);
  testing::internal::CaptureStderr();
  s0gslPrintMessage(nullptr, 9208);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string cleared = Drain(fds_[0]);
  EXPECT_EQ(cleared.front(), '\r');
  EXPECT_EQ(cleared.back(), '\r');
  EXPECT_NE(err.find("the search of the directory store failed"), std::string::npos);
  // The next count draws again at once.
  s0gslPCount(&s0gslProgressLine, 1, kStart + kNanosPerSecond + kMs);
  EXPECT_NE(Drain(fds_[0]).find("8 entries written"), std::string::npos);
  s0gslProgressLine = saved;
}

TEST_F(ProgressLine, NothingWhenNotATerminal) {
  S0gslProgress p;
  s0gslPStart(&p, fds_[1], false, kStart);
  s0gslPCount(&p, 10, kStart + kNanosPerSecond);
  s0gslPClear(&p);
  s0gslPFinish(&p);
  EXPECT_EQ(Drain(fds_[0]), "");
  EXPECT_EQ(p.entries, 10u);
}

}  // namespace
