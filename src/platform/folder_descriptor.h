// The security descriptor of a folder the program makes for itself, laid
// out by hand in self-relative form: NT 4.0 has no call that adds an ACE
// with its inheritance flags, and the bytes need none of advapi32's
// builders. And the reading of an existing folder's owner. Pure bytes,
// compiled on every platform, so that both are tested natively; the Win32
// backend hands the descriptor to CreateDirectoryA and NtCreateFile.
#ifndef QVUPDATE_PLATFORM_FOLDER_DESCRIPTOR_H_
#define QVUPDATE_PLATFORM_FOLDER_DESCRIPTOR_H_

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace plat {

// A SID holds at most 15 sub-authorities.
constexpr size_t kMaxSidSize = 8 + 4 * 15;
// The descriptor's header, the ACL's header and its three ACEs, the user's
// SID at its largest.
constexpr size_t kFolderDescriptorCapacity =
    20 + 8 + (8 + 16) + (8 + 12) + (8 + kMaxSidSize);

// Writes into `out` the descriptor that grants full access to
// BUILTIN\Administrators, SYSTEM and the user, the SID at `userSid`, of
// which `available` bytes may be read, and nothing to anyone else: no
// owner, group or SACL (the system sets the owner), a DACL of three
// access-allowed ACEs, each inherited by files and folders. Returns its
// size, or 0 when those bytes hold no SID.
size_t BuildFolderDescriptor(const uint8_t* userSid, size_t available,
                             uint8_t (&out)[kFolderDescriptorCapacity]);

// True when the self-relative descriptor of `size` bytes at `descriptor`
// names as its owner BUILTIN\Administrators, SYSTEM or the user (as
// above): the owners a folder of the program's own has. False when it
// names another, none, or its bytes hold no self-relative descriptor with
// a whole owner SID.
bool OwnedByOwners(const uint8_t* descriptor, size_t size,
                   const uint8_t* userSid, size_t available);

}  // namespace plat

#endif  // QVUPDATE_PLATFORM_FOLDER_DESCRIPTOR_H_
