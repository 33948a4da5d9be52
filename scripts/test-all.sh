#!/usr/bin/env bash
# Builds every preset and runs every test: the format check, a second build
# of the Windows image in another folder compared byte for byte, the unit
# tests and the end-to-end table natively, the table under Wine and the
# checks of the Windows image, the sanitizer build with the fuzz corpus, and
# the fuzzer for a bounded time. Fails on any failure; warnings are errors in
# every build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
step() { printf '\n=== %s\n' "$*"; }

step "format check"
git ls-files -co --exclude-standard -- '*.cc' '*.h' | xargs clang-format --dry-run -Werror

step "build: win32 (Windows NT 4.0)"
cmake --preset win32
cmake --build --preset win32 -j "$jobs"

step "reproducibility: the win32 image built again in another folder"
scripts/check-reproducible.sh

step "build: native"
cmake --preset native
cmake --build --preset native -j "$jobs"

step "build: asan"
cmake --preset asan
cmake --build --preset asan -j "$jobs"

step "tests: native (unit, end-to-end natively)"
ctest --preset native -j "$jobs"

step "tests: win32 (end-to-end under Wine, image checks)"
ctest --preset win32 -j "$jobs"

step "tests: asan (unit, end-to-end natively, fuzz corpus)"
ctest --preset asan -j "$jobs"

step "fuzzing the version reader and the record formatter"
scripts/fuzz.sh build/asan "${QVUPDATE_FUZZ_SECONDS:-60}"

echo
echo "all tests passed"
