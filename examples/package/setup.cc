// A sample installer for the sample package: says what it was asked to do,
// and where, and succeeds. A real package brings its own setup.exe.
#include <cstdio>
#include <filesystem>

int main(int argc, char** argv) {
  std::printf("Sample installer started in %s with:",
              std::filesystem::current_path().string().c_str());
  for (int i = 1; i < argc; ++i) std::printf(" %s", argv[i]);
  std::printf("\nNothing to install in the sample package.\n");
  return 0;
}
