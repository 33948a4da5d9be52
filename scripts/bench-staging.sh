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
#   - stage + clear of four package shapes, of a read-only medium and of one
#     folder of 200,000 names, short and long: a staged run reporting
#     Windows XP (QVUPDATE_WINVER=winxp), which copies the package to
#     C:\QVTEMP, is refused by the platform gate and clears the copy, against
#     `cp -r` + `rm -rf` of the same tree and against
#     scripts/bench-reference.c, the fewest system calls the same rules
#     allow (built static, as the program is);
#   - the program's peak memory (largest resident set) with 30,000 and with
#     300,000 files, with 20,000 names in one folder and with 200,000 short
#     and 200,000 long names;
#   - a gate-refused run in place, from a package folder, against /bin/true;
#   - under Wine, the Windows build staged against `xcopy /e /i /h /k` +
#     `rmdir /s /q`, started by their full paths as a user would start them,
#     on about 5,000 files.
# The sides run in rounds, each first in turn (alternate, below); the ratio
# is program / reference per round, reported as the median with the
# smallest and largest round. The targets for one folder of 200,000 names
# are checked at the end.
#
# Environment: BENCH_PARTS (what to measure, default "small readonly medium
# large deep wide wide-long startup wine memory"), BENCH_RUNS (rounds per
# shape, default 5), BENCH_WINE_RUNS (pairs under Wine, default 3),
# BENCH_ROUNDS (rounds of the start-up comparison, default 11, each 200 runs
# a side), BENCH_WIDE_NAMES (names in the one folder, default 200000),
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
wide_names=${BENCH_WIDE_NAMES:-200000}
startup_runs=200
parts=" ${BENCH_PARTS:-small readonly medium large deep wide wide-long startup wine memory} "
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

# shellcheck source=scripts/bench-packages.sh
. "$here/scripts/bench-packages.sh"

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

# row WORK PROGRAM_TIME REFERENCE REFERENCE_TIME "MEDIAN MIN MAX"
row() {
  local m lo hi
  read -r m lo hi <<<"$5"
  printf '| %s | %s | %s | %s | %s | %s–%s |\n' "$1" "$2" "$3" "$4" "$m" "$lo" "$hi"
}

# compare_staging LABEL SOURCE: rounds of a staged run, the reference
# program and cp -r + rm -rf. Sets copy_ratio, the median ratio to cp -r +
# rm -rf.
compare_staging() {
  local label=$1 source=$2
  # One unmeasured round warms the page cache for all sides.
  alternate 1 "$source" stage_native reference_native copy_native
  alternate "$runs" "$source" stage_native reference_native copy_native
  local files bytes what program_median copy_spread
  files=$(find "$source" -type f | wc -l)
  bytes=$(du -sb "$source" | cut -f1)
  what="$label ($(thousands "$files") files, $(thousands $((bytes / 1000000))) MB)"
  program_median=$(seconds "$(times_of 0 | median)")
  copy_spread=$(ratios_of 0 2 | spread)
  copy_ratio=${copy_spread%% *}
  row "$what" "$program_median" '`cp -r` + `rm -rf`' \
    "$(seconds "$(times_of 2 | median)")" "$copy_spread"
  row "$what" "$program_median" "reference program ($reference_kind)" \
    "$(seconds "$(times_of 1 | median)")" "$(ratios_of 0 1 | spread)"
}

# The targets for one folder of many names, checked at the end: "WHAT|
# MEASURED|MET" lines.
targets=()
# target WHAT MEASURED SHOWN LIMIT: MEASURED (shown as SHOWN) at most LIMIT.
target() {
  local met=missed
  if awk -v m="$2" -v l="$4" 'BEGIN {exit !(m <= l)}'; then met=met; fi
  targets+=("| $1 | $3 | $met |")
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

wide=$(thousands "$wide_names")
for shape in "medium:medium_tree:medium files" "large:large_tree:large files" \
  "deep:deep_tree:40 levels deep" \
  "wide:one_folder $wide_names:$wide short names in one folder" \
  "wide-long:long_folder $wide_names:$wide long names in one folder"; do
  IFS=: read -r part maker what <<<"$shape"
  wanted "$part" || continue
  tree=$work/$part
  read -r maker count <<<"$maker"
  "$maker" "$tree" ${count:+"$count"}
  compare_staging "stage + clear, $what" "$tree"
  rm -rf --one-file-system "$tree"
  if [[ $part == wide* ]]; then
    target "$what, at most 1.10 of \`cp -r\` + \`rm -rf\`" "$copy_ratio" \
      "$copy_ratio" 1.10
  fi
done

# --- Start-up -------------------------------------------------------------

startup_out=$work/startup.out
# Sides of the start-up comparison: each sets elapsed_ns to the median of
# its runs, one after another.
startup_true() {
  read -r elapsed_ns _ _ < <("$timer" -n "$startup_runs" -- /bin/true)
}
startup_program() {
  local result status
  result=$(cd "$1" && QVUPDATE_WINVER=winxp QVUPDATE_DRIVE_C=$drive_c \
    "$timer" -n "$startup_runs" -o "$startup_out" -- "$program")
  read -r elapsed_ns _ status <<<"$result"
  if [[ $status -ne 1 || -s $startup_out ]]; then
    say "unexpected gate-refused run (status $status):"
    cat "$startup_out" >&2
    exit 1
  fi
}

measure_startup() {
  local package=$work/package
  mkdir -p "$package"
  finish_package "$package"
  alternate 1 "$package" startup_program startup_true  # warms the cache
  alternate "$((rounds - 1))" "$package" startup_program startup_true
  micro() { awk -v v="$1" 'BEGIN {printf "%.0f µs", v / 1e3}'; }
  row "a gate-refused run in place (winxp)" \
    "$(micro "$(times_of 0 | median)")" '`/bin/true`' \
    "$(micro "$(times_of 1 | median)")" "$(ratios_of 0 1 | spread)"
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
  alternate "$wine_runs" "$wine_source" stage_wine copy_wine
  files=$(find "$wine_source" -type f | wc -l)
  row "qvupdate.exe staged under Wine ($(thousands "$files") files)" \
    "$(seconds "$(times_of 0 | median)")" \
    '`xcopy /e /i /h /k` + `rmdir /s /q` under Wine' \
    "$(seconds "$(times_of 1 | median)")" "$(ratios_of 0 1 | spread)"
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

if wanted memory; then
  printf '\n| staged package | peak memory (largest resident set) |\n|---|---|\n'
  for shape in "small_tree 100:30,000 files in 320 folders" \
    "small_tree 1000:300,000 files in 320 folders" \
    "one_folder 20000:20,000 names in one folder" \
    "one_folder $wide_names:$wide short names in one folder" \
    "long_folder $wide_names:$wide long names in one folder"; do
    peak_of ${shape%%:*}
    printf '| %s | %s KB |\n' "${shape#*:}" "$(thousands "$peak_kb")"
    if [[ $shape == *" $wide_names:"* ]]; then
      # 4 MB, of the kilobytes of 1,024 bytes the resident set is counted in.
      target "${shape#*:}, peak memory at most 4 MB" "$peak_kb" \
        "$(thousands "$peak_kb") KB" 3906
    fi
  done
fi

if ((${#targets[@]} > 0)); then
  printf '\n| target | measured | |\n|---|---|---|\n'
  printf '%s\n' "${targets[@]}"
fi
