// The descriptor of the program's own folders, byte for byte as the
// system reads a self-relative descriptor.
#include "platform/folder_descriptor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// S-1-5-21-1-2-3-1000.
const Bytes kUser = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0,    0, 1, 0,
                     0, 0, 2, 0, 0, 0, 3, 0, 0,  0, 0xE8, 3, 0, 0};

Bytes Build(const Bytes& sid, size_t available) {
  uint8_t out[plat::kFolderDescriptorCapacity];
  size_t size = plat::BuildFolderDescriptor(sid.data(), available, out);
  return Bytes(out, out + size);
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Revision 1, SE_SELF_RELATIVE | SE_DACL_PRESENT, no owner, group or SACL,
// the DACL right after the header.
const Bytes kHeader = {1, 0, 0x04, 0x80, 0, 0, 0,  0, 0, 0,
                       0, 0, 0,    0,    0, 0, 20, 0, 0, 0};
// Access allowed, inherited by files and folders, FILE_ALL_ACCESS.
const Bytes kAdministrators = {0, 3, 24, 0, 0xFF, 1, 0x1F, 0, 1,    2, 0, 0,
                               0, 0, 0,  5, 32,   0, 0,    0, 0x20, 2, 0, 0};
const Bytes kSystem = {0, 3, 20, 0, 0xFF, 1, 0x1F, 0, 1, 1,
                       0, 0, 0,  0, 0,    5, 18,   0, 0, 0};
const Bytes kUserAce = Join({{0, 3, 36, 0, 0xFF, 1, 0x1F, 0}, kUser});

TEST(FolderDescriptorTest, GrantsTheThreeAndNoOneElse) {
  EXPECT_EQ(Build(kUser, kUser.size()), Join({kHeader,
                                              {2, 0, 88, 0, 3, 0, 0, 0},
                                              kAdministrators,
                                              kSystem,
                                              kUserAce}));
}

// The largest SID fits; bytes that hold no SID, or not all of it, give no
// descriptor, so no folder is made open for want of one.
TEST(FolderDescriptorTest, RefusesWhatIsNoSid) {
  Bytes largest = {1, 15, 0, 0, 0, 0, 0, 5};
  largest.resize(plat::kMaxSidSize, 7);
  EXPECT_EQ(Build(largest, largest.size()).size(),
            plat::kFolderDescriptorCapacity);
  Bytes revision2 = kUser;
  revision2[0] = 2;
  Bytes tooMany = largest;
  tooMany[1] = 16;
  tooMany.resize(8 + 4 * 16);
  const struct {
    const char* what;
    Bytes sid;
    size_t available;
  } cases[] = {
      {"revision 2", revision2, revision2.size()},
      {"16 sub-authorities", tooMany, tooMany.size()},
      {"one byte short", kUser, kUser.size() - 1},
      {"no whole header", kUser, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Build(c.sid, c.available).empty());
  }
}

// A descriptor as GetKernelObjectSecurity gives the owner alone:
// self-relative, the owner's SID at the offset the header names.
Bytes OwnedBy(const Bytes& sid, uint8_t at = 20) {
  Bytes descriptor = {1, 0, 0, 0x80, at, 0, 0, 0, 0, 0,
                      0, 0, 0, 0,    0,  0, 0, 0, 0, 0};
  descriptor.resize(at);
  return Join({descriptor, sid});
}

// The owners a folder of the program's own has are trusted; any other
// owner, none, or bytes that hold no owner's SID whole, are not.
TEST(FolderDescriptorTest, TrustsOnlyTheOwnersOfItsOwnFolders) {
  const Bytes administrators(kAdministrators.begin() + 8,
                             kAdministrators.end());
  const Bytes system(kSystem.begin() + 8, kSystem.end());
  Bytes otherUser = kUser;
  otherUser.back() = 4;  // S-1-5-21-1-2-3-1001
  // S-1-5-32-545, BUILTIN\Users, one sub-authority from Administrators.
  Bytes users = administrators;
  users[12] = 0x21;
  Bytes absoluteForm = OwnedBy(kUser);
  absoluteForm[3] = 0;
  Bytes noOwner = OwnedBy(kUser);
  noOwner[4] = 0;
  Bytes cut = OwnedBy(kUser);
  cut.pop_back();
  const struct {
    const char* what;
    Bytes descriptor;
    bool trusted;
  } cases[] = {
      {"Administrators", OwnedBy(administrators), true},
      {"SYSTEM", OwnedBy(system), true},
      {"the user", OwnedBy(kUser), true},
      {"the user, further on", OwnedBy(kUser, 32), true},
      {"another user", OwnedBy(otherUser), false},
      {"Users", OwnedBy(users), false},
      {"not self-relative", absoluteForm, false},
      {"no owner", noOwner, false},
      {"the owner cut short", cut, false},
      {"no whole header", Bytes(kHeader.begin(), kHeader.begin() + 12), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plat::OwnedByOwners(c.descriptor.data(), c.descriptor.size(),
                                  kUser.data(), kUser.size()),
              c.trusted);
  }
}

}  // namespace
