#!/bin/sh
# Runs the libFuzzer targets for a bounded time.
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS]
# BUILD_DIR is a folder configured with clang and QVUPDATE_FUZZ=ON (default
# build/asan); SECONDS is the time per target (default 60). The seed corpus
# is copied into BUILD_DIR and grown there; the repository is never written.
# Exits non-zero on a crash, a failed check or any sanitizer report.
set -u

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$repo/build/asan"}
seconds=${2:-60}

case $seconds in
  '' | *[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number" >&2; exit 2 ;;
esac

status=0
for target in run_record_fuzz; do
  name=${target%_fuzz}
  if ! cmake --build "$build" --target "$target"; then
    echo "fuzz.sh: cannot build $target in $build" >&2
    exit 2
  fi
  work="$build/fuzz/$name"
  mkdir -p "$work/corpus" "$work/artifacts"
  cp "$repo/tests/fuzz/corpus/$name"/* "$work/corpus/"
  log="$work/fuzz.log"
  "$build/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" >"$log" 2>&1
  rc=$?
  # A recoverable sanitizer build reports and goes on, so the log is
  # checked as well as the exit status.
  if [ "$rc" -ne 0 ] ||
     grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$log"; then
    echo "fuzz.sh: $target failed (exit $rc); log: $log" >&2
    tail -n 40 "$log" >&2
    status=1
  else
    echo "fuzz.sh: $target ran ${seconds}s without findings"
    grep -E '^stat::number_of_executed_units' "$log" || true
  fi
done
exit $status
