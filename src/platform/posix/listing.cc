// The stand-in's folder listings.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/internal.h"
#include "platform/posix/paths.h"
#include "platform/windows_names.h"

namespace plat {

using namespace posix;

namespace posix {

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

}  // namespace posix

namespace {

bool FillEntry(Listing* listing, FindData* entry) {
  if (listing->step < 2) {
    std::memset(entry, 0, sizeof *entry);
    std::memcpy(entry->name, listing->step == 0 ? "." : "..",
                listing->step == 0 ? 2 : 3);
    entry->attributes =
        listing->step == 0 ? listing->dotAttributes : listing->dotDotAttributes;
    ++listing->step;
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
    if (!posix::JoinsAsName(name)) continue;  // "." and ".."
    n = std::strlen(name);
    if (n < kMaxPath) break;
    // Longer names cannot be named in the entry record.
  }
  std::memcpy(entry->name, name, n + 1);
  struct stat own;
  bool known = fstatat(dirFd, name, &own, AT_SYMLINK_NOFOLLOW) == 0;
  struct stat target = own;
  bool targetKnown = known;
  if (known && S_ISLNK(own.st_mode))
    targetKnown = fstatat(dirFd, name, &target, 0) == 0;
  entry->attributes =
      AttributesOf(name, false, known, own, targetKnown ? target : own);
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

}  // namespace

namespace {

// Why a listing could not go on; a folder that reads to its end has no
// more files.
uint32_t ListingError(int error) {
  return error == 0 ? kErrorNoMoreFiles
                    : WindowsErrorFor(error, ErrnoMeaning::kListing);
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
  if (!ToHost(folder, host, sizeof host)) {
    *error = LastErrorCode();
    return nullptr;
  }
  // A folder that opens as spelled is one: only a miss asks what the name
  // is instead.
  DIR* dir = opendir(host);
  // The reason is the first attempt's: a respelling that finds nothing
  // says no more than that.
  int failure = dir == nullptr ? errno : 0;
  if (dir == nullptr && !FolderNameHolds(folder, host, false)) {
    *error = kErrorInvalidName;
    return nullptr;
  }
  if (dir == nullptr && Respell(host, Want::kFolder)) {
    dir = opendir(host);
    failure = errno;
  }
  if (dir == nullptr) {
    *error = ListingError(failure);
    return nullptr;
  }
  Listing* listing = static_cast<Listing*>(std::malloc(sizeof(Listing)));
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
  // ".." lists its own marks, a read-only parent's among them.
  listing->dotDotAttributes = listing->dotAttributes;
  struct stat parent;
  if (listing->step == 0 && fstatat(dirfd(dir), "..", &parent, 0) == 0)
    listing->dotDotAttributes = AttributesOf("..", true, true, parent, parent);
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
  closedir(listing->dir);
  std::free(listing);
}

}  // namespace plat
