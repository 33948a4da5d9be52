/*
 * Checks the translation between Windows path spellings and host paths, where a chosen host folder
 * is the root of drive C: and the host's own root is drive Z:. Tables of cases go through
 * MapToHost, HostToWindows and MakeFullWindowsPath, and a trace names the row that fails. Rows
 * don't depend on each other, but a failed ASSERT ends its whole test, so the rows after it go
 * unchecked. Host paths turned into Windows ones are also mapped back, which ties the two
 * directions together.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/posix/paths.h"

namespace {

using plat::posix::HostToWindows;
using plat::posix::IsAbsoluteWindowsPath;
using plat::posix::kMaxPathText;
using plat::posix::MakeFullWindowsPath;
using plat::posix::MapToHost;
using plat::posix::NormalizeHostPath;

// The tests do not create this folder; it only serves as text. Its 7 characters are counted in the
// buffer sizes of RefusesResultsThatDoNotFit, so a longer or shorter name changes those numbers.
constexpr const char* kDriveC = "/tmp/dc";

// The host spelling of an absolute Windows path, whatever the current
// folder: MapToHost with none.
bool WindowsToHost(const char* path, const char* driveC, char* out, size_t size,
                   plat::windows_names::CodePage codePage =
                       plat::windows_names::kSingleByteCodePage) {
  // When the path is not absolute, MapToHost is never called, so this is what leaves the caller an
  // empty string instead of stale bytes.
  if (size > 0) out[0] = '\0';
  return IsAbsoluteWindowsPath(path) &&
         MapToHost(path, nullptr, driveC, out, size, codePage);
}

struct ToHostCase {
  const char* path;
  // A host path, not a Windows one; null means that no current folder is known.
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
    // A null must be replaced before it is joined to the string, since adding a null char pointer
    // to a std::string is undefined.
    SCOPED_TRACE(std::string(c.path) + " in " +
                 (c.hostCwd ? c.hostCwd : "(none)") + " with C: at " +
                 (c.driveC ? c.driveC : "(none)"));
    char out[kMaxPathText];
    bool ok = MapToHost(c.path, c.hostCwd, c.driveC, out, sizeof out);
    if (c.expected == nullptr) {
      // The text is streamed only when the check fails, that is when the mapping succeeded, so a
      // buffer left unset by a failed mapping is not read here.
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
  // One folder must be inside drive C: and one outside, or "\x" would map alike from both. The
  // inner one must also be two levels deep: "c:..\x" gives /tmp/dc/pkg/x from it and /tmp/dc/x
  // from /srv/pkg, but from /tmp/dc/pkg both would be /tmp/dc/x.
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
  // A UNC path depends on no current folder either, but it has no drive to map, so it does not
  // count as absolute here.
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
      // A refused path leaves no Windows spelling to map back.
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_STREQ(out, c.expected);
    // Back again gives the same folder.
    char back[kMaxPathText];
    char normal[kMaxPathText];
    ASSERT_TRUE(WindowsToHost(out, c.driveC, back, sizeof back));
    // The way back yields no trailing slash, so the input is normalized before comparing:
    // "/srv/pkg/" becomes Z:\srv\pkg, then /srv/pkg.
    ASSERT_TRUE(NormalizeHostPath(c.hostPath, normal, sizeof normal));
    EXPECT_STREQ(back, normal);
  }
}

TEST(PosixPathsTest, FullWindowsSpelling) {
  struct Case {
    const char* path;
    // A Windows spelling, unlike the host folder MapToHost takes. It is null only in rows whose
    // path is absolute.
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
  // In 1252 the byte 0x5C is a plain backslash, so the second row has two separators in a row,
  // which shrink to one. The 949 row ends in 0x5C as a second byte, which must not be dropped as a
  // trailing separator. When adding rows, keep hex digits from directly following a \x escape, as
  // they would become part of it.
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
  // Larger than any size passed below, so the limit under test is the size argument and not the
  // array itself.
  char out[16];
  // "C:\ab" takes 6 bytes with its zero.
  EXPECT_TRUE(MakeFullWindowsPath("c:\\ab\\", nullptr, out, 6));
  EXPECT_STREQ(out, "C:\\ab");
  EXPECT_FALSE(MakeFullWindowsPath("c:\\ab", nullptr, out, 5));
  // A drive's root takes 4 bytes with its zero, so 3 would hold the characters but not the end of
  // the string.
  EXPECT_FALSE(MakeFullWindowsPath("C:\\", nullptr, out, 3));
  // "/tmp/dc/ab" takes 11.
  EXPECT_TRUE(WindowsToHost("C:\\ab", kDriveC, out, 11));
  EXPECT_STREQ(out, "/tmp/dc/ab");
  EXPECT_FALSE(WindowsToHost("C:\\ab", kDriveC, out, 10));
  // The result's length decides, not the input's: the 10 characters of the host path shrink to
  // "C:\ab", which needs 6 bytes.
  EXPECT_FALSE(HostToWindows("/tmp/dc/ab", kDriveC, out, 5));
  EXPECT_TRUE(HostToWindows("/tmp/dc/ab", kDriveC, out, 6));
  EXPECT_STREQ(out, "C:\\ab");
  // A relative path is measured after it is joined to the current folder: "ab" alone would fit,
  // but "/tmp/dc/ab" needs 11.
  EXPECT_FALSE(MapToHost("ab", "/tmp/dc", kDriveC, out, 10));

  // Very long paths fail instead of being cut.
  std::string longPath = "C:";
  while (longPath.size() < 2 * kMaxPathText) longPath += "\\component";
  // The long path is at least twice this size and has no ".." or doubled separators to shorten it,
  // so its normalized form is too long as well.
  char big[kMaxPathText];
  EXPECT_FALSE(MakeFullWindowsPath(longPath.c_str(), nullptr, big, sizeof big));
  EXPECT_FALSE(WindowsToHost(longPath.c_str(), kDriveC, big, sizeof big));
}

}  // namespace
