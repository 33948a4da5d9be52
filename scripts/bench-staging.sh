#!/usr/bin/env bash
# Speed and memory of a staged run next to cp -r + rm -rf of the same tree.
#
#   scripts/bench-staging.sh [PROGRAM]
#
# PROGRAM is the native build of the program (default build/native/qvupdate).
# A benchmark, not a test: it prints numbers and fails only when a run does
# not behave as a staged run without an installer should (exit status 1, no
# output, staging folder gone).
#
# Two generated packages, each with ~300 MB in a few large files and many
# small files in 100 folders three levels deep: 3,000 small files, then ten
# times as many, to show that the program's memory does not grow with the
# number of files. Everything lives in one temporary folder on one file
# system: drive C: (QVUPDATE_DRIVE_C) for the staging folder and the target
# of cp. QVUPDATE_WINVER is removed from the environment, so the platform is
# not NT 4.0 and nothing is installed: the run stages, skips the installer,
# clears and exits 1.
#
# Environment: BENCH_RUNS (timed repetitions, default 5), BENCH_DIR (parent
# of the work folder, default ${TMPDIR:-/tmp}), BENCH_LARGE_MB (size of each
# of the 6 large files, default 48).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$here/build/native/qvupdate}
runs=${BENCH_RUNS:-5}
large_mb=${BENCH_LARGE_MB:-48}

if [[ ! -x $program ]]; then
  echo "bench-staging: no program at $program (build it first)" >&2
  exit 2
fi
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
if [[ ! -x /usr/bin/time ]]; then
  echo "bench-staging: /usr/bin/time missing; installing Debian's time" >&2
  apt-get install -y time >/dev/null
fi

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/qvbench.XXXXXX")
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/c"

# Windows spelling of a host path on drive Z: (the host's root).
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# make_package FOLDER SMALL_FILES: 4 x 4 x 5 folders below 4 + 16 more.
make_package() {
  local root=$1 small=$2 folders=() a b c i
  for a in 1 2 3 4; do
    folders+=("$root/a$a")
    for b in 1 2 3 4; do
      folders+=("$root/a$a/b$b")
      for c in 1 2 3 4 5; do folders+=("$root/a$a/b$b/c$c"); done
    done
  done
  mkdir -p "${folders[@]}"
  local filler
  filler=$(head -c 8192 /dev/urandom | base64 -w 0)
  for ((i = 0; i < small; i++)); do
    local folder=${folders[i % ${#folders[@]}]}
    # 1 to 8 KB each.
    printf '%s' "${filler:0:$((1024 * (1 + i % 8)))}" >"$folder/file$i.dat"
  done
  for i in 1 2 3 4 5 6; do
    head -c $((large_mb * 1024 * 1024)) /dev/urandom \
      >"${folders[i * 13 % ${#folders[@]}]}/large$i.bin"
  done
  printf 'Benchmark package\r\nVersion 1\r\n' >"$root/version.id"
  printf '#!/bin/sh\nexit 0\n' >"$root/setup.exe"
}

now_ns() { date +%s%N; }

# Sets elapsed_ns and peak_kb for one staged run of the program.
run_program() {
  local package=$1 out="$work/program.out" usage="$work/program.time" start
  sync
  start=$(now_ns)
  set +e
  (cd "$package" && env -u QVUPDATE_WINVER QVUPDATE_DRIVE_C="$work/c" \
    /usr/bin/time -v -o "$usage" "$program" "$(windows_path "$package")" \
    >"$out")
  local status=$?
  set -e
  elapsed_ns=$(($(now_ns) - start))
  if [[ $status -ne 1 || -s $out || -e $work/c/QVTEMP ]]; then
    echo "bench-staging: unexpected staged run (status $status):" >&2
    cat "$out" >&2
    exit 1
  fi
  peak_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$usage")
}

# Sets elapsed_ns for cp -r and rm -rf of the same tree on the same drive.
run_cp() {
  local package=$1 start
  sync
  start=$(now_ns)
  cp -r "$package" "$work/c/cp-copy"
  rm -rf "$work/c/cp-copy"
  elapsed_ns=$(($(now_ns) - start))
}

median() { sort -g | awk '{v[NR] = $1} END {
  if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

bench() {
  local label=$1 small=$2 package="$work/pkg-$2"
  make_package "$package" "$small"
  local files bytes
  files=$(find "$package" -type f | wc -l)
  bytes=$(du -sb "$package" | cut -f1)
  # Warm the page cache for both sides.
  run_program "$package"
  run_cp "$package"
  local program_times=() cp_times=() ratios=() peaks=() r
  for ((r = 0; r < runs; r++)); do
    if ((r % 2 == 0)); then
      run_program "$package"; local p=$elapsed_ns; peaks+=("$peak_kb")
      run_cp "$package"; local q=$elapsed_ns
    else
      run_cp "$package"; local q=$elapsed_ns
      run_program "$package"; local p=$elapsed_ns; peaks+=("$peak_kb")
    fi
    program_times+=("$p")
    cp_times+=("$q")
    ratios+=("$(awk -v p="$p" -v q="$q" 'BEGIN {printf "%.3f", p / q}')")
  done
  local pm qm rm_ pk
  pm=$(printf '%s\n' "${program_times[@]}" | median)
  qm=$(printf '%s\n' "${cp_times[@]}" | median)
  rm_=$(printf '%s\n' "${ratios[@]}" | median)
  pk=$(printf '%s\n' "${peaks[@]}" | sort -n | tail -1)
  printf '%-14s %6d files %4d MB | program %7.3f s | cp+rm %7.3f s | ratio %5.2f | peak RSS %6d KB\n' \
    "$label" "$files" $((bytes / 1000000)) \
    "$(awk -v v="$pm" 'BEGIN {print v / 1e9}')" \
    "$(awk -v v="$qm" 'BEGIN {print v / 1e9}')" "$rm_" "$pk"
  chmod -R u+w "$package"
  rm -rf "$package"
}

echo "program: $program ($runs timed runs each, medians; ratio = program / (cp -r + rm -rf))"
bench "package" 3000
bench "package x10" 30000
