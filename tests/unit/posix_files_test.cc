// The POSIX backend's file operations on real folders: folders, listings,
// copies, deletions, open files and locks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "posix_test_fixture.h"
#include "test_support.h"

namespace {

using posixtest::List;
using posixtest::ModeOf;
using posixtest::PlatformPosixTest;
using posixtest::ZPath;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::WriteFile;

TEST_F(PlatformPosixTest, CreateDirMakesOneNewFolder) {
  std::string c = "C:\\QVTEMP";
  EXPECT_TRUE(plat::CreateDir((c + "\\").c_str()));
  EXPECT_TRUE(Exists(driveC_ + "/QVTEMP"));
  EXPECT_FALSE(plat::CreateDir(c.c_str()));   // exists
  EXPECT_FALSE(plat::CreateDir("C:\\a\\b"));  // one level only
  WriteFile(driveC_ + "/file", "x");
  EXPECT_FALSE(plat::CreateDir("C:\\file"));    // a file of that name
  EXPECT_FALSE(plat::CreateDir("D:\\QVTEMP"));  // no such drive
  EXPECT_TRUE(plat::CreateDir(ZPath(zDir_ + "/sub").c_str()));
  EXPECT_TRUE(Exists(zDir_ + "/sub"));
}

TEST_F(PlatformPosixTest, RemoveDirRemovesOnlyWhatWindowsWould) {
  std::string full = zDir_ + "/full";
  ASSERT_EQ(mkdir(full.c_str(), 0777), 0);
  WriteFile(full + "/f", "x");
  EXPECT_FALSE(plat::RemoveDir(ZPath(full).c_str()));
  EXPECT_TRUE(Exists(full + "/f"));

  std::string empty = zDir_ + "/empty";
  ASSERT_EQ(mkdir(empty.c_str(), 0777), 0);
  EXPECT_TRUE(plat::RemoveDir(ZPath(empty + "/").c_str()));
  EXPECT_FALSE(Exists(empty));
  EXPECT_FALSE(plat::RemoveDir(ZPath(empty).c_str()));  // gone already

  EXPECT_FALSE(plat::RemoveDir(ZPath(full + "/f").c_str()));  // a file

  // A link to a folder goes itself; the folder and its content stay.
  std::string link = zDir_ + "/link";
  ASSERT_EQ(symlink(full.c_str(), link.c_str()), 0);
  EXPECT_TRUE(plat::RemoveDir(ZPath(link + "/").c_str()));
  EXPECT_FALSE(Exists(link));
  EXPECT_TRUE(Exists(full + "/f"));
  // A link to a file is no folder.
  ASSERT_EQ(symlink((full + "/f").c_str(), link.c_str()), 0);
  EXPECT_FALSE(plat::RemoveDir(ZPath(link).c_str()));
  EXPECT_TRUE(Exists(link));

  // The current folder, by any spelling, stays.
  std::string here = zDir_ + "/here";
  ASSERT_EQ(mkdir(here.c_str(), 0777), 0);
  ASSERT_EQ(chdir(here.c_str()), 0);
  EXPECT_FALSE(plat::RemoveDir(ZPath(here).c_str()));
  EXPECT_FALSE(plat::RemoveDir("."));
  EXPECT_TRUE(Exists(here));

  // So does the drive root itself, even empty.
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_FALSE(plat::RemoveDir("C:\\"));
  EXPECT_TRUE(Exists(driveC_));
}

TEST_F(PlatformPosixTest, ListingGivesEveryEntryWithItsAttributes) {
  std::string d = zDir_ + "/pkg";
  ASSERT_EQ(mkdir(d.c_str(), 0777), 0);
  WriteFile(d + "/setup.exe", "x");
  WriteFile(d + "/ro.txt", "x");
  ASSERT_EQ(chmod((d + "/ro.txt").c_str(), 0444), 0);
  WriteFile(d + "/.hidden", "x");
  ASSERT_EQ(mkdir((d + "/sub").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((d + "/rosub").c_str(), 0555), 0);
  ASSERT_EQ(symlink("sub", (d + "/dirlink").c_str()), 0);
  ASSERT_EQ(symlink("setup.exe", (d + "/filelink").c_str()), 0);
  ASSERT_EQ(symlink("missing", (d + "/dangling").c_str()), 0);
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0666), 0);

  const std::map<std::string, uint32_t> expected = {
      {".", plat::kAttrDirectory},
      {"..", plat::kAttrDirectory},
      {"setup.exe", plat::kAttrArchive},
      {"ro.txt", plat::kAttrArchive | plat::kAttrReadOnly},
      {".hidden", plat::kAttrArchive | plat::kAttrHidden},
      {"sub", plat::kAttrDirectory},
      {"rosub", plat::kAttrDirectory | plat::kAttrReadOnly},
      {"dirlink", plat::kAttrDirectory | plat::kAttrReparsePoint},
      {"filelink", plat::kAttrArchive | plat::kAttrReparsePoint},
      {"dangling", plat::kAttrArchive | plat::kAttrReparsePoint},
      {"fifo", plat::kAttrArchive},  // a plain file to Windows
  };
  EXPECT_EQ(List(ZPath(d) + "\\*.*"), expected);
  // Asked for kinds only, the kinds are the same, for every entry.
  const uint32_t kinds =
      plat::kAttrDirectory | plat::kAttrReparsePoint | plat::kAttrHidden;
  std::map<std::string, uint32_t> expectedKinds;
  for (const auto& [name, attributes] : expected)
    expectedKinds[name] = attributes & kinds;
  std::map<std::string, uint32_t> listedKinds;
  for (const auto& [name, attributes] :
       List(ZPath(d) + "\\*.*", plat::ListingDetail::kKinds))
    listedKinds[name] = attributes & kinds;
  EXPECT_EQ(listedKinds, expectedKinds);

  // Relative to the current folder, too.
  ASSERT_EQ(chdir(d.c_str()), 0);
  EXPECT_EQ(List("*.*"), expected);
  EXPECT_EQ(List("sub\\*.*").size(), 2u);  // "." and ".." only
  // "." is the listed folder, ".." its parent, each with its own marks,
  // as Wine lists them.
  const std::map<std::string, uint32_t> dots = {
      {".", plat::kAttrDirectory | plat::kAttrReadOnly},
      {"..", plat::kAttrDirectory}};
  EXPECT_EQ(List("rosub\\*.*"), dots);
  chmod((d + "/rosub").c_str(), 0755);
  ASSERT_EQ(mkdir((d + "/rosub/in").c_str(), 0755), 0);
  chmod((d + "/rosub").c_str(), 0555);
  const std::map<std::string, uint32_t> underReadOnly = {
      {".", plat::kAttrDirectory},
      {"..", plat::kAttrDirectory | plat::kAttrReadOnly}};
  EXPECT_EQ(List("rosub\\in\\*.*"), underReadOnly);
  chmod((d + "/rosub").c_str(), 0755);
}

TEST_F(PlatformPosixTest, DriveRootsListNoDotEntries) {
  // An empty drive root has nothing to list at all.
  plat::FindData entry;
  uint32_t error = 0;
  EXPECT_EQ(plat::FindFirst("C:\\*.*", &entry, &error), nullptr);
  EXPECT_EQ(error, plat::kErrorFileNotFound);

  WriteFile(driveC_ + "/only", "x");
  const std::map<std::string, uint32_t> expected = {
      {"only", plat::kAttrArchive}};
  EXPECT_EQ(List("C:\\*.*"), expected);
  EXPECT_EQ(List(ZPath(driveC_) + "\\*.*"), expected);

  std::map<std::string, uint32_t> hostRoot = List("Z:\\*.*");
  EXPECT_FALSE(hostRoot.empty());
  EXPECT_EQ(hostRoot.count("."), 0u);
  EXPECT_EQ(hostRoot.count(".."), 0u);
  EXPECT_EQ(hostRoot.count("tmp"), 1u);
}

// Windows' reasons: a missing folder or drive is a missing path, never the
// "nothing matches" of an empty folder.
TEST_F(PlatformPosixTest, ListingThatCannotStart) {
  plat::FindData entry;
  uint32_t error = 0;
  EXPECT_EQ(plat::FindFirst("C:\\missing\\*.*", &entry, &error), nullptr);
  EXPECT_EQ(error, plat::kErrorPathNotFound);
  EXPECT_EQ(plat::FindFirst("D:\\*.*", &entry, &error), nullptr);
  EXPECT_EQ(error, plat::kErrorPathNotFound);
  WriteFile(driveC_ + "/file", "x");
  EXPECT_EQ(plat::FindFirst("C:\\file\\*.*", &entry, &error), nullptr);
  EXPECT_NE(error, plat::kErrorFileNotFound);
  EXPECT_NE(error, 0u);
}

// Pipes, sockets and devices: listed as plain files, never opened or
// copied, and nothing waits on them.
TEST_F(PlatformPosixTest, SpecialFilesNeverBlock) {
  std::string d = zDir_ + "/special";
  ASSERT_EQ(mkdir(d.c_str(), 0777), 0);
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0666), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string sockPath = d + "/sock";
  ASSERT_LT(sockPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, sockPath.c_str(), sockPath.size() + 1);
  ASSERT_EQ(
      bind(sock, reinterpret_cast<struct sockaddr*>(&address), sizeof address),
      0);
  std::vector<std::string> names = {"fifo", "sock"};
  // The null device, if this machine lets us make one.
  if (mknod((d + "/device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
    names.push_back("device");
  std::map<std::string, uint32_t> listed = List(ZPath(d) + "\\*.*");
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string path = ZPath(d + "/" + name);
    EXPECT_EQ(listed[name], plat::kAttrArchive);
    EXPECT_EQ(plat::OpenForRead(path.c_str()), nullptr);
    EXPECT_EQ(plat::OpenForRead(ZPath(d + "/" + name + "X").c_str()), nullptr);
    EXPECT_FALSE(plat::CopyToNewFile(path.c_str(), "C:\\copy"));
    EXPECT_FALSE(Exists(driveC_ + "/copy"));
    EXPECT_EQ(plat::OpenForAppend(path.c_str()), nullptr);
  }
  close(sock);
}

// Byte locks belong to the open file, as on Windows, so two opens in one
// process keep each other out; bytes are locked one by one, and closing a
// file gives up its locks.
TEST_F(PlatformPosixTest, ByteLocksBelongToTheOpenFile) {
  const uint64_t byte = uint64_t{1} << 62;
  plat::File* first = plat::OpenForAppend("C:\\locked.log");
  plat::File* second = plat::OpenForAppend("C:\\locked.log");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  uint32_t error = 0;
  EXPECT_TRUE(plat::LockByte(first, byte, &error));
  EXPECT_FALSE(plat::LockByte(second, byte, &error));
  EXPECT_EQ(error, plat::kErrorLockViolation);
  EXPECT_TRUE(plat::LockByte(second, byte + 1, &error));
  // Readers and writers that take no lock are not held up.
  EXPECT_TRUE(plat::AppendTo(second, "data", 4));
  EXPECT_TRUE(plat::UnlockByte(first, byte));
  EXPECT_TRUE(plat::LockByte(second, byte, &error));
  plat::CloseFile(second);
  EXPECT_TRUE(plat::LockByte(first, byte + 1, &error));
  plat::CloseFile(first);
  EXPECT_EQ(ReadFile(driveC_ + "/locked.log"), "data");
}

// A copy never replaces: an entry of that name in any case, of any kind,
// is in its way and stays as it was.
TEST_F(PlatformPosixTest, CopyToNewFileCopiesButNeverReplaces) {
  std::string big;
  for (int i = 0; big.size() < 300000; ++i) big += std::to_string(i) + ",";
  WriteFile(zDir_ + "/big", big);
  EXPECT_TRUE(plat::CopyToNewFile(ZPath(zDir_ + "/big").c_str(), "C:\\big"));
  EXPECT_EQ(ReadFile(driveC_ + "/big"), big);

  WriteFile(zDir_ + "/small", "new");
  const std::string small = ZPath(zDir_ + "/small");
  WriteFile(driveC_ + "/ro", "kept");
  ASSERT_EQ(chmod((driveC_ + "/ro").c_str(), 0444), 0);
  ASSERT_EQ(mkdir((driveC_ + "/dir").c_str(), 0777), 0);
  ASSERT_EQ(symlink("missing", (driveC_ + "/dangling").c_str()), 0);
  struct Case {
    const char* what;
    std::string from;
    std::string to;
  };
  const Case cases[] = {
      {"a file", small, "C:\\big"},
      {"a file in another case", small, "C:\\BIG"},
      {"a read-only file", small, "C:\\ro"},
      {"a folder", small, "C:\\Dir"},
      {"a dangling link", small, "C:\\dangling"},
      {"the source itself", "C:\\big", ZPath(driveC_ + "/big")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(plat::CopyToNewFile(c.from.c_str(), c.to.c_str()));
    EXPECT_EQ(plat::LastErrorCode(), plat::kErrorFileExists);
  }
  EXPECT_EQ(ReadFile(driveC_ + "/big"), big);
  EXPECT_FALSE(Exists(driveC_ + "/BIG"));
  EXPECT_EQ(ReadFile(driveC_ + "/ro"), "kept");
  struct stat st;
  EXPECT_TRUE(lstat((driveC_ + "/dir").c_str(), &st) == 0 &&
              S_ISDIR(st.st_mode));
  EXPECT_TRUE(lstat((driveC_ + "/dangling").c_str(), &st) == 0 &&
              S_ISLNK(st.st_mode));
}

TEST_F(PlatformPosixTest, CopyToNewFileHonoursReadOnlyMarks) {
  WriteFile(zDir_ + "/src", "source");
  // A read-only source gives a read-only copy, until its mark is cleared.
  ASSERT_EQ(chmod((zDir_ + "/src").c_str(), 0444), 0);
  EXPECT_TRUE(plat::CopyToNewFile(ZPath(zDir_ + "/src").c_str(), "C:\\copy"));
  EXPECT_EQ(ReadFile(driveC_ + "/copy"), "source");
  EXPECT_EQ(ModeOf(driveC_ + "/copy") & S_IWUSR, 0u);
  plat::SetNormalAttribute("C:\\copy");
  EXPECT_NE(ModeOf(driveC_ + "/copy") & S_IWUSR, 0u);
  EXPECT_TRUE(plat::DeleteFilePath("C:\\copy"));
}

// A new copy has the source's mode whatever the umask takes away, and its
// write time; an empty source gives an empty copy. The same in a folder the
// stand-in made itself, whose own mode tells what the umask takes.
// The reset after a copy reads the copy's mode when it is made: another
// process may have marked the copy read-only since.
TEST_F(PlatformPosixTest, NormalAttributeReadsTheCopyAsItIsNow) {
  std::string from = zDir_ + "/source.txt";
  WriteFile(from, "data");
  ASSERT_EQ(chmod(from.c_str(), 0644), 0);
  ASSERT_TRUE(plat::CopyToNewFile(ZPath(from).c_str(), "C:\\copy.txt"));
  std::string copy = driveC_ + "/copy.txt";
  ASSERT_EQ(chmod(copy.c_str(), 0444), 0);
  plat::SetNormalAttribute("C:\\copy.txt");
  EXPECT_EQ(ModeOf(copy), static_cast<mode_t>(0644));

  // The same in a folder the stand-in made, which it reads relative to.
  ASSERT_TRUE(plat::CreateDir("C:\\made"));
  ASSERT_TRUE(plat::CopyToNewFile(ZPath(from).c_str(), "C:\\made\\copy.txt"));
  std::string made = driveC_ + "/made/copy.txt";
  ASSERT_EQ(chmod(made.c_str(), 0444), 0);
  plat::SetNormalAttribute("C:\\made\\copy.txt");
  EXPECT_EQ(ModeOf(made), static_cast<mode_t>(0644));
}

// The reset of the copy just made takes that copy's conversion, and only
// for that path: another name, or the same name once drive C: is
// elsewhere, is converted anew.
TEST_F(PlatformPosixTest, NormalAttributeOfTheCopyJustMadeOnly) {
  std::string from = zDir_ + "/source.txt";
  WriteFile(from, "data");
  ASSERT_TRUE(plat::CreateDir("C:\\made"));
  ASSERT_TRUE(plat::CopyToNewFile(ZPath(from).c_str(), "C:\\made\\one.txt"));
  ASSERT_EQ(chmod((driveC_ + "/made/one.txt").c_str(), 0444), 0);
  WriteFile(driveC_ + "/made/two.txt", "x");
  ASSERT_EQ(chmod((driveC_ + "/made/two.txt").c_str(), 0444), 0);
  plat::SetNormalAttribute("C:\\made\\two.txt");
  EXPECT_EQ(ModeOf(driveC_ + "/made/two.txt"), static_cast<mode_t>(0644));
  EXPECT_EQ(ModeOf(driveC_ + "/made/one.txt"), static_cast<mode_t>(0444));

  ASSERT_TRUE(plat::CopyToNewFile(ZPath(from).c_str(), "C:\\one.txt"));
  ASSERT_EQ(chmod((driveC_ + "/one.txt").c_str(), 0444), 0);
  std::string elsewhere = root_ + "/other_c";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0777), 0);
  WriteFile(elsewhere + "/one.txt", "x");
  ASSERT_EQ(chmod((elsewhere + "/one.txt").c_str(), 0444), 0);
  {
    testsupport::ScopedEnv moved("QVUPDATE_DRIVE_C", elsewhere.c_str());
    plat::SetNormalAttribute("C:\\one.txt");
  }
  EXPECT_EQ(ModeOf(elsewhere + "/one.txt"), static_cast<mode_t>(0644));
  EXPECT_EQ(ModeOf(driveC_ + "/one.txt"), static_cast<mode_t>(0444));
}

// A folder the stand-in made and then found swapped for a link: the reset
// acts on the copy in the folder it made, never through the link on a file
// elsewhere.
TEST_F(PlatformPosixTest, NormalAttributeNeverActsThroughASwappedFolder) {
  std::string from = zDir_ + "/source.txt";
  WriteFile(from, "data");
  ASSERT_TRUE(plat::CreateDir("C:\\made"));
  ASSERT_TRUE(plat::CopyToNewFile(ZPath(from).c_str(), "C:\\made\\copy.txt"));
  std::string outside = zDir_ + "/outside";
  ASSERT_EQ(mkdir(outside.c_str(), 0777), 0);
  WriteFile(outside + "/copy.txt", "not ours");
  ASSERT_EQ(chmod((outside + "/copy.txt").c_str(), 0444), 0);
  ASSERT_EQ(chmod((driveC_ + "/made/copy.txt").c_str(), 0444), 0);
  ASSERT_EQ(rename((driveC_ + "/made").c_str(), (driveC_ + "/moved").c_str()),
            0);
  ASSERT_EQ(symlink(outside.c_str(), (driveC_ + "/made").c_str()), 0);
  plat::SetNormalAttribute("C:\\made\\copy.txt");
  EXPECT_EQ(ModeOf(outside + "/copy.txt"), static_cast<mode_t>(0444));
  EXPECT_EQ(ModeOf(driveC_ + "/moved/copy.txt"), static_cast<mode_t>(0644));
  chmod((outside + "/copy.txt").c_str(), 0644);
}

TEST_F(PlatformPosixTest, CopyToNewFileKeepsModeAndWriteTime) {
  struct ScopedUmask {
    mode_t saved = umask(022);
    ~ScopedUmask() { umask(saved); }
  } mask;
  ASSERT_TRUE(plat::CreateDir("C:\\made"));
  for (const char* folder : {"", "made\\"}) {
    struct Case {
      const char* name;
      const char* content;
      mode_t mode;
      mode_t copied;  // no group or other write bit
    };
    const Case cases[] = {
        {"shared", "for everyone", 0666, 0644},
        {"private", "x", 0600, 0600},
        {"empty", "", 0644, 0644},
        {"open", "run me", 0777, 0755},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::string from = zDir_ + "/" + c.name;
      WriteFile(from, c.content);
      ASSERT_EQ(chmod(from.c_str(), c.mode), 0);
      struct timespec times[2] = {{1000000000, 0}, {1234567890, 500}};
      ASSERT_EQ(utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
      std::string to = std::string("C:\\") + folder + c.name;
      EXPECT_TRUE(plat::CopyToNewFile(ZPath(from).c_str(), to.c_str()));
      std::string copy =
          driveC_ + "/" + (folder[0] != '\0' ? "made/" : "") + c.name;
      EXPECT_EQ(ReadFile(copy), c.content);
      EXPECT_EQ(ModeOf(copy), c.copied);
      struct stat st;
      ASSERT_EQ(stat(copy.c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
      EXPECT_EQ(st.st_mtim.tv_nsec, 500);
    }
  }
}

// Nothing the program makes is open to others whatever the umask: the
// staging folder and the log folder are the owner's alone, the log
// readable by all who may enter its folder; what was there before keeps
// its mode.
TEST_F(PlatformPosixTest, WhatTheProgramMakesIsNeverOpenToOthers) {
  WriteFile(zDir_ + "/open", "x");
  ASSERT_EQ(chmod((zDir_ + "/open").c_str(), 0777), 0);
  const std::string source = ZPath(zDir_ + "/open");
  for (mode_t mask : {0000, 0022, 0077}) {
    SCOPED_TRACE(mask);
    std::filesystem::remove_all(driveC_ + "/QVTEMP");
    std::filesystem::remove_all(driveC_ + "/QVLOG");
    mode_t saved = umask(mask);
    plat::FileId id;
    plat::File* staging = plat::CreateHeldFolder("C:\\QVTEMP\\", &id);
    bool sub = plat::CreateDir("C:\\QVTEMP\\sub\\");
    bool top = plat::CopyToNewFile(source.c_str(), "C:\\QVTEMP\\setup.exe");
    bool deep = plat::CopyToNewFile(source.c_str(), "C:\\QVTEMP\\sub\\a.exe");
    plat::CloseFile(staging);
    bool log = plat::CreateProtectedDir("C:\\QVLOG");
    plat::File* folder = plat::HoldOwnedFolder("C:\\QVLOG");
    plat::File* file = plat::OpenForAppendIn(folder, "C:\\QVLOG\\QV.log");
    plat::CloseFile(file);
    plat::CloseFile(folder);
    umask(saved);
    ASSERT_TRUE(staging != nullptr && sub && top && deep && log &&
                file != nullptr);
    EXPECT_EQ(ModeOf(driveC_ + "/QVTEMP"), 0700u);
    EXPECT_EQ(ModeOf(driveC_ + "/QVTEMP/sub"), 0755u);
    EXPECT_EQ(ModeOf(driveC_ + "/QVTEMP/setup.exe"), 0755u);
    EXPECT_EQ(ModeOf(driveC_ + "/QVTEMP/sub/a.exe"), 0755u);
    EXPECT_EQ(ModeOf(driveC_ + "/QVLOG"), 0700u);
    EXPECT_EQ(ModeOf(driveC_ + "/QVLOG/QV.log"), 0644u);
  }
  ASSERT_EQ(chmod((driveC_ + "/QVLOG").c_str(), 0755), 0);
  ASSERT_EQ(chmod((driveC_ + "/QVLOG/QV.log").c_str(), 0600), 0);
  EXPECT_FALSE(plat::CreateProtectedDir("C:\\QVLOG"));
  plat::File* folder = plat::HoldOwnedFolder("C:\\QVLOG");
  plat::CloseFile(plat::OpenForAppendIn(folder, "C:\\QVLOG\\QV.log"));
  plat::CloseFile(folder);
  EXPECT_EQ(ModeOf(driveC_ + "/QVLOG"), 0755u);
  EXPECT_EQ(ModeOf(driveC_ + "/QVLOG/QV.log"), 0600u);
}

// The staging folder is made and held in one call, known by its identity,
// its content free. While held, nothing removes it, as Windows refuses a
// folder held without FILE_SHARE_DELETE; once let go, it goes. A folder of
// that name is never taken over, and none is made where other users may
// rename entries, unless the sticky bit keeps them to their own.
TEST_F(PlatformPosixTest, CreateHeldFolderMakesAndHoldsInOneStep) {
  plat::FileId id;
  plat::File* held = plat::CreateHeldFolder("C:\\Held\\", &id);
  ASSERT_NE(held, nullptr);
  struct stat st;
  ASSERT_EQ(stat((driveC_ + "/Held").c_str(), &st), 0);
  EXPECT_EQ(id.index, static_cast<uint64_t>(st.st_ino));
  EXPECT_EQ(id.volume, static_cast<uint64_t>(st.st_dev));
  WriteFile(driveC_ + "/Held/inside", "y");
  EXPECT_TRUE(plat::DeleteFilePath("C:\\Held\\inside"));
  for (const char* spelling : {"C:\\Held", "C:\\HELD\\"}) {
    EXPECT_FALSE(plat::RemoveDir(spelling));
    EXPECT_EQ(plat::LastErrorCode(), plat::kErrorSharingViolation);
  }
  // A link to it is no hold of its own: the link goes, the folder stays.
  ASSERT_EQ(symlink((driveC_ + "/Held").c_str(), (driveC_ + "/link").c_str()),
            0);
  EXPECT_TRUE(plat::RemoveDir("C:\\link"));
  EXPECT_TRUE(Exists(driveC_ + "/Held"));
  plat::CloseFile(held);
  EXPECT_TRUE(plat::RemoveDir("C:\\Held"));

  ASSERT_EQ(mkdir((driveC_ + "/There").c_str(), 0755), 0);
  WriteFile(driveC_ + "/There/kept", "kept");
  EXPECT_EQ(plat::CreateHeldFolder("C:\\THERE\\", &id), nullptr);
  EXPECT_EQ(plat::LastErrorCode(), plat::kErrorAlreadyExists);
  EXPECT_EQ(ReadFile(driveC_ + "/There/kept"), "kept");
  EXPECT_EQ(plat::CreateHeldFolder("C:\\missing\\Held\\", &id), nullptr);
  EXPECT_EQ(plat::LastErrorCode(), plat::kErrorPathNotFound);

  for (mode_t drive : {0777, 0775, 0757}) {
    SCOPED_TRACE(drive);
    ASSERT_EQ(chmod(driveC_.c_str(), drive), 0);
    EXPECT_EQ(plat::CreateHeldFolder("C:\\Open\\", &id), nullptr);
    EXPECT_EQ(plat::LastErrorCode(), plat::kErrorAccessDenied);
    EXPECT_FALSE(Exists(driveC_ + "/Open"));
  }
  ASSERT_EQ(chmod(driveC_.c_str(), 01777), 0);
  held = plat::CreateHeldFolder("C:\\Open\\", &id);
  EXPECT_NE(held, nullptr);
  plat::CloseFile(held);
  ASSERT_EQ(chmod(driveC_.c_str(), 0755), 0);
}

// The log's folder is used only while it belongs to the run's user or
// root and no one else may write to it, and the log in it only as a
// plain file with one link, found in any case and opened in that folder.
// Anything else is refused, and nothing of it changes.
TEST_F(PlatformPosixTest, LogIsOpenedOnlyInAFolderOfItsOwners) {
  const std::string folder = driveC_ + "/QVLOG";
  const std::string log = folder + "/QV.log";
  const std::string outside = zDir_ + "/root-owned";
  struct Case {
    const char* what;
    std::function<void()> make;
    bool opens;
    const char* opened;  // the host name written to, when it opens
  };
  const Case cases[] = {
      {"a log of the run's own", [&] { WriteFile(log, "old"); }, true,
       "QV.log"},
      {"no log yet", [] {}, true, "QV.log"},
      {"the log in another case", [&] { WriteFile(folder + "/qv.LOG", "old"); },
       true, "qv.LOG"},
      {"a folder another user owns",
       [&] { ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0); }, false,
       nullptr},
      {"a folder the group may write to",
       [&] { ASSERT_EQ(chmod(folder.c_str(), 0775), 0); }, false, nullptr},
      {"a folder others may write to",
       [&] { ASSERT_EQ(chmod(folder.c_str(), 01757), 0); }, false, nullptr},
      {"a link to a folder",
       [&] {
         std::filesystem::remove(folder);
         ASSERT_EQ(mkdir((zDir_ + "/elsewhere").c_str(), 0755), 0);
         ASSERT_EQ(symlink((zDir_ + "/elsewhere").c_str(), folder.c_str()), 0);
       },
       false, nullptr},
      {"a log that links to a file",
       [&] { ASSERT_EQ(symlink(outside.c_str(), log.c_str()), 0); }, false,
       nullptr},
      {"a log with a second name",
       [&] { ASSERT_EQ(link(outside.c_str(), log.c_str()), 0); }, false,
       nullptr},
      {"a folder named QV.log", [&] { ASSERT_EQ(mkdir(log.c_str(), 0755), 0); },
       false, nullptr},
      {"a pipe named QV.log", [&] { ASSERT_EQ(mkfifo(log.c_str(), 0644), 0); },
       false, nullptr},
      {"a read-only log",
       [&] {
         WriteFile(log, "old");
         ASSERT_EQ(chmod(log.c_str(), 0444), 0);
       },
       false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(zDir_ + "/elsewhere");
    WriteFile(outside, "root's");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    c.make();
    const auto before = testsupport::Snapshot(driveC_);
    plat::File* held = plat::HoldOwnedFolder("C:\\QVLOG");
    plat::File* file = held == nullptr
                           ? nullptr
                           : plat::OpenForAppendIn(held, "C:\\QVLOG\\QV.log");
    EXPECT_EQ(file != nullptr, c.opens);
    if (file == nullptr) {
      EXPECT_EQ(plat::LastErrorCode(), plat::kErrorAccessDenied);
    } else {
      EXPECT_TRUE(plat::AppendTo(file, "new", 3));
    }
    plat::CloseFile(file);
    plat::CloseFile(held);
    EXPECT_EQ(ReadFile(outside), "root's");
    if (c.opens) {
      const std::string written = folder + "/" + c.opened;
      EXPECT_EQ(ReadFile(written).substr(ReadFile(written).size() - 3), "new");
    } else {
      EXPECT_EQ(testsupport::Snapshot(driveC_), before);
    }
  }
}

TEST_F(PlatformPosixTest, CopyToNewFileNeedsARegularSource) {
  ASSERT_EQ(symlink("missing", (zDir_ + "/dangling").c_str()), 0);
  ASSERT_EQ(mkdir((zDir_ + "/dir").c_str(), 0777), 0);
  const char* sources[] = {"dangling", "missing", "dir"};
  for (const char* name : sources) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(
        plat::CopyToNewFile(ZPath(zDir_ + "/" + name).c_str(), "C:\\copy"));
    EXPECT_FALSE(Exists(driveC_ + "/copy"));
  }
  // A link to a file copies its target's content.
  WriteFile(zDir_ + "/target", "through");
  ASSERT_EQ(symlink("target", (zDir_ + "/link").c_str()), 0);
  EXPECT_TRUE(plat::CopyToNewFile(ZPath(zDir_ + "/link").c_str(), "C:\\copy"));
  EXPECT_EQ(ReadFile(driveC_ + "/copy"), "through");
  // The destination must not be a folder.
  EXPECT_FALSE(plat::CopyToNewFile("C:\\copy", ZPath(zDir_ + "/dir").c_str()));
}

TEST_F(PlatformPosixTest, DeleteFilePathFollowsWindowsRules) {
  WriteFile(driveC_ + "/ro", "x");
  ASSERT_EQ(chmod((driveC_ + "/ro").c_str(), 0444), 0);
  EXPECT_FALSE(plat::DeleteFilePath("C:\\ro"));
  EXPECT_TRUE(Exists(driveC_ + "/ro"));
  plat::SetNormalAttribute("C:\\ro");
  EXPECT_TRUE(plat::DeleteFilePath("C:\\ro"));
  EXPECT_FALSE(Exists(driveC_ + "/ro"));
  EXPECT_FALSE(plat::DeleteFilePath("C:\\ro"));

  ASSERT_EQ(mkdir((driveC_ + "/dir").c_str(), 0777), 0);
  EXPECT_FALSE(plat::DeleteFilePath("C:\\dir"));
  EXPECT_TRUE(Exists(driveC_ + "/dir"));

  // A link goes itself, whatever it points at.
  WriteFile(driveC_ + "/target", "x");
  ASSERT_EQ(chmod((driveC_ + "/target").c_str(), 0444), 0);
  ASSERT_EQ(symlink("target", (driveC_ + "/link").c_str()), 0);
  EXPECT_TRUE(plat::DeleteFilePath("C:\\link"));
  EXPECT_FALSE(Exists(driveC_ + "/link"));
  EXPECT_TRUE(Exists(driveC_ + "/target"));
}

// In code page 932 a name whose last character is 表 (0x95 0x5C) ends with
// no separator: its file is copied and deleted. In 1252 the same bytes end
// with "\\", so the path names a folder and both calls refuse it.
TEST_F(PlatformPosixTest, SecondByteOfBackslashEndsNoName) {
  for (const char* codePage : {"932", "1252"}) {
    SCOPED_TRACE(codePage);
    testsupport::ScopedEnv page("QVUPDATE_CODEPAGE", codePage);
    const bool twoByte = std::string(codePage) == "932";
    WriteFile(driveC_ + "/a\x95\x5C", "x");
    EXPECT_EQ(plat::CopyToNewFile("C:\\a\x95\x5C", "C:\\b\x95\x5C"), twoByte);
    EXPECT_EQ(Exists(driveC_ + "/b\x95\x5C"), twoByte);
    EXPECT_EQ(plat::DeleteFilePath("C:\\a\x95\x5C"), twoByte);
    EXPECT_EQ(Exists(driveC_ + "/a\x95\x5C"), !twoByte);
    unlink((driveC_ + "/a\x95\x5C").c_str());
    unlink((driveC_ + "/b\x95\x5C").c_str());
  }
}

TEST_F(PlatformPosixTest, FilesReadAppendAndTruncate) {
  EXPECT_EQ(plat::OpenForRead("C:\\log.txt"), nullptr);
  plat::File* file = plat::OpenForAppend("C:\\log.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(plat::AppendTo(file, "hello\x1a", 6));
  uint64_t length = 0;
  EXPECT_TRUE(plat::GetFileLength(file, &length));
  EXPECT_EQ(length, 6u);
  char last = 0;
  EXPECT_TRUE(plat::ReadAt(file, 5, &last, 1));
  EXPECT_EQ(last, '\x1a');
  EXPECT_FALSE(plat::ReadAt(file, 5, &last, 2));  // past the end
  EXPECT_TRUE(plat::TruncateTo(file, 5));
  EXPECT_TRUE(plat::AppendTo(file, " world", 6));
  plat::CloseFile(file);
  EXPECT_EQ(ReadFile(driveC_ + "/log.txt"), "hello world");

  // Appending goes to the end of what is there.
  file = plat::OpenForAppend("C:\\log.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(plat::AppendTo(file, "!", 1));
  plat::CloseFile(file);

  ASSERT_EQ(chdir(driveC_.c_str()), 0);
  file = plat::OpenForRead("log.txt");
  ASSERT_NE(file, nullptr);
  char buffer[64] = {};
  EXPECT_EQ(plat::ReadFrom(file, buffer, 5), 5);
  EXPECT_EQ(plat::ReadFrom(file, buffer + 5, sizeof buffer - 5), 7);
  EXPECT_EQ(plat::ReadFrom(file, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "hello world!");
  plat::CloseFile(file);
}

TEST_F(PlatformPosixTest, FilesThatCannotBeOpened) {
  ASSERT_EQ(mkdir((driveC_ + "/dir").c_str(), 0777), 0);
  EXPECT_EQ(plat::OpenForRead("C:\\dir"), nullptr);
  EXPECT_EQ(plat::OpenForAppend("C:\\dir"), nullptr);
  EXPECT_EQ(plat::OpenForAppend("C:\\missing\\QV.log"), nullptr);
  EXPECT_EQ(plat::OpenForAppend("D:\\QV.log"), nullptr);
  WriteFile(driveC_ + "/ro", "x");
  ASSERT_EQ(chmod((driveC_ + "/ro").c_str(), 0444), 0);
  EXPECT_EQ(plat::OpenForAppend("C:\\ro"), nullptr);
}

TEST_F(PlatformPosixTest, DiskFreeOfDriveRoots) {
  uint32_t perCluster = 0, sector = 0, freeClusters = 0, total = 0;
  // Other processes write to the same disk: the free space is compared only
  // when the host reports the same value before and after the call.
  struct statvfs fs;
  struct statvfs after;
  for (int attempt = 0; attempt < 20; ++attempt) {
    ASSERT_EQ(statvfs(driveC_.c_str(), &fs), 0);
    ASSERT_TRUE(
        plat::GetDiskFree("C:\\", &perCluster, &sector, &freeClusters, &total));
    ASSERT_EQ(statvfs(driveC_.c_str(), &after), 0);
    if (fs.f_bavail == after.f_bavail) break;
  }
  EXPECT_EQ(static_cast<uint64_t>(perCluster) * sector, fs.f_frsize);
  EXPECT_LE(sector, 512u);
  EXPECT_GT(total, 0u);
  if (fs.f_bavail == after.f_bavail && fs.f_bavail <= UINT32_MAX) {
    EXPECT_EQ(freeClusters, fs.f_bavail);
  }
  EXPECT_TRUE(
      plat::GetDiskFree("Z:\\", &perCluster, &sector, &freeClusters, &total));
  EXPECT_FALSE(
      plat::GetDiskFree("D:\\", &perCluster, &sector, &freeClusters, &total));
  ASSERT_EQ(rmdir(driveC_.c_str()), 0);
  EXPECT_FALSE(
      plat::GetDiskFree("C:\\", &perCluster, &sector, &freeClusters, &total));
}

// An entry's identity, through a link or of the link itself, read when
// asked.
TEST_F(PlatformPosixTest, FileIdNamesTheEntryWhateverTheSpelling) {
  ASSERT_EQ(mkdir((driveC_ + "/Folder").c_str(), 0777), 0);
  ASSERT_EQ(symlink((driveC_ + "/Folder").c_str(), (zDir_ + "/link").c_str()),
            0);
  struct stat st;
  ASSERT_EQ(stat((driveC_ + "/Folder").c_str(), &st), 0);
  plat::FileId id = {};
  EXPECT_EQ(plat::GetFileId("c:\\FOLDER", false, &id), plat::kAttrDirectory);
  EXPECT_EQ(id.volume, static_cast<uint64_t>(st.st_dev));
  EXPECT_EQ(id.index, static_cast<uint64_t>(st.st_ino));
  const std::string link = ZPath(zDir_) + "\\link";
  plat::FileId followed = {};
  EXPECT_EQ(plat::GetFileId(link.c_str(), true, &followed),
            plat::kAttrDirectory);
  EXPECT_TRUE(plat::SameFileId(followed, id));
  plat::FileId itself = {};
  EXPECT_EQ(plat::GetFileId(link.c_str(), false, &itself),
            plat::kAttrDirectory | plat::kAttrReparsePoint);
  EXPECT_FALSE(plat::SameFileId(itself, id));
  EXPECT_EQ(plat::GetFileId("C:\\missing", false, &id), 0u);
}

}  // namespace
