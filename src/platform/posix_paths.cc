#include "platform/posix_paths.h"

#include <cstring>

#include "platform/windows_names.h"

namespace plat {
namespace posix_paths {
namespace {

constexpr auto IsLetter = windows_names::IsDriveLetter;
constexpr auto Upper = windows_names::ToUpper;
// A template argument below, so a function of this file.
bool IsWindowsSeparator(char c) { return windows_names::IsSeparator(c); }

bool IsHostSeparator(char c) { return c == '/'; }

bool CopyText(char* out, size_t size, const char* text) {
  size_t n = std::strlen(text);
  if (n + 1 > size) return false;
  std::memcpy(out, text, n + 1);
  return true;
}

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
// overwrite as far as the compiler knows.
template <bool (*isSeparator)(char)>
void AddComponents(Builder* b, const char* text) {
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
    while (*p != '\0' && !isSeparator(*p)) ++p;
    size_t n = static_cast<size_t>(p - start);
    if (n == 0 || (n == 1 && start[0] == '.')) continue;
    if (n == 2 && start[0] == '.' && start[1] == '.') {
      while (length > rootLength && out[length - 1] != separator) --length;
      if (length > rootLength) --length;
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
                         size_t size) {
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
  if (base != nullptr) AddComponents<IsWindowsSeparator>(&b, base);
  AddComponents<IsWindowsSeparator>(&b, rest);
  if (FinishBuilder(&b)) return true;
  out[0] = '\0';
  return false;
}

bool NormalizeHostPath(const char* hostPath, char* out, size_t size) {
  if (hostPath == nullptr || hostPath[0] != '/' || size == 0) return false;
  Builder b;
  if (!StartBuilder(&b, out, size, "", 0, '/', true)) return false;
  AddComponents<IsHostSeparator>(&b, hostPath);
  if (FinishBuilder(&b)) return true;
  out[0] = '\0';
  return false;
}

namespace {

// WindowsToHost for a path already in its full spelling.
bool FullWindowsToHost(const char* full, const char* driveCHost, char* out,
                       size_t size) {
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
  AddComponents<IsWindowsSeparator>(&b, full + 2);
  if (FinishBuilder(&b)) return true;
  out[0] = '\0';
  return false;
}

}  // namespace

bool WindowsToHost(const char* path, const char* driveCHost, char* out,
                   size_t size) {
  if (size == 0) return false;
  out[0] = '\0';
  if (!IsAbsoluteWindowsPath(path)) return false;
  char full[kMaxPathText];
  if (!MakeFullWindowsPath(path, nullptr, full, sizeof full)) return false;
  return FullWindowsToHost(full, driveCHost, out, size);
}

bool SpellFolder(const char* path, size_t folderLength, const char* driveCHost,
                 FolderSpelling* spelling) {
  spelling->windowsLength = 0;
  if (folderLength == 0 || folderLength >= sizeof spelling->windows ||
      !IsWindowsSeparator(path[folderLength - 1]))
    return false;
  std::memcpy(spelling->windows, path, folderLength);
  spelling->windows[folderLength] = '\0';
  if (!IsAbsoluteWindowsPath(spelling->windows)) return false;
  char full[kMaxPathText];
  if (!MakeFullWindowsPath(spelling->windows, nullptr, full, sizeof full) ||
      !FullWindowsToHost(full, driveCHost, spelling->host,
                         sizeof spelling->host))
    return false;
  // Only a bare root ends with its separator ("C:\", "/").
  size_t fullLength = std::strlen(full);
  if (full[fullLength - 1] == '\\') --fullLength;
  size_t hostLength = std::strlen(spelling->host);
  if (spelling->host[hostLength - 1] == '/')
    spelling->host[--hostLength] = '\0';
  spelling->fullLength = fullLength;
  spelling->hostLength = hostLength;
  spelling->windowsLength = folderLength;
  return true;
}

namespace {

// The name that follows the first `start` characters of the first `end`
// of `text`, with its separators after it: its length, 0 when what follows
// is not one name, or is "." or "..", or ends with no separator.
size_t NameBetween(const char* text, size_t start, size_t end) {
  size_t last = end;
  while (last > start && IsWindowsSeparator(text[last - 1])) --last;
  if (last == end || last == start) return 0;
  const char* name = text + start;
  const size_t n = last - start;
  for (size_t i = 0; i < n; ++i) {
    if (IsWindowsSeparator(name[i])) return 0;
  }
  if (name[0] == '.' && (n == 1 || (n == 2 && name[1] == '.'))) return 0;
  return n;
}

}  // namespace

bool SpellParentFolder(const FolderSpelling& child, size_t folderLength,
                       FolderSpelling* spelling) {
  spelling->windowsLength = 0;
  if (folderLength == 0 || folderLength >= child.windowsLength ||
      !IsWindowsSeparator(child.windows[folderLength - 1]))
    return false;
  const size_t n =
      NameBetween(child.windows, folderLength, child.windowsLength);
  // The child's spellings end with that name after one separator.
  if (n == 0 || child.hostLength < n + 1 || child.fullLength < n + 1)
    return false;
  std::memcpy(spelling->windows, child.windows, folderLength);
  spelling->windows[folderLength] = '\0';
  spelling->hostLength = child.hostLength - n - 1;
  std::memcpy(spelling->host, child.host, spelling->hostLength);
  spelling->host[spelling->hostLength] = '\0';
  spelling->fullLength = child.fullLength - n - 1;
  spelling->windowsLength = folderLength;
  return true;
}

bool SpellSubfolder(const FolderSpelling& parent, const char* path,
                    size_t folderLength, FolderSpelling* spelling) {
  spelling->windowsLength = 0;
  const size_t start = parent.windowsLength;
  if (folderLength <= start || folderLength >= sizeof spelling->windows ||
      std::memcmp(path, parent.windows, start) != 0)
    return false;
  const char* name = path + start;
  const size_t n = NameBetween(path, start, folderLength);
  if (n == 0) return false;
  // The limit the whole conversion would meet on its last component. Its
  // full Windows spelling is never longer than the text, which fits.
  if (parent.hostLength + 1 + n + 1 > sizeof spelling->host) return false;
  std::memcpy(spelling->windows, path, folderLength);
  spelling->windows[folderLength] = '\0';
  std::memcpy(spelling->host, parent.host, parent.hostLength);
  spelling->host[parent.hostLength] = '/';
  std::memcpy(spelling->host + parent.hostLength + 1, name, n);
  spelling->host[parent.hostLength + 1 + n] = '\0';
  spelling->fullLength = parent.fullLength + 1 + n;
  spelling->hostLength = parent.hostLength + 1 + n;
  spelling->windowsLength = folderLength;
  return true;
}

bool JoinSpelling(const FolderSpelling& spelling, const char* name, char* out,
                  size_t size) {
  if (size == 0) return false;
  out[0] = '\0';
  size_t n = std::strlen(name);
  if (n == 0) {
    // The folder itself; a bare root gets its separator back.
    if (spelling.hostLength == 0) return CopyText(out, size, "/");
    return CopyText(out, size, spelling.host);
  }
  // The limits each conversion step of the whole path would meet: the full
  // Windows spelling, then the host one.
  if (spelling.fullLength + 1 + n + 1 > kMaxPathText ||
      spelling.hostLength + 1 + n + 1 > size)
    return false;
  std::memcpy(out, spelling.host, spelling.hostLength);
  out[spelling.hostLength] = '/';
  std::memcpy(out + spelling.hostLength + 1, name, n + 1);
  return true;
}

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
  AddComponents<IsHostSeparator>(&b, rest);
  if (FinishBuilder(&b)) return true;
  out[0] = '\0';
  return false;
}

bool MapToHost(const char* path, const char* hostCwd, const char* driveCHost,
               char* out, size_t size) {
  if (size == 0) return false;
  out[0] = '\0';
  char current[kMaxPathText];
  const char* currentDir = nullptr;
  if (hostCwd != nullptr &&
      HostToWindows(hostCwd, driveCHost, current, sizeof current))
    currentDir = current;
  char full[kMaxPathText];
  if (!MakeFullWindowsPath(path, currentDir, full, sizeof full)) return false;
  return FullWindowsToHost(full, driveCHost, out, size);
}

}  // namespace posix_paths
}  // namespace plat
