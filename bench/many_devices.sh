#!/usr/bin/env bash
# The command line on many devices at once against one device, in one run:
# `--device all send` of 1 MiB x 8 to 8 simulated devices that take data no
# faster than a full-speed device (--rate 1000000) against the same send to
# one such device, `--device all read` of 8 devices against one read (and
# `--device all read` with the one device, the fan-out's own cost), and
# the peak memory of the 8-device send against the one-device send (one
# process either way: each device gets a thread). Each figure is the best
# of RUNS.
# usage: bench/many_devices.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-3}
cli=$build/cli/quorvel-cli
sim=$build/sim/quorvel-sim
[ -x "$cli" ] && [ -x "$sim" ] || { echo "build first: $cli, $sim" >&2; exit 2; }

work=$(mktemp -d)
sim_pid=
stop_sim() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  sim_pid=
}
cleanup() {
  stop_sim
  rm -rf "$work"
}
trap cleanup EXIT

# serve N: quorvel-sim with N full-speed devices under a fresh root.
serve() {
  stop_sim
  rm -rf "$work/root"
  mkdir "$work/root"
  "$sim" "$work/root" --devices "$1" --rate 1000000 >"$work/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 100); do
    grep -q ready "$work/sim.out" && return 0
    sleep 0.1
  done
  echo "quorvel-sim did not start: $(cat "$work/sim.out")" >&2
  exit 1
}

# best_of COMMAND...: the shortest wall time of RUNS runs, in seconds.
best_of() {
  local best=
  for _ in $(seq "$runs"); do
    local start end took
    start=$(date +%s.%N)
    QUORVEL_DEVICE_ROOT=$work/root "$@" >/dev/null
    end=$(date +%s.%N)
    took=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')
    if [ -z "$best" ] || awk -v t="$took" -v b="$best" 'BEGIN { exit !(t < b) }'; then
      best=$took
    fi
  done
  echo "$best"
}

head -c 1048576 /dev/urandom >"$work/block.bin"

serve 1
one_send=$(best_of "$cli" send "$work/block.bin" --repeat 8)
one_read=$(best_of "$cli" read)
# The same Read through the fan-out (a thread for the device, the stop
# listener, the line writer) with the one device: what running devices at
# once costs before there is a second device.
fan_read=$(best_of "$cli" --device all read)
serve 8
all_send=$(best_of "$cli" --device all send "$work/block.bin" --repeat 8)
all_read=$(best_of "$cli" --device all read)
# Peak memory (GNU time's %M: the process's largest resident set).
peak_all=$(QUORVEL_DEVICE_ROOT=$work/root /usr/bin/time -f %M "$cli" --device all send \
  "$work/block.bin" --repeat 8 2>&1 >/dev/null | tail -n1)
peak_one=$(QUORVEL_DEVICE_ROOT=$work/root /usr/bin/time -f %M "$cli" --device QV0001 send \
  "$work/block.bin" --repeat 8 2>&1 >/dev/null | tail -n1)
stop_sim

awk -v one="$one_send" -v all="$all_send" 'BEGIN {
  printf "send 1 MiB x 8 at 1,000,000 B/s: one device %.2f s, 8 devices at once %.2f s, ratio %.2f (goal <= 1.3)\n", one, all, all / one }'
awk -v one="$one_read" -v all="$all_read" 'BEGIN {
  printf "read: one device %.3f s, 8 devices at once %.3f s, ratio %.2f (goal <= 1.5)\n", one, all, all / one }'
awk -v one="$one_read" -v all="$all_read" 'BEGIN {
  r = all / one
  printf "goal: 8 devices read at once against one device'"'"'s read: %.3f (goal <= 1.50): %s\n", r, r <= 1.5 ? "met" : "not met" }'
awk -v one="$one_read" -v fan="$fan_read" -v all="$all_read" 'BEGIN {
  printf "read through the fan-out with one device: %.4f s (%.2f x one device'"'"'s read); 8 devices at once %.2f x that\n", fan, fan / one, all / fan }'
echo "peak memory: $peak_all KiB for the 8-device send, $peak_one KiB for the same send to one device"
