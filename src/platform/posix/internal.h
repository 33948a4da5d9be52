// POSIX stand-in for the kernel32 calls: Windows results over host folders.
//
// Paths: drive Z: is the host's root; drive C: is the host folder named by
// QVUPDATE_DRIVE_C, else a per-user folder
// ${XDG_DATA_HOME:-$HOME/.local/share}/qvupdate/drive_c created on first
// use, only below a data or home folder that exists (else C: is not
// mapped); the variables are read once per run. No other drive exists. The
// mapping itself is in paths.h.
//
// Every call converts its path in full, as Windows reads it, and acts by
// path: nothing is kept of a folder between calls but the folded names of
// the one scanned last (names.cc), checked against the folder at each use.
// Drive C's folder is resolved once, and only relative paths ask for the
// current folder. A call that changes an entry acts in its folder opened at
// the call without following a link on the way (OpenFolderOf).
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
};

namespace posix {

using posix::kMaxPathText;
using windows_names::EqualNoCase;

// A failure the stand-in decides itself, with no system call to say why:
// errno holds kRefusedHere, which no call sets, until a call fails after it.
constexpr int kRefusedHere = -1;

// What an operation needs the entry it names to be.
enum class Want { kAny, kFolder, kFile };

// Each file keeps its own state, file-static, and has one function that
// forgets it; RereadHostSettings (system.cc) calls them all. Only the host
// root's identity (listing.cc) is kept for good: the process never changes
// its root.

// names.cc
void ForgetDriveC();
const char* DriveCHost();
bool HostCurrentDir(char* out, size_t size);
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
bool FolderNameHolds(const char* path, const char* host, bool missingToo);
bool RespellForCreate(char* host);
bool OwnStat(char* host, Want want, struct stat* st);
// Where the host path `host` splits at its last "/": the folder's length
// (0 for the root's own entries); its last name starts one past it.
size_t FolderLengthOf(const char* host);
// Host text of the folder `host` lies in ("/" for the root's own entries).
void FolderOf(const char* host, char (&out)[kMaxPathText]);
// The folder holding the last name of `host`, opened now for calls
// relative to it, without following a link anywhere on the way: NT 4.0 has
// none, so a folder on the way swapped for a link fails the call with
// ERROR_PATH_NOT_FOUND instead of acting elsewhere. `*name` points at the
// last name in `host`. -1 on failure, errno telling why.
int OpenFolderOf(const char* host, const char** name);
// `name` was just made in the folder open as `folderFd`: the memo of its
// names, if it is that folder's, learns it.
void NoteNameMade(int folderFd, const char* name);
// Drops the memo of names; a program the stand-in runs may change any
// folder.
void ForgetAllFolderFacts();

// system.cc
void ForgetCodePage();
bool Refuse(uint32_t code);
// The one table from errno to Windows' codes. A listing's folder that is
// not there is a missing path; a byte lock another file holds is a lock
// violation.
enum class ErrnoMeaning { kCall, kListing, kLock };
uint32_t WindowsErrorFor(int error, ErrnoMeaning meaning = ErrnoMeaning::kCall);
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
