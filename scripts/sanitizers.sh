#!/usr/bin/env bash
# Builds everything with the tests under AddressSanitizer + UBSan ("asan")
# and/or ThreadSanitizer ("tsan") and runs the whole suite in each.
# Usage: scripts/sanitizers.sh [asan|tsan|all]   (default all)
# Extra configure arguments may come in SANITIZER_CMAKE_ARGS, for example
# SANITIZER_CMAKE_ARGS=-DQUORVEL_BUILD_GUI=OFF.
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-all}
jobs=${JOBS:-2}
case "$which" in
  asan) presets=(asan) ;;
  tsan) presets=(tsan) ;;
  all) presets=(asan tsan) ;;
  *) echo "usage: $0 [asan|tsan|all]" >&2; exit 2 ;;
esac

# ThreadSanitizer maps its shadow at fixed addresses; kernels that randomise
# mmap with more than 28 bits (6.x defaults to 32) break that mapping, and
# the programs die at start with "unexpected memory mapping".
run_tsan() {
  local bits
  bits=$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)
  if (( bits > 28 )) && command -v setarch >/dev/null; then
    setarch "$(uname -m)" -R "$@"
  else
    "$@"
  fi
}

status=0
for preset in "${presets[@]}"; do
  echo "== $preset"
  start=$SECONDS
  # shellcheck disable=SC2086
  cmake --preset "$preset" ${SANITIZER_CMAKE_ARGS:-} >/dev/null
  if [[ "$preset" == tsan ]]; then
    run_tsan cmake --build --preset "$preset" -j "$jobs"
    run_tsan ctest --preset "$preset" || status=1
  else
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" || status=1
  fi
  echo "== $preset done in $((SECONDS - start)) s"
done
exit "$status"
