#include "platform/folder_descriptor.h"

#include <cstring>

namespace plat {

namespace {

constexpr uint32_t kFullAccess = 0x001F01FF;  // FILE_ALL_ACCESS
// OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, set by hand: NT 4.0 lacks
// AddAccessAllowedAceEx.
constexpr uint8_t kInheritedByAll = 0x03;
// SE_SELF_RELATIVE | SE_DACL_PRESENT. No SE_DACL_PROTECTED, which NT 4.0
// does not know: there an explicit DACL already replaces the inherited one.
constexpr uint16_t kControl = 0x8004;
constexpr size_t kHeaderSize = 20;
constexpr size_t kAclHeaderSize = 8;

// The authority of the well-known SIDs.
constexpr uint8_t kNtAuthority = 5;
// SE_SELF_RELATIVE, in the control word's high byte.
constexpr uint8_t kSelfRelativeHigh = 0x80;

void Put16(uint8_t* at, size_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  Put16(at, value & 0xFFFF);
  Put16(at + 2, value >> 16);
}

// An access-allowed ACE granting full access to the SID of `sidSize` bytes
// at `sid`, inherited by files and folders, in a zeroed buffer; returns its
// size.
size_t PutAce(uint8_t* at, const uint8_t* sid, size_t sidSize) {
  const size_t size = 8 + sidSize;
  at[1] = kInheritedByAll;  // at[0]: ACCESS_ALLOWED_ACE_TYPE
  Put16(at + 2, size);
  Put32(at + 4, kFullAccess);
  std::memcpy(at + 8, sid, sidSize);
  return size;
}

// The size of the SID at `sid` (revision 1), or 0 when it is none or does
// not lie within `available` bytes.
size_t SidSize(const uint8_t* sid, size_t available) {
  if (available < 8 || sid[0] != 1 || sid[1] > 15) return 0;
  const size_t size = 8 + 4 * static_cast<size_t>(sid[1]);
  return size <= available ? size : 0;
}

size_t Read32(const uint8_t* at) {
  return static_cast<size_t>(at[0]) | static_cast<size_t>(at[1]) << 8 |
         static_cast<size_t>(at[2]) << 16 | static_cast<size_t>(at[3]) << 24;
}

// BUILTIN\Administrators (S-1-5-32-544) and SYSTEM (S-1-5-18).
const uint8_t kAdministratorsSid[] = {1,  2, 0, 0, 0,    0, 0, kNtAuthority,
                                      32, 0, 0, 0, 0x20, 2, 0, 0};
const uint8_t kSystemSid[] = {1, 1, 0, 0, 0, 0, 0, kNtAuthority, 18, 0, 0, 0};

}  // namespace

size_t BuildFolderDescriptor(const uint8_t* userSid, size_t available,
                             uint8_t (&out)[kFolderDescriptorCapacity]) {
  const size_t userSize = SidSize(userSid, available);
  if (userSize == 0) return 0;
  std::memset(out, 0, sizeof out);
  out[0] = 1;  // SECURITY_DESCRIPTOR_REVISION
  Put16(out + 2, kControl);
  Put32(out + 16, kHeaderSize);  // the DACL's offset
  uint8_t* acl = out + kHeaderSize;
  size_t size = kAclHeaderSize;
  size += PutAce(acl + size, kAdministratorsSid, sizeof kAdministratorsSid);
  size += PutAce(acl + size, kSystemSid, sizeof kSystemSid);
  size += PutAce(acl + size, userSid, userSize);
  acl[0] = 2;  // ACL_REVISION
  Put16(acl + 2, size);
  Put16(acl + 4, 3);
  return kHeaderSize + size;
}

bool OwnedByOwners(const uint8_t* descriptor, size_t size,
                   const uint8_t* userSid, size_t available) {
  if (size < kHeaderSize || descriptor[0] != 1 ||
      (descriptor[3] & kSelfRelativeHigh) == 0)
    return false;
  const size_t at = Read32(descriptor + 4);
  if (at < kHeaderSize || at >= size) return false;  // 0: no owner
  const uint8_t* owner = descriptor + at;
  const size_t ownerSize = SidSize(owner, size - at);
  if (ownerSize == 0) return false;
  const size_t userSize = SidSize(userSid, available);
  auto is = [&](const uint8_t* sid, size_t sidSize) {
    return sidSize == ownerSize && std::memcmp(owner, sid, sidSize) == 0;
  };
  return is(kAdministratorsSid, sizeof kAdministratorsSid) ||
         is(kSystemSid, sizeof kSystemSid) ||
         (userSize != 0 && is(userSid, userSize));
}

}  // namespace plat
