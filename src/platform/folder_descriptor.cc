#include "platform/folder_descriptor.h"

#include <cstring>

namespace plat {

namespace {

constexpr uint32_t kFullAccess = 0x001F01FF;  // FILE_ALL_ACCESS
// FILE_GENERIC_READ | FILE_GENERIC_EXECUTE: list, read and pass through.
constexpr uint32_t kReadAccess = 0x001200A9;
// OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, set by hand: NT 4.0 lacks
// AddAccessAllowedAceEx.
constexpr uint8_t kInheritedByAll = 0x03;
// SE_SELF_RELATIVE | SE_DACL_PRESENT. No SE_DACL_PROTECTED, which NT 4.0
// does not know: there an explicit DACL already replaces the inherited one.
constexpr uint16_t kControl = 0x8004;
constexpr size_t kHeaderSize = 20;
constexpr size_t kAclHeaderSize = 8;

// The authorities of the well-known SIDs.
constexpr uint8_t kWorldAuthority = 1;
constexpr uint8_t kNtAuthority = 5;

void Put16(uint8_t* at, size_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* at, uint32_t value) {
  Put16(at, value & 0xFFFF);
  Put16(at + 2, value >> 16);
}

// The header of an access-allowed ACE of `size` bytes at `at`, in a zeroed
// buffer; its SID follows.
void PutAceHeader(uint8_t* at, uint32_t mask, size_t size) {
  at[1] = kInheritedByAll;  // at[0]: ACCESS_ALLOWED_ACE_TYPE
  Put16(at + 2, size);
  Put32(at + 4, mask);
}

// An ACE for the well-known SID S-1-`authority`-`first`[-`second`], in a
// zeroed buffer; returns its size.
size_t PutWellKnownAce(uint8_t* at, uint32_t mask, uint8_t authority,
                       uint32_t first, uint32_t second = 0) {
  const uint8_t count = second != 0 ? 2 : 1;
  const size_t size = 8 + 8 + 4 * count;
  PutAceHeader(at, mask, size);
  at[8] = 1;  // SID_REVISION
  at[9] = count;
  at[15] = authority;
  Put32(at + 16, first);
  if (count == 2) Put32(at + 20, second);
  return size;
}

// The size of the SID at `sid` (revision 1), or 0 when it is none or does
// not lie within `available` bytes.
size_t SidSize(const uint8_t* sid, size_t available) {
  if (available < 8 || sid[0] != 1 || sid[1] > 15) return 0;
  const size_t size = 8 + 4 * static_cast<size_t>(sid[1]);
  return size <= available ? size : 0;
}

}  // namespace

size_t BuildFolderDescriptor(FolderAccess access, const uint8_t* userSid,
                             size_t available,
                             uint8_t (&out)[kFolderDescriptorCapacity]) {
  const size_t userSize = SidSize(userSid, available);
  if (userSize == 0) return 0;
  std::memset(out, 0, sizeof out);
  out[0] = 1;  // SECURITY_DESCRIPTOR_REVISION
  Put16(out + 2, kControl);
  Put32(out + 16, kHeaderSize);  // the DACL's offset
  uint8_t* acl = out + kHeaderSize;
  size_t size = kAclHeaderSize;
  // BUILTIN\Administrators (S-1-5-32-544) and SYSTEM (S-1-5-18).
  size += PutWellKnownAce(acl + size, kFullAccess, kNtAuthority, 32, 544);
  size += PutWellKnownAce(acl + size, kFullAccess, kNtAuthority, 18);
  PutAceHeader(acl + size, kFullAccess, 8 + userSize);
  std::memcpy(acl + size + 8, userSid, userSize);
  size += 8 + userSize;
  size_t count = 3;
  if (access == FolderAccess::kEveryoneReads) {
    // Everyone (S-1-1-0).
    size += PutWellKnownAce(acl + size, kReadAccess, kWorldAuthority, 0);
    ++count;
  }
  acl[0] = 2;  // ACL_REVISION
  Put16(acl + 2, size);
  Put16(acl + 4, count);
  return kHeaderSize + size;
}

}  // namespace plat
