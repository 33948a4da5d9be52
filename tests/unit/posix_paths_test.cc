#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/posix/paths.h"

namespace {

using plat::posix::FolderPartLength;
using plat::posix::FolderSpelling;
using plat::posix::HostToWindows;
using plat::posix::IsAbsoluteWindowsPath;
using plat::posix::JoinsAsName;
using plat::posix::JoinSpelling;
using plat::posix::kMaxPathText;
using plat::posix::MakeFullWindowsPath;
using plat::posix::MapToHost;
using plat::posix::NormalizeHostPath;
using plat::posix::SpellFolder;
using plat::posix::SpellParentFolder;
using plat::posix::SpellSubfolder;
using plat::posix::WindowsToHost;

constexpr const char* kDriveC = "/tmp/dc";

// Two spellings of one folder, field by field.
void ExpectSameSpelling(const FolderSpelling& made,
                        const FolderSpelling& fresh) {
  EXPECT_STREQ(made.windows, fresh.windows);
  EXPECT_EQ(made.windowsLength, fresh.windowsLength);
  EXPECT_EQ(made.fullLength, fresh.fullLength);
  EXPECT_STREQ(made.host, fresh.host);
  EXPECT_EQ(made.hostLength, fresh.hostLength);
}

struct ToHostCase {
  const char* path;
  const char* hostCwd;
  const char* driveC;
  const char* expected;  // null: the mapping fails
};

TEST(PosixPathsTest, MapsWindowsPathsToHostPaths) {
  const ToHostCase cases[] = {
      {"Z:\\srv\\pkg", "/", kDriveC, "/srv/pkg"},
      {"z:\\srv\\pkg", "/", kDriveC, "/srv/pkg"},
      {"Z:/srv/pkg", "/", kDriveC, "/srv/pkg"},
      {"Z:\\", "/", kDriveC, "/"},
      {"Z:\\srv\\.\\pkg\\\\setup.exe", "/", kDriveC, "/srv/pkg/setup.exe"},
      {"C:\\", "/", kDriveC, "/tmp/dc"},
      {"c:\\QVLOG\\QV.log", "/", kDriveC, "/tmp/dc/QVLOG/QV.log"},
      {"C:\\QVTEMP\\", "/", kDriveC, "/tmp/dc/QVTEMP"},
      {"C:\\QVTEMP\\", "/", "/tmp/dc/", "/tmp/dc/QVTEMP"},
      {"C:\\x", "/", "/", "/x"},
      // ".." stops at the drive's root; it never reaches the host folder's
      // parent.
      {"C:\\..\\..\\etc\\passwd", "/", kDriveC, "/tmp/dc/etc/passwd"},
      {"C:\\a\\..\\..\\b", "/", kDriveC, "/tmp/dc/b"},
      {"Z:\\..\\etc", "/", kDriveC, "/etc"},
      {"..\\..\\..", "/tmp/dc/a", kDriveC, "/tmp/dc"},
      // Relative to the host's current folder.
      {"version.id", "/srv/pkg", kDriveC, "/srv/pkg/version.id"},
      {"sub\\file", "/srv/pkg", kDriveC, "/srv/pkg/sub/file"},
      {"..\\other", "/srv/pkg", kDriveC, "/srv/other"},
      {".", "/tmp/dc/pkg", kDriveC, "/tmp/dc/pkg"},
      {"x", "/tmp/dc2", kDriveC, "/tmp/dc2/x"},
      // Relative to the current drive's root.
      {"\\QVLOG", "/tmp/dc/pkg", kDriveC, "/tmp/dc/QVLOG"},
      {"\\QVLOG", "/srv/pkg", kDriveC, "/QVLOG"},
      // Drive-relative: the current folder on that drive, else its root.
      {"C:QVLOG", "/tmp/dc/pkg", kDriveC, "/tmp/dc/pkg/QVLOG"},
      {"C:QVLOG", "/srv/pkg", kDriveC, "/tmp/dc/QVLOG"},
      // Absolute paths need no current folder.
      {"C:\\x", nullptr, kDriveC, "/tmp/dc/x"},
      // Failures: unmapped drives, no drive C:, no current folder, UNC.
      {"D:\\x", "/", kDriveC, nullptr},
      {"d:\\", "/", kDriveC, nullptr},
      {"C:\\x", "/", nullptr, nullptr},
      {"C:\\x", "/", "relative/dc", nullptr},
      {"version.id", nullptr, kDriveC, nullptr},
      {"\\QVLOG", nullptr, kDriveC, nullptr},
      {"\\\\server\\share\\x", "/", kDriveC, nullptr},
      {"\\\\?\\C:\\x", "/", kDriveC, nullptr},
      {"", "/", kDriveC, nullptr},
  };
  for (const ToHostCase& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " +
                 (c.hostCwd ? c.hostCwd : "(none)") + " with C: at " +
                 (c.driveC ? c.driveC : "(none)"));
    char out[kMaxPathText];
    bool ok = MapToHost(c.path, c.hostCwd, c.driveC, out, sizeof out);
    if (c.expected == nullptr) {
      EXPECT_FALSE(ok) << out;
    } else {
      ASSERT_TRUE(ok);
      EXPECT_STREQ(out, c.expected);
    }
  }
}

// The backend asks for the current folder only when this says a path
// needs it, so "absolute" must mean "maps the same from any folder".
TEST(PosixPathsTest, AbsolutePathsMapTheSameFromAnyFolder) {
  struct Case {
    const char* path;
    bool absolute;
  };
  const Case cases[] = {
      {"C:\\", true},      {"c:\\QVTEMP\\x", true}, {"Z:/srv", true},
      {"z:\\..\\x", true}, {"C:", false},           {"C:x", false},
      {"c:..\\x", false},  {"\\x", false},          {"/x", false},
      {"x", false},        {"..\\x", false},        {"1:\\x", false},
  };
  const char* folders[] = {"/tmp/dc/pkg/sub", "/srv/pkg"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsAbsoluteWindowsPath(c.path), c.absolute);
    char first[kMaxPathText];
    char second[kMaxPathText];
    ASSERT_TRUE(MapToHost(c.path, folders[0], kDriveC, first, sizeof first));
    ASSERT_TRUE(MapToHost(c.path, folders[1], kDriveC, second, sizeof second));
    if (c.absolute) {
      char alone[kMaxPathText];
      ASSERT_TRUE(MapToHost(c.path, nullptr, kDriveC, alone, sizeof alone));
      EXPECT_STREQ(first, alone);
      EXPECT_STREQ(second, alone);
    } else {
      EXPECT_STRNE(first, second);
    }
  }
  EXPECT_FALSE(IsAbsoluteWindowsPath(nullptr));
  EXPECT_FALSE(IsAbsoluteWindowsPath(""));
  EXPECT_FALSE(IsAbsoluteWindowsPath("\\\\server\\share"));
}

struct ToWindowsCase {
  const char* hostPath;
  const char* driveC;
  const char* expected;  // null: the mapping fails
};

TEST(PosixPathsTest, SpellsHostPathsTheWindowsWayAndBack) {
  const ToWindowsCase cases[] = {
      {"/", kDriveC, "Z:\\"},
      {"/srv/pkg", kDriveC, "Z:\\srv\\pkg"},
      {"/srv/pkg/", kDriveC, "Z:\\srv\\pkg"},
      {"/tmp/dc", kDriveC, "C:\\"},
      {"/tmp/dc/", kDriveC, "C:\\"},
      {"/tmp/dc/pkg/sub", kDriveC, "C:\\pkg\\sub"},
      {"/tmp/dc/pkg", "/tmp/dc/", "C:\\pkg"},
      // Sharing a name prefix with drive C's folder is not being inside it.
      {"/tmp/dc2", kDriveC, "Z:\\tmp\\dc2"},
      {"/tmp/dc2/x", kDriveC, "Z:\\tmp\\dc2\\x"},
      {"/tmp", kDriveC, "Z:\\tmp"},
      {"/tmp/dc", nullptr, "Z:\\tmp\\dc"},
      {"/srv", "/", "C:\\srv"},
      {"/", "/", "C:\\"},
      {"relative/x", kDriveC, nullptr},
      {"", kDriveC, nullptr},
  };
  for (const ToWindowsCase& c : cases) {
    SCOPED_TRACE(std::string(c.hostPath) + " with C: at " +
                 (c.driveC ? c.driveC : "(none)"));
    char out[kMaxPathText];
    bool ok = HostToWindows(c.hostPath, c.driveC, out, sizeof out);
    if (c.expected == nullptr) {
      EXPECT_FALSE(ok);
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_STREQ(out, c.expected);
    // Back again gives the same folder.
    char back[kMaxPathText];
    char normal[kMaxPathText];
    ASSERT_TRUE(WindowsToHost(out, c.driveC, back, sizeof back));
    ASSERT_TRUE(NormalizeHostPath(c.hostPath, normal, sizeof normal));
    EXPECT_STREQ(back, normal);
  }
}

TEST(PosixPathsTest, FullWindowsSpelling) {
  struct Case {
    const char* path;
    const char* currentDir;
    const char* expected;
  };
  const Case cases[] = {
      {"c:\\a\\", nullptr, "C:\\a"},
      {"C:\\a\\..\\..", nullptr, "C:\\"},
      {"z:", "Z:\\srv", "Z:\\srv"},
      {"x", "C:\\", "C:\\x"},
      {"..", "C:\\", "C:\\"},
      {"\\", "Z:\\srv\\pkg", "Z:\\"},
      {"a/b\\c", "Z:\\srv", "Z:\\srv\\a\\b\\c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char out[kMaxPathText];
    ASSERT_TRUE(MakeFullWindowsPath(c.path, c.currentDir, out, sizeof out));
    EXPECT_STREQ(out, c.expected);
  }
}

// In code page 932, 0x95 0x5C is one character (表), and its second byte
// neither separates nor ends a component.
TEST(PosixPathsTest, TwoByteCharactersStayWholeInFarEastCodePages) {
  struct Case {
    const char* path;
    unsigned codePage;
    const char* full;
    const char* host;
  };
  const Case cases[] = {
      {"C:\\pkg\x95\x5C\\x", 932, "C:\\pkg\x95\x5C\\x",
       "/tmp/dc/pkg\x95\x5C/x"},
      {"C:\\pkg\x95\x5C\\x", 1252, "C:\\pkg\x95\\x", "/tmp/dc/pkg\x95/x"},
      {"C:\\pkg\x95\x5C\\..", 932, "C:\\", "/tmp/dc"},
      {"C:\\a\x95\x5C\\b\x95\x5C\\..", 932, "C:\\a\x95\x5C",
       "/tmp/dc/a\x95\x5C"},
      {"C:\\a\x95\x5C\\b\\..", 1252, "C:\\a\x95", "/tmp/dc/a\x95"},
      {"Z:\\\xB0\x5C\x81\x5C", 949, "Z:\\\xB0\x5C\x81\x5C",
       "/\xB0\x5C\x81\x5C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + ": " + c.path);
    char out[kMaxPathText];
    ASSERT_TRUE(
        MakeFullWindowsPath(c.path, nullptr, out, sizeof out, c.codePage));
    EXPECT_STREQ(out, c.full);
    ASSERT_TRUE(WindowsToHost(c.path, kDriveC, out, sizeof out, c.codePage));
    EXPECT_STREQ(out, c.host);
  }
}

TEST(PosixPathsTest, RefusesResultsThatDoNotFit) {
  char out[16];
  // "C:\ab" takes 6 bytes with its zero.
  EXPECT_TRUE(MakeFullWindowsPath("c:\\ab\\", nullptr, out, 6));
  EXPECT_STREQ(out, "C:\\ab");
  EXPECT_FALSE(MakeFullWindowsPath("c:\\ab", nullptr, out, 5));
  EXPECT_FALSE(MakeFullWindowsPath("C:\\", nullptr, out, 3));
  // "/tmp/dc/ab" takes 11.
  EXPECT_TRUE(WindowsToHost("C:\\ab", kDriveC, out, 11));
  EXPECT_STREQ(out, "/tmp/dc/ab");
  EXPECT_FALSE(WindowsToHost("C:\\ab", kDriveC, out, 10));
  EXPECT_FALSE(HostToWindows("/tmp/dc/ab", kDriveC, out, 5));
  EXPECT_TRUE(HostToWindows("/tmp/dc/ab", kDriveC, out, 6));
  EXPECT_STREQ(out, "C:\\ab");
  EXPECT_FALSE(MapToHost("ab", "/tmp/dc", kDriveC, out, 10));

  // Very long paths fail instead of being cut.
  std::string longPath = "C:";
  while (longPath.size() < 2 * kMaxPathText) longPath += "\\component";
  char big[kMaxPathText];
  EXPECT_FALSE(MakeFullWindowsPath(longPath.c_str(), nullptr, big, sizeof big));
  EXPECT_FALSE(WindowsToHost(longPath.c_str(), kDriveC, big, sizeof big));
}

// The backend keeps a folder's spelling for the names in it: that must
// give exactly what converting the whole path gives, text and failures,
// near the length limits too.
TEST(PosixPathsTest, FolderSpellingPlusANameConvertsAsTheWholePath) {
  // Near the limit: full Windows spellings of 4,090 characters.
  const std::string longC = "C:\\" + std::string(4086, 'a') + "\\";
  const std::string longZ = "Z:\\" + std::string(4086, 'z') + "\\";
  const std::string folders[] = {
      "C:\\",
      "c:\\QVTEMP\\",
      "C:\\QVTEMP\\a\\..\\b\\",
      "C:\\..\\x\\",
      "C:/QVTEMP/sub/",
      "Z:\\",
      "z:\\srv\\\\pkg\\",
      "Z:\\.\\srv\\",
      "D:\\x\\",
      // In code page 932 0x955C is one character, whose second byte is
      // that of "\\".
      "C:\\\x95\x5C\\",
      longC,
      longZ,
  };
  const std::string names[] = {
      "",        "x",      "xy",          "setup.exe", "a b",
      ".hidden", "...",    "x:y",         "abc",       "abcd",
      "abcde",   "abcdef", "abcdefghijk", "\x95\x5C",  "a\x95"};
  const char* drives[] = {kDriveC, "/tmp/dc/", "/", nullptr, "relative"};
  for (const std::string& folder : folders) {
    for (const char* driveC : drives) {
      for (plat::windows_names::CodePage cp : {1252u, 932u}) {
        SCOPED_TRACE(folder.substr(0, 40) + " with C: at " +
                     (driveC ? driveC : "(none)") + " in " +
                     std::to_string(cp));
        std::string probe = folder + "x";
        ASSERT_EQ(FolderPartLength(probe.c_str(), cp), folder.size());
        FolderSpelling spelling;
        char whole[kMaxPathText];
        bool spelled =
            SpellFolder(probe.c_str(), folder.size(), driveC, cp, &spelling);
        EXPECT_EQ(spelled, WindowsToHost(folder.c_str(), driveC, whole,
                                         sizeof whole, cp));
        // A sub-folder's spelling made from this one is the one made anew.
        for (const std::string& name : names) {
          for (const char* separators : {"\\", "/\\\\"}) {
            SCOPED_TRACE("sub-folder " + name + separators);
            std::string sub = folder + name + separators;
            std::string subProbe = sub + "x";
            // A name that holds a separator, or whose last byte takes the
            // separator after it, is no name of this folder.
            const bool oneName =
                !name.empty() &&
                FolderPartLength((folder + name).c_str(), cp) ==
                    folder.size() &&
                FolderPartLength(subProbe.c_str(), cp) == sub.size();
            FolderSpelling fresh;
            bool made =
                SpellFolder(subProbe.c_str(), sub.size(), driveC, cp, &fresh);
            // And back up: the folder's spelling made from the sub-folder's.
            FolderSpelling up;
            if (made && SpellParentFolder(fresh, folder.size(), &up)) {
              ASSERT_TRUE(spelled);
              ExpectSameSpelling(up, spelling);
            } else {
              EXPECT_TRUE(!made || !oneName);
            }
            FolderSpelling joined;
            bool ok = spelled && SpellSubfolder(spelling, subProbe.c_str(),
                                                sub.size(), &joined);
            if (!ok) {
              // Only what is not one name is left to a fresh spelling.
              EXPECT_TRUE(!spelled || !made || !oneName) << made;
              continue;
            }
            ASSERT_TRUE(made);
            ExpectSameSpelling(joined, fresh);
          }
        }
        if (!spelled) continue;
        for (const std::string& name : names) {
          SCOPED_TRACE(name);
          std::string path = folder + name;
          if (FolderPartLength(path.c_str(), cp) != folder.size()) continue;
          char expected[kMaxPathText];
          bool fits = WindowsToHost(path.c_str(), driveC, expected,
                                    sizeof expected, cp);
          size_t need = fits ? std::strlen(expected) + 1 : 0;
          for (size_t size : {kMaxPathText, need, need - 1}) {
            if (size == 0 || size > kMaxPathText) continue;
            char joined[kMaxPathText];
            bool ok = JoinSpelling(spelling, name.c_str(), joined, size);
            EXPECT_EQ(ok,
                      WindowsToHost(path.c_str(), driveC, expected, size, cp))
                << "size " << size;
            if (ok) {
              EXPECT_STREQ(joined, expected);
            }
          }
        }
      }
    }
  }
  FolderSpelling parent;
  FolderSpelling sub;
  ASSERT_TRUE(SpellFolder("C:\\a\\", 5, kDriveC, 1252, &parent));
  for (const char* step : {"C:\\a\\.\\", "C:\\a\\..\\", "C:\\b\\c\\"}) {
    SCOPED_TRACE(step);
    EXPECT_FALSE(SpellSubfolder(parent, step, std::strlen(step), &sub));
  }
  // A folder's spelling is never cut from a step's.
  for (const char* step : {"C:\\a\\.\\", "C:\\a\\..\\"}) {
    SCOPED_TRACE(step);
    FolderSpelling below;
    ASSERT_TRUE(SpellFolder(step, std::strlen(step), kDriveC, 1252, &below));
    EXPECT_FALSE(SpellParentFolder(below, 5, &sub));
  }
  EXPECT_EQ(FolderPartLength("C:\\a\\b", 1252), 5u);
  EXPECT_EQ(FolderPartLength("C:\\", 1252), 3u);
  EXPECT_EQ(FolderPartLength("name", 1252), 0u);
  // Whichever separator comes last ends the folder, in either code page.
  const struct {
    const char* path;
    size_t folder;
  } mixed[] = {{"C:\\a/b", 5},   {"C:/a\\b", 5},   {"C:/a/b", 5},
               {"C:\\a/b\\", 7}, {"C:\\a\\b/", 7}, {"/x", 1}};
  for (const auto& c : mixed) {
    for (plat::windows_names::CodePage cp : {1252u, 932u}) {
      SCOPED_TRACE(std::string(c.path) + " in " + std::to_string(cp));
      EXPECT_EQ(FolderPartLength(c.path, cp), c.folder);
    }
  }
  // A separator that is the second byte of a character ends no folder.
  EXPECT_EQ(FolderPartLength("C:\\a\\\x95\x5C"
                             "b",
                             932),
            5u);
  EXPECT_EQ(FolderPartLength("C:\\a\\\x95\x5C"
                             "b",
                             1252),
            7u);
  EXPECT_EQ(plat::posix::ParentPartLength("C:\\a\\\x95\x5C\\", 8, 932), 5u);
  EXPECT_EQ(plat::posix::ParentPartLength("C:\\a\\b\\\\", 7, 1252), 5u);
  EXPECT_EQ(plat::posix::ParentPartLength("C:\\", 3, 1252), 0u);
  // "." and ".." are steps, not names: those paths are converted whole.
  EXPECT_FALSE(JoinsAsName("."));
  EXPECT_FALSE(JoinsAsName(".."));
  EXPECT_TRUE(JoinsAsName("..."));
  EXPECT_TRUE(JoinsAsName(".x"));
  EXPECT_TRUE(JoinsAsName(""));
}

}  // namespace
