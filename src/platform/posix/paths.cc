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

// WindowsToHost for a path already in its full spelling.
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

bool WindowsToHost(const char* path, const char* driveCHost, char* out,
                   size_t size, windows_names::CodePage codePage) {
  if (size == 0) return false;
  out[0] = '\0';
  if (!IsAbsoluteWindowsPath(path)) return false;
  char full[kMaxPathText];
  if (!MakeFullWindowsPath(path, nullptr, full, sizeof full, codePage))
    return false;
  return FullWindowsToHost(full, driveCHost, out, size, codePage);
}

size_t FolderPartLength(const char* path, windows_names::CodePage codePage) {
  size_t end = 0;
  if (windows_names::IsSingleByte(codePage)) {
    // A separator byte always separates: the last of either kind ends the
    // folder part, found by the library's vector scans.
    for (char separator : windows_names::kSeparators) {
      const char* last = std::strrchr(path, separator);
      if (last != nullptr && static_cast<size_t>(last - path) + 1 > end)
        end = static_cast<size_t>(last - path) + 1;
    }
    return end;
  }
  for (size_t i = 0; path[i] != '\0';) {
    if (IsWindowsSeparator(path[i])) {
      end = ++i;
    } else {
      i += windows_names::CharLength(codePage, path + i);
    }
  }
  return end;
}

size_t ParentPartLength(const char* path, size_t folderLength,
                        windows_names::CodePage codePage) {
  size_t parent = 0;
  bool afterSeparator = false;
  for (size_t i = 0; i < folderLength;) {
    const bool separator = IsWindowsSeparator(path[i]);
    if (!separator && afterSeparator) parent = i;
    afterSeparator = separator;
    i += separator ? 1 : windows_names::CharLength(codePage, path + i);
  }
  return parent;
}

bool SpellFolder(const char* path, size_t folderLength, const char* driveCHost,
                 windows_names::CodePage codePage, FolderSpelling* spelling) {
  spelling->windowsLength = 0;
  if (folderLength == 0 || folderLength >= sizeof spelling->windows)
    return false;
  std::memcpy(spelling->windows, path, folderLength);
  spelling->windows[folderLength] = '\0';
  if (!IsAbsoluteWindowsPath(spelling->windows) ||
      !windows_names::EndsWithSeparator(codePage, spelling->windows,
                                        folderLength))
    return false;
  char full[kMaxPathText];
  if (!MakeFullWindowsPath(spelling->windows, nullptr, full, sizeof full,
                           codePage) ||
      !FullWindowsToHost(full, driveCHost, spelling->host,
                         sizeof spelling->host, codePage))
    return false;
  // Only a bare root ends with its separator ("C:\", "/"); the last byte
  // of another spelling may be the second of a character.
  size_t fullLength = std::strlen(full);
  if (fullLength == 3) --fullLength;
  size_t hostLength = std::strlen(spelling->host);
  if (hostLength == 1) spelling->host[--hostLength] = '\0';
  spelling->codePage = codePage;
  spelling->fullLength = fullLength;
  spelling->hostLength = hostLength;
  spelling->windowsLength = folderLength;
  return true;
}

namespace {

// The name that follows the first `start` characters of the first `end`
// of `text`, with its separators after it: its length, 0 when what follows
// is not one name, or is "." or "..", or ends with no separator. Read from
// the front, as the second byte of a character may be a separator's.
size_t NameBetween(windows_names::CodePage codePage, const char* text,
                   size_t start, size_t end) {
  size_t i = start;
  while (i < end && !IsWindowsSeparator(text[i]))
    i += windows_names::CharLength(codePage, text + i);
  const size_t n = i - start;
  if (n == 0 || i >= end) return 0;
  for (; i < end; ++i) {
    if (!IsWindowsSeparator(text[i])) return 0;
  }
  const char* name = text + start;
  if (name[0] == '.' && (n == 1 || (n == 2 && name[1] == '.'))) return 0;
  return n;
}

}  // namespace

bool SpellParentFolder(const FolderSpelling& child, size_t folderLength,
                       FolderSpelling* spelling) {
  spelling->windowsLength = 0;
  if (folderLength == 0 || folderLength >= child.windowsLength ||
      !windows_names::EndsWithSeparator(child.codePage, child.windows,
                                        folderLength))
    return false;
  const size_t n = NameBetween(child.codePage, child.windows, folderLength,
                               child.windowsLength);
  // The child's spellings end with that name after one separator.
  if (n == 0 || child.hostLength < n + 1 || child.fullLength < n + 1)
    return false;
  std::memcpy(spelling->windows, child.windows, folderLength);
  spelling->windows[folderLength] = '\0';
  spelling->hostLength = child.hostLength - n - 1;
  std::memcpy(spelling->host, child.host, spelling->hostLength);
  spelling->host[spelling->hostLength] = '\0';
  spelling->codePage = child.codePage;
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
  const size_t n = NameBetween(parent.codePage, path, start, folderLength);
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
  spelling->codePage = parent.codePage;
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
