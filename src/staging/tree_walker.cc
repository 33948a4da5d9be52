#include "staging/tree_walker.h"

#include <cstring>

#include "console.h"
#include "platform/platform.h"
#include "platform/windows_names.h"

namespace {

constexpr char kTooLongToCopy[] = "Path too long to copy: ";
constexpr char kTooLongToRemove[] = "Path too long to remove: ";
constexpr char kFileNotCopied[] =
    "Unable to copy files from QV CD to hard drive.";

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

// Names the path that did not fit, in full: `folder` and `name` each fit
// the walker's paths. Kept out of line so that the walker's own frame,
// repeated once per level, holds only its paths.
[[gnu::noinline]] void ReportTooLong(const char* text, const char* folder,
                                     const char* name) {
  char joined[2 * kWalkPathCapacity] = {};
  size_t folderLength = std::strlen(folder);
  std::memcpy(joined, folder, folderLength);
  std::memcpy(joined + folderLength, name, std::strlen(name));
  PrintLineWithPath(text, joined);
}

bool IsDotEntry(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

enum class Listed {
  kAll,      // every entry was handed over
  kStopped,  // the visitor asked to stop
  kCut,      // the listing failed before its end
};

// Lists `folder` (ends with a backslash, can be listed) and hands every
// entry but "." and ".." to `visit`, which returns false to stop. `path`
// (kWalkPathCapacity bytes) holds the listing pattern until the first entry
// and is the visitor's to use after that. A folder with nothing in it is
// listed in full; any other reason a listing cannot start or go on cuts it.
template <typename Visit>
Listed ForEachEntry(const char* folder, char* path, Visit visit) {
  JoinPath(path, folder, "*.*");
  plat::FindData entry = {};
  uint32_t error = 0;
  plat::Listing* listing = plat::FindFirst(path, &entry, &error);
  if (listing == nullptr)
    return error == plat::kErrorFileNotFound ? Listed::kAll : Listed::kCut;
  Listed result = Listed::kAll;
  for (;;) {
    if (!IsDotEntry(entry.name) && !visit(entry)) {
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

int CopyTree(const char* folder, const char* destination);

// Copies one entry of `folder`; `path` and `target` are the caller's
// buffers for the entry and its copy. Returns 0, or 1 with the cause
// printed.
int CopyEntry(const char* folder, const char* destination,
              const plat::FindData& entry, char* path, char* target) {
  const char* name = entry.name;
  if ((entry.attributes & plat::kAttrDirectory) != 0) {
    // Both sides are checked before the sub-folder is created, so a refused
    // sub-folder leaves nothing behind; the copy must be listable too, or
    // the clean-up could not empty it.
    if (!JoinPath(path, folder, name, "\\") || !CanBeListed(path)) {
      ReportTooLong(kTooLongToCopy, folder, name);
      return 1;
    }
    if (!JoinPath(target, destination, name, "\\") || !CanBeListed(target)) {
      ReportTooLong(kTooLongToCopy, destination, name);
      return 1;
    }
    if (!plat::CreateDir(target)) {
      PrintLine("Unable to create temporary sub-directory!");
      return 1;
    }
    if (CopyTree(path, target) != 0) {
      PrintLine("Unable to copy sub-directory update files to the hard drive.");
      return 1;
    }
    return 0;
  }
  if (!JoinPath(path, folder, name)) {
    ReportTooLong(kTooLongToCopy, folder, name);
    return 1;
  }
  if (!JoinPath(target, destination, name)) {
    ReportTooLong(kTooLongToCopy, destination, name);
    return 1;
  }
  if (!plat::CopyFileOver(path, target)) {
    PrintLine(kFileNotCopied);
    return 1;
  }
  // A package from a read-only medium must give a copy that can be written
  // and deleted.
  plat::SetNormalAttribute(target);
  return 0;
}

// Both folders end with a backslash and can be listed.
int CopyTree(const char* folder, const char* destination) {
  // The entry's path; for a sub-folder, the source handed down.
  char path[kWalkPathCapacity] = {};
  // The copy's path: a file, or the sub-folder handed down.
  char target[kWalkPathCapacity] = {};
  bool failed = false;
  Listed listed = ForEachEntry(folder, path, [&](const plat::FindData& entry) {
    failed = CopyEntry(folder, destination, entry, path, target) != 0;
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

void ClearTree(const char* folder);

// Removes one entry of `folder`; `path` is the caller's buffer for it.
void ClearEntry(const char* folder, const plat::FindData& entry, char* path) {
  const char* name = entry.name;
  const bool isFolder = (entry.attributes & plat::kAttrDirectory) != 0;
  const bool isLink = (entry.attributes & plat::kAttrReparsePoint) != 0;
  if (!JoinPath(path, folder, name)) {
    ReportTooLong(kTooLongToRemove, folder, name);
    return;
  }
  if (isLink) {
    // A link is removed itself; what it points to may lie outside the
    // folder being cleared and is left alone. No trailing backslash, so the
    // link is named, not its target.
    if (isFolder) {
      if (!plat::RemoveDir(path))
        PrintLine("Could not remove temporary sub-directory.");
    } else if (!plat::DeleteFilePath(path)) {
      PrintLineWithPath("Unable to remove temp file ", path);
    }
  } else if (isFolder) {
    // Left in place when its content cannot be named; its parent's removal
    // then fails and says so.
    if (!JoinPath(path, folder, name, "\\") || !CanBeListed(path)) {
      ReportTooLong(kTooLongToRemove, folder, name);
      return;
    }
    ClearTree(path);
    if (!plat::RemoveDir(path))
      PrintLine("Could not remove temporary sub-directory.");
  } else if (!plat::DeleteFilePath(path)) {
    // Attributes are deliberately left as they are: a file the installer
    // marked read-only stays, and is reported.
    PrintLineWithPath("Unable to remove temp file ", path);
  }
}

// `folder` ends with a backslash and can be listed. A listing that fails
// leaves entries behind, which the removal of a folder above reports.
void ClearTree(const char* folder) {
  char path[kWalkPathCapacity] = {};
  ForEachEntry(folder, path, [&](const plat::FindData& entry) {
    ClearEntry(folder, entry, path);
    return true;
  });
}

}  // namespace

int WalkTree(char* folder, size_t folderCapacity, const char* destination) {
  const bool copying = destination != nullptr;
  const char* tooLong = copying ? kTooLongToCopy : kTooLongToRemove;
  const int refused = copying ? 1 : 0;

  // Read from its start: the last byte may be the second of a character.
  size_t folderLength = std::strlen(folder);
  size_t last = plat::windows_names::LastCharStart(plat::AnsiCodePage(), folder,
                                                   folderLength);
  if (last == folderLength || folder[last] != '\\') {
    if (folderLength + 1 >= folderCapacity) {
      PrintLineWithPath(tooLong, folder);
      return refused;
    }
    folder[folderLength] = '\\';
    folder[++folderLength] = '\0';
  }
  // The caller's texts are the only ones not built here: the walker's own
  // paths start from them, so each must fit them.
  if (!CanBeListed(folder)) {
    PrintLineWithPath(tooLong, folder);
    return refused;
  }
  if (!copying) {
    ClearTree(folder);
    return 0;
  }
  if (std::strlen(destination) >= kWalkPathCapacity) {
    PrintLineWithPath(tooLong, destination);
    return 1;
  }
  return CopyTree(folder, destination);
}
