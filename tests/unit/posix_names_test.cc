// The POSIX backend's names on real folders: paths with their drive, drive
// C's folder, and names in any case.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/platform.h"
#include "posix_test_fixture.h"
#include "test_support.h"

namespace {

using posixtest::List;
using posixtest::PlatformPosixTest;
using posixtest::ZPath;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::WriteFile;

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

// The current folder's spelling holds for the drive mapping it was set
// under: once drive C: names another folder, the folder set as C:\SUB is
// on drive Z:, and reads so.
TEST_F(PlatformPosixTest, CurrentDirFollowsTheDriveMapping) {
  std::string other = root_ + "/other_c";
  ASSERT_EQ(mkdir(other.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((driveC_ + "/SUB").c_str(), 0777), 0);
  ASSERT_TRUE(plat::SetCurrentDir("C:\\SUB"));
  EXPECT_EQ(CurrentDir(), "C:\\SUB");
  {
    ScopedEnv moved("QVUPDATE_DRIVE_C", other.c_str());
    EXPECT_EQ(CurrentDir(), ZPath(driveC_ + "/SUB"));
  }
  EXPECT_EQ(CurrentDir(), "C:\\SUB");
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
  EXPECT_FALSE(plat::CopyToNewFile(ZPath(zDir_ + "/SRC").c_str(),
                                   "C:\\QVTEMP\\README.TXT"));
  EXPECT_EQ(plat::LastErrorCode(), plat::kErrorFileExists);
  EXPECT_EQ(ReadFile(driveC_ + "/qvtemp/readme.txt"), "old");
  EXPECT_FALSE(Exists(driveC_ + "/qvtemp/README.TXT"));
  EXPECT_TRUE(plat::CopyToNewFile(ZPath(zDir_ + "/src").c_str(),
                                  "C:\\qvtemp\\Made.Id"));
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
  // A file whose name ends with such a character is a file, not a folder
  // name: it is copied, found in the way of a second copy, and deleted.
  EXPECT_TRUE(plat::CopyToNewFile("C:\\pkg\x95\x5C\\f.txt",
                                  "C:\\pkg\x95\x5C\\a\x95\x5C"));
  EXPECT_FALSE(plat::CopyToNewFile("C:\\pkg\x95\x5C\\f.txt",
                                   "C:\\pkg\x95\x5C\\a\x95\x5C"));
  EXPECT_EQ(plat::LastErrorCode(), plat::kErrorFileExists);
  EXPECT_TRUE(plat::DeleteFilePath("C:\\pkg\x95\x5C\\a\x95\x5C"));
  EXPECT_EQ(plat::AnsiCodePage(), 932u);
  ScopedEnv unset("QVUPDATE_CODEPAGE", nullptr);
  EXPECT_EQ(plat::AnsiCodePage(), 1252u);
  ScopedEnv junk("QVUPDATE_CODEPAGE", "932x");
  EXPECT_EQ(plat::AnsiCodePage(), 1252u);
}

// Names as Windows reads them, in every call the program makes: the last
// name loses its trailing dots and spaces, a name on the way one trailing
// dot; a wildcard anywhere is an invalid name, and a DOS device name at the
// end is a device the stand-in lacks, never a host file. What Wine gives.
TEST_F(PlatformPosixTest, NamesAreReadAsWindowsReadsThem) {
  const std::string d = zDir_;
  ASSERT_EQ(mkdir((d + "/sub").c_str(), 0777), 0);
  WriteFile(d + "/a.txt", "alpha");
  WriteFile(d + "/sub/inner.txt", "inner");
  // Host files of device names, which Windows cannot name.
  WriteFile(d + "/nul.txt", "n");
  WriteFile(d + "/LPT1", "l");
  const std::string w = ZPath(d) + "\\";
  auto opens = [](const std::string& path) {
    plat::File* file = plat::OpenForRead(path.c_str());
    plat::CloseFile(file);
    return file != nullptr ? 0u : plat::LastErrorCode();
  };
  auto made = [](bool ok) { return ok ? 0u : plat::LastErrorCode(); };
  auto id = [](const std::string& path) {
    plat::FileId fileId;
    return plat::GetFileId(path.c_str(), true, &fileId) != 0
               ? 0u
               : plat::LastErrorCode();
  };
  auto lists = [](const std::string& pattern) {
    plat::FindData entry;
    uint32_t error = 0;
    plat::Listing* listing = plat::FindFirst(pattern.c_str(), &entry, &error);
    plat::FindEnd(listing);
    return listing != nullptr ? 0u : error;
  };
  struct Case {
    const char* what;
    uint32_t code;  // 0: the call succeeds
    uint32_t got;
  };
  const Case cases[] = {
      {"open a.txt.", 0, opens(w + "a.txt.")},
      {"open a.txt . ", 0, opens(w + "a.txt . ")},
      {"open sub.\\inner.txt", 0, opens(w + "sub.\\inner.txt")},
      {"open sub \\inner.txt", 3, opens(w + "sub \\inner.txt")},
      {"open sub..\\inner.txt", 3, opens(w + "sub..\\inner.txt")},
      {"list sub.\\", 0, lists(w + "sub.\\*.*")},
      {"id sub. ", 0, id(w + "sub. ")},
      {"id a.txt\\", 123, id(w + "a.txt\\")},
      {"mkdir nd.", 0, made(plat::CreateDir((w + "nd.").c_str()))},
      {"copy to b.txt ", 0,
       made(
           plat::CopyToNewFile((w + "a.txt").c_str(), (w + "b.txt ").c_str()))},
      {"del b.txt..", 0, made(plat::DeleteFilePath((w + "b.txt..").c_str()))},
      {"rmdir nd .", 0, made(plat::RemoveDir((w + "nd .").c_str()))},
      {"mkdir q?", 123, made(plat::CreateDir((w + "q?").c_str()))},
      {"copy to ?.txt", 123,
       made(plat::CopyToNewFile((w + "a.txt").c_str(), (w + "?.txt").c_str()))},
      // The source is read first: a missing one is what the copy says.
      {"copy from missing.txt to ?.txt", 2,
       made(plat::CopyToNewFile((w + "missing.txt").c_str(),
                                (w + "?.txt").c_str()))},
      {"del prn.*og", 2, made(plat::DeleteFilePath((w + "prn.*og").c_str()))},
      {"copy from a*", 123,
       made(plat::CopyToNewFile((w + "a*").c_str(), (w + "c.txt").c_str()))},
      {"open a?txt", 123, opens(w + "a?txt")},
      {"open su?\\inner.txt", 123, opens(w + "su?\\inner.txt")},
      {"del a?txt", 123, made(plat::DeleteFilePath((w + "a?txt").c_str()))},
      {"rmdir s*", 123, made(plat::RemoveDir((w + "s*").c_str()))},
      {"id a*", 123, id(w + "a*")},
      {"list s?b\\", 123, lists(w + "s?b\\*.*")},
      {"cd s?b", 123, made(plat::SetCurrentDir((w + "s?b").c_str()))},
      {"open nul.txt", 2, opens(w + "nul.txt")},
      {"open NUL .txt", 2, opens(w + "NUL .txt")},
      {"open lpt1", 2, opens(w + "lpt1")},
      {"append con", 2,
       made(plat::OpenForAppend((w + "con").c_str()) != nullptr)},
      {"mkdir aux.d", 2, made(plat::CreateDir((w + "aux.d").c_str()))},
      {"copy to com1", 2,
       made(plat::CopyToNewFile((w + "a.txt").c_str(), (w + "com1").c_str()))},
      {"copy from prn", 2,
       made(plat::CopyToNewFile((w + "prn").c_str(), (w + "c.txt").c_str()))},
      {"del lpt1", 2, made(plat::DeleteFilePath((w + "lpt1").c_str()))},
      {"id nul", 2, id(w + "nul")},
      {"cd con", 2, made(plat::SetCurrentDir((w + "con").c_str()))},
      // A device in a folder that is not there, or named with a wildcard.
      {"open missing\\prn", 3, opens(w + "missing\\prn")},
      {"open su?\\nul", 3, opens(w + "su?\\nul")},
      {"cd missing\\prn", 123,
       made(plat::SetCurrentDir((w + "missing\\prn").c_str()))},
      {"rmdir missing\\aux", 123,
       made(plat::RemoveDir((w + "missing\\aux").c_str()))},
      // Not device names: a file like any other.
      {"copy to com0", 0,
       made(plat::CopyToNewFile((w + "a.txt").c_str(), (w + "com0").c_str()))},
      {"copy to nul2", 0,
       made(plat::CopyToNewFile((w + "a.txt").c_str(), (w + "nul2").c_str()))},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.code) << c.what;
  // Nothing was made under a name Windows reads as another.
  std::map<std::string, uint32_t> names;
  for (const auto& entry : List(w + "*.*")) names[entry.first] = 0;
  const std::map<std::string, uint32_t> expected = {
      {".", 0},       {"..", 0},   {"a.txt", 0}, {"sub", 0},
      {"nul.txt", 0}, {"LPT1", 0}, {"com0", 0},  {"nul2", 0}};
  EXPECT_EQ(names, expected);
  // The current folder keeps the spelling Windows read.
  ASSERT_TRUE(plat::SetCurrentDir((w + "SUB. ").c_str()));
  EXPECT_EQ(CurrentDir(), ZPath(d) + "\\SUB");
}

}  // namespace
