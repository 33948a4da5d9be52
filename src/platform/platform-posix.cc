// POSIX stand-in for the kernel32 calls: Windows results over host folders.
//
// Paths: drive Z: is the host's root; drive C: is the host folder named by
// QVUPDATE_DRIVE_C (read at each call), else a per-user folder
// ${XDG_DATA_HOME:-$HOME/.local/share}/qvupdate/drive_c created on first
// use. No other drive exists. The mapping itself is in posix_paths.
//
// Every file the program copies or removes goes through a path conversion,
// so conversions make no system call they can spare: drive C's folder is
// resolved once per name, and only relative paths ask for the current
// folder.
//
// Read-only is the missing owner write bit. Root ignores permission bits, so
// every read-only rule is checked here on the mode rather than left to the
// kernel.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sendfile.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/posix_paths.h"
#include "platform/windows_names.h"

extern char** environ;

namespace plat {

struct File {
  int fd;
};

struct Listing {
  DIR* dir;
  // 0: "." is next, 1: ".." is next, 2: the folder's own entries.
  int step;
};

namespace {

using posix_paths::kMaxPathText;

// Windows system error codes the stand-in reports.
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorBadLength = 24;
constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorBadExeFormat = 193;

uint32_t WindowsErrorFor(int error) {
  switch (error) {
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case ENOMEM:
    case EAGAIN:
      return kErrorNotEnoughMemory;
    case E2BIG:
    case EINVAL:
      return kErrorInvalidParameter;
    case ENOEXEC:
      return kErrorBadExeFormat;
    default:
      return kErrorGenFailure;
  }
}

bool CopyText(char* out, size_t size, const char* text) {
  size_t n = std::strlen(text);
  if (n + 1 > size) return false;
  std::memcpy(out, text, n + 1);
  return true;
}

bool JoinText(char* out, size_t size, const char* a, const char* b) {
  size_t na = std::strlen(a);
  size_t nb = std::strlen(b);
  if (na + nb + 1 > size) return false;
  std::memcpy(out, a, na);
  std::memcpy(out + na, b, nb + 1);
  return true;
}

// Creates every missing folder of an absolute host path.
void MakeFolders(const char* path) {
  char partial[kMaxPathText];
  if (!CopyText(partial, sizeof partial, path)) return;
  for (char* p = partial + 1;; ++p) {
    if (*p == '/' || *p == '\0') {
      char saved = *p;
      *p = '\0';
      mkdir(partial, 0777);
      *p = saved;
      if (saved == '\0') break;
    }
  }
}

// The default drive C's folder, unresolved. Creating it is the caller's.
bool DefaultDriveC(char* out, size_t size) {
  const char* data = std::getenv("XDG_DATA_HOME");
  char base[kMaxPathText];
  if (data != nullptr && data[0] == '/') {
    if (!CopyText(base, sizeof base, data)) return false;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
      struct passwd* user = getpwuid(getuid());
      home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/') return false;
    if (!JoinText(base, sizeof base, home, "/.local/share")) return false;
  }
  return JoinText(out, size, base, "/qvupdate/drive_c");
}

// Drive C's folder as last resolved, keyed by the name it was resolved
// from. realpath reads every component as a link, which cost more than the
// rest of a conversion; comparing the name still sees a changed
// QVUPDATE_DRIVE_C at once. Only a resolution that succeeded is kept, since
// a folder missing now may exist at the next call.
struct ResolvedDriveC {
  bool valid;
  char name[kMaxPathText];
  char physical[kMaxPathText];
};
ResolvedDriveC resolvedDriveC = {};

// Drive C's host folder, in the physical spelling getcwd reports, so that a
// current folder below it is recognised. False when C: is not mapped (a
// relative QVUPDATE_DRIVE_C names no folder).
bool DriveCFolder(char* out, size_t size) {
  const char* named = std::getenv("QVUPDATE_DRIVE_C");
  char defaultFolder[kMaxPathText];
  const char* folder = named;
  bool isDefault = named == nullptr || named[0] == '\0';
  if (isDefault) {
    if (!DefaultDriveC(defaultFolder, sizeof defaultFolder)) return false;
    folder = defaultFolder;
  } else if (named[0] != '/' || std::strlen(named) >= kMaxPathText) {
    return false;
  }
  ResolvedDriveC& cached = resolvedDriveC;
  if (cached.valid && std::strcmp(cached.name, folder) == 0)
    return CopyText(out, size, cached.physical);
  if (isDefault) MakeFolders(folder);
  char physical[PATH_MAX];
  if (realpath(folder, physical) == nullptr) return CopyText(out, size, folder);
  cached.valid = CopyText(cached.name, sizeof cached.name, folder) &&
                 CopyText(cached.physical, sizeof cached.physical, physical);
  return CopyText(out, size, physical);
}

// getcwd, or false when the current folder is gone or unreachable.
bool HostCurrentDir(char* out, size_t size) {
  if (getcwd(out, size) == nullptr) return false;
  return out[0] == '/';
}

bool ToHost(const char* path, char* out, size_t size) {
  if (path == nullptr) return false;
  char cwd[kMaxPathText];
  char driveC[kMaxPathText];
  // An absolute path never consults the current folder.
  const char* cwdText = !posix_paths::IsAbsoluteWindowsPath(path) &&
                                HostCurrentDir(cwd, sizeof cwd)
                            ? cwd
                            : nullptr;
  const char* driveCText =
      DriveCFolder(driveC, sizeof driveC) ? driveC : nullptr;
  return posix_paths::MapToHost(path, cwdText, driveCText, out, size);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool IsReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// Windows' size rule for returned text: characters copied, or the size
// needed with the zero when it does not fit.
uint32_t ReturnText(const char* text, char* buffer, uint32_t size) {
  size_t n = std::strlen(text);
  if (n >= UINT32_MAX) return 0;
  if (buffer == nullptr || n + 1 > size) return static_cast<uint32_t>(n + 1);
  std::memcpy(buffer, text, n + 1);
  return static_cast<uint32_t>(n);
}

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

// Attributes of one entry of an open folder.
uint32_t AttributesOf(int dirFd, const char* name, bool dotEntry) {
  uint32_t attributes = 0;
  if (!dotEntry && name[0] == '.') attributes |= kAttrHidden;
  struct stat st;
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return attributes != 0 ? attributes : kAttrNormal;
  if (S_ISLNK(st.st_mode)) {
    attributes |= kAttrReparsePoint;
    struct stat target;
    // A dangling link stays a link, listed with a file's bits.
    if (fstatat(dirFd, name, &target, 0) == 0) st = target;
  }
  if (S_ISDIR(st.st_mode)) {
    attributes |= kAttrDirectory;
  } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
    attributes |= kAttrArchive;
  }
  if (!S_ISLNK(st.st_mode) && IsReadOnly(st)) attributes |= kAttrReadOnly;
  return attributes != 0 ? attributes : kAttrNormal;
}

bool FillEntry(Listing* listing, FindData* entry) {
  int dirFd = dirfd(listing->dir);
  if (listing->step < 2) {
    const char* name = listing->step == 0 ? "." : "..";
    ++listing->step;
    std::memset(entry, 0, sizeof *entry);
    std::memcpy(entry->name, name, std::strlen(name));
    entry->attributes = AttributesOf(dirFd, name, true);
    return true;
  }
  for (;;) {
    errno = 0;
    struct dirent* d = readdir(listing->dir);
    if (d == nullptr) return false;
    const char* name = d->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    size_t n = std::strlen(name);
    if (n >= kMaxPath) continue;  // cannot be named in the entry record
    std::memset(entry, 0, sizeof *entry);
    std::memcpy(entry->name, name, n);
    entry->attributes = AttributesOf(dirFd, name, false);
    return true;
  }
}

// A drive root lists no "." and "..": host "/" (Z:\) and drive C's folder.
bool IsDriveRoot(int dirFd) {
  struct stat st;
  if (fstat(dirFd, &st) != 0) return false;
  struct stat root;
  if (stat("/", &root) == 0 && SameFile(st, root)) return true;
  char driveC[kMaxPathText];
  struct stat c;
  return DriveCFolder(driveC, sizeof driveC) && stat(driveC, &c) == 0 &&
         SameFile(st, c);
}

// Result of one in-kernel copy phase.
enum class KernelCopy { kDone, kUnsupported, kFailed };

#if defined(__linux__)
bool UnsupportedCopy(int error) {
  return error == ENOSYS || error == EXDEV || error == EINVAL ||
         error == EOPNOTSUPP || error == ENOTSUP || error == EBADF ||
         error == EPERM;
}

ssize_t RangeStep(int in, int out) {
  return copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
}

ssize_t SendfileStep(int in, int out) {
  return sendfile(out, in, nullptr, 1 << 30);
}

// Repeats one in-kernel copy call until the end of `in`.
KernelCopy CopyInKernel(ssize_t (*step)(int in, int out), int in, int out,
                        uint64_t* total) {
  bool copied = false;
  for (;;) {
    ssize_t n = step(in, out);
    if (n > 0) {
      copied = true;
      *total += static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0) return KernelCopy::kDone;
    if (errno == EINTR) continue;
    if (!copied && UnsupportedCopy(errno)) return KernelCopy::kUnsupported;
    return KernelCopy::kFailed;
  }
}
#endif

// Copies from the current offsets to the end of `in`, which held `size`
// bytes when it was opened. The in-kernel calls move both offsets, so the
// read/write loop finishes whatever they left (some file systems end
// copy_file_range early, or report no size at all); when they reached the
// end at the known size there is nothing left for it.
bool CopyData(int in, int out, uint64_t size) {
#if defined(__linux__)
  uint64_t total = 0;
  KernelCopy result = CopyInKernel(RangeStep, in, out, &total);
  if (result == KernelCopy::kUnsupported)
    result = CopyInKernel(SendfileStep, in, out, &total);
  if (result == KernelCopy::kFailed) return false;
  if (result == KernelCopy::kDone && size > 0 && total == size) return true;
#else
  (void)size;
#endif
  char buffer[65536];
  for (;;) {
    ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) return false;
  }
}

using windows_names::EqualNoCase;

// The host variable whose name equals `name` without regard to case; an
// exact spelling wins over others.
const char* FindEnv(const char* name) {
  const char* exact = std::getenv(name);
  if (exact != nullptr) return exact;
  size_t n = std::strlen(name);
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strlen(*e) > n && (*e)[n] == '=' && EqualNoCase(*e, name, n))
      return *e + n + 1;
  }
  return nullptr;
}

}  // namespace

void WriteStdout(const char* data, size_t size) { WriteAll(1, data, size); }

uint32_t GetSystemDir(char* buffer, uint32_t size) {
  return ReturnText("C:\\WINNT\\system32", buffer, size);
}

uint32_t GetCurrentDir(uint32_t size, char* buffer) {
  char cwd[kMaxPathText];
  if (!HostCurrentDir(cwd, sizeof cwd)) return 0;
  char driveC[kMaxPathText];
  const char* driveCText =
      DriveCFolder(driveC, sizeof driveC) ? driveC : nullptr;
  char windowsPath[kMaxPathText];
  if (!posix_paths::HostToWindows(cwd, driveCText, windowsPath,
                                  sizeof windowsPath))
    return 0;
  return ReturnText(windowsPath, buffer, size);
}

bool SetCurrentDir(const char* path) {
  char host[kMaxPathText];
  return ToHost(path, host, sizeof host) && chdir(host) == 0;
}

bool GetDiskFree(const char* root, uint32_t* sectorsPerCluster,
                 uint32_t* bytesPerSector, uint32_t* freeClusters,
                 uint32_t* totalClusters) {
  char host[kMaxPathText];
  if (!ToHost(root != nullptr ? root : "\\", host, sizeof host)) return false;
  struct statvfs fs;
  if (statvfs(host, &fs) != 0) return false;
  unsigned long long fragment = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  if (fragment == 0) return false;
  unsigned long long sector = fragment < 512 ? fragment : 512;
  unsigned long long perCluster = fragment / sector;
  unsigned long long available = fs.f_bavail;
  unsigned long long blocks = fs.f_blocks;
  if (perCluster > UINT32_MAX) perCluster = UINT32_MAX;
  if (available > UINT32_MAX) available = UINT32_MAX;
  if (blocks > UINT32_MAX) blocks = UINT32_MAX;
  if (sectorsPerCluster != nullptr)
    *sectorsPerCluster = static_cast<uint32_t>(perCluster);
  if (bytesPerSector != nullptr)
    *bytesPerSector = static_cast<uint32_t>(sector);
  if (freeClusters != nullptr) *freeClusters = static_cast<uint32_t>(available);
  if (totalClusters != nullptr) *totalClusters = static_cast<uint32_t>(blocks);
  return true;
}

bool CreateDir(const char* path) {
  char host[kMaxPathText];
  return ToHost(path, host, sizeof host) && mkdir(host, 0777) == 0;
}

bool RemoveDir(const char* path) {
  char host[kMaxPathText];
  if (!ToHost(path, host, sizeof host)) return false;
  struct stat st;
  if (lstat(host, &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) {
    // A link to a folder goes as a directory link does on Windows; its
    // target is left alone.
    struct stat target;
    if (stat(host, &target) != 0 || !S_ISDIR(target.st_mode)) return false;
    return unlink(host) == 0;
  }
  if (!S_ISDIR(st.st_mode)) return false;
  struct stat current;
  if (stat(".", &current) == 0 && SameFile(st, current)) return false;
  char driveC[kMaxPathText];
  struct stat c;
  if (DriveCFolder(driveC, sizeof driveC) && stat(driveC, &c) == 0 &&
      SameFile(st, c))
    return false;  // C:\ itself, which Windows never removes
  return rmdir(host) == 0;
}

namespace {

// Why a listing could not go on: a folder that is not there is a missing
// path to Windows, and a folder that reads to its end has no more files.
uint32_t ListingError(int error) {
  if (error == 0) return kErrorNoMoreFiles;
  return error == ENOENT ? kErrorPathNotFound : WindowsErrorFor(error);
}

}  // namespace

Listing* FindFirst(const char* pattern, FindData* entry, uint32_t* error) {
  *error = kErrorPathNotFound;
  if (pattern == nullptr) return nullptr;
  char folder[kMaxPathText];
  size_t n = std::strlen(pattern);
  size_t wildcard = 0;
  if (n >= 3 && std::strcmp(pattern + n - 3, "*.*") == 0) {
    wildcard = 3;
  } else if (n >= 1 && pattern[n - 1] == '*') {
    wildcard = 1;
  } else {
    return nullptr;  // only whole-folder listings are offered
  }
  size_t folderLength = n - wildcard;
  if (folderLength + 2 > sizeof folder) return nullptr;
  std::memcpy(folder, pattern, folderLength);
  folder[folderLength] = '\0';
  if (folderLength == 0) std::memcpy(folder, ".", 2);
  char host[kMaxPathText];
  if (!ToHost(folder, host, sizeof host)) return nullptr;
  DIR* dir = opendir(host);
  if (dir == nullptr) {
    *error = ListingError(errno);
    return nullptr;
  }
  Listing* listing = new (std::nothrow) Listing;
  if (listing == nullptr) {
    closedir(dir);
    *error = kErrorNotEnoughMemory;
    return nullptr;
  }
  listing->dir = dir;
  listing->step = IsDriveRoot(dirfd(dir)) ? 2 : 0;
  if (!FillEntry(listing, entry)) {
    // An empty drive root: nothing matches the pattern.
    int failure = errno;
    FindEnd(listing);
    *error = failure == 0 ? kErrorFileNotFound : ListingError(failure);
    return nullptr;
  }
  *error = 0;
  return listing;
}

bool FindNext(Listing* listing, FindData* entry, uint32_t* error) {
  if (listing != nullptr && FillEntry(listing, entry)) {
    *error = 0;
    return true;
  }
  *error = ListingError(listing != nullptr ? errno : EINVAL);
  return false;
}

void FindEnd(Listing* listing) {
  if (listing == nullptr) return;
  closedir(listing->dir);
  delete listing;
}

bool CopyFileOver(const char* from, const char* to) {
  char source[kMaxPathText];
  char destination[kMaxPathText];
  if (!ToHost(from, source, sizeof source) ||
      !ToHost(to, destination, sizeof destination))
    return false;
  int in = open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat fromStat;
  if (fstat(in, &fromStat) != 0 || !S_ISREG(fromStat.st_mode)) {
    close(in);
    return false;
  }
  mode_t mode = fromStat.st_mode & 0777;
  // A new file opened for writing stays writable through this descriptor
  // whatever its mode, so a read-only source still gives a full copy.
  // Most copies make a new file, so that is tried first: it spares a stat
  // of the destination. Anything in the way (a file, a link, a folder, or
  // an error) takes the checked path as before.
  bool existed = false;
  int out = open(destination, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  const bool created = out >= 0;
  if (!created) {
    struct stat toStat;
    existed = stat(destination, &toStat) == 0;
    if (existed && (!S_ISREG(toStat.st_mode) || IsReadOnly(toStat) ||
                    SameFile(fromStat, toStat))) {
      close(in);
      return false;
    }
    out = open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  }
  if (out < 0) {
    close(in);
    return false;
  }
  bool ok = CopyData(in, out, static_cast<uint64_t>(fromStat.st_size));
  // The copy keeps the source's read-only mark and write time, as on
  // Windows. A file made here already has its mode unless the umask or a
  // default ACL took bits away; fstat tells, and costs less than a fchmod,
  // which dirties the inode.
  if (ok) {
    struct stat made;
    if (!created || fstat(out, &made) != 0 || (made.st_mode & 07777) != mode)
      ok = fchmod(out, mode) == 0;
  }
  if (ok) {
    struct timespec times[2] = {fromStat.st_atim, fromStat.st_mtim};
    futimens(out, times);
  }
  if (close(out) != 0) ok = false;
  close(in);
  if (!ok && !existed) unlink(destination);
  return ok;
}

void SetNormalAttribute(const char* path) {
  char host[kMaxPathText];
  if (!ToHost(path, host, sizeof host)) return;
  struct stat st;
  if (stat(host, &st) != 0 || !IsReadOnly(st)) return;
  chmod(host, (st.st_mode & 07777) | S_IWUSR);
}

bool DeleteFilePath(const char* path) {
  char host[kMaxPathText];
  if (!ToHost(path, host, sizeof host)) return false;
  struct stat st;
  if (lstat(host, &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return false;
  if (!S_ISLNK(st.st_mode) && IsReadOnly(st)) return false;
  return unlink(host) == 0;
}

File* OpenForRead(const char* path) {
  char host[kMaxPathText];
  if (!ToHost(path, host, sizeof host)) return nullptr;
  int fd = open(host, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  File* file = nullptr;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    file = new (std::nothrow) File;
  if (file == nullptr) {
    close(fd);
    return nullptr;
  }
  file->fd = fd;
  return file;
}

File* OpenForAppend(const char* path) {
  char host[kMaxPathText];
  if (!ToHost(path, host, sizeof host)) return nullptr;
  struct stat st;
  // Windows refuses to open a read-only file for writing, root or not.
  if (stat(host, &st) == 0 && (!S_ISREG(st.st_mode) || IsReadOnly(st)))
    return nullptr;
  int fd = open(host, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  // Appenders take turns until they close the file, as on Windows; a lock
  // held for half a minute is given up on.
  for (int attempt = 0; attempt < 3000 && flock(fd, LOCK_EX | LOCK_NB) != 0;
       ++attempt) {
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  File* file = new (std::nothrow) File;
  if (file == nullptr) {
    close(fd);
    return nullptr;
  }
  file->fd = fd;
  return file;
}

int32_t ReadFrom(File* file, void* buffer, uint32_t size) {
  if (file == nullptr) return -1;
  size_t want = size > INT32_MAX ? INT32_MAX : size;
  for (;;) {
    ssize_t n = read(file->fd, buffer, want);
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno != EINTR) return -1;
  }
}

bool GetFileLength(File* file, uint64_t* length) {
  struct stat st;
  if (file == nullptr || fstat(file->fd, &st) != 0) return false;
  *length = static_cast<uint64_t>(st.st_size);
  return true;
}

bool ReadAt(File* file, uint64_t offset, void* buffer, uint32_t size) {
  if (file == nullptr) return false;
  char* p = static_cast<char*>(buffer);
  size_t left = size;
  while (left > 0) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
    ssize_t n = pread(file->fd, p, left, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

bool TruncateTo(File* file, uint64_t length) {
  if (file == nullptr || length > static_cast<uint64_t>(INT64_MAX))
    return false;
  while (ftruncate(file->fd, static_cast<off_t>(length)) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool AppendTo(File* file, const void* data, uint32_t size) {
  return file != nullptr && WriteAll(file->fd, data, size);
}

void CloseFile(File* file) {
  if (file == nullptr) return;
  close(file->fd);
  delete file;
}

bool QueryVersion(VersionInfo* info) {
  // QVUPDATE_WINVER picks the system to stand for, by Wine's names for them.
  // Unset or unknown, the host is reported as Windows 10 (2, 10, 0): it is
  // not NT 4.0, so nothing is installed by accident.
  struct Known {
    const char* name;
    VersionInfo version;
  };
  static const Known kKnown[] = {
      {"nt40", {2, 4, 0}},  {"win2k", {2, 5, 0}},  {"winxp", {2, 5, 1}},
      {"win95", {1, 4, 0}}, {"win98", {1, 4, 10}}, {"winme", {1, 4, 90}},
  };
  if (info == nullptr) return false;
  *info = VersionInfo{2, 10, 0};
  const char* name = std::getenv("QVUPDATE_WINVER");
  if (name == nullptr) return true;
  size_t n = std::strlen(name);
  for (const Known& known : kKnown) {
    if (std::strlen(known.name) == n && EqualNoCase(known.name, name, n)) {
      *info = known.version;
      break;
    }
  }
  return true;
}

// Stands in for cmd /d /c "<command>": the command goes to /bin/sh -c in the
// current folder. cmd looks for a program in the current folder before the
// search path, so a first word naming a file here is run as ./<word>.
// A child ended by a signal gives 128 + the signal number, as POSIX shells
// report it. A command too long for cmd's line is refused as on Windows.
uint32_t RunProcess(const char* command) {
  size_t commandLength = std::strlen(command);
  if (commandLength > kMaxCommandLength) return kErrorBadLength;
  size_t wordLength = 0;
  while (wordLength < commandLength && command[wordLength] != ' ' &&
         command[wordLength] != '\t')
    ++wordLength;

  char* script = new (std::nothrow) char[commandLength + 3];
  if (script == nullptr) return kErrorNotEnoughMemory;
  size_t used = 0;
  if (wordLength > 0 && wordLength < kMaxPathText &&
      std::memchr(command, '/', wordLength) == nullptr) {
    char word[kMaxPathText];
    std::memcpy(word, command, wordLength);
    word[wordLength] = '\0';
    struct stat st;
    if (stat(word, &st) == 0 && S_ISREG(st.st_mode)) {
      std::memcpy(script, "./", 2);
      used = 2;
    }
  }
  std::memcpy(script + used, command, commandLength);
  script[used + commandLength] = '\0';

  char shell[] = "/bin/sh";
  char dashC[] = "-c";
  char* argv[] = {shell, dashC, script, nullptr};
  pid_t pid;
  int error = posix_spawn(&pid, shell, nullptr, nullptr, argv, environ);
  delete[] script;
  if (error != 0) return WindowsErrorFor(error);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return WindowsErrorFor(errno);
  }
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status))
    return 128u + static_cast<uint32_t>(WTERMSIG(status));
  return kErrorGenFailure;
}

void GetLocalTimeNow(LocalTime* time) {
  std::memset(time, 0, sizeof *time);
  time_t now = ::time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return;
  time->year = static_cast<uint16_t>(local.tm_year + 1900);
  time->month = static_cast<uint16_t>(local.tm_mon + 1);
  time->day = static_cast<uint16_t>(local.tm_mday);
  time->hour = static_cast<uint16_t>(local.tm_hour);
  time->minute = static_cast<uint16_t>(local.tm_min);
  time->second = static_cast<uint16_t>(local.tm_sec);
}

uint32_t GetEnvVar(const char* name, char* buffer, uint32_t size) {
  if (name == nullptr || name[0] == '\0') return 0;
  const char* value = FindEnv(name);
  // Every Windows session has it; a host without one is on drive C:.
  if (value == nullptr && std::strlen(name) == 11 &&
      EqualNoCase(name, "systemdrive", 11))
    value = "C:";
  if (value == nullptr || value[0] == '\0') {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return 0;
  }
  return ReturnText(value, buffer, size);
}

}  // namespace plat
