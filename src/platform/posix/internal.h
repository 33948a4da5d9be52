// POSIX stand-in for the kernel32 calls: Windows results over host folders.
//
// Paths: drive Z: is the host's root; drive C: is the host folder named by
// QVUPDATE_DRIVE_C, else a per-user folder
// ${XDG_DATA_HOME:-$HOME/.local/share}/qvupdate/drive_c created on first
// use, only below a data or home folder that exists (else C: is not
// mapped); the variables are read once per run. No other drive exists. The
// mapping itself is in paths.h.
//
// Every file the program copies or removes goes through a path conversion,
// so conversions make no system call they can spare: drive C's folder is
// resolved once, a folder's host spelling serves the names in it, and only
// relative paths ask for the current folder.
//
// Read-only is the missing owner write bit. Root ignores permission bits, so
// every read-only rule is checked here on the mode rather than left to the
// kernel.
//
// What the stand-in's files share; nothing outside them includes this.
#ifndef QVUPDATE_PLATFORM_POSIX_INTERNAL_H_
#define QVUPDATE_PLATFORM_POSIX_INTERNAL_H_

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/paths.h"
#include "platform/windows_names.h"

namespace plat {

struct File {
  int fd;
  // A folder held (CreateHeldFolder, HoldOwnedFolder): RemoveDir refuses
  // it while it is open. The next one held, in files.cc's list.
  bool held;
  File* nextHeld;
};

struct Listing {
  DIR* dir;
  // 0: "." is next, 1: ".." is next, 2: the folder's own entries.
  int step;
  // What "." and ".." list as: the folder's own attributes and its
  // parent's, from the stats the listing started with.
  uint32_t dotAttributes;
  uint32_t dotDotAttributes;
  // Only kinds are asked for: an entry whose kind the listing gives is not
  // stat'ed.
  bool kindsOnly;
  // The listed folder's host path, held after the record.
  char* folder;
  size_t folderLength;
  // The folder as the pattern spelled it in full, held after the host
  // path; empty for a relative pattern, whose meaning moves with the
  // current folder.
  char* windowsFolder;
  size_t windowsFolderLength;
};

namespace posix {

using posix::kMaxPathText;
using windows_names::EqualNoCase;

// A failure the stand-in decides itself, with no system call to say why:
// errno holds kRefusedHere, which no call sets, until a call fails after it.
constexpr int kRefusedHere = -1;

// What an operation needs the entry it names to be.
enum class Want { kAny, kFolder, kFile };

// The entry a listing returned last (memory.cc).
struct ListedEntry {
  const Listing* listing;  // null: nothing is remembered
  int dirFd;
  size_t nameOffset;  // where the name starts in `path`
  size_t nameLength;
  bool regular;  // a regular file when it was listed
  char path[kMaxPathText];
};

// A folder the stand-in made (memory.cc).
struct KnownFolder {
  char* path;  // host path; null: the slot is free
  size_t length;
  int fd;
  // Mode bits the umask or a default ACL may take from a new entry here, as
  // seen on the folder itself when it was made.
  mode_t strip;
  // The folded names made here, by their NameHash: open addressing over
  // 48-bit keys, the low 32 bits in `names` and the high 16 in
  // `namesHigh`, which follows it in the same block; 0 is free.
  uint32_t* names;
  uint16_t* namesHigh;
  size_t count;
  size_t capacity;
  // More names were made here than the known folders share room for: one
  // folder at a time has a table of its own size.
  bool large;
  uint64_t lastUse;
};

// Each file keeps its own state, file-static, and has one function that
// forgets it; RereadHostSettings (system.cc) calls them all. Only the host
// root's identity (listing.cc) is kept for good: the process never changes
// its root.

// names.cc
void ForgetDriveC();
const char* DriveCHost();
bool HostCurrentDir(char* out, size_t size);
// `path` as Windows reads its names (trailing dots and spaces, wildcards,
// device names); false with the code refused, or when `size` is too small.
bool ReadAsWindows(const char* path, char* out, size_t size, bool* device,
                   bool* wildcard);
// The host spelling of `path`; false with Windows' code refused. A DOS
// device name at its end is refused: ERROR_FILE_NOT_FOUND in a folder that
// is there, else `deviceFolderMissing`, as Wine gives it for the call.
bool ToHost(const char* path, char* out, size_t size,
            uint32_t deviceFolderMissing = plat::kErrorPathNotFound);
bool ExistsAs(const char* host, Want want);
bool FindTwin(const char* folder, const char* name, size_t n, Want want,
              char* out);
bool Respell(char* host, Want want);
bool RefuseMissing(const char* host, uint32_t codeIfThere);
bool RefuseAsFolderName(const char* path, const char* host, bool missingToo);
bool RespellForCreate(char* host);
bool OwnStat(char* host, Want want, struct stat* st);

// memory.cc
void ForgetMemory();
void ForgetSpellings();
// The Windows path of the copy made last and its host spelling, as the
// conversion gave it; RecallCopyPath is false for any other path.
void NoteCopyPath(const char* windows, const char* host);
bool RecallCopyPath(const char* windows, char* host, size_t size);
const posix::FolderSpelling* FolderSpellingOf(const char* path,
                                              size_t folderLength,
                                              const char* driveC,
                                              windows_names::CodePage codePage);
void ForgetListed();
const ListedEntry& LastListed();
void RememberListed(const Listing* listing, int dirFd, const char* name,
                    size_t n, bool regular);
bool IsListed(const char* host);
// The host path of the entry listed last, when `path` names it by the
// listing's full spelling of its folder and the listed name, which holds no
// separator: the text ToHost would give, which the listing converted
// already.
bool ListedHostOf(const char* path, char* out, size_t size);
void ForgetKnown(KnownFolder* folder);
KnownFolder* FindKnown(const char* path, size_t length);
// The key a known folder keeps of a folded name, made once for both calls
// below.
uint64_t NameHash(const char* name, size_t n);
bool MayHold(const KnownFolder* folder, uint64_t hash);
size_t FolderLengthOf(const char* host);
KnownFolder* KnownParent(const char* host, const char** nameOut);
void RememberMade(const char* host, int fd, mode_t strip);
void NoteMade(const char* host);
void NoteMadeIn(KnownFolder* folder, uint64_t hash);
void ForgetAllFolderFacts();

// system.cc
void ForgetCodePage();
bool Refuse(uint32_t code);
uint32_t WindowsErrorFor(int error);
uint32_t ReturnText(const char* text, char* buffer, uint32_t size);

// files.cc
void ForgetCurrentFolder();
bool SameFile(const struct stat& a, const struct stat& b);
bool IsReadOnly(const struct stat& st);
bool WriteAll(int fd, const void* data, size_t size);

// listing.cc
uint32_t AttributesOf(const char* name, bool dotEntry, bool known,
                      const struct stat& own, const struct stat& seen);

}  // namespace posix
}  // namespace plat

#endif  // QVUPDATE_PLATFORM_POSIX_INTERNAL_H_
