// Files over the POSIX calls (and Linux's where POSIX has none).
#include "korvex/os_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

// Gives the program file operations in its own flags, ids and records, and turns each into a
// system call. Opening goes through SystemFlags and the information calls through FromStat, so
// each translation lives in one place. No state is kept between calls: descriptors belong to the
// caller, who closes them. Failure usually comes back as -1 or false with the system's errno. The
// asserts matter because folder and standard descriptors are passed on unconverted.
static_assert(kOsWorkingFolder == AT_FDCWD, "the working folder's descriptor is the system's");
static_assert(kOsStandardInput == STDIN_FILENO && kOsStandardOutput == STDOUT_FILENO &&
                  kOsStandardError == STDERR_FILENO,
              "the standard descriptors are the system's");

namespace {

// Close-on-exec is always added, so a descriptor does not leak into a program started later.
// Access modes are not independent bits: on Linux O_RDONLY is 0, so read and write together would
// give O_WRONLY; kOsOpenReadWrite asks for both.
int SystemFlags(uint32_t flags) {
  int out = O_CLOEXEC;
  if ((flags & kOsOpenRead) != 0) out |= O_RDONLY;
  if ((flags & kOsOpenWrite) != 0) out |= O_WRONLY;
  if ((flags & kOsOpenReadWrite) != 0) out |= O_RDWR;
  if ((flags & kOsOpenCreate) != 0) out |= O_CREAT;
  if ((flags & kOsOpenExclusive) != 0) out |= O_EXCL;
  if ((flags & kOsOpenTruncate) != 0) out |= O_TRUNC;
  if ((flags & kOsOpenAppend) != 0) out |= O_APPEND;
  if ((flags & kOsOpenNoFollow) != 0) out |= O_NOFOLLOW;
  if ((flags & kOsOpenFolder) != 0) out |= O_DIRECTORY;
  if ((flags & kOsOpenPathOnly) != 0) out |= O_PATH;
  if ((flags & kOsOpenNoTerminal) != 0) out |= O_NOCTTY;
  if ((flags & kOsOpenNonBlocking) != 0) out |= O_NONBLOCK;
  return out;
}

void FromStat(const struct stat& st, OsFileInfo* info) {
  info->type = S_ISREG(st.st_mode)   ? OsFileType::kRegular
               : S_ISDIR(st.st_mode) ? OsFileType::kFolder
               : S_ISLNK(st.st_mode) ? OsFileType::kLink
                                     : OsFileType::kOther;
  // Drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes 0644.
  info->permissions = static_cast<uint32_t>(st.st_mode & 07777);
  info->owner = static_cast<uint32_t>(st.st_uid);
  info->group = static_cast<uint32_t>(st.st_gid);
  info->device = static_cast<uint64_t>(st.st_dev);
  info->inode = static_cast<uint64_t>(st.st_ino);
  info->size = static_cast<int64_t>(st.st_size);
}

// fchown leaves an id alone when given -1, so kOsSameId maps to that. Serves groups as well as
// owners.
uid_t SystemId(uint32_t id) { return id == kOsSameId ? static_cast<uid_t>(-1) : static_cast<uid_t>(id); }

}  // namespace

// The mode counts only when a file is created, and the creation mask still applies: 0666 under
// mask 022 gives 0644.
int osOpen(const char* path, uint32_t flags, uint32_t mode) {
  return ::open(path, SystemFlags(flags), static_cast<mode_t>(mode));
}

int osOpenAt(int folder, const char* name, uint32_t flags, uint32_t mode) {
  return ::openat(folder, name, SystemFlags(flags), static_cast<mode_t>(mode));
}

// Not repeated on EINTR: Linux has already released the number, and another thread may have reused
// it.
int osClose(int fd) { return ::close(fd); }

// A plain dup would lose close-on-exec. The copy shares its file offset with the original.
int osDuplicate(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// Retries only interruptions. A short count is returned as it is, and 0 means end of file.
long osRead(int fd, void* buffer, size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

// One attempt: the caller handles short counts and EINTR. osWriteAll does both.
long osWrite(int fd, const void* data, size_t size) { return static_cast<long>(::write(fd, data, size)); }

// On false, part of the data may already be written. Size 0 succeeds without a call.
bool osWriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Without this a write that makes no progress would loop forever; it sets no errno, so one is
    // supplied.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    // If 4 of 10 bytes were taken, the next round starts 4 further on with 6 left.
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

int osSync(int fd) { return ::fsync(fd); }

// Offset and length 0 cover the whole file. This only starts the writing and drops any error, so
// durability still needs osSync.
void osStartWriteback(int fd) {
#if defined(__linux__)
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

int osFileInfoOf(int fd, OsFileInfo* info) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  FromStat(st, info);
  return 0;
}

int osPathInfo(const char* path, bool follow, OsFileInfo* info) {
  struct stat st {};
  if ((follow ? ::stat(path, &st) : ::lstat(path, &st)) != 0) return -1;
  FromStat(st, info);
  return 0;
}

int osPathInfoAt(int folder, const char* name, bool follow, OsFileInfo* info) {
  struct stat st {};
  if (::fstatat(folder, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return -1;
  FromStat(st, info);
  return 0;
}

// AT_EACCESS tests the effective ids, which are the ones an open would use, instead of the real
// ones.
int osCanWriteAt(int folder, const char* name) { return ::faccessat(folder, name, W_OK, AT_EACCESS); }

int osRenameAt(int folder, const char* from, int toFolder, const char* to) {
  return ::renameat(folder, from, toFolder, to);
}

// Swaps the two names in one atomic step, so both must exist. ENOSYS tells the caller that the
// exchange is unavailable.
int osExchangeAt(int folder, const char* from, int toFolder, const char* to) {
#if defined(RENAME_EXCHANGE)
  return ::renameat2(folder, from, toFolder, to, RENAME_EXCHANGE);
#else
  errno = ENOSYS;
  return -1;
#endif
}

int osRemoveAt(int folder, const char* name) { return ::unlinkat(folder, name, 0); }

int osChangeOwner(int fd, uint32_t owner, uint32_t group) {
  return ::fchown(fd, SystemId(owner), static_cast<gid_t>(SystemId(group)));
}

int osChangeMode(int fd, uint32_t permissions) { return ::fchmod(fd, static_cast<mode_t>(permissions)); }

int osMakeFolder(const char* path, uint32_t permissions) {
  return ::mkdir(path, static_cast<mode_t>(permissions));
}

// Returns the previous mask, so a caller can restore it. The mask is shared by all threads.
uint32_t osSetCreationMask(uint32_t mask) { return static_cast<uint32_t>(::umask(static_cast<mode_t>(mask))); }

bool osRealPath(const char* path, std::string* resolved) {
  char buffer[PATH_MAX];
  if (::realpath(path, buffer) == nullptr) return false;
  *resolved = buffer;
  return true;
}

bool osWorkingFolderPath(std::string* path) {
  char buffer[PATH_MAX];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return false;
  *path = buffer;
  return true;
}

bool osProgramPath(std::string* path) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return false;
  // readlink adds no terminator, so the length must come from its result.
  path->assign(buffer, static_cast<size_t>(n));
  return true;
}

// Calls back for each entry, "." and ".." included; the name is valid only during the callback.
// Opening "." anew gives the listing its own position and leaves the caller's descriptor open,
// since closedir closes the one it reads from.
int osListFolder(int folder, void (*each)(const char* name, void* argument), void* argument) {
  const int listFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return -1;
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    // close may overwrite errno, so the fdopendir error is kept across it.
    const int err = errno;
    ::close(listFd);
    errno = err;
    return -1;
  }
  while (const dirent* e = ::readdir(dir)) each(e->d_name, argument);
  ::closedir(dir);
  return 0;
}

bool osIsTerminal(int fd) { return ::isatty(fd) == 1; }
