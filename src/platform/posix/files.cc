// The stand-in's file operations: folders, copies, deletions, and the open
// files the log reads, appends to and locks.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/internal.h"
#include "platform/posix/paths.h"

namespace plat {

using namespace posix;

namespace {

#if defined(F_OFD_SETLK)
constexpr int kByteLockCommand = F_OFD_SETLK;
#else
constexpr int kByteLockCommand = F_SETLK;
#endif

}  // namespace

namespace posix {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace posix

namespace {

// Copies `in` to its end, one chunk at a time: each chunk is a point at
// which the copy may stop.
bool CopyData(int in, int out) {
  char buffer[65536];
  for (;;) {
    if (StopRequested()) return Refuse(kErrorRequestAborted);
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) return false;
  }
}

// `host`'s folder, opened as OpenFolderOf opens it, and the entry's own
// status read there, the entry found in any case when it is not there as
// spelled (then `host` is respelled). -1 on failure, errno telling why.
int OpenEntry(char* host, Want want, const char** name, struct stat* st) {
  for (bool respelled = false;; respelled = true) {
    const int folder = OpenFolderOf(host, name);
    if (folder >= 0 && fstatat(folder, *name, st, AT_SYMLINK_NOFOLLOW) == 0)
      return folder;
    const int error = errno;
    if (folder >= 0) close(folder);
    errno = error;
    if (respelled || !Respell(host, want)) return -1;
  }
}

// Heap records through malloc, so the native build needs no C++ runtime.
File* NewFile(int fd) {
  File* file = static_cast<File*>(std::malloc(sizeof(File)));
  if (file == nullptr) {
    close(fd);
    return nullptr;
  }
  file->fd = fd;
  file->held = false;
  file->nextHeld = nullptr;
  return file;
}

// The folders held open now. Windows holds them without FILE_SHARE_DELETE,
// so no one, this process included, can remove or rename them.
File* heldFolders = nullptr;

File* Held(File* file) {
  if (file == nullptr) return nullptr;
  file->held = true;
  file->nextHeld = heldFolders;
  heldFolders = file;
  return file;
}

bool IsHeld(const struct stat& st) {
  struct stat held;
  for (const File* file = heldFolders; file != nullptr; file = file->nextHeld)
    if (fstat(file->fd, &held) == 0 && SameFile(st, held)) return true;
  return false;
}

}  // namespace

namespace {

// Windows keeps the current folder in the spelling it was set with, which
// the host's spelling may differ from in case. It holds while the current
// folder is still the one set, by identity.
struct SetFolder {
  bool valid;
  dev_t dev;
  ino_t ino;
  char windows[kMaxPathText];
};
SetFolder setFolder = {};

}  // namespace

// The spelling holds for the drive mapping it was set under.
void posix::ForgetCurrentFolder() { setFolder.valid = false; }

namespace {

// The current folder's full Windows spelling.
bool CurrentWindowsDir(char* out, size_t size) {
  struct stat here;
  if (setFolder.valid && stat(".", &here) == 0 &&
      here.st_dev == setFolder.dev && here.st_ino == setFolder.ino)
    return CopyText(out, size, setFolder.windows);
  char cwd[kMaxPathText];
  if (!HostCurrentDir(cwd, sizeof cwd)) return false;
  return posix::HostToWindows(cwd, DriveCHost(), out, size);
}

}  // namespace

uint32_t GetCurrentDir(uint32_t size, char* buffer) {
  char windowsPath[kMaxPathText];
  if (!CurrentWindowsDir(windowsPath, sizeof windowsPath)) return 0;
  return ReturnText(windowsPath, buffer, size);
}

bool SetCurrentDir(const char* path) {
  char host[kMaxPathText];
  if (!ToHost(path, host, sizeof host, kErrorInvalidName) ||
      !FolderNameHolds(path, host, false))
    return false;
  char current[kMaxPathText];
  char spelling[kMaxPathText];
  // The folder keeps its spelling as Windows read it: "sub." is "sub".
  char read[kMaxPath];
  bool device, wildcard;
  bool spelled =
      windows_names::ReadAsWindows(AnsiCodePage(), path, read, sizeof read,
                                   &device, &wildcard) &&
      posix::MakeFullWindowsPath(
          read, CurrentWindowsDir(current, sizeof current) ? current : nullptr,
          spelling, sizeof spelling, AnsiCodePage());
  if (chdir(host) != 0 && !(Respell(host, Want::kFolder) && chdir(host) == 0))
    return RefuseMissing(host, kErrorDirectory);
  struct stat here;
  setFolder.valid = spelled && stat(".", &here) == 0;
  if (setFolder.valid) {
    setFolder.dev = here.st_dev;
    setFolder.ino = here.st_ino;
    std::memcpy(setFolder.windows, spelling, std::strlen(spelling) + 1);
  }
  return true;
}

bool GetDiskFree(const char* root, uint32_t* sectorsPerCluster,
                 uint32_t* bytesPerSector, uint32_t* freeClusters,
                 uint32_t* totalClusters) {
  char host[kMaxPathText];
  if (!ToHost(root, host, sizeof host)) return false;
  struct statvfs fs;
  if (statvfs(host, &fs) != 0 &&
      !(Respell(host, Want::kFolder) && statvfs(host, &fs) == 0))
    return false;
  unsigned long long fragment = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  if (fragment == 0) return false;
  unsigned long long sector = fragment < 512 ? fragment : 512;
  unsigned long long perCluster = fragment / sector;
  unsigned long long available = fs.f_bavail;
  unsigned long long blocks = fs.f_blocks;
  if (perCluster > UINT32_MAX) perCluster = UINT32_MAX;
  if (available > UINT32_MAX) available = UINT32_MAX;
  if (blocks > UINT32_MAX) blocks = UINT32_MAX;
  *sectorsPerCluster = static_cast<uint32_t>(perCluster);
  *bytesPerSector = static_cast<uint32_t>(sector);
  *freeClusters = static_cast<uint32_t>(available);
  *totalClusters = static_cast<uint32_t>(blocks);
  return true;
}

namespace {

// A folder of exactly `mode`, whatever the umask: made with no more than
// that, so it is never open to others, even for a moment. `held`, when
// given, gets a descriptor of the folder made, -1 when none could be had.
bool MakeFolder(const char* path, mode_t mode, int* held = nullptr) {
  char host[kMaxPathText];
  if (!ToHost(path, host, sizeof host)) return false;
  if (host[FolderLengthOf(host) + 1] == '\0') return false;  // a drive root
  // An entry of that name in any case is in the way.
  if (RespellForCreate(host)) return Refuse(kErrorAlreadyExists);
  const char* name;
  const int folder = OpenFolderOf(host, &name);
  if (folder < 0 || mkdirat(folder, name, mode) != 0) {
    const int error = errno;
    if (folder >= 0) close(folder);
    errno = error;
    return error == ENOENT ? Refuse(kErrorPathNotFound) : false;
  }
  NoteNameMade(folder, name);
  const int fd =
      openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  close(folder);
  // The umask may have taken bits away.
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    return true;
  }
  if ((st.st_mode & 07777) != mode) fchmod(fd, mode);
  if (held != nullptr) *held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  close(fd);
  return true;
}

}  // namespace

// On Windows a new folder takes its access from the folder it is made in;
// here nothing the program makes is writable by group or others.
bool CreateDir(const char* path) { return MakeFolder(path, 0755); }

bool CreateProtectedDir(const char* path) { return MakeFolder(path, 0700); }

File* CreateHeldFolder(const char* path, FileId* id) {
  char host[kMaxPathText];
  if (!ToHost(path, host, sizeof host)) return nullptr;
  // Whoever may rename entries of the folder it is made in could move it
  // away and put another in its place: no hold keeps them from that here.
  char in[kMaxPathText];
  FolderOf(host, in);
  struct stat st;
  if (stat(in, &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
      (st.st_mode & S_ISVTX) == 0) {
    Refuse(kErrorAccessDenied);
    return nullptr;
  }
  int fd = -1;
  if (!MakeFolder(path, 0700, &fd)) return nullptr;
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != geteuid()) {
    if (fd >= 0) close(fd);
    Refuse(kErrorAccessDenied);
    return nullptr;
  }
  id->volume = static_cast<uint64_t>(st.st_dev);
  id->index = static_cast<uint64_t>(st.st_ino);
  return Held(NewFile(fd));
}

bool RemoveDir(const char* path) {
  char host[kMaxPathText];
  if (!ToHost(path, host, sizeof host, kErrorInvalidName)) return false;
  // A folder as spelled is what a trailing backslash asks for, so its own
  // stat answers both; anything else meets the name rules first.
  struct stat st;
  if (lstat(host, &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (!FolderNameHolds(path, host, false)) return false;
    if (!OwnStat(host, Want::kFolder, &st))
      return RefuseMissing(host, kErrorDirectory);
  }
  if (S_ISLNK(st.st_mode)) {
    // A link to a folder goes as a directory link does on Windows; its
    // target is left alone.
    struct stat target;
    if (stat(host, &target) != 0 || !S_ISDIR(target.st_mode)) return false;
  } else {
    if (!S_ISDIR(st.st_mode)) return Refuse(kErrorDirectory);
    if (IsHeld(st)) return Refuse(kErrorSharingViolation);
    // The current folder is held open, not to be deleted.
    struct stat current;
    if (stat(".", &current) == 0 && SameFile(st, current))
      return Refuse(kErrorSharingViolation);
    const char* driveC = DriveCHost();
    struct stat c;
    if (driveC != nullptr && stat(driveC, &c) == 0 && SameFile(st, c))
      return false;  // C:\ itself, which Windows never removes
  }
  // What goes is the entry decided on, found again by identity.
  const char* name;
  struct stat now;
  const int folder = OpenEntry(host, Want::kAny, &name, &now);
  if (folder < 0) return false;
  bool removed =
      SameFile(now, st) &&
      unlinkat(folder, name, S_ISLNK(st.st_mode) ? 0 : AT_REMOVEDIR) == 0;
  const int error = errno;
  close(folder);
  errno = error;
  return removed;
}

namespace {

// The type is known before opening: a pipe or a device must never be
// opened; O_NONBLOCK covers one put in its place meanwhile. What the copy
// takes (type, mode, times) is read from the open file.
int OpenSource(char* source, struct stat* st) {
  if (stat(source, st) != 0 &&
      !(Respell(source, Want::kFile) && stat(source, st) == 0))
    return -1;
  if (!S_ISREG(st->st_mode)) return -1;
  int in = open(source, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in >= 0 && (fstat(in, st) != 0 || !S_ISREG(st->st_mode))) {
    close(in);
    return -1;
  }
  return in;
}

}  // namespace

bool CopyToNewFile(const char* from, const char* to) {
  char source[kMaxPathText];
  char destination[kMaxPathText];
  if (!ToHost(from, source, sizeof source) ||
      !FolderNameHolds(from, source, false))
    return false;
  struct stat fromStat;
  int in = OpenSource(source, &fromStat);
  if (in < 0) return RefuseMissing(source, kErrorAccessDenied);
  // The source is opened first, and so found missing first, before the
  // destination's name is read.
  if (!ToHost(to, destination, sizeof destination) ||
      !FolderNameHolds(to, destination, true)) {
    close(in);
    return false;
  }
  // A copy takes no group or other write bit, whatever the source's mode:
  // on Windows its access comes from the folder it is made in.
  mode_t mode = fromStat.st_mode & 0755;
  // A new file opened for writing stays writable through this descriptor
  // whatever its mode, so a read-only source still gives a full copy. An
  // entry of that name in any case refuses the copy.
  if (RespellForCreate(destination)) {
    close(in);
    return Refuse(kErrorFileExists);
  }
  const char* name;
  const int folder = OpenFolderOf(destination, &name);
  const int out =
      folder < 0
          ? -1
          : openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (out < 0) {
    int error = errno;
    if (folder >= 0) close(folder);
    close(in);
    if (error == EEXIST) return Refuse(kErrorFileExists);
    if (error == ENOENT) return Refuse(kErrorPathNotFound);
    errno = error;
    return false;
  }
  NoteNameMade(folder, name);
  bool ok = CopyData(in, out);
  // The copy keeps the source's read-only mark and write time, as on
  // Windows; the umask or a default ACL may have taken bits away.
  struct stat made;
  if (ok && (fstat(out, &made) != 0 || (made.st_mode & 07777) != mode))
    ok = fchmod(out, mode) == 0;
  if (ok) {
    struct timespec times[2] = {fromStat.st_atim, fromStat.st_mtim};
    futimens(out, times);
  }
  if (close(out) != 0) ok = false;
  close(in);
  if (!ok) unlinkat(folder, name, 0);
  close(folder);
  return ok;
}

void SetNormalAttribute(const char* path) {
  char host[kMaxPathText];
  if (!ToHost(path, host, sizeof host) || !FolderNameHolds(path, host, false))
    return;
  // The mode as it is now, even right after the copy: another process may
  // have changed the copy since. A link has no mark of its own.
  const char* name;
  struct stat st;
  const int folder = OpenEntry(host, Want::kAny, &name, &st);
  if (folder < 0) return;
  if (!S_ISLNK(st.st_mode) && IsReadOnly(st))
    fchmodat(folder, name, (st.st_mode & 07777) | S_IWUSR, 0);
  close(folder);
}

bool DeleteFilePath(const char* path) {
  char host[kMaxPathText];
  if (!ToHost(path, host, sizeof host) || !FolderNameHolds(path, host, false))
    return false;
  // The mode as it is now: a file made read-only since it was listed stays.
  const char* name;
  struct stat st;
  const int folder = OpenEntry(host, Want::kAny, &name, &st);
  if (folder < 0)
    return errno == kRefusedHere ? false
                                 : RefuseMissing(host, kErrorAccessDenied);
  bool deleted = false;
  if (S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && IsReadOnly(st))) {
    Refuse(kErrorAccessDenied);
  } else {
    deleted = unlinkat(folder, name, 0) == 0;
  }
  const int error = errno;
  close(folder);
  errno = error;
  return deleted;
}

uint32_t GetFileId(const char* path, bool followLink, FileId* id) {
  char host[kMaxPathText];
  // A trailing backslash asks for a folder: a file so named is an invalid
  // name, as for the other calls.
  if (!ToHost(path, host, sizeof host) || !FolderNameHolds(path, host, false))
    return 0;
  struct stat own;
  if (lstat(host, &own) != 0 &&
      !(Respell(host, Want::kAny) && lstat(host, &own) == 0)) {
    RefuseMissing(host, kErrorAccessDenied);
    return 0;
  }
  struct stat target = own;
  bool targetKnown = true;
  if (S_ISLNK(own.st_mode)) targetKnown = stat(host, &target) == 0;
  if (followLink) {
    if (!targetKnown) return 0;
    own = target;
  }
  id->volume = static_cast<uint64_t>(own.st_dev);
  id->index = static_cast<uint64_t>(own.st_ino);
  // Never 0: an entry always has an attribute.
  return AttributesOf(host + FolderLengthOf(host) + 1, false, true, own,
                      target);
}

// Only a regular file opens, and the type is checked before opening: a
// pipe would block the run, a device may act on being opened.
File* OpenForRead(const char* path) {
  char host[kMaxPathText];
  if (!ToHost(path, host, sizeof host) || !FolderNameHolds(path, host, false))
    return nullptr;
  struct stat st;
  if (stat(host, &st) != 0 &&
      !(Respell(host, Want::kFile) && stat(host, &st) == 0)) {
    RefuseMissing(host, kErrorAccessDenied);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    Refuse(kErrorAccessDenied);
    return nullptr;
  }
  int fd = open(host, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  return NewFile(fd);
}

File* OpenForAppend(const char* path) {
  char host[kMaxPathText];
  if (!ToHost(path, host, sizeof host) || !FolderNameHolds(path, host, true))
    return nullptr;
  struct stat st;
  // Windows refuses to open a read-only file for writing, root or not.
  if (RespellForCreate(host) && stat(host, &st) == 0 &&
      (!S_ISREG(st.st_mode) || IsReadOnly(st))) {
    Refuse(kErrorAccessDenied);
    return nullptr;
  }
  // A file made here is 0644 whatever the umask: readable by all, as the
  // log must be; one that was there keeps its mode.
  const int flags = O_RDWR | O_APPEND | O_NONBLOCK | O_CLOEXEC;
  int fd = open(host, flags | O_CREAT | O_EXCL, 0644);
  const bool created = fd >= 0;
  if (!created && errno == EEXIST) fd = open(host, flags);
  if (fd < 0) {
    if (errno == ENOENT) Refuse(kErrorPathNotFound);
    return nullptr;
  }
  if (created && fstat(fd, &st) == 0 && (st.st_mode & 07777) != 0644)
    fchmod(fd, 0644);
  return NewFile(fd);
}

File* HoldOwnedFolder(const char* path) {
  char host[kMaxPathText];
  if (!ToHost(path, host, sizeof host) || !FolderNameHolds(path, host, false))
    return nullptr;
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(host, flags);
  if (fd < 0 && Respell(host, Want::kFolder)) fd = open(host, flags);
  if (fd < 0) {
    RefuseMissing(host, kErrorAccessDenied);
    return nullptr;
  }
  // Another user who may write to the folder could remove or replace what
  // is in it, as an owner of it could.
  struct stat st;
  if (fstat(fd, &st) != 0 || (st.st_uid != geteuid() && st.st_uid != 0) ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    Refuse(kErrorAccessDenied);
    return nullptr;
  }
  return Held(NewFile(fd));
}

File* OpenForAppendIn(File* folder, const char* path) {
  char host[kMaxPathText];
  if (!ToHost(path, host, sizeof host) || !FolderNameHolds(path, host, true))
    return nullptr;
  // The name as it is spelled there, in any case; opened in the folder
  // checked, whatever its path leads to now, and never through a link.
  const bool exists = RespellForCreate(host);
  const char* name = host + FolderLengthOf(host) + 1;
  const int flags = O_RDWR | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
  struct stat st;
  int fd = -1;
  bool created = false;
  if (!exists) {
    // Made 0644 whatever the umask; who may read it is the folder's to say.
    fd = openat(folder->fd, name, flags | O_CREAT | O_EXCL, 0644);
    created = fd >= 0;
  }
  if (fd < 0) {
    if (fstatat(folder->fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      Refuse(errno == ENOENT ? kErrorPathNotFound : kErrorAccessDenied);
      return nullptr;
    }
    // Only a regular file is opened: a device may act on being opened.
    if (S_ISREG(st.st_mode)) fd = openat(folder->fd, name, flags);
  }
  // Windows refuses to open a read-only file for writing, root or not; a
  // file with another name elsewhere may be another user's.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || IsReadOnly(st) ||
      st.st_nlink != 1) {
    if (fd >= 0) close(fd);
    Refuse(kErrorAccessDenied);
    return nullptr;
  }
  if (created && (st.st_mode & 07777) != 0644) fchmod(fd, 0644);
  if (created) NoteNameMade(folder->fd, name);
  return NewFile(fd);
}

int32_t ReadFrom(File* file, void* buffer, uint32_t size) {
  size_t want = size > INT32_MAX ? INT32_MAX : size;
  for (;;) {
    ssize_t n = read(file->fd, buffer, want);
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno != EINTR) return -1;
  }
}

bool GetFileLength(File* file, uint64_t* length) {
  struct stat st;
  if (fstat(file->fd, &st) != 0) return false;
  *length = static_cast<uint64_t>(st.st_size);
  return true;
}

bool ReadAt(File* file, uint64_t offset, void* buffer, uint32_t size) {
  char* p = static_cast<char*>(buffer);
  size_t left = size;
  while (left > 0) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    ssize_t n = pread(file->fd, p, left, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The file pointer is left after what was read, as on Windows.
    if (n == 0)
      return lseek(file->fd, static_cast<off_t>(offset), SEEK_SET) < 0;
    p += n;
    left -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return lseek(file->fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool TruncateTo(File* file, uint64_t length) {
  if (length > static_cast<uint64_t>(INT64_MAX)) return false;
  // Windows cuts at the file pointer, which is moved there first and stays
  // there for the next read, also when the cut fails.
  if (lseek(file->fd, static_cast<off_t>(length), SEEK_SET) < 0) return false;
  while (ftruncate(file->fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool AppendTo(File* file, const void* data, uint32_t size) {
  if (WriteAll(file->fd, data, size)) return true;
  // The Windows backend seeks to the end before it writes, so the file
  // pointer is there even when the write fails.
  lseek(file->fd, 0, SEEK_END);
  return false;
}

// Windows' byte locks belong to the open file, as open file description
// locks do; a process-wide POSIX lock stands in where there are none.
namespace {

// `type` F_WRLCK takes the byte at `offset`, F_UNLCK gives it back; errno
// tells why it failed.
bool SetByteLock(File* file, short type, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) {
    errno = EINVAL;
    return false;
  }
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
  while (fcntl(file->fd, kByteLockCommand, &lock) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

bool LockByte(File* file, uint64_t offset, uint32_t* error) {
  if (!SetByteLock(file, F_WRLCK, offset)) {
    *error = WindowsErrorFor(errno, ErrnoMeaning::kLock);
    return false;
  }
  *error = 0;
  return true;
}

bool UnlockByte(File* file, uint64_t offset) {
  return SetByteLock(file, F_UNLCK, offset);
}

void CloseFile(File* file) {
  if (file == nullptr) return;
  if (file->held) {
    File** at = &heldFolders;
    while (*at != file) at = &(*at)->nextHeld;
    *at = file->nextHeld;
  }
  close(file->fd);
  std::free(file);
}

}  // namespace plat
