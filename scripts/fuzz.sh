#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang) and runs each for
# SECONDS (default 20), starting from the seed corpus in fuzz/corpus/<target>.
# Names after SECONDS pick targets; without them all four run.
# New inputs go to build-fuzz/corpus/<target>, findings to build-fuzz/findings.
# FUZZ_RUNS=N runs each target for N executions instead of a time.
# Exit status: 0 when no target found anything.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
jobs=${JOBS:-2}
build=build-fuzz
targets=(interval_reply_fuzzer write_request_fuzzer sysfs_enumeration_fuzzer ledger_reader_fuzzer)
if (($# > 1)); then
  for target in "${@:2}"; do
    [[ -f "fuzz/$target.cpp" ]] || { echo "fuzz.sh: no target $target" >&2; exit 2; }
  done
  targets=("${@:2}")
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target "${targets[@]}"

mkdir -p "$build/findings"
status=0
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  limit=(-max_total_time="$seconds")
  [[ -n "${FUZZ_RUNS:-}" ]] && limit=(-runs="$FUZZ_RUNS")
  log="$build/findings/$target.log"
  echo "== $target (${FUZZ_RUNS:+$FUZZ_RUNS runs}${FUZZ_RUNS:-$seconds s})"
  if ! "$build/fuzz/$target" "${limit[@]}" -print_final_stats=1 -rss_limit_mb=2048 \
      -timeout=10 -artifact_prefix="$build/findings/$target-" \
      "$corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
    echo "   FINDING: see $log and $build/findings/$target-*"
    tail -n 30 "$log"
    status=1
  fi
  grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb' "$log" |
    sed 's/^/   /'
done
exit "$status"
