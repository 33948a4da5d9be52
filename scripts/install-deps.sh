#!/usr/bin/env bash
# Installs what the builds and tests need from Debian's packages: the
# compilers, GoogleTest, the mingw-w64 cross compiler and Wine (32- and
# 64-bit), the CD tools, and localedef (locales) for the Japanese locale
# the tests build. Safe to run again; does nothing when all is there.
set -euo pipefail

pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev clang-format
  libgtest-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine64 wine32:i386
  xorriso fuseiso fuse3
  nsis wixl msitools gcab
  locales)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "missing packages: ${missing[*]}; run this script as root" >&2
  exit 1
fi

# wine32 lives in the i386 architecture.
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386

export DEBIAN_FRONTEND=noninteractive
retry() {
  local n
  for n in 1 2 3 4 5; do
    "$@" && return 0
    echo "attempt $n failed: $*; retrying" >&2
    sleep $((n * 5))
  done
  return 1
}
retry apt-get update -q
retry apt-get install -y -q --no-install-recommends "${missing[@]}"
