#!/usr/bin/env bash
# Checks that the native program carries no C++ runtime: its NEEDED entries
# (none when it is linked statically) name only libc and the dynamic loader,
# it imports no symbol of the C++ runtime or of libgcc_s, and no C++ runtime
# code is linked into it. A C++ runtime costs more to load than the rest of
# a short run.
#
# Usage: check-native-runtime.sh PROGRAM
# Exit status: 0 when the checks pass, 1 when one fails (each offender is
# named), 2 on a usage or tool error. READELF overrides the readelf used.
set -uo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 PROGRAM" >&2
  exit 2
fi
program=$1
readelf=${READELF:-readelf}
nm=${NM:-nm}
if [ ! -f "$program" ]; then
  echo "FAIL: $program does not exist (build it first)" >&2
  exit 2
fi
if ! command -v "$readelf" >/dev/null 2>&1; then
  echo "FAIL: $readelf not found" >&2
  exit 2
fi

dynamic=$("$readelf" -dW "$program") || exit 2
symbols=$("$readelf" --dyn-syms -W "$program") || exit 2

status=0
while read -r library; do
  case $library in
    libc.so.* | ld-linux*.so.*) ;;
    *)
      echo "FAIL: $program needs $library"
      status=1
      ;;
  esac
done < <(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic")

# Undefined symbols carry the version of the library that defines them.
while read -r symbol; do
  echo "FAIL: $program imports $symbol"
  status=1
done < <(awk '$7 == "UND" && $8 ~ /@(GLIBCXX|CXXABI|GCC)_/ {print $8}' \
  <<<"$symbols")

# Runtime code linked in statically: operator new and delete, the standard
# library, and the exception machinery (the C library's own __cxa_atexit and
# __cxa_finalize are not C++ runtime).
while read -r symbol; do
  echo "FAIL: $program contains $symbol"
  status=1
done < <("$nm" "$program" 2>/dev/null | awk '$2 ~ /^[TtWwVvDdBbRr]$/ {print $3}' |
  grep -E '^(_Zn[wa]|_Zd[la]|_ZN?K?St|_ZTV(N10__cxxabiv|St)|__gxx_personality|__cxa_(throw|rethrow|begin_catch|end_catch|allocate_exception|pure_virtual|guard_))')

[ $status -eq 0 ] && echo "ok: $program carries no C++ runtime"
exit $status
