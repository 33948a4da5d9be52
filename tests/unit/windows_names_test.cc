// The rules by which Windows reads narrow path text, in single-byte and in
// Far East code pages.
#include "platform/windows_names.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace {

using namespace plat::windows_names;

// `text` cut into characters as CharLength steps through it.
std::vector<std::string> Characters(CodePage codePage,
                                    const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    size_t n = CharLength(codePage, text.c_str() + i);
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

TEST(WindowsNamesTest, StepsOverTwoByteCharactersOfFarEastCodePages) {
  struct Case {
    CodePage codePage;
    std::string text;
    std::vector<std::string> characters;
  };
  const Case cases[] = {
      // 表 is 0x95 0x5C in 932; 0xA0 to 0xDF are single-byte katakana
      // there, and 0xFD to 0xFF lead nothing.
      {1252, "a\x95\x5C", {"a", "\x95", "\x5C"}},
      {932, "a\x95\x5C", {"a", "\x95\x5C"}},
      {932,
       "\x81\x40\xA0\x5C\xDF\x41",
       {"\x81\x40", "\xA0", "\x5C", "\xDF", "A"}},
      {932,
       "\xE0\x5C\xFC\x5C\xFD\x5C",
       {"\xE0\x5C", "\xFC\x5C", "\xFD", "\x5C"}},
      {932, "x\x95", {"x", "\x95"}},  // a lead byte at the end stands alone
      {936,
       "\x80\x5C\x81\x5C\xFE\x5C\xFF",
       {"\x80", "\x5C", "\x81\x5C", "\xFE\x5C", "\xFF"}},
      {949, "\xA0\x5C\xB0\x41", {"\xA0\x5C", "\xB0\x41"}},
      {950, "\xA5\x5C\x7F", {"\xA5\x5C", "\x7F"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + ": " + c.text);
    EXPECT_EQ(Characters(c.codePage, c.text), c.characters);
  }
}

TEST(WindowsNamesTest, OnlyASingleByteCharacterEndsWithASeparator) {
  struct Case {
    CodePage codePage;
    std::string text;
    bool endsWithSeparator;
  };
  const Case cases[] = {
      {1252, "C:\\pkg\x95\x5C", true},
      {932, "C:\\pkg\x95\x5C", false},
      {932, "C:\\pkg\x95\x5C\\", true},
      {932, "C:\\pkg\xA0\x5C", true},
      {932, "C:/", true},
      {932, "", false},
      {936, "C:\\\x81\x5C", false},
      {950, "C:\\\xA5\x5C/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + ": " + c.text);
    EXPECT_EQ(EndsWithSeparator(c.codePage, c.text.c_str(), c.text.size()),
              c.endsWithSeparator);
  }
}

// Names that compare equal also hash equal, so that a table of hashes
// finds every name Windows would take for another; the names of these rows
// that differ also hash apart.
TEST(WindowsNamesTest, TheSecondByteOfACharacterIsNeverFolded) {
  struct Case {
    CodePage codePage;
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {1252, "QVTEMP", "qvtemp", true},
      {1252, "setup.exe", "setup.exf", false},
      // 0x83 0x41 and 0x83 0x61 are two katakana in 932.
      {1252, "\x83\x41", "\x83\x61", true},
      {932, "\x83\x41", "\x83\x61", false},
      {932, "Setup\x83\x41.EXE", "sETUP\x83\x41.exe", true},
      {932, "\xA0\x41", "\xA0\x61",
       true},  // single-byte katakana, then a letter
      // 表 (0x95 0x5C) with a letter after it; its second byte is no "\".
      {932,
       "pkg\x95\x5C"
       "A",
       "PKG\x95\x5C"
       "a",
       true},
      {932, "pkg\x95\x5C", "pkg\x95/", false},
      {949, "\xB0\x41", "\xB0\x61", false},
      {936, "a\x81", "A\x81", true},  // a lead byte at the end compares alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + ": " + c.a);
    const size_t n = std::string(c.a).size();
    ASSERT_EQ(std::string(c.b).size(), n);
    EXPECT_EQ(EqualNoCase(c.codePage, c.a, c.b, n), c.equal);
    EXPECT_EQ(FoldedHash(c.codePage, c.a, n) == FoldedHash(c.codePage, c.b, n),
              c.equal);
  }
}

TEST(WindowsNamesTest, NetworkPathsBeginWithTwoSeparators) {
  struct Case {
    const char* path;
    bool unc;
  };
  const Case cases[] = {
      {"\\\\server\\share\\pkg", true},
      {"//server/share", true},
      {"\\\\?\\C:\\pkg", true},
      {"C:\\pkg", false},
      {"\\pkg", false},
      {"N:\\", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsUncPath(c.path), c.unc) << c.path;
}

TEST(WindowsNamesTest, NamesReadAsAnotherName) {
  struct Case {
    CodePage codePage;
    const char* name;
    bool another;
  };
  const Case cases[] = {
      {1252, "data", false},
      {1252, "data.", true},
      {1252, "data ", true},
      {1252, "...", true},
      {1252, ". .", true},
      {1252, ".", true},
      {1252, "..", true},
      {1252, ".profile", false},
      {1252, "a b.txt", false},
      {1252, "a?b", true},
      {1252, "*", true},
      {1252, "a\\b", true},
      {1252, "c:d", true},
      {1252, "", true},
      // Device names, in any case, with or without an extension.
      {1252, "CON", true},
      {1252, "nul.txt", true},
      {1252, "Aux.tar.gz", true},
      {1252, "prn .log", true},
      {1252, "com1", true},
      {1252, "LPT9.dat", true},
      {1252, "COM0", false},
      {1252, "com10", false},
      {1252, "lpt", false},
      {1252, "console", false},
      {1252, "nul_", false},
      {1252, "xnul", false},
      // Names ending in a two-byte character, whose second byte is never
      // that of "?", "*", a dot or a space, and whose 0x5C separates
      // nothing.
      {932, "a\x81\x40", false},
      {932, "\x95\x5C", false},
      {932, "a\x81\x40.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.codePage) + ": [" + c.name + "]");
    EXPECT_EQ(IsReadAsAnotherName(c.codePage, c.name), c.another);
  }
  // A device name is one component of a path too: what comes after it is
  // not read.
  EXPECT_TRUE(IsDosDeviceName("con\\x", 3));
  EXPECT_FALSE(IsDosDeviceName("conx", 4));
}

// Path parsing's reading of names, as text: trailing dots and spaces of the
// last name, one trailing dot of a name on the way, wildcards, and device
// names; "." and ".." are left for the folding of the full path, and a
// two-byte character is never cut.
TEST(WindowsNamesTest, PathsAreReadAsPathParsingReadsThem) {
  struct Case {
    CodePage codePage;
    const char* path;
    const char* read;
    bool device;
    bool wildcard;
  };
  const Case cases[] = {
      {1252, "C:\\a.txt. .", "C:\\a.txt", false, false},
      {1252, "C:\\sub.\\f", "C:\\sub\\f", false, false},
      {1252, "C:\\sub..\\f", "C:\\sub.\\f", false, false},
      {1252, "C:\\sub \\f", "C:\\sub \\f", false, false},
      {1252, "C:\\.\\..\\f", "C:\\.\\..\\f", false, false},
      {1252, "C:\\a\\\\b\\", "C:\\a\\\\b\\", false, false},
      {1252, "C:\\a?\\f", "C:\\a?\\f", false, true},
      {1252, "C:\\d\\Con.txt .", "C:\\d\\Con.txt", true, false},
      {1252, "C:\\d\\prn.*", "C:\\d\\prn.*", true, false},
      {1252, "C:\\w*\\nul", "C:\\w*\\nul", true, true},
      {932, "C:\\\x95\x5C.\\\x95\x5C.", "C:\\\x95\x5C\\\x95\x5C", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char out[64];
    bool device = true;
    bool wildcard = true;
    ASSERT_TRUE(
        ReadAsWindows(c.codePage, c.path, out, sizeof out, &device, &wildcard));
    EXPECT_STREQ(out, c.read);
    EXPECT_EQ(device, c.device);
    EXPECT_EQ(wildcard, c.wildcard);
  }
  char small[8];
  bool device, wildcard;
  EXPECT_FALSE(ReadAsWindows(1252, "C:\\abcdefgh", small, sizeof small, &device,
                             &wildcard));
}

// Windows lists a folder's own entries first, "." then "..", as folders;
// any other entry of those names is another name in disguise.
TEST(WindowsNamesTest, OnlyTheLeadingDotEntriesAreTheFoldersOwn) {
  struct Entry {
    const char* name;
    bool isFolder;
    bool own;
  };
  const std::vector<std::vector<Entry>> listings = {
      {{".", true, true}, {"..", true, true}, {".", true, false}},
      {{".", true, true}, {"..", true, true}, {"..", true, false}},
      {{".", true, true}, {"a", false, false}, {"..", true, false}},
      {{"a", false, false}, {".", true, false}},
      {{"..", true, false}},
      {{".", false, false}, {"..", true, false}},
      {{".", true, true}, {".", true, false}},
  };
  for (const auto& listing : listings) {
    OwnDotEntries own;
    for (const Entry& entry : listing) {
      SCOPED_TRACE(entry.name);
      EXPECT_EQ(own.Take(entry.name, entry.isFolder), entry.own);
    }
  }
}

}  // namespace
