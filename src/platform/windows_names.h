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

}  // namespace windows_names
}  // namespace plat

#endif  // QVUPDATE_PLATFORM_WINDOWS_NAMES_H_
