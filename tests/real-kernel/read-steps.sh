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

# A send against dd for the same 4 MiB: the calls of each, and the calls of
# the send's repetitions with the time each took (the writes, and what
# comes between them).
head -c 4194304 /tmp/bigN >/tmp/big4
strace -f -c -o /tmp/send.count quorvel-cli send /tmp/big.bin --repeat 4 >/dev/null 2>&1
strace -f -c -o /tmp/dd.count dd if=/tmp/big4 of=/dev/usb/lp0 bs=1M >/dev/null 2>&1
echo "bench: steps: system calls of a send of 1 MiB x 4: quorvel-cli $(calls_of /tmp/send.count)," \
  "dd bs=1M of the same 4 MiB $(calls_of /tmp/dd.count)"
for who in send dd; do
  if [ "$who" = send ]; then
    strace -T -e trace=read,write,fcntl,poll,ppoll -o /tmp/rep.steps \
      quorvel-cli send /tmp/big.bin --repeat 4 >/dev/null 2>&1
  else
    strace -T -e trace=read,write,fcntl,poll,ppoll -o /tmp/rep.steps \
      dd if=/tmp/big4 of=/dev/usb/lp0 bs=1M >/dev/null 2>&1
  fi
  # From the first whole-mebibyte write on; the text of a buffer left out.
  awk -v who="$who" '/^write\(.*1048576/ { on = 1 } on && NF > 1 {
    line = $0; gsub(/"[^"]*"(\.\.\.)?/, "_", line); gsub(/  +/, " ", line)
    if (length(line) > 90) line = substr(line, 1, 90)
    printf "bench: steps: %s: %s\n", who, line }' /tmp/rep.steps | head -n 40
done
kill "$SIM"
wait "$SIM"
