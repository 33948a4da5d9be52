// Reads the resource section of the Windows image as the system does (PE
// headers, the resource directory, the version-information tree) and checks
// the manifest and the version information that the image carries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kManifestType = 24;
constexpr uint32_t kVersionType = 16;
constexpr uint32_t kProcessManifestId = 1;
constexpr uint32_t kVersionId = 1;

class Image {
 public:
  explicit Image(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
  }

  bool Loaded() const { return bytes_.size() > 0x40; }

  uint32_t U16(size_t at) const { return Byte(at) | Byte(at + 1) << 8; }
  uint32_t U32(size_t at) const { return U16(at) | U16(at + 2) << 16; }

  // The data of resource type/id in its first language, as a file offset
  // and a size; false when the image has no such resource.
  bool FindResource(uint32_t type, uint32_t id, size_t* offset,
                    size_t* size) const {
    size_t pe = U32(0x3C);
    if (U32(pe) != 0x00004550u) return false;
    size_t optional = pe + 24;
    uint32_t rootRva = U32(optional + 96 + 2 * 8);
    if (rootRva == 0) return false;
    size_t root = FileOffset(rootRva, pe);
    if (root == 0) return false;
    size_t entry = 0;
    if (!FindEntry(root, type, &entry) || !(entry & 0x80000000u)) return false;
    size_t names = root + (entry & 0x7FFFFFFFu);
    if (!FindEntry(names, id, &entry) || !(entry & 0x80000000u)) return false;
    size_t languages = root + (entry & 0x7FFFFFFFu);
    if (U16(languages + 12) + U16(languages + 14) == 0) return false;
    uint32_t leaf = U32(languages + 16 + 4);
    if (leaf & 0x80000000u) return false;
    size_t data = root + leaf;
    *offset = FileOffset(U32(data), pe);
    *size = U32(data + 4);
    return *offset != 0 && *offset + *size <= bytes_.size();
  }

  std::string Text(size_t offset, size_t size) const {
    return std::string(bytes_.begin() + offset, bytes_.begin() + offset + size);
  }

  // A zero-terminated UTF-16 text of ASCII characters; anything else
  // comes back as '?', which no expected value contains.
  std::string Utf16(size_t at, size_t* end) const {
    std::string text;
    for (; at + 1 < bytes_.size() && U16(at) != 0; at += 2)
      text += U16(at) < 0x80 ? static_cast<char>(U16(at)) : '?';
    *end = at + 2;
    return text;
  }

 private:
  uint32_t Byte(size_t at) const {
    return at < bytes_.size() ? static_cast<uint8_t>(bytes_[at]) : 0;
  }

  size_t FileOffset(uint32_t rva, size_t pe) const {
    size_t sections = pe + 24 + U16(pe + 20);
    for (uint32_t i = 0; i < U16(pe + 6); i++) {
      size_t header = sections + 40 * i;
      uint32_t start = U32(header + 12);
      uint32_t length = U32(header + 16);
      if (rva >= start && rva < start + length)
        return U32(header + 20) + (rva - start);
    }
    return 0;
  }

  // A numbered entry of the directory at dir; entry gets its offset field,
  // which counts from the start of the resource section.
  bool FindEntry(size_t dir, uint32_t id, size_t* entry) const {
    uint32_t named = U16(dir + 12);
    uint32_t numbered = U16(dir + 14);
    for (uint32_t i = named; i < named + numbered; i++) {
      size_t at = dir + 16 + 8 * i;
      if (U32(at) == id) {
        *entry = U32(at + 4);
        return true;
      }
    }
    return false;
  }

  std::vector<char> bytes_;
};

// The version information: the fixed part and every string of every
// string table, read from the tree of (length, value length, type, key,
// value, children) nodes.
struct VersionInfo {
  uint32_t signature = 0;
  uint32_t fileVersion[2] = {};
  uint32_t productVersion[2] = {};
  std::map<std::string, std::string> strings;
  std::vector<std::string> tables;
  std::vector<uint32_t> translations;
};

size_t Align4(size_t at, size_t base) { return base + ((at - base + 3) & ~3u); }

void ReadNode(const Image& image, size_t base, size_t at, int depth,
              const std::string& parent, VersionInfo* info) {
  size_t length = image.U16(at);
  size_t valueLength = image.U16(at + 2);
  bool text = image.U16(at + 4) == 1;
  size_t keyEnd = 0;
  std::string key = image.Utf16(at + 6, &keyEnd);
  size_t value = Align4(keyEnd, base);
  size_t valueEnd = value + (text ? 2 * valueLength : valueLength);
  if (depth == 0 && valueLength >= 52) {
    info->signature = image.U32(value);
    info->fileVersion[0] = image.U32(value + 8);
    info->fileVersion[1] = image.U32(value + 12);
    info->productVersion[0] = image.U32(value + 16);
    info->productVersion[1] = image.U32(value + 20);
  }
  if (depth == 2 && parent == "StringFileInfo") info->tables.push_back(key);
  if (depth == 3 && text) {
    size_t ignored = 0;
    info->strings[key] = valueLength > 0 ? image.Utf16(value, &ignored) : "";
  }
  if (depth == 2 && key == "Translation")
    for (size_t i = 0; i + 4 <= valueLength; i += 4)
      info->translations.push_back(image.U16(value + i) << 16 |
                                   image.U16(value + i + 2));
  const std::string& own = depth == 1 ? key : parent;
  for (size_t child = Align4(valueEnd, base); child + 6 < at + length;) {
    size_t childLength = image.U16(child);
    if (childLength == 0) break;
    ReadNode(image, base, child, depth + 1, own, info);
    child = Align4(child + childLength, base);
  }
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + 1))
    count++;
  return count;
}

class Win32Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(image_.Loaded()) << "cannot read " << QV_WIN32_IMAGE
                                 << " (build the win32 preset first)";
  }
  Image image_{QV_WIN32_IMAGE};
};

TEST_F(Win32Resources, ManifestRunsAsInvokerUnderOneTrustInfoNamespace) {
  size_t offset = 0;
  size_t size = 0;
  ASSERT_TRUE(
      image_.FindResource(kManifestType, kProcessManifestId, &offset, &size))
      << "no process manifest (type 24, id 1)";
  std::string manifest = image_.Text(offset, size);
  EXPECT_EQ(Count(manifest, "<requestedExecutionLevel"), 1u) << manifest;
  EXPECT_EQ(Count(manifest, "level=\"asInvoker\""), 1u) << manifest;
  EXPECT_EQ(Count(manifest, "uiAccess=\"false\""), 1u) << manifest;
  // One namespace for the assembly, one for everything inside trustInfo.
  EXPECT_EQ(Count(manifest, "<trustInfo xmlns=\"urn:schemas-microsoft-com:"),
            1u)
      << manifest;
  EXPECT_EQ(Count(manifest, "xmlns"), 2u) << manifest;
}

TEST_F(Win32Resources, VersionInformationCarriesTheProjectVersion) {
  size_t offset = 0;
  size_t size = 0;
  ASSERT_TRUE(image_.FindResource(kVersionType, kVersionId, &offset, &size))
      << "no version information (type 16, id 1)";
  VersionInfo info;
  ReadNode(image_, offset, offset, 0, "", &info);

  uint32_t part[4] = {};
  const char* text = QVUPDATE_VERSION;
  for (int i = 0; i < 4 && *text != '\0'; i++) {
    for (; *text >= '0' && *text <= '9'; text++)
      part[i] = part[i] * 10 + (*text - '0');
    if (*text == '.') text++;
  }
  EXPECT_EQ(info.signature, 0xFEEF04BDu);
  EXPECT_EQ(info.fileVersion[0], part[0] << 16 | part[1]);
  EXPECT_EQ(info.fileVersion[1], part[2] << 16 | part[3]);
  EXPECT_EQ(info.productVersion[0], part[0] << 16 | part[1]);
  EXPECT_EQ(info.productVersion[1], part[2] << 16 | part[3]);

  // Exactly these strings: nothing names another company or product.
  std::map<std::string, std::string> expected = {
      {"FileDescription", "Applies one packaged driver update"},
      {"FileVersion", QVUPDATE_VERSION},
      {"OriginalFilename", "qvupdate.exe"},
      {"ProductName", "qvupdate"},
      {"ProductVersion", QVUPDATE_VERSION},
  };
  EXPECT_EQ(info.strings, expected);

  // The string table's language and code page must be the one the
  // translation list announces, or Windows shows none of the strings.
  ASSERT_EQ(info.tables.size(), 1u);
  ASSERT_EQ(info.translations.size(), 1u);
  char announced[9];
  std::snprintf(announced, sizeof announced, "%08X", info.translations[0]);
  EXPECT_EQ(info.tables[0], announced);
}

}  // namespace
