// The POSIX backend on real folders. Drive C: is a fresh temporary folder;
// Z: paths name temporary folders next to it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "test_support.h"

namespace {

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::StdoutCapture;
using testsupport::WriteFile;

// Drive Z: spellings of host paths.
std::string ZPath(const std::string& host) {
  return testsupport::WindowsPath(host);
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

std::map<std::string, uint32_t> List(const std::string& pattern) {
  std::map<std::string, uint32_t> entries;
  plat::FindData entry;
  uint32_t error = 0;
  plat::Listing* listing = plat::FindFirst(pattern.c_str(), &entry, &error);
  if (listing == nullptr) return entries;
  do {
    EXPECT_EQ(entries.count(entry.name), 0u) << entry.name;
    entries[entry.name] = entry.attributes;
  } while (plat::FindNext(listing, &entry, &error));
  EXPECT_EQ(error, plat::kErrorNoMoreFiles);
  EXPECT_FALSE(plat::FindNext(listing, &entry, &error));  // stays at the end
  EXPECT_EQ(error, plat::kErrorNoMoreFiles);
  plat::FindEnd(listing);
  return entries;
}

class PlatformPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(savedCwd_, sizeof savedCwd_), nullptr);
    char pattern[] = "/tmp/qvplatform.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char real[PATH_MAX];
    ASSERT_NE(realpath(pattern, real), nullptr);
    root_ = real;
    driveC_ = root_ + "/drive_c";
    zDir_ = root_ + "/z";
    ASSERT_EQ(mkdir(driveC_.c_str(), 0777), 0);
    ASSERT_EQ(mkdir(zDir_.c_str(), 0777), 0);
    driveCEnv_.reset(new ScopedEnv("QVUPDATE_DRIVE_C", driveC_.c_str()));
  }

  void TearDown() override {
    EXPECT_EQ(chdir(savedCwd_), 0);
    driveCEnv_.reset();
    EXPECT_TRUE(testsupport::RemoveTree(root_));
  }

  std::string CurrentDir() {
    char buffer[plat::kMaxPath + 1] = {};
    uint32_t n = plat::GetCurrentDir(sizeof buffer, buffer);
    return n == 0 || n >= sizeof buffer ? "(failed)" : std::string(buffer, n);
  }

  char savedCwd_[PATH_MAX];
  std::string root_;
  std::string driveC_;
  std::string zDir_;
  std::unique_ptr<ScopedEnv> driveCEnv_;
};

TEST_F(PlatformPosixTest, SystemDirFollowsWindowsSizeRule) {
  char buffer[256];
  EXPECT_EQ(plat::GetSystemDir(buffer, sizeof buffer), 17u);
  EXPECT_STREQ(buffer, "C:\\WINNT\\system32");
  EXPECT_EQ(plat::GetSystemDir(buffer, 18), 17u);
  char small[17] = {};
  EXPECT_EQ(plat::GetSystemDir(small, sizeof small), 18u);
  EXPECT_EQ(small[0], '\0');
}

TEST_F(PlatformPosixTest, CurrentDirIsSpelledWithItsDrive) {
  ASSERT_EQ(mkdir((driveC_ + "/pkg").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((root_ + "/drive_c2").c_str(), 0777), 0);
  struct Case {
    std::string host;
    std::string expected;
  };
  const Case cases[] = {
      {driveC_, "C:\\"},
      {driveC_ + "/pkg", "C:\\pkg"},
      {root_ + "/drive_c2", ZPath(root_ + "/drive_c2")},
      {zDir_, ZPath(zDir_)},
      {"/", "Z:\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    ASSERT_EQ(chdir(c.host.c_str()), 0);
    EXPECT_EQ(CurrentDir(), c.expected);
  }
}

TEST_F(PlatformPosixTest, CurrentDirTooSmallOrGone) {
  ASSERT_EQ(chdir(driveC_.c_str()), 0);
  ASSERT_EQ(mkdir("pkg", 0777), 0);
  ASSERT_EQ(chdir("pkg"), 0);
  char buffer[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  // "C:\pkg" is 6 characters.
  EXPECT_EQ(plat::GetCurrentDir(6, buffer), 7u);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(plat::GetCurrentDir(0, nullptr), 7u);
  EXPECT_EQ(plat::GetCurrentDir(7, buffer), 6u);
  EXPECT_STREQ(buffer, "C:\\pkg");

  ASSERT_EQ(rmdir((driveC_ + "/pkg").c_str()), 0);
  EXPECT_EQ(plat::GetCurrentDir(sizeof buffer, buffer), 0u);
}

TEST_F(PlatformPosixTest, SetCurrentDirAcceptsWindowsSpellings) {
  ASSERT_EQ(mkdir((driveC_ + "/pkg").c_str(), 0777), 0);
  EXPECT_TRUE(plat::SetCurrentDir("c:\\pkg\\"));
  EXPECT_EQ(CurrentDir(), "C:\\pkg");
  EXPECT_TRUE(plat::SetCurrentDir("..\\.."));
  EXPECT_EQ(CurrentDir(), "C:\\");
  EXPECT_TRUE(plat::SetCurrentDir(ZPath(zDir_ + "/").c_str()));
  EXPECT_EQ(CurrentDir(), ZPath(zDir_));
  EXPECT_FALSE(plat::SetCurrentDir("C:\\missing"));
  EXPECT_FALSE(plat::SetCurrentDir("D:\\"));
  EXPECT_EQ(CurrentDir(), ZPath(zDir_));
}

TEST_F(PlatformPosixTest, DefaultDriveCIsCreatedUnderXdgDataHome) {
  ScopedEnv unset("QVUPDATE_DRIVE_C", nullptr);
  ASSERT_EQ(mkdir((root_ + "/data").c_str(), 0777), 0);
  ScopedEnv data("XDG_DATA_HOME", (root_ + "/data").c_str());
  EXPECT_TRUE(plat::CreateDir("C:\\QVLOG"));
  EXPECT_TRUE(Exists(root_ + "/data/qvupdate/drive_c/QVLOG"));
  ASSERT_EQ(chdir((root_ + "/data/qvupdate/drive_c").c_str()), 0);
  EXPECT_EQ(CurrentDir(), "C:\\");
}

// The default folder is made below a data or home folder that exists, never
// in place of one that does not: drive C: is then not mapped.
TEST_F(PlatformPosixTest, DefaultDriveCOnlyBelowAFolderThatExists) {
  ScopedEnv unset("QVUPDATE_DRIVE_C", nullptr);
  const std::string home = root_ + "/home";
  const std::string missing = root_ + "/missing";
  ASSERT_EQ(mkdir(home.c_str(), 0777), 0);
  struct Case {
    const char* what;
    const char* data;  // XDG_DATA_HOME, or null
    std::string homeFolder;
    std::string driveC;  // empty: not mapped
  };
  const Case cases[] = {
      {"home that exists", nullptr, home,
       home + "/.local/share/qvupdate/drive_c"},
      {"home that does not exist", nullptr, missing, ""},
      {"data folder that does not exist", missing.c_str(), home, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv data("XDG_DATA_HOME", c.data);
    ScopedEnv homeEnv("HOME", c.homeFolder.c_str());
    EXPECT_EQ(plat::CreateDir("C:\\QVLOG"), !c.driveC.empty());
    if (!c.driveC.empty()) {
      EXPECT_TRUE(Exists(c.driveC + "/QVLOG"));
      ASSERT_TRUE(testsupport::RemoveTree(home + "/.local"));
    }
    EXPECT_FALSE(Exists(missing));
  }
}

// Drive C's folder is resolved once and remembered: every change of the
// variable must still be seen at the next call, back to an earlier value
// too.
TEST_F(PlatformPosixTest, DriveCFollowsEveryChangeOfItsVariable) {
  std::string other = root_ + "/other_c";
  ASSERT_EQ(mkdir(other.c_str(), 0777), 0);
  EXPECT_TRUE(plat::CreateDir("C:\\first"));
  EXPECT_TRUE(Exists(driveC_ + "/first"));
  {
    ScopedEnv moved("QVUPDATE_DRIVE_C", other.c_str());
    EXPECT_TRUE(plat::CreateDir("C:\\second"));
    EXPECT_TRUE(Exists(other + "/second"));
    EXPECT_FALSE(Exists(driveC_ + "/second"));
    ASSERT_EQ(chdir(other.c_str()), 0);
    EXPECT_EQ(CurrentDir(), "C:\\");
    ASSERT_EQ(chdir(driveC_.c_str()), 0);
    EXPECT_EQ(CurrentDir(), ZPath(driveC_));
    // Only the new folder is a drive root, listed without "." and "..".
    EXPECT_EQ(List("C:\\*.*").count("."), 0u);
    EXPECT_EQ(List("*.*").count("."), 1u);
  }
  EXPECT_TRUE(plat::CreateDir("C:\\third"));
  EXPECT_TRUE(Exists(driveC_ + "/third"));
  EXPECT_FALSE(Exists(other + "/third"));
  EXPECT_EQ(CurrentDir(), "C:\\");
  {
    ScopedEnv relative("QVUPDATE_DRIVE_C", "relative/c");
    EXPECT_FALSE(plat::CreateDir("C:\\fourth"));
    EXPECT_EQ(CurrentDir(), ZPath(driveC_));
  }
  EXPECT_EQ(CurrentDir(), "C:\\");
}

// Drive C: named through a link is the link's target, the spelling getcwd
// reports. A link that cannot be followed yet is tried again at each call.
TEST_F(PlatformPosixTest, DriveCNamedThroughALinkIsItsTarget) {
  std::string real = root_ + "/real_c";
  std::string link = root_ + "/link_c";
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  ScopedEnv named("QVUPDATE_DRIVE_C", link.c_str());
  EXPECT_FALSE(plat::CreateDir("C:\\early"));
  ASSERT_EQ(mkdir(real.c_str(), 0777), 0);
  ASSERT_EQ(chdir(real.c_str()), 0);
  EXPECT_EQ(CurrentDir(), "C:\\");
  EXPECT_TRUE(plat::CreateDir("C:\\later"));
  EXPECT_TRUE(Exists(real + "/later"));
  EXPECT_FALSE(plat::RemoveDir("C:\\"));
  EXPECT_FALSE(plat::RemoveDir(ZPath(real).c_str()));
}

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

  // Relative to the current folder, too.
  ASSERT_EQ(chdir(d.c_str()), 0);
  EXPECT_EQ(List("*.*"), expected);
  EXPECT_EQ(List("sub\\*.*").size(), 2u);  // "." and ".." only
  // Both are the listed folder itself, as its own stat gives them.
  const std::map<std::string, uint32_t> dots = {
      {".", plat::kAttrDirectory | plat::kAttrReadOnly},
      {"..", plat::kAttrDirectory | plat::kAttrReadOnly}};
  EXPECT_EQ(List("rosub\\*.*"), dots);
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

// Each file holds its own host path below drive C:, so what a query opened
// shows which entry it resolved to.
TEST_F(PlatformPosixTest, NamesResolveWithoutRegardToCase) {
  const char* folders[] = {"dir1", "dir1/DIR2", "Data", "Mixed"};
  for (const char* f : folders)
    ASSERT_EQ(mkdir((driveC_ + "/" + f).c_str(), 0777), 0) << f;
  const char* files[] = {"TWIN",           "Twin",      "twin",
                         "dir1/DIR2/file", "DATA",      "Data/inner.txt",
                         "Mixed/Case.Id",  "VERSION.ID"};
  for (const char* f : files) WriteFile(driveC_ + "/" + f, f);
  struct Case {
    const char* query;
    const char* opens;  // null: nothing opens
  };
  const Case cases[] = {
      {"C:\\Twin", "Twin"},  // an exact spelling wins over its twins
      {"C:\\twin", "twin"},
      {"C:\\tWIN", "TWIN"},  // no exact one: the lowest in byte order
      {"C:\\version.id", "VERSION.ID"},
      {"c:\\DIR1\\dir2\\FILE", "dir1/DIR2/file"},
      {"C:\\mixed\\CASE.ID", "Mixed/Case.Id"},
      // "DATA" is a file, so only the folder "Data" can hold inner.txt.
      {"C:\\data\\INNER.TXT", "Data/inner.txt"},
      {"C:\\DATA", "DATA"},
      {"C:\\nope\\file", nullptr},  // a missing middle component
      {"C:\\dir1\\nope\\file", nullptr},
      {"C:\\dir1\\dir2\\file\\more", nullptr},  // a file is no folder
      {"C:\\dir1", nullptr},                    // a folder is no file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    plat::File* file = plat::OpenForRead(c.query);
    if (c.opens == nullptr) {
      EXPECT_EQ(file, nullptr);
      if (file != nullptr) plat::CloseFile(file);
      continue;
    }
    ASSERT_NE(file, nullptr);
    char buffer[64] = {};
    EXPECT_GT(plat::ReadFrom(file, buffer, sizeof buffer - 1), 0);
    plat::CloseFile(file);
    EXPECT_STREQ(buffer, c.opens);
  }
  // Relative paths resolve the same way from a folder reached in any case,
  // which keeps the spelling it was set with, as on Windows.
  ASSERT_TRUE(plat::SetCurrentDir("C:\\DATA\\"));
  EXPECT_EQ(CurrentDir(), "C:\\DATA");
  plat::File* file = plat::OpenForRead("..\\mixed\\case.id");
  EXPECT_NE(file, nullptr);
  if (file != nullptr) plat::CloseFile(file);
}

// Every operation finds an existing entry in any case, and an entry it
// makes keeps the case it was given.
TEST_F(PlatformPosixTest, EveryOperationMatchesNamesInAnyCase) {
  ASSERT_EQ(mkdir((driveC_ + "/qvtemp").c_str(), 0777), 0);
  EXPECT_FALSE(plat::CreateDir("C:\\QVTEMP"));
  WriteFile(driveC_ + "/Blocker", "x");
  EXPECT_FALSE(plat::CreateDir("C:\\BLOCKER"));
  EXPECT_TRUE(plat::CreateDir("C:\\QVTEMP\\New"));
  EXPECT_TRUE(Exists(driveC_ + "/qvtemp/New"));

  WriteFile(zDir_ + "/src", "fresh");
  WriteFile(driveC_ + "/qvtemp/readme.txt", "old");
  EXPECT_TRUE(plat::CopyFileOver(ZPath(zDir_ + "/SRC").c_str(),
                                 "C:\\QVTEMP\\README.TXT"));
  EXPECT_EQ(ReadFile(driveC_ + "/qvtemp/readme.txt"), "fresh");
  EXPECT_FALSE(Exists(driveC_ + "/qvtemp/README.TXT"));
  EXPECT_TRUE(
      plat::CopyFileOver(ZPath(zDir_ + "/src").c_str(), "C:\\qvtemp\\Made.Id"));
  EXPECT_EQ(ReadFile(driveC_ + "/qvtemp/Made.Id"), "fresh");

  std::map<std::string, uint32_t> listed = List("c:\\QvTemp\\*.*");
  EXPECT_EQ(listed.count("readme.txt"), 1u);
  EXPECT_EQ(listed.count("Made.Id"), 1u);

  ASSERT_EQ(chmod((driveC_ + "/qvtemp/readme.txt").c_str(), 0444), 0);
  EXPECT_FALSE(plat::DeleteFilePath("C:\\QVTEMP\\README.TXT"));
  plat::SetNormalAttribute("C:\\QVTEMP\\Readme.Txt");
  EXPECT_TRUE(plat::DeleteFilePath("C:\\QVTEMP\\README.TXT"));
  EXPECT_FALSE(Exists(driveC_ + "/qvtemp/readme.txt"));
  EXPECT_TRUE(plat::RemoveDir("C:\\QVTEMP\\NEW"));
  EXPECT_FALSE(Exists(driveC_ + "/qvtemp/New"));

  ASSERT_EQ(mkdir((driveC_ + "/qvlog").c_str(), 0777), 0);
  WriteFile(driveC_ + "/qvlog/qv.log", "first ");
  plat::File* log = plat::OpenForAppend("C:\\QVLOG\\QV.log");
  ASSERT_NE(log, nullptr);
  EXPECT_TRUE(plat::AppendTo(log, "second", 6));
  plat::CloseFile(log);
  EXPECT_EQ(ReadFile(driveC_ + "/qvlog/qv.log"), "first second");
  EXPECT_FALSE(Exists(driveC_ + "/qvlog/QV.log"));

  EXPECT_TRUE(plat::SetCurrentDir("C:\\QVLOG"));
  EXPECT_EQ(CurrentDir(), "C:\\QVLOG");
  uint32_t sectors = 0, bytes = 0, freeClusters = 0, total = 0;
  EXPECT_TRUE(plat::GetDiskFree("C:\\QVLOG\\", &sectors, &bytes, &freeClusters,
                                &total));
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
    EXPECT_FALSE(plat::CopyFileOver(path.c_str(), "C:\\copy"));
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

TEST_F(PlatformPosixTest, TickCountMeasuresSleeps) {
  uint32_t start = plat::GetTickCountNow();
  plat::SleepFor(50);
  uint32_t elapsed = plat::GetTickCountNow() - start;
  EXPECT_GE(elapsed, 50u);
  EXPECT_LT(elapsed, 5000u);
}

TEST_F(PlatformPosixTest, CopyFileOverCopiesAndReplaces) {
  std::string big;
  for (int i = 0; big.size() < 300000; ++i) big += std::to_string(i) + ",";
  WriteFile(zDir_ + "/big", big);
  EXPECT_TRUE(plat::CopyFileOver(ZPath(zDir_ + "/big").c_str(), "C:\\big"));
  EXPECT_EQ(ReadFile(driveC_ + "/big"), big);

  WriteFile(zDir_ + "/small", "new");
  EXPECT_TRUE(plat::CopyFileOver(ZPath(zDir_ + "/small").c_str(), "C:\\big"));
  EXPECT_EQ(ReadFile(driveC_ + "/big"), "new");

  // Onto itself the file must survive whole.
  EXPECT_FALSE(plat::CopyFileOver("C:\\big", ZPath(driveC_ + "/big").c_str()));
  EXPECT_EQ(ReadFile(driveC_ + "/big"), "new");
}

TEST_F(PlatformPosixTest, CopyFileOverHonoursReadOnlyMarks) {
  WriteFile(zDir_ + "/src", "source");
  WriteFile(driveC_ + "/ro", "kept");
  ASSERT_EQ(chmod((driveC_ + "/ro").c_str(), 0444), 0);
  EXPECT_FALSE(plat::CopyFileOver(ZPath(zDir_ + "/src").c_str(), "C:\\ro"));
  EXPECT_EQ(ReadFile(driveC_ + "/ro"), "kept");

  // A read-only source gives a read-only copy, until its mark is cleared.
  ASSERT_EQ(chmod((zDir_ + "/src").c_str(), 0444), 0);
  EXPECT_TRUE(plat::CopyFileOver(ZPath(zDir_ + "/src").c_str(), "C:\\copy"));
  EXPECT_EQ(ReadFile(driveC_ + "/copy"), "source");
  EXPECT_EQ(ModeOf(driveC_ + "/copy") & S_IWUSR, 0u);
  plat::SetNormalAttribute("C:\\copy");
  EXPECT_NE(ModeOf(driveC_ + "/copy") & S_IWUSR, 0u);
  // Over an existing writable file, too.
  EXPECT_TRUE(plat::CopyFileOver(ZPath(zDir_ + "/src").c_str(), "C:\\copy"));
  EXPECT_EQ(ModeOf(driveC_ + "/copy") & S_IWUSR, 0u);
  plat::SetNormalAttribute("C:\\copy");
  EXPECT_TRUE(plat::DeleteFilePath("C:\\copy"));
}

// A new copy has the source's mode whatever the umask takes away, and its
// write time; an empty source gives an empty copy. The same in a folder the
// stand-in made itself, whose own mode tells what the umask takes.
TEST_F(PlatformPosixTest, CopyFileOverKeepsModeAndWriteTime) {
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
    };
    const Case cases[] = {
        {"shared", "for everyone", 0666},
        {"private", "x", 0600},
        {"empty", "", 0644},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::string from = zDir_ + "/" + c.name;
      WriteFile(from, c.content);
      ASSERT_EQ(chmod(from.c_str(), c.mode), 0);
      struct timespec times[2] = {{1000000000, 0}, {1234567890, 500}};
      ASSERT_EQ(utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
      std::string to = std::string("C:\\") + folder + c.name;
      EXPECT_TRUE(plat::CopyFileOver(ZPath(from).c_str(), to.c_str()));
      std::string copy =
          driveC_ + "/" + (folder[0] != '\0' ? "made/" : "") + c.name;
      EXPECT_EQ(ReadFile(copy), c.content);
      EXPECT_EQ(ModeOf(copy), c.mode);
      struct stat st;
      ASSERT_EQ(stat(copy.c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
      EXPECT_EQ(st.st_mtim.tv_nsec, 500);
    }
  }
}

TEST_F(PlatformPosixTest, CopyFileOverNeedsARegularSource) {
  ASSERT_EQ(symlink("missing", (zDir_ + "/dangling").c_str()), 0);
  ASSERT_EQ(mkdir((zDir_ + "/dir").c_str(), 0777), 0);
  const char* sources[] = {"dangling", "missing", "dir"};
  for (const char* name : sources) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(
        plat::CopyFileOver(ZPath(zDir_ + "/" + name).c_str(), "C:\\copy"));
    EXPECT_FALSE(Exists(driveC_ + "/copy"));
  }
  // A link to a file copies its target's content.
  WriteFile(zDir_ + "/target", "through");
  ASSERT_EQ(symlink("target", (zDir_ + "/link").c_str()), 0);
  EXPECT_TRUE(plat::CopyFileOver(ZPath(zDir_ + "/link").c_str(), "C:\\copy"));
  EXPECT_EQ(ReadFile(driveC_ + "/copy"), "through");
  // The destination must not be a folder.
  EXPECT_FALSE(plat::CopyFileOver("C:\\copy", ZPath(zDir_ + "/dir").c_str()));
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
  ASSERT_TRUE(
      plat::GetDiskFree("C:\\", &perCluster, &sector, &freeClusters, &total));
  struct statvfs fs;
  ASSERT_EQ(statvfs(driveC_.c_str(), &fs), 0);
  EXPECT_EQ(static_cast<uint64_t>(perCluster) * sector, fs.f_frsize);
  EXPECT_LE(sector, 512u);
  EXPECT_GT(total, 0u);
  if (fs.f_bavail <= UINT32_MAX) {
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

TEST(PlatformPosixVersionTest, ReportsTheSystemNamedByWine) {
  struct Case {
    const char* name;  // null: unset
    uint32_t platformId, major, minor;
  };
  const Case cases[] = {
      {"nt40", 2, 4, 0},  {"win2k", 2, 5, 0},  {"winxp", 2, 5, 1},
      {"win95", 1, 4, 0}, {"win98", 1, 4, 10}, {"winme", 1, 4, 90},
      {"NT40", 2, 4, 0},  {nullptr, 2, 10, 0}, {"win31", 2, 10, 0},
      {"", 2, 10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(unset)");
    ScopedEnv env("QVUPDATE_WINVER", c.name);
    plat::VersionInfo info = {};
    ASSERT_TRUE(plat::QueryVersion(&info));
    EXPECT_EQ(info.platformId, c.platformId);
    EXPECT_EQ(info.majorVersion, c.major);
    EXPECT_EQ(info.minorVersion, c.minor);
  }
}

TEST(PlatformPosixEnvTest, NamesMatchWithoutRegardToCase) {
  ScopedEnv var("QvTest_Variable", "value");
  char buffer[16] = {};
  EXPECT_EQ(plat::GetEnvVar("QVTEST_VARIABLE", buffer, sizeof buffer), 5u);
  EXPECT_STREQ(buffer, "value");
  EXPECT_EQ(plat::GetEnvVar("qvtest_variable", buffer, 5), 6u);
  EXPECT_EQ(plat::GetEnvVar("QVTEST_VARIABL", buffer, sizeof buffer), 0u);
  ScopedEnv empty("QvTest_Empty", "");
  EXPECT_EQ(plat::GetEnvVar("QVTEST_EMPTY", buffer, sizeof buffer), 0u);
}

TEST(PlatformPosixEnvTest, SystemDriveDefaultsToC) {
  ScopedEnv cleared(ScopedEnv::AnyCase{}, "systemdrive");
  char buffer[16] = {};
  EXPECT_EQ(plat::GetEnvVar("systemdrive", buffer, sizeof buffer), 2u);
  EXPECT_STREQ(buffer, "C:");
  EXPECT_EQ(plat::GetEnvVar("SYSTEMDRIVE", buffer, 2), 3u);
  {
    ScopedEnv set("SystemDrive", "Z:");
    EXPECT_EQ(plat::GetEnvVar("systemdrive", buffer, sizeof buffer), 2u);
    EXPECT_STREQ(buffer, "Z:");
  }
  {
    ScopedEnv set("SYSTEMDRIVE", "");
    EXPECT_EQ(plat::GetEnvVar("systemdrive", buffer, sizeof buffer), 0u);
  }
}

uint32_t RunLine(const std::string& command) {
  return plat::RunProcess(command.c_str());
}

TEST_F(PlatformPosixTest, RunProcessReturnsTheExitStatus) {
  struct Case {
    const char* command;
    uint32_t status;
  };
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 7", 7},
      {"exit 255", 255},
      {"true", 0},  // the search path still serves
      {"qvupdate_no_such_command_x -d -f", 127},
      // Ended by a signal: 128 + its number, as a shell reports it.
      {"kill -9 $$", 137},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(RunLine(c.command), c.status);
  }
}

TEST_F(PlatformPosixTest, RunProcessFindsProgramsInTheCurrentFolderFirst) {
  ASSERT_EQ(chdir(zDir_.c_str()), 0);
  WriteFile(zDir_ + "/setup.exe",
            "#!/bin/sh\n[ \"$1 $2 $3 $4\" = '-d adpu160m -f ' ] || exit 1\n"
            "[ -f here.txt ] || exit 2\nexit 42\n");
  ASSERT_EQ(chmod((zDir_ + "/setup.exe").c_str(), 0755), 0);
  WriteFile(zDir_ + "/here.txt", "");
  EXPECT_EQ(RunLine("setup.exe -d adpu160m -f"), 42u);
  // A file here named like a program on the search path wins, as with cmd.
  WriteFile(zDir_ + "/true", "#!/bin/sh\nexit 9\n");
  ASSERT_EQ(chmod((zDir_ + "/true").c_str(), 0755), 0);
  EXPECT_EQ(RunLine("true"), 9u);
  // Elsewhere the same name is not found.
  ASSERT_EQ(chdir(driveC_.c_str()), 0);
  EXPECT_EQ(RunLine("setup.exe -d adpu160m -f"), 127u);
}

// Windows passes at most 247 characters to cmd and starts nothing for a
// longer command.
TEST_F(PlatformPosixTest, RunProcessRefusesCommandsTooLongForCmd) {
  ASSERT_EQ(chdir(zDir_.c_str()), 0);
  std::string longest = "touch ran; exit 3 #";
  longest.resize(247, 'x');
  EXPECT_EQ(RunLine(longest), 3u);
  EXPECT_TRUE(Exists(zDir_ + "/ran"));
  ASSERT_EQ(unlink((zDir_ + "/ran").c_str()), 0);
  EXPECT_EQ(RunLine(longest + "x"), plat::kErrorBadLength);
  EXPECT_FALSE(Exists(zDir_ + "/ran"));
}

// A folder the stand-in made is known name by name: names it made there in
// another case are still in the way, and a program it runs may add any, so
// that knowledge ends with the run.
TEST_F(PlatformPosixTest, FoldersMadeHereStillMatchNamesInAnyCase) {
  WriteFile(zDir_ + "/one", "one");
  WriteFile(zDir_ + "/two", "two");
  ASSERT_TRUE(plat::CreateDir("C:\\Made"));
  EXPECT_TRUE(
      plat::CopyFileOver(ZPath(zDir_ + "/one").c_str(), "C:\\Made\\Readme"));
  EXPECT_TRUE(
      plat::CopyFileOver(ZPath(zDir_ + "/two").c_str(), "C:\\MADE\\README"));
  EXPECT_EQ(ReadFile(driveC_ + "/Made/Readme"), "two");
  EXPECT_FALSE(Exists(driveC_ + "/Made/README"));
  ASSERT_TRUE(plat::CreateDir("C:\\Made\\Sub"));
  EXPECT_FALSE(plat::CreateDir("C:\\Made\\SUB"));
  plat::File* log = plat::OpenForAppend("C:\\Made\\qv.log");
  ASSERT_NE(log, nullptr);
  plat::CloseFile(log);
  EXPECT_TRUE(
      plat::CopyFileOver(ZPath(zDir_ + "/one").c_str(), "C:\\Made\\QV.LOG"));
  EXPECT_EQ(ReadFile(driveC_ + "/Made/qv.log"), "one");

  ASSERT_EQ(chdir((driveC_ + "/Made").c_str()), 0);
  EXPECT_EQ(RunLine("echo x > Added; mkdir Folder"), 0u);
  EXPECT_TRUE(
      plat::CopyFileOver(ZPath(zDir_ + "/two").c_str(), "C:\\Made\\ADDED"));
  EXPECT_EQ(ReadFile(driveC_ + "/Made/Added"), "two");
  EXPECT_FALSE(Exists(driveC_ + "/Made/ADDED"));
  EXPECT_FALSE(plat::CreateDir("C:\\Made\\FOLDER"));
  // Gone and made again by someone else, it is not the folder it was.
  ASSERT_TRUE(plat::CreateDir("C:\\Again"));
  ASSERT_EQ(rmdir((driveC_ + "/Again").c_str()), 0);
  ASSERT_EQ(mkdir((driveC_ + "/Again").c_str(), 0777), 0);
  EXPECT_TRUE(
      plat::CopyFileOver(ZPath(zDir_ + "/one").c_str(), "C:\\Again\\f"));
  EXPECT_EQ(ReadFile(driveC_ + "/Again/f"), "one");
}

// QVUPDATE_CODEPAGE=932: names are read as code page 932, where 0x83 0x41
// and 0x83 0x61 are two katakana that differ, not one letter in two cases,
// and a folder may end in 0x95 0x5C (表).
TEST_F(PlatformPosixTest, NamesInCodePage932) {
  const std::string katakana = "\x83\x41";  // as made
  const std::string otherOne = "\x83\x61";  // its trail byte in lower case
  for (const char* codePage : {"932", "1252"}) {
    SCOPED_TRACE(codePage);
    ScopedEnv page("QVUPDATE_CODEPAGE", codePage);
    const bool dbcs = std::string(codePage) == "932";
    std::string made = std::string("C:\\Made") + codePage;
    ASSERT_TRUE(plat::CreateDir(made.c_str()));
    ASSERT_TRUE(plat::CreateDir((made + "\\" + katakana).c_str()));
    // A folder this run made, and one made by someone else.
    EXPECT_EQ(plat::CreateDir((made + "\\" + otherOne).c_str()), dbcs);
    WriteFile(driveC_ + "/v" + codePage + katakana + ".id", "v");
    plat::File* file = plat::OpenForRead(
        (std::string("C:\\V") + codePage + otherOne + ".ID").c_str());
    EXPECT_EQ(file != nullptr, !dbcs);
    plat::CloseFile(file);
    file = plat::OpenForRead(
        (std::string("C:\\V") + codePage + katakana + ".ID").c_str());
    EXPECT_NE(file, nullptr);
    plat::CloseFile(file);
  }

  ScopedEnv page("QVUPDATE_CODEPAGE", "932");
  const std::string folder = driveC_ + "/pkg\x95\x5C";
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  WriteFile(folder + "/f.txt", "f");
  ASSERT_TRUE(plat::SetCurrentDir("C:\\PKG\x95\x5C"));
  char current[plat::kMaxPath] = {};
  EXPECT_GT(plat::GetCurrentDir(sizeof current, current), 0u);
  // The spelling it was set with, its last byte a trail byte.
  EXPECT_STREQ(current, "C:\\PKG\x95\x5C");
  EXPECT_EQ(List("C:\\pkg\x95\x5C\\*.*").count("f.txt"), 1u);
  EXPECT_EQ(plat::AnsiCodePage(), 932u);
  ScopedEnv unset("QVUPDATE_CODEPAGE", nullptr);
  EXPECT_EQ(plat::AnsiCodePage(), 1252u);
  ScopedEnv junk("QVUPDATE_CODEPAGE", "932x");
  EXPECT_EQ(plat::AnsiCodePage(), 1252u);
}

// What a listing read is never what decides: the file is changed after its
// listing returned it and before the call that acts on it, as another
// process may, and the call sees the change.
TEST_F(PlatformPosixTest, CallsAfterAListingSeeTheEntryAsItIsNow) {
  struct Case {
    const char* what;
    std::function<void(const std::string& host)> change;
    std::function<void(const std::string& windows)> check;
  };
  const Case cases[] = {
      {"grown: copied to the end of its data",
       [](const std::string& host) {
         WriteFile(host, std::string(70000, 'g'));
       },
       [&](const std::string& windows) {
         EXPECT_TRUE(plat::CopyFileOver(windows.c_str(), "C:\\copy"));
         // Sizes only: a failure would print the whole content.
         std::string copy = ReadFile(driveC_ + "/copy");
         EXPECT_EQ(copy.size(), 70000u);
         EXPECT_EQ(copy.find_first_not_of('g'), std::string::npos);
       }},
      {"made read-only: not deleted",
       [](const std::string& host) { ASSERT_EQ(chmod(host.c_str(), 0444), 0); },
       [&](const std::string& windows) {
         EXPECT_FALSE(plat::DeleteFilePath(windows.c_str()));
       }},
      {"made read-only: the copy is read-only",
       [](const std::string& host) { ASSERT_EQ(chmod(host.c_str(), 0444), 0); },
       [&](const std::string& windows) {
         EXPECT_TRUE(plat::CopyFileOver(windows.c_str(), "C:\\copy"));
         EXPECT_EQ(ModeOf(driveC_ + "/copy"), 0444u);
       }},
      {"replaced by a folder: not deleted",
       [](const std::string& host) {
         ASSERT_EQ(unlink(host.c_str()), 0);
         ASSERT_EQ(mkdir(host.c_str(), 0777), 0);
       },
       [&](const std::string& windows) {
         EXPECT_FALSE(plat::DeleteFilePath(windows.c_str()));
       }},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string folder = zDir_ + "/listed" + std::to_string(number++);
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    WriteFile(folder + "/entry", "short");
    plat::FindData entry;
    uint32_t error = 0;
    plat::Listing* listing =
        plat::FindFirst((ZPath(folder) + "\\*.*").c_str(), &entry, &error);
    ASSERT_NE(listing, nullptr);
    while (std::strcmp(entry.name, "entry") != 0)
      ASSERT_TRUE(plat::FindNext(listing, &entry, &error));
    c.change(folder + "/entry");
    c.check(ZPath(folder + "/entry"));
    plat::FindEnd(listing);
    EXPECT_TRUE(Exists(folder + "/entry"));
    if (Exists(driveC_ + "/copy")) {
      ASSERT_EQ(chmod((driveC_ + "/copy").c_str(), 0644), 0);
      ASSERT_EQ(unlink((driveC_ + "/copy").c_str()), 0);
    }
  }
}

// Heap in use, mapped blocks included.
size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The names the stand-in remembers in a folder it made are bounded however
// many it makes there, and a name made in any case is still found.
TEST_F(PlatformPosixTest, MemoryStaysFlatInOneBigFolder) {
  WriteFile(zDir_ + "/empty", "");
  WriteFile(zDir_ + "/other", "other");
  const std::string empty = ZPath(zDir_ + "/empty");
  ASSERT_TRUE(plat::CreateDir("C:\\big"));
  auto fill = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      std::string name = "C:\\big\\f" + std::to_string(i) + ".dat";
      ASSERT_TRUE(plat::CopyFileOver(empty.c_str(), name.c_str()));
    }
  };
  fill(0, 10000);
  const size_t at10000 = HeapInUse();
  fill(10000, 40000);
  EXPECT_LE(HeapInUse(), at10000 + 16384)
      << "from " << at10000 << " bytes at 10,000 names";
  // Still one entry a name in any case.
  EXPECT_TRUE(
      plat::CopyFileOver(ZPath(zDir_ + "/other").c_str(), "C:\\BIG\\F123.DAT"));
  EXPECT_EQ(ReadFile(driveC_ + "/big/f123.dat"), "other");
  EXPECT_FALSE(plat::CreateDir("C:\\big\\F39999.DAT"));
  EXPECT_TRUE(plat::CreateDir("C:\\big\\F40000.DAT"));
  size_t entries = 0;
  for (DIR* dir = opendir((driveC_ + "/big").c_str()); dir != nullptr;) {
    struct dirent* d = readdir(dir);
    if (d == nullptr) {
      closedir(dir);
      break;
    }
    if (d->d_name[0] != '.') ++entries;
  }
  EXPECT_EQ(entries, 40001u);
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

// Whatever the dispositions this process inherited, the status is read and
// the child starts with SIGCHLD and SIGPIPE at their defaults.
TEST_F(PlatformPosixTest, RunProcessSeesStatusWhateverSignalsAreIgnored) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction savedChild, savedPipe;
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &savedChild), 0);
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &savedPipe), 0);
  EXPECT_EQ(RunLine("exit 7"), 7u);
  EXPECT_EQ(RunLine("exit 0"), 0u);
  // SIGPIPE (bit 12) and SIGCHLD (bit 16) are not in the child's ignored set.
  EXPECT_EQ(RunLine("m=0x$(sed -n 's/^SigIgn:[[:space:]]*//p' "
                    "/proc/$$/status); exit $(((m & 0x11000) != 0))"),
            0u);
  struct sigaction now = {};
  sigaction(SIGCHLD, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);  // given back as it was
  sigaction(SIGCHLD, &savedChild, nullptr);
  sigaction(SIGPIPE, &savedPipe, nullptr);
}

TEST_F(PlatformPosixTest, RunProcessFindsTheInstallerInAnyCase) {
  ASSERT_EQ(chdir(zDir_.c_str()), 0);
  WriteFile(zDir_ + "/SETUP.EXE", "#!/bin/sh\nexit 42\n");
  ASSERT_EQ(chmod((zDir_ + "/SETUP.EXE").c_str(), 0755), 0);
  EXPECT_EQ(RunLine("setup.exe -d adpu160m -f"), 42u);
  // A folder of that name is not a program.
  ASSERT_EQ(unlink((zDir_ + "/SETUP.EXE").c_str()), 0);
  ASSERT_EQ(mkdir((zDir_ + "/Setup.exe").c_str(), 0777), 0);
  EXPECT_EQ(RunLine("setup.exe -d adpu160m -f"), 127u);
}

TEST(PlatformPosixOutputTest, WriteStdoutWritesTheBytesAsTheyAre) {
  StdoutCapture capture;
  plat::WriteStdout("line\r\n\0x", 8);
  EXPECT_EQ(capture.Finish(), std::string("line\r\n\0x", 8));
}

}  // namespace

namespace {

// Output nobody reads: the write fails and the process goes on.
TEST(PlatformPosixOutputTest, WriteStdoutToAPipeWithoutReaderGoesOn) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  close(pipeFds[0]);
  fflush(stdout);
  int saved = dup(1);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(dup2(pipeFds[1], 1), 1);
  plat::WriteStdout("lost\r\n", 6);
  dup2(saved, 1);
  close(saved);
  close(pipeFds[1]);
  SUCCEED() << "still running";
}

}  // namespace
