#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-2}

scripts/install-deps.sh linux
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default

# --- Windows ----------------------------------------------------------------
# The mingw-w64 cross build in build-win and its tests under Wine: the Win32
# backend against real named pipes, the pipe-served simulated device, and the
# whole programs (tests/win32/e2e-under-wine.sh, registered with ctest there
# as win32_e2e). QUORVEL_SKIP_WINDOWS=1 leaves this stage out.
if [ "${QUORVEL_SKIP_WINDOWS:-0}" = 1 ]; then
  echo "Windows stage skipped (QUORVEL_SKIP_WINDOWS=1)"
else
  scripts/install-deps.sh windows
  tests/win32/run-under-wine.sh -j "$jobs"
fi
