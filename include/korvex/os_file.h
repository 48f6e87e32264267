// The operating system's files: descriptors, opens relative to a folder's
// descriptor, reads and writes, sync, renames, removal, file status, folders
// and terminals (POSIX underneath).
//
// Each call is one system call (or a loop of one, where said) and reports
// as the system does: -1 (false, null) with errno set on failure, errno left
// alone otherwise, so callers test errno exactly as they would after the
// system call.  Every descriptor opened here is closed on exec.  Calls marked
// "async-signal-safe" may be made from a signal handler.
#ifndef KORVEX_OS_FILE_H_
#define KORVEX_OS_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

// The standard streams' descriptors.
constexpr int kOsStandardInput = 0;
constexpr int kOsStandardOutput = 1;
constexpr int kOsStandardError = 2;
// As a folder descriptor: names relative to the working folder.
constexpr int kOsWorkingFolder = -100;

// Open flags: exactly one of the access flags, then any of the others.
constexpr uint32_t kOsOpenRead = 0x0001;
constexpr uint32_t kOsOpenWrite = 0x0002;
constexpr uint32_t kOsOpenReadWrite = 0x0004;
constexpr uint32_t kOsOpenCreate = 0x0010;       // made when missing (with the mode given)
constexpr uint32_t kOsOpenExclusive = 0x0020;    // with create: fails (EEXIST) when the name exists
constexpr uint32_t kOsOpenTruncate = 0x0040;
constexpr uint32_t kOsOpenAppend = 0x0080;
constexpr uint32_t kOsOpenNoFollow = 0x0100;     // a symbolic link at the name fails (ELOOP)
constexpr uint32_t kOsOpenFolder = 0x0200;       // anything but a folder fails (ENOTDIR)
constexpr uint32_t kOsOpenPathOnly = 0x0400;     // a descriptor only to name the place (no reads)
constexpr uint32_t kOsOpenNoTerminal = 0x0800;   // a terminal does not become the controlling one
constexpr uint32_t kOsOpenNonBlocking = 0x1000;  // a FIFO without writer does not block the open

// What a name or descriptor is.
enum class OsFileType : uint8_t { kRegular, kFolder, kLink, kOther };

// The status of a file: its type, permission bits (mode & 07777), owner,
// group, identity (device and inode) and size.
struct OsFileInfo {
  OsFileType type;
  uint32_t permissions;
  uint32_t owner;
  uint32_t group;
  uint64_t device;
  uint64_t inode;
  int64_t size;
};
// Owner or group for osChangeOwner: left as it is.
constexpr uint32_t kOsSameId = UINT32_MAX;

// A descriptor, or -1.
int osOpen(const char* path, uint32_t flags, uint32_t mode = 0);
// name relative to the folder descriptor (or kOsWorkingFolder).
int osOpenAt(int folder, const char* name, uint32_t flags, uint32_t mode = 0);
// 0 or -1.
int osClose(int fd);
// Another descriptor of the same open file, or -1.
int osDuplicate(int fd);

// Reads once: the bytes read, 0 at the end, or -1.  An interrupted read is
// tried again.
long osRead(int fd, void* buffer, size_t size);
// Writes once, as the system does: the bytes written (possibly fewer than
// size) or -1 (EINTR included).
long osWrite(int fd, const void* data, size_t size);
// Writes all of data, again after an interruption or a short write.  False
// when a write fails (or writes nothing: EIO).
bool osWriteAll(int fd, const void* data, size_t size);
// Writes the file's data and status to the device.  0 or -1.
int osSync(int fd);
// Asks the system to start writing the file's written data to the device,
// without waiting; a hint (nothing where the system has no such call).
void osStartWriteback(int fd);

// The status of an open file.  0 or -1.
int osFileInfoOf(int fd, OsFileInfo* info);
// The status of path: of a link itself when follow is false.  0 or -1.
int osPathInfo(const char* path, bool follow, OsFileInfo* info);
// The same for name in a folder.  Async-signal-safe.
int osPathInfoAt(int folder, const char* name, bool follow, OsFileInfo* info);
// Whether this process may write name in the folder (by its effective
// user).  0 or -1.
int osCanWriteAt(int folder, const char* name);

// Renames from (in folder) to (in toFolder), replacing what is at to.  0 or -1.
int osRenameAt(int folder, const char* from, int toFolder, const char* to);
// Exchanges the two names atomically; both must exist.  0 or -1 (EINVAL or
// ENOSYS where the file system or system cannot).
int osExchangeAt(int folder, const char* from, int toFolder, const char* to);
// Removes the file name in the folder.  0 or -1.  Async-signal-safe.
int osRemoveAt(int folder, const char* name);
// Changes an open file's owner and group (kOsSameId: unchanged).  0 or -1.
int osChangeOwner(int fd, uint32_t owner, uint32_t group);
// Sets an open file's permission bits.  0 or -1.
int osChangeMode(int fd, uint32_t permissions);
// Makes the folder path with the permission bits (less the creation mask).
// 0 or -1.
int osMakeFolder(const char* path, uint32_t permissions);
// Sets the creation mask of files and folders this process makes; the
// earlier mask.
uint32_t osSetCreationMask(uint32_t mask);

// path with every link, "." and ".." resolved.  False when that fails.
bool osRealPath(const char* path, std::string* resolved);
// The working folder.  False when it cannot be told.
bool osWorkingFolderPath(std::string* path);
// The running program's file.  False when it cannot be told.
bool osProgramPath(std::string* path);
// Calls each(name, argument) for every name in the folder ("." and ".."
// included), read through a descriptor of its own; the folder's descriptor
// stays open and where it was.  0 or -1 when the folder cannot be listed.
int osListFolder(int folder, void (*each)(const char* name, void* argument), void* argument);

// True when the descriptor is a terminal.
bool osIsTerminal(int fd);

#endif  // KORVEX_OS_FILE_H_
