#!/usr/bin/env bash
# Measures the figures of docs/performance.md, each side by side with its
# yardstick in the same run, and prints them as Markdown.
# usage: bench/performance.sh [BUILD_DIR] > docs/performance-run.md
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
for t in cli/quorvel-cli sim/quorvel-sim app/quorvel bench/read_cost_benchmark \
         bench/discovery_benchmark bench/dialog_send_benchmark bench/minimal_window; do
  [ -x "$build/$t" ] || { echo "missing $build/$t: build with benchmarks on" >&2; exit 2; }
done
command -v Xvfb >/dev/null && command -v xdotool >/dev/null || { echo "needs xvfb and xdotool" >&2; exit 2; }

work=$(mktemp -d)
xvfb_pid=
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
now() { date +%s.%N; }

echo "# Measured figures"
echo
echo "Machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo), load $(cut -d' ' -f1-3 /proc/loadavg); $(date -u +%Y-%m-%d)."
echo

echo "## Send throughput (1 MiB x 1000) against dd bs=1M, same simulated device"
echo '```'
"$here/send_throughput.sh" "$build" 3
head -c 1048576 /dev/urandom >"$work/block.bin"
for _ in $(seq 1000); do cat "$work/block.bin"; done >"$work/1000-blocks.bin"
"$build/bench/dialog_send_benchmark" "$work/block.bin" "$work/1000-blocks.bin" 2>/dev/null
echo '```'
echo

echo "## One Read against a minimal exchange of the same 12 bytes"
echo '```'
"$build/bench/read_cost_benchmark" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  2>/dev/null | grep -E '_median|_mean' | tee "$work/read.txt"
echo '```'
read_us=$(awk '/ReadThroughTheSystem_median/ {print $2}' "$work/read.txt")
min_us=$(awk '/MinimalExchange_median/ {print $2}' "$work/read.txt")
echo "Read / minimal (medians): $(calc "$read_us / $min_us")  (goal <= 1.3)"
echo

echo "## Discovery with 1, 16 and 1000 interfaces"
echo '```'
"$build/bench/discovery_benchmark" 2>/dev/null | grep BM_
echo '```'
echo

echo "## Start-up to the first shown dialog, and idle memory, against a bare Qt window (Xvfb)"
Xvfb :97 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1
startup() {  # program, window title -> "seconds rss_kib"
  local s e pid
  s=$(now)
  DISPLAY=:97 "$@" >/dev/null 2>&1 &
  pid=$!
  # xdotool takes the title as a regular expression; its own --sync looks
  # only every half second, too coarse for this.
  until DISPLAY=:97 xdotool search --onlyvisible --name "$title" >/dev/null 2>&1; do sleep 0.005; done
  e=$(now)
  sleep 1
  echo "$(calc "$e - $s") $(awk '/VmRSS/ {print $2}' /proc/$pid/status)"
  kill "$pid"; wait "$pid" 2>/dev/null || true
}
title="^Quorvel \\(USB\\)$"; read -r q_s q_kib < <(startup "$build/app/quorvel" --simulate)
title="^Minimal window$"; read -r m_s m_kib < <(startup "$build/bench/minimal_window")
echo '```'
echo "quorvel --simulate: $q_s s to the first shown dialog, idle RSS $q_kib KiB"
echo "bare Qt window:     $m_s s, idle RSS $m_kib KiB"
echo "ratios: start-up $(calc "$q_s / $m_s"), memory $(calc "$q_kib / $m_kib")"
echo '```'
echo

echo "## The program's own share of a real send (USB 2.0)"
mkdir "$work/root"
coproc SIM { exec "$build/sim/quorvel-sim" "$work/root"; }
read -r _ <&"${SIM[0]}"
read -r user sys < <(QUORVEL_DEVICE_ROOT="$work/root" /usr/bin/time -f "%U %S" \
  "$build/cli/quorvel-cli" send "$work/block.bin" --repeat 1000 2>&1 >/dev/null | tail -n1)
kill "$SIM_PID"; wait "$SIM_PID" 2>/dev/null || true
echo '```'
echo "CPU for 1000 MiB: user $user s, system $sys s (system time includes the pseudo-terminal's own work)"
echo "per MiB: user $(calc "$user") ms, user+system $(calc "$user + $sys") ms"
echo "USB 2.0 high-speed bulk moves 1 MiB in $(calc "1.048576 / 53.248 * 1000") ms in theory, $(calc "1.048576 / 35 * 1000") ms at a practical 35 MB/s;"
echo "full speed (1.2 MB/s) in $(calc "1.048576 / 1.2 * 1000") ms."
echo "program's share at 35 MB/s: user $(calc "$user / (1.048576 / 35 * 1000) * 100") %, user+system $(calc "($user + $sys) / (1.048576 / 35 * 1000) * 100") %"
echo '```'
