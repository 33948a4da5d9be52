#!/usr/bin/env bash
# Builds the Windows image a second time, from a copy of the source tree in
# another folder, at another time and in another time zone, and compares it
# with build/win32/qvupdate.exe byte for byte: the same sources must give the
# same image wherever and whenever they are built.
#
# Usage: check-reproducible.sh (after the win32 preset has been built)
# Exit status: 0 when the two images are identical, 1 when they differ, 2
# when the first image is missing or the second build fails.
set -euo pipefail
cd "$(dirname "$0")/.."

image=build/win32/qvupdate.exe
if [ ! -f "$image" ]; then
  echo "FAIL: $image does not exist (build the win32 preset first)" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/qvupdate-repro.XXXXXX")
trap 'rm -rf --one-file-system "$work"' EXIT
copy=$work/another/folder/qvupdate
mkdir -p "$copy"
# The files of the worktree as they are, committed or not, without builds.
git ls-files -co --exclude-standard -z |
  tar --null -T - -cf - | tar -xf - -C "$copy"

if ! (cd "$copy" && export TZ=Pacific/Kiritimati &&
      cmake --preset win32 && cmake --build --preset win32 --target qvupdate) \
      >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  echo "FAIL: the second build in $copy failed" >&2
  exit 2
fi

second=$copy/build/win32/qvupdate.exe
if ! cmp -s "$image" "$second"; then
  echo "FAIL: $image and the same sources built in another folder differ:"
  cmp -l "$image" "$second" | head -20
  exit 1
fi
echo "PASS: $image is identical to the same sources built in another folder ($(stat -c %s "$image") bytes)"
