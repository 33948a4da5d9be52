#include "staging/tree_walker.h"

#include <cstring>

#include "console.h"
#include "platform/platform.h"

namespace {

constexpr char kTooLongToCopy[] = "Path too long to copy: ";
constexpr char kTooLongToRemove[] = "Path too long to remove: ";
// What a folder path needs on top of itself to be listed: "\*.*".
constexpr size_t kListingSuffixLength = 4;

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

bool CanBeListed(const char* folderWithoutBackslash) {
  return std::strlen(folderWithoutBackslash) + kListingSuffixLength <
         kWalkPathCapacity;
}

// Names the path that did not fit, in full. Kept out of line so that the
// walker's own frame, repeated once per level, holds only its four paths.
[[gnu::noinline]] void ReportTooLong(const char* text, const char* folder,
                                     const char* name) {
  char joined[2 * kWalkPathCapacity + 1] = {};
  size_t folderLength = std::strlen(folder);
  size_t nameLength = std::strlen(name);
  if (folderLength + nameLength >= sizeof joined) {
    PrintLineWithPath(text, folder);
    return;
  }
  std::memcpy(joined, folder, folderLength);
  std::memcpy(joined + folderLength, name, nameLength);
  PrintLineWithPath(text, joined);
}

bool IsDotEntry(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

}  // namespace

int WalkTree(char* folder, size_t folderCapacity, const char* destination) {
  const bool copying = destination != nullptr;
  const char* tooLong = copying ? kTooLongToCopy : kTooLongToRemove;
  const int refused = copying ? 1 : 0;

  size_t folderLength = std::strlen(folder);
  if (folderLength == 0 || folder[folderLength - 1] != '\\') {
    if (folderLength + 1 >= folderCapacity) {
      ReportTooLong(tooLong, folder, "");
      return refused;
    }
    folder[folderLength] = '\\';
    folder[++folderLength] = '\0';
  }

  // The listing pattern, then the path of each entry in turn.
  char path[kWalkPathCapacity] = {};
  // Copy mode: the destination path of a file.
  char target[kWalkPathCapacity] = {};
  // The destination sub-folder (copy mode) or the entry's sub-folder (clear
  // mode), handed to the recursive call.
  char subFolder[kWalkPathCapacity] = {};
  // Copy mode: the source sub-folder, handed to the recursive call.
  char sourceSubFolder[kWalkPathCapacity] = {};

  if (!JoinPath(path, folder, "*.*")) {
    ReportTooLong(tooLong, folder, "");
    return refused;
  }

  plat::FindData entry = {};
  plat::Listing* listing = plat::FindFirst(path, &entry);
  if (listing == nullptr) return 0;

  int result = 0;
  do {
    const char* name = entry.name;
    if (IsDotEntry(name)) continue;

    if (!JoinPath(path, folder, name)) {
      ReportTooLong(tooLong, folder, name);
      if (copying) {
        result = 1;
        break;
      }
      continue;
    }
    const bool isFolder = (entry.attributes & plat::kAttrDirectory) != 0;
    const bool isLink = (entry.attributes & plat::kAttrReparsePoint) != 0;

    if (copying && isFolder) {
      // Both sides are checked before the sub-folder is created, so a
      // refused sub-folder leaves nothing behind.
      if (!CanBeListed(path)) {
        ReportTooLong(tooLong, path, "");
        result = 1;
        break;
      }
      if (!JoinPath(subFolder, destination, name, "\\")) {
        ReportTooLong(tooLong, destination, name);
        result = 1;
        break;
      }
      if (!plat::CreateDir(subFolder)) {
        PrintLine("Unable to create temporary sub-directory!");
        result = 1;
        break;
      }
      JoinPath(sourceSubFolder, folder, name);
      if (WalkTree(sourceSubFolder, sizeof sourceSubFolder, subFolder) != 0) {
        PrintLine(
            "Unable to copy sub-directory update files to the hard drive.");
        result = 1;
        break;
      }
    } else if (copying) {
      if (!JoinPath(target, destination, name)) {
        ReportTooLong(tooLong, destination, name);
        result = 1;
        break;
      }
      if (!plat::CopyFileOver(path, target)) {
        PrintLine("Unable to copy files from QV CD to hard drive.");
        result = 1;
        break;
      }
      // A package from a read-only medium must give a copy that can be
      // written and deleted.
      plat::SetNormalAttribute(target);
    } else if (isLink) {
      // A link is removed itself; what it points to may lie outside the
      // folder being cleared and is left alone. No trailing backslash, so
      // the link is named, not its target.
      if (isFolder) {
        if (!plat::RemoveDir(path))
          PrintLine("Could not remove temporary sub-directory.");
      } else if (!plat::DeleteFilePath(path)) {
        PrintLineWithPath("Unable to remove temp file ", path);
      }
    } else if (isFolder) {
      // Left in place when its content cannot be named; its parent's
      // removal then fails and says so.
      if (!CanBeListed(path)) {
        ReportTooLong(tooLong, path, "");
        continue;
      }
      JoinPath(subFolder, folder, name);
      WalkTree(subFolder, sizeof subFolder, nullptr);
      if (!plat::RemoveDir(subFolder))
        PrintLine("Could not remove temporary sub-directory.");
    } else if (!plat::DeleteFilePath(path)) {
      // Attributes are deliberately left as they are: a file the installer
      // marked read-only stays, and is reported.
      PrintLineWithPath("Unable to remove temp file ", path);
    }
  } while (plat::FindNext(listing, &entry));

  plat::FindEnd(listing);
  return result;
}
