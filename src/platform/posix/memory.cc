// The stand-in's memory: what it keeps between calls only to spare system
// calls (folder spellings, the entry listed last, the copy made last, the
// folders it made), and what clears it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/posix/internal.h"
#include "platform/posix/paths.h"
#include "platform/windows_names.h"

namespace plat {
namespace posix {

namespace {

// The host spellings of the folders converted last. The walk names each
// entry as its folder's path plus a name, so that entry costs a comparison
// of the folder's text and a copy. These are spellings only: whatever a
// call decides is still read from the host when it is made, and a relative
// path, which depends on the current folder, is always converted in full.
constexpr size_t kSpelledFolders = 4;
struct SpelledFolder {
  uint64_t lastUse;  // 0: free
  posix::FolderSpelling spelling;
};
SpelledFolder spelledFolders[kSpelledFolders] = {};
uint64_t spellingClock = 0;

// The copy made last, as the walk names it again at once for its attribute
// reset: a text and its conversion, no fact about the file.
struct LastCopy {
  bool valid;
  char windows[kMaxPathText];
  char host[kMaxPathText];
};
LastCopy lastCopy = {};

}  // namespace

void ForgetSpellings() {
  for (SpelledFolder& folder : spelledFolders) folder.lastUse = 0;
  lastCopy.valid = false;
}

// Only a full path: a relative one depends on the current folder.
void NoteCopyPath(const char* windows, const char* host) {
  lastCopy.valid =
      posix::IsAbsoluteWindowsPath(windows) &&
      CopyText(lastCopy.windows, sizeof lastCopy.windows, windows) &&
      CopyText(lastCopy.host, sizeof lastCopy.host, host);
}

bool RecallCopyPath(const char* windows, char* host, size_t size) {
  return lastCopy.valid && std::strcmp(lastCopy.windows, windows) == 0 &&
         CopyText(host, size, lastCopy.host);
}

namespace {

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

}  // namespace

// The spelling of the first `folderLength` characters of `path`, made now
// if it is not kept: from its parent's when that is kept, as when a walk
// enters a sub-folder. Null when they have none.
const posix::FolderSpelling* FolderSpellingOf(
    const char* path, size_t folderLength, const char* driveC,
    windows_names::CodePage codePage) {
  if (SpelledFolder* kept = FindSpelled(path, folderLength))
    return &kept->spelling;
  const SpelledFolder* parent =
      FindSpelled(path, posix::ParentPartLength(path, folderLength, codePage));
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
  bool spelled = parent != nullptr
                     ? posix::SpellSubfolder(parent->spelling, path,
                                             folderLength, &slot->spelling)
                     : child != nullptr &&
                           posix::SpellParentFolder(
                               child->spelling, folderLength, &slot->spelling);
  if (!spelled && !posix::SpellFolder(path, folderLength, driveC, codePage,
                                      &slot->spelling))
    return nullptr;
  slot->lastUse = ++spellingClock;
  return &slot->spelling;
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
// kKnownNames name slots between them. One folder that needs more, the
// one a walk is filling, has a table sized to it instead (one folder at a
// time, up to kLargeNames slots): a few bytes a name, and the same cost
// for each name however many the folder holds. Its keys are long enough
// that a name it has not made matches none of them, so nothing is checked
// against the folder but a name made there in another case. Folders are
// forgotten least recently used first, a folder being used whenever
// anything below it is, so the folders a walk is still filling are the
// last to go.

namespace {

ListedEntry listed = {};

}  // namespace

void ForgetListed() { listed.listing = nullptr; }

const ListedEntry& LastListed() { return listed; }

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
  listed.nameLength = n;
  listed.regular = regular;
}

bool ListedHostOf(const char* path, char* out, size_t size) {
  const Listing* listing = listed.listing;
  if (listing == nullptr || listing->windowsFolderLength == 0) return false;
  const size_t folderLength = listing->windowsFolderLength;
  const char* name = listed.path + listed.nameOffset;
  // A path the narrow calls refuse is left to the full conversion, and so
  // is a name the conversion would read as another's or as more than one
  // entry's.
  const size_t length = listed.nameOffset + listed.nameLength + 1;
  if (folderLength + listed.nameLength >= kMaxPath || length > size ||
      std::strncmp(path, listing->windowsFolder, folderLength) != 0 ||
      std::strcmp(path + folderLength, name) != 0 ||
      windows_names::IsReadAsAnotherName(AnsiCodePage(), name))
    return false;
  std::memcpy(out, listed.path, length);
  return true;
}

bool IsListed(const char* host) {
  return listed.listing != nullptr && std::strcmp(listed.path, host) == 0;
}

namespace {

constexpr size_t kKnownFolders = 64;
constexpr size_t kKnownNames = 8192;
// 24 MiB, for some 3 million names; a folder that gets more is forgotten,
// and each name made there after that costs a scan.
constexpr size_t kLargeNames = size_t{1} << 22;
// Bytes a name slot takes: a key's low 32 bits and its high 16.
constexpr size_t kSlotBytes = sizeof(uint32_t) + sizeof(uint16_t);

KnownFolder knownFolders[kKnownFolders] = {};
uint64_t knownClock = 0;
// The folder FindKnown found last, for the calls that look up one folder
// several times in a row: asked for that path again, it answers at once,
// and need not mark the folders above as used, as the lookup before did
// just that. A lookup of another path, or any folder learnt or forgotten,
// drops it; a lookup that found nothing is not kept.
const char* lastKnownPath = nullptr;  // null: nothing
KnownFolder* lastKnownFound = nullptr;

}  // namespace

void ForgetKnown(KnownFolder* folder) {
  if (folder->path == nullptr) return;
  lastKnownPath = nullptr;
  close(folder->fd);
  std::free(folder->path);
  std::free(folder->names);
  *folder = KnownFolder{};
}

namespace {

void ForgetAllKnown() {
  for (KnownFolder& folder : knownFolders) ForgetKnown(&folder);
}

}  // namespace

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

namespace {

// Keeps the names of all known folders within kKnownNames, `keep` and the
// large folder aside.
void TrimKnown(const KnownFolder* keep) {
  for (;;) {
    size_t total = 0;
    KnownFolder* oldest = nullptr;
    for (KnownFolder& folder : knownFolders) {
      if (folder.large) continue;
      total += folder.capacity;
      if (folder.path != nullptr && &folder != keep &&
          (oldest == nullptr || folder.lastUse < oldest->lastUse))
        oldest = &folder;
    }
    if (total <= kKnownNames || oldest == nullptr) return;
    ForgetKnown(oldest);
  }
}

bool HasKey(const uint32_t* names, const uint16_t* namesHigh, size_t capacity,
            uint64_t key, size_t* slot) {
  const uint32_t low = static_cast<uint32_t>(key);
  const uint16_t high = static_cast<uint16_t>(key >> 32);
  for (size_t i = key & (capacity - 1);; i = (i + 1) & (capacity - 1)) {
    *slot = i;
    if (names[i] == low && namesHigh[i] == high) return true;
    if (names[i] == 0 && namesHigh[i] == 0) return false;
  }
}

}  // namespace

// A key of 48 bits, never 0: even among the 3 million names a table may
// hold, a name not made there matches a key by chance less than once in
// 50 million times.
uint64_t NameHash(const char* name, size_t n) {
  // A product's low bits come from its factors' low bits only; mixed, the
  // low bits that place a key in its table depend on every bit of the name.
  uint64_t key = windows_names::FoldedHash(AnsiCodePage(), name, n);
  key ^= key >> 33;
  key *= 0xFF51AFD7ED558CCDu;
  key ^= key >> 33;
  key &= (uint64_t{1} << 48) - 1;
  return key != 0 ? key : 1;
}

// A name made in `folder` may fold as the one whose NameHash is `hash`.
bool MayHold(const KnownFolder* folder, uint64_t hash) {
  size_t slot;
  return folder->capacity != 0 && HasKey(folder->names, folder->namesHigh,
                                         folder->capacity, hash, &slot);
}

namespace {

// A name made in `folder`. Without memory for it the folder is forgotten,
// which only costs scans later.
void AddName(KnownFolder* folder, uint64_t hash) {
  if (MayHold(folder, hash)) return;
  // At most four slots in five taken: a key not there is told after a few
  // slots.
  if (5 * (folder->count + 1) > 4 * folder->capacity) {
    size_t capacity = folder->capacity == 0 ? 16 : 2 * folder->capacity;
    if (capacity > kLargeNames) {
      ForgetKnown(folder);
      return;
    }
    // Memory stays flat over any number of folders, and grows with the
    // names of one only.
    if (capacity > kKnownNames && !folder->large) {
      for (KnownFolder& other : knownFolders)
        if (other.large) ForgetKnown(&other);
      folder->large = true;
    }
    uint32_t* names = static_cast<uint32_t*>(std::calloc(capacity, kSlotBytes));
    if (names == nullptr) {
      ForgetKnown(folder);
      return;
    }
    uint16_t* namesHigh = reinterpret_cast<uint16_t*>(names + capacity);
    for (size_t i = 0; i < folder->capacity; ++i) {
      size_t slot;
      const uint64_t key =
          folder->names[i] | (uint64_t{folder->namesHigh[i]} << 32);
      if (key != 0 && !HasKey(names, namesHigh, capacity, key, &slot)) {
        names[slot] = folder->names[i];
        namesHigh[slot] = folder->namesHigh[i];
      }
    }
    std::free(folder->names);
    folder->names = names;
    folder->namesHigh = namesHigh;
    folder->capacity = capacity;
    if (!folder->large) TrimKnown(folder);
  }
  size_t slot;
  HasKey(folder->names, folder->namesHigh, folder->capacity, hash, &slot);
  folder->names[slot] = static_cast<uint32_t>(hash);
  folder->namesHigh[slot] = static_cast<uint16_t>(hash >> 32);
  ++folder->count;
}

}  // namespace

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
void RememberMade(const char* host, int fd, mode_t strip) {
  size_t length = std::strlen(host);
  char* path = static_cast<char*>(std::malloc(length + 1));
  if (path == nullptr) {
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
  slot->strip = strip;
  slot->lastUse = ++knownClock;
}

// An entry made in the folder holding `host`: a known folder learns it.
void NoteMade(const char* host) {
  const char* name;
  KnownFolder* folder = KnownParent(host, &name);
  if (folder != nullptr) AddName(folder, NameHash(name, std::strlen(name)));
}

// The same, for a name just made relative to a known folder's descriptor.
void NoteMadeIn(KnownFolder* folder, uint64_t hash) { AddName(folder, hash); }

// The one place that ends what is known of folders: the known folders and
// the entry listed last.
void ForgetAllFolderFacts() {
  ForgetAllKnown();
  ForgetListed();
}

// All this file keeps: what was learnt of folders holds names folded by
// the old code page, and spellings hold for the old drive mapping.
void ForgetMemory() {
  ForgetSpellings();
  ForgetAllFolderFacts();
}

}  // namespace posix
}  // namespace plat
