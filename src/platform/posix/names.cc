// The stand-in's names: Windows paths as host paths, drive C's folder, and
// names found in any case.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/internal.h"
#include "platform/posix/paths.h"
#include "platform/windows_names.h"

namespace plat {
namespace posix {

namespace {

// Which host folder drive C: is, as the environment names it: read once per
// run, as a Windows process's drives stay where they are while it runs
// (and getenv scans the whole environment at each call).
struct DriveMapping {
  bool read;
  bool mapped;     // false: drive C: is not mapped
  bool isDefault;  // the per-user folder, made on first use
  // The leading part of the default folder that must exist already.
  size_t ownerLength;
  char folder[kMaxPathText];
};
DriveMapping driveMapping = {};

// Drive C's folder as resolved. realpath reads every component as a link,
// which cost more than the rest of a conversion, so it is done once; only
// a resolution that succeeded is kept, since a folder missing now may exist
// at the next call.
struct ResolvedDriveC {
  bool valid;
  char physical[kMaxPathText];
};
ResolvedDriveC resolvedDriveC = {};

}  // namespace

void ForgetDriveC() {
  driveMapping.read = false;
  resolvedDriveC.valid = false;
}

namespace {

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

// The default drive C's folder, unresolved, and in `*ownerLength` the
// length of its leading part that must exist already: the data folder or
// the home folder it lies below. Creating the rest is the caller's.
bool DefaultDriveC(char* out, size_t size, size_t* ownerLength) {
  const char* data = std::getenv("XDG_DATA_HOME");
  char base[kMaxPathText];
  if (data != nullptr && data[0] == '/') {
    if (!CopyText(base, sizeof base, data)) return false;
    *ownerLength = std::strlen(data);
  } else {
    // No password-database fallback: the program is linked statically, and
    // a user lookup there would load the C library's name services at run
    // time.
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return false;
    if (!JoinText(base, sizeof base, home, "/.local/share")) return false;
    *ownerLength = std::strlen(home);
  }
  return JoinText(out, size, base, "/qvupdate/drive_c");
}

const DriveMapping& ReadDriveMapping() {
  DriveMapping& mapping = driveMapping;
  if (mapping.read) return mapping;
  mapping.read = true;
  const char* named = std::getenv("QVUPDATE_DRIVE_C");
  mapping.isDefault = named == nullptr || named[0] == '\0';
  // A relative QVUPDATE_DRIVE_C names no folder.
  mapping.mapped =
      mapping.isDefault
          ? DefaultDriveC(mapping.folder, sizeof mapping.folder,
                          &mapping.ownerLength)
          : named[0] == '/' &&
                CopyText(mapping.folder, sizeof mapping.folder, named);
  return mapping;
}

// The first `length` characters of `path` name an existing folder.
bool LeadingFolderExists(const char* path, size_t length) {
  char leading[kMaxPathText];
  if (length >= sizeof leading) return false;
  std::memcpy(leading, path, length);
  leading[length] = '\0';
  struct stat st;
  return stat(leading, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Drive C's host folder, in the physical spelling getcwd reports, so that a
// current folder below it is recognised; null when C: is not mapped.
const char* DriveCHost() {
  ResolvedDriveC& resolved = resolvedDriveC;
  if (resolved.valid) return resolved.physical;
  const DriveMapping& mapping = ReadDriveMapping();
  if (!mapping.mapped) return nullptr;
  // Made only below a home that exists: a system account's home is often
  // a name of no folder, and nothing is created in its place.
  if (mapping.isDefault) {
    if (!LeadingFolderExists(mapping.folder, mapping.ownerLength))
      return nullptr;
    MakeFolders(mapping.folder);
  }
  char physical[PATH_MAX];
  if (realpath(mapping.folder, physical) == nullptr) return mapping.folder;
  if (!CopyText(resolved.physical, sizeof resolved.physical, physical))
    return mapping.folder;
  resolved.valid = true;
  return resolved.physical;
}

// getcwd, or false when the current folder is gone or unreachable.
bool HostCurrentDir(char* out, size_t size) {
  if (getcwd(out, size) == nullptr) return false;
  return out[0] == '/';
}

namespace {

bool ToHostUnchecked(const char* path, char* out, size_t size) {
  char cwd[kMaxPathText];
  // Only a relative path depends on the current folder.
  const char* cwdText =
      !posix::IsAbsoluteWindowsPath(path) && HostCurrentDir(cwd, sizeof cwd)
          ? cwd
          : nullptr;
  return posix::MapToHost(path, cwdText, DriveCHost(), out, size,
                          AnsiCodePage());
}

bool ResolveNoCase(const char* path, Want want, char* out);

// A device the stand-in does not have, named in the folder of `host`: as
// Wine fails for a device the machine lacks (PRN, LPT1) when that folder
// is there, ERROR_FILE_NOT_FOUND; `folderMissing` when it is not.
bool RefuseDevice(const char* host, bool folderThere, uint32_t folderMissing);

}  // namespace

size_t FolderLengthOf(const char* host) {
  const char* slash = std::strrchr(host, '/');
  return slash == nullptr ? 0 : static_cast<size_t>(slash - host);
}

void FolderOf(const char* host, char (&out)[kMaxPathText]) {
  const size_t length = FolderLengthOf(host);
  if (length == 0) {
    CopyText(out, sizeof out, "/");
    return;
  }
  std::memcpy(out, host, length);
  out[length] = '\0';
}

int OpenFolderOf(const char* host, const char** name) {
  *name = host + FolderLengthOf(host) + 1;
  char folder[kMaxPathText];
  FolderOf(host, folder);
#if defined(O_PATH)
  const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif
  int fd = -1;
#if defined(SYS_openat2)
  struct open_how how = {};
  how.flags = flags;
  how.resolve = RESOLVE_NO_SYMLINKS;
  fd = static_cast<int>(
      syscall(SYS_openat2, AT_FDCWD, folder, &how, sizeof how));
  if (fd < 0 && errno != ENOSYS && errno != EPERM) {
    if (errno == ELOOP) Refuse(kErrorPathNotFound);
    return -1;
  }
#endif
  // Without openat2, one folder at a time.
  if (fd < 0) {
    fd = open("/", flags);
    for (char* p = folder + 1; fd >= 0 && *p != '\0';) {
      char* end = std::strchr(p, '/');
      if (end != nullptr) *end = '\0';
      const int next = openat(fd, p, flags | O_NOFOLLOW);
      close(fd);
      fd = next;
      p = end != nullptr ? end + 1 : p + std::strlen(p);
    }
    if (fd < 0 && errno == ELOOP) Refuse(kErrorPathNotFound);
  }
  return fd;
}

namespace {

// The folder holding `host` exists, in any case; the root's own entries
// always have theirs.
bool FolderThere(const char* host) {
  if (FolderLengthOf(host) == 0) return true;
  char folder[kMaxPathText];
  FolderOf(host, folder);
  char resolved[kMaxPathText];
  return ResolveNoCase(folder, Want::kFolder, resolved);
}

bool RefuseDevice(const char* host, bool folderThere, uint32_t folderMissing) {
  return Refuse(folderThere && FolderThere(host) ? kErrorFileNotFound
                                                 : folderMissing);
}

}  // namespace

bool ToHost(const char* path, char* out, size_t size,
            uint32_t deviceFolderMissing) {
  // The narrow calls take no path of kMaxPath characters or more.
  if (std::strlen(path) >= kMaxPath) return Refuse(kErrorFilenameExcedRange);
  char read[kMaxPath];
  bool device, wildcard;
  if (!windows_names::ReadAsWindows(AnsiCodePage(), path, read, sizeof read,
                                    &device, &wildcard))
    return false;
  if (wildcard && !device) return Refuse(kErrorInvalidName);
  if (!ToHostUnchecked(read, out, size))
    return Refuse(kErrorPathNotFound);  // no such drive
  if (device) return RefuseDevice(out, !wildcard, deviceFolderMissing);
  return true;
}

// Names in any case. Windows file systems compare names with ASCII letters
// folded, host folders do not: every path is first tried as spelled, so an
// exact match costs no folder scan; only a miss reads folders to find the
// entry whose name matches without regard to case. An exact spelling wins
// over case twins, and among twins the lowest in byte order, so a choice
// never depends on the order of a listing.

namespace {

bool IsWanted(const struct stat& st, Want want) {
  switch (want) {
    case Want::kFolder:
      return S_ISDIR(st.st_mode);
    case Want::kFile:
      return S_ISREG(st.st_mode);
    case Want::kAny:
      break;
  }
  return true;
}

}  // namespace

// A folder's entries are looked through links; the entry itself may be a
// dangling link when anything will do.
bool ExistsAs(const char* host, Want want) {
  struct stat st;
  if (want == Want::kAny) return lstat(host, &st) == 0;
  return stat(host, &st) == 0 && IsWanted(st, want);
}

namespace {

// The folded names of the one folder scanned last, by FoldedHash, so that
// filling a folder of many names costs no scan for each new one: a name
// whose hash is not there is in no case in the folder. It holds while the
// folder's change and write times are those it was read or last added to
// with: whatever another process does to the folder moves them (a change
// right after a stat gets a time of its own, on the kernels that give fine
// times to inodes whose times were read). A hash that is there is checked
// by a scan, which reads the folder again.
struct NameMemo {
  bool valid;
  struct stat folder;  // as the memo last saw it
  uint32_t* keys;      // open addressing; 0 is free
  size_t count;
  size_t capacity;  // a power of two, at least twice `count`
};
NameMemo memo = {};

uint32_t MemoKey(const char* name, size_t n) {
  const uint64_t hash = windows_names::FoldedHash(AnsiCodePage(), name, n);
  const uint32_t key = static_cast<uint32_t>(hash ^ (hash >> 32));
  return key != 0 ? key : 1;
}

// The slot of `key`, or the free one where it would go.
size_t MemoSlot(const uint32_t* keys, size_t capacity, uint32_t key) {
  size_t i = key & (capacity - 1);
  while (keys[i] != 0 && keys[i] != key) i = (i + 1) & (capacity - 1);
  return i;
}

bool MemoAdd(const char* name, size_t n) {
  if (2 * (memo.count + 1) > memo.capacity) {
    const size_t capacity = memo.capacity == 0 ? 64 : 2 * memo.capacity;
    uint32_t* keys =
        static_cast<uint32_t*>(std::calloc(capacity, sizeof(uint32_t)));
    if (keys == nullptr) return false;
    for (size_t i = 0; i < memo.capacity; ++i)
      if (memo.keys[i] != 0)
        keys[MemoSlot(keys, capacity, memo.keys[i])] = memo.keys[i];
    std::free(memo.keys);
    memo.keys = keys;
    memo.capacity = capacity;
  }
  const uint32_t key = MemoKey(name, n);
  uint32_t* slot = &memo.keys[MemoSlot(memo.keys, memo.capacity, key)];
  if (*slot == 0) ++memo.count;
  *slot = key;
  return true;
}

bool Unchanged(const struct stat& a, const struct stat& b) {
  return SameFile(a, b) && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// The memo tells that `folder` holds no name that folds as `name`.
bool MemoRulesOut(const char* folder, const char* name, size_t n) {
  struct stat st;
  if (!memo.valid || stat(folder, &st) != 0 || !Unchanged(st, memo.folder))
    return false;
  return memo.keys[MemoSlot(memo.keys, memo.capacity, MemoKey(name, n))] == 0;
}

}  // namespace

void ForgetAllFolderFacts() {
  std::free(memo.keys);
  memo = NameMemo{};
}

void NoteNameMade(int folderFd, const char* name) {
  struct stat st;
  if (!memo.valid || fstat(folderFd, &st) != 0 || !SameFile(st, memo.folder))
    return;
  memo.folder = st;
  memo.valid = MemoAdd(name, std::strlen(name));
}

// The entry of `folder` named `name` (`n` characters) without regard to
// case, as `want` needs it; its spelling goes to `out` (n + 1 bytes). A scan
// that reads the whole folder fills the memo.
bool FindTwin(const char* folder, const char* name, size_t n, Want want,
              char* out) {
  if (MemoRulesOut(folder, name, n)) return false;
  DIR* dir = opendir(folder);
  if (dir == nullptr) return false;
  // The scan tells the caller nothing of why its own call failed.
  const int callerError = errno;
  ForgetAllFolderFacts();
  memo.valid = fstat(dirfd(dir), &memo.folder) == 0;
  const windows_names::CodePage codePage = AnsiCodePage();
  bool found = false;
  bool complete = false;
  for (;;) {
    errno = 0;
    struct dirent* d = readdir(dir);
    if (d == nullptr) {
      complete = errno == 0;
      break;
    }
    const char* entry = d->d_name;
    memo.valid = memo.valid && MemoAdd(entry, std::strlen(entry));
    if (std::strlen(entry) != n || !EqualNoCase(codePage, entry, name, n))
      continue;
    if (want != Want::kAny) {
      struct stat st;
      bool wanted;
      if (d->d_type == DT_DIR) {
        wanted = want == Want::kFolder;
      } else if (d->d_type == DT_REG) {
        wanted = want == Want::kFile;
      } else if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) {
        wanted = fstatat(dirfd(dir), entry, &st, 0) == 0 && IsWanted(st, want);
      } else {
        wanted = false;
      }
      if (!wanted) continue;
    }
    bool exact = std::memcmp(entry, name, n) == 0;
    if (!found || exact || std::strcmp(entry, out) < 0)
      std::memcpy(out, entry, n + 1);
    found = true;
    if (exact) break;
  }
  // Only a scan to its end read every name.
  memo.valid = memo.valid && complete;
  closedir(dir);
  errno = callerError;
  return found;
}

namespace {

// The spelling of the absolute host path `path` that names existing
// entries without regard to case, component by component; every folder on
// the way must be one, the last entry must be as `want` needs. True when
// all of it exists. Otherwise `out` holds what was found followed by the
// rest as given, which is where a new entry goes.
bool ResolveNoCase(const char* path, Want want, char* out) {
  size_t n = std::strlen(path);
  if (n >= kMaxPathText) return false;
  std::memcpy(out, path, n + 1);
  if (ExistsAs(out, want)) return true;
  // The longest leading part that exists as spelled is kept as it is.
  size_t kept = n;
  for (;;) {
    while (kept > 0 && out[kept - 1] != '/') --kept;
    if (kept <= 1) {
      kept = 0;
      break;
    }
    --kept;
    out[kept] = '\0';
    bool isFolder = ExistsAs(out, Want::kFolder);
    out[kept] = '/';
    if (isFolder) break;
  }
  char resolved[kMaxPathText];
  std::memcpy(resolved, out, kept);
  resolved[kept] = '\0';
  size_t length = kept;
  const char* p = path + kept + 1;
  bool first = true;
  while (*p != '\0') {
    const char* name = p;
    while (*p != '\0' && *p != '/') ++p;
    size_t nameLength = static_cast<size_t>(p - name);
    const bool last = *p == '\0';
    const Want needed = last ? want : Want::kFolder;
    resolved[length] = '/';
    std::memcpy(resolved + length + 1, name, nameLength);
    resolved[length + 1 + nameLength] = '\0';
    bool found = !first && ExistsAs(resolved, needed);
    if (!found) {
      resolved[length] = '\0';
      found = FindTwin(length == 0 ? "/" : resolved, name, nameLength, needed,
                       resolved + length + 1);
      resolved[length] = '/';
    }
    if (!found) {
      std::memcpy(resolved + length + 1, name, std::strlen(name) + 1);
      std::memcpy(out, resolved, n + 1);
      return false;
    }
    length += 1 + nameLength;
    first = false;
    if (!last) ++p;
  }
  std::memcpy(out, resolved, n + 1);
  return true;
}

}  // namespace

// After an operation on `host` found nothing as spelled: `host` respelled
// to name an existing entry in another case; false when there is none.
bool Respell(char* host, Want want) {
  if (errno != ENOENT && errno != ENOTDIR) return false;
  char resolved[kMaxPathText];
  if (!ResolveNoCase(host, want, resolved) || std::strcmp(resolved, host) == 0)
    return false;
  std::memcpy(host, resolved, std::strlen(resolved) + 1);
  return true;
}

// After `host` was not found as an operation needs it: `codeIfThere` when
// an entry of that name is there in any case (of the wrong kind), else
// ERROR_FILE_NOT_FOUND when its folder exists and ERROR_PATH_NOT_FOUND when
// it does not, as Windows tells them apart.
bool RefuseMissing(const char* host, uint32_t codeIfThere) {
  char resolved[kMaxPathText];
  if (ResolveNoCase(host, Want::kAny, resolved)) return Refuse(codeIfThere);
  return Refuse(FolderThere(host) ? kErrorFileNotFound : kErrorPathNotFound);
}

// A path that ends in a separator names a folder; for anything else
// Windows finds the name invalid. False, with ERROR_INVALID_NAME, when
// `path` (converted to `host`) so names no folder; a missing entry in an
// existing folder counts when the call would make a file there
// (`missingToo`), else it is just missing.
bool FolderNameHolds(const char* path, const char* host, bool missingToo) {
  size_t n = std::strlen(path);
  // Read by characters: the second byte of one may be that of "\".
  if (!windows_names::EndsWithSeparator(AnsiCodePage(), path, n)) return true;
  char resolved[kMaxPathText];
  if (ResolveNoCase(host, Want::kFolder, resolved)) return true;
  if (!ResolveNoCase(host, Want::kAny, resolved) &&
      (!missingToo || !FolderThere(host)))
    return true;
  return Refuse(kErrorInvalidName);
}

// For an entry about to be made: `host` respelled to the existing entry
// that has its name in any case (true), else to the new name, in the case
// given, inside the folder that matches.
bool RespellForCreate(char* host) {
  char resolved[kMaxPathText];
  bool exists = ResolveNoCase(host, Want::kAny, resolved);
  std::memcpy(host, resolved, std::strlen(resolved) + 1);
  return exists;
}

// The entry's own lstat, read now, in any case.
bool OwnStat(char* host, Want want, struct stat* st) {
  return lstat(host, st) == 0 || (Respell(host, want) && lstat(host, st) == 0);
}

}  // namespace posix
}  // namespace plat
