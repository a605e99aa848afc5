#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-2}

scripts/install-deps.sh linux
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default
