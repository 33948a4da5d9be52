// How Windows reads the text of a path: "\" and "/" both separate, and
// names compare with ASCII letters folded to one case (other bytes as they
// are, as the file systems of NT 4.0 compare narrow names). The single
// owner of these rules for the program, the stand-in and the tests.
//
// Narrow text is in the system's ANSI code page. In the Far East code pages
// (932, 936, 949, 950) a character may take two bytes, and its second byte
// may be that of "\" or of a letter (the 0x5C of 0x955C in 932). Text is
// therefore read one character at a time, from its start: only a
// single-byte character separates or is folded, and the tests of one byte
// below apply to the first byte of a character only.
#ifndef QVUPDATE_PLATFORM_WINDOWS_NAMES_H_
#define QVUPDATE_PLATFORM_WINDOWS_NAMES_H_

#include <cstddef>
#include <cstdint>

namespace plat {
namespace windows_names {

// An ANSI code page number, as GetACP reports it.
using CodePage = uint32_t;
// Any code page of one byte per character reads as this one.
constexpr CodePage kSingleByteCodePage = 1252;

// `c` is the first of the two bytes of a character in `codePage`.
constexpr bool IsLeadByte(CodePage codePage, char c) {
  const unsigned b = static_cast<unsigned char>(c);
  switch (codePage) {
    case 932:
      return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case 936:
    case 949:
    case 950:
      return b >= 0x81 && b <= 0xFE;
    default:
      return false;
  }
}

// No character of `codePage` takes two bytes: every byte is a character.
constexpr bool IsSingleByte(CodePage codePage) {
  return !IsLeadByte(codePage, static_cast<char>(0x81));
}

// Bytes of the character that starts at `text` (not at its end): 2 for a
// lead byte with a byte after it, else 1, as CharNextA steps. Every scan of
// path text steps with this.
constexpr size_t CharLength(CodePage codePage, const char* text) {
  return IsLeadByte(codePage, text[0]) && text[1] != '\0' ? 2 : 1;
}

// Where the last character of the first `length` bytes of `text` starts;
// `length` when there is none.
constexpr size_t LastCharStart(CodePage codePage, const char* text,
                               size_t length) {
  size_t last = length;
  for (size_t i = 0; i < length; i += CharLength(codePage, text + i)) last = i;
  return last;
}

// The bytes that separate, when they are the first byte of a character.
constexpr char kSeparators[2] = {'\\', '/'};
constexpr bool IsSeparator(char c) {
  return c == kSeparators[0] || c == kSeparators[1];
}

// The first `length` bytes of `text` end with a separator.
constexpr bool EndsWithSeparator(CodePage codePage, const char* text,
                                 size_t length) {
  const size_t last = LastCharStart(codePage, text, length);
  return last < length && IsSeparator(text[last]);
}

// "\\server\share\..." (or a device path, "\\.\" or "\\?\"): a path that
// names no drive. A separator is never a lead byte, so this holds in every
// code page.
constexpr bool IsUncPath(const char* path) {
  return IsSeparator(path[0]) && IsSeparator(path[1]);
}

constexpr bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr char ToUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char ToLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A single-byte character as two paths compare: letters in one case, every
// separator as "\".
constexpr char FoldPathChar(char c) {
  return IsSeparator(c) ? '\\' : ToLower(c);
}

// The first `n` bytes of `a` and `b` name the same thing. The bytes of a
// two-byte character compare exactly; the bytes before are equal, so the
// characters of `b` start where those of `a` do.
inline bool EqualNoCase(CodePage codePage, const char* a, const char* b,
                        size_t n) {
  for (size_t i = 0; i < n;) {
    if (IsLeadByte(codePage, a[i]) && i + 1 < n) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
      i += 2;
    } else {
      if (ToLower(a[i]) != ToLower(b[i])) return false;
      ++i;
    }
  }
  return true;
}

// --- A name's hash, as names compare -----------------------------------

// A hash of the first `n` bytes of `name` (FNV-1a) that agrees with
// EqualNoCase: names that compare equal hash equal, since a single-byte
// character is folded and a two-byte character hashed as it is. Never 0,
// so that a table of hashes may keep 0 for a free slot.
inline uint32_t FoldedHash(CodePage codePage, const char* name, size_t n) {
  uint32_t hash = 2166136261u;
  if (IsSingleByte(codePage)) {
    // One byte a character: every byte folds, with no step to look up.
    for (size_t i = 0; i < n; ++i) {
      hash ^= static_cast<unsigned char>(ToLower(name[i]));
      hash *= 16777619u;
    }
    return hash != 0 ? hash : 1;
  }
  for (size_t i = 0; i < n;) {
    size_t length = CharLength(codePage, name + i);
    if (i + length > n) length = n - i;
    for (size_t k = 0; k < length; ++k) {
      char c = length == 1 ? ToLower(name[i]) : name[i + k];
      hash ^= static_cast<unsigned char>(c);
      hash *= 16777619u;
    }
    i += length;
  }
  return hash != 0 ? hash : 1;
}

// --- More rules of names -----------------------------------------------

// A name a listing handed over that can be joined to its folder's path as
// one entry of it: not empty, and without a separator or a drive colon,
// which would make the joined path name something else, outside the folder
// too. A name of nothing but dots and spaces is refused as well: path
// parsing drops a component's trailing dots and spaces, so such a name can
// read back as "." or "..".
constexpr bool IsOneComponentName(CodePage codePage, const char* name) {
  bool onlyDotsAndSpaces = true;
  // Asked once: every name of a walk goes through here.
  const bool singleByte = IsSingleByte(codePage);
  size_t i = 0;
  for (; name[i] != '\0';
       i += singleByte ? 1 : CharLength(codePage, name + i)) {
    const char c = name[i];
    if (IsSeparator(c) || c == ':') return false;
    if (c != '.' && c != ' ') onlyDotsAndSpaces = false;
  }
  return i > 0 && !onlyDotsAndSpaces;
}

}  // namespace windows_names
}  // namespace plat

#endif  // QVUPDATE_PLATFORM_WINDOWS_NAMES_H_
