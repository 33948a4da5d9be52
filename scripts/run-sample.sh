#!/usr/bin/env bash
# The program's main job on the sample package: qvupdate.exe under Wine as
# Windows NT 4.0, started from the package's folder. Prints its console
# lines, its exit status (in full, as Windows has it, and as the host sees
# it) and the log record it appended. Installs what is missing first.
#   scripts/run-sample.sh            in-place run (no argument)
#   scripts/run-sample.sh --staged   staged run (the package folder as argument)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/windows-path.sh
. scripts/wine-prefix.sh

usage="usage: scripts/run-sample.sh [--staged]"
staged=0
case "$*" in
  "") ;;
  --staged) staged=1 ;;
  -h | --help) echo "$usage"; exit 0 ;;
  *) echo "$usage" >&2; exit 2 ;;
esac

scripts/install-deps.sh
out="$root/build/sample-run"
mkdir -p "$out"
# The build's output only when it fails, then in full.
if ! { cmake --preset win32 && cmake --build --preset win32; } >"$out/build.log" 2>&1; then
  cat "$out/build.log" >&2
  echo "run-sample: the win32 build failed (log: $out/build.log)" >&2
  exit 1
fi

wine_prefix_ready "$root/build/wine-sample-prefix" "$out" qvupdate.exe

args=()
[ "$staged" = 1 ] && args=("$(windows_path "$root/build/win32/sample-package")")

log="$WINEPREFIX/drive_c/QVLOG/QV.log"
logged=0
[ -f "$log" ] && logged=$(stat -c %s "$log")

# The host sees only part of a Windows exit status, so the program runs
# under the status launcher, which writes the full status to a file and
# ends with it in turn: its own status is what the host sees of the
# program's.
status_file="$out/windows-status"
rm -f "$status_file"
cd "$root/build/win32/sample-package"
set +e
wine "$root/build/win32/status_launcher.exe" "$(windows_path "$status_file")" \
  "$(windows_path "$root/build/win32/qvupdate.exe")" "${args[@]}" \
  >"$out/stdout" 2>"$out/stderr"
status=$?
set -e

echo "== standard output (the program's lines and the installer's) =="
cat "$out/stdout"
if [ -f "$status_file" ]; then
  echo "== exit status: $(cat "$status_file") on Windows, $status as the host sees it"
else
  echo "== exit status: $status as the host sees it (the launcher could not read the Windows status)"
fi
if [ -f "$log" ] && [ "$(stat -c %s "$log")" -gt "$logged" ]; then
  echo "== record appended to C:\\QVLOG\\QV.log =="
  tail -c +$((logged + 1)) "$log"
else
  echo "== no record appended to C:\\QVLOG\\QV.log"
fi
