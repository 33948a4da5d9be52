#include "staging/tree_walker.h"

#include <cstring>

#include "console.h"
#include "platform/platform.h"
#include "platform/windows_names.h"

namespace qv {

namespace {

// Messages as pointers to their literals: a named array would be padded to
// an alignment of its own in the image.
constexpr const char* kTooLongToCopy = "Path too long to copy: ";
constexpr const char* kTooLongToRemove = "Path too long to remove: ";
constexpr const char* kFileNotCopied =
    "Unable to copy files from QV CD to hard drive.";
constexpr const char* kFileNotRemoved = "Unable to remove temp file ";
constexpr const char* kSubFolderNotRemoved =
    "Could not remove temporary sub-directory.";
constexpr const char* kCopyStopped = "Copy stopped by Ctrl+C or Ctrl+Break.";

using plat::windows_names::IsReadAsAnotherName;

// `first`, `second` and `third` joined into `out` (kWalkPathCapacity bytes).
// False, with `out` left empty, when the result would not fit: a path is
// used whole or not at all.
bool JoinPath(char* out, const char* first, const char* second,
              const char* third = "") {
  size_t firstLength = std::strlen(first);
  size_t secondLength = std::strlen(second);
  size_t thirdLength = std::strlen(third);
  if (firstLength + secondLength + thirdLength >= kWalkPathCapacity) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, first, firstLength);
  std::memcpy(out + firstLength, second, secondLength);
  std::memcpy(out + firstLength + secondLength, third, thirdLength);
  out[firstLength + secondLength + thirdLength] = '\0';
  return true;
}

// A folder path that ends with a backslash and leaves room for "*.*".
bool CanBeListed(const char* folder) {
  return std::strlen(folder) + 3 < kWalkPathCapacity;
}

// Prints `text` with the path of `name` in `folder`, whole: the path a
// line reports is often the one too long for a walk's buffer, or no path
// at all (a name holding a separator), so it is joined here, in a buffer
// of two walk paths, since `folder` and `name` each fit one. Out of line,
// so that this buffer is held only while the line is printed, not in the
// walker's frame, of which there is one per folder level.
[[gnu::noinline]] void ReportPath(const char* text, const char* folder,
                                  const char* name) {
  char joined[2 * kWalkPathCapacity] = {};
  size_t folderLength = std::strlen(folder);
  std::memcpy(joined, folder, folderLength);
  std::memcpy(joined + folderLength, name, std::strlen(name));
  PrintLineWithPath(text, joined);
}

enum class Listed {
  kAll,      // every entry was handed over
  kStopped,  // the visitor asked to stop
  kCut,      // the listing failed before its end
};

// Lists `folder` (ends with a backslash, can be listed) and hands every
// entry but the folder's own "." and ".." to `visit`, which returns false
// to stop. `path` (kWalkPathCapacity bytes) holds the listing pattern until
// the first entry and is the visitor's to use after that. A folder with
// nothing in it is listed in full; any other reason a listing cannot start
// or go on cuts it.
template <typename Visit>
Listed ForEachEntry(const char* folder, char* path, Visit visit) {
  JoinPath(path, folder, "*.*");
  plat::FindData entry = {};
  uint32_t error = 0;
  plat::Listing* listing = plat::FindFirst(path, &entry, &error);
  if (listing == nullptr)
    return error == plat::kErrorFileNotFound ? Listed::kAll : Listed::kCut;
  Listed result = Listed::kAll;
  plat::windows_names::OwnDotEntries own;
  for (;;) {
    const bool isFolder = (entry.attributes & plat::kAttrDirectory) != 0;
    if (!own.Take(entry.name, isFolder) && !visit(entry)) {
      result = Listed::kStopped;
      break;
    }
    if (!plat::FindNext(listing, &entry, &error)) {
      if (error != plat::kErrorNoMoreFiles) result = Listed::kCut;
      break;
    }
  }
  plat::FindEnd(listing);
  return result;
}

// What one copy walk keeps from its start.
struct CopyJob {
  const char* source;  // the caller's folder, as the overlap line names it
  plat::FileId destination;  // the copy's own folder, never entered
  plat::windows_names::CodePage codePage;  // of the listed names
};

int CopyFolder(const CopyJob& job, const char* folder, const char* destination);

// Copies one entry of `folder`; `path` and `target` are the caller's
// buffers for the entry and its copy. Returns 0, or 1 with the cause
// printed.
int CopyEntry(const CopyJob& job, const char* folder, const char* destination,
              const plat::FindData& entry, char* path, char* target) {
  const char* name = entry.name;
  // A call on such a name would act on another entry, or on none; the
  // package cannot be copied whole without it.
  if (IsReadAsAnotherName(job.codePage, name)) {
    PrintLine(kFileNotCopied);
    return 1;
  }
  if ((entry.attributes & plat::kAttrDirectory) != 0) {
    // Both sides are checked before the sub-folder is created, so a refused
    // sub-folder leaves nothing behind; the copy must be listable too, or
    // the clean-up could not empty it.
    if (!JoinPath(path, folder, name, "\\") || !CanBeListed(path)) {
      ReportPath(kTooLongToCopy, folder, name);
      return 1;
    }
    if (!JoinPath(target, destination, name, "\\") || !CanBeListed(target)) {
      ReportPath(kTooLongToCopy, destination, name);
      return 1;
    }
    // The folder about to be entered, links followed, as it is now: the
    // copy's own folder under another spelling would be copied into itself.
    plat::FileId id;
    if (plat::GetFileId(path, true, &id) == 0) {
      PrintLine(kFileNotCopied);
      return 1;
    }
    if (plat::SameFileId(id, job.destination)) {
      PrintLineWithPath(kOverlapText, job.source);
      return 1;
    }
    if (!plat::CreateDir(target)) {
      PrintLine("Unable to create temporary sub-directory!");
      return 1;
    }
    if (CopyFolder(job, path, target) != 0) {
      PrintLine("Unable to copy sub-directory update files to the hard drive.");
      return 1;
    }
    return 0;
  }
  if (!JoinPath(path, folder, name)) {
    ReportPath(kTooLongToCopy, folder, name);
    return 1;
  }
  if (!JoinPath(target, destination, name)) {
    ReportPath(kTooLongToCopy, destination, name);
    return 1;
  }
  // The copy's folder is new, so a name already there is one the package
  // holds twice, in two cases, as only a case-sensitive source can: one
  // copy would take the other's place.
  // A stop during the copy cancels it.
  if (!plat::CopyToNewFile(path, target)) {
    PrintLine(plat::StopRequested() ? kCopyStopped : kFileNotCopied);
    return 1;
  }
  // A package from a read-only medium must give a copy that can be written
  // and deleted.
  plat::SetNormalAttribute(target);
  return 0;
}

// Both folders end with a backslash and can be listed.
int CopyFolder(const CopyJob& job, const char* folder,
               const char* destination) {
  // The entry's path; for a sub-folder, the source handed down.
  char path[kWalkPathCapacity] = {};
  // The copy's path: a file, or the sub-folder handed down.
  char target[kWalkPathCapacity] = {};
  bool failed = false;
  Listed listed = ForEachEntry(folder, path, [&](const plat::FindData& entry) {
    // Asked before each entry, so that nothing is copied once asked not to.
    if (plat::StopRequested()) {
      PrintLine(kCopyStopped);
      failed = true;
    } else {
      failed = CopyEntry(job, folder, destination, entry, path, target) != 0;
    }
    return !failed;
  });
  if (failed) return 1;
  // A folder that was not listed to its end would give a partial package.
  if (listed != Listed::kAll) {
    PrintLine(kFileNotCopied);
    return 1;
  }
  return 0;
}

using plat::windows_names::CodePage;

// What one clear keeps from its start.
struct ClearJob {
  CodePage codePage;  // of the listed names
  RestartRenames renames;
  // A rename queued for the restart starts in the tree: what cannot be
  // removed now is queued for deletion then.
  bool queueLeft;
};

// A source of a rename queued for the restart whose first `length` bytes
// are `path` (of `length` bytes) in any case, and that is `path` itself
// unless `within`, or lies inside it if so. The queue names a path as the
// system does, "\??\" and the path.
bool IsRenameSource(const ClearJob& job, const char* path, size_t length,
                    bool within) {
  static const char kNtPrefix[] = "\\??\\";
  constexpr size_t kNtPrefixLength = sizeof kNtPrefix - 1;
  const char* text = job.renames.list;
  const char* end = text + job.renames.length;
  // Sources and destinations take turns; a deletion's destination is
  // empty.
  for (bool source = true; text < end; source = !source) {
    const size_t textLength = std::strlen(text);
    const char* name = text;
    size_t nameLength = textLength;
    if (nameLength >= kNtPrefixLength &&
        plat::windows_names::EqualNoCase(job.codePage, name, kNtPrefix,
                                         kNtPrefixLength)) {
      name += kNtPrefixLength;
      nameLength -= kNtPrefixLength;
    }
    if (source && (within ? nameLength > length : nameLength == length) &&
        plat::windows_names::EqualNoCase(job.codePage, name, path, length))
      return true;
    text += textLength + 1;
  }
  return false;
}

// Prints "Unable to remove temp file " and the path of each entry that
// `folder` (ends with a backslash, can be listed) lists now.
void NameLeftEntries(const char* folder) {
  char path[kWalkPathCapacity] = {};
  ForEachEntry(folder, path, [&](const plat::FindData& entry) {
    ReportPath(kFileNotRemoved, folder, entry.name);
    return true;
  });
}

Cleared ClearFolder(const ClearJob& job, const char* folder);

// Removes one entry of `folder`; `path` is the caller's buffer for it.
void ClearEntry(const ClearJob& job, const char* folder,
                const plat::FindData& entry, char* path, Cleared* cleared) {
  const char* name = entry.name;
  uint32_t attributes = entry.attributes;
  if (IsReadAsAnotherName(job.codePage, name)) {
    // Never joined into a path: left as it is, and its folder's removal
    // then fails too.
    if ((attributes & plat::kAttrDirectory) != 0)
      PrintLine(kSubFolderNotRemoved);
    else
      ReportPath(kFileNotRemoved, folder, name);
    cleared->printed = true;
    return;
  }
  if (!JoinPath(path, folder, name)) {
    ReportPath(kTooLongToRemove, folder, name);
    cleared->printed = true;
    return;
  }
  // What the restart is to move stays for it, and is deleted after it, in
  // case the move fails.
  if (IsRenameSource(job, path, std::strlen(path), false)) {
    if (plat::DeleteAtRestart(path)) {
      cleared->queued = true;
    } else {
      PrintLineWithPath(kFileNotRemoved, path);
      cleared->printed = true;
    }
    return;
  }
  const bool isFolder = (attributes & plat::kAttrDirectory) != 0;
  if (isFolder && (attributes & plat::kAttrReparsePoint) == 0) {
    // Left in place when its content cannot be named; its parent's removal
    // then fails and says so.
    if (!JoinPath(path, folder, name, "\\") || !CanBeListed(path)) {
      ReportPath(kTooLongToRemove, folder, name);
      cleared->printed = true;
      return;
    }
    const Cleared inside = ClearFolder(job, path);
    cleared->printed |= inside.printed;
    cleared->queued |= inside.queued;
    switch (RemoveEmptied(path, inside)) {
      case Removal::kRemoved:
        return;
      case Removal::kQueued:
        cleared->queued = true;
        return;
      case Removal::kLeft:
        PrintLine(kSubFolderNotRemoved);
        cleared->printed = true;
        return;
    }
  }
  // A link goes itself, named without a trailing backslash: what it points
  // to may lie outside the folder being cleared and is left alone. A file's
  // attributes are deliberately left as they are: a file the installer
  // marked read-only stays, and is reported.
  if (isFolder ? plat::RemoveDir(path) : plat::DeleteFilePath(path)) return;
  if (job.queueLeft && plat::DeleteAtRestart(path)) {
    cleared->queued = true;
    return;
  }
  if (isFolder)
    PrintLine(kSubFolderNotRemoved);
  else
    PrintLineWithPath(kFileNotRemoved, path);
  cleared->printed = true;
}

// `folder` ends with a backslash and can be listed. A listing that fails
// leaves entries behind, which the removal of a folder above reports.
Cleared ClearFolder(const ClearJob& job, const char* folder) {
  char path[kWalkPathCapacity] = {};
  Cleared cleared = {false, false, job.queueLeft};
  ForEachEntry(folder, path, [&](const plat::FindData& entry) {
    ClearEntry(job, folder, entry, path, &cleared);
    return true;
  });
  return cleared;
}

// The caller's folder text, ended with a backslash, must leave room for its
// listing: the walker's own paths start from it. False, with `tooLong`
// printed, when it does not.
bool PrepareFolder(char* folder, size_t folderCapacity, const char* tooLong) {
  size_t folderLength = std::strlen(folder);
  // Read from its start: the last byte may be the second of a character.
  size_t last = plat::windows_names::LastCharStart(plat::AnsiCodePage(), folder,
                                                   folderLength);
  if (last == folderLength || folder[last] != '\\') {
    if (folderLength + 1 >= folderCapacity) {
      PrintLineWithPath(tooLong, folder);
      return false;
    }
    folder[folderLength] = '\\';
    folder[++folderLength] = '\0';
  }
  if (!CanBeListed(folder)) {
    PrintLineWithPath(tooLong, folder);
    return false;
  }
  return true;
}

}  // namespace

int CopyTree(char* folder, size_t folderCapacity, const char* destination,
             const plat::FileId& destinationId) {
  if (!PrepareFolder(folder, folderCapacity, kTooLongToCopy)) return 1;
  if (std::strlen(destination) >= kWalkPathCapacity) {
    PrintLineWithPath(kTooLongToCopy, destination);
    return 1;
  }
  CopyJob job = {folder, destinationId, plat::AnsiCodePage()};
  if (CopyFolder(job, folder, destination) != 0) return 1;
  // A stop that came during the last entry's copy, once it was whole:
  // nothing is started.
  if (plat::StopRequested()) {
    PrintLine(kCopyStopped);
    return 1;
  }
  return 0;
}

Cleared ClearTree(char* folder, size_t folderCapacity,
                  const RestartRenames& renames) {
  if (!PrepareFolder(folder, folderCapacity, kTooLongToRemove))
    return Cleared{true, false, false};
  ClearJob job = {plat::AnsiCodePage(), renames, false};
  job.queueLeft = IsRenameSource(job, folder, std::strlen(folder), true);
  return ClearFolder(job, folder);
}

Removal RemoveEmptied(char* folder, const Cleared& cleared) {
  if (plat::RemoveDir(folder)) return Removal::kRemoved;
  if (cleared.queueLeft) {
    // Named without its trailing backslash, as the restart reads it.
    const size_t end = std::strlen(folder) - 1;
    folder[end] = '\0';
    const bool queued = plat::DeleteAtRestart(folder);
    folder[end] = '\\';
    if (queued) return Removal::kQueued;
  }
  // Deleted, yet still there: held open with deletes shared, or new.
  if (!cleared.printed) NameLeftEntries(folder);
  return Removal::kLeft;
}

}  // namespace qv
