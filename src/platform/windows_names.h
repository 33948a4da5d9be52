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

// A name a listing handed over that can be joined to its folder's path as
// one entry of it: not empty, and without a separator or a drive colon,
// which would make the joined path name something else, outside the folder
// too. IsReadAsAnotherName adds the names that are one component but read
// as another.
constexpr bool IsOneComponentName(CodePage codePage, const char* name) {
  // Asked once: every name of a walk goes through here.
  const bool singleByte = IsSingleByte(codePage);
  size_t i = 0;
  for (; name[i] != '\0';
       i += singleByte ? 1 : CharLength(codePage, name + i)) {
    const char c = name[i];
    if (IsSeparator(c) || c == ':') return false;
  }
  return i > 0;
}

// The tests below read bytes: the second byte of a character is never
// below 0x40 in the code pages of IsLeadByte, so a dot, a space, "?" or
// "*" is always a character of its own.

// The first `length` bytes of `name` end with a dot or a space, which
// path parsing drops from a component: the name then reads as another one.
constexpr bool EndsWithDotOrSpace(const char* name, size_t length) {
  return length > 0 && (name[length - 1] == '.' || name[length - 1] == ' ');
}

// The first `length` bytes of `name` hold "?" or "*": a pattern, not a
// name, and what the ANSI calls list for a character the code page lacks.
constexpr bool HasWildcard(const char* name, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (name[i] == '?' || name[i] == '*') return true;
  return false;
}

// The first `length` bytes of `name` are a DOS device name (CON, PRN, AUX,
// NUL, COM1 to COM9, LPT1 to LPT9) in any case, with or without an
// extension: what comes before the first dot, spaces at its end dropped.
// Such a name opens the device, never a file of that name.
constexpr bool IsDosDeviceName(const char* name, size_t length) {
  size_t base = 0;
  while (base < length && name[base] != '.') ++base;
  while (base > 0 && name[base - 1] == ' ') --base;
  const bool numbered = base == 4 && name[3] >= '1' && name[3] <= '9';
  if (base != 3 && !numbered) return false;
  // A lead byte is never a letter, so folding letters alone is enough.
  for (const char* device = numbered ? "comlpt" : "conprnauxnul";
       *device != '\0'; device += 3) {
    if (ToLower(name[0]) == device[0] && ToLower(name[1]) == device[1] &&
        ToLower(name[2]) == device[2])
      return true;
  }
  return false;
}

// A name a listing handed over that Windows would read as another name, or
// as no name of the folder: one that is not one component, ends with a dot
// or a space, holds a wildcard or is a DOS device name. Such a name is
// never joined into a path: the call would act on something else. The
// folder's own "." and ".." are told apart by OwnDotEntries first.
constexpr bool IsReadAsAnotherName(CodePage codePage, const char* name) {
  size_t length = 0;
  while (name[length] != '\0') ++length;
  return !IsOneComponentName(codePage, name) ||
         EndsWithDotOrSpace(name, length) || HasWildcard(name, length) ||
         IsDosDeviceName(name, length);
}

// Tells a folder's own entries from names listed as "." or "..": Windows
// lists the folder's own first, "." then "..", once each, as folders (a
// drive's root has neither). Fed each entry of one listing in order.
class OwnDotEntries {
 public:
  // The next entry of the listing is one of the folder's own.
  constexpr bool Take(const char* name, bool isFolder) {
    // "." while none has been taken, ".." after it; nothing after both.
    if (next_ < 2 && isFolder && name[0] == '.' &&
        (next_ == 0 || name[1] == '.') && name[next_ + 1] == '\0') {
      ++next_;
      return true;
    }
    next_ = 2;  // past the place where they are listed
    return false;
  }

 private:
  size_t next_ = 0;
};

}  // namespace windows_names
}  // namespace plat

#endif  // QVUPDATE_PLATFORM_WINDOWS_NAMES_H_
