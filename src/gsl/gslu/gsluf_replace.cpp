// Replacing a file whole: the safe create of the temporary file, the
// commit, and the removal of temporary files (at abort, at the process end,
// from a signal handler, and those a killed process left behind).
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "gsl/gslu/gsluf_internal.h"
#include "korvex/gslum.h"
#include "korvex/gsluf.h"
#include "korvex/os_file.h"
#include "korvex/os_process.h"

namespace {

// Hex digits of the random part of a temporary name (64 bits).
constexpr size_t kRandomHexDigits = 16;
// Names tried before the folder is taken to be unusable: a try fails only
// when the name exists already, which for 64 random bits means someone is
// planting names faster than chance.
constexpr int kTempNameAttempts = 100;
// The longest pid in decimal.
constexpr size_t kPidDigitsMax = 10;

// One entry of the process-wide table of temporary files that may exist.
// The signal-time cleanup reads it, so it is static and its entries are
// published with an atomic state: the fields are filled while the state is
// kSlotFilling.  kSlotCreating: the name is set and the file may just have
// been created (its identity is not known yet); kSlotActive: the file exists
// and dev/ino say which it is.
enum SlotState : int { kSlotFree = 0, kSlotFilling = 1, kSlotCreating = 2, kSlotActive = 3 };
struct TempSlot {
  std::atomic<int> state;
  int dirFd;
  uint64_t dev;  // the file's identity once created (0/0 before: unchecked)
  uint64_t ino;
  char name[NAME_MAX + 1];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads slot states");
TempSlot g_slots[kGsluMaxReplacements];

// Folders open for replacements, shared by all replacements in one folder
// (an index-data export has one per attribute, all in one folder), so that
// each costs one descriptor only.  Main thread only.
struct FolderRef {
  int fd;
  uint64_t dev;
  uint64_t ino;
  uint32_t owner;
  bool readable;  // opened for reading (it can be listed and synced), not path-only
  int refs;
};
std::mutex g_folders_mutex;
std::vector<FolderRef>* g_folders = new std::vector<FolderRef>;  // never freed: used at exit

void RemoveActiveAtExit() { gslufRemoveTemporaries(); }

void InstallExitCleanup() {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(RemoveActiveAtExit); });
}

// Opens folder (once per folder).  The descriptor, or -1 with errno.
int AcquireFolder(const std::string& folder, FolderRef* out) {
  bool readable = true;
  int fd = osOpen(folder.c_str(), kOsOpenRead | kOsOpenFolder);
  if (fd < 0 && errno == EACCES) {
    // A folder the user may write and search but not list: files can still
    // be made in it through a path descriptor.
    readable = false;
    fd = osOpen(folder.c_str(), kOsOpenRead | kOsOpenPathOnly | kOsOpenFolder);
  }
  if (fd < 0) return -1;
  OsFileInfo st{};
  if (osFileInfoOf(fd, &st) != 0) {
    const int err = errno;
    osClose(fd);
    errno = err;
    return -1;
  }
  std::lock_guard<std::mutex> lock(g_folders_mutex);
  for (FolderRef& f : *g_folders) {
    if (f.dev == st.device && f.ino == st.inode && f.readable == readable) {
      osClose(fd);
      ++f.refs;
      *out = f;
      return f.fd;
    }
  }
  g_folders->push_back(FolderRef{fd, st.device, st.inode, st.owner, readable, 1});
  *out = g_folders->back();
  return fd;
}

void ReleaseFolder(int fd) {
  std::lock_guard<std::mutex> lock(g_folders_mutex);
  for (size_t i = 0; i < g_folders->size(); ++i) {
    if ((*g_folders)[i].fd != fd) continue;
    if (--(*g_folders)[i].refs == 0) {
      osClose(fd);
      g_folders->erase(g_folders->begin() + static_cast<std::ptrdiff_t>(i));
    }
    return;
  }
}

TempSlot* ClaimSlot() {
  for (TempSlot& s : g_slots) {
    int expected = kSlotFree;
    if (s.state.compare_exchange_strong(expected, kSlotFilling)) return &s;
  }
  return nullptr;
}

// Removes the slot's file if it is still the one this process made
// (async-signal-safe: osPathInfoAt, osEffectiveUser and osRemoveAt only).  While its
// identity is not known yet, a regular file of this user at the name is
// taken to be it.
void RemoveSlotFile(const TempSlot& s, int state) {
  OsFileInfo st{};
  if (osPathInfoAt(s.dirFd, s.name, false, &st) != 0) return;
  if (state == kSlotCreating) {
    if (st.type != OsFileType::kRegular || st.owner != osEffectiveUser()) return;
  } else if (st.device != s.dev || st.inode != s.ino) {
    return;  // someone else's now
  }
  osRemoveAt(s.dirFd, s.name);
}

bool SameFile(const OsFileInfo& a, uint64_t dev, uint64_t ino) { return a.device == dev && a.inode == ino; }

// The folder part and the name part of path ("." for a bare name).
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    *folder = ".";
    *name = path;
  } else {
    *folder = slash == 0 ? "/" : path.substr(0, slash);
    *name = path.substr(slash + 1);
  }
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

// --- the steps, shared with the tests ----------------------------------------

bool gslufTrustedOwner(uint32_t owner, uint32_t folderOwner) {
  return owner == osEffectiveUser() || owner == folderOwner || owner == 0;
}

size_t gslufTempName(const char* name, long pid, uint64_t random, char* out, size_t capacity) {
  char tail[sizeof kGsluTempMarker + kPidDigitsMax + 1 + kRandomHexDigits + 1];
  const int tailLength = std::snprintf(tail, sizeof tail, "%s%ld.%016llx", kGsluTempMarker, pid,
                                       static_cast<unsigned long long>(random));
  if (tailLength <= 0 || static_cast<size_t>(tailLength) >= sizeof tail) return 0;
  // The whole name must be a file name (NAME_MAX bytes); NAME is cut to fit,
  // at a whole UTF-8 character.
  const size_t room = NAME_MAX - 1 - static_cast<size_t>(tailLength);
  size_t keep = std::strlen(name);
  if (keep > room) {
    keep = room;
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  }
  const size_t length = 1 + keep + static_cast<size_t>(tailLength);
  if (length + 1 > capacity) return 0;
  out[0] = '.';
  std::memcpy(out + 1, name, keep);
  std::memcpy(out + 1 + keep, tail, static_cast<size_t>(tailLength) + 1);
  return length;
}

bool gslufParseTempName(const char* name, long* pid) {
  const size_t length = std::strlen(name);
  const size_t markerLength = sizeof kGsluTempMarker - 1;
  if (length < 2 + markerLength + 2 + kRandomHexDigits || name[0] != '.') return false;
  // ".NAME" + marker + digits + "." + 16 hex digits, nothing after.
  const char* hex = name + length - kRandomHexDigits;
  for (size_t i = 0; i < kRandomHexDigits; ++i)
    if (!IsHex(hex[i])) return false;
  if (hex[-1] != '.') return false;
  const char* digitsEnd = hex - 1;
  const char* digits = digitsEnd;
  while (digits > name && digits[-1] >= '0' && digits[-1] <= '9') --digits;
  const size_t digitCount = static_cast<size_t>(digitsEnd - digits);
  if (digitCount == 0 || digitCount > kPidDigitsMax || digits[0] == '0') return false;
  const char* marker = digits - markerLength;
  if (marker < name + 2 || std::memcmp(marker, kGsluTempMarker, markerLength) != 0) return false;
  long value = 0;
  for (const char* p = digits; p < digitsEnd; ++p) value = value * 10 + (*p - '0');
  if (value <= 0 || value > INT_MAX) return false;
  *pid = value;
  return true;
}

namespace {

struct Sweep {
  int dirFd;
  long self;
  int removed;
};

void SweepName(const char* name, void* argument) {
  auto* sweep = static_cast<Sweep*>(argument);
  long pid = 0;
  if (!gslufParseTempName(name, &pid) || pid == sweep->self) return;
  // Alive, or someone else's process: not a leftover.
  if (!osProcessGone(pid)) return;
  OsFileInfo st{};
  if (osPathInfoAt(sweep->dirFd, name, false, &st) != 0) return;
  if (st.type != OsFileType::kRegular || st.owner != osEffectiveUser()) return;
  if (osRemoveAt(sweep->dirFd, name) == 0) ++sweep->removed;
}

}  // namespace

int gslufSweepLeftovers(int dirFd) {
  Sweep sweep{dirFd, osProcessId(), 0};
  osListFolder(dirFd, SweepName, &sweep);
  return sweep.removed;
}

// --- replacements --------------------------------------------------------------

struct GsluReplacement {
  GsluStream stream;
  int dirFd;              // the target's folder (shared, see AcquireFolder)
  bool folderReadable;    // it can be synced
  bool folderNew;         // this replacement opened the folder (no other one had it open)
  bool direct;            // the target itself is written (no temporary file)
  TempSlot* slot;         // the temporary file's entry; null when direct
  uint64_t dev;           // the temporary file's identity
  uint64_t ino;
  bool targetExists;      // a regular file is there to be replaced
  uint64_t targetDev;     // ...and which
  uint64_t targetIno;
  bool keepMode;          // the target's mode (and owner) go to the new file
  uint32_t mode;
  uint32_t uid;
  uint32_t gid;
  std::string name;       // the target's name in its folder
  std::string path;       // the path replaced
};

namespace {

void FreeReplacement(GsluReplacement* r) {
  if (r->slot != nullptr) r->slot->state.store(kSlotFree);
  if (r->dirFd >= 0) ReleaseFolder(r->dirFd);
  delete r;
}

// What begin found at the target's name.
enum class Found { kNothing, kRegular, kDirect, kFollow };

// Looks at name in the folder: sets *found (and *st for kRegular), or
// returns a reason.
int Inspect(int dirFd, const FolderRef& folder, const std::string& name, Found* found,
            OsFileInfo* st, int* directFd) {
  if (osPathInfoAt(dirFd, name.c_str(), false, st) != 0) {
    if (errno != ENOENT) return errno;
    *found = Found::kNothing;
    return 0;
  }
  if (st->type == OsFileType::kFolder) return EISDIR;
  uint32_t openFlags = kOsOpenWrite | kOsOpenNoTerminal;
  if (st->type == OsFileType::kLink) {
    if (!gslufTrustedOwner(st->owner, folder.owner)) return kGsluErrForeignLink;
    OsFileInfo named{};
    if (osPathInfoAt(dirFd, name.c_str(), true, &named) != 0) {
      if (errno != ENOENT) return errno;
      *found = Found::kNothing;  // a dangling link: the file takes its place
      return 0;
    }
    if (named.type == OsFileType::kFolder) return EISDIR;
    if (named.type == OsFileType::kRegular) {
      *found = Found::kFollow;
      return 0;
    }
  } else if (st->type == OsFileType::kRegular) {
    if (osCanWriteAt(dirFd, name.c_str()) != 0) return errno;
    *found = Found::kRegular;
    return 0;
  } else {
    if (!gslufTrustedOwner(st->owner, folder.owner)) return kGsluErrForeignTarget;
    openFlags |= kOsOpenNoFollow;
  }
  // A terminal, pipe or device: written as it is.
  const int fd = osOpenAt(dirFd, name.c_str(), openFlags);
  if (fd < 0) return errno;
  OsFileInfo opened{};
  if (osFileInfoOf(fd, &opened) != 0 || opened.type == OsFileType::kRegular ||
      opened.type == OsFileType::kFolder) {
    // Replaced by a file between the look and the open: not ours to write into.
    osClose(fd);
    return kGsluErrTargetReplaced;
  }
  *directFd = fd;
  *found = Found::kDirect;
  return 0;
}

// Creates the temporary file for r in its folder.  0 or a reason.
int CreateTemporary(GsluReplacement* r, int* fdOut) {
  TempSlot* slot = ClaimSlot();
  if (slot == nullptr) return EMFILE;
  r->slot = slot;
  slot->dirFd = r->dirFd;
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    uint64_t random = 0;
    if (!osRandomBytes(&random, sizeof random)) return errno != 0 ? errno : EIO;
    if (gslufTempName(r->name.c_str(), osProcessId(), random, slot->name,
                      sizeof slot->name) == 0)
      return ENAMETOOLONG;
    // Published before the file can exist, so that a signal at any moment
    // (on any thread) finds it.
    slot->state.store(kSlotCreating);
    const int fd = osOpenAt(r->dirFd, slot->name,
                            kOsOpenWrite | kOsOpenCreate | kOsOpenExclusive | kOsOpenNoFollow, 0600);
    if (fd < 0) {
      const int err = errno;
      slot->state.store(kSlotFilling);
      if (err == EEXIST) continue;
      return err;
    }
    OsFileInfo st{};
    if (osFileInfoOf(fd, &st) != 0) {
      const int err = errno;
      osRemoveAt(r->dirFd, slot->name);
      osClose(fd);
      slot->state.store(kSlotFilling);
      return err;
    }
    // Still kSlotCreating while the identity is written (the handler then
    // goes by name and owner).
    slot->dev = r->dev = st.device;
    slot->ino = r->ino = st.inode;
    slot->state.store(kSlotActive);
    *fdOut = fd;
    return 0;
  }
  return EEXIST;
}

}  // namespace

const char* gslufReasonText(int reason) {
  switch (reason) {
    case kGsluErrForeignLink: return "it is a symbolic link that belongs to another user";
    case kGsluErrForeignTarget: return "it is a pipe or device that belongs to another user";
    case kGsluErrTempReplaced: return "someone else removed or replaced its temporary file";
    case kGsluErrTargetReplaced:
      return "someone else put another file in its place as it was written; what is there is not the export";
    case EFBIG: return "the file size limit (ulimit -f) was reached";
    case 0: return std::strerror(EIO);
    default: return std::strerror(reason);
  }
}

gslstatus gslufrbReplaceBegin(GsluContext* ctx, const char* target, GsluReplacement** replacement,
                              GsluStream* stream, int* reason) {
  *replacement = nullptr;
  *stream = kGsluNoStream;
  *reason = 0;
  if (target == nullptr || *target == '\0') {
    *reason = ENOENT;
    return GSL_FILE_ERROR;
  }
  InstallExitCleanup();
  auto* r = new (std::nothrow) GsluReplacement{};
  if (r == nullptr) {
    *reason = ENOMEM;
    return GSL_FILE_ERROR;
  }
  r->dirFd = -1;
  r->path = target;
  int why = 0;
  int directFd = -1;
  Found found = Found::kNothing;
  OsFileInfo st{};
  // At most twice: once for the name given, once for the file its link names
  // (realpath leaves no link at the end; meeting one then is a race).
  for (int round = 0; round < 2; ++round) {
    std::string folder;
    SplitPath(r->path, &folder, &r->name);
    if (r->name.empty() || r->name == "." || r->name == "..") {
      why = EISDIR;
      break;
    }
    FolderRef ref{};
    r->dirFd = AcquireFolder(folder, &ref);
    if (r->dirFd < 0) {
      why = errno;
      break;
    }
    r->folderReadable = ref.readable;
    r->folderNew = ref.refs == 1;
    why = Inspect(r->dirFd, ref, r->name, &found, &st, &directFd);
    if (why != 0 || found != Found::kFollow) {
      if (why == 0 && found == Found::kRegular) {
        r->targetExists = true;
        r->targetDev = st.device;
        r->targetIno = st.inode;
        r->keepMode = gslufTrustedOwner(st.owner, ref.owner);
        r->mode = st.permissions;
        r->uid = st.owner;
        r->gid = st.group;
      }
      break;
    }
    std::string resolved;
    if (round == 1 || !osRealPath(r->path.c_str(), &resolved)) {
      why = round == 1 ? ELOOP : errno;
      break;
    }
    ReleaseFolder(r->dirFd);
    r->dirFd = -1;
    r->path = resolved;
  }
  if (why != 0) {
    *reason = why;
    FreeReplacement(r);
    return GSL_FILE_ERROR;
  }
  if (found == Found::kDirect) {
    r->direct = true;
    if (gslufoOpenDescriptor(ctx, directFd, r->path.c_str(), &r->stream) != GSL_SUCCESS) {
      *reason = errno;
      FreeReplacement(r);
      return GSL_FILE_ERROR;
    }
    *replacement = r;
    *stream = r->stream;
    return GSL_SUCCESS;
  }
  // Once per folder while it is open: the index-data files of one export
  // all go to one folder.
  if (r->folderReadable && r->folderNew) gslufSweepLeftovers(r->dirFd);
  int fd = -1;
  why = CreateTemporary(r, &fd);
  if (why == 0 && gslufoOpenDescriptor(ctx, fd, r->path.c_str(), &r->stream) != GSL_SUCCESS) {
    why = errno;
    RemoveSlotFile(*r->slot, kSlotActive);
  }
  if (why != 0) {
    *reason = why;
    FreeReplacement(r);
    return GSL_FILE_ERROR;
  }
  *replacement = r;
  *stream = r->stream;
  return GSL_SUCCESS;
}

bool gslufrdReplaceIsDirect(const GsluReplacement* r) { return r->direct; }

const char* gslufrpReplacePath(const GsluReplacement* r) { return r->path.c_str(); }

gslstatus gslufrcReplaceCommit(GsluContext* ctx, GsluReplacement* r, int* reason) {
  *reason = 0;
  // A failure whose errno is 0 is still one: told as EIO.
  auto fail = [&](int err) {
    if (*reason == 0) *reason = err != 0 ? err : EIO;
  };
  if (r->direct) {
    if (gslufcClose(ctx, r->stream) != GSL_SUCCESS) fail(errno);
    FreeReplacement(r);
    return *reason == 0 ? GSL_SUCCESS : GSL_FILE_ERROR;
  }
  if (gslufsySync(ctx, r->stream) != GSL_SUCCESS) fail(errno);
  if (*reason == 0 && r->keepMode) {
    const int fd = gslufStreamDescriptor(r->stream);
    // The owner as far as the system lets this user give it (root: always;
    // others: a group they belong to); then the mode, which chown may clear.
    OsFileInfo mine{};
    if (osFileInfoOf(fd, &mine) == 0 && (mine.owner != r->uid || mine.group != r->gid) &&
        osChangeOwner(fd, r->uid, r->gid) != 0)
      (void)osChangeOwner(fd, kOsSameId, r->gid);
    if (osChangeMode(fd, r->mode) != 0) fail(errno);
  }
  // The file stays open until the checks are done: while it is, its inode
  // cannot be freed and its number given to a file planted in its place,
  // which would then pass for it.
  const int held = osDuplicate(gslufStreamDescriptor(r->stream));
  if (held < 0) fail(errno);
  if (gslufcClose(ctx, r->stream) != GSL_SUCCESS) fail(errno);
  r->stream = kGsluNoStream;
  bool renamed = false;
  bool foreign = false;
  OsFileInfo st{};
  if (*reason == 0) {
    // The name must still hold the file written; else whatever is there is
    // not moved into the target's place.
    if (osPathInfoAt(r->dirFd, r->slot->name, false, &st) != 0 ||
        !SameFile(st, r->dev, r->ino)) {
      foreign = true;
      fail(kGsluErrTempReplaced);
    }
  }
  if (*reason == 0) {
    const char* temp = r->slot->name;
    const char* name = r->name.c_str();
    // An existing target is exchanged with the file rather than replaced,
    // so that when someone swapped the temporary name between the check and
    // here, the old target can be put back (file systems without exchange:
    // a plain rename).
    bool exchanged = false;
    int rc = -1;
    if (r->targetExists) {
      rc = osExchangeAt(r->dirFd, temp, r->dirFd, name);
      exchanged = rc == 0;
    }
    // No target (or it went meanwhile: ENOENT names either side), or no
    // exchange on this file system.
    if (!exchanged && (!r->targetExists || errno == ENOENT || errno == EINVAL || errno == ENOSYS))
      rc = osRenameAt(r->dirFd, temp, r->dirFd, name);
    if (rc != 0) {
      // Gone since the check: someone else removed it.
      foreign = errno == ENOENT;
      fail(foreign ? kGsluErrTempReplaced : errno);
    } else {
      renamed = true;
      const bool ours = osPathInfoAt(r->dirFd, name, false, &st) == 0 && SameFile(st, r->dev, r->ino);
      if (ours && exchanged) {
        // The old target now has the temporary name.
        osRemoveAt(r->dirFd, temp);
      } else if (!ours && exchanged &&
                 osExchangeAt(r->dirFd, temp, r->dirFd, name) == 0 &&
                 osPathInfoAt(r->dirFd, name, false, &st) == 0 &&
                 SameFile(st, r->targetDev, r->targetIno)) {
        // Put back: the target is as it was, the planted file at its name.
        foreign = true;
        fail(kGsluErrTempReplaced);
      } else if (!ours) {
        fail(kGsluErrTargetReplaced);
      }
      r->slot->state.store(kSlotFree);
      r->slot = nullptr;
      if (ours && r->folderReadable && osSync(r->dirFd) != 0 && errno != EINVAL)
        fail(errno);  // the rename itself reaches stable storage with the folder
    }
  }
  if (!renamed && !foreign && r->slot != nullptr) RemoveSlotFile(*r->slot, kSlotActive);
  if (held >= 0) osClose(held);
  FreeReplacement(r);
  return *reason == 0 ? GSL_SUCCESS : GSL_FILE_ERROR;
}

void gslufraReplaceAbort(GsluContext* ctx, GsluReplacement* r) {
  if (r == nullptr) return;
  // Removed while still open, so that its identity cannot have passed to
  // another file.
  if (r->slot != nullptr) RemoveSlotFile(*r->slot, kSlotActive);
  if (r->stream != kGsluNoStream) gslufcClose(ctx, r->stream);
  r->stream = kGsluNoStream;
  FreeReplacement(r);
}

void gslufRemoveTemporaries() {
  for (TempSlot& s : g_slots) {
    const int state = s.state.load();
    if (state == kSlotCreating || state == kSlotActive) RemoveSlotFile(s, state);
  }
}
