#!/bin/bash
# The Windows build and its tests, start to finish, on Linux:
#   configure (preset "windows"), build into build-win, set up the Wine prefix
#   build-win/wine-prefix (quiet wineboot, Wine's fonts, unmanaged undecorated
#   windows, a persistent wineserver with its output detached), run ctest.
#
#   tests/win32/run-under-wine.sh [--no-build] [CTEST ARGS...]
#
# --no-build skips configure and build. Each step's time is printed at the end.
# The prefix is made once and kept; delete build-win/wine-prefix to start over.
# The persistent wineserver stays for later runs; stop it with
#   WINEPREFIX=$PWD/build-win/wine-prefix wineserver -k
set -u
cd "$(dirname "$0")/../.." || exit 1
source_dir=$PWD
build_dir=$source_dir/build-win
export WINEPREFIX=$build_dir/wine-prefix

build=1
if [ "${1:-}" = "--no-build" ]; then
  build=0
  shift
fi

timings=()
step() {
  local name=$1
  shift
  local start=$SECONDS
  echo "== $name" >&2
  "$@"
  local status=$?
  timings+=("$(printf '%-10s %4ds' "$name" $((SECONDS - start)))")
  if [ $status -ne 0 ]; then
    echo "== $name failed ($status)" >&2
    report
    exit $status
  fi
}
report() {
  printf '%s\n' "${timings[@]}" "$(printf '%-10s %4ds' total $((SECONDS - begin)))" >&2
}

begin=$SECONDS
if [ $build -eq 1 ]; then
  step configure cmake --preset windows
  step build cmake --build "$build_dir" -j "${JOBS:-2}"
fi
step prefix "$source_dir/cmake/wine-exec.sh" --prepare "$WINEPREFIX"
step test bash -c 'cd "$1" && shift && ctest --output-on-failure "$@"' ctest "$build_dir" "$@"
report
