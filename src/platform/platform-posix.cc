// POSIX stand-in for the kernel32 calls: Windows results over host folders.
//
// Paths: drive Z: is the host's root; drive C: is the host folder named by
// QVUPDATE_DRIVE_C, else a per-user folder
// ${XDG_DATA_HOME:-$HOME/.local/share}/qvupdate/drive_c created on first
// use, only below a data or home folder that exists (else C: is not
// mapped); the variables are read once per run. No other drive exists. The
// mapping itself is in posix_paths.
//
// Every file the program copies or removes goes through a path conversion,
// so conversions make no system call they can spare: drive C's folder is
// resolved once, a folder's host spelling serves the names in it, and only
// relative paths ask for the current folder.
//
// Read-only is the missing owner write bit. Root ignores permission bits, so
// every read-only rule is checked here on the mode rather than left to the
// kernel.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/posix_paths.h"
#include "platform/posix_standin.h"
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
  // What "." and ".." list as: the folder's own attributes, from the stat
  // the listing started with.
  uint32_t dotAttributes;
  // The listed folder's host path, held after the record.
  char* folder;
  size_t folderLength;
};

namespace {

using posix_paths::kMaxPathText;
using windows_names::EqualNoCase;

// Windows system error codes the stand-in reports besides those in
// platform.h.
constexpr uint32_t kErrorSharingViolation = 32;
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorFilenameExcedRange = 206;
constexpr uint32_t kErrorDirectory = 267;

// A failure the stand-in decides itself, with no system call to say why:
// errno holds kRefusedHere, which no call sets, until a call fails after it.
constexpr int kRefusedHere = -1;
uint32_t refusedCode = 0;

bool Refuse(uint32_t code) {
  refusedCode = code;
  errno = kRefusedHere;
  return false;
}

#if defined(F_OFD_SETLK)
constexpr int kByteLockCommand = F_OFD_SETLK;
#else
constexpr int kByteLockCommand = F_SETLK;
#endif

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

// The code page QVUPDATE_CODEPAGE names, read once per run (AnsiCodePage).
bool ansiCodePageRead = false;
uint32_t ansiCodePage = windows_names::kSingleByteCodePage;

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

// Drive C's folder as resolved. realpath reads every component as a link,
// which cost more than the rest of a conversion, so it is done once; only
// a resolution that succeeded is kept, since a folder missing now may exist
// at the next call.
struct ResolvedDriveC {
  bool valid;
  char physical[kMaxPathText];
};
ResolvedDriveC resolvedDriveC = {};

void ForgetSpellings();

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
  // Paths spelled with the unresolved name are spelled anew.
  ForgetSpellings();
  resolved.valid = true;
  return resolved.physical;
}

// getcwd, or false when the current folder is gone or unreachable.
bool HostCurrentDir(char* out, size_t size) {
  if (getcwd(out, size) == nullptr) return false;
  return out[0] == '/';
}

// The host spellings of the folders converted last. The walk names each
// entry as its folder's path plus a name, so that entry costs a comparison
// of the folder's text and a copy. These are spellings only: whatever a
// call decides is still read from the host when it is made, and a relative
// path, which depends on the current folder, is always converted in full.
constexpr size_t kSpelledFolders = 4;
struct SpelledFolder {
  uint64_t lastUse;  // 0: free
  posix_paths::FolderSpelling spelling;
};
SpelledFolder spelledFolders[kSpelledFolders] = {};
uint64_t spellingClock = 0;

void ForgetSpellings() {
  for (SpelledFolder& folder : spelledFolders) folder.lastUse = 0;
}

SpelledFolder* FindSpelled(const char* path, size_t folderLength) {
  for (SpelledFolder& folder : spelledFolders) {
    if (folder.lastUse != 0 && folder.spelling.windowsLength == folderLength &&
        std::memcmp(folder.spelling.windows, path, folderLength) == 0) {
      folder.lastUse = ++spellingClock;
      return &folder;
    }
  }
  return nullptr;
}

// The spelling of the first `folderLength` characters of `path`, made now
// if it is not kept: from its parent's when that is kept, as when a walk
// enters a sub-folder. Null when they have none.
const posix_paths::FolderSpelling* FolderSpellingOf(
    const char* path, size_t folderLength, const char* driveC,
    windows_names::CodePage codePage) {
  if (SpelledFolder* kept = FindSpelled(path, folderLength))
    return &kept->spelling;
  const SpelledFolder* parent = FindSpelled(
      path, posix_paths::ParentPartLength(path, folderLength, codePage));
  // A walk coming back up has spelled a folder in this one.
  const SpelledFolder* child = nullptr;
  for (const SpelledFolder& folder : spelledFolders) {
    if (parent == nullptr && folder.lastUse != 0 &&
        folder.spelling.windowsLength > folderLength &&
        std::memcmp(folder.spelling.windows, path, folderLength) == 0 &&
        (child == nullptr ||
         folder.spelling.windowsLength < child->spelling.windowsLength))
      child = &folder;
  }
  SpelledFolder* slot = nullptr;
  for (SpelledFolder& folder : spelledFolders) {
    if (&folder == parent || &folder == child) continue;
    if (slot == nullptr || folder.lastUse < slot->lastUse) slot = &folder;
  }
  slot->lastUse = 0;
  bool spelled =
      parent != nullptr
          ? posix_paths::SpellSubfolder(parent->spelling, path, folderLength,
                                        &slot->spelling)
          : child != nullptr &&
                posix_paths::SpellParentFolder(child->spelling, folderLength,
                                               &slot->spelling);
  if (!spelled && !posix_paths::SpellFolder(path, folderLength, driveC,
                                            codePage, &slot->spelling))
    return nullptr;
  slot->lastUse = ++spellingClock;
  return &slot->spelling;
}

bool ToHostUnchecked(const char* path, char* out, size_t size) {
  const char* driveC = DriveCHost();
  const windows_names::CodePage codePage = AnsiCodePage();
  if (posix_paths::IsAbsoluteWindowsPath(path)) {
    size_t folderLength = posix_paths::FolderPartLength(path, codePage);
    const char* name = path + folderLength;
    if (posix_paths::JoinsAsName(name)) {
      if (const posix_paths::FolderSpelling* spelling =
              FolderSpellingOf(path, folderLength, driveC, codePage))
        return posix_paths::JoinSpelling(*spelling, name, out, size);
    }
    return posix_paths::MapToHost(path, nullptr, driveC, out, size, codePage);
  }
  char cwd[kMaxPathText];
  const char* cwdText = HostCurrentDir(cwd, sizeof cwd) ? cwd : nullptr;
  return posix_paths::MapToHost(path, cwdText, driveC, out, size, codePage);
}

bool ToHost(const char* path, char* out, size_t size) {
  // The narrow calls take no path of kMaxPath characters or more.
  if (std::strlen(path) >= kMaxPath) return Refuse(kErrorFilenameExcedRange);
  if (!ToHostUnchecked(path, out, size))
    return Refuse(kErrorPathNotFound);  // no such drive
  return true;
}

}  // namespace

void RereadHostSettings() {
  ansiCodePageRead = false;
  driveMapping.read = false;
  resolvedDriveC.valid = false;
  ForgetSpellings();
}

namespace {

// Names in any case. Windows file systems compare names with ASCII letters
// folded, host folders do not: every path is first tried as spelled, so an
// exact match costs no folder scan; only a miss reads folders to find the
// entry whose name matches without regard to case. An exact spelling wins
// over case twins, and among twins the lowest in byte order, so a choice
// never depends on the order of a listing.

// What an operation needs the entry it names to be.
enum class Want { kAny, kFolder, kFile };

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

// A folder's entries are looked through links; the entry itself may be a
// dangling link when anything will do.
bool ExistsAs(const char* host, Want want) {
  struct stat st;
  if (want == Want::kAny) return lstat(host, &st) == 0;
  return stat(host, &st) == 0 && IsWanted(st, want);
}

// The entry of `folder` named `name` (`n` characters) without regard to
// case, as `want` needs it; its spelling goes to `out` (n + 1 bytes).
bool FindTwin(const char* folder, const char* name, size_t n, Want want,
              char* out) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return false;
  const windows_names::CodePage codePage = AnsiCodePage();
  bool found = false;
  while (struct dirent* d = readdir(dir)) {
    const char* entry = d->d_name;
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
  closedir(dir);
  return found;
}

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
  char folder[kMaxPathText];
  size_t n = std::strlen(host);
  std::memcpy(folder, host, n + 1);
  char* slash = std::strrchr(folder, '/');
  if (slash != nullptr) *slash = '\0';
  bool folderThere =
      folder[0] == '\0' || ResolveNoCase(folder, Want::kFolder, resolved);
  return Refuse(folderThere ? kErrorFileNotFound : kErrorPathNotFound);
}

// A path that ends in a separator names a folder; for anything else
// Windows finds the name invalid. True, with ERROR_INVALID_NAME, when
// `path` (converted to `host`) so names no folder; a missing entry in an
// existing folder counts when the call would make a file there
// (`missingToo`), else it is just missing.
bool RefuseAsFolderName(const char* path, const char* host, bool missingToo) {
  size_t n = std::strlen(path);
  if (n == 0 || !windows_names::IsSeparator(path[n - 1])) return false;
  char resolved[kMaxPathText];
  if (ResolveNoCase(host, Want::kFolder, resolved)) return false;
  if (!ResolveNoCase(host, Want::kAny, resolved)) {
    if (!missingToo) return false;
    char folder[kMaxPathText];
    std::memcpy(folder, host, std::strlen(host) + 1);
    char* slash = std::strrchr(folder, '/');
    if (slash != nullptr) *slash = '\0';
    if (folder[0] != '\0' && !ResolveNoCase(folder, Want::kFolder, resolved))
      return false;
  }
  Refuse(kErrorInvalidName);
  return true;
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

// What the stand-in remembers between calls. The walk above calls by full
// Windows path, one entry at a time, right after listing it. Whatever
// decides a result (type, mode, size, times, what a name holds) is read
// when the call is made; what is remembered only spares a system call
// where it cannot change the outcome:
// - the entry a listing returned last: the copy or deletion of it that
//   follows works relative to the listed folder's descriptor, which spares
//   a walk of the whole path and stays in the folder the listing read even
//   if a folder on the way is swapped for a link meanwhile. Its facts are
//   read then; only a regular file's type spares the stat that keeps a
//   pipe or a device from being opened, and the open file is checked;
// - a folder the stand-in made is known name by name: a new entry in it
//   needs no scan for a name that differs only in case unless a name the
//   stand-in added there folds the same way. This holds while nobody else
//   adds entries to it; running a program ends all such knowledge.
// Memory is bounded: one entry, and at most kKnownFolders folders with
// kKnownNames name slots between them, one folder included. A folder that
// would need more keeps a summary of fixed size instead (one folder at a
// time): a name it does not hold is new, and a name it may hold is checked
// against the folder itself, spelling by spelling. Folders are forgotten
// least recently used first, a folder being used whenever anything below
// it is, so the folders a walk is still filling are the last to go.

struct ListedEntry {
  const Listing* listing;  // null: nothing is remembered
  int dirFd;
  size_t nameOffset;  // where the name starts in `path`
  bool regular;       // a regular file when it was listed
  char path[kMaxPathText];
};
ListedEntry listed = {};

void ForgetListed() { listed.listing = nullptr; }

void RememberListed(const Listing* listing, int dirFd, const char* name,
                    size_t n, bool regular) {
  size_t folderLength = listing->folderLength == 1 ? 0 : listing->folderLength;
  if (folderLength + 1 + n >= sizeof listed.path) {
    ForgetListed();
    return;
  }
  std::memcpy(listed.path, listing->folder, folderLength);
  listed.path[folderLength] = '/';
  std::memcpy(listed.path + folderLength + 1, name, n + 1);
  listed.listing = listing;
  listed.dirFd = dirFd;
  listed.nameOffset = folderLength + 1;
  listed.regular = regular;
}

bool IsListed(const char* host) {
  return listed.listing != nullptr && std::strcmp(listed.path, host) == 0;
}

// The entry's own lstat, read now, in any case.
bool OwnStat(char* host, Want want, struct stat* st) {
  return lstat(host, st) == 0 || (Respell(host, want) && lstat(host, st) == 0);
}

constexpr size_t kKnownFolders = 64;
constexpr size_t kKnownNames = 8192;
// 128 KiB: with 200,000 names made in one folder, about one new name in ten
// has to be checked against the folder.
constexpr size_t kSummaryBits = size_t{1} << 20;

struct KnownFolder {
  char* path;  // host path; null: the slot is free
  size_t length;
  int fd;
  // Mode bits the umask or a default ACL take from a new entry here, as
  // seen on the folder itself when it was made with all of them.
  mode_t strip;
  // Hashes of the folded names made here: open addressing, 0 is free.
  uint32_t* names;
  size_t count;
  size_t capacity;
  // More names were made here than one folder may remember: their hashes
  // as bits of kSummaryBits, two a name; null while `names` serves.
  uint64_t* summary;
  uint64_t lastUse;
};
KnownFolder knownFolders[kKnownFolders] = {};
uint64_t knownClock = 0;
// What FindKnown found last, until any folder is learnt or forgotten or
// another path is looked up: the same lookup again would find it and mark
// the same folders, which are already the ones used last.
const char* lastKnownPath = nullptr;  // null: nothing
KnownFolder* lastKnownFound = nullptr;

uint32_t FoldedHash(const char* name, size_t n) {
  const windows_names::CodePage codePage = AnsiCodePage();
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < n;) {
    // A two-byte character hashes as it is, as it compares.
    size_t length = windows_names::CharLength(codePage, name + i);
    if (i + length > n) length = n - i;
    for (size_t k = 0; k < length; ++k) {
      char c = length == 1 ? windows_names::ToLower(name[i]) : name[i + k];
      hash ^= static_cast<unsigned char>(c);
      hash *= 16777619u;
    }
    i += length;
  }
  return hash != 0 ? hash : 1;
}

void ForgetKnown(KnownFolder* folder) {
  if (folder->path == nullptr) return;
  lastKnownPath = nullptr;
  close(folder->fd);
  std::free(folder->path);
  std::free(folder->names);
  std::free(folder->summary);
  *folder = KnownFolder{};
}

void ForgetAllKnown() {
  for (KnownFolder& folder : knownFolders) ForgetKnown(&folder);
}

// The known folder `path` (`length` characters); it and every known folder
// above it count as used now.
KnownFolder* FindKnown(const char* path, size_t length) {
  if (lastKnownPath != nullptr && lastKnownFound->length == length &&
      std::memcmp(lastKnownPath, path, length) == 0)
    return lastKnownFound;
  KnownFolder* found = nullptr;
  uint64_t now = ++knownClock;
  for (KnownFolder& folder : knownFolders) {
    const size_t n = folder.length;
    if (folder.path == nullptr || n > length) continue;
    // The byte where the folder's path would end in `path` rules out most
    // folders before their paths are compared.
    if (n == length ? folder.path[n - 1] != path[n - 1]
                    : path[n] != '/' && n != 1)
      continue;
    if (std::memcmp(folder.path, path, n) != 0) continue;
    if (n == length) found = &folder;
    folder.lastUse = now;
  }
  lastKnownFound = found;
  lastKnownPath = found != nullptr ? found->path : nullptr;
  return found;
}

// Keeps the names of all known folders within kKnownNames, `keep` aside.
void TrimKnown(const KnownFolder* keep) {
  for (;;) {
    size_t total = 0;
    KnownFolder* oldest = nullptr;
    for (KnownFolder& folder : knownFolders) {
      total += folder.capacity;
      if (folder.path != nullptr && &folder != keep &&
          (oldest == nullptr || folder.lastUse < oldest->lastUse))
        oldest = &folder;
    }
    if (total <= kKnownNames || oldest == nullptr) return;
    ForgetKnown(oldest);
  }
}

// At most this many letters in a name are tried in both cases.
constexpr size_t kProbedLetters = 8;

// An entry of the folder `fd` whose name differs from `name` only in the
// case of its letters, found by trying each such spelling; true also when
// the name has too many letters to try them all.
bool MayHaveCaseTwin(int fd, const char* name, size_t n) {
  size_t letters[kProbedLetters];  // where the letters are
  size_t count = 0;
  char spelling[kMaxPath];
  if (n >= sizeof spelling) return true;
  const windows_names::CodePage codePage = AnsiCodePage();
  // Single-byte letters only: a two-byte character compares as it is.
  for (size_t i = 0; i < n;
       i += windows_names::CharLength(codePage, name + i)) {
    if (windows_names::CharLength(codePage, name + i) != 1 ||
        windows_names::ToLower(name[i]) == windows_names::ToUpper(name[i]))
      continue;
    if (count == kProbedLetters) return true;
    letters[count++] = i;
  }
  for (uint32_t mask = 1; mask < (1u << count); ++mask) {
    std::memcpy(spelling, name, n + 1);
    for (size_t bit = 0; bit < count; ++bit) {
      char& c = spelling[letters[bit]];
      if ((mask & (1u << bit)) != 0)
        c = c == windows_names::ToLower(c) ? windows_names::ToUpper(c)
                                           : windows_names::ToLower(c);
    }
    struct stat st;
    if (fstatat(fd, spelling, &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  }
  return false;
}

bool MayHoldHash(const KnownFolder* folder, uint32_t hash) {
  if (folder->capacity == 0) return false;
  for (size_t i = hash & (folder->capacity - 1);;
       i = (i + 1) & (folder->capacity - 1)) {
    if (folder->names[i] == 0) return false;
    if (folder->names[i] == hash) return true;
  }
}

// The two bits of a summary that stand for `hash`.
size_t SummaryBit(uint32_t hash, int which) {
  uint32_t mixed = which == 0 ? hash : (hash ^ (hash >> 15)) * 0x9E3779B1u;
  return mixed & (kSummaryBits - 1);
}

bool SummaryHas(const uint64_t* summary, size_t bit) {
  return (summary[bit / 64] & (uint64_t{1} << (bit % 64))) != 0;
}

void SummaryAdd(uint64_t* summary, uint32_t hash) {
  for (int which = 0; which < 2; ++which) {
    size_t bit = SummaryBit(hash, which);
    summary[bit / 64] |= uint64_t{1} << (bit % 64);
  }
}

// A name made in `folder` may fold as `name` (`n` characters) does.
bool MayHold(const KnownFolder* folder, const char* name, size_t n) {
  uint32_t hash = FoldedHash(name, n);
  if (folder->summary == nullptr) return MayHoldHash(folder, hash);
  if (!SummaryHas(folder->summary, SummaryBit(hash, 0)) ||
      !SummaryHas(folder->summary, SummaryBit(hash, 1)))
    return false;
  return MayHaveCaseTwin(folder->fd, name, n);
}

// `folder` goes over to a summary of its names, in place of the names
// themselves; false when there is no memory for it.
bool Summarise(KnownFolder* folder) {
  // One summary at a time: the folder filled before is forgotten.
  for (KnownFolder& other : knownFolders)
    if (other.summary != nullptr) ForgetKnown(&other);
  uint64_t* summary =
      static_cast<uint64_t*>(std::calloc(kSummaryBits / 64, sizeof(uint64_t)));
  if (summary == nullptr) return false;
  for (size_t i = 0; i < folder->capacity; ++i)
    if (folder->names[i] != 0) SummaryAdd(summary, folder->names[i]);
  std::free(folder->names);
  folder->names = nullptr;
  folder->count = 0;
  folder->capacity = 0;
  folder->summary = summary;
  return true;
}

void InsertHash(uint32_t* names, size_t capacity, uint32_t hash) {
  size_t i = hash & (capacity - 1);
  while (names[i] != 0 && names[i] != hash) i = (i + 1) & (capacity - 1);
  names[i] = hash;
}

// A name made in `folder`. Without memory for it the folder is forgotten,
// which only costs scans later.
void AddName(KnownFolder* folder, uint32_t hash) {
  if (folder->summary != nullptr) {
    SummaryAdd(folder->summary, hash);
    return;
  }
  if (MayHoldHash(folder, hash)) return;
  if (2 * (folder->count + 1) > folder->capacity) {
    size_t capacity = folder->capacity == 0 ? 16 : 2 * folder->capacity;
    if (capacity > kKnownNames) {
      // Memory stays flat however many entries one folder gets.
      if (Summarise(folder))
        SummaryAdd(folder->summary, hash);
      else
        ForgetKnown(folder);
      return;
    }
    uint32_t* names =
        static_cast<uint32_t*>(std::calloc(capacity, sizeof(uint32_t)));
    if (names == nullptr) {
      ForgetKnown(folder);
      return;
    }
    for (size_t i = 0; i < folder->capacity; ++i)
      if (folder->names[i] != 0) InsertHash(names, capacity, folder->names[i]);
    std::free(folder->names);
    folder->names = names;
    folder->capacity = capacity;
    TrimKnown(folder);
  }
  InsertHash(folder->names, folder->capacity, hash);
  ++folder->count;
}

// The host path `host` splits at its last "/": the folder's length (0 for
// the root's own entries) and where the name starts.
size_t FolderLengthOf(const char* host) {
  const char* slash = std::strrchr(host, '/');
  return slash == nullptr ? 0 : static_cast<size_t>(slash - host);
}

// The known folder holding `host`, if any; `nameOut` points at the name.
KnownFolder* KnownParent(const char* host, const char** nameOut) {
  size_t length = FolderLengthOf(host);
  *nameOut = host + length + 1;
  return FindKnown(length == 0 ? "/" : host, length == 0 ? 1 : length);
}

// A folder just made, empty but for what others may have put there since.
void RememberMade(const char* host, int fd) {
  struct stat st;
  size_t length = std::strlen(host);
  char* path = static_cast<char*>(std::malloc(length + 1));
  if (path == nullptr || fstat(fd, &st) != 0) {
    std::free(path);
    close(fd);
    return;
  }
  std::memcpy(path, host, length + 1);
  KnownFolder* slot = &knownFolders[0];
  for (KnownFolder& folder : knownFolders) {
    if (folder.path == nullptr) {
      slot = &folder;
      break;
    }
    if (folder.lastUse < slot->lastUse) slot = &folder;
  }
  ForgetKnown(slot);
  lastKnownPath = nullptr;
  slot->path = path;
  slot->length = length;
  slot->fd = fd;
  slot->strip = 0777 & ~st.st_mode;
  slot->lastUse = ++knownClock;
}

// An entry made in the folder holding `host`: a known folder learns it.
void NoteMade(const char* host) {
  const char* name;
  KnownFolder* folder = KnownParent(host, &name);
  if (folder != nullptr) AddName(folder, FoldedHash(name, std::strlen(name)));
}

// The copy made last and the mode it was given, for the attribute reset
// that follows it.
struct MadeCopy {
  bool valid;
  mode_t mode;
  char path[kMaxPathText];
};
MadeCopy lastCopy = {};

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

// Attributes of one listed entry from its own stat (`own`, when `known`)
// and what it leads to (`seen`: a link's target, else the entry).
uint32_t AttributesOf(const char* name, bool dotEntry, bool known,
                      const struct stat& own, const struct stat& seen) {
  uint32_t attributes = 0;
  if (!dotEntry && name[0] == '.') attributes |= kAttrHidden;
  if (!known) return attributes != 0 ? attributes : kAttrNormal;
  if (S_ISLNK(own.st_mode)) attributes |= kAttrReparsePoint;
  // Pipes, sockets and devices, which no Windows file system has, list as
  // plain files; opening or copying one fails. A dangling link stays a
  // link, listed with a file's bits.
  attributes |= S_ISDIR(seen.st_mode) ? kAttrDirectory : kAttrArchive;
  if (!S_ISLNK(seen.st_mode) && IsReadOnly(seen)) attributes |= kAttrReadOnly;
  return attributes;
}

bool FillEntry(Listing* listing, FindData* entry) {
  if (listing->step < 2) {
    std::memset(entry, 0, sizeof *entry);
    std::memcpy(entry->name, listing->step == 0 ? "." : "..",
                listing->step == 0 ? 2 : 3);
    entry->attributes = listing->dotAttributes;
    ++listing->step;
    ForgetListed();
    return true;
  }
  int dirFd = dirfd(listing->dir);
  const char* name;
  size_t n;
  for (;;) {
    errno = 0;
    struct dirent* d = readdir(listing->dir);
    if (d == nullptr) return false;
    name = d->d_name;
    if (!posix_paths::JoinsAsName(name)) continue;  // "." and ".."
    n = std::strlen(name);
    if (n < kMaxPath) break;
    // Longer names cannot be named in the entry record.
  }
  std::memset(entry, 0, sizeof *entry);
  std::memcpy(entry->name, name, n);
  struct stat own;
  bool known = fstatat(dirFd, name, &own, AT_SYMLINK_NOFOLLOW) == 0;
  struct stat target = own;
  bool targetKnown = known;
  if (known && S_ISLNK(own.st_mode))
    targetKnown = fstatat(dirFd, name, &target, 0) == 0;
  entry->attributes =
      AttributesOf(name, false, known, own, targetKnown ? target : own);
  if (known) {
    RememberListed(listing, dirFd, name, n,
                   targetKnown && S_ISREG(target.st_mode));
  } else {
    ForgetListed();
  }
  return true;
}

// The host's root: the process never changes its root, so the root's
// identity cannot change while it runs.
struct HostRoot {
  bool known;
  dev_t dev;
  ino_t ino;
};
HostRoot hostRoot = {};

// A drive root lists no "." and "..": host "/" (Z:\) and drive C's folder,
// whose identity is read at each call, since that folder may be replaced.
bool IsDriveRoot(const struct stat& st) {
  if (!hostRoot.known) {
    struct stat root;
    if (stat("/", &root) != 0) return false;
    hostRoot = HostRoot{true, root.st_dev, root.st_ino};
  }
  if (st.st_dev == hostRoot.dev && st.st_ino == hostRoot.ino) return true;
  const char* driveC = DriveCHost();
  struct stat c;
  return driveC != nullptr && stat(driveC, &c) == 0 && SameFile(st, c);
}

// Result of one in-kernel copy phase.
enum class KernelCopy { kDone, kUnsupported, kFailed };

#if defined(__linux__)
bool UnsupportedCopy(int error) {
  return error == ENOSYS || error == EXDEV || error == EINVAL ||
         error == EOPNOTSUPP || error == ENOTSUP || error == EBADF ||
         error == EPERM;
}

ssize_t RangeStep(int in, int out, size_t size) {
  return copy_file_range(in, nullptr, out, nullptr, size, 0);
}

ssize_t SendfileStep(int in, int out, size_t size) {
  return sendfile(out, in, nullptr, size);
}

// Repeats one in-kernel copy call until `size` bytes are copied or `in`
// ends; a call that would only report the end is never made.
KernelCopy CopyInKernel(ssize_t (*step)(int in, int out, size_t size), int in,
                        int out, uint64_t size, uint64_t* total) {
  bool copied = false;
  for (;;) {
    if (*total >= size) return KernelCopy::kDone;
    uint64_t left = size - *total;
    ssize_t n = step(in, out, left < (1u << 30) ? left : (1u << 30));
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

// Copies `in` to its end from the current offsets; `size` is what it held
// when it was opened, which may be less than its data (a file still
// growing, a file system whose stat reports short). The in-kernel calls
// stop at that size and move both offsets; the read/write loop always
// follows and copies whatever is left, to the end of the data as a read
// finds it.
bool CopyData(int in, int out, uint64_t size) {
#if defined(__linux__)
  if (size > 0) {
    uint64_t total = 0;
    KernelCopy result = CopyInKernel(RangeStep, in, out, size, &total);
    if (result == KernelCopy::kUnsupported)
      result = CopyInKernel(SendfileStep, in, out, size, &total);
    if (result == KernelCopy::kFailed) return false;
  }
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

// The host variable whose name equals `name` without regard to case; an
// exact spelling wins over others.
const char* FindEnv(const char* name) {
  const char* exact = std::getenv(name);
  if (exact != nullptr) return exact;
  size_t n = std::strlen(name);
  const windows_names::CodePage codePage = AnsiCodePage();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strlen(*e) > n && (*e)[n] == '=' &&
        EqualNoCase(codePage, *e, name, n))
      return *e + n + 1;
  }
  return nullptr;
}

// Heap records through malloc, so the native build needs no C++ runtime.
File* NewFile(int fd) {
  File* file = static_cast<File*>(std::malloc(sizeof(File)));
  if (file == nullptr) {
    close(fd);
    return nullptr;
  }
  file->fd = fd;
  return file;
}

// The file of the current folder that a command's first word (`n`
// characters, no folder part) names without regard to case, as cmd finds
// it; its spelling goes to `out`.
bool FindInCurrentFolder(const char* word, size_t n, char* out) {
  if (n == 0 || n >= kMaxPathText || std::memchr(word, '/', n) != nullptr)
    return false;
  std::memcpy(out, word, n);
  out[n] = '\0';
  return ExistsAs(out, Want::kFile) || FindTwin(".", word, n, Want::kFile, out);
}

// Runs `argv` and waits for its status. A Windows parent always reads its
// child's status, so whatever this process inherited: SIGCHLD is at its
// default while waiting (ignored, the kernel would reap the child and leave
// no status), and the child starts with SIGCHLD and SIGPIPE at theirs.
uint32_t SpawnAndWait(const char* program, char* const argv[]) {
  struct sigaction defaultAction;
  std::memset(&defaultAction, 0, sizeof defaultAction);
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);
  struct sigaction inherited;
  sigaction(SIGCHLD, &defaultAction, &inherited);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t reset;
  sigemptyset(&reset);
  sigaddset(&reset, SIGCHLD);
  sigaddset(&reset, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &reset);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int error = posix_spawn(&pid, program, nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);

  uint32_t result = kErrorGenFailure;
  if (error != 0) {
    result = WindowsErrorFor(error);
  } else {
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited < 0) {
      result = WindowsErrorFor(errno);
    } else if (WIFEXITED(status)) {
      result = static_cast<uint32_t>(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
      result = 128u + static_cast<uint32_t>(WTERMSIG(status));
    }
  }
  sigaction(SIGCHLD, &inherited, nullptr);
  return result;
}

}  // namespace

uint32_t AnsiCodePage() {
  // Read once per run, as GetACP gives one code page for the process's
  // life; every path conversion asks for it.
  if (ansiCodePageRead) return ansiCodePage;
  ansiCodePageRead = true;
  ansiCodePage = windows_names::kSingleByteCodePage;
  const char* named = std::getenv("QVUPDATE_CODEPAGE");
  if (named == nullptr || named[0] < '0' || named[0] > '9') return ansiCodePage;
  char* end = nullptr;
  unsigned long value = std::strtoul(named, &end, 10);
  if (*end == '\0' && value != 0 && value <= UINT32_MAX)
    ansiCodePage = static_cast<uint32_t>(value);
  return ansiCodePage;
}

// A host shows no boxes: a missing file or medium always fails the call.
void FailErrorsWithoutBoxes() {}

// A Windows program whose output nobody reads sees its write fail; a host
// process would be killed by SIGPIPE instead, losing the run's result.
void WriteStdout(const char* data, size_t size) {
  static bool pipeSignalIgnored = false;
  if (!pipeSignalIgnored) {
    signal(SIGPIPE, SIG_IGN);
    pipeSignalIgnored = true;
  }
  WriteAll(1, data, size);
}

uint32_t GetSystemDir(char* buffer, uint32_t size) {
  return ReturnText("C:\\WINNT\\system32", buffer, size);
}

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

// The current folder's full Windows spelling.
bool CurrentWindowsDir(char* out, size_t size) {
  struct stat here;
  if (setFolder.valid && stat(".", &here) == 0 &&
      here.st_dev == setFolder.dev && here.st_ino == setFolder.ino)
    return CopyText(out, size, setFolder.windows);
  char cwd[kMaxPathText];
  if (!HostCurrentDir(cwd, sizeof cwd)) return false;
  return posix_paths::HostToWindows(cwd, DriveCHost(), out, size);
}

}  // namespace

uint32_t GetCurrentDir(uint32_t size, char* buffer) {
  char windowsPath[kMaxPathText];
  if (!CurrentWindowsDir(windowsPath, sizeof windowsPath)) return 0;
  return ReturnText(windowsPath, buffer, size);
}

bool SetCurrentDir(const char* path) {
  char host[kMaxPathText];
  if (!ToHost(path, host, sizeof host) || RefuseAsFolderName(path, host, false))
    return false;
  char current[kMaxPathText];
  char spelling[kMaxPathText];
  bool spelled = posix_paths::MakeFullWindowsPath(
      path, CurrentWindowsDir(current, sizeof current) ? current : nullptr,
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

bool CreateDir(const char* path) {
  char host[kMaxPathText];
  if (!ToHost(path, host, sizeof host)) return false;
  const char* name;
  KnownFolder* parent = KnownParent(host, &name);
  size_t nameLength = std::strlen(name);
  if (nameLength == 0) return false;  // a drive root
  bool made = false;
  int fd = -1;
  if (parent != nullptr && !MayHold(parent, name, nameLength)) {
    if (mkdirat(parent->fd, name, 0777) == 0) {
      made = true;
      fd = openat(parent->fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else if (errno == EEXIST) {
      return false;
    }
  }
  // An entry of that name in any case is in the way.
  if (!made) {
    if (RespellForCreate(host)) return Refuse(kErrorAlreadyExists);
    if (mkdir(host, 0777) != 0)
      return errno == ENOENT ? Refuse(kErrorPathNotFound) : false;
    made = true;
    fd = open(host, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  NoteMade(host);
  if (fd >= 0) RememberMade(host, fd);
  return true;
}

bool RemoveDir(const char* path) {
  char host[kMaxPathText];
  if (!ToHost(path, host, sizeof host) || RefuseAsFolderName(path, host, false))
    return false;
  struct stat st;
  if (!OwnStat(host, Want::kFolder, &st))
    return RefuseMissing(host, kErrorDirectory);
  bool removed;
  if (S_ISLNK(st.st_mode)) {
    // A link to a folder goes as a directory link does on Windows; its
    // target is left alone.
    struct stat target;
    if (stat(host, &target) != 0 || !S_ISDIR(target.st_mode)) return false;
    removed = unlink(host) == 0;
  } else {
    if (!S_ISDIR(st.st_mode)) return Refuse(kErrorDirectory);
    // The current folder is held open, not to be deleted.
    struct stat current;
    if (stat(".", &current) == 0 && SameFile(st, current))
      return Refuse(kErrorSharingViolation);
    const char* driveC = DriveCHost();
    struct stat c;
    if (driveC != nullptr && stat(driveC, &c) == 0 && SameFile(st, c))
      return false;  // C:\ itself, which Windows never removes
    removed = rmdir(host) == 0;
  }
  if (removed) {
    if (IsListed(host)) ForgetListed();
    if (KnownFolder* known = FindKnown(host, std::strlen(host)))
      ForgetKnown(known);
  }
  return removed;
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
  char folder[kMaxPathText];
  size_t n = std::strlen(pattern);
  // The limit is the pattern's, not only its folder's.
  if (n >= kMaxPath) {
    *error = kErrorFilenameExcedRange;
    return nullptr;
  }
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
  if (RefuseAsFolderName(folder, host, false)) {
    *error = kErrorInvalidName;
    return nullptr;
  }
  DIR* dir = opendir(host);
  // The reason is the first attempt's: a respelling that finds nothing
  // says no more than that.
  int failure = dir == nullptr ? errno : 0;
  if (dir == nullptr && Respell(host, Want::kFolder)) {
    dir = opendir(host);
    failure = errno;
  }
  if (dir == nullptr) {
    *error = ListingError(failure);
    return nullptr;
  }
  size_t hostLength = std::strlen(host);
  Listing* listing =
      static_cast<Listing*>(std::malloc(sizeof(Listing) + hostLength + 1));
  if (listing == nullptr) {
    closedir(dir);
    *error = kErrorNotEnoughMemory;
    return nullptr;
  }
  listing->dir = dir;
  struct stat own = {};
  bool known = fstat(dirfd(dir), &own) == 0;
  listing->step = known && IsDriveRoot(own) ? 2 : 0;
  listing->dotAttributes = AttributesOf(".", true, known, own, own);
  listing->folder = reinterpret_cast<char*>(listing + 1);
  std::memcpy(listing->folder, host, hostLength + 1);
  listing->folderLength = hostLength;
  if (!FillEntry(listing, entry)) {
    // An empty drive root: nothing matches the pattern.
    int ended = errno;
    FindEnd(listing);
    *error = ended == 0 ? kErrorFileNotFound : ListingError(ended);
    return nullptr;
  }
  *error = 0;
  return listing;
}

bool FindNext(Listing* listing, FindData* entry, uint32_t* error) {
  if (FillEntry(listing, entry)) {
    *error = 0;
    return true;
  }
  *error = ListingError(errno);
  return false;
}

void FindEnd(Listing* listing) {
  if (listing == nullptr) return;
  if (listed.listing == listing) ForgetListed();
  closedir(listing->dir);
  std::free(listing);
}

namespace {

// The type is known before opening: a pipe or a device must never be
// opened. A regular file the listing has just returned needs no stat for
// that; O_NONBLOCK covers one put in its place meanwhile. What the copy
// takes (type, mode, times) is read from the open file.
int OpenSource(char* source, struct stat* st) {
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int in;
  if (IsListed(source) && listed.regular) {
    in = openat(listed.dirFd, source + listed.nameOffset, flags);
  } else {
    if (stat(source, st) != 0 &&
        !(Respell(source, Want::kFile) && stat(source, st) == 0))
      return -1;
    if (!S_ISREG(st->st_mode)) return -1;
    in = open(source, flags);
  }
  if (in >= 0 && (fstat(in, st) != 0 || !S_ISREG(st->st_mode))) {
    close(in);
    return -1;
  }
  return in;
}

}  // namespace

bool CopyFileOver(const char* from, const char* to) {
  char source[kMaxPathText];
  char destination[kMaxPathText];
  if (!ToHost(from, source, sizeof source) ||
      !ToHost(to, destination, sizeof destination) ||
      RefuseAsFolderName(from, source, false))
    return false;
  lastCopy.valid = false;
  struct stat fromStat;
  int in = OpenSource(source, &fromStat);
  if (in < 0) return RefuseMissing(source, kErrorAccessDenied);
  // The source is opened first, and so found missing first.
  if (RefuseAsFolderName(to, destination, true)) {
    close(in);
    return false;
  }
  mode_t mode = fromStat.st_mode & 0777;
  // A new file opened for writing stays writable through this descriptor
  // whatever its mode, so a read-only source still gives a full copy.
  // Most copies make a new file, so that is tried first: in a folder the
  // stand-in made, relative to it and without any scan. Anything in the
  // way (a file, a link, a folder, or an error) takes the checked path.
  bool existed = false;
  int out = -1;
  const char* name;
  KnownFolder* folder = KnownParent(destination, &name);
  if (folder != nullptr && !MayHold(folder, name, std::strlen(name)))
    out =
        openat(folder->fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (out < 0) {
    folder = nullptr;
    if (!RespellForCreate(destination))
      out = open(destination, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  }
  const bool created = out >= 0;
  if (!created) {
    struct stat toStat;
    existed = stat(destination, &toStat) == 0;
    if (existed && (!S_ISREG(toStat.st_mode) || IsReadOnly(toStat) ||
                    SameFile(fromStat, toStat))) {
      close(in);
      return Refuse(SameFile(fromStat, toStat) ? kErrorSharingViolation
                                               : kErrorAccessDenied);
    }
    out = open(destination,
               O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, mode);
  }
  if (out < 0) {
    int error = errno;
    close(in);
    return error == ENOENT ? Refuse(kErrorPathNotFound) : false;
  }
  bool ok = CopyData(in, out, static_cast<uint64_t>(fromStat.st_size));
  // The copy keeps the source's read-only mark and write time, as on
  // Windows. A file made here already has its mode unless the umask or a
  // default ACL took bits away: a known folder tells from its own mode,
  // elsewhere fstat does, and either costs less than a fchmod, which
  // dirties the inode.
  if (ok) {
    bool exact;
    if (!created) {
      exact = false;
    } else if (folder != nullptr) {
      exact = (mode & folder->strip) == 0;
    } else {
      struct stat made;
      exact = fstat(out, &made) == 0 && (made.st_mode & 07777) == mode;
    }
    if (!exact) ok = fchmod(out, mode) == 0;
  }
  if (ok) {
    struct timespec times[2] = {fromStat.st_atim, fromStat.st_mtim};
    futimens(out, times);
  }
  if (close(out) != 0) ok = false;
  close(in);
  if (created) NoteMade(destination);
  if (IsListed(destination)) ForgetListed();
  if (!ok) {
    if (!existed) unlink(destination);
    return false;
  }
  lastCopy.mode = mode;
  std::memcpy(lastCopy.path, destination, std::strlen(destination) + 1);
  lastCopy.valid = true;
  return true;
}

void SetNormalAttribute(const char* path) {
  char host[kMaxPathText];
  if (!ToHost(path, host, sizeof host) || RefuseAsFolderName(path, host, false))
    return;
  // Right after its copy, the copy's mode is known.
  bool justCopied = lastCopy.valid && std::strcmp(lastCopy.path, host) == 0;
  lastCopy.valid = false;
  struct stat st;
  if (justCopied) {
    st.st_mode = lastCopy.mode;
  } else if (stat(host, &st) != 0 &&
             !(Respell(host, Want::kAny) && stat(host, &st) == 0)) {
    return;
  }
  if (!IsReadOnly(st)) return;
  chmod(host, (st.st_mode & 07777) | S_IWUSR);
  if (IsListed(host)) ForgetListed();
}

bool DeleteFilePath(const char* path) {
  char host[kMaxPathText];
  if (!ToHost(path, host, sizeof host) || RefuseAsFolderName(path, host, false))
    return false;
  // The mode as it is now: a file made read-only since it was listed stays.
  const bool isListed = IsListed(host);
  const char* name = host + listed.nameOffset;
  struct stat st;
  if (isListed ? fstatat(listed.dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0
               : !OwnStat(host, Want::kAny, &st))
    return RefuseMissing(host, kErrorAccessDenied);
  if (S_ISDIR(st.st_mode)) return Refuse(kErrorAccessDenied);
  if (!S_ISLNK(st.st_mode) && IsReadOnly(st)) return Refuse(kErrorAccessDenied);
  bool deleted =
      isListed ? unlinkat(listed.dirFd, name, 0) == 0 : unlink(host) == 0;
  if (deleted && isListed) ForgetListed();
  return deleted;
}

uint32_t GetFileId(const char* path, bool followLink, FileId* id) {
  char host[kMaxPathText];
  if (!ToHost(path, host, sizeof host)) return 0;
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
  if (!ToHost(path, host, sizeof host) || RefuseAsFolderName(path, host, false))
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
  if (!ToHost(path, host, sizeof host) || RefuseAsFolderName(path, host, true))
    return nullptr;
  struct stat st;
  // Windows refuses to open a read-only file for writing, root or not.
  if (RespellForCreate(host) && stat(host, &st) == 0 &&
      (!S_ISREG(st.st_mode) || IsReadOnly(st))) {
    Refuse(kErrorAccessDenied);
    return nullptr;
  }
  int fd =
      open(host, O_RDWR | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == ENOENT) Refuse(kErrorPathNotFound);
    return nullptr;
  }
  NoteMade(host);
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
bool LockByte(File* file, uint64_t offset, uint32_t* error) {
  *error = kErrorInvalidParameter;
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
  while (fcntl(file->fd, kByteLockCommand, &lock) != 0) {
    if (errno == EINTR) continue;
    *error = errno == EAGAIN || errno == EACCES ? kErrorLockViolation
                                                : WindowsErrorFor(errno);
    return false;
  }
  *error = 0;
  return true;
}

bool UnlockByte(File* file, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return false;
  struct flock lock;
  std::memset(&lock, 0, sizeof lock);
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
  return fcntl(file->fd, kByteLockCommand, &lock) == 0;
}

void CloseFile(File* file) {
  if (file == nullptr) return;
  close(file->fd);
  std::free(file);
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
  *info = VersionInfo{2, 10, 0};
  const char* name = std::getenv("QVUPDATE_WINVER");
  if (name == nullptr) return true;
  size_t n = std::strlen(name);
  for (const Known& known : kKnown) {
    if (std::strlen(known.name) == n &&
        EqualNoCase(windows_names::kSingleByteCodePage, known.name, name, n)) {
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

  char* script = static_cast<char*>(std::malloc(commandLength + 3));
  if (script == nullptr) return kErrorNotEnoughMemory;
  size_t used = 0;
  char word[kMaxPathText];
  if (FindInCurrentFolder(command, wordLength, word)) {
    // The file's own spelling: the command may name it in another case.
    std::memcpy(script, "./", 2);
    std::memcpy(script + 2, word, wordLength);
    used = 2 + wordLength;
  } else {
    std::memcpy(script, command, wordLength);
    used = wordLength;
  }
  std::memcpy(script + used, command + wordLength, commandLength - wordLength);
  script[used + commandLength - wordLength] = '\0';

  char shell[] = "/bin/sh";
  char dashC[] = "-c";
  char* argv[] = {shell, dashC, script, nullptr};
  // The program may change any folder: what was known is known no more.
  ForgetAllKnown();
  ForgetListed();
  lastCopy.valid = false;
  uint32_t result = SpawnAndWait(shell, argv);
  std::free(script);
  return result;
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

uint32_t GetTickCountNow() {
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  uint64_t milliseconds = static_cast<uint64_t>(now.tv_sec) * 1000u +
                          static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(milliseconds);
}

void SleepFor(uint32_t milliseconds) {
  struct timespec pause = {static_cast<time_t>(milliseconds / 1000),
                           static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

uint32_t GetEnvVar(const char* name, char* buffer, uint32_t size) {
  if (name[0] == '\0') return 0;
  const char* value = FindEnv(name);
  // Every Windows session has it; a host without one is on drive C:.
  if (value == nullptr && std::strlen(name) == 11 &&
      EqualNoCase(AnsiCodePage(), name, "systemdrive", 11))
    value = "C:";
  if (value == nullptr || value[0] == '\0') {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return 0;
  }
  return ReturnText(value, buffer, size);
}

// The stand-in's own refusals (a read-only file, a name in the way) leave
// in errno what the system would have said had it checked, so one mapping
// serves every failure.
uint32_t LastErrorCode() {
  switch (errno) {
    case kRefusedHere:
      return refusedCode;
    case EEXIST:
      return 183;  // ERROR_ALREADY_EXISTS
    case ENOTEMPTY:
      return 145;  // ERROR_DIR_NOT_EMPTY
    case EISDIR:
    case EBADF:  // a write through a handle opened for reading
      return kErrorAccessDenied;
    case ENOSPC:
      return 112;  // ERROR_DISK_FULL
    default:
      return WindowsErrorFor(errno);
  }
}

}  // namespace plat
