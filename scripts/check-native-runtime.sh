#!/usr/bin/env bash
# Checks that the native program loads no library but the C library: its
# NEEDED entries name only libc and the dynamic loader, and it imports no
# symbol of the C++ runtime or of libgcc_s. A C++ runtime library costs more
# to load than the rest of a short run.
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

[ $status -eq 0 ] && echo "ok: $program loads only the C library"
exit $status
