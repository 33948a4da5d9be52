#!/usr/bin/env bash
# Speed and memory of the program next to the tools that do the same work.
#
#   scripts/bench-staging.sh [PROGRAM [WINDOWS_PROGRAM]]
#
# PROGRAM is the native build (default build/native/qvupdate), WINDOWS_PROGRAM
# the Windows build (default build/win32/qvupdate.exe). A benchmark, not a
# test: it prints a Markdown table and fails only when a run does not behave
# as a staged or gate-refused run should. It installs nothing: a part whose
# tool is missing (mount rights, Wine, the Windows build) is named and
# skipped.
#
# What is measured, each time side by side in one run on one file system:
#   - stage + clear of four package shapes and of a read-only medium: a
#     staged run reporting Windows XP (QVUPDATE_WINVER=winxp), which copies
#     the package to C:\QVTEMP, is refused by the platform gate and clears
#     the copy, against `cp -r` + `rm -rf` of the same tree and against
#     scripts/bench-reference.c, the fewest system calls the same rules
#     allow (built static, as the program is);
#   - the program's peak memory (largest resident set) with 30,000 and with
#     300,000 files, and with 20,000 and with 200,000 names in one folder;
#   - a gate-refused run in place, from a package folder, against /bin/true;
#   - under Wine, the Windows build staged against `xcopy /e /i /h /k` +
#     `rmdir /s /q`, on about 5,000 files.
# Runs alternate between the sides (each side first in turn); the ratio is
# program / reference per round, reported as the median with the smallest
# and largest round.
#
# Environment: BENCH_PARTS (what to measure, default "small readonly medium
# large deep startup wine memory"), BENCH_RUNS (rounds per shape, default
# 5), BENCH_WINE_RUNS
# (pairs under Wine, default 3; a pair takes about 45 s), BENCH_ROUNDS
# (rounds of the start-up comparison, default 11, each 200 runs a side),
# BENCH_DIR (parent of the work folder, default ${TMPDIR:-/tmp}; it holds
# about 2.5 GB while the large shape runs).
#
# Memory is measured last: the two large packages take a minute or two to
# make.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$here/build/native/qvupdate}
windows_program=${2:-$here/build/win32/qvupdate.exe}
runs=${BENCH_RUNS:-5}
rounds=${BENCH_ROUNDS:-11}
wine_runs=${BENCH_WINE_RUNS:-3}
startup_runs=200
parts=" ${BENCH_PARTS:-small readonly medium large deep startup wine memory} "
wanted() { [[ $parts == *" $1 "* ]]; }

say() { printf 'bench-staging: %s\n' "$*" >&2; }
trap 'say "failed at line $LINENO: $BASH_COMMAND"' ERR

if [[ ! -x $program ]]; then
  say "no program at $program (build it first)"
  exit 2
fi
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
compiler=$(command -v cc || command -v gcc || command -v clang || true)
if [[ -z $compiler ]]; then
  say "no C compiler for the timer (cc, gcc or clang)"
  exit 2
fi

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/qvbench.XXXXXX")
readonly_mount=$work/ro
wine_prefix=$work/wine
cleanup() {
  if mountpoint -q "$readonly_mount" 2>/dev/null; then
    umount "$readonly_mount"
  fi
  # Only the server of this benchmark's own prefix.
  if [[ -d $wine_prefix ]] && command -v wineserver >/dev/null; then
    WINEPREFIX=$wine_prefix wineserver -k >/dev/null 2>&1 || true
  fi
  if mountpoint -q "$readonly_mount" 2>/dev/null; then
    say "$readonly_mount is still mounted; $work left in place"
    return
  fi
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
drive_c=$work/c
mkdir -p "$drive_c"

timer=$work/bench-timer
"$compiler" -O2 -o "$timer" "$here/scripts/bench-timer.c"
reference=$work/bench-reference
reference_kind=static
if ! "$compiler" -O2 -static -o "$reference" "$here/scripts/bench-reference.c" 2>/dev/null; then
  say "no static C library; the reference program is linked dynamically"
  reference_kind=dynamic
  "$compiler" -O2 -o "$reference" "$here/scripts/bench-reference.c"
fi

# shellcheck source=scripts/windows-path.sh
. "$here/scripts/windows-path.sh"

# --- Packages -------------------------------------------------------------

filler=$(head -c 6000 /dev/urandom | base64 -w 0)

# Marks FOLDER as a package: version.id and an installer that is never run.
finish_package() {
  printf 'Benchmark package\r\nVersion 1\r\n' >"$1/version.id"
  printf '#!/bin/sh\nexit 0\n' >"$1/setup.exe"
  chmod +x "$1/setup.exe"
}

# small_files FOLDER COUNT: files of 1 to 4 KB.
small_files() {
  local folder=$1 count=$2 i
  mkdir -p "$folder"
  for ((i = 0; i < count; i++)); do
    printf '%s' "${filler:0:$((1024 + i * 997 % 3073))}" >"$folder/f$i.dat"
  done
}

# small_tree ROOT PER_FOLDER: 20 folders of 15 folders each (320 folders),
# PER_FOLDER small files in each of the 300 lower ones.
small_tree() {
  local root=$1 per=$2 a b
  small_files "$work/leaf" "$per"
  for ((a = 0; a < 20; a++)); do
    mkdir -p "$root/a$a"
    for ((b = 0; b < 15; b++)); do cp -r "$work/leaf" "$root/a$a/b$b"; done
  done
  rm -rf "$work/leaf"
  finish_package "$root"
}

# medium_tree ROOT: 3,000 files of 20 to 180 KB (~300 MB) in 30 folders.
medium_tree() {
  local root=$1 a i
  head -c $((180 * 1024)) /dev/urandom >"$work/blob"
  mkdir -p "$root/m0"
  for ((i = 0; i < 100; i++)); do
    head -c $(((20 + i * 37 % 161) * 1024)) "$work/blob" >"$root/m0/f$i.bin"
  done
  for ((a = 1; a < 30; a++)); do cp -r "$root/m0" "$root/m$a"; done
  rm -f "$work/blob"
  finish_package "$root"
}

# large_tree ROOT: 20 files of 50 MB.
large_tree() {
  local root=$1 i
  mkdir -p "$root"
  head -c $((50 * 1024 * 1024)) /dev/urandom >"$root/l0.bin"
  for ((i = 1; i < 20; i++)); do cp "$root/l0.bin" "$root/l$i.bin"; done
  finish_package "$root"
}

# deep_tree ROOT: 40 levels; each holds 20 small files, a side folder of 20
# more and the next level. Short names keep the deepest path well inside
# 259 characters.
deep_tree() {
  local root=$1 level folder=$1
  for ((level = 0; level < 40; level++)); do
    small_files "$folder" 20
    small_files "$folder/s" 20
    folder=$folder/d
  done
  finish_package "$root"
}

# --- Measuring ------------------------------------------------------------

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

# Sets elapsed_ns for cp -r + rm -rf of the same tree on drive C:'s folder.
copy_native() {
  local source=$1 copied=$drive_c/cp-copy a b copy_status remove_status
  sync
  read -r a _ copy_status < <("$timer" -- cp -r "$source" "$copied")
  read -r b _ remove_status < <("$timer" -- rm -rf "$copied")
  if [[ $copy_status -ne 0 || $remove_status -ne 0 || -e $copied ]]; then
    say "cp -r + rm -rf of $source failed (status $copy_status, $remove_status)"
    exit 1
  fi
  elapsed_ns=$((a + b))
}

# Sets elapsed_ns for the reference program's copy and clear of the tree.
reference_native() {
  local source=$1 copied=$drive_c/ref-copy status
  sync
  read -r elapsed_ns _ status < <("$timer" -- "$reference" "$source" "$copied")
  if [[ $status -ne 0 || -e $copied ]]; then
    say "the reference program failed on $source (status $status)"
    exit 1
  fi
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
ratio() { awk -v p="$1" -v q="$2" 'BEGIN {printf "%.4f", p / q}'; }

# row WORK PROGRAM_TIME REFERENCE REFERENCE_TIME "MEDIAN MIN MAX"
row() {
  local m lo hi
  read -r m lo hi <<<"$5"
  printf '| %s | %s | %s | %s | %s | %s–%s |\n' "$1" "$2" "$3" "$4" "$m" "$lo" "$hi"
}

# compare_staging LABEL SOURCE: rounds of a staged run, the reference
# program and cp -r + rm -rf, each first in turn.
compare_staging() {
  local label=$1 source=$2 r k p q c
  local program_times=() reference_times=() copy_times=()
  local reference_ratios=() copy_ratios=()
  # One unmeasured round warms the page cache for all sides.
  stage_native "$source"
  reference_native "$source"
  copy_native "$source"
  for ((r = 0; r < runs; r++)); do
    for ((k = 0; k < 3; k++)); do
      case $(((r + k) % 3)) in
        0) stage_native "$source"; p=$elapsed_ns ;;
        1) reference_native "$source"; q=$elapsed_ns ;;
        2) copy_native "$source"; c=$elapsed_ns ;;
      esac
    done
    program_times+=("$p")
    reference_times+=("$q")
    copy_times+=("$c")
    reference_ratios+=("$(ratio "$p" "$q")")
    copy_ratios+=("$(ratio "$p" "$c")")
  done
  local files bytes what program_median
  files=$(find "$source" -type f | wc -l)
  bytes=$(du -sb "$source" | cut -f1)
  what="$label ($(thousands "$files") files, $(thousands $((bytes / 1000000))) MB)"
  program_median=$(seconds "$(printf '%s\n' "${program_times[@]}" | median)")
  row "$what" "$program_median" '`cp -r` + `rm -rf`' \
    "$(seconds "$(printf '%s\n' "${copy_times[@]}" | median)")" \
    "$(printf '%s\n' "${copy_ratios[@]}" | spread)"
  row "$what" "$program_median" "reference program ($reference_kind)" \
    "$(seconds "$(printf '%s\n' "${reference_times[@]}" | median)")" \
    "$(printf '%s\n' "${reference_ratios[@]}" | spread)"
}

printf 'program: %s\n' "$program"
printf 'work folder: %s (%s)\n' "$work" "$(df -PT "$work" | awk 'NR == 2 {print $2}')"
printf '%d rounds a shape (%d pairs under Wine), ratio = program / reference, median and range\n\n' \
  "$runs" "$wine_runs"
printf '| work | program | reference | reference time | ratio | range |\n'
printf '|---|---|---|---|---|---|\n'

small=$work/small
if wanted small || wanted readonly; then small_tree "$small" 100; fi
if wanted small; then compare_staging "stage + clear, small files" "$small"; fi

if ! wanted readonly; then
  :
elif mkdir -p "$readonly_mount" && mount --bind "$small" "$readonly_mount" 2>/dev/null &&
  mount -o remount,bind,ro "$readonly_mount" 2>/dev/null; then
  compare_staging "the same from a read-only bind mount" "$readonly_mount"
  umount "$readonly_mount"
else
  mountpoint -q "$readonly_mount" && umount "$readonly_mount"
  say "no read-only bind mount (needs root and mount rights); skipped"
fi
rm -rf --one-file-system "$small"

for shape in "medium:medium files" "large:large files" "deep:40 levels deep"; do
  wanted "${shape%%:*}" || continue
  tree=$work/${shape%%:*}
  "${shape%%:*}_tree" "$tree"
  compare_staging "stage + clear, ${shape#*:}" "$tree"
  rm -rf --one-file-system "$tree"
done

# --- Start-up -------------------------------------------------------------

measure_startup() {
  package=$work/package
  mkdir -p "$package"
  finish_package "$package"
  startup_out=$work/startup.out
  ratios=()
  program_times=()
  true_times=()
  for ((r = 0; r < rounds; r++)); do
    # Each round alternates the two commands run by run.
    result=$(cd "$package" && QVUPDATE_WINVER=winxp QVUPDATE_DRIVE_C=$drive_c \
      "$timer" -n "$startup_runs" -o "$startup_out" -- /bin/true -- "$program")
    { read -r t _ _; read -r p _ status; } <<<"$result"
    if [[ $status -ne 1 || -s $startup_out ]]; then
      say "unexpected gate-refused run (status $status):"
      cat "$startup_out" >&2
      exit 1
    fi
    if ((r == 0)); then continue; fi  # warms the cache
    program_times+=("$p")
    true_times+=("$t")
    ratios+=("$(ratio "$p" "$t")")
  done
  micro() { awk -v v="$1" 'BEGIN {printf "%.0f µs", v / 1e3}'; }
  row "a gate-refused run in place (winxp)" \
    "$(micro "$(printf '%s\n' "${program_times[@]}" | median)")" '`/bin/true`' \
    "$(micro "$(printf '%s\n' "${true_times[@]}" | median)")" \
    "$(printf '%s\n' "${ratios[@]}" | spread)"
}
if wanted startup; then measure_startup; fi

# --- Under Wine -----------------------------------------------------------

# Sets elapsed_ns for one Wine command; its output goes to a file.
wine_timed() {
  local result status
  result=$(WINEPREFIX=$wine_prefix WINEARCH=win32 WINEDEBUG=-all \
    "$timer" -o "$work/wine.out" -- wine "$@")
  read -r elapsed_ns _ status <<<"$result"
  wine_status=$status
}

wine_c=$wine_prefix/drive_c
stage_wine() {
  sync
  wine_timed "$windows_program" "$(windows_path "$1")"
  if [[ $wine_status -ne 1 || -e $wine_c/QVTEMP ]]; then
    say "unexpected staged run under Wine (status $wine_status):"
    cat "$work/wine.out" >&2
    exit 1
  fi
}
copy_wine() {
  local a
  sync
  wine_timed xcopy /e /i /h /k "$(windows_path "$1")" 'C:\xcopied'
  a=$elapsed_ns
  wine_timed cmd /c rmdir /s /q 'C:\xcopied'
  if [[ -e $wine_c/xcopied ]]; then
    say "xcopy + rmdir under Wine left C:\\xcopied"
    exit 1
  fi
  elapsed_ns=$((a + elapsed_ns))
}

if ! wanted wine; then
  :
elif ! command -v wine >/dev/null || ! command -v wineserver >/dev/null; then
  say "Wine not installed; the Windows build is not measured"
elif [[ ! -f $windows_program ]]; then
  say "no Windows build at $windows_program; not measured under Wine"
else
  windows_program=$(cd "$(dirname "$windows_program")" && pwd)/$(basename "$windows_program")
  export WINEPREFIX=$wine_prefix WINEARCH=win32 WINEDEBUG=-all
  mkdir -p "$wine_prefix"
  # A server kept warm for the whole comparison; it ends by itself.
  wineserver -p60
  wineboot -i >"$work/wineboot.out" 2>&1
  wine_source=$work/wine-package
  small_tree "$wine_source" 17  # 5,100 files
  # Wine's own work dominates there, so no pair is spent on warming.
  program_times=()
  copy_times=()
  ratios=()
  for ((r = 0; r < wine_runs; r++)); do
    if ((r % 2 == 0)); then
      stage_wine "$wine_source"; p=$elapsed_ns
      copy_wine "$wine_source"; q=$elapsed_ns
    else
      copy_wine "$wine_source"; q=$elapsed_ns
      stage_wine "$wine_source"; p=$elapsed_ns
    fi
    program_times+=("$p")
    copy_times+=("$q")
    ratios+=("$(ratio "$p" "$q")")
  done
  files=$(find "$wine_source" -type f | wc -l)
  row "qvupdate.exe staged under Wine ($(thousands "$files") files)" \
    "$(seconds "$(printf '%s\n' "${program_times[@]}" | median)")" \
    '`xcopy /e /i /h /k` + `rmdir /s /q` under Wine' \
    "$(seconds "$(printf '%s\n' "${copy_times[@]}" | median)")" \
    "$(printf '%s\n' "${ratios[@]}" | spread)"
  unset WINEPREFIX WINEARCH WINEDEBUG
fi

# --- Memory ---------------------------------------------------------------

# Sets peak_kb for a staged run of a package made by MAKER FOLDER ARG.
peak_of() {
  local folder=$work/memory
  "$1" "$folder" "$2"
  stage_native "$folder"
  rm -rf --one-file-system "$folder"
}

# one_folder FOLDER COUNT: a package whose one folder holds COUNT empty
# files.
one_folder() {
  mkdir -p "$1/wide"
  (cd "$1/wide" && seq -f 'name%.0f.dat' 0 $(($2 - 1)) | xargs touch)
  finish_package "$1"
}

if wanted memory; then
  printf '\n| staged package | peak memory (largest resident set) |\n|---|---|\n'
  for shape in "small_tree 100:30,000 files in 320 folders" \
    "small_tree 1000:300,000 files in 320 folders" \
    "one_folder 20000:20,000 names in one folder" \
    "one_folder 200000:200,000 names in one folder"; do
    peak_of ${shape%%:*}
    printf '| %s | %s KB |\n' "${shape#*:}" "$(thousands "$peak_kb")"
  done
fi
