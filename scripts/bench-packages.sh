# shellcheck shell=bash
# Sourced by scripts/bench-staging.sh: the package shapes it measures.
# Each maker takes the package's folder first; the scratch space they need
# on the way is "$work", which the sourcing script provides.
# shellcheck disable=SC2154

bench_filler=$(head -c 6000 /dev/urandom | base64 -w 0)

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
    printf '%s' "${bench_filler:0:$((1024 + i * 997 % 3073))}" >"$folder/f$i.dat"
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

# one_folder FOLDER COUNT [FORMAT]: a package whose one folder holds COUNT
# empty files, named by seq's FORMAT (default name%.0f.dat: short names of
# few letters).
one_folder() {
  mkdir -p "$1/wide"
  (cd "$1/wide" && seq -f "${3:-name%.0f.dat}" 0 $(($2 - 1)) | xargs touch)
  finish_package "$1"
}

# long_folder FOLDER COUNT: the same with longer names of many letters.
long_folder() { one_folder "$1" "$2" 'package_data_%.0f.bin'; }
