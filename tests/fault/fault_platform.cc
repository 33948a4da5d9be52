/*
 * Puts a counting, failing layer between the program and the platform backend, so that a test can
 * make one chosen call go wrong. A test calls Arm, which empties the log and sets the call number
 * and the kind of fault, then runs the program. The wrappers in namespace plat that can fail pass
 * their name to Next, which logs it and decides the outcome, and then either forward to plat_real
 * or return a failure value. Afterwards Calls gives the log, whose length is the range of numbers
 * worth arming. The state is global and has no lock.
 */
#include "fault_platform.h"

#include <cstring>
#include <utility>

#include "platform/platform.h"
#include "platform/posix/standin.h"
// The real backend's declarations, in its own namespace.
#undef QVUPDATE_PLATFORM_PLATFORM_H_
#undef QVUPDATE_PLATFORM_POSIX_STANDIN_H_
// With the include guards undefined, the same headers are read a second time, and this macro puts
// their declarations in plat_real. It has to be undefined again before the wrappers, or they would
// land in plat_real too.
#define plat plat_real
#include "platform/platform.h"
#include "platform/posix/standin.h"
#undef plat

namespace fault {
namespace {

// Counted from 1. Next compares after logging, when the log holds at least one entry, so 0 never
// matches and nothing fails.
uint64_t armedAt = 0;
Kind armedKind = Kind::kError;
uint32_t armedError = 0;
// This function and the log below are allocated once and never freed, so a platform call made by a
// static destructor at exit can still use them.
std::function<void()>* armedBefore = new std::function<void()>;
std::vector<std::string>* calls = new std::vector<std::string>;

enum class Step { kPass, kFail, kShort };

// Counts the call; says whether it is the one to fail, and how.
Step Next(const char* operation) {
  // Logged before the comparison, so the size is this call's own number. After Arm(3, ...) the
  // third counted call sees size 3 and is the one chosen; the fourth sees 4 and passes.
  calls->push_back(operation);
  if (calls->size() != armedAt) return Step::kPass;
  // The action needs a callable from Arm, since an empty std::function throws when called. Counted
  // operations it calls itself are logged too, but they get higher numbers and so cannot trigger
  // it again.
  if (armedKind == Kind::kActBefore) {
    (*armedBefore)();
    return Step::kPass;
  }
  // A short write armed on an operation that cannot stop part way becomes a plain failure.
  if (armedKind == Kind::kShortWrite && CanWriteShort(operation))
    return Step::kShort;
  return Step::kFail;
}

// Each use logs a call, so a wrapper must ask exactly once, and before it reaches the backend.
bool Fails(const char* operation) { return Next(operation) != Step::kPass; }

// A failed call that reports its error through `error`.
template <typename T>
T FailWith(uint32_t* error, T value) {
  *error = armedError;
  // Handing the value back lets a wrapper set the error and give its failure result in one
  // conditional expression.
  return value;
}

// The records are the same in both namespaces; the handles are opaque.
plat_real::File* Real(plat::File* p) {
  return reinterpret_cast<plat_real::File*>(p);
}
plat_real::Listing* Real(plat::Listing* p) {
  return reinterpret_cast<plat_real::Listing*>(p);
}
plat_real::FindData* Real(plat::FindData* p) {
  return reinterpret_cast<plat_real::FindData*>(p);
}
plat_real::VersionInfo* Real(plat::VersionInfo* p) {
  return reinterpret_cast<plat_real::VersionInfo*>(p);
}
plat_real::LocalTime* Real(plat::LocalTime* p) {
  return reinterpret_cast<plat_real::LocalTime*>(p);
}
plat_real::FileId* Real(plat::FileId* p) {
  return reinterpret_cast<plat_real::FileId*>(p);
}
plat::File* Ours(plat_real::File* p) {
  return reinterpret_cast<plat::File*>(p);
}
plat::Listing* Ours(plat_real::Listing* p) {
  return reinterpret_cast<plat::Listing*>(p);
}

// The casts above reinterpret the caller's record in place, so a size mismatch would let the
// backend write past its end. Only sizes are compared; the field order rests on both sides coming
// from one header.
static_assert(sizeof(plat::FindData) == sizeof(plat_real::FindData) &&
                  sizeof(plat::VersionInfo) == sizeof(plat_real::VersionInfo) &&
                  sizeof(plat::LocalTime) == sizeof(plat_real::LocalTime),
              "the records are the same");

// A copy that stops part way leaves a destination of half the source.
bool CopyHalf(const char* from, const char* to) {
  // Goes straight to plat_real, so the helper's steps are not logged and the copy counts as one
  // call.
  plat_real::CopyToNewFile(from, to);
  plat_real::File* copy = plat_real::OpenForAppend(to);
  uint64_t length = 0;
  // A copy of 1001 bytes is cut to 500. If the length cannot be read, the copy keeps its full
  // size.
  if (copy != nullptr && plat_real::GetFileLength(copy, &length))
    plat_real::TruncateTo(copy, length / 2);
  plat_real::CloseFile(copy);
  return false;
}

}  // namespace

bool CanWriteShort(const std::string& operation) {
  // These names must match the strings the wrappers pass to Next, and each needs a kShort case in
  // its wrapper.
  return operation == "AppendTo" || operation == "CopyToNewFile";
}

void Arm(uint64_t n, Kind kind, uint32_t error, std::function<void()> before) {
  armedAt = n;
  armedKind = kind;
  armedError = error;
  *armedBefore = std::move(before);
  // Numbering starts afresh here, so `n` counts from this call of Arm and not from program start.
  calls->clear();
}

// This is the live log, not a snapshot: it grows with later calls and the next Arm empties it, so
// copy it to keep it.
const std::vector<std::string>& Calls() { return *calls; }

}  // namespace fault

// One definition for each operation of platform.h, so that an operation
// added there without a line here fails to link. The console, the clock
// and the closing of handles do not fail: the checks read the console, and
// a lost clean-up is no fault the program could see.
// clang-format off
namespace plat {

using fault::Fails;
using fault::FailWith;
using fault::Next;
using fault::Ours;
using fault::Real;
using fault::Step;

void WriteStdout(const char* data, size_t size) { plat_real::WriteStdout(data, size); }
bool StdoutMidLine() { return plat_real::StdoutMidLine(); }
void FailErrorsWithoutBoxes() { plat_real::FailErrorsWithoutBoxes(); }
uint32_t AnsiCodePage() { return plat_real::AnsiCodePage(); }
void RereadHostSettings() { plat_real::RereadHostSettings(); }
// On an injected failure the backend is not called and the buffer stays as the caller left it.
uint32_t GetSystemDir(char* buffer, uint32_t size) { return Fails("GetSystemDir") ? 0 : plat_real::GetSystemDir(buffer, size); }
uint32_t GetCurrentDir(uint32_t size, char* buffer) { return Fails("GetCurrentDir") ? 0 : plat_real::GetCurrentDir(size, buffer); }
bool SetCurrentDir(const char* path) { return !Fails("SetCurrentDir") && plat_real::SetCurrentDir(path); }
bool GetDiskFree(const char* root, uint32_t* a, uint32_t* b, uint32_t* c, uint32_t* d) { return !Fails("GetDiskFree") && plat_real::GetDiskFree(root, a, b, c, d); }
bool CreateDir(const char* path) { return !Fails("CreateDir") && plat_real::CreateDir(path); }
bool RemoveDir(const char* path) { return !Fails("RemoveDir") && plat_real::RemoveDir(path); }
bool CreateProtectedDir(const char* path) { return !Fails("CreateProtectedDir") && plat_real::CreateProtectedDir(path); }
File* CreateHeldFolder(const char* path, FileId* id) { return Fails("CreateHeldFolder") ? nullptr : Ours(plat_real::CreateHeldFolder(path, Real(id))); }
File* HoldOwnedFolder(const char* path) { return Fails("HoldOwnedFolder") ? nullptr : Ours(plat_real::HoldOwnedFolder(path)); }
Listing* FindFirst(const char* pattern, FindData* entry, uint32_t* error) { return Fails("FindFirst") ? FailWith<Listing*>(error, nullptr) : Ours(plat_real::FindFirst(pattern, Real(entry), error)); }
bool FindNext(Listing* listing, FindData* entry, uint32_t* error) { return Fails("FindNext") ? FailWith(error, false) : plat_real::FindNext(Real(listing), Real(entry), error); }
void FindEnd(Listing* listing) { plat_real::FindEnd(Real(listing)); }
// Uses Next and not Fails, which would merge a short copy with a plain failure. The plain failure
// creates no destination.
bool CopyToNewFile(const char* from, const char* to) { switch (Next("CopyToNewFile")) { case Step::kPass: return plat_real::CopyToNewFile(from, to); case Step::kShort: return fault::CopyHalf(from, to); default: return false; } }
// There is no result to return, so an injected failure shows only in the attribute being left
// unchanged.
void SetNormalAttribute(const char* path) { if (!Fails("SetNormalAttribute")) plat_real::SetNormalAttribute(path); }
bool DeleteFilePath(const char* path) { return !Fails("DeleteFilePath") && plat_real::DeleteFilePath(path); }
uint32_t GetFileId(const char* path, bool followLink, FileId* id) { return Fails("GetFileId") ? 0 : plat_real::GetFileId(path, followLink, Real(id)); }
File* OpenForRead(const char* path) { return Fails("OpenForRead") ? nullptr : Ours(plat_real::OpenForRead(path)); }
File* OpenForAppend(const char* path) { return Fails("OpenForAppend") ? nullptr : Ours(plat_real::OpenForAppend(path)); }
File* OpenForAppendIn(File* folder, const char* path) { return Fails("OpenForAppendIn") ? nullptr : Ours(plat_real::OpenForAppendIn(Real(folder), path)); }
// A negative result cannot be mistaken for a byte count, as 0 could.
int32_t ReadFrom(File* file, void* buffer, uint32_t size) { return Fails("ReadFrom") ? -1 : plat_real::ReadFrom(Real(file), buffer, size); }
bool GetFileLength(File* file, uint64_t* length) { return !Fails("GetFileLength") && plat_real::GetFileLength(Real(file), length); }
bool ReadAt(File* file, uint64_t offset, void* buffer, uint32_t size) { return !Fails("ReadAt") && plat_real::ReadAt(Real(file), offset, buffer, size); }
bool TruncateTo(File* file, uint64_t length) { return !Fails("TruncateTo") && plat_real::TruncateTo(Real(file), length); }
// A short append of 4096 bytes writes the first 2048 and still reports failure; for a single byte,
// half rounds down to 0.
bool AppendTo(File* file, const void* data, uint32_t size) { switch (Next("AppendTo")) { case Step::kPass: return plat_real::AppendTo(Real(file), data, size); case Step::kShort: plat_real::AppendTo(Real(file), data, size / 2); return false; default: return false; } }
bool LockByte(File* file, uint64_t offset, uint32_t* error) { return Fails("LockByte") ? FailWith(error, false) : plat_real::LockByte(Real(file), offset, error); }
bool UnlockByte(File* file, uint64_t offset) { return !Fails("UnlockByte") && plat_real::UnlockByte(Real(file), offset); }
void CloseFile(File* file) { plat_real::CloseFile(Real(file)); }
bool QueryVersion(VersionInfo* info) { return !Fails("QueryVersion") && plat_real::QueryVersion(Real(info)); }
// An injected failure starts no process and puts the armed error in `status`.
bool RunProcess(const char* command, uint32_t* status) { return Fails("RunProcess") ? FailWith(status, false) : plat_real::RunProcess(command, status); }
void HandleConsoleEvents() { plat_real::HandleConsoleEvents(); }
bool StopRequested() { return plat_real::StopRequested(); }
bool DescendantsEnded(uint32_t milliseconds) { return plat_real::DescendantsEnded(milliseconds); }
// A failure also clears both outputs, so a caller that looks at them finds an empty list and not
// stale values.
bool ReadPendingRenames(const char** list, uint32_t* length) { if (!Fails("ReadPendingRenames")) return plat_real::ReadPendingRenames(list, length); *list = nullptr; *length = 0; return false; }
bool DeleteAtRestart(const char* path) { return !Fails("DeleteAtRestart") && plat_real::DeleteAtRestart(path); }
uint32_t ProgramWaitMilliseconds(uint32_t standard) { return plat_real::ProgramWaitMilliseconds(standard); }
void GetLocalTimeNow(LocalTime* time) { plat_real::GetLocalTimeNow(Real(time)); }
uint32_t GetTickCountNow() { return plat_real::GetTickCountNow(); }
// Not counted, so the number of waits in a run does not shift the numbers of the calls that can
// fail.
void SleepFor(uint32_t milliseconds) { plat_real::SleepFor(milliseconds); }
uint32_t GetEnvVar(const char* name, char* buffer, uint32_t size) { return Fails("GetEnvVar") ? 0 : plat_real::GetEnvVar(name, buffer, size); }
uint32_t LastErrorCode() { return plat_real::LastErrorCode(); }

}  // namespace plat
// clang-format on
