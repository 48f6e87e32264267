// Output files that appear whole or not at all.
#include "s0gslout.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "unit/s0gsl_fixture.h"

namespace {

using namespace s0gsl_test;
using Names = std::vector<std::string>;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

mode_t CurrentUmask() {
  const mode_t m = umask(0);
  umask(m);
  return m;
}

TEST(OutputFile, CommitReplacesTheTargetWholeAndKeepsItsMode) {
  ScratchDir dir;
  const std::string target = dir.File("out.ldif");
  WriteFile(target, "old content\n");
  chmod(target.c_str(), 0600);

  S0gslOutputFile f{};
  ASSERT_EQ(s0gslOOpen(nullptr, target.c_str(), &f), GSL_SUCCESS);
  const std::string big(600 * 1024, 'x');  // more than the layer buffers
  ASSERT_EQ(s0gslOWrite(nullptr, &f, big.data(), big.size(), 0), GSL_SUCCESS);
  ASSERT_EQ(s0gslOWrite(nullptr, &f, "end\n", 4, 0), GSL_SUCCESS);
  // Until the commit the target is what it was, and the data sits in a
  // hidden file beside it.
  EXPECT_EQ(ReadFile(target), "old content\n");
  const Names during = dir.Names();
  ASSERT_EQ(during.size(), 2u);
  EXPECT_EQ(during[0].rfind(".out.ldif.korvex-tmp." + std::to_string(getpid()) + ".", 0), 0u)
      << during[0];
  EXPECT_EQ(ModeOf(dir.File(during[0])), 0600u) << "the new data is no more visible than the old";

  ASSERT_EQ(s0gslOCommit(nullptr, &f), GSL_SUCCESS);
  EXPECT_EQ(ReadFile(target), big + "end\n");
  EXPECT_EQ(dir.Names(), Names{"out.ldif"});
  EXPECT_EQ(ModeOf(target), 0600u);
  s0gslORelease(nullptr, &f);
}

TEST(OutputFile, ANewFileIsPrivateAndALinkIsFollowed) {
  ScratchDir dir;
  S0gslOutputFile f{};
  const std::string target = dir.File("new.ldif");
  ASSERT_EQ(s0gslOOpen(nullptr, target.c_str(), &f), GSL_SUCCESS);
  ASSERT_EQ(s0gslOWrite(nullptr, &f, "a\n", 2, 0), GSL_SUCCESS);
  ASSERT_EQ(s0gslOCommit(nullptr, &f), GSL_SUCCESS);
  s0gslORelease(nullptr, &f);
  // A new file may hold password hashes: its owner's only, whatever the umask.
  EXPECT_EQ(ModeOf(target), 0600u & ~CurrentUmask());

  // Through a symbolic link: the file it names is replaced, the link stays.
  const std::string link = dir.File("link.ldif");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  S0gslOutputFile g{};
  ASSERT_EQ(s0gslOOpen(nullptr, link.c_str(), &g), GSL_SUCCESS);
  ASSERT_EQ(s0gslOWrite(nullptr, &g, "b\n", 2, 0), GSL_SUCCESS);
  ASSERT_EQ(s0gslOCommit(nullptr, &g), GSL_SUCCESS);
  s0gslORelease(nullptr, &g);
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(target), "b\n");
  EXPECT_EQ(dir.Names(), (Names{"link.ldif", "new.ldif"}));
}

TEST(OutputFile, DiscardAndFailedCommitLeaveTheTargetUntouched) {
  ScratchDir dir;
  const std::string target = dir.File("keep.ldif");
  WriteFile(target, "precious\n");
  S0gslOutputFile f{};
  ASSERT_EQ(s0gslOOpen(nullptr, target.c_str(), &f), GSL_SUCCESS);
  ASSERT_EQ(s0gslOWrite(nullptr, &f, "partial", 7, 0), GSL_SUCCESS);
  s0gslODiscard(nullptr, &f);
  s0gslORelease(nullptr, &f);
  EXPECT_EQ(ReadFile(target), "precious\n");
  EXPECT_EQ(dir.Names(), Names{"keep.ldif"});

  // A new target that was never committed does not appear.
  S0gslOutputFile g{};
  ASSERT_EQ(s0gslOOpen(nullptr, dir.File("never.ldif").c_str(), &g), GSL_SUCCESS);
  s0gslODiscard(nullptr, &g);
  s0gslORelease(nullptr, &g);
  EXPECT_EQ(dir.Names(), Names{"keep.ldif"});

  // The rename fails (the target became a folder that is not empty): the
  // commit reports it and removes the temporary file.
  const std::string blocked = dir.File("blocked");
  S0gslOutputFile h{};
  ASSERT_EQ(s0gslOOpen(nullptr, blocked.c_str(), &h), GSL_SUCCESS);
  ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
  WriteFile(blocked + "/inside", "x");
  ASSERT_EQ(s0gslOWrite(nullptr, &h, "data\n", 5, 0), GSL_SUCCESS);
  EXPECT_EQ(s0gslOCommit(nullptr, &h), GSL_FILE_ERROR);
  EXPECT_TRUE(h.failed);
  testing::internal::CaptureStderr();
  s0gslOReportFailure(nullptr, &h);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(blocked), std::string::npos) << err;
  EXPECT_NE(err.find("directory"), std::string::npos) << err;  // the reason, from errno
  s0gslORelease(nullptr, &h);
  std::remove((blocked + "/inside").c_str());
  rmdir(blocked.c_str());
  EXPECT_EQ(dir.Names(), Names{"keep.ldif"});
}

TEST(OutputFile, TargetsThatCannotBeOpenedOrReplaced) {
  ScratchDir dir;
  struct Case {
    std::string target;
    int error;
  };
  const std::vector<Case> cases = {
      {dir.path(), EISDIR},
      {dir.File("missing/out.ldif"), ENOENT},
      {"", ENOENT},
  };
  for (const Case& c : cases) {
    S0gslOutputFile f{};
    errno = 0;
    EXPECT_EQ(s0gslOOpen(nullptr, c.target.c_str(), &f), GSL_FILE_ERROR) << c.target;
    EXPECT_EQ(errno, c.error) << c.target;
    s0gslORelease(nullptr, &f);
  }
  EXPECT_TRUE(dir.Names().empty());
}

TEST(OutputFile, DevicesAreWrittenDirectlyAndAFullOneIsAnError) {
  S0gslOutputFile null{};
  ASSERT_EQ(s0gslOOpen(nullptr, "/dev/null", &null), GSL_SUCCESS);
  EXPECT_EQ(null.replaced, nullptr);
  ASSERT_EQ(s0gslOWrite(nullptr, &null, "x\n", 2, 0), GSL_SUCCESS);
  EXPECT_EQ(s0gslOCommit(nullptr, &null), GSL_SUCCESS);
  s0gslORelease(nullptr, &null);

  S0gslOutputFile full{};
  ASSERT_EQ(s0gslOOpen(nullptr, "/dev/full", &full), GSL_SUCCESS);
  const std::string big(1 << 20, 'y');
  gslstatus st = s0gslOWrite(nullptr, &full, big.data(), big.size(), 0);
  if (st == GSL_SUCCESS) st = s0gslOCommit(nullptr, &full);
  else s0gslODiscard(nullptr, &full);
  EXPECT_EQ(st, GSL_FILE_ERROR);
  EXPECT_EQ(full.error, ENOSPC);
  s0gslORelease(nullptr, &full);
}

// The child of the test below: writes far more than the file size limit
// allows (with its signal ignored, writes fail with EFBIG, as on a full
// disk) and ends with 0 when the commit failed for that reason.
[[noreturn]] void WriteBeyondTheSizeLimit(const std::string& target) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = 64 * 1024;
  setrlimit(RLIMIT_FSIZE, &limit);
  S0gslOutputFile f{};
  if (s0gslOOpen(nullptr, target.c_str(), &f) != GSL_SUCCESS) std::_Exit(10);
  const std::string chunk(4096, 'z');
  gslstatus st = GSL_SUCCESS;
  for (int i = 0; i < 1000 && st == GSL_SUCCESS; ++i)
    st = s0gslOWrite(nullptr, &f, chunk.data(), chunk.size(), 0);
  if (s0gslOCommit(nullptr, &f) == GSL_SUCCESS) std::_Exit(11);
  std::_Exit(f.error == EFBIG ? 0 : 12);
}

TEST(OutputFileDeathTest, AWriteThatFailsLeavesNothingBehind) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDir dir;
  const std::string target = dir.File("full.ldif");
  WriteFile(target, "before\n");
  EXPECT_EXIT(WriteBeyondTheSizeLimit(target), testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadFile(target), "before\n");
  EXPECT_EQ(dir.Names(), Names{"full.ldif"});
}

TEST(OutputFileDeathTest, TheProcessEndRemovesTemporaryFiles) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDir dir;
  const std::string target = dir.File("gone.ldif");
  WriteFile(target, "before\n");
  EXPECT_EXIT(
      {
        S0gslOutputFile f{};
        if (s0gslOOpen(nullptr, target.c_str(), &f) != GSL_SUCCESS) std::_Exit(10);
        s0gslOWrite(nullptr, &f, "x", 1, 0);
        std::exit(3);
      },
      testing::ExitedWithCode(3), "");
  EXPECT_EQ(dir.Names(), Names{"gone.ldif"});
  // Every signal that ends the process: it still ends by that signal (its
  // parent sees why), with the target unchanged and nothing left beside it.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) {
    EXPECT_EXIT(
        {
          rlimit noCore{};
          setrlimit(RLIMIT_CORE, &noCore);
          S0gslOutputFile f{};
          if (s0gslOOpen(nullptr, target.c_str(), &f) != GSL_SUCCESS) std::_Exit(10);
          s0gslOWrite(nullptr, &f, "x", 1, 0);
          if (dir.Names().size() != 2) std::_Exit(11);
          std::raise(sig);
          std::_Exit(4);
        },
        testing::KilledBySignal(sig), "")
        << strsignal(sig);
    EXPECT_EQ(ReadFile(target), "before\n") << strsignal(sig);
    EXPECT_EQ(dir.Names(), Names{"gone.ldif"}) << strsignal(sig);
  }
}

// The file size limit with the export's own signal set-up: SIGXFSZ does not
// kill, the write fails with EFBIG and the reason names the limit.
TEST(OutputFileDeathTest, TheFileSizeLimitIsAReportedError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ScratchDir dir;
  const std::string target = dir.File("limited.ldif");
  EXPECT_EXIT(
      {
        s0gslOInstallSignalCleanup();
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 64 * 1024;
        setrlimit(RLIMIT_FSIZE, &limit);
        S0gslOutputFile f{};
        if (s0gslOOpen(nullptr, target.c_str(), &f) != GSL_SUCCESS) std::_Exit(10);
        const std::string chunk(4096, 'z');
        for (int i = 0; i < 100; ++i) s0gslOWrite(nullptr, &f, chunk.data(), chunk.size(), 0);
        if (s0gslOCommit(nullptr, &f) == GSL_SUCCESS) std::_Exit(11);
        s0gslOReportFailure(nullptr, &f);
        std::_Exit(f.error == EFBIG ? 0 : 12);
      },
      testing::ExitedWithCode(0), "limited.ldif: the file size limit \\(ulimit -f\\) was reached");
  EXPECT_TRUE(dir.Names().empty());
}

}  // namespace
