# Sourced by the guest's /init with "quorvel.bench" on the kernel command
# line: each figure a ratio of two things measured in the same run against
# the same /dev/usb/lp0 with the real usblp driver and quorvel-sim on the
# gadget side. Prints "bench: ..." lines.
N=${BENCH_MIB:-32}
READS=${BENCH_READS:-40}
dd if=/dev/urandom of=/tmp/big.bin bs=1024 count=1024 2>/dev/null
: >/tmp/bigN
i=0
while [ "$i" -lt "$N" ]; do
  cat /tmp/big.bin >>/tmp/bigN
  i=$((i + 1))
done

us_of() { sed -n 's/.*best_us=\([0-9]*\).*/\1/p'; }
median_of() { sed -n 's/.*median_us=\([0-9]*\).*/\1/p'; }

quorvel-sim --gadget /dev/g_printer0 >/tmp/sim.out 2>&1 &
SIM=$!
wait_for 'grep -q ready /tmp/sim.out' 100

# Send: best of three rounds each, taken in turns.
best_cli=0
best_dd=0
for round in 1 2 3; do
  c=$(timed 1 quorvel-cli send /tmp/big.bin --repeat "$N" | us_of)
  d=$(timed 1 dd if=/tmp/bigN of=/dev/usb/lp0 bs=1M | us_of)
  echo "bench: round $round: quorvel-cli send ${c} us, dd ${d} us for $N MiB"
  if [ -n "$c" ] && { [ "$best_cli" = 0 ] || [ "$c" -lt "$best_cli" ]; }; then best_cli=$c; fi
  if [ -n "$d" ] && { [ "$best_dd" = 0 ] || [ "$d" -lt "$best_dd" ]; }; then best_dd=$d; fi
done
awk -v n="$N" -v c="$best_cli" -v d="$best_dd" 'BEGIN {
  if (c > 0 && d > 0)
    printf "bench: send %d MiB: quorvel-cli %.2f MB/s, dd bs=1M %.2f MB/s, ratio %.2f (goal >= 0.98)\n",
      n, n * 1048576 / c, n * 1048576 / d, d / c
  else print "bench: send: a run failed" }'
goal_line() { # what, measured, yardstick, "le"|"ge", bound
  awk -v w="$1" -v m="$2" -v y="$3" -v how="$4" -v b="$5" 'BEGIN {
    if (m > 0 && y > 0) {
      r = how == "le" ? m / y : y / m
      ok = r <= b; if (how == "ge") ok = r >= b
      printf "bench: goal: %s: %.3f (goal %s %.2f): %s\n", w, r, how == "le" ? "<=" : ">=", b, ok ? "met" : "not met"
    } else printf "bench: goal: %s: a run failed\n", w }'
}
goal_line "usblp send against dd bs=1M into the same node" "$best_cli" "$best_dd" ge 0.98
kill "$SIM"
wait "$SIM"

# Read: the median of many single Reads, each a whole process.
quorvel-sim --gadget /dev/g_printer0 --interval 1:2:3 >/tmp/sim.out 2>&1 &
SIM=$!
wait_for 'grep -q ready /tmp/sim.out' 100
for round in 1 2; do
  c=$(timed "$READS" quorvel-cli read | median_of)
  m=$(timed "$READS" minimal-read | median_of)
  echo "bench: round $round: one read: quorvel-cli ${c} us, minimal-read ${m} us (median of $READS)"
done
awk -v c="$c" -v m="$m" 'BEGIN {
  if (c > 0 && m > 0)
    printf "bench: one read: quorvel-cli %d us, minimal C program %d us, ratio %.2f\n", c, m, c / m
  else print "bench: read: a run failed" }'
goal_line "one read through usblp against bench/minimal_read.c" "$c" "$m" le 1.5
# The part of the gap the design itself makes: the same C program doing
# also what the design asks for (the attributes of the interface path, the
# bus's device list, the locks, the leftover guard's quiet period).
d=$(timed "$READS" minimal-read --as-designed | median_of)
awk -v c="$c" -v m="$m" -v d="$d" 'BEGIN {
  if (c > 0 && m > 0 && d > 0)
    printf "bench: one read as designed, in C: %d us (%.2f x the minimal program); quorvel-cli %.2f x that\n", d, d / m, c / d
  else print "bench: read as designed: a run failed" }'
# The emulator translates a program's code before it runs it and keeps the
# translation for code at the same addresses; with the guest's address
# randomisation off, every run of a program finds its code translated
# already. The difference says how much of a Read is that translation,
# which grows with the code a program runs, not with its system calls.
if [ -w /proc/sys/kernel/randomize_va_space ]; then
  echo 0 >/proc/sys/kernel/randomize_va_space
  c0=$(timed "$READS" quorvel-cli read | median_of)
  m0=$(timed "$READS" minimal-read | median_of)
  echo 2 >/proc/sys/kernel/randomize_va_space
  awk -v c="$c0" -v m="$m0" 'BEGIN {
    if (c > 0 && m > 0)
      printf "bench: one read, address randomisation off: quorvel-cli %d us, minimal C program %d us, ratio %.2f\n", c, m, c / m
    else print "bench: read without randomisation: a run failed" }'
fi
# What starting each program costs, and the Read without it.
cs=$(timed "$READS" quorvel-cli --version | median_of)
ms=$(timed "$READS" minimal-read --start-only | median_of)
awk -v c="$c" -v m="$m" -v cs="$cs" -v ms="$ms" 'BEGIN {
  if (cs > 0 && ms > 0 && c > cs && m > ms)
    printf "bench: start-up alone: quorvel-cli %d us, minimal C program %d us; the read without it: %d us against %d us, ratio %.2f\n", cs, ms, c - cs, m - ms, (c - cs) / (m - ms)
  else print "bench: start-up: a run failed" }'
kill "$SIM"
wait "$SIM"

# How soon a reply left from an earlier exchange reaches the next opener:
# the pipe open reads input away until the line has been quiet for a while,
# and this says how long that while must be. The reply leaves the device 2 s
# after a Read that was stopped after 1 s, while nobody has the node open.
for round in 1 2 3 4 5; do
  quorvel-sim --gadget /dev/g_printer0 --reply-delay 2000 >/tmp/sim.out 2>&1 &
  SIM=$!
  wait_for 'grep -q ready /tmp/sim.out' 100
  timeout 1 quorvel-cli read >/dev/null 2>&1
  sleep 3
  echo "bench: round $round: $(stale-probe)"
  kill "$SIM"
  wait "$SIM"
done

# --- The raw USB path: libusb with usblp unbound from the interface, against
# usblp bound, on the same gadget and in the same run.
usblp_unbind() {
  printf '%s' 1-1:1.0 >/sys/bus/usb/drivers/usblp/unbind
  wait_for '[ ! -e /dev/usb/lp0 ]' 100
}
usblp_bind() {
  printf '%s' 1-1:1.0 >/sys/bus/usb/drivers/usblp/bind
  wait_for '[ -c /dev/usb/lp0 ]' 100
}
rss_of() { sed -n 's/.*max_rss_kib=\([0-9]*\).*/\1/p'; }

quorvel-sim --gadget /dev/g_printer0 >/tmp/sim.out 2>&1 &
SIM=$!
wait_for 'grep -q ready /tmp/sim.out' 100
best_raw=0
best_dd=0
peak=0
for round in 1 2 3; do
  usblp_unbind
  out=$(timed 1 quorvel-cli send /tmp/big.bin --repeat "$N")
  c=$(echo "$out" | us_of)
  r=$(echo "$out" | rss_of)
  usblp_bind
  d=$(timed 1 dd if=/tmp/bigN of=/dev/usb/lp0 bs=1M | us_of)
  echo "bench: round $round: quorvel-cli send through libusb ${c} us (peak ${r} KiB), dd into usblp ${d} us for $N MiB"
  if [ -n "$c" ] && { [ "$best_raw" = 0 ] || [ "$c" -lt "$best_raw" ]; }; then best_raw=$c; fi
  if [ -n "$d" ] && { [ "$best_dd" = 0 ] || [ "$d" -lt "$best_dd" ]; }; then best_dd=$d; fi
  if [ -n "$r" ] && [ "$r" -gt "$peak" ]; then peak=$r; fi
done
awk -v n="$N" -v c="$best_raw" -v d="$best_dd" -v p="$peak" 'BEGIN {
  if (c > 0 && d > 0)
    printf "bench: send %d MiB through libusb: quorvel-cli %.2f MB/s, dd bs=1M into usblp %.2f MB/s, ratio %.2f (goal >= 0.97); peak memory %d KiB (goal < 8192)\n",
      n, n * 1048576 / c, n * 1048576 / d, d / c, p
  else print "bench: libusb send: a run failed" }'
kill "$SIM"
wait "$SIM"

quorvel-sim --gadget /dev/g_printer0 --interval 1:2:3 >/tmp/sim.out 2>&1 &
SIM=$!
wait_for 'grep -q ready /tmp/sim.out' 100
for round in 1 2; do
  usblp_unbind
  raw=$(timed "$READS" quorvel-cli read | median_of)
  usblp_bind
  lp=$(timed "$READS" quorvel-cli read | median_of)
  echo "bench: round $round: one read: through libusb ${raw} us, through usblp ${lp} us (median of $READS)"
done
awk -v r="$raw" -v l="$lp" 'BEGIN {
  if (r > 0 && l > 0)
    printf "bench: one read: through libusb %d us, through usblp %d us, ratio %.2f\n", r, l, r / l
  else print "bench: libusb read: a run failed" }'
# The floor of each path: the least a program can do for one Read through
# usblp (minimal_read.c), through libusb and through usbfs with no library
# (minimal_read_raw.c), none of them guarding against a leftover reply.
usblp_unbind
floor_libusb=$(timed "$READS" minimal-read-raw libusb | median_of)
floor_usbfs=$(timed "$READS" minimal-read-raw usbfs | median_of)
usblp_bind
floor_usblp=$(timed "$READS" minimal-read | median_of)
awk -v u="$floor_usblp" -v l="$floor_libusb" -v f="$floor_usbfs" 'BEGIN {
  if (u > 0 && l > 0 && f > 0)
    printf "bench: the least one read can cost: through usblp %d us, through libusb %d us (ratio %.2f), through usbfs alone %d us (ratio %.2f)\n", u, l, l / u, f, f / u
  else print "bench: floors: a run failed" }'
goal_line "one read through libusb against its floor, bench/minimal_read_raw.c libusb" "$raw" "$floor_libusb" le 1.5
usblp_unbind
designed_libusb=$(timed "$READS" minimal-read-raw libusb-as-designed | median_of)
# Each part of the design alone on top of the floor, in the same boot.
parts=""
for part in attributes presence guard; do
  parts="$parts, $part $(timed "$READS" minimal-read-raw "libusb+$part" | median_of) us"
done
usblp_bind
awk -v r="$raw" -v l="$floor_libusb" -v d="$designed_libusb" -v p="$parts" 'BEGIN {
  if (r > 0 && l > 0 && d > 0)
    printf "bench: one read through libusb as designed, in C (discovery attributes, presence test, quiet period from the bus speed): %d us (%.2f x the floor); quorvel-cli %.2f x that; the floor with one part%s\n", d, d / l, r / d, p
  else print "bench: libusb read as designed: a run failed" }'
kill "$SIM"
wait "$SIM"

# How soon a reply left from an earlier exchange reaches the next claimer on
# the raw path (the same figure as above, for the quiet period at open),
# read with the guard's own time-out (3 ms at high speed: does it take the
# reply?); every third round without libusb, to tell the kernel's part.
usblp_unbind
for round in 1 2 3 4 5 6; do
  how="--within 3"
  [ $((round % 3)) = 0 ] && how=--usbfs
  quorvel-sim --gadget /dev/g_printer0 --reply-delay 2000 >/tmp/sim.out 2>&1 &
  SIM=$!
  wait_for 'grep -q ready /tmp/sim.out' 100
  timeout 1 quorvel-cli read >/dev/null 2>&1
  sleep 3
  node=$(printf '/dev/bus/usb/%03d/%03d' "$(cat /sys/bus/usb/devices/1-1/busnum)" "$(cat /sys/bus/usb/devices/1-1/devnum)")
  # shellcheck disable=SC2086 # $how is one or two words
  echo "bench: round $round: libusb: $(stale-probe-libusb $how "$node")"
  kill "$SIM"
  wait "$SIM"
done
# The system calls of one Read through libusb, against its floor's.
if command -v strace >/dev/null; then
  quorvel-sim --gadget /dev/g_printer0 --interval 1:2:3 >/tmp/sim.out 2>&1 &
  SIM=$!
  wait_for 'grep -q ready /tmp/sim.out' 100
  strace -f -c -o /tmp/raw.count quorvel-cli read >/dev/null 2>&1
  strace -f -c -o /tmp/rawmin.count minimal-read-raw libusb >/dev/null 2>&1
  echo "bench: system calls of one read through libusb: quorvel-cli" \
    "$(awk '$NF == "total" { print $(NF-2) }' /tmp/raw.count), its floor" \
    "$(awk '$NF == "total" { print $(NF-2) }' /tmp/rawmin.count)"
  # As on usblp: how much of the gap is the emulator translating code afresh.
  if [ -w /proc/sys/kernel/randomize_va_space ]; then
    echo 0 >/proc/sys/kernel/randomize_va_space
    c0=$(timed "$READS" quorvel-cli read | median_of)
    m0=$(timed "$READS" minimal-read-raw libusb | median_of)
    echo 2 >/proc/sys/kernel/randomize_va_space
    echo "bench: one read through libusb, address randomisation off: quorvel-cli $c0 us, its floor $m0 us"
  fi
  kill "$SIM"
  wait "$SIM"
fi
usblp_bind

# Where one Read's time goes, step by step.
. /read-steps.sh

# A plug's key is the device's bus, address and the inode of its sysfs
# directory, since bus and address repeat when a controller registers again
# (its bus numbers its devices from the start). Here the device is unplugged,
# the host controller's module is taken out and loaded again, and the device
# plugged in (the device program stopped meanwhile, as a device loses
# power): the same bus and address come back, the inode must not.
plug_facts() {
  d=/sys/bus/usb/devices/1-1
  [ -e "$d/devnum" ] || { echo "none"; return; }
  echo "$(cat "$d/busnum"):$(cat "$d/devnum") inode $(stat -L -c %i "$d")"
}
before=$(plug_facts)
echo "" >"$G/UDC"
wait_for '[ ! -e /sys/bus/usb/devices/1-1 ]' 100
rmmod dummy_hcd && insmod /modules/dummy_hcd.ko
wait_for '[ -e "/sys/class/udc/$UDC_NAME" ]' 100
echo "$UDC_NAME" >"$G/UDC"
wait_for '[ -e /sys/bus/usb/devices/1-1/devnum ]' 100
after=$(plug_facts)
echo "bench: plug: before the controller registered again $before, after $after"
