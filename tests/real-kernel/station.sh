# Sourced by the guest's /init after many.sh, on the same three gadgets and
# with its helpers: a station's bench left running. The stop (Ctrl-C during
# --device all and watch), the plug rule (a driver that lets go and takes
# the device again is no plug; a quick replug is one), devices that share a
# serial or have none, and a soak of watch over many plugs. Prints
# "measured: ..." lines for the figures the docs give.

# The figures go to the console after the checks (a check's own output is
# shown only when it fails).
: >/tmp/measured.log
measured() { echo "measured: $*" >>/tmp/measured.log; }

# Milliseconds since boot (the clock has 10 ms steps).
now_ms() { awk '{ printf "%d\n", $1 * 1000 }' /proc/uptime; }

# wait_fine CONDITION LIMIT_MS: as wait_for, polled every 20 ms.
wait_fine() {
  local until=$(($(now_ms) + $2))
  while ! eval "$1"; do
    [ "$(now_ms)" -ge "$until" ] && return 1
    sleep 0.02
  done
}

# The host's sysfs name of device N ("2-1"), found by its gadget's
# controller: each controller pair is a bus of its own.
host_port() {
  local udc d
  udc=$(ls /sys/class/udc | sed -n "${1}p")
  for d in /sys/bus/usb/devices/usb*; do
    # The host side of controller pair dummy_udc.K is dummy_hcd.K.
    case "$(readlink -f "$d/..")" in
      */dummy_hcd."${udc#dummy_udc.}") echo "$(cat "$d/busnum")-1" && return 0 ;;
    esac
  done
  return 1
}

lines_of() { if [ -s "$1" ]; then wc -l <"$1"; else echo 0; fi; }

# The sends that are cut off go to devices that take 2 MB/s: what they
# record must fit in the guest's /tmp, which is memory.
SLOW="--rate 2000000"

# Runs a command and gives it Ctrl-C after $1 seconds (timeout's SIGINT: a
# background job of this shell would ignore it). Leaves its status in RC,
# its output in OUT and ERR, and in TOOK the milliseconds from the signal
# to its end.
interrupt_after() {
  local seconds="$1" begin
  shift
  begin=$(now_ms)
  timeout -s INT "$seconds" "$@" >/tmp/stop.out 2>/tmp/stop.err
  RC=$?
  TOOK=$(($(now_ms) - begin - seconds * 1000))
  OUT=$(cat /tmp/stop.out)
  ERR=$(cat /tmp/stop.err)
}

# Ctrl-C while three sends are under way: each device's line says how far
# it got and the program ends within 2 s. (What a stopped run could leave
# in TMPDIR is the built-in simulated device's folder; the end-to-end tests
# stop --simulate --device all and check it is gone. Against these devices
# the program puts nothing there, so a check here could never fail.)
t_all_send_stops_on_ctrl_c() {
  stop_all
  # shellcheck disable=SC2086 # the options are words
  start_n 1 $SLOW && start_n 2 $SLOW && start_n 3 $SLOW || return 1
  local dev line n
  interrupt_after 4 quorvel-cli --device all send /tmp/big.bin --repeat 1000
  stop_all
  measured "stop: three sends under way: SIGINT to exit $TOOK ms"
  expect_rc 130 || return 1
  [ "$TOOK" -lt 2000 ] || { echo "ended $TOOK ms after Ctrl-C"; return 1; }
  expect_err_has "Stopped: 3 of 3 devices cut off." || return 1
  for dev in 1 2 3; do
    line=$(echo "$OUT" | sed -n "${dev}p")
    n=$(echo "$line" | sed -n "s|^QV000$dev Cancelled after \([0-9]*\) / 1000\.\$|\1|p")
    [ -n "$n" ] || { echo "line $dev: $line"; return 1; }
    # Every repetition counted as done reached the device.
    [ "$(size_of "/tmp/rec.$dev")" -ge $((n * 1048576)) ] ||
      { echo "device $dev: $n done but $(size_of "/tmp/rec.$dev") bytes taken"; return 1; }
    head -c 1048576 "/tmp/rec.$dev" | cmp -s - /tmp/big.bin ||
      { echo "device $dev took other bytes"; return 1; }
  done
  [ "$(echo "$OUT" | wc -l)" = 3 ] || { echo "printed: $OUT"; return 1; }
  rm -f /tmp/rec.1 /tmp/rec.2 /tmp/rec.3
}

# Ctrl-C while three silent devices are awaited: cancelled at once, not
# after the read's 10 s.
t_all_read_stops_on_ctrl_c() {
  stop_all
  start_n 1 --silent && start_n 2 --silent && start_n 3 --silent || return 1
  interrupt_after 2 quorvel-cli --device all read
  stop_all
  measured "stop: three silent devices: SIGINT to exit $TOOK ms"
  expect_rc 130 && expect_out "QV0001 Cancelled.
QV0002 Cancelled.
QV0003 Cancelled." || return 1
  [ "$TOOK" -lt 2000 ] || { echo "ended $TOOK ms after Ctrl-C"; return 1; }
}

# watch send: the device plugged in again is being served when Ctrl-C
# comes; its line says how far it got and watch says one was cut off.
t_watch_send_stops_on_ctrl_c() {
  stop_all
  # shellcheck disable=SC2086 # the options are words
  start_n 1 $SLOW && start_n 2 $SLOW && start_n 3 $SLOW || return 1
  local port2
  port2=$(host_port 2) || { echo "no host port for device 2"; return 1; }
  (
    sleep 2
    unplug_n 2
    # Gone from the host before it comes again: a plug watch must see.
    wait_for "[ ! -e /sys/bus/usb/devices/$port2 ]" 50 || exit 1
    sleep 1
    plug_n 2
  ) >/dev/null 2>&1 &
  local replug=$!
  interrupt_after 12 quorvel-cli watch send /tmp/big.bin --repeat 1000
  wait "$replug" || { echo "device 2 was not unplugged and plugged in again"; return 1; }
  stop_all
  measured "stop: watch with one send under way: SIGINT to exit $TOOK ms"
  expect_rc 1 || return 1
  # One line, for the one plug: a second action on it would add one.
  echo "$OUT" | grep -x 'QV0002 Cancelled after [0-9]* / 1000\.' >/tmp/watch.cut || true
  [ "$(lines_of /tmp/watch.cut)" = 1 ] && [ "$(echo "$OUT" | wc -l)" = 1 ] ||
    { echo "printed: $OUT"; return 1; }
  # The send was under way: the device took part of the first repetition at least.
  [ "$(size_of /tmp/rec.2)" -gt 0 ] || { echo "device 2 took nothing"; return 1; }
  [ "$(echo "$ERR" | tail -n 1)" = "Stopped: 1 device cut off." ] || { echo "stderr: $ERR"; return 1; }
  [ "$TOOK" -lt 2000 ] || { echo "ended $TOOK ms after Ctrl-C"; return 1; }
  [ "$(size_of /tmp/rec.1)" = 0 ] && [ "$(size_of /tmp/rec.3)" = 0 ] ||
    { echo "a device that stayed was sent to"; return 1; }
  rm -f /tmp/rec.2
}

# usblp letting go of a device and binding it again is no plug; a replug
# done quickly is one.
t_watch_plug_rule() {
  stop_all
  start_n 1 && start_n 2 && start_n 3 || return 1
  local port
  port=$(host_port 2) || { echo "no host port for device 2"; return 1; }
  quorvel-cli watch write 7 8 >/tmp/watch.out 2>/tmp/watch.err &
  local watcher=$!
  sleep 2
  [ -e "/sys/bus/usb/devices/$port:1.0/driver" ] || { echo "usblp does not hold device 2"; return 1; }
  printf '%s' "$port:1.0" >/sys/bus/usb/drivers/usblp/unbind
  # The driver let go and its node went: watch sees the device leave its list.
  wait_for "[ ! -e /sys/bus/usb/devices/$port:1.0/driver ] && ! ls /sys/bus/usb/devices/$port:1.0/usbmisc/lp* >/dev/null 2>&1" 50 ||
    { echo "usblp did not let go"; return 1; }
  sleep 2
  printf '%s' "$port:1.0" >/sys/bus/usb/drivers/usblp/bind
  wait_for "[ -e /sys/bus/usb/devices/$port:1.0/driver ]" 50 || { echo "usblp did not bind again"; return 1; }
  sleep 3
  local after_driver
  after_driver=$(cat /tmp/watch.out)
  unplug_n 2
  plug_n 2 || return 1
  wait_for '[ -s /tmp/watch.out ]' 150
  sleep 3
  kill "$watcher"
  wait "$watcher"
  RC=$?
  stop_all
  [ "$RC" = 0 ] || { echo "watch ended with $RC: $(cat /tmp/watch.err)"; return 1; }
  [ -z "$after_driver" ] || { echo "the driver's coming and going was acted on: $after_driver"; return 1; }
  [ "$(cat /tmp/watch.out)" = QV0002 ] || { echo "watch printed: $(cat /tmp/watch.out)"; return 1; }
  write_frame 7 8 >/tmp/watch.expected
  cmp /tmp/rec.2 /tmp/watch.expected || { echo "device 2 took $(size_of /tmp/rec.2) bytes"; return 1; }
  [ "$(size_of /tmp/rec.1)" = 0 ] && [ "$(size_of /tmp/rec.3)" = 0 ] ||
    { echo "a device that stayed was written to"; return 1; }
}

# plug_key N: bus, address and the sysfs directory's inode of device N's
# host side, as "1:2:12068".
plug_key() {
  local d
  d=/sys/bus/usb/devices/$(host_port "$1") || return 1
  echo "$(cat "$d/busnum"):$(cat "$d/devnum"):$(stat -c %i "$d/")"
}

# The host controllers registered again (dummy_hcd unloaded and loaded):
# each bus comes back with its number and numbers its device as before, in
# a new sysfs directory. Each device is plugged in anew, and watch acts on
# each once, though it never looked while they were away: it is held
# stopped from before the unload until every device is served again.
t_watch_acts_after_the_controllers_register_again() {
  stop_all
  start_n 1 && start_n 2 && start_n 3 || return 1
  local before after n
  before="$(plug_key 1) $(plug_key 2) $(plug_key 3)"
  quorvel-cli watch write 7 8 >/tmp/watch.out 2>/tmp/watch.err &
  local watcher=$!
  sleep 2
  kill -STOP "$watcher"
  stop_all
  for n in 1 2 3; do unplug_n "$n"; done
  if ! { rmmod dummy_hcd && insmod /modules/dummy_hcd.ko num=3 &&
    plug_n 1 && plug_n 2 && plug_n 3 && start_n 1 && start_n 2 && start_n 3; }; then
    kill -CONT "$watcher"
    kill "$watcher"
    echo "the controllers did not come back: $(dmesg | tail -n 5)"
    return 1
  fi
  wait_for "ls -d /sys/bus/usb/devices/*-1:1.0/usbmisc/lp* 2>/dev/null | wc -l | grep -qx 3" 100 ||
    { kill -CONT "$watcher"; kill "$watcher"; echo "usblp did not take all three again: $(ls -d /sys/bus/usb/devices/*-1:1.0/usbmisc/lp* 2>&1)"; return 1; }
  after="$(plug_key 1) $(plug_key 2) $(plug_key 3)"
  measured "controllers registered again: bus:address:inode $before, then $after"
  kill -CONT "$watcher"
  wait_for '[ "$(lines_of /tmp/watch.out)" -ge 3 ]' 150
  sleep 3
  kill "$watcher"
  wait "$watcher"
  RC=$?
  stop_all
  [ "$RC" = 0 ] || { echo "watch ended with $RC: $(cat /tmp/watch.err)"; return 1; }
  # Devices 1 and 3 were plugged in once before: back at the same bus and
  # address, only the inode tells the new attachment from the old.
  local same=0 old_key
  for old_key in $before; do
    case " $after " in *" ${old_key%:*}:"*) same=$((same + 1)) ;; esac
  done
  [ "$same" -ge 2 ] || { echo "the numbering did not restart: $before, then $after"; return 1; }
  [ "$(sort /tmp/watch.out | tr '\n' ' ')" = "QV0001 QV0002 QV0003 " ] ||
    { echo "watch printed: $(cat /tmp/watch.out)"; return 1; }
  write_frame 7 8 >/tmp/watch.expected
  for n in 1 2 3; do
    cmp "/tmp/rec.$n" /tmp/watch.expected || { echo "device $n took $(size_of "/tmp/rec.$n") bytes"; return 1; }
  done
}

# set_serial N TEXT: the serial device N gives from its next plug; empty
# for none (the host then has no serial attribute).
set_serial() { echo "$2" >"$(gadget_dir "$1")/strings/0x409/serialnumber"; }

# Two devices that share a serial and one that has none: three devices,
# each reached on its own.
t_twins_and_no_serial() {
  stop_all
  local dev
  for dev in 1 2 3; do unplug_n "$dev"; done
  wait_for '[ -z "$(quorvel-cli list 2>/dev/null)" ]' 100 || { quorvel-cli list; return 1; }
  set_serial 1 QVTWIN && set_serial 2 QVTWIN && set_serial 3 "" || return 1
  for dev in 1 2 3; do plug_n "$dev" || return 1; done
  wait_for all_three_listed 100 || { quorvel-cli list; return 1; }
  local port3
  port3=$(host_port 3) && [ -n "$port3" ] && [ -f "/sys/bus/usb/devices/$port3/idVendor" ] ||
    { echo "no host device for device 3 (port \"$port3\")"; return 1; }
  [ ! -e "/sys/bus/usb/devices/$port3/serial" ] || { echo "device 3 has a serial"; return 1; }
  start_n 1 --interval 1:0:1 && start_n 2 --interval 2:0:2 && start_n 3 --interval 3:0:3 || return 1

  cli list
  echo "$OUT"
  [ "$(echo "$OUT" | grep -o '/dev/usb/lp[0-9]' | sort -u | wc -l)" = 3 ] || { echo "not three nodes"; return 1; }
  [ "$(list_order | sort -u | wc -l)" = 3 ] || { echo "not three names"; return 1; }

  cli --device QVTWIN read
  expect_rc 2 || return 1
  [ "$(echo "$ERR" | grep -o '/dev/usb/lp[0-9]' | sort -u | wc -l)" = 2 ] || { echo "stderr: $ERR"; return 1; }

  cli --device all read
  expect_rc 0 || return 1
  [ "$(echo "$OUT" | sed 's/^[^ ]* //' | sort | tr '\n' ' ')" = "1 0 1 2 0 2 3 0 3 " ] ||
    { echo "printed: $OUT"; return 1; }

  cli --device all write 4 5
  expect_rc 0 || return 1
  for dev in 1 2 3; do
    record_reaches "/tmp/rec.$dev" 20
    # Each device's record: the read request of the run above, then the
    # write and the read that checks it.
    { read_frame; write_frame 4 5; } | cmp -s - "/tmp/rec.$dev" ||
      { echo "device $dev took $(size_of "/tmp/rec.$dev") bytes"; return 1; }
  done

  cli --device all --json read
  expect_rc 0 || return 1
  [ "$(echo "$OUT" | grep -o '"node":"[^"]*"' | sort -u | wc -l)" = 3 ] || { echo "$OUT"; return 1; }

  # One of the twins, chosen by its node.
  local node
  node=$(quorvel-cli list | grep -o '/dev/usb/lp[0-9]' | head -n 1)
  cli --device "$node" read
  expect_rc 0
}

# watch read over many plugs of one device: one line per plug, and its
# threads, descriptors and memory the same after the last as after the
# tenth. Also the plug-to-line time against the device's own plug-to-node
# time plus one Read, on the first plugs.
SOAK_PLUGS=$(sed -n 's/.*quorvel.soak=\([0-9]*\).*/\1/p' /proc/cmdline)
SOAK_PLUGS=${SOAK_PLUGS:-200}

sample_of() {
  local threads rss fds
  threads=$(awk '/^Threads:/ { print $2 }' "/proc/$1/status")
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$1/status")
  fds=$(ls "/proc/$1/fd" | wc -l)
  echo "$threads $fds $rss"
}

# One plug of device 1 and the time until CONDITION holds, in ms.
replug_1_timed() {
  unplug_n 1
  wait_fine "[ ! -e /sys/bus/usb/devices/$PORT1 ]" 10000 || return 1
  local begin
  begin=$(now_ms)
  ls /sys/class/udc | sed -n 1p >"$(gadget_dir 1)/UDC"
  wait_fine "$1" 20000 || return 1
  echo $(($(now_ms) - begin))
}

t_watch_soak() {
  stop_all
  start_n 1 --interval 1:0:1 || return 1
  PORT1=$(host_port 1) || return 1
  local node direct="" ms i

  # The device's own time: plug to node, then one Read.
  for i in 1 2 3 4 5; do
    ms=$(replug_1_timed "node=\$(ls /sys/bus/usb/devices/$PORT1:1.0/usbmisc 2>/dev/null) && [ -c /dev/usb/\$node ] && quorvel-cli --device /dev/usb/\$node read >/dev/null 2>&1") ||
      { echo "plug $i: no Read"; return 1; }
    direct="$direct $ms"
  done

  quorvel-cli watch read >/tmp/soak.out 2>/tmp/soak.err &
  local watcher=$! watched="" at10="" at_end
  sleep 1
  i=1
  while [ "$i" -le "$SOAK_PLUGS" ]; do
    ms=$(replug_1_timed "[ \$(lines_of /tmp/soak.out) -ge $i ]") ||
      { echo "plug $i: no line from watch: $(tail -n 3 /tmp/soak.err)"; kill "$watcher"; return 1; }
    [ "$i" -le 5 ] && watched="$watched $ms"
    [ "$i" = 10 ] && { sleep 1; at10=$(sample_of "$watcher"); }
    i=$((i + 1))
  done
  sleep 2
  at_end=$(sample_of "$watcher")
  kill "$watcher"
  wait "$watcher"
  RC=$?
  stop_all

  median() { echo "$*" | tr ' ' '\n' | grep . | sort -n | sed -n 3p; }
  local d w
  d=$(median $direct)
  w=$(median $watched)
  measured "watch: plug to line $w ms, plug to node and one Read $d ms (medians of 5), ratio $(awk -v w="$w" -v d="$d" 'BEGIN { printf "%.2f", w / d }')"
  set -- $at10
  local t10=$1 f10=$2 r10=$3
  set -- $at_end
  measured "soak: after 10 plugs $t10 threads, $f10 descriptors, $r10 KiB resident; after $SOAK_PLUGS plugs $1, $2, $3 KiB"
  [ "$RC" = 0 ] || { echo "watch ended with $RC"; return 1; }
  [ "$(lines_of /tmp/soak.out)" = "$SOAK_PLUGS" ] || { echo "$(lines_of /tmp/soak.out) lines for $SOAK_PLUGS plugs"; return 1; }
  [ "$(grep -cv ' 1 0 1$' /tmp/soak.out)" = 0 ] || { grep -v ' 1 0 1$' /tmp/soak.out | head; return 1; }
  [ "$1" = "$t10" ] && [ "$2" = "$f10" ] || { echo "threads or descriptors grew"; return 1; }
  [ $(($3 - r10)) -le 256 ] || { echo "resident memory grew by $(($3 - r10)) KiB"; return 1; }
}

# --- a station with a ledger --------------------------------------------------
# quorvel-cli --ledger on the real driver: watch write over plugs, a send
# killed with SIGKILL, and the chain over all of it.
LEDGER=/tmp/station.jsonl
LEDGER_PLUGS=6

# watch write over plugs: one record pair per plug, each verified, each
# naming its device's port; the chain holds.
t_ledger_watch_write() {
  stop_all
  start_n 1 && start_n 2 && start_n 3 || return 1
  rm -f "$LEDGER"
  local ports="" dev i
  # Serials of their own again (the twins above shared theirs), from each
  # device's next plug on.
  for dev in 1 2 3; do set_serial "$dev" "QV000$dev"; done
  for dev in 1 2 3; do ports="$ports $(host_port "$dev")" || return 1; done
  quorvel-cli --ledger "$LEDGER" --station guest --operator tester watch write 7 8 \
    >/tmp/lw.out 2>/tmp/lw.err &
  local watcher=$!
  sleep 1
  i=1
  while [ "$i" -le "$LEDGER_PLUGS" ]; do
    dev=$(((i - 1) % 3 + 1))
    unplug_n "$dev"
    plug_n "$dev" || { kill "$watcher"; return 1; }
    wait_for "[ \$(lines_of /tmp/lw.out) -ge $i ]" 150 ||
      { echo "plug $i: no line: $(tail -n 3 /tmp/lw.err)"; kill "$watcher"; return 1; }
    i=$((i + 1))
  done
  kill "$watcher"
  wait "$watcher"
  RC=$?
  stop_all
  [ "$RC" = 0 ] || { echo "watch ended with $RC: $(cat /tmp/lw.err)"; return 1; }
  [ "$(grep -cvx 'QV000[123]' /tmp/lw.out)" = 0 ] || { echo "watch printed: $(cat /tmp/lw.out)"; return 1; }
  [ "$(lines_of "$LEDGER")" = $((2 * LEDGER_PLUGS)) ] ||
    { echo "$(lines_of "$LEDGER") records for $LEDGER_PLUGS plugs:"; cat "$LEDGER"; return 1; }
  quorvel-cli --ledger "$LEDGER" history >/tmp/lw.history || { cat /tmp/lw.history; return 1; }
  [ "$(grep -c '  guest  tester  QV000[123]  write  7 8 0, read back 7 8 0, verified  ok$' /tmp/lw.history)" = "$LEDGER_PLUGS" ] ||
    { cat /tmp/lw.history; return 1; }
  set -- $ports
  for dev in 1 2 3; do
    grep -q "\"device\":\"QV000$dev\",\"usb_serial\":\"QV000$dev\",\"port\":\"$1\"" "$LEDGER" ||
      { echo "no record names QV000$dev at port $1"; return 1; }
    shift
  done
  quorvel-cli --ledger "$LEDGER" history --verify >/tmp/lw.verify 2>&1 || { cat /tmp/lw.verify; return 1; }
  grep -q "^$((2 * LEDGER_PLUGS)) records, the chain holds" /tmp/lw.verify || { cat /tmp/lw.verify; return 1; }
}

# A send killed with SIGKILL while the real driver takes its data: its
# start record names the bytes, no end record says it was done, history
# says so, and the chain still holds.
t_ledger_send_killed() {
  stop_all
  # shellcheck disable=SC2086 # the options are words
  start_n 1 $SLOW || return 1
  # By its serial: the other two stay plugged in with nobody serving them.
  quorvel-cli --ledger "$LEDGER" --device QV0001 send /tmp/big.bin --repeat 1000 \
    >/tmp/lk.out 2>/tmp/lk.err &
  local sender=$!
  wait_for "grep -q '\"action\":\"send\"' $LEDGER" 100 || { kill -9 "$sender"; echo "no start record"; return 1; }
  wait_for "[ \$(size_of /tmp/rec.1) -ge 1048576 ]" 300 || {
    kill -9 "$sender"
    echo "the device took $(size_of /tmp/rec.1) bytes; the send said: $(cat /tmp/lk.out /tmp/lk.err)"
    tail -n 2 "$LEDGER"
    return 1
  }
  kill -KILL "$sender"
  wait "$sender"
  RC=$?
  stop_all
  [ "$RC" = 137 ] || { echo "the send ended with $RC"; return 1; }
  local hash
  hash=$(head -c 1048576 /tmp/big.bin | sha256sum | cut -d' ' -f1)
  quorvel-cli --ledger "$LEDGER" history >/tmp/lk.history || return 1
  tail -n 1 /tmp/lk.history | grep -q "  send  /tmp/big.bin [0-9]* bytes x 1000 sha256 $hash  no result recorded\$" ||
    { cat /tmp/lk.history; return 1; }
  quorvel-cli --ledger "$LEDGER" history --verify >/tmp/lk.verify 2>&1 || { cat /tmp/lk.verify; return 1; }
  grep -q "^$((2 * LEDGER_PLUGS + 1)) records, the chain holds" /tmp/lk.verify || { cat /tmp/lk.verify; return 1; }
  rm -f /tmp/rec.1
}

check "Ctrl-C during --device all send: each device's count, out in 2 s, no file left" t_all_send_stops_on_ctrl_c
check "Ctrl-C during --device all read of three silent devices: out in 2 s" t_all_read_stops_on_ctrl_c
check "Ctrl-C during watch send: the device cut off is named, out in 2 s" t_watch_send_stops_on_ctrl_c
check "watch: usblp letting go and binding again is no plug, a quick replug is one" t_watch_plug_rule
check "watch: devices back after their controllers register again are plugs, each acted on once" t_watch_acts_after_the_controllers_register_again
check "two devices sharing a serial and one with none: three devices apart" t_twins_and_no_serial
check "watch read over $SOAK_PLUGS plugs: one line each, threads, descriptors, memory flat" t_watch_soak
check "a ledger: watch write over $LEDGER_PLUGS plugs, a verified record pair each, the chain holds" t_ledger_watch_write
check "a ledger: a send killed with SIGKILL shows no result recorded, the chain holds" t_ledger_send_killed
cat /tmp/measured.log
