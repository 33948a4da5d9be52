// What the POSIX backend remembers between calls, on real folders: it never
// decides a result, and it stays bounded.
#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "posix_test_fixture.h"
#include "test_support.h"

namespace {

using posixtest::ModeOf;
using posixtest::PlatformPosixTest;
using posixtest::RunLine;
using posixtest::ZPath;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::WriteFile;

// The memo of a folder's names: names made there in another case are still
// in the way of a copy, and so are names a program it runs adds, or a
// folder removed and made again by someone else holds.
TEST_F(PlatformPosixTest, FoldersMadeHereStillMatchNamesInAnyCase) {
  WriteFile(zDir_ + "/one", "one");
  WriteFile(zDir_ + "/two", "two");
  ASSERT_TRUE(plat::CreateDir("C:\\Made"));
  EXPECT_TRUE(
      plat::CopyToNewFile(ZPath(zDir_ + "/one").c_str(), "C:\\Made\\Readme"));
  EXPECT_FALSE(
      plat::CopyToNewFile(ZPath(zDir_ + "/two").c_str(), "C:\\MADE\\README"));
  EXPECT_EQ(plat::LastErrorCode(), plat::kErrorFileExists);
  EXPECT_EQ(ReadFile(driveC_ + "/Made/Readme"), "one");
  EXPECT_FALSE(Exists(driveC_ + "/Made/README"));
  ASSERT_TRUE(plat::CreateDir("C:\\Made\\Sub"));
  EXPECT_FALSE(plat::CreateDir("C:\\Made\\SUB"));
  plat::File* log = plat::OpenForAppend("C:\\Made\\qv.log");
  ASSERT_NE(log, nullptr);
  plat::CloseFile(log);
  EXPECT_FALSE(
      plat::CopyToNewFile(ZPath(zDir_ + "/one").c_str(), "C:\\Made\\QV.LOG"));
  EXPECT_EQ(ReadFile(driveC_ + "/Made/qv.log"), "");

  ASSERT_EQ(chdir((driveC_ + "/Made").c_str()), 0);
  EXPECT_EQ(RunLine("echo x > Added; mkdir Folder"), 0u);
  EXPECT_FALSE(
      plat::CopyToNewFile(ZPath(zDir_ + "/two").c_str(), "C:\\Made\\ADDED"));
  EXPECT_EQ(ReadFile(driveC_ + "/Made/Added"), "x\n");
  EXPECT_FALSE(Exists(driveC_ + "/Made/ADDED"));
  EXPECT_FALSE(plat::CreateDir("C:\\Made\\FOLDER"));
  // Gone and made again by someone else, it is not the folder it was.
  ASSERT_TRUE(plat::CreateDir("C:\\Again"));
  ASSERT_EQ(rmdir((driveC_ + "/Again").c_str()), 0);
  ASSERT_EQ(mkdir((driveC_ + "/Again").c_str(), 0777), 0);
  EXPECT_TRUE(
      plat::CopyToNewFile(ZPath(zDir_ + "/one").c_str(), "C:\\Again\\f"));
  EXPECT_EQ(ReadFile(driveC_ + "/Again/f"), "one");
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
         EXPECT_TRUE(plat::CopyToNewFile(windows.c_str(), "C:\\copy"));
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
         EXPECT_TRUE(plat::CopyToNewFile(windows.c_str(), "C:\\copy"));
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
      {"replaced by a pipe: not copied, and nothing waits on it",
       [](const std::string& host) {
         ASSERT_EQ(unlink(host.c_str()), 0);
         ASSERT_EQ(mkfifo(host.c_str(), 0666), 0);
       },
       [&](const std::string& windows) {
         EXPECT_FALSE(plat::CopyToNewFile(windows.c_str(), "C:\\copy"));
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

// Heap in use, mapped blocks included; 0 where the allocator keeps no
// count (the sanitizers' own).
size_t HeapInUse() {
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// What the stand-in remembers of folders: a few bytes a name of the one
// folder it is filling however many names that gets, flat over any number
// of folders. A name made in any case is still found after the memo has
// grown.
TEST_F(PlatformPosixTest, MemoryGrowsWithOneFolderOnly) {
  WriteFile(zDir_ + "/empty", "");
  WriteFile(zDir_ + "/other", "other");
  const std::string empty = ZPath(zDir_ + "/empty");
  auto fill = [&](const std::string& folder, int from, int to) {
    for (int i = from; i < to; ++i) {
      std::string name = folder + "\\f" + std::to_string(i) + ".dat";
      ASSERT_TRUE(plat::CopyToNewFile(empty.c_str(), name.c_str()));
    }
  };
  // Spread: 12 folders of 1,000 names each.
  size_t atSix = 0;
  for (int i = 0; i < 12; ++i) {
    std::string folder = "C:\\spread" + std::to_string(i);
    ASSERT_TRUE(plat::CreateDir(folder.c_str()));
    fill(folder, 0, 1000);
    if (i == 5) atSix = HeapInUse();
  }
  EXPECT_LE(HeapInUse(), atSix + 8192) << "from " << atSix << " at 6 folders";

  ASSERT_TRUE(plat::CreateDir("C:\\big"));
  fill("C:\\big", 0, 10000);
  const size_t at10000 = HeapInUse();
  fill("C:\\big", 10000, 40000);
  const size_t at40000 = HeapInUse();
  EXPECT_LE(at40000, at10000 + 30000 * 16)
      << "from " << at10000 << " bytes at 10,000 names";
  EXPECT_FALSE(plat::CopyToNewFile(ZPath(zDir_ + "/other").c_str(),
                                   "C:\\big\\F123.DAT"));
  EXPECT_EQ(plat::LastErrorCode(), plat::kErrorFileExists);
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

  // The next folder filled takes the big one's place.
  ASSERT_TRUE(plat::CreateDir("C:\\next"));
  fill("C:\\next", 0, 8000);
  if (at40000 != 0) {
    EXPECT_LT(HeapInUse(), at40000);
  }
}

// The settings read again are a new run: what was learnt of the folders
// under the old ones is forgotten. Names made under code page 932 were
// remembered as two-byte characters; under 1252 the same bytes are a
// letter in two cases.
TEST_F(PlatformPosixTest, SettingsReadAgainForgetWhatWasLearnt) {
  {
    ScopedEnv page("QVUPDATE_CODEPAGE", "932");
    ASSERT_TRUE(plat::CreateDir("C:\\Made"));
    ASSERT_TRUE(plat::CreateDir("C:\\Made\\\x83\x41"));
  }
  EXPECT_FALSE(plat::CreateDir("C:\\Made\\\x83\x61"));
  EXPECT_FALSE(Exists(driveC_ + "/Made/\x83\x61"));
}

}  // namespace
