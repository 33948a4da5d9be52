#!/bin/sh
# Fuzzes the version reader and the record formatter for a bounded time.
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS]
# BUILD_DIR is a built asan preset, or any build with clang, QVUPDATE_FUZZ=ON
# and sanitizers that stop at their first report (default build/asan);
# SECONDS defaults to 60. The seed corpus is copied into BUILD_DIR and grown
# there; the repository is never written. Exits non-zero on a crash, a
# failed check or a sanitizer report, with the end of the log.
set -u

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$repo/build/asan"}
seconds=${2:-60}

case $seconds in
  '' | *[!0-9]*) echo "fuzz.sh: SECONDS must be a whole number" >&2; exit 2 ;;
esac
fuzzer="$build/tests/fuzz/run_record_fuzz"
if [ ! -x "$fuzzer" ]; then
  echo "fuzz.sh: no $fuzzer (build the asan preset first)" >&2
  exit 2
fi

work="$build/fuzz/run_record"
mkdir -p "$work/corpus" "$work/artifacts"
cp "$repo/tests/fuzz/corpus/run_record"/* "$work/corpus/"
log="$work/fuzz.log"
if ! "$fuzzer" -max_total_time="$seconds" -artifact_prefix="$work/artifacts/" \
    "$work/corpus" >"$log" 2>&1; then
  echo "fuzz.sh: run_record_fuzz failed; log: $log" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
echo "fuzz.sh: run_record_fuzz ran ${seconds}s without findings: $(tail -n 1 "$log")"
