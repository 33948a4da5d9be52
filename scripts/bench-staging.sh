#!/usr/bin/env bash
# Speed and memory of the program, measured as ratios in one run.
#
#   scripts/bench-staging.sh [PROGRAM [WINDOWS_PROGRAM]]
#
# A benchmark, not a test; two parts, which docs/speed.md tells apart:
#   - guard: the POSIX stand-in (PROGRAM, default build/native/qvupdate),
#     which only stands in for Windows in the tests, is guarded against
#     growing worse than linearly. A staged run reporting Windows XP
#     (QVUPDATE_WINVER=winxp: the copy to C:\QVTEMP, the gate's refusal,
#     the clean-up) of packages of about 2,000 and 200,000 files, in 320
#     folders and in one folder of short and of long names: the cost per
#     file of the large over the small at most 1.5, and the peak memory
#     (largest resident set) of each large run at most 8 MB. A guard missed
#     fails the script.
#   - wine: the program's own figures. The Windows build (WINDOWS_PROGRAM,
#     default build/win32/qvupdate.exe) under Wine, run as it ships, as
#     Windows NT 4.0: a staged run (the copy, the package's installer, a
#     Windows program that ends at once, and the clean-up), against the
#     tightest Win32 loop for the same copy and clean-up
#     (scripts/bench-reference-win32.c) and against `xcopy /e /i /h /k` +
#     `rmdir /s /q` started by their full paths, on about 5,000 files.
#     Wine's client and server are pinned to one CPU, which cuts its cost
#     and its spread.
# The sides take turns in rounds, each first in turn; a ratio is taken in
# each round and reported as the median with the smallest and largest.
# A part whose tool is missing (Wine, the Windows build, the MinGW
# compiler) is named and skipped; nothing is installed.
#
# Environment: BENCH_PARTS (default "guard wine"), BENCH_RUNS (rounds of
# the guard, default 3), BENCH_WINE_RUNS (rounds under Wine, default 5),
# BENCH_WINE_CPU (the CPU Wine is pinned to, default 0), BENCH_DIR (parent
# of the work folder, default ${TMPDIR:-/tmp}; it holds about 1 GB).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$here/build/native/qvupdate}
windows_program=${2:-$here/build/win32/qvupdate.exe}
runs=${BENCH_RUNS:-3}
wine_runs=${BENCH_WINE_RUNS:-5}
parts=" ${BENCH_PARTS:-guard wine} "
wanted() { [[ $parts == *" $1 "* ]]; }

say() { printf 'bench-staging: %s\n' "$*" >&2; }
trap 'say "failed at line $LINENO: $BASH_COMMAND"' ERR

compiler=$(command -v cc || command -v gcc || command -v clang || true)
if [[ -z $compiler ]]; then
  say "no C compiler for the timer (cc, gcc or clang)"
  exit 2
fi

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/qvbench.XXXXXX")
wine_prefix=$work/wine
cleanup() {
  # Only the server of this benchmark's own prefix.
  if [[ -d $wine_prefix ]] && command -v wineserver >/dev/null; then
    WINEPREFIX=$wine_prefix wineserver -k >/dev/null 2>&1 || true
  fi
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
drive_c=$work/c
mkdir -p "$drive_c"

timer=$work/bench-timer
"$compiler" -O2 -o "$timer" "$here/scripts/bench-timer.c"

# shellcheck source=scripts/windows-path.sh
. "$here/scripts/windows-path.sh"
# shellcheck source=scripts/wine-prefix.sh
. "$here/scripts/wine-prefix.sh"
# shellcheck source=scripts/bench-packages.sh
. "$here/scripts/bench-packages.sh"

# --- Measuring ------------------------------------------------------------

# alternate ROUNDS SOURCE SIDE...: ROUNDS rounds in which each SIDE (a
# function given SOURCE that sets elapsed_ns) runs once, the sides taking
# turns at going first, so that none always meets the cache, or the
# machine's other work, in the same state. side_times holds side K's time
# in round R at R * (number of sides) + K; times_of and ratios_of read it.
alternate() {
  local rounds=$1 source=$2 r k side
  shift 2
  sides=("$@")
  side_times=()
  for ((r = 0; r < rounds; r++)); do
    for ((k = 0; k < ${#sides[@]}; k++)); do
      side=$(((r + k) % ${#sides[@]}))
      "${sides[side]}" "$source"
      side_times[r * ${#sides[@]} + side]=$elapsed_ns
    done
  done
}
# times_of K: side K's time in each round, one a line.
times_of() {
  local i
  for ((i = $1; i < ${#side_times[@]}; i += ${#sides[@]})); do
    printf '%s\n' "${side_times[i]}"
  done
}
# ratios_of P Q: side P's time over side Q's in each round.
ratios_of() {
  paste -d' ' <(times_of "$1") <(times_of "$2") |
    awk '{printf "%.4f\n", $1 / $2}'
}

# Median, smallest and largest of numbers on standard input.
spread() {
  sort -g | awk '{v[NR] = $1} END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f %.2f %.2f\n", m, v[1], v[NR] }'
}
median() { spread | cut -d' ' -f1; }
# 30000 -> 30,000
thousands() { printf '%s' "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta'; }
seconds() { awk -v v="$1" 'BEGIN {printf "%.3f s", v / 1e9}'; }
files_in() { find "$1" -type f | wc -l; }

# The guards, checked at the end: "| WHAT | MEASURED | MET |" lines.
guards=()
missed=0
# guard WHAT MEASURED SHOWN LIMIT: MEASURED (shown as SHOWN) at most LIMIT.
guard() {
  local met=met
  if ! awk -v m="$2" -v l="$4" 'BEGIN {exit !(m <= l)}'; then
    met=missed
    missed=1
  fi
  guards+=("| $1 | $3 | $met |")
}

# --- Guard: the stand-in --------------------------------------------------

# Sets elapsed_ns and peak_kb for one staged run of the native program.
stage_native() {
  local source=$1 out=$work/program.out result status
  sync
  result=$(cd "$work" && QVUPDATE_WINVER=winxp QVUPDATE_DRIVE_C=$drive_c \
    "$timer" -o "$out" -- "$program" "$(windows_path "$source")")
  read -r elapsed_ns peak_kb status <<<"$result"
  if [[ $status -ne 1 || -s $out || -e $drive_c/QVTEMP ]]; then
    say "unexpected staged run of $source (status $status):"
    cat "$out" >&2
    exit 1
  fi
}
small_side() { stage_native "$work/small"; }
large_side() {
  stage_native "$work/large"
  ((peak_kb > large_peak_kb)) && large_peak_kb=$peak_kb
  return 0
}

# guard_shape WHAT MAKER SMALL LARGE: packages made by MAKER FOLDER SMALL
# and MAKER FOLDER LARGE, staged in turns.
guard_shape() {
  local what=$1 maker=$2 small_files large_files ratios
  "$maker" "$work/small" "$3"
  "$maker" "$work/large" "$4"
  small_files=$(files_in "$work/small")
  large_files=$(files_in "$work/large")
  large_peak_kb=0
  alternate 1 - small_side large_side  # warms the cache
  alternate "$runs" - small_side large_side
  # Each round's cost per file, the large package's over the small one's.
  ratios=$(paste -d' ' <(times_of 1) <(times_of 0) |
    awk -v l="$large_files" -v s="$small_files" '{printf "%.4f\n", ($1 / l) / ($2 / s)}')
  local m lo hi
  read -r m lo hi <<<"$(spread <<<"$ratios")"
  printf '| %s | %s files: %s | %s files: %s | %s | %s–%s | %s KB |\n' "$what" \
    "$(thousands "$small_files")" "$(seconds "$(times_of 0 | median)")" \
    "$(thousands "$large_files")" "$(seconds "$(times_of 1 | median)")" \
    "$m" "$lo" "$hi" "$(thousands "$large_peak_kb")"
  guard "$what: cost per file, $(thousands "$large_files") over $(thousands "$small_files") files, at most 1.5" \
    "$m" "$m" 1.5
  # 8 MB, of the kilobytes of 1,024 bytes the resident set is counted in.
  guard "$what: peak memory with $(thousands "$large_files") files, at most 8 MB" \
    "$large_peak_kb" "$(thousands "$large_peak_kb") KB" 7812
  rm -rf --one-file-system "$work/small" "$work/large"
}

if wanted guard; then
  if [[ ! -x $program ]]; then
    say "no program at $program (build it first)"
    exit 2
  fi
  program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
  printf 'guard: %s, work folder %s (%s), %d rounds\n\n' "$program" "$work" \
    "$(df -PT "$work" | awk 'NR == 2 {print $2}')" "$runs"
  printf '| stand-in, stage + clear | small | large | cost per file, large / small | range | peak memory, large |\n'
  printf '|---|---|---|---|---|---|\n'
  guard_shape "320 folders" small_tree 7 700
  guard_shape "one folder, short names" one_folder 2000 200000
  guard_shape "one folder, long names" long_folder 2000 200000
  printf '\n'
fi

# --- The program under Wine ------------------------------------------------

# Sets elapsed_ns and wine_status for one Wine command, pinned; its output
# goes to a file.
wine_timed() {
  local result
  result=$(wine_pinned "$timer" -o "$work/wine.out" -- wine "$@")
  read -r elapsed_ns _ wine_status <<<"$result"
}

wine_c=$wine_prefix/drive_c
stage_wine() {
  sync
  wine_timed "$windows_program" "$(windows_path "$1")"
  if [[ $wine_status -ne 0 || -e $wine_c/QVTEMP ]]; then
    say "unexpected staged run under Wine (status $wine_status):"
    cat "$work/wine.out" >&2
    exit 1
  fi
}
reference_wine() {
  sync
  wine_timed "$work/bench-reference-win32.exe" "$(windows_path "$1")" 'C:\refcopy'
  if [[ $wine_status -ne 0 || -e $wine_c/refcopy ]]; then
    say "the Win32 loop failed under Wine (status $wine_status)"
    exit 1
  fi
}
# By full path, as a user starts them: a bare name would add Wine's
# launcher process to the peer.
copy_wine() {
  local a
  sync
  wine_timed 'C:\windows\system32\xcopy.exe' /e /i /h /k \
    "$(windows_path "$1")" 'C:\xcopied'
  a=$elapsed_ns
  wine_timed 'C:\windows\system32\cmd.exe' /c rmdir /s /q 'C:\xcopied'
  if [[ -e $wine_c/xcopied ]]; then
    say "xcopy + rmdir under Wine left C:\\xcopied"
    exit 1
  fi
  elapsed_ns=$((a + elapsed_ns))
}

# row WORK PROGRAM_TIME PEER PEER_TIME "MEDIAN MIN MAX"
row() {
  local m lo hi
  read -r m lo hi <<<"$5"
  printf '| %s | %s | %s | %s | %s | %s–%s |\n' "$1" "$2" "$3" "$4" "$m" "$lo" "$hi"
}

mingw=$(command -v i686-w64-mingw32-gcc || true)
installer=$(dirname "$windows_program")/fake_setup.exe
if ! wanted wine; then
  :
elif ! command -v wine >/dev/null || ! command -v wineserver >/dev/null; then
  say "Wine not installed; the Windows build is not measured"
elif [[ ! -f $windows_program || ! -f $installer ]]; then
  say "no Windows build at $windows_program (with fake_setup.exe); not measured under Wine"
elif [[ -z $mingw ]]; then
  say "no i686-w64-mingw32-gcc for the Win32 loop; not measured under Wine"
else
  windows_program=$(cd "$(dirname "$windows_program")" && pwd)/$(basename "$windows_program")
  "$mingw" -O2 -o "$work/bench-reference-win32.exe" "$here/scripts/bench-reference-win32.c"
  WINE_CPU=${BENCH_WINE_CPU:-0}
  wine_prefix_ready "$wine_prefix" "$work/wine-log" "$(basename "$windows_program")"
  wine_source=$work/wine-package
  small_tree "$wine_source" 17  # 5,100 files
  # The package's installer: a Windows program that ends at once with 0.
  cp "$installer" "$wine_source/setup.exe"
  alternate 1 "$wine_source" stage_wine reference_wine copy_wine  # warms
  alternate "$wine_runs" "$wine_source" stage_wine reference_wine copy_wine
  files=$(files_in "$wine_source")
  per_file=$(times_of 0 | median | awk -v f="$files" '{printf "%.3f ms a file", $1 / f / 1e6}')
  printf 'wine: %s as Windows NT 4.0, client and server on CPU %s, %d rounds\n\n' \
    "$windows_program" "$WINE_CPU" "$wine_runs"
  printf '| work | program | peer | peer time | ratio | range |\n|---|---|---|---|---|---|\n'
  what="qvupdate.exe staged ($(thousands "$files") files; $per_file)"
  row "$what" "$(seconds "$(times_of 0 | median)")" 'the tightest Win32 loop' \
    "$(seconds "$(times_of 1 | median)")" "$(ratios_of 0 1 | spread)"
  row "$what" "$(seconds "$(times_of 0 | median)")" \
    '`xcopy /e /i /h /k` + `rmdir /s /q`' \
    "$(seconds "$(times_of 2 | median)")" "$(ratios_of 0 2 | spread)"
  printf '\n'
  unset WINEPREFIX WINEARCH WINEDEBUG WINEDLLOVERRIDES
fi

if ((${#guards[@]} > 0)); then
  printf '| guard | measured | |\n|---|---|---|\n'
  printf '%s\n' "${guards[@]}"
fi
exit "$missed"
