// Replacing a file whole: each step of the safe create, the cleanup of
// leftovers, and a race against a process that plants links at the
// temporary names in a folder everybody may write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "gsl/gslu/gsluf_internal.h"
#include "korvex/gsluf.h"
#include "unit/s0gsl_fixture.h"

namespace {

using s0gsl_test::ReadFile;
using s0gsl_test::ScratchDir;
using s0gsl_test::WriteFile;
using Names = std::vector<std::string>;

constexpr uid_t kNobody = 65534;

struct stat LStat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The one temporary file in dir (fails the test when there is not exactly one).
std::string TempIn(const ScratchDir& dir) {
  std::vector<std::string> temps;
  for (const std::string& n : dir.Names())
    if (n.find(kGsluTempMarker) != std::string::npos) temps.push_back(n);
  EXPECT_EQ(temps.size(), 1u);
  return temps.empty() ? "" : dir.File(temps[0]);
}

// A process that ended: its pid no longer runs.
long DeadPid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return static_cast<long>(child);
}

struct Begun {
  GsluReplacement* replacement = nullptr;
  GsluStream stream = kGsluNoStream;
  int reason = 0;
  gslstatus status = GSL_FILE_ERROR;
};

Begun Begin(const std::string& target) {
  Begun b;
  b.status = gslufrbReplaceBegin(nullptr, target.c_str(), &b.replacement, &b.stream, &b.reason);
  return b;
}

bool Write(const Begun& b, const std::string& text) {
  return gslufwWrite(nullptr, b.stream, text.data(), text.size(), 0) == GSL_SUCCESS;
}

int Commit(const Begun& b) {
  int reason = 0;
  const gslstatus st = gslufrcReplaceCommit(nullptr, b.replacement, &reason);
  EXPECT_EQ(st == GSL_SUCCESS, reason == 0);
  return reason;
}

TEST(TempName, FormRoundTripAndCut) {
  char name[NAME_MAX + 1];
  ASSERT_GT(gslufTempName("out.ldif", 4242, 0x0123456789abcdefull, name, sizeof name), 0u);
  EXPECT_STREQ(name, ".out.ldif.korvex-tmp.4242.0123456789abcdef");
  long pid = 0;
  EXPECT_TRUE(gslufParseTempName(name, &pid));
  EXPECT_EQ(pid, 4242);

  // A long name is cut so that the whole is a file name, never inside a
  // character, and still parses.
  std::string longName;
  while (longName.size() < 300) longName += "\xC3\xA9";  // é
  const size_t length = gslufTempName(longName.c_str(), 99, 1, name, sizeof name);
  ASSERT_GT(length, 0u);
  EXPECT_LE(length, static_cast<size_t>(NAME_MAX));
  const std::string kept(name + 1, std::strstr(name, kGsluTempMarker));
  EXPECT_EQ(kept.size() % 2, 0u) << "cut inside a character";
  EXPECT_TRUE(gslufParseTempName(name, &pid));
  EXPECT_EQ(pid, 99);
  EXPECT_EQ(gslufTempName("x", 1, 1, name, 10), 0u) << "too small a buffer";
}

TEST(TempName, OnlyTheExactFormIsALeftover) {
  const char* const notOurs[] = {
      "out.ldif",
      ".out.ldif.korvex-tmp.12.0123456789abcde",     // 15 hex digits
      ".out.ldif.korvex-tmp.12.0123456789abcdef0",   // 17
      ".out.ldif.korvex-tmp.12.0123456789ABCDEF",    // upper case
      ".out.ldif.korvex-tmp..0123456789abcdef",      // no pid
      ".out.ldif.korvex-tmp.012.0123456789abcdef",   // leading zero
      ".out.ldif.korvex-tmp.12x.0123456789abcdef",
      "out.ldif.korvex-tmp.12.0123456789abcdef",     // not hidden
      "..korvex-tmp.12.0123456789abcdef",            // no NAME
      ".out.ldif.korvex-tmp.99999999999.0123456789abcdef",  // not a pid
      ".out.ldif.XXXXXX",                            // an older form, not ours to judge
  };
  for (const char* n : notOurs) {
    long pid = 0;
    EXPECT_FALSE(gslufParseTempName(n, &pid)) << n;
  }
}

TEST(TrustedOwner, TheUserTheFolderOwnerAndRoot) {
  const uid_t me = geteuid();
  EXPECT_TRUE(gslufTrustedOwner(me, 12345));
  EXPECT_TRUE(gslufTrustedOwner(0, 12345));
  EXPECT_TRUE(gslufTrustedOwner(12345, 12345));
  if (me != 23456) {
    EXPECT_FALSE(gslufTrustedOwner(23456, 12345));
  }
}

TEST(Replace, TheTemporaryFileIsNewPrivateAndNamedToBeFound) {
  ScratchDir dir;
  const std::string target = dir.File("out.ldif");
  const mode_t old = umask(0);  // 0600 whatever the umask lets through
  Begun b = Begin(target);
  umask(old);
  ASSERT_EQ(b.status, GSL_SUCCESS) << gslufReasonText(b.reason);
  EXPECT_FALSE(gslufrdReplaceIsDirect(b.replacement));
  const std::string temp = TempIn(dir);
  const struct stat st = LStat(temp);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  long pid = 0;
  EXPECT_TRUE(gslufParseTempName(temp.substr(dir.path().size() + 1).c_str(), &pid));
  EXPECT_EQ(pid, static_cast<long>(getpid()));
  // Two replacements of one target never share a name.
  Begun second = Begin(target);
  ASSERT_EQ(second.status, GSL_SUCCESS);
  EXPECT_EQ(dir.Names().size(), 2u);
  gslufraReplaceAbort(nullptr, second.replacement);
  ASSERT_TRUE(Write(b, "new\n"));
  EXPECT_EQ(Commit(b), 0);
  EXPECT_EQ(ReadFile(target), "new\n");
  EXPECT_EQ(LStat(target).st_mode & 07777, 0600u);
  EXPECT_EQ(dir.Names(), Names{"out.ldif"});
}

// Someone replaces the temporary file by a link to another file while it is
// written: the data never reaches that file, and the link is not moved into
// the target's place.
TEST(Replace, AFilePutAtTheTemporaryNameIsNeverWrittenOrMovedIntoPlace) {
  ScratchDir dir, elsewhere;
  const std::string victim = elsewhere.File("victim");
  WriteFile(victim, "secret\n");
  const std::string target = dir.File("out.ldif");
  WriteFile(target, "last good\n");
  for (bool hard : {false, true}) {
    Begun b = Begin(target);
    ASSERT_EQ(b.status, GSL_SUCCESS);
    const std::string temp = TempIn(dir);
    ASSERT_EQ(unlink(temp.c_str()), 0);
    ASSERT_EQ(hard ? link(victim.c_str(), temp.c_str()) : symlink(victim.c_str(), temp.c_str()), 0);
    ASSERT_TRUE(Write(b, std::string(300000, 'x')));
    EXPECT_EQ(Commit(b), kGsluErrTempReplaced) << hard;
    EXPECT_EQ(ReadFile(victim), "secret\n");
    EXPECT_EQ(ReadFile(target), "last good\n");
    EXPECT_TRUE(S_ISREG(LStat(target).st_mode));
    // What was planted is left to its owner.
    struct stat planted {};
    EXPECT_EQ(lstat(temp.c_str(), &planted), 0);
    unlink(temp.c_str());
  }
}

TEST(Replace, AnExistingTargetKeepsItsModeAndTrustedOwner) {
  ScratchDir dir;
  const std::string target = dir.File("kept.ldif");
  WriteFile(target, "old\n");
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  Begun b = Begin(target);
  ASSERT_EQ(b.status, GSL_SUCCESS);
  ASSERT_TRUE(Write(b, "new\n"));
  EXPECT_EQ(Commit(b), 0);
  EXPECT_EQ(LStat(target).st_mode & 07777, 0640u);
  if (geteuid() != 0) GTEST_SKIP() << "owners of other users need root";

  // A file of the folder's owner keeps its owner; one that a third user put
  // in the folder is replaced by a new private file of this user.
  ASSERT_EQ(chown(dir.path().c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
  b = Begin(target);
  ASSERT_TRUE(Write(b, "newer\n"));
  EXPECT_EQ(Commit(b), 0);
  EXPECT_EQ(LStat(target).st_uid, kNobody);
  EXPECT_EQ(LStat(target).st_mode & 07777, 0640u);
  ASSERT_EQ(chown(dir.path().c_str(), 0, 0), 0);
  ASSERT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
  b = Begin(target);
  ASSERT_TRUE(Write(b, "newest\n"));
  EXPECT_EQ(Commit(b), 0);
  EXPECT_EQ(LStat(target).st_uid, 0u);
  EXPECT_EQ(LStat(target).st_mode & 07777, 0600u);
}

TEST(Replace, LinksAndDevicesOfOtherUsersAreRefused) {
  ScratchDir dir, elsewhere;
  const std::string victim = elsewhere.File("victim");
  WriteFile(victim, "secret\n");
  const std::string link = dir.File("link.ldif");
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  // The user's own link is followed: the file it names is replaced.
  Begun b = Begin(link);
  ASSERT_EQ(b.status, GSL_SUCCESS);
  EXPECT_EQ(std::string(gslufrpReplacePath(b.replacement)), victim);
  gslufraReplaceAbort(nullptr, b.replacement);
  // A pipe is written directly.
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  b = Begin(fifo);
  ASSERT_EQ(b.status, GSL_SUCCESS);
  EXPECT_TRUE(gslufrdReplaceIsDirect(b.replacement));
  ASSERT_TRUE(Write(b, "piped\n"));
  EXPECT_EQ(Commit(b), 0);
  char got[16] = {};
  EXPECT_EQ(read(reader, got, sizeof got), 6);
  close(reader);
  if (geteuid() != 0) GTEST_SKIP() << "links of other users need root";

  ASSERT_EQ(lchown(link.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chown(fifo.c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(Begin(link).reason, kGsluErrForeignLink);
  EXPECT_EQ(Begin(fifo).reason, kGsluErrForeignTarget);
  EXPECT_EQ(ReadFile(victim), "secret\n");
  EXPECT_EQ(dir.Names(), (Names{"fifo", "link.ldif"}));
}

TEST(Replace, TargetsThatCannotBeReplaced) {
  ScratchDir dir;
  const std::string readOnly = dir.File("ro.ldif");
  WriteFile(readOnly, "x");
  chmod(readOnly.c_str(), 0400);
  struct Case {
    std::string target;
    int reason;
  };
  std::vector<Case> cases = {
      {dir.path(), EISDIR},
      {dir.path() + "/", EISDIR},
      {dir.File("missing/out.ldif"), ENOENT},
      {"", ENOENT},
  };
  if (geteuid() != 0) cases.push_back({readOnly, EACCES});
  for (const Case& c : cases) {
    const Begun b = Begin(c.target);
    EXPECT_EQ(b.status, GSL_FILE_ERROR) << c.target;
    EXPECT_EQ(b.reason, c.reason) << c.target;
    EXPECT_EQ(b.replacement, nullptr);
  }
  EXPECT_EQ(dir.Names(), Names{"ro.ldif"});
}

TEST(Leftovers, OnlyFilesOfEndedProcessesOfThisUserAreRemoved) {
  ScratchDir dir, elsewhere;
  const std::string victim = elsewhere.File("victim");
  WriteFile(victim, "secret\n");
  const long dead = DeadPid();
  char name[NAME_MAX + 1];
  auto temp = [&](const char* target, long pid, uint64_t random) {
    gslufTempName(target, pid, random, name, sizeof name);
    return dir.File(name);
  };
  const std::string leftover = temp("a.ldif", dead, 1);
  WriteFile(leftover, "half");
  const std::string running = temp("a.ldif", static_cast<long>(getppid()), 2);
  WriteFile(running, "in use");
  const std::string linked = temp("a.ldif", dead, 3);
  ASSERT_EQ(symlink(victim.c_str(), linked.c_str()), 0);
  const std::string folder = temp("a.ldif", dead, 4);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  WriteFile(dir.File(".a.ldif.XXXXXX"), "not ours");
  std::string foreign;
  if (geteuid() == 0) {
    foreign = temp("b.ldif", dead, 5);
    WriteFile(foreign, "someone else's");
    ASSERT_EQ(chown(foreign.c_str(), kNobody, kNobody), 0);
  }
  const int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(gslufSweepLeftovers(fd), 1);
  close(fd);
  EXPECT_NE(access(running.c_str(), F_OK), -1);
  EXPECT_EQ(access(leftover.c_str(), F_OK), -1);
  EXPECT_TRUE(S_ISLNK(LStat(linked).st_mode));
  EXPECT_EQ(ReadFile(victim), "secret\n");
  if (!foreign.empty()) {
    EXPECT_NE(access(foreign.c_str(), F_OK), -1);
  }
  rmdir(folder.c_str());

  // A replacement in the folder sweeps it as it begins.
  const std::string second = temp("a.ldif", dead, 6);
  WriteFile(second, "half");
  Begun b = Begin(dir.File("a.ldif"));
  ASSERT_EQ(b.status, GSL_SUCCESS);
  EXPECT_EQ(access(second.c_str(), F_OK), -1);
  gslufraReplaceAbort(nullptr, b.replacement);
}

// A planting process, as another user where the test can be one, watches a
// folder that everybody may write and has no sticky bit, and puts a link to
// a victim file at every temporary name it sees.  However the race falls,
// the victim never changes and a replacement that reports success has put
// its own data in place, as a regular file.
TEST(ReplaceRace, APlanterNeverGetsAnotherFileChangedOrReported) {
  ScratchDir dir, elsewhere;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const std::string victim = elsewhere.File("victim");
  WriteFile(victim, "secret\n");
  ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
  const struct stat victimBefore = LStat(victim);
  const std::string target = dir.File("out.ldif");

  auto* plants = static_cast<std::atomic<long>*>(
      mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(plants, MAP_FAILED);
  new (plants) std::atomic<long>(0);
  const pid_t planter = fork();
  if (planter == 0) {
    if (geteuid() == 0 && setuid(kNobody) != 0) _exit(2);
    for (long round = 0;; ++round) {
      for (const std::string& n : dir.Names()) {
        if (n.rfind(".out.ldif.korvex-tmp.", 0) != 0) continue;
        const std::string path = dir.File(n);
        if (unlink(path.c_str()) != 0) continue;
        const bool hard = (round & 1) != 0 && link(victim.c_str(), path.c_str()) == 0;
        if (hard || symlink(victim.c_str(), path.c_str()) == 0) plants->fetch_add(1);
      }
    }
  }
  ASSERT_GT(planter, 0);
  // Ended however the test ends (a failed ASSERT returns early).
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } reaper{planter};
  int succeeded = 0, refused = 0;
  for (int i = 0; i < 600; ++i) {
    const std::string content = "export " + std::to_string(i) + "\n" + std::string(20000 + i, 'v');
    struct stat prior {};
    const bool hadTarget = lstat(target.c_str(), &prior) == 0;
    const std::string priorContent = hadTarget ? ReadFile(target) : "";
    Begun b = Begin(target);
    if (b.status != GSL_SUCCESS) {
      ++refused;
    } else {
      Write(b, content);
      const int reason = Commit(b);
      if (reason == kGsluErrTempReplaced && hadTarget) {
        // Put back: the target is what it was.
        ASSERT_EQ(ReadFile(target), priorContent) << i;
        ASSERT_EQ(LStat(target).st_ino, prior.st_ino) << i;
      }
      if (reason == 0) {
        ++succeeded;
        const struct stat st = LStat(target);
        ASSERT_TRUE(S_ISREG(st.st_mode)) << "round " << i << ": the output is somewhere else";
        ASSERT_NE(st.st_ino, victimBefore.st_ino) << i;
        ASSERT_EQ(ReadFile(target), content) << i;
      } else {
        ++refused;
      }
    }
    const struct stat v = LStat(victim);
    ASSERT_EQ(v.st_size, victimBefore.st_size) << i;
    ASSERT_EQ(v.st_mtim.tv_nsec, victimBefore.st_mtim.tv_nsec) << i;
    ASSERT_EQ(ReadFile(victim), "secret\n") << i;
    // A target that the planter turned into a link is put right by hand,
    // so that every round starts from an ordinary file.
    struct stat now {};
    if (lstat(target.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) unlink(target.c_str());
  }
  const long planted = plants->load();
  munmap(plants, sizeof(std::atomic<long>));
  std::printf("race: %d committed, %d refused, %ld names planted\n", succeeded, refused, planted);
  EXPECT_GT(planted, 0) << "the planter never met a temporary file: no race was run";
  EXPECT_GT(succeeded, 0);
  for (const std::string& n : dir.Names()) {
    if (n != "out.ldif") unlink(dir.File(n).c_str());
  }
}

}  // namespace
