// The tests' own removal: it must never reach through a mount.
#include "test_support.h"

#include <sys/mount.h>

#include <string>

#include "gtest/gtest.h"

namespace {

using testsupport::Exists;
using testsupport::MakeDirs;
using testsupport::WriteFile;

TEST(RemoveTree, LeavesATreeWithAMountInsideWhole) {
  testsupport::TempFolder work;
  ASSERT_TRUE(work.Create("/tmp/qvtest-remove-XXXXXX"));
  std::string tree = work.path().string() + "/tree";
  // A space in the name: the mount table spells it as an octal escape.
  std::string point = tree + "/deep/mounted here";
  MakeDirs(point);
  WriteFile(tree + "/beside", "x");
  if (mount("tmpfs", point.c_str(), "tmpfs", 0, "size=65536") != 0)
    GTEST_SKIP() << "this machine cannot mount a tmpfs";
  WriteFile(point + "/on-the-mount", "keep");
  EXPECT_EQ(testsupport::MountsAtOrBelow(tree),
            std::vector<std::string>{point});
  EXPECT_EQ(testsupport::MountsAtOrBelow(work.path().string() + "/tre"),
            std::vector<std::string>{});
  EXPECT_FALSE(testsupport::RemoveTree(tree));
  EXPECT_TRUE(Exists(point + "/on-the-mount"));
  EXPECT_TRUE(Exists(tree + "/beside"));
  umount2(point.c_str(), MNT_DETACH);
  EXPECT_TRUE(testsupport::RemoveTree(tree));
  EXPECT_FALSE(Exists(tree));
}

}  // namespace
