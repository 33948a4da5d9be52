// How Windows reads the text of a path: "\" and "/" both separate, and
// names compare with ASCII letters folded to one case (other bytes as they
// are, as the file systems of NT 4.0 compare narrow names). The single
// owner of these rules for the program, the stand-in and the tests.
#ifndef QVUPDATE_PLATFORM_WINDOWS_NAMES_H_
#define QVUPDATE_PLATFORM_WINDOWS_NAMES_H_

#include <cstddef>

namespace plat {
namespace windows_names {

constexpr bool IsSeparator(char c) { return c == '\\' || c == '/'; }

constexpr bool IsDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr char ToUpper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char ToLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// One character as two paths compare: letters in one case, every separator
// as "\".
constexpr char FoldPathChar(char c) {
  return IsSeparator(c) ? '\\' : ToLower(c);
}

// The first `n` characters of `a` and `b` name the same thing.
inline bool EqualNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

// A name a listing handed over that can be joined to its folder's path as
// one entry of it: not empty, and without a separator or a drive colon,
// which would make the joined path name something else, outside the folder
// too. A name of nothing but dots and spaces is refused as well: path
// parsing drops a component's trailing dots and spaces, so such a name can
// read back as "." or "..". Scanned byte by byte in one loop.
constexpr bool IsOneComponentName(const char* name) {
  bool onlyDotsAndSpaces = true;
  size_t i = 0;
  for (; name[i] != '\0'; ++i) {
    const char c = name[i];
    if (IsSeparator(c) || c == ':') return false;
    if (c != '.' && c != ' ') onlyDotsAndSpaces = false;
  }
  return i > 0 && !onlyDotsAndSpaces;
}

}  // namespace windows_names
}  // namespace plat

#endif  // QVUPDATE_PLATFORM_WINDOWS_NAMES_H_
