#!/bin/bash
# How long a station takes to stop: quorvel-cli.exe --simulate --devices 64
# --device all, stopped by Ctrl+C once every device has its transfer under
# way, three runs each of a read (the device silent, so each read waits on
# it) and of a send (the device held to a slow rate). Prints one line per
# run: the seconds from Ctrl+C to the program's end, and how many of the
# devices had their line. A measurement, not a check: the figures go into
# docs/performance.md.
#
#   tests/win32/stop-many-under-wine.sh [BUILD_DIR] [DEVICES]   (build-win, 64)
#
# With a Linux build folder (build), the same runs of the Linux quorvel-cli.
# shellcheck disable=SC2119 # the session's helpers take optional arguments
set -u
# shellcheck source-path=SCRIPTDIR source=wine-session.sh
source "$(dirname "$0")/wine-session.sh"
build_dir=$(cd "${1:-$source_dir/build-win}" && pwd) || exit 2
devices=${2:-64}
cli=$build_dir/cli/quorvel-cli.exe
if [ -f "$build_dir/cli/quorvel-cli" ]; then
  cli=$build_dir/cli/quorvel-cli
  winpath() { printf '%s' "$1"; }
  launcher=()
  # A background job of a script starts with SIGINT ignored, which the
  # program's sigwait() then never sees; SIGTERM is the same stop.
  stop_signal=TERM
else
  require_built first "$cli"
  wine_prefix "${WINEPREFIX:-$build_dir/wine-prefix}"
fi
stop_signal=${stop_signal:-INT}
[ "$stop_signal" = TERM ] || launcher=(wine)
start_session
head -c 1048576 /dev/urandom >"$work/block.bin"

# under_way PREFIX: until each device's record file holds a byte (60 s at
# most): every device has its transfer under way.
under_way() {
  for _ in $(seq 600); do
    local n=0 f
    for f in "$1".QV*; do [ -s "$f" ] && n=$((n + 1)); done
    [ "$n" -ge "$devices" ] && return 0
    sleep 0.1
  done
  return 1
}

one_run() {  # one_run NAME ARGS...: a run stopped once every device is under way
  local name=$1 record=$work/rec-$RANDOM
  shift
  rm -f "$record".*
  "${launcher[@]}" "$cli" --simulate --devices "$devices" --record "$(winpath "$record")" "$@" \
    >"$work/out" 2>"$work/err" &
  local pid=$!
  if ! under_way "$record"; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    echo "$name: the devices never all started" >&2
    return 1
  fi
  local started ended
  started=$(date +%s.%N)
  kill -"$stop_signal" "$pid"
  wait "$pid"
  local status=$?
  ended=$(date +%s.%N)
  local lines
  lines=$(tr -d '\r' <"$work/out" | grep -c '^QV00[0-9][0-9] Cancelled')
  tr -d "\r" <"$work/out" | grep -v "^QV00[0-9][0-9] Cancelled" | sed "s/^/  other line: /"
  tr -d "\r" <"$work/err" | grep -v "^Stopped:" | head -3 | sed "s/^/  stderr: /"
  printf '%s: stopped in %.2f s, %d of %d lines "Cancelled...", exit %d\n' \
    "$name" "$(echo "$ended - $started" | bc)" "$lines" "$devices" "$status"
}

for run in 1 2 3; do
  one_run "read #$run" --silent --device all read
  one_run "send #$run" --rate 20000 --device all send "$(winpath "$work/block.bin")" --repeat 5
done
