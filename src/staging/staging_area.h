// The staged run: the package copied to a folder on the system drive before
// the installer runs, and removed after it.
#ifndef QVUPDATE_STAGING_STAGING_AREA_H_
#define QVUPDATE_STAGING_STAGING_AREA_H_

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace qv {

constexpr size_t kStagingFolderCapacity = plat::kMaxPath;
// The start folder and the source folder: 260 characters and the zero.
constexpr size_t kFolderCapacity = plat::kMaxPath + 1;
// Two million bytes, not 2 MiB.
constexpr uint64_t kFreeSpaceThreshold = 2000000;
// The longest wait for programs the installer left running.
constexpr uint32_t kProgramWaitMilliseconds = 10 * 60 * 1000;

// The staging folder of one run: its path, ending with a backslash, the
// identity of the folder this run created there, read when it was made, and
// the hold that keeps it in place from then until it is removed.
struct StagingFolder {
  char path[kStagingFolderCapacity];
  plat::FileId id;
  plat::File* held;
};

// Resolves the source folder from `argument`, which must be made current
// and read back (else nothing is staged), and makes the start folder
// current again, forms the staging folder in `staging` and stages the package.
// An argument or source folder that does not fit kFolderCapacity is refused,
// never cut. `startFolder` fits kFolderCapacity. Returns 0, or 1 with its cause
// printed.
int PrepareStagedRun(const char* argument, const char* startFolder,
                     const char* systemDriveRoot, StagingFolder* staging);

// Refuses a source folder that overlaps the staging folder (`staging->path`),
// by its text or as the system drive's root under another spelling, checks
// the free space, creates the staging folder (which must not exist yet)
// closed to other users and holds it in one step, notes its identity and
// copies the source tree into it. When the name no longer leads to the
// folder made, neither is removed. A copy that fails is cleared and removed
// again, since this run made the folder. `sourceFolder` is a non-empty path in
// a buffer of kFolderCapacity bytes, which gets a trailing backslash. Returns
// 0, or 1 with its cause printed.
int StagePackage(const char* systemDriveRoot, char* sourceFolder,
                 StagingFolder* staging);

// Makes the staging folder current, and checks that the current folder is
// then the one StagePackage made. Returns 0, or 1 with its cause printed:
// the installer must not start in any other folder.
int EnterStagingFolder(const StagingFolder* staging);

// Empties and removes the staging folder as StagePackage made it, but only
// while it is still that folder: one put in its place is left alone, and a
// link put there is removed itself. The hold ends before the removal.
// Failures are only reported.
// `afterInstaller`: first, while a process the installer started, directly
// or through others, still runs (plat::DescendantsEnded), waits for at most
// kProgramWaitMilliseconds in all (the stand-in's tests may shorten it:
// plat::ProgramWaitMilliseconds), with one line when the wait starts and
// one when it gives up. Then the renames queued for the restart are read:
// when one starts in the folder, what is left is queued for deletion at the
// restart (ClearTree), the folder last, with one line that says so.
void ClearStagingFolder(StagingFolder* staging, bool afterInstaller = false);

// Free bytes from the three factors the platform reports, computed in 64
// bits; saturates at the largest value instead of wrapping.
uint64_t FreeSpaceBytes(uint32_t sectorsPerCluster, uint32_t bytesPerSector,
                        uint32_t freeClusters);
bool IsEnoughFreeSpace(uint64_t freeBytes);

// True when one folder is the other or lies inside it, compared as Windows
// paths: letters without regard to case, "\" and "/" alike, both taken as
// ending with a separator, read in `codePage`.
bool FoldersOverlap(const char* first, const char* second, uint32_t codePage);

}  // namespace qv

#endif  // QVUPDATE_STAGING_STAGING_AREA_H_
