// The Windows backend: each operation calls kernel32 directly (the narrow
// *A entry points), most of them as a single call, and uses only what the
// kernel32 of Windows NT 4.0 exports. ntdll gives what no kernel32 call of
// NT 4.0 does: NtCreateFile makes and opens a folder in one step, and
// NtQuerySystemInformation lists processes with their parents.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <winternl.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/command_line.h"
#include "platform/console_events.h"
#include "platform/folder_descriptor.h"
#include "platform/platform.h"

// The records must have the sizes the system expects in their size fields.
static_assert(sizeof(OSVERSIONINFOA) == 148, "OSVERSIONINFOA is 148 bytes");
static_assert(sizeof(STARTUPINFOA) == 68, "STARTUPINFOA is 68 bytes");
static_assert(sizeof(WIN32_FIND_DATAA{}.cFileName) == plat::kMaxPath,
              "entry names fit FindData::name");
static_assert(sizeof(size_t) == sizeof(DWORD), "a write size fits a DWORD");
// The error codes of platform.h are Windows' own.
#define QV_SAME_CODE(ours, system) \
  static_assert(plat::ours == system, #ours " is " #system)
QV_SAME_CODE(kErrorInvalidFunction, ERROR_INVALID_FUNCTION);
QV_SAME_CODE(kErrorFileNotFound, ERROR_FILE_NOT_FOUND);
QV_SAME_CODE(kErrorNoMoreFiles, ERROR_NO_MORE_FILES);
QV_SAME_CODE(kErrorPathNotFound, ERROR_PATH_NOT_FOUND);
QV_SAME_CODE(kErrorAccessDenied, ERROR_ACCESS_DENIED);
QV_SAME_CODE(kErrorNotEnoughMemory, ERROR_NOT_ENOUGH_MEMORY);
QV_SAME_CODE(kErrorNotReady, ERROR_NOT_READY);
QV_SAME_CODE(kErrorCrc, ERROR_CRC);
QV_SAME_CODE(kErrorBadLength, ERROR_BAD_LENGTH);
QV_SAME_CODE(kErrorGenFailure, ERROR_GEN_FAILURE);
QV_SAME_CODE(kErrorSharingViolation, ERROR_SHARING_VIOLATION);
QV_SAME_CODE(kErrorLockViolation, ERROR_LOCK_VIOLATION);
QV_SAME_CODE(kErrorHandleDiskFull, ERROR_HANDLE_DISK_FULL);
QV_SAME_CODE(kErrorFileExists, ERROR_FILE_EXISTS);
QV_SAME_CODE(kErrorInvalidParameter, ERROR_INVALID_PARAMETER);
QV_SAME_CODE(kErrorDiskFull, ERROR_DISK_FULL);
QV_SAME_CODE(kErrorInvalidName, ERROR_INVALID_NAME);
QV_SAME_CODE(kErrorDirNotEmpty, ERROR_DIR_NOT_EMPTY);
QV_SAME_CODE(kErrorAlreadyExists, ERROR_ALREADY_EXISTS);
QV_SAME_CODE(kErrorBadExeFormat, ERROR_BAD_EXE_FORMAT);
QV_SAME_CODE(kErrorFilenameExcedRange, ERROR_FILENAME_EXCED_RANGE);
QV_SAME_CODE(kErrorDirectory, ERROR_DIRECTORY);
QV_SAME_CODE(kErrorRequestAborted, ERROR_REQUEST_ABORTED);
#undef QV_SAME_CODE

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

// The identity of what `handle` has open, and its attributes; 0 when it
// cannot be read.
uint32_t ReadFileId(HANDLE handle, FileId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return 0;
  id->volume = info.dwVolumeSerialNumber;
  id->index =
      (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return info.dwFileAttributes;
}

// The mode this process was started with: the installer gets it back, as
// if its caller had started it directly.
UINT inheritedErrorMode;

// Set by the console's own thread, which runs the handler, and read by
// CopyFileExA as its cancel flag, on this thread: an aligned 32-bit store
// and load, each whole on every x86, and nothing else is written with it.
volatile BOOL stopRequested = FALSE;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  console_events::Action action = console_events::ActionFor(event);
  if (action == console_events::Action::kNoteStop) stopRequested = TRUE;
  return action != console_events::Action::kSystem;
}

// The value of renames and deletions queued for the restart, as last read.
constexpr char kPendingRenamesValue[] = "PendingFileRenameOperations";
char* pendingRenames = nullptr;

// --- The processes cmd starts, directly or through others ---------------

constexpr ULONG kSystemProcessInformation = 5;
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);

// One process of the tree: its id, its creation time, which with the id
// names it even once the id is reused, and a handle that keeps the id from
// being reused while it is open. The first is cmd.
struct Descendant {
  DWORD id;
  uint64_t created;
  HANDLE handle;
};
// More than an installer starts; further ones are not followed.
constexpr size_t kMaxDescendants = 256;
Descendant descendants[kMaxDescendants];
size_t descendantCount = 0;
// The system's list of processes, kept between looks.
void* processList = nullptr;
ULONG processListSize = 0;

uint64_t CreationTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<uint64_t>(created.dwHighDateTime) << 32) |
         created.dwLowDateTime;
}

// Ends following the last tree, and follows cmd's (`process`, whose
// handle this now owns).
void FollowDescendants(HANDLE process, DWORD id) {
  for (size_t i = 0; i < descendantCount; ++i)
    CloseHandle(descendants[i].handle);
  descendants[0] = {id, CreationTime(process), process};
  descendantCount = 1;
}

// The list of processes as the system has it now; null when it cannot be
// read. ntdll is on every NT, so it is found at load.
const SYSTEM_PROCESS_INFORMATION* ListProcesses() {
  for (int attempt = 0; attempt < 8; ++attempt) {
    ULONG needed = 0;
    NTSTATUS result =
        processList == nullptr
            ? kInfoLengthMismatch
            : NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(
                                           kSystemProcessInformation),
                                       processList, processListSize, &needed);
    if (result >= 0)
      return static_cast<const SYSTEM_PROCESS_INFORMATION*>(processList);
    if (result != kInfoLengthMismatch) return nullptr;
    // NT 4.0 reports no size needed: the buffer doubles.
    ULONG size = processListSize == 0 ? 65536 : 2 * processListSize;
    if (needed > size) size = needed + 4096;
    std::free(processList);
    processList = std::malloc(size);
    processListSize = processList == nullptr ? 0 : size;
    if (processList == nullptr) return nullptr;
  }
  return nullptr;
}

bool IsKnown(DWORD id, uint64_t created) {
  for (size_t i = 0; i < descendantCount; ++i)
    if (descendants[i].id == id && descendants[i].created == created)
      return true;
  return false;
}

// A known process that is `parent`, created no later than `created`: a
// process is younger than its parent, so an older one whose parent's id
// matches had a parent of that id before this one.
bool IsParentKnown(DWORD parent, uint64_t created) {
  for (size_t i = 0; i < descendantCount; ++i)
    if (descendants[i].id == parent && descendants[i].created <= created)
      return true;
  return false;
}

// Takes in every new descendant the list shows; a list may name a child
// before its parent, so it is read until a pass finds none.
void NoteDescendants() {
  if (descendantCount == 0) return;
  const SYSTEM_PROCESS_INFORMATION* list = ListProcesses();
  if (list == nullptr) return;
  bool added = true;
  while (added && descendantCount < kMaxDescendants) {
    added = false;
    for (const SYSTEM_PROCESS_INFORMATION* p = list;;
         p = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(
             reinterpret_cast<const char*>(p) + p->NextEntryOffset)) {
      const DWORD id =
          static_cast<DWORD>(reinterpret_cast<uintptr_t>(p->UniqueProcessId));
      const DWORD parent = static_cast<DWORD>(
          reinterpret_cast<uintptr_t>(p->InheritedFromUniqueProcessId));
      const uint64_t created = static_cast<uint64_t>(p->CreateTime.QuadPart);
      if (id != 0 && !IsKnown(id, created) && IsParentKnown(parent, created) &&
          descendantCount < kMaxDescendants) {
        // The id may have gone to another process since the list was
        // made: the handle must name the one listed, where it can tell.
        HANDLE handle =
            OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, id);
        bool same = handle != nullptr && CreationTime(handle) == created;
        if (handle == nullptr) {
          handle = OpenProcess(SYNCHRONIZE, FALSE, id);
          same = handle != nullptr;
        }
        if (same) {
          descendants[descendantCount++] = {id, created, handle};
          added = true;
        } else if (handle != nullptr) {
          CloseHandle(handle);
        }
      }
      if (p->NextEntryOffset == 0) break;
    }
  }
}

// A descendant that still runs, cmd left aside; null when none does.
HANDLE RunningDescendant() {
  for (size_t i = 1; i < descendantCount; ++i)
    if (WaitForSingleObject(descendants[i].handle, 0) == WAIT_TIMEOUT)
      return descendants[i].handle;
  return nullptr;
}

}  // namespace

void FailErrorsWithoutBoxes() {
  constexpr UINT kOwn = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
  // NT 4.0 has no GetErrorMode: setting the mode is the one way to read it,
  // and the caller's bits (SEM_NOGPFAULTERRORBOX and others) are kept.
  inheritedErrorMode = SetErrorMode(kOwn);
  SetErrorMode(inheritedErrorMode | kOwn);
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

bool StdoutMidLine() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  return output != nullptr && output != INVALID_HANDLE_VALUE &&
         GetConsoleScreenBufferInfo(output, &info) &&
         info.dwCursorPosition.X != 0;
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

Listing* FindFirst(const char* pattern, FindData* entry, uint32_t* error) {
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

bool CopyToNewFile(const char* from, const char* to) {
  // The flag is read by the copy between its chunks; the system never
  // writes it.
  return CopyFileExA(from, to, nullptr, nullptr,
                     const_cast<BOOL*>(&stopRequested),
                     COPY_FILE_FAIL_IF_EXISTS) != 0;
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
  uint32_t attributes = ReadFileId(handle, id);
  CloseHandle(handle);
  return attributes;
}

namespace {

// The user the process runs as, from its token: the SID follows the record
// in the same buffer.
struct ProcessUser {
  DWORD record[32];
  const uint8_t* sid;
  size_t size;
};

bool ReadTokenUser(ProcessUser* user) {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  BOOL read = GetTokenInformation(token, TokenUser, user->record,
                                  sizeof user->record, &size);
  CloseHandle(token);
  if (!read || size > sizeof user->record) return false;
  const uintptr_t start = reinterpret_cast<uintptr_t>(user->record);
  const uintptr_t sid = reinterpret_cast<uintptr_t>(
      reinterpret_cast<TOKEN_USER*>(user->record)->User.Sid);
  if (sid < start || sid >= start + size) return false;
  user->sid = reinterpret_cast<const uint8_t*>(sid);
  user->size = start + size - sid;
  return true;
}

// The descriptor of the program's own folders, for this process's user.
bool BuildOwnDescriptor(uint8_t (&descriptor)[kFolderDescriptorCapacity]) {
  ProcessUser user;
  return ReadTokenUser(&user) &&
         BuildFolderDescriptor(user.sid, user.size, descriptor) != 0;
}

// A held folder's handle, with its identity in `id`; the handle is closed
// and null returned when that cannot be read.
File* HeldFolder(HANDLE handle, FileId* id) {
  File* file = nullptr;
  if (ReadFileId(handle, id) != 0) file = Allocate<File>(handle);
  if (file == nullptr) CloseHandle(handle);
  return file;
}

// CreateFileA for reading and writing, shared for both, as OpenForAppend
// opens the log.
HANDLE OpenReadWrite(const char* path, DWORD flags) {
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

File* Refused(HANDLE handle) {
  CloseHandle(handle);
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}

}  // namespace

bool CreateProtectedDir(const char* path) {
  alignas(4) uint8_t descriptor[kFolderDescriptorCapacity];
  if (!BuildOwnDescriptor(descriptor)) return false;
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
  return CreateDirectoryA(path, &attributes) != 0;
}

File* CreateHeldFolder(const char* path, FileId* id) {
  if (std::strlen(path) >= MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  alignas(4) uint8_t descriptor[kFolderDescriptorCapacity];
  if (!BuildOwnDescriptor(descriptor)) return nullptr;
  // The NT name: "\??\" and the path, without its trailing backslash.
  WCHAR name[4 + MAX_PATH] = {L'\\', L'?', L'?', L'\\'};
  int length = MultiByteToWideChar(CP_ACP, 0, path, -1, name + 4, MAX_PATH);
  if (length <= 1) return nullptr;
  USHORT chars = static_cast<USHORT>(4 + length - 1);
  if (name[chars - 1] == L'\\') --chars;
  UNICODE_STRING text = {static_cast<USHORT>(chars * sizeof(WCHAR)),
                         static_cast<USHORT>(chars * sizeof(WCHAR)), name};
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, nullptr,
                             descriptor);
  IO_STATUS_BLOCK io;
  HANDLE handle;
  // Without FILE_SHARE_DELETE nobody can open the folder to rename or
  // remove it, from the moment it exists; its entries are not held.
  NTSTATUS status = NtCreateFile(
      &handle, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      &object, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
      FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
      FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(status)) {
    SetLastError(RtlNtStatusToDosError(status));
    return nullptr;
  }
  return HeldFolder(handle, id);
}

File* HoldOwnedFolder(const char* path) {
  // The folder itself, never what a link leads to (NT 4.0 has none), held
  // so that the name keeps leading to it.
  HANDLE handle = CreateFileA(
      path, READ_CONTROL | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  FileId id;
  const DWORD kind = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  // The owner alone: its SID at most, after the header.
  alignas(4) uint8_t descriptor[20 + kMaxSidSize] = {};
  DWORD needed = 0;
  ProcessUser user;
  if ((ReadFileId(handle, &id) & kind) != FILE_ATTRIBUTE_DIRECTORY ||
      !GetKernelObjectSecurity(handle, OWNER_SECURITY_INFORMATION, descriptor,
                               sizeof descriptor, &needed) ||
      !ReadTokenUser(&user) ||
      !OwnedByOwners(descriptor, sizeof descriptor, user.sid, user.size))
    return Refused(handle);
  return HeldFolder(handle, &id);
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
  HANDLE handle = OpenReadWrite(path, 0);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  File* file = Allocate<File>(handle);
  if (file == nullptr) CloseHandle(handle);
  return file;
}

File* OpenForAppendIn(File*, const char* path) {
  // The folder held keeps `path` leading into it. A link is opened itself,
  // and refused with a folder; a file with a second name is another's too.
  HANDLE handle = OpenReadWrite(path, FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info) || info.nNumberOfLinks != 1 ||
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return Refused(handle);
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

bool RunProcess(const char* command, uint32_t* status) {
  *status = ERROR_BAD_LENGTH;
  char commandLine[kCommandLineCapacity];
  if (!BuildCommandLine(command, commandLine)) return false;
  // Named in full: without an application name, a cmd.exe in the program's
  // folder or in the package's would run instead of the system's.
  char interpreter[MAX_PATH];
  UINT systemLength = GetSystemDirectoryA(interpreter, sizeof interpreter);
  if (systemLength == 0) *status = GetLastError();
  if (systemLength == 0 ||
      systemLength + sizeof kInterpreterName > sizeof interpreter)
    return false;
  std::memcpy(interpreter + systemLength, kInterpreterName,
              sizeof kInterpreterName);
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  std::memset(&process, 0, sizeof process);
  // cmd and the installer inherit Ctrl+C ignored: cmd would end on it at
  // once and leave the installer running unrecorded. This process's own
  // handler takes the event again right after. Creation flags 0: the
  // installer inherits the caller's error mode, not this program's, which
  // is set again once it has started.
  SetConsoleCtrlHandler(nullptr, TRUE);
  UINT own = SetErrorMode(inheritedErrorMode);
  BOOL started = CreateProcessA(interpreter, commandLine, nullptr, nullptr,
                                FALSE, 0, nullptr, nullptr, &startup, &process);
  *status = GetLastError();
  SetErrorMode(own);
  SetConsoleCtrlHandler(nullptr, FALSE);
  if (!started) return false;
  FollowDescendants(process.hProcess, process.dwProcessId);
  CloseHandle(process.hThread);
  // Looks while cmd runs, so that a program that starts another and ends
  // at once does not hide it. After a failed wait the process may still
  // run, and its status would read as STILL_ACTIVE.
  DWORD waited;
  while ((waited = WaitForSingleObject(
              process.hProcess, kDescendantPollMilliseconds)) == WAIT_TIMEOUT)
    NoteDescendants();
  NoteDescendants();
  DWORD exitCode = 0;
  bool ended = waited == WAIT_OBJECT_0 &&
               GetExitCodeProcess(process.hProcess, &exitCode);
  *status = ended ? exitCode : GetLastError();
  return ended;
}

bool DescendantsEnded(uint32_t milliseconds) {
  const DWORD start = GetTickCount();
  for (;;) {
    NoteDescendants();
    HANDLE running = RunningDescendant();
    if (running == nullptr) return true;
    const DWORD waited = GetTickCount() - start;
    if (waited >= milliseconds) return false;
    DWORD left = milliseconds - waited;
    WaitForSingleObject(running, left < kDescendantPollMilliseconds
                                     ? left
                                     : kDescendantPollMilliseconds);
  }
}

void HandleConsoleEvents() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool StopRequested() { return stopRequested != 0; }

bool ReadPendingRenames(const char** list, uint32_t* length) {
  *list = nullptr;
  *length = 0;
  std::free(pendingRenames);
  pendingRenames = nullptr;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                    "SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                    KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return false;
  // The value may grow between the two reads: read again, a few times.
  DWORD type = 0;
  DWORD size = 0;
  LONG result = ERROR_MORE_DATA;
  for (int attempt = 0; attempt < 4 && result == ERROR_MORE_DATA; ++attempt) {
    std::free(pendingRenames);
    pendingRenames = nullptr;
    result = RegQueryValueExA(key, kPendingRenamesValue, nullptr, &type,
                              nullptr, &size);
    if (result != ERROR_SUCCESS) break;
    pendingRenames = static_cast<char*>(std::malloc(size + 2));
    if (pendingRenames == nullptr) break;
    result = RegQueryValueExA(key, kPendingRenamesValue, nullptr, &type,
                              reinterpret_cast<BYTE*>(pendingRenames), &size);
  }
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || pendingRenames == nullptr ||
      type != REG_MULTI_SZ)
    return false;
  // A value stored without its final zeros still ends its last text.
  pendingRenames[size] = '\0';
  pendingRenames[size + 1] = '\0';
  *list = pendingRenames;
  *length = size;
  return true;
}

bool DeleteAtRestart(const char* path) {
  return MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != 0;
}

uint32_t ProgramWaitMilliseconds(uint32_t standard) { return standard; }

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
