// The Windows image's entry point, in place of the toolchain's start-up
// code (the image is linked with -nostartfiles). The program needs only its
// arguments and a normal process end from the C runtime: everything else
// that start-up code sets up (TLS callbacks, pseudo-relocations, static
// constructors, exception and math-error hooks) has nothing to act on in
// this program, and the start-up code itself needs a Pentium Pro.
#include <cstdlib>

#include "update_run.h"

namespace {

// msvcrt's _startupinfo; newMode 0 keeps malloc from calling a new handler.
struct StartupInfo {
  int newMode;
};

constexpr int kConsoleApp = 1;
constexpr int kNoWildcardExpansion = 0;

}  // namespace

// msvcrt.dll exports that no public header of the toolchain declares.
extern "C" {
__declspec(dllimport) int __cdecl __getmainargs(int* argc, char*** argv,
                                                char*** environment,
                                                int expandWildcards,
                                                StartupInfo* info);
__declspec(dllimport) void __cdecl __set_app_type(int type);
}

// The entry point the image is linked with (--entry=_QvStart).
extern "C" [[noreturn]] void __cdecl QvStart();

extern "C" [[noreturn]] void __cdecl QvStart() {
  // The runtime's own fatal errors then go to the console, not to a
  // message box that would stop an unattended install.
  __set_app_type(kConsoleApp);
  int argc = 0;
  char** argv = nullptr;
  char** environment = nullptr;
  StartupInfo info = {0};
  // Older runtimes return nothing here, so only the results are trusted.
  __getmainargs(&argc, &argv, &environment, kNoWildcardExpansion, &info);
  if (argv == nullptr) std::exit(1);
  // exit, not a return to the loader, so that the runtime flushes and
  // closes every stream before the status is handed back.
  std::exit(qv::RunUpdate(argc, argv));
}
