// The security descriptor of a folder the program makes for itself, laid
// out by hand in self-relative form: NT 4.0 has no call that adds an ACE
// with its inheritance flags, and the bytes need none of advapi32's
// builders. Pure bytes, compiled on every platform, so that the layout is
// tested natively; the Win32 backend hands it to CreateDirectoryA.
#ifndef QVUPDATE_PLATFORM_FOLDER_DESCRIPTOR_H_
#define QVUPDATE_PLATFORM_FOLDER_DESCRIPTOR_H_

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace plat {

// A SID holds at most 15 sub-authorities.
constexpr size_t kMaxSidSize = 8 + 4 * 15;
// The descriptor's header, the ACL's header and its four ACEs at most, the
// user's SID at its largest.
constexpr size_t kFolderDescriptorCapacity =
    20 + 8 + (8 + 16) + (8 + 12) + (8 + kMaxSidSize) + (8 + 12);

// Writes into `out` the descriptor that grants `access` (platform.h), the
// user being the SID at `userSid`, of which `available` bytes may be read:
// no owner, group or SACL (the system sets the owner), a DACL of
// access-allowed ACEs, each inherited by files and folders. Returns its
// size, or 0 when those bytes hold no SID.
size_t BuildFolderDescriptor(FolderAccess access, const uint8_t* userSid,
                             size_t available,
                             uint8_t (&out)[kFolderDescriptorCapacity]);

}  // namespace plat

#endif  // QVUPDATE_PLATFORM_FOLDER_DESCRIPTOR_H_
