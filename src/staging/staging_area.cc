#include "staging/staging_area.h"

#include <cstring>

#include "console.h"
#include "platform/platform.h"
#include "platform/windows_names.h"
#include "staging/tree_walker.h"

namespace qv {

namespace {

constexpr char kStagingFolderName[] = "QVTEMP\\";
constexpr const char* kSourceTooLong =
    "Path of update files directory is too long.";
constexpr const char* kSourceUnknown =
    "Unable to determine update files directory.";
constexpr const char* kStagingNotCreated =
    "Unable to create temporary directory!";
constexpr const char* kStagingNotRemoved =
    "Could not remove temporary directory.";
constexpr const char* kStagingNotEntered =
    "Temporary directory replaced or gone: update not started.";
constexpr const char* kWaitingForPrograms =
    "Waiting for programs in the temporary directory.";
constexpr const char* kGaveUpWaiting = "No longer waiting for programs.";
constexpr const char* kRemovedAtRestart =
    "Update files are in use until the restart; ";
constexpr const char* kRemovedThen = " is removed then.";

// Length of `text` when it ends within `capacity` bytes, else `capacity`.
size_t BoundedLength(const char* text, size_t capacity) {
  size_t length = 0;
  while (length < capacity && text[length] != '\0') ++length;
  return length;
}

using plat::windows_names::CodePage;
using plat::windows_names::EndsWithSeparator;
using plat::windows_names::FoldPathChar;
using plat::windows_names::IsLeadByte;

// Character `index` of `text` (of `length` bytes; a single-byte character)
// as compared between Windows paths; one past the end reads as the
// separator that ends it.
char FoldedChar(const char* text, size_t length, size_t index) {
  return index < length ? FoldPathChar(text[index]) : '\\';
}

// Length of `text` once it ends with a separator.
size_t LengthWithSeparator(CodePage codePage, const char* text, size_t length) {
  return EndsWithSeparator(codePage, text, length) ? length : length + 1;
}

// Where the backslash that ends the staging folder's path stands (the last
// character of kStagingFolderName). A caller puts a zero there while it
// reads or removes the folder, then puts the backslash back: without it,
// the path names the entry itself, a link as a link, and never what a
// link leads to.
size_t FinalBackslash(const char* stagingFolder) {
  return std::strlen(stagingFolder) - 1;
}

// The hold ends: nothing can remove a held folder, the run included.
void LetGo(StagingFolder* staging) {
  plat::CloseFile(staging->held);
  staging->held = nullptr;
}

// Both texts name one folder, links followed, judged by identity.
bool IsSameFolder(const char* first, const char* second) {
  plat::FileId firstId;
  plat::FileId secondId;
  return plat::GetFileId(first, true, &firstId) != 0 &&
         plat::GetFileId(second, true, &secondId) != 0 &&
         plat::SameFileId(firstId, secondId);
}

// A program the installer started, directly or through others, may still
// need the package's files: they stay while any of them runs, for a while.
void WaitForInstallerPrograms() {
  if (plat::DescendantsEnded(0)) return;
  PrintLine(kWaitingForPrograms);
  if (!plat::DescendantsEnded(
          plat::ProgramWaitMilliseconds(kProgramWaitMilliseconds)))
    PrintLine(kGaveUpWaiting);
}

}  // namespace

uint64_t FreeSpaceBytes(uint32_t sectorsPerCluster, uint32_t bytesPerSector,
                        uint32_t freeClusters) {
  // Two 32-bit factors always fit in 64 bits; the third may not.
  uint64_t clusterBytes = static_cast<uint64_t>(sectorsPerCluster) *
                          static_cast<uint64_t>(bytesPerSector);
  if (freeClusters != 0 && clusterBytes > UINT64_MAX / freeClusters)
    return UINT64_MAX;
  return clusterBytes * freeClusters;
}

bool IsEnoughFreeSpace(uint64_t freeBytes) {
  return freeBytes >= kFreeSpaceThreshold;
}

bool FoldersOverlap(const char* first, const char* second, CodePage codePage) {
  size_t firstLength = std::strlen(first);
  size_t secondLength = std::strlen(second);
  size_t shorter = LengthWithSeparator(codePage, first, firstLength);
  size_t otherLength = LengthWithSeparator(codePage, second, secondLength);
  if (otherLength < shorter) shorter = otherLength;
  // The bytes so far are alike, so both texts' characters start at `i`.
  for (size_t i = 0; i < shorter;) {
    if (i + 1 < firstLength && IsLeadByte(codePage, first[i])) {
      if (i + 1 >= secondLength || first[i] != second[i] ||
          first[i + 1] != second[i + 1])
        return false;
      i += 2;
      continue;
    }
    if (FoldedChar(first, firstLength, i) !=
        FoldedChar(second, secondLength, i))
      return false;
    ++i;
  }
  return true;
}

int PrepareStagedRun(const char* argument, const char* startFolder,
                     const char* systemDriveRoot, StagingFolder* staging) {
  std::memset(staging, 0, sizeof *staging);
  char* stagingFolder = staging->path;

  // The argument may not be cut to fit: a shortened path names another
  // folder.
  const size_t argumentLength = BoundedLength(argument, kFolderCapacity);
  if (argumentLength >= kFolderCapacity) {
    PrintLine(kSourceTooLong);
    return 1;
  }
  // A quoted folder that ends in a backslash, "D:\", reaches the program as
  // D:" since the C runtime reads \" as a quote. No Windows name holds a
  // quote, nor is it the second byte of any two-byte character, so a final
  // one stands for that backslash.
  char folder[kFolderCapacity] = {};
  std::memcpy(folder, argument, argumentLength);
  if (argumentLength > 0 && folder[argumentLength - 1] == '"')
    folder[argumentLength - 1] = '\\';

  // An argument that cannot be made current names no package; the start
  // folder in its place would be another package.
  if (!plat::SetCurrentDir(folder)) {
    PrintLine(kSourceUnknown);
    return 1;
  }
  char sourceFolder[kFolderCapacity] = {};
  uint32_t length = plat::GetCurrentDir(sizeof sourceFolder, sourceFolder);
  plat::SetCurrentDir(startFolder);
  if (length == 0) {
    PrintLine(kSourceUnknown);
    return 1;
  }
  if (length >= sizeof sourceFolder) {
    PrintLine(kSourceTooLong);
    return 1;
  }
  // Wine makes a device current (NUL reads back as \\.\NUL\), which no
  // listing can then enter: the source must be a folder before anything is
  // made for it.
  plat::FileId sourceId;
  if ((plat::GetFileId(sourceFolder, true, &sourceId) & plat::kAttrDirectory) ==
      0) {
    PrintLine(kSourceUnknown);
    return 1;
  }

  size_t rootLength = std::strlen(systemDriveRoot);
  if (rootLength + sizeof kStagingFolderName > kStagingFolderCapacity) {
    PrintLine(kStagingNotCreated);
    return 1;
  }
  std::memcpy(stagingFolder, systemDriveRoot, rootLength);
  std::memcpy(stagingFolder + rootLength, kStagingFolderName,
              sizeof kStagingFolderName);

  return StagePackage(systemDriveRoot, sourceFolder, staging);
}

int StagePackage(const char* systemDriveRoot, char* sourceFolder,
                 StagingFolder* staging) {
  char* stagingFolder = staging->path;
  // A source that holds the staging folder would be copied into itself, one
  // level deeper each time, until the paths no longer fit; one that is the
  // staging folder or lies inside it belongs to a leftover staging folder.
  // Either is refused before anything is created. The system drive's root
  // is recognised under any spelling; a source that holds the staging
  // folder further down is refused by the copy when it reaches it.
  if (FoldersOverlap(sourceFolder, stagingFolder, plat::AnsiCodePage()) ||
      IsSameFolder(sourceFolder, systemDriveRoot)) {
    PrintLineWithPath(kOverlapText, sourceFolder);
    return 1;
  }

  uint32_t sectorsPerCluster = 0;
  uint32_t bytesPerSector = 0;
  uint32_t freeClusters = 0;
  uint32_t totalClusters = 0;
  if (!plat::GetDiskFree(systemDriveRoot, &sectorsPerCluster, &bytesPerSector,
                         &freeClusters, &totalClusters)) {
    PrintLine("Unable to determine if enough free space to copy files.");
    return 1;
  }
  if (!IsEnoughFreeSpace(
          FreeSpaceBytes(sectorsPerCluster, bytesPerSector, freeClusters))) {
    PrintLine("Not enough disk space to copy necessary files.");
    return 1;
  }

  // A folder that already exists was not made by this run and is never
  // taken over, so it is never emptied or removed by it either.
  // What is started from here runs with this run's rights: no one else may
  // change it. Never made open when it cannot be made closed. Made and held
  // in one step, so the name leads to no other folder in between.
  staging->held = plat::CreateHeldFolder(stagingFolder, &staging->id);
  if (staging->held == nullptr) {
    PrintLine(kStagingNotCreated);
    return 1;
  }
  // What the clean-up will recognise as this run's own folder: the one
  // held, which the name must still lead to, itself and no link. A run
  // that cannot tell that the name leads to the folder it holds removes
  // nothing: the name may lead to another user's folder. The one it made
  // is left, and said so.
  const size_t end = FinalBackslash(stagingFolder);
  stagingFolder[end] = '\0';
  plat::FileId named = {0, 0};
  uint32_t attributes = plat::GetFileId(stagingFolder, false, &named);
  stagingFolder[end] = '\\';
  if ((attributes & (plat::kAttrDirectory | plat::kAttrReparsePoint)) !=
          plat::kAttrDirectory ||
      !plat::SameFileId(named, staging->id)) {
    LetGo(staging);
    PrintLine(kStagingNotCreated);
    PrintLine(kStagingNotRemoved);
    return 1;
  }

  if (CopyTree(sourceFolder, kFolderCapacity, stagingFolder, staging->id) !=
      0) {
    PrintLine("Unable to copy update files to the hard drive.");
    // This run made the folder, so it takes it away again: a partial copy
    // left behind would refuse every later staged run.
    ClearStagingFolder(staging);
    return 1;
  }
  return 0;
}

int EnterStagingFolder(const StagingFolder* staging) {
  // The current folder itself, not the name: cmd and the installer start
  // in whatever the name led to when it was made current.
  plat::FileId here;
  if (!plat::SetCurrentDir(staging->path) ||
      plat::GetFileId(".", true, &here) == 0 ||
      !plat::SameFileId(here, staging->id)) {
    PrintLine(kStagingNotEntered);
    return 1;
  }
  return 0;
}

void ClearStagingFolder(StagingFolder* staging, bool afterInstaller) {
  char* stagingFolder = staging->path;
  // Decided by what the name holds now: the installer may have moved the
  // folder away and put a link or another folder in its place.
  const size_t end = FinalBackslash(stagingFolder);
  stagingFolder[end] = '\0';
  plat::FileId now;
  uint32_t attributes = plat::GetFileId(stagingFolder, false, &now);
  if ((attributes & plat::kAttrReparsePoint) != 0) {
    // The link goes, never what it leads to: a link to a folder as a
    // folder, any other as a file.
    LetGo(staging);
    if (!plat::RemoveDir(stagingFolder) && !plat::DeleteFilePath(stagingFolder))
      PrintLine(kStagingNotRemoved);
    stagingFolder[end] = '\\';
    return;
  }
  stagingFolder[end] = '\\';
  if ((attributes & plat::kAttrDirectory) == 0 ||
      !plat::SameFileId(now, staging->id)) {
    // Not this run's folder, or gone: nothing of it is touched.
    LetGo(staging);
    PrintLine(kStagingNotRemoved);
    return;
  }
  if (afterInstaller) WaitForInstallerPrograms();
  // Read once the installer's programs are done queueing: what they queue
  // for the restart stays for it.
  RestartRenames renames = {nullptr, 0};
  plat::ReadPendingRenames(&renames.list, &renames.length);
  // The clear reports each entry it leaves; any of them also makes this
  // removal fail, so the clean-up is never reported as complete wrongly.
  const Cleared cleared =
      ClearTree(stagingFolder, kStagingFolderCapacity, renames);
  LetGo(staging);
  Removal removal = RemoveEmptied(stagingFolder, cleared);
  if (removal == Removal::kQueued && !cleared.printed) {
    stagingFolder[end] = '\0';
    PrintLineWithPath(kRemovedAtRestart, stagingFolder, kRemovedThen);
    stagingFolder[end] = '\\';
  } else if (removal != Removal::kRemoved) {
    PrintLine(kStagingNotRemoved);
  }
}

}  // namespace qv
