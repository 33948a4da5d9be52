#!/usr/bin/env bash
# The program's main job on the sample package: qvupdate.exe under Wine as
# Windows NT 4.0, started from the package's folder. Prints its console
# lines, its exit status and the log record it appended.
#   scripts/run-sample.sh            in-place run (no argument)
#   scripts/run-sample.sh --staged   staged run (the package folder as argument)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/windows-path.sh

scripts/install-deps.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 >/dev/null

export WINEPREFIX="$root/build/wine-sample-prefix" WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
out="$root/build/sample-run"
mkdir -p "$out"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >"$out/wineboot.log" 2>&1
  wineserver -w
fi
# A server that stays a minute after its last client, then ends by itself;
# it refuses quietly when one is already running.
wineserver -p60 >/dev/null 2>&1 || true
wine reg add 'HKCU\Software\Wine\AppDefaults\qvupdate.exe' /v Version /d nt40 /f \
  >"$out/reg.log" 2>&1

args=()
[ "${1:-}" = "--staged" ] && args=("$(windows_path "$root/build/win32/sample-package")")

log="$WINEPREFIX/drive_c/QVLOG/QV.log"
logged=0
[ -f "$log" ] && logged=$(stat -c %s "$log")

cd "$root/build/win32/sample-package"
set +e
wine "$root/build/win32/qvupdate.exe" "${args[@]}" >"$out/stdout" 2>"$out/stderr"
status=$?
set -e

echo "== standard output (the program's lines and the installer's) =="
cat "$out/stdout"
echo "== exit status: $status"
if [ -f "$log" ] && [ "$(stat -c %s "$log")" -gt "$logged" ]; then
  echo "== record appended to C:\\QVLOG\\QV.log =="
  tail -c +$((logged + 1)) "$log"
else
  echo "== no record appended to C:\\QVLOG\\QV.log"
fi
