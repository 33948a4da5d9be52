// The Windows backend: each operation calls kernel32 directly (the narrow
// *A entry points), most of them as a single call, and uses only what the
// kernel32 of Windows NT 4.0 exports.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/command_line.h"
#include "platform/platform.h"

// The records must have the sizes the system expects in their size fields.
static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA is 148 bytes");
static_assert(sizeof(STARTUPINFOA) == 68, "STARTUPINFOA is 68 bytes");
static_assert(sizeof(WIN32_FIND_DATAA{}.cFileName) == plat::kMaxPath,
              "entry names fit FindData::name");
static_assert(sizeof(size_t) == sizeof(DWORD), "a write size fits a DWORD");
static_assert(plat::kErrorFileNotFound == ERROR_FILE_NOT_FOUND &&
                  plat::kErrorNoMoreFiles == ERROR_NO_MORE_FILES &&
                  plat::kErrorPathNotFound == ERROR_PATH_NOT_FOUND &&
                  plat::kErrorAccessDenied == ERROR_ACCESS_DENIED &&
                  plat::kErrorNotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY &&
                  plat::kErrorBadLength == ERROR_BAD_LENGTH &&
                  plat::kErrorGenFailure == ERROR_GEN_FAILURE &&
                  plat::kErrorInvalidParameter == ERROR_INVALID_PARAMETER &&
                  plat::kErrorBadExeFormat == ERROR_BAD_EXE_FORMAT &&
                  plat::kErrorLockViolation == ERROR_LOCK_VIOLATION,
              "the error codes are Windows' own");

namespace plat {

struct Listing {
  HANDLE handle;
};

struct File {
  HANDLE handle;
};

namespace {

// Heap blocks through the C runtime's malloc: operator new would drag the
// exception machinery of libstdc++ into the image.
template <typename T>
T* Allocate(HANDLE handle) {
  void* memory = std::malloc(sizeof(T));
  if (memory == nullptr) return nullptr;
  T* block = new (memory) T{};
  block->handle = handle;
  return block;
}

void CopyEntry(const WIN32_FIND_DATAA& data, FindData* entry) {
  entry->attributes = data.dwFileAttributes;
  std::memcpy(entry->name, data.cFileName, kMaxPath);
  entry->name[kMaxPath - 1] = '\0';
}

// SetFilePointer with a 64-bit offset. A low part of all ones is also a
// valid position, so only the error code tells a failure from it.
bool Seek(HANDLE handle, uint64_t offset, DWORD method) {
  LONG high = static_cast<LONG>(offset >> 32);
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(handle, static_cast<LONG>(offset & 0xFFFFFFFFu),
                             &high, method);
  return low != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR;
}

// One ReadFile call never returns more than fits a non-negative int32_t.
constexpr uint32_t kMaxReadChunk = 0x7FFFFFFFu;

constexpr char kInterpreterName[] = "\\cmd.exe";

}  // namespace

void FailErrorsWithoutBoxes() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

uint32_t AnsiCodePage() { return GetACP(); }

void WriteStdout(const char* data, size_t size) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return;
  while (size > 0) {
    DWORD written = 0;
    if (!WriteFile(output, data, static_cast<DWORD>(size), &written, nullptr) ||
        written == 0)
      return;
    data += written;
    size -= written;
  }
}

uint32_t GetSystemDir(char* buffer, uint32_t size) {
  return GetSystemDirectoryA(buffer, size);
}

uint32_t GetCurrentDir(uint32_t size, char* buffer) {
  return GetCurrentDirectoryA(size, buffer);
}

bool SetCurrentDir(const char* path) { return SetCurrentDirectoryA(path) != 0; }

bool GetDiskFree(const char* root, uint32_t* sectorsPerCluster,
                 uint32_t* bytesPerSector, uint32_t* freeClusters,
                 uint32_t* totalClusters) {
  DWORD sectors = 0;
  DWORD bytes = 0;
  DWORD freeCount = 0;
  DWORD total = 0;
  if (!GetDiskFreeSpaceA(root, &sectors, &bytes, &freeCount, &total))
    return false;
  *sectorsPerCluster = sectors;
  *bytesPerSector = bytes;
  *freeClusters = freeCount;
  *totalClusters = total;
  return true;
}

bool CreateDir(const char* path) {
  return CreateDirectoryA(path, nullptr) != 0;
}

bool RemoveDir(const char* path) { return RemoveDirectoryA(path) != 0; }

Listing* FindFirst(const char* pattern, FindData* entry, uint32_t* error,
                   ListingDetail) {
  WIN32_FIND_DATAA data;
  std::memset(&data, 0, sizeof data);
  HANDLE handle = FindFirstFileA(pattern, &data);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return nullptr;
  }
  Listing* listing = Allocate<Listing>(handle);
  if (listing == nullptr) {
    FindClose(handle);
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  CopyEntry(data, entry);
  *error = NO_ERROR;
  return listing;
}

bool FindNext(Listing* listing, FindData* entry, uint32_t* error) {
  WIN32_FIND_DATAA data;
  std::memset(&data, 0, sizeof data);
  if (!FindNextFileA(listing->handle, &data)) {
    *error = GetLastError();
    return false;
  }
  CopyEntry(data, entry);
  *error = NO_ERROR;
  return true;
}

void FindEnd(Listing* listing) {
  if (listing == nullptr) return;
  FindClose(listing->handle);
  std::free(listing);
}

static_assert(kErrorFileExists == ERROR_FILE_EXISTS, "CopyFileA's refusal");
bool CopyToNewFile(const char* from, const char* to) {
  return CopyFileA(from, to, TRUE) != 0;
}

void SetNormalAttribute(const char* path) {
  SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
}

bool DeleteFilePath(const char* path) { return DeleteFileA(path) != 0; }

uint32_t GetFileId(const char* path, bool followLink, FileId* id) {
  // NT 4.0 knows no reparse points and passes over the flag it lacks.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!followLink) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE handle =
      CreateFileA(path, FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  bool read = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!read) return 0;
  id->volume = info.dwVolumeSerialNumber;
  id->index =
      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return info.dwFileAttributes;
}

File* OpenForRead(const char* path) {
  HANDLE handle =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  File* file = Allocate<File>(handle);
  if (file == nullptr) CloseHandle(handle);
  return file;
}

File* OpenForAppend(const char* path) {
  HANDLE handle = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  File* file = Allocate<File>(handle);
  if (file == nullptr) CloseHandle(handle);
  return file;
}

int32_t ReadFrom(File* file, void* buffer, uint32_t size) {
  DWORD read = 0;
  DWORD wanted = size > kMaxReadChunk ? kMaxReadChunk : size;
  if (!ReadFile(file->handle, buffer, wanted, &read, nullptr)) return -1;
  return static_cast<int32_t>(read);
}

bool GetFileLength(File* file, uint64_t* length) {
  DWORD high = 0;
  SetLastError(NO_ERROR);
  DWORD low = GetFileSize(file->handle, &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return false;
  *length = (static_cast<uint64_t>(high) << 32) | low;
  return true;
}

bool ReadAt(File* file, uint64_t offset, void* buffer, uint32_t size) {
  if (!Seek(file->handle, offset, FILE_BEGIN)) return false;
  char* out = static_cast<char*>(buffer);
  while (size > 0) {
    DWORD read = 0;
    if (!ReadFile(file->handle, out, size, &read, nullptr) || read == 0)
      return false;
    out += read;
    size -= read;
  }
  return true;
}

bool TruncateTo(File* file, uint64_t length) {
  return Seek(file->handle, length, FILE_BEGIN) &&
         SetEndOfFile(file->handle) != 0;
}

bool AppendTo(File* file, const void* data, uint32_t size) {
  const char* in = static_cast<const char*>(data);
  while (size > 0) {
    // A writer that takes no lock may have moved the end since.
    if (!Seek(file->handle, 0, FILE_END)) return false;
    DWORD written = 0;
    if (!WriteFile(file->handle, in, size, &written, nullptr) || written == 0)
      return false;
    in += written;
    size -= written;
  }
  return true;
}

bool LockByte(File* file, uint64_t offset, uint32_t* error) {
  if (LockFile(file->handle, static_cast<DWORD>(offset & 0xFFFFFFFFu),
               static_cast<DWORD>(offset >> 32), 1, 0)) {
    *error = NO_ERROR;
    return true;
  }
  *error = GetLastError();
  return false;
}

bool UnlockByte(File* file, uint64_t offset) {
  return UnlockFile(file->handle, static_cast<DWORD>(offset & 0xFFFFFFFFu),
                    static_cast<DWORD>(offset >> 32), 1, 0) != 0;
}

void CloseFile(File* file) {
  if (file == nullptr) return;
  CloseHandle(file->handle);
  std::free(file);
}

bool QueryVersion(VersionInfo* info) {
  OSVERSIONINFOA version;
  std::memset(&version, 0, sizeof version);
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(&version)) return false;
  info->platformId = version.dwPlatformId;
  info->majorVersion = version.dwMajorVersion;
  info->minorVersion = version.dwMinorVersion;
  return true;
}

uint32_t RunProcess(const char* command) {
  char commandLine[kCommandLineCapacity];
  if (!BuildCommandLine(command, commandLine)) return ERROR_BAD_LENGTH;
  // Named in full: without an application name, a cmd.exe in the program's
  // folder or in the package's would run instead of the system's.
  char interpreter[MAX_PATH];
  UINT systemLength = GetSystemDirectoryA(interpreter, sizeof interpreter);
  if (systemLength == 0) return GetLastError();
  if (systemLength + sizeof kInterpreterName > sizeof interpreter)
    return ERROR_BAD_LENGTH;
  std::memcpy(interpreter + systemLength, kInterpreterName,
              sizeof kInterpreterName);
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  std::memset(&process, 0, sizeof process);
  // The installer keeps the system's default error mode, not this
  // program's.
  if (!CreateProcessA(interpreter, commandLine, nullptr, nullptr, FALSE,
                      CREATE_DEFAULT_ERROR_MODE, nullptr, nullptr, &startup,
                      &process))
    return GetLastError();
  DWORD status = 0;
  uint32_t result;
  // After a failed wait the process may still run, and its status would
  // read as STILL_ACTIVE.
  if (WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(process.hProcess, &status)) {
    result = status;
  } else {
    // An unreadable status must never come back as 0, which would report an
    // install that may have failed as a success: the error code stands in.
    result = GetLastError();
    if (result == 0) result = ERROR_INVALID_FUNCTION;
  }
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return result;
}

void GetLocalTimeNow(LocalTime* time) {
  SYSTEMTIME now;
  std::memset(&now, 0, sizeof now);
  GetLocalTime(&now);
  time->year = now.wYear;
  time->month = now.wMonth;
  time->day = now.wDay;
  time->hour = now.wHour;
  time->minute = now.wMinute;
  time->second = now.wSecond;
}

uint32_t GetTickCountNow() { return GetTickCount(); }

void SleepFor(uint32_t milliseconds) { Sleep(milliseconds); }

uint32_t GetEnvVar(const char* name, char* buffer, uint32_t size) {
  return GetEnvironmentVariableA(name, buffer, size);
}

uint32_t LastErrorCode() { return GetLastError(); }

}  // namespace plat
