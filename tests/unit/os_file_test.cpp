// The platform's file calls: that each open flag reaches the system as the
// safety checks above rely on (no-follow, exclusive create, folder-only),
// that status tells links, folders and files apart with their identity, and
// the folder-relative calls.
#include "korvex/os_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

class OsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/os-file-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    dirFd_ = osOpen(dir_.c_str(), kOsOpenRead | kOsOpenFolder);
    ASSERT_GE(dirFd_, 0);
    const int fd = osOpenAt(dirFd_, "file", kOsOpenWrite | kOsOpenCreate, 0640);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(osWriteAll(fd, "abc", 3));
    ASSERT_EQ(osClose(fd), 0);
    ASSERT_EQ(symlink("file", (dir_ + "/link").c_str()), 0);
    ASSERT_EQ(osMakeFolder((dir_ + "/sub").c_str(), 0700), 0);
  }
  void TearDown() override {
    osClose(dirFd_);
    std::system(("rm -rf " + dir_).c_str());
  }
  std::string dir_;
  int dirFd_ = -1;
};

TEST_F(OsFileTest, OpenFlagsKeepTheirMeaning) {
  struct Case {
    const char* name;
    uint32_t flags;
    int error;  // 0: the open succeeds
  } cases[] = {
      {"link", kOsOpenRead | kOsOpenNoFollow, ELOOP},
      {"link", kOsOpenRead, 0},
      {"file", kOsOpenWrite | kOsOpenCreate | kOsOpenExclusive, EEXIST},
      {"link", kOsOpenWrite | kOsOpenCreate | kOsOpenExclusive | kOsOpenNoFollow, EEXIST},
      {"new", kOsOpenWrite | kOsOpenCreate | kOsOpenExclusive | kOsOpenNoFollow, 0},
      {"file", kOsOpenRead | kOsOpenFolder, ENOTDIR},
      {"sub", kOsOpenRead | kOsOpenFolder | kOsOpenNoFollow, 0},
      {"sub", kOsOpenWrite, EISDIR},
      {"missing", kOsOpenRead, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    const int fd = osOpenAt(dirFd_, c.name, c.flags, 0600);
    if (c.error == 0) {
      EXPECT_GE(fd, 0);
      if (fd >= 0) {
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);  // every descriptor is closed on exec
        osClose(fd);
      }
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, c.error);
    }
  }
  // The exclusive create made "new" with the mode asked (no umask takes
  // owner bits).
  OsFileInfo info{};
  ASSERT_EQ(osPathInfoAt(dirFd_, "new", false, &info), 0);
  EXPECT_EQ(info.permissions, 0600u);
}

TEST_F(OsFileTest, StatusTellsKindsAndIdentity) {
  OsFileInfo link{}, file{}, named{}, sub{};
  ASSERT_EQ(osPathInfoAt(dirFd_, "link", false, &link), 0);
  ASSERT_EQ(osPathInfoAt(dirFd_, "file", false, &file), 0);
  ASSERT_EQ(osPathInfoAt(dirFd_, "link", true, &named), 0);
  ASSERT_EQ(osPathInfo((dir_ + "/sub").c_str(), false, &sub), 0);
  EXPECT_EQ(link.type, OsFileType::kLink);
  EXPECT_EQ(file.type, OsFileType::kRegular);
  EXPECT_EQ(named.type, OsFileType::kRegular);
  EXPECT_EQ(sub.type, OsFileType::kFolder);
  EXPECT_EQ(file.size, 3);
  EXPECT_EQ(file.permissions & ~0640u, 0u);
  EXPECT_EQ(file.owner, static_cast<uint32_t>(geteuid()));
  EXPECT_TRUE(named.device == file.device && named.inode == file.inode);
  EXPECT_NE(link.inode, file.inode);

  const int fd = osOpenAt(dirFd_, "file", kOsOpenRead);
  ASSERT_GE(fd, 0);
  OsFileInfo opened{};
  ASSERT_EQ(osFileInfoOf(fd, &opened), 0);
  EXPECT_EQ(opened.inode, file.inode);
  ASSERT_EQ(osChangeMode(fd, 0604), 0);
  ASSERT_EQ(osFileInfoOf(fd, &opened), 0);
  EXPECT_EQ(opened.permissions, 0604u);
  char buf[8];
  EXPECT_EQ(osRead(fd, buf, sizeof buf), 3);
  EXPECT_EQ(osRead(fd, buf, sizeof buf), 0);
  osClose(fd);
}

TEST_F(OsFileTest, FolderRelativeRenamesAndListing) {
  const int fd = osOpenAt(dirFd_, "other", kOsOpenWrite | kOsOpenCreate | kOsOpenExclusive, 0600);
  ASSERT_GE(fd, 0);
  osClose(fd);
  OsFileInfo before{}, other{};
  ASSERT_EQ(osPathInfoAt(dirFd_, "file", false, &before), 0);
  ASSERT_EQ(osPathInfoAt(dirFd_, "other", false, &other), 0);

  // An exchange swaps the two names (or is refused where the file system
  // cannot: the replacement then falls back to a rename).
  if (osExchangeAt(dirFd_, "file", dirFd_, "other") == 0) {
    OsFileInfo now{};
    ASSERT_EQ(osPathInfoAt(dirFd_, "other", false, &now), 0);
    EXPECT_EQ(now.inode, before.inode);
    ASSERT_EQ(osExchangeAt(dirFd_, "file", dirFd_, "other"), 0);
  } else {
    EXPECT_TRUE(errno == EINVAL || errno == ENOSYS) << errno;
  }
  errno = 0;
  EXPECT_EQ(osExchangeAt(dirFd_, "file", dirFd_, "missing"), -1);
  EXPECT_TRUE(errno == ENOENT || errno == EINVAL || errno == ENOSYS) << errno;

  ASSERT_EQ(osRenameAt(dirFd_, "other", dirFd_, "file"), 0);
  OsFileInfo after{};
  ASSERT_EQ(osPathInfoAt(dirFd_, "file", false, &after), 0);
  EXPECT_EQ(after.inode, other.inode);
  EXPECT_EQ(osRemoveAt(dirFd_, "file"), 0);
  EXPECT_EQ(osRemoveAt(dirFd_, "file"), -1);
  EXPECT_EQ(errno, ENOENT);

  std::vector<std::string> names;
  ASSERT_EQ(osListFolder(
                dirFd_,
                [](const char* name, void* argument) {
                  static_cast<std::vector<std::string>*>(argument)->push_back(name);
                },
                &names),
            0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "link", "sub"}));
  // The folder's own descriptor is left where it was: it can be listed again.
  int count = 0;
  ASSERT_EQ(osListFolder(dirFd_, [](const char*, void* argument) { ++*static_cast<int*>(argument); },
                         &count),
            0);
  EXPECT_EQ(count, 4);
}

TEST(OsFile, PathsOfTheProcess) {
  std::string program, cwd, resolved;
  ASSERT_TRUE(osProgramPath(&program));
  EXPECT_NE(program.find("unit_os_file_test"), std::string::npos) << program;
  ASSERT_TRUE(osWorkingFolderPath(&cwd));
  ASSERT_TRUE(osRealPath(".", &resolved));
  EXPECT_EQ(resolved, cwd);
  EXPECT_FALSE(osRealPath("/no/such/place/at/all", &resolved));
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
