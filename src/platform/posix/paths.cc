#include "platform/posix/paths.h"

#include <cstring>

#include "platform/windows_names.h"

namespace plat {
namespace posix {

bool CopyText(char* out, size_t size, const char* text) {
  size_t n = std::strlen(text);
  if (n + 1 > size) return false;
  std::memcpy(out, text, n + 1);
  return true;
}

namespace {

constexpr auto IsLetter = windows_names::IsDriveLetter;
constexpr auto Upper = windows_names::ToUpper;
constexpr auto IsWindowsSeparator = windows_names::IsSeparator;

bool IsHostSeparator(char c) { return c == '/'; }

// A path under construction: a fixed root part (e.g. "C:" or a host
// folder) followed by separator-led components.
struct Builder {
  char* out;
  size_t size;
  size_t length;
  size_t rootLength;
  char separator;
  // A bare "C:" or "" needs a separator to name the root; a host folder
  // standing in for a drive does not.
  bool bareRootNeedsSeparator;
  bool ok;
};

bool StartBuilder(Builder* b, char* out, size_t size, const char* root,
                  size_t rootLength, char separator,
                  bool bareRootNeedsSeparator) {
  b->out = out;
  b->bareRootNeedsSeparator = bareRootNeedsSeparator;
  b->size = size;
  b->length = rootLength;
  b->rootLength = rootLength;
  b->separator = separator;
  b->ok = rootLength < size;
  if (!b->ok) return false;
  std::memcpy(out, root, rootLength);
  out[rootLength] = '\0';
  return true;
}

// Folds "." and ".." as Windows does: ".." at the root stays at the root.
// This runs over every character of every path the backend converts, so
// the separator test is a template argument (inlined) and the builder's
// fields are held in locals, which stores through `out` could otherwise
// overwrite as far as the compiler knows. Text is read character by
// character in `codePage`, so the second byte of a character never ends a
// component; "/" is never such a byte, so host text reads the same.
template <bool (*isSeparator)(char)>
void AddComponents(Builder* b, const char* text,
                   windows_names::CodePage codePage) {
  if (!b->ok) return;
  char* const out = b->out;
  const size_t size = b->size;
  const size_t rootLength = b->rootLength;
  const char separator = b->separator;
  size_t length = b->length;
  bool ok = true;
  const char* p = text;
  while (*p != '\0') {
    while (isSeparator(*p)) ++p;
    const char* start = p;
    while (*p != '\0' && !isSeparator(*p))
      p += windows_names::CharLength(codePage, p);
    size_t n = static_cast<size_t>(p - start);
    if (n == 0 || (n == 1 && start[0] == '.')) continue;
    if (n == 2 && start[0] == '.' && start[1] == '.') {
      // The last separator, found from the front: a byte before it may be
      // the first of a character whose second byte is the separator's.
      size_t cut = rootLength;
      for (size_t i = rootLength; i < length;
           i += windows_names::CharLength(codePage, out + i))
        if (out[i] == separator) cut = i;
      length = cut;
      continue;
    }
    if (length + 1 + n + 1 > size) {
      ok = false;
      break;
    }
    out[length++] = separator;
    std::memcpy(out + length, start, n);
    length += n;
  }
  out[length] = '\0';
  b->length = length;
  b->ok = ok;
}

// A bare root gets its separator: "C:" becomes "C:\", "" becomes "/".
bool FinishBuilder(Builder* b) {
  if (!b->ok) return false;
  if (b->length == b->rootLength && b->bareRootNeedsSeparator) {
    if (b->length + 2 > b->size) return false;
    b->out[b->length++] = b->separator;
    b->out[b->length] = '\0';
  }
  return true;
}

bool IsFullWindowsDir(const char* dir) {
  return dir != nullptr && IsLetter(dir[0]) && dir[1] == ':' &&
         (dir[2] == '\0' || IsWindowsSeparator(dir[2]));
}

}  // namespace

bool MakeFullWindowsPath(const char* path, const char* currentDir, char* out,
                         size_t size, windows_names::CodePage codePage) {
  if (path == nullptr || path[0] == '\0' || size == 0) return false;
  bool haveCurrent = IsFullWindowsDir(currentDir);
  char drive;
  const char* base = nullptr;
  const char* rest;
  if (IsLetter(path[0]) && path[1] == ':') {
    drive = Upper(path[0]);
    rest = path + 2;
    if (!IsWindowsSeparator(*rest) && haveCurrent &&
        Upper(currentDir[0]) == drive)
      base = currentDir + 2;
  } else if (IsWindowsSeparator(path[0])) {
    // "\\server\share" and "\\?\..." name no drive of ours.
    if (IsWindowsSeparator(path[1]) || !haveCurrent) return false;
    drive = Upper(currentDir[0]);
    rest = path;
  } else {
    if (!haveCurrent) return false;
    drive = Upper(currentDir[0]);
    base = currentDir + 2;
    rest = path;
  }
  char root[2] = {drive, ':'};
  Builder b;
  if (!StartBuilder(&b, out, size, root, 2, '\\', true)) return false;
  if (base != nullptr) AddComponents<IsWindowsSeparator>(&b, base, codePage);
  AddComponents<IsWindowsSeparator>(&b, rest, codePage);
  if (FinishBuilder(&b)) return true;
  out[0] = '\0';
  return false;
}

bool NormalizeHostPath(const char* hostPath, char* out, size_t size) {
  if (hostPath == nullptr || hostPath[0] != '/' || size == 0) return false;
  Builder b;
  if (!StartBuilder(&b, out, size, "", 0, '/', true)) return false;
  AddComponents<IsHostSeparator>(&b, hostPath,
                                 windows_names::kSingleByteCodePage);
  if (FinishBuilder(&b)) return true;
  out[0] = '\0';
  return false;
}

namespace {

// The host spelling of a path already in its full Windows spelling.
bool FullWindowsToHost(const char* full, const char* driveCHost, char* out,
                       size_t size, windows_names::CodePage codePage) {
  char base[kMaxPathText];
  size_t baseLength = 0;
  if (full[0] == 'C') {
    if (!NormalizeHostPath(driveCHost, base, sizeof base)) return false;
    baseLength = std::strlen(base);
    if (baseLength == 1) baseLength = 0;  // drive C: is the host root
  } else if (full[0] != 'Z') {
    return false;
  }
  Builder b;
  if (!StartBuilder(&b, out, size, base, baseLength, '/', baseLength == 0))
    return false;
  AddComponents<IsWindowsSeparator>(&b, full + 2, codePage);
  if (FinishBuilder(&b)) return true;
  out[0] = '\0';
  return false;
}

}  // namespace

bool HostToWindows(const char* hostPath, const char* driveCHost, char* out,
                   size_t size) {
  if (size == 0) return false;
  out[0] = '\0';
  char host[kMaxPathText];
  if (!NormalizeHostPath(hostPath, host, sizeof host)) return false;
  char driveC[kMaxPathText];
  const char* rest = host;
  char drive = 'Z';
  if (NormalizeHostPath(driveCHost, driveC, sizeof driveC)) {
    size_t n = std::strlen(driveC);
    if (n == 1) {
      drive = 'C';
    } else if (std::strncmp(host, driveC, n) == 0 &&
               (host[n] == '\0' || host[n] == '/')) {
      drive = 'C';
      rest = host + n;
    }
  }
  char root[2] = {drive, ':'};
  Builder b;
  if (!StartBuilder(&b, out, size, root, 2, '\\', true)) return false;
  AddComponents<IsHostSeparator>(&b, rest, windows_names::kSingleByteCodePage);
  if (FinishBuilder(&b)) return true;
  out[0] = '\0';
  return false;
}

bool MapToHost(const char* path, const char* hostCwd, const char* driveCHost,
               char* out, size_t size, windows_names::CodePage codePage) {
  if (size == 0) return false;
  out[0] = '\0';
  char current[kMaxPathText];
  const char* currentDir = nullptr;
  if (hostCwd != nullptr &&
      HostToWindows(hostCwd, driveCHost, current, sizeof current))
    currentDir = current;
  char full[kMaxPathText];
  if (!MakeFullWindowsPath(path, currentDir, full, sizeof full, codePage))
    return false;
  return FullWindowsToHost(full, driveCHost, out, size, codePage);
}

}  // namespace posix
}  // namespace plat
