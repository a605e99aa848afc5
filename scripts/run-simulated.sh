#!/usr/bin/env bash
# Installs what is missing, builds, and opens the dialog on the built-in
# simulated device. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh linux
cmake --preset default >/dev/null
cmake --build --preset default -j "${JOBS:-2}" --target quorvel quorvel-cli quorvel-sim
exec build/app/quorvel --simulate "$@"
