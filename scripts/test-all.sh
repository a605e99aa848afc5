#!/usr/bin/env bash
# Installs what is missing, builds (warnings are errors), and runs every
# test: the Linux suite, the formatting and static checks, the real kernel
# under QEMU, a leak check, the sanitizer builds, a short fuzzing run, the
# Windows build under Wine, and the Debian package installed and removed. Each later stage
# can be left out:
#   QUORVEL_SKIP_SANITIZERS=1  QUORVEL_SKIP_FUZZ=1  QUORVEL_SKIP_WINDOWS=1
#   QUORVEL_SKIP_REAL_KERNEL=1
#   QUORVEL_SKIP_PACKAGE=1
# At the end, even when a stage fails, it prints each stage's wall time.
set -euo pipefail
cd "$(dirname "$0")/.."
# Builds and static checks use every core; the suites keep their own
# parallelism (the test presets' jobs), which their timings were set for.
jobs=${JOBS:-$(nproc)}
export JOBS=$jobs
# Each stage's wall time, printed at the end whether the run passed or
# stopped in a stage (that one's time runs to the stop).
stage_names=()
stage_starts=()
stage() {
  stage_names+=("$*")
  stage_starts+=("$SECONDS")
  printf '\n=== %s\n' "$*"
}
minutes() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
report_times() {
  local status=$? end=$SECONDS i next
  printf '\n=== wall time per stage (minutes:seconds)\n'
  for i in "${!stage_names[@]}"; do
    next=${stage_starts[i + 1]:-$end}
    printf '%8s  %s\n' "$(minutes $((next - stage_starts[i])))" "${stage_names[i]}"
  done
  local how=""
  [ "$status" = 0 ] || how=", stopped in the last stage above (exit $status)"
  printf '%8s  all%s\n' "$(minutes "$end")" "$how"
}
trap report_times EXIT
trap "exit 130" INT
trap "exit 143" TERM

stage "Linux: build and test"
scripts/install-deps.sh linux
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default

stage "Lint: clang-format and clang-tidy"
scripts/lint.sh build

# Debian's stock kernel under QEMU: quorvel-cli against the real usblp
# driver and a printer gadget played by quorvel-sim. The script says when it
# skips itself: QUORVEL_SKIP_REAL_KERNEL=1, or no QEMU or kernel to be had.
stage "Real kernel: usblp, libusb, USB/IP, three gadgets and systemd under QEMU"
REAL_KERNEL_BUILD=build scripts/real-kernel.sh

stage "Leaks: a full read, write and send under valgrind"
LEAK_CHECK_BUILD=build scripts/leak-check.sh

if [ "${QUORVEL_SKIP_SANITIZERS:-0}" = 1 ]; then
  stage "sanitizers skipped (QUORVEL_SKIP_SANITIZERS=1)"
else
  stage "AddressSanitizer + UBSan, ThreadSanitizer: the whole suite"
  scripts/sanitizers.sh all
fi

if [ "${QUORVEL_SKIP_FUZZ:-0}" = 1 ]; then
  stage "fuzzing skipped (QUORVEL_SKIP_FUZZ=1)"
else
  stage "Fuzzing: each target briefly"
  scripts/fuzz.sh "${QUORVEL_FUZZ_SECONDS:-15}"
fi

# The mingw-w64 cross build in build-win and its tests under Wine: the Win32
# backend against real named pipes, the pipe-served simulated device, and the
# whole programs (tests/win32/e2e-under-wine.sh and dialog-under-wine.sh,
# registered with ctest there).
if [ "${QUORVEL_SKIP_WINDOWS:-0}" = 1 ]; then
  stage "Windows stage skipped (QUORVEL_SKIP_WINDOWS=1)"
else
  stage "Windows: cross build, tests under Wine"
  scripts/install-deps.sh windows
  tests/win32/run-under-wine.sh -j 2
fi

# The .deb built from debian/, checked with lintian, desktop-file-validate and
# appstreamcli, installed with apt on this machine, tried, and removed.
if [ "${QUORVEL_SKIP_PACKAGE:-0}" = 1 ]; then
  stage "Debian package skipped (QUORVEL_SKIP_PACKAGE=1)"
else
  stage "Debian package: build, lintian, install, try, remove"
  scripts/install-deps.sh package
  scripts/package-check.sh build-deb
fi
