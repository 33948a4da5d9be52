// Copies a folder's tree into another folder, or deletes a folder's tree.
#ifndef QVUPDATE_STAGING_TREE_WALKER_H_
#define QVUPDATE_STAGING_TREE_WALKER_H_

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace qv {

// Every path the walker builds fits in this many bytes: 259 characters and
// the terminating zero.
constexpr size_t kWalkPathCapacity = plat::kMaxPath;

// Printed, with the source folder, for a source that holds the staging
// folder or overlaps it.
inline constexpr const char* kOverlapText =
    "Update files directory overlaps the temporary directory: ";

// Both walks act only on listed names that Windows reads as themselves
// (windows_names.h): a name that holds a separator, a drive colon or a
// wildcard, is empty, ends with a dot or a space, is a DOS device name, or
// is a "." or ".." other than the folder's own, is never joined into a
// path, as it would name something else, perhaps outside the folder.
//
// `folder` is a zero-terminated text in a buffer of `folderCapacity` bytes;
// a backslash is appended to it when it does not end with one, and the
// caller sees the change. A path that does not fit in 259 characters is
// never truncated: the copy stops, the clear reports it and goes on.

// Copies the content of `folder` into `destination`, which exists, ends
// with a backslash and has the identity `destinationId`. Sub-folders are
// created before their content is copied; each copy is left with the normal
// attribute only. Links are followed, but never into `destination` itself,
// judged by identity: a source that holds it under any spelling prints the
// overlap line. Stops at the first
// failure: prints its cause, then one line per enclosing sub-folder level,
// and returns 1. A stop asked for by Ctrl+C or Ctrl+Break
// (plat::StopRequested) is such a failure, before the next entry. A folder
// that cannot be listed to its end, for any reason but having no entries,
// is a failure, and so is an entry whose name reads as another: a partial
// copy is never taken for the package. No folder is created that ClearTree
// could not list.
int CopyTree(char* folder, size_t folderCapacity, const char* destination,
             const plat::FileId& destinationId);

// The renames queued for the restart (plat::ReadPendingRenames): pairs of
// texts, `length` bytes in all.
struct RestartRenames {
  const char* list;
  uint32_t length;
};

// What a clear did not delete.
struct Cleared {
  bool printed;    // a line named what was left, or why
  bool queued;     // something was queued for deletion at the restart
  bool queueLeft;  // a queued rename starts in the tree being cleared
};

// Deletes the content of `folder`, going on past every failure, each
// reported as it happens. Links are removed themselves, never followed,
// as the listing shows them when it reaches them. A folder that cannot be
// listed is passed over silently; its removal then fails and is reported.
// When a rename of `renames` starts in the tree, each source it names is
// left for it and queued for deletion after it, and so is whatever else
// cannot be removed now (plat::DeleteAtRestart), each sub-folder after its
// entries; a sub-folder is removed with RemoveEmptied.
Cleared ClearTree(char* folder, size_t folderCapacity,
                  const RestartRenames& renames);

enum class Removal { kRemoved, kQueued, kLeft };
// Removes `folder` (ends with a backslash, can be listed) once cleared,
// or, when `cleared.queueLeft`, queues it for deletion at the restart if it
// cannot be removed. When it is left, and no line named what is left in it
// (`cleared.printed`), it is listed again and each entry still there is
// named: "Unable to remove temp file " and its path. Prints nothing else.
Removal RemoveEmptied(char* folder, const Cleared& cleared);

}  // namespace qv

#endif  // QVUPDATE_STAGING_TREE_WALKER_H_
