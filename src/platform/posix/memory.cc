// The stand-in's memory: everything it keeps between calls, and what
// clears it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/posix/internal.h"
#include "platform/posix/paths.h"
#include "platform/posix/standin.h"
#include "platform/windows_names.h"

namespace plat {
namespace posix {

DriveMapping driveMapping = {};

// The code page QVUPDATE_CODEPAGE names, read once per run (AnsiCodePage).
bool ansiCodePageRead = false;
uint32_t ansiCodePage = windows_names::kSingleByteCodePage;

ResolvedDriveC resolvedDriveC = {};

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

}  // namespace posix

using namespace posix;

void RereadHostSettings() {
  ansiCodePageRead = false;
  driveMapping.read = false;
  resolvedDriveC.valid = false;
  ForgetSpellings();
  // What was learnt of folders holds names folded by the old code page.
  ForgetAllFolderFacts();
}

namespace posix {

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
// 128 KiB: with 200,000 names made in one folder, about one new name in ten
// has to be checked against the folder.
constexpr size_t kSummaryBits = size_t{1} << 20;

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
  if (windows_names::IsSingleByte(codePage)) {
    // One byte a character: every byte folds, with no step to look up.
    for (size_t i = 0; i < n; ++i) {
      hash ^= static_cast<unsigned char>(windows_names::ToLower(name[i]));
      hash *= 16777619u;
    }
    return hash != 0 ? hash : 1;
  }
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

}  // namespace

void ForgetKnown(KnownFolder* folder) {
  if (folder->path == nullptr) return;
  lastKnownPath = nullptr;
  close(folder->fd);
  std::free(folder->path);
  std::free(folder->names);
  std::free(folder->summary);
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

}  // namespace

uint32_t NameHash(const char* name, size_t n) { return FoldedHash(name, n); }

// A name made in `folder` may fold as `name` (`n` characters, `hash` its
// NameHash) does.
bool MayHold(const KnownFolder* folder, const char* name, size_t n,
             uint32_t hash) {
  if (folder->summary == nullptr) return MayHoldHash(folder, hash);
  if (!SummaryHas(folder->summary, SummaryBit(hash, 0)) ||
      !SummaryHas(folder->summary, SummaryBit(hash, 1)))
    return false;
  return MayHaveCaseTwin(folder->fd, name, n);
}

namespace {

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

// The same, for a name just made relative to a known folder's descriptor.
void NoteMadeIn(KnownFolder* folder, uint32_t hash) { AddName(folder, hash); }

// The one place that ends what is known of folders: the known folders and
// the entry listed last.
void ForgetAllFolderFacts() {
  ForgetAllKnown();
  ForgetListed();
}

}  // namespace posix
}  // namespace plat
