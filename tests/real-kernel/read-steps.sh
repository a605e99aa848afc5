# Sourced by bench.sh: where one Read's time goes. The command line's Read
# and the minimal C program's, each under strace: their system calls
# counted, and the command line's trace lines (the Read's steps) with the
# time each step took and the calls made in it. strace slows every call, so
# the times are for comparing steps, the counts are exact.
if ! command -v strace >/dev/null; then
  echo "bench: steps: no strace in the guest (install Debian's strace on the host)"
  return 0
fi
quorvel-sim --gadget /dev/g_printer0 --interval 1:2:3 >/tmp/sim.out 2>&1 &
SIM=$!
wait_for 'grep -q ready /tmp/sim.out' 100
quorvel-cli read >/dev/null 2>&1
# calls_of FILE: the total line of strace -c's table.
calls_of() { awk '$NF == "total" { print $(NF-2) }' "$1"; }
strace -f -c -o /tmp/cli.count quorvel-cli read >/dev/null 2>&1
strace -f -c -o /tmp/min.count minimal-read >/dev/null 2>&1
strace -f -c -o /tmp/start.count quorvel-cli --version >/dev/null 2>&1
strace -f -c -o /tmp/minstart.count minimal-read --start-only >/dev/null 2>&1
echo "bench: steps: system calls of one read: quorvel-cli $(calls_of /tmp/cli.count)" \
  "(start-up alone $(calls_of /tmp/start.count)), minimal C program $(calls_of /tmp/min.count)" \
  "(start-up alone $(calls_of /tmp/minstart.count))"
# The calls of the command line's Read by kind, most first.
awk 'NR > 2 && $NF != "total" && $1 !~ /^-/ { print $4, $NF }' /tmp/cli.count |
  sort -rn | head -n 12 | awk '{ printf "bench: steps: %5d %s\n", $1, $2 }'

# Each trace line is one write to standard error: the time from the line
# before it (or the start) and the calls in between.
strace -f -ttt -o /tmp/cli.steps quorvel-cli --trace read >/dev/null 2>&1
awk '
  { t = $2 + 0; if (start == 0) { start = t; last = t } calls++ }
  /write\(2, "@~@ : / {
    text = $0; sub(/^.*write\(2, "@~@ : /, "", text); sub(/\\n".*$/, "", text); sub(/".*$/, "", text)
    printf "bench: steps: %7.2f ms %4d calls  %s\n", (t - last) * 1000, calls, text
    last = t; calls = 0
  }
  END { printf "bench: steps: %7.2f ms %4d calls  (to the end)\n", (t - last) * 1000, calls
        printf "bench: steps: %7.2f ms in all under strace\n", (t - start) * 1000 }
' /tmp/cli.steps
[ -n "${STEPS_DUMP:-}" ] && sed 's/^/bench: raw: /' /tmp/cli.steps
kill "$SIM"
wait "$SIM"
