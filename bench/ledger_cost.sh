#!/usr/bin/env bash
# What the station's ledger costs: `--device all read` of 8 simulated devices
# and `send` of 1 MiB x 100, each with and without a ledger on a disk file
# (every record fsync'ed); then `history --verify` of a 1,000,000-record
# ledger against `sha256sum` of the same file, with its peak memory.
# usage: bench/ledger_cost.sh [BUILD_DIR] [RUNS] [LEDGER_FOLDER]
# LEDGER_FOLDER must be on a disk (default /var/tmp), not tmpfs, or fsync
# costs nothing. READ_SIM and SEND_SIM add quorvel-sim options for the read
# and the send (READ_SIM="--reply-delay 20", SEND_SIM="--rate 10000000" for
# devices nearer a real one's pace); SKIP_VERIFY=1 leaves the last part out.
set -euo pipefail
build=${1:-build}
runs=${2:-7}
disk=${3:-/var/tmp}
cli=$build/cli/quorvel-cli
sim=$build/sim/quorvel-sim
[ -x "$cli" ] && [ -x "$sim" ] || { echo "build first: $cli, $sim" >&2; exit 2; }

work=$(mktemp -d)
ledgers=$(mktemp -d "$disk/quorvel-ledger-bench.XXXXXX")
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work" "$ledgers"
}
trap cleanup EXIT

seconds() { local s e; s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N); awk -v s="$s" -v e="$e" 'BEGIN { print e - s }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
calc() { awk "BEGIN { print $1 }"; }

start_sim() {
  rm -rf "$work/root" && mkdir "$work/root"
  coproc SIM { exec "$sim" "$work/root" "$@"; }
  sim_pid=$SIM_PID
  local line
  read -r line <&"${SIM[0]}"
  [ "$line" = ready ] || { echo "quorvel-sim did not start" >&2; exit 1; }
}
stop_sim() { kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=; }

# Runs "$@" alternately without and with a ledger, RUNS times each; prints
# both medians and their ratio.
compare() {
  local name=$1 goal=$2
  shift 2
  local plain=() ledgered=()
  for _ in $(seq "$runs"); do
    plain+=("$(seconds env QUORVEL_DEVICE_ROOT="$work/root" "$cli" "$@")")
    ledgered+=("$(seconds env QUORVEL_DEVICE_ROOT="$work/root" "$cli" --ledger "$ledgers/$name.jsonl" "$@")")
  done
  local p l
  p=$(printf '%s\n' "${plain[@]}" | median)
  l=$(printf '%s\n' "${ledgered[@]}" | median)
  printf '%-28s without %.4f s  with %.4f s  ratio %.3f  goal <= %s  (median of %d)\n' \
    "$name" "$p" "$l" "$(calc "$l / $p")" "$goal" "$runs"
}

# What one flush of a small append costs on that disk now: with devices that
# answer at once, a run's two flushes are most of what a ledger adds, and
# this machine's disk is shared.
flush_ms() {
  local start end
  start=$(date +%s%N)
  dd if=/dev/zero of="$ledgers/probe" bs=300 count=100 oflag=dsync,append conv=notrunc status=none
  end=$(date +%s%N)
  rm -f "$ledgers/probe"
  calc "($end - $start) / 100 / 1000000"
}
printf 'load %s; one flushed append %.2f ms\n' "$(cut -d' ' -f1-3 /proc/loadavg)" "$(flush_ms)"

# shellcheck disable=SC2086 # the options are words
start_sim --devices 8 ${READ_SIM:-}
compare "--device all read (8)" 1.2 --device all read
# The same timed without the shell (bench/timed.c: fork, exec, wait), and
# split: a ledger in memory (/dev/shm, whose flush costs nothing) shows what
# the records, the hashing and its library cost, and the disk adds the
# flushes; with libcrypto loaded before the program starts (LD_PRELOAD) in
# both runs, the difference leaves the library's loading out.
cc -O2 -o "$work/timed" "$(dirname "$0")/timed.c"
exact() {
  QUORVEL_DEVICE_ROOT="$work/root" "$work/timed" "$runs" "$cli" "$@" |
    sed -n 's/.*median_us=\([0-9]*\).*/\1/p'
}
libcrypto=$(/sbin/ldconfig -p | awk '$1 == "libcrypto.so.3" && /x86-64/ && !found { print $NF; found = 1 }')
memory=$(mktemp -d /dev/shm/quorvel-ledger-bench.XXXXXX)
none=() shm=() ondisk=() none_pre=() shm_pre=()
for _ in 1 2 3; do
  none+=("$(exact --device all read)")
  shm+=("$(exact --ledger "$memory/read.jsonl" --device all read)")
  ondisk+=("$(exact --ledger "$ledgers/exact.jsonl" --device all read)")
  none_pre+=("$(LD_PRELOAD=$libcrypto exact --device all read)")
  shm_pre+=("$(LD_PRELOAD=$libcrypto exact --ledger "$memory/read.jsonl" --device all read)")
done
rm -rf "$memory"
n=$(printf '%s\n' "${none[@]}" | median)
m=$(printf '%s\n' "${shm[@]}" | median)
d=$(printf '%s\n' "${ondisk[@]}" | median)
np=$(printf '%s\n' "${none_pre[@]}" | median)
mp=$(printf '%s\n' "${shm_pre[@]}" | median)
printf '%-28s without %d us  ledger in memory %d us (%.3f)  on the disk %d us (%.3f)  (median of 3 medians of %d)\n' \
  "  the same, no shell" "$n" "$m" "$(calc "$m / $n")" "$d" "$(calc "$d / $n")" "$runs"
printf '%-28s without %d us  ledger in memory %d us (%.3f): loading libcrypto %d us, the records %d us, the flushes %d us\n' \
  "  libcrypto loaded at start" "$np" "$mp" "$(calc "$mp / $np")" "$((np - n))" "$((mp - np))" "$((d - m))"
stop_sim
printf 'load %s; one flushed append %.2f ms\n' "$(cut -d' ' -f1-3 /proc/loadavg)" "$(flush_ms)"

head -c 1048576 /dev/urandom >"$work/block.bin"
# shellcheck disable=SC2086
start_sim ${SEND_SIM:-}
compare "send 1 MiB x 100" 1.02 send "$work/block.bin" --repeat 100
stop_sim

[ -n "${SKIP_VERIFY:-}" ] && exit 0

# A ledger of 1,000,000 records as a station writes them: start and end
# pairs of reads on a device, chained. Written once by the program itself
# for the first pair, then extended by the same form.
start_sim
"$cli" --ledger "$work/one.jsonl" read >/dev/null 2>&1 || true
env QUORVEL_DEVICE_ROOT="$work/root" "$cli" --ledger "$work/one.jsonl" read >/dev/null
stop_sim
python3 - "$work/one.jsonl" "$ledgers/million.jsonl" <<'PY'
import hashlib, json, sys
first = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8")][-2:]
prev = "0" * 64
with open(sys.argv[2], "w", encoding="utf-8") as out:
    for n in range(500000):
        start_hash = None
        for record in first:
            r = dict(record)
            r["time"] = "2026-12-%02dT%02d:%02d:%02d.%03dZ" % (1 + n // 86400 % 28, n // 3600 % 24, n // 60 % 60, n % 60, n % 1000)
            if r["event"] == "end":
                r["start"] = start_hash
            r.pop("prev", None)
            line = json.dumps(r, separators=(",", ":"), ensure_ascii=False)[:-1] + ',"prev":"' + prev + '"}'
            out.write(line + "\n")
            prev = hashlib.sha256(line.encode("utf-8")).hexdigest()
            if r["event"] == "start":
                start_hash = prev
PY
ledger=$ledgers/million.jsonl
cat "$ledger" >/dev/null  # both read it from the page cache
verify_times=() sum_times=()
for _ in $(seq 3); do
  verify_times+=("$(seconds "$cli" --ledger "$ledger" history --verify)")
  sum_times+=("$(seconds sha256sum "$ledger")")
done
v=$(printf '%s\n' "${verify_times[@]}" | median)
s=$(printf '%s\n' "${sum_times[@]}" | median)
peak_kib=$(/usr/bin/time -f %M "$cli" --ledger "$ledger" history --verify 2>&1 >/dev/null | tail -n1)
"$cli" --ledger "$ledger" history --verify
printf 'history --verify, %d records (%d MB): %.3f s; sha256sum %.3f s; ratio %.2f  goal <= 3\n' \
  "$(wc -l <"$ledger")" "$(($(stat -c %s "$ledger") / 1000000))" "$v" "$s" "$(calc "$v / $s")"
printf 'history --verify peak memory: %d KiB  goal < 16384 KiB\n' "$peak_kib"
history_peak=$(/usr/bin/time -f %M "$cli" --ledger "$ledger" history 2>&1 >/dev/null | tail -n1)
printf 'history (all paired) peak memory: %d KiB\n' "$history_peak"
