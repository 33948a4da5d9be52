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
  // Only a last byte that separates needs the text read from its start.
  if (length == 0 || !IsSeparator(text[length - 1])) return false;
  return IsSeparator(text[LastCharStart(codePage, text, length)]);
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

// A hash of the first `n` bytes of `name` (64-bit FNV-1a) that agrees with
// EqualNoCase: names that compare equal hash equal, since a single-byte
// character is folded and a two-byte character hashed as it is.
inline uint64_t FoldedHash(CodePage codePage, const char* name, size_t n) {
  uint64_t hash = 14695981039346656037u;
  if (IsSingleByte(codePage)) {
    // One byte a character: every byte folds, with no step to look up.
    for (size_t i = 0; i < n; ++i) {
      hash ^= static_cast<unsigned char>(ToLower(name[i]));
      hash *= 1099511628211u;
    }
    return hash;
  }
  for (size_t i = 0; i < n;) {
    size_t length = CharLength(codePage, name + i);
    if (i + length > n) length = n - i;
    for (size_t k = 0; k < length; ++k) {
      char c = length == 1 ? ToLower(name[i]) : name[i + k];
      hash ^= static_cast<unsigned char>(c);
      hash *= 1099511628211u;
    }
    i += length;
  }
  return hash;
}

// --- More rules of names -----------------------------------------------
// A separator or a drive colon, as a character of a name: joined to its
// folder's path, the name would name something else, outside the folder
// too.
constexpr bool SplitsComponents(char c) { return IsSeparator(c) || c == ':'; }

// The tests below read bytes: the second byte of a character is never
// below 0x40 in the code pages of IsLeadByte, so a dot, a space, "?" or
// "*" is always a character of its own.

// The first `length` bytes of `name` end with a dot or a space, which
// path parsing drops from a component: the name then reads as another one.
constexpr bool EndsWithDotOrSpace(const char* name, size_t length) {
  return length > 0 && (name[length - 1] == '.' || name[length - 1] == ' ');
}

// "?" or "*": a pattern, not a name, and what the ANSI calls list for a
// character the code page lacks.
constexpr bool IsWildcard(char c) { return c == '?' || c == '*'; }

// The first `length` bytes of `name` hold a wildcard.
constexpr bool HasWildcard(const char* name, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (IsWildcard(name[i])) return true;
  return false;
}

// The first `base` bytes of `name`, the part before its first dot (or all
// of it), are a DOS device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to
// LPT9) in any case, spaces at their end dropped.
constexpr bool IsDosDeviceBase(const char* name, size_t base) {
  while (base > 0 && name[base - 1] == ' ') --base;
  const bool numbered = base == 4 && name[3] >= '1' && name[3] <= '9';
  if (base != 3 && !numbered) return false;
  // Only "X" and "x" give "x" with bit 0x20 set, and a lead byte is never
  // a letter.
  for (const char* device = numbered ? "comlpt" : "conprnauxnul";
       *device != '\0'; device += 3) {
    if ((name[0] | 0x20) == device[0] && (name[1] | 0x20) == device[1] &&
        (name[2] | 0x20) == device[2])
      return true;
  }
  return false;
}

// The first `length` bytes of `name` are a DOS device name, with or
// without an extension. Such a name opens the device, never a file of that
// name.
constexpr bool IsDosDeviceName(const char* name, size_t length) {
  size_t base = 0;
  while (base < length && name[base] != '.') ++base;
  return IsDosDeviceBase(name, base);
}

// A name a listing handed over that Windows would read as another name, or
// as no name of the folder: one that is not one component (empty, or with a
// character that splits components), ends with a dot
// or a space, holds a wildcard or is a DOS device name. Such a name is
// never joined into a path: the call would act on something else. The
// folder's own "." and ".." are told apart by OwnDotEntries first.
constexpr bool IsReadAsAnotherName(CodePage codePage, const char* name) {
  // One scan: every name of a walk goes through here.
  const bool singleByte = IsSingleByte(codePage);
  size_t firstDot = SIZE_MAX;
  size_t i = 0;
  for (; name[i] != '\0';
       i += singleByte ? 1 : CharLength(codePage, name + i)) {
    const char c = name[i];
    if (SplitsComponents(c) || IsWildcard(c)) return true;
    if (c == '.' && firstDot > i) firstDot = i;
  }
  return i == 0 || EndsWithDotOrSpace(name, i) ||
         IsDosDeviceBase(name, firstDot < i ? firstDot : i);
}

// `path` as path parsing reads its names before any call looks at them:
// the name that ends it loses its trailing dots and spaces, a name on the
// way loses one trailing dot; "." and ".." are left for the folding of the
// full path. `*device` tells that the last name is a DOS device name, which
// names a device, never a file of that name; `*wildcard` that a name holds
// "?" or "*" (a device's own name may: "prn.*" is PRN), which makes the
// path invalid, or, before a device, only means that no folder leads to
// it. False when the text read does not fit in `size` bytes.
inline bool ReadAsWindows(CodePage codePage, const char* path, char* out,
                          size_t size, bool* device, bool* wildcard) {
  *device = false;
  *wildcard = false;
  size_t length = 0;
  size_t start = 0;  // where the name being read starts in `out`
  for (size_t i = 0;;) {
    const char c = path[i];
    if (c != '\0' && !IsSeparator(c)) {
      const size_t step = CharLength(codePage, path + i);
      if (length + step >= size) return false;
      for (size_t k = 0; k < step; ++k) out[length++] = path[i++];
      continue;
    }
    const char* name = out + start;
    size_t n = length - start;
    // The empty name of a doubled or final separator is nothing to read.
    const bool dots =
        n != 0 && name[0] == '.' && (n == 1 || (n == 2 && name[1] == '.'));
    if (n != 0 && !dots) {
      if (c == '\0') {
        while (EndsWithDotOrSpace(name, n)) --n;
        *device = IsDosDeviceName(name, n);
      }
      *wildcard = *wildcard || (!*device && HasWildcard(name, n));
      if (c != '\0' && name[n - 1] == '.') --n;
      length = start + n;
    }
    if (c == '\0') break;
    if (length + 1 >= size) return false;
    out[length++] = c;
    start = length;
    ++i;
  }
  out[length] = '\0';
  return true;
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
