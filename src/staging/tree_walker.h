// Copies a folder's tree into another folder, or deletes a folder's tree.
#ifndef QVUPDATE_STAGING_TREE_WALKER_H_
#define QVUPDATE_STAGING_TREE_WALKER_H_

#include <cstddef>

// Every path the walker builds fits in this many bytes: 259 characters and
// the terminating zero.
constexpr size_t kWalkPathCapacity = 260;

// Copy mode (`destination` not null): copies the content of `folder` into
// `destination`, which exists and ends with a backslash. Sub-folders are
// created before their content is copied; each copy is left with the normal
// attribute only. Links are followed. Stops at the first failure: prints its
// cause, then one line per enclosing sub-folder level, and returns 1. A
// folder that cannot be listed to its end, for any reason but having no
// entries, is a failure: a partial copy is never taken for the package.
// No folder is created that clear mode could not list.
//
// Clear mode (`destination` null): deletes the content of `folder`, going on
// past every failure, each reported as it happens; returns 0. Links are
// removed themselves, never followed. A folder that cannot be listed is
// passed over silently; its removal then fails and is reported.
//
// `folder` is a zero-terminated text in a buffer of `folderCapacity` bytes;
// a backslash is appended to it when it does not end with one, and the
// caller sees the change. A path that does not fit in 259 characters is
// never truncated: copy mode stops, clear mode reports it and goes on.
int WalkTree(char* folder, size_t folderCapacity, const char* destination);

#endif  // QVUPDATE_STAGING_TREE_WALKER_H_
