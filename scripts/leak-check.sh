#!/usr/bin/env bash
# A full read, write and send with quorvel-cli --simulate under valgrind:
# any definite or indirect leak, or any memory error, fails the script.
# Builds the programs plainly (preset "valgrind"): valgrind cannot run
# sanitized binaries.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-2}
# LEAK_CHECK_BUILD=DIR checks the quorvel-cli already built (unsanitized) there.
build=${LEAK_CHECK_BUILD:-build-valgrind}

if [ -z "${LEAK_CHECK_BUILD:-}" ]; then
  cmake --preset valgrind >/dev/null
  cmake --build --preset valgrind -j "$jobs" --target quorvel-cli
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 1048577 /dev/urandom >"$work/data.bin"

status=0
check() {
  local expected=$1
  shift
  echo "== quorvel-cli $*"
  local out
  if ! out=$(valgrind --quiet --leak-check=full --errors-for-leak-kinds=definite,indirect \
      --show-leak-kinds=definite,indirect --error-exitcode=99 --track-fds=no \
      "$build/cli/quorvel-cli" "$@" 2>"$work/valgrind.log"); then
    echo "   FAILED (exit $?)"
    cat "$work/valgrind.log"
    status=1
    return
  fi
  if [[ "$out" != "$expected" ]]; then
    echo "   wrong output: '$out', expected '$expected'"
    status=1
    return
  fi
  # Memory errors show as "==PID== ..." lines even when the exit code is 0.
  if grep -q '^==[0-9]*==' "$work/valgrind.log"; then
    cat "$work/valgrind.log"
    status=1
    return
  fi
  echo "   clean"
}

check "4 5 6" --simulate --interval 4:5:6 read
check "" --simulate write 1 30
check "" --simulate send "$work/data.bin" --repeat 3
exit "$status"
