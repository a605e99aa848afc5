#!/usr/bin/env bash
# Send throughput of `quorvel-cli send` against `dd bs=1M` writing the same
# bytes to the same simulated device, side by side in one run, and the peak
# memory of the send.
# usage: bench/send_throughput.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-3}
cli=$build/cli/quorvel-cli
sim=$build/sim/quorvel-sim
[ -x "$cli" ] && [ -x "$sim" ] || { echo "build first: $cli, $sim" >&2; exit 2; }

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

head -c 1048576 /dev/urandom >"$work/block.bin"
# dd reads the same block 1000 times over from one file.
for _ in $(seq 1000); do cat "$work/block.bin"; done >"$work/1000-blocks.bin"

mkdir "$work/root"
coproc SIM { exec "$sim" "$work/root"; }
sim_pid=$SIM_PID
read -r line <&"${SIM[0]}"
[ "$line" = ready ] || { echo "quorvel-sim did not start" >&2; exit 1; }
node=$work/root/dev/usb/lp0

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); awk -v s="$s" -v e="$e" 'BEGIN { print e - s }'; }
calc() { awk "BEGIN { print $1 }"; }
best() { sort -g | head -n1; }

cli_times=() dd_times=()
for _ in $(seq "$runs"); do
  cli_times+=("$(seconds env QUORVEL_DEVICE_ROOT="$work/root" "$cli" send "$work/block.bin" --repeat 1000)")
  dd_times+=("$(seconds dd if="$work/1000-blocks.bin" of="$node" bs=1M count=1000)")
done
cli_best=$(printf '%s\n' "${cli_times[@]}" | best)
dd_best=$(printf '%s\n' "${dd_times[@]}" | best)
mib=1000
peak_kib=$(env QUORVEL_DEVICE_ROOT="$work/root" /usr/bin/time -f %M "$cli" send "$work/block.bin" --repeat 1000 2>&1 >/dev/null | tail -n1)

printf 'quorvel-cli send: %8.1f MB/s  (best of %d: %.3f s for %d MiB)\n' \
  "$(calc "$mib * 1.048576 / $cli_best")" "$runs" "$cli_best" "$mib"
printf 'dd bs=1M:         %8.1f MB/s  (best of %d: %.3f s)\n' \
  "$(calc "$mib * 1.048576 / $dd_best")" "$runs" "$dd_best"
printf 'throughput ratio (cli / dd): %.3f   goal >= 0.95\n' "$(calc "$dd_best / $cli_best")"
printf 'peak memory of the send: %d KiB   goal < 8192 KiB\n' "$peak_kib"
