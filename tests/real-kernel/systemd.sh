#!/bin/sh
# The real-kernel stage's systemd boot: run by quorvel-test.service in a
# Debian 12 guest where systemd is PID 1, the real udev daemon applies the
# rules and the project's .deb is installed (systemd-initrd.sh makes it).
# It drives quorvel-watch.service as a station's technician would, through
# /etc/default/quorvel-watch and systemctl, and judges it by what a
# technician sees: the device's own record of what it took (quorvel-sim
# --gadget plays it on the gadget side, outside the service's sandbox), the
# journal, the ledger in the service's state folder (quorvel-cli history
# --verify), and the unit's state. Each check first proves its step happened
# (the plug, the unbind), then checks the result.
#
# Prints "PASS: [systemd] ..." / "FAIL: ..." per check, "measured: ..."
# lines, one "N passed, N failed" line, then powers the guest off.
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
LABEL=systemd
PASSED=0
FAILED=0
UNIT=quorvel-watch
DEFAULTS=/etc/default/quorvel-watch
LEDGER=/var/lib/quorvel/ledger.jsonl
SERIAL=QV0001
G=/sys/kernel/config/usb_gadget/quorvel
DEV=/sys/bus/usb/devices/1-1
IFACE=/sys/bus/usb/devices/1-1:1.0
USBLP=yes

finish() {
  echo "$PASSED passed, $FAILED failed"
  sync
  systemctl poweroff --no-block
  exit 0
}

# Waits up to $2 tenths of a second for a shell condition.
wait_for() {
  n=0
  while ! eval "$1"; do
    n=$((n + 1))
    [ "$n" -ge "$2" ] && return 1
    sleep 0.1
  done
  return 0
}

check() {
  name=$1
  shift
  if "$@" >/tmp/check.log 2>&1; then
    PASSED=$((PASSED + 1))
    echo "PASS: [$LABEL] $name"
  else
    FAILED=$((FAILED + 1))
    echo "FAIL: [$LABEL] $name"
    sed 's/^/    /' /tmp/check.log
  fi
}

ms_now() { echo $(($(date +%s%N) / 1000000)); }
size_of() { wc -c <"$1" 2>/dev/null || echo 0; }
prop() { systemctl show -p "$1" --value "$UNIT"; }

# The write frame for "write H M": ESC D P W and 00HHMMSS in hexadecimal.
write_frame() { printf '\033DPW00%02X%02X00' "$1" "$2"; }
read_frame() { printf '\033DPR'; }

# --- the station's hardware -----------------------------------------------------

load_modules() {
  for m in usb-common usbcore udc-core dummy_hcd configfs libcomposite usb_f_printer usblp; do
    insmod "/modules/$m.ko" || { echo "module $m does not load"; return 1; }
  done
  mountpoint -q /sys/kernel/config || mount -t configfs none /sys/kernel/config
  mkdir "$G" || return 1
  echo 0x0525 >"$G/idVendor"
  echo 0xa701 >"$G/idProduct"
  echo 0x0200 >"$G/bcdUSB"
  mkdir "$G/strings/0x409"
  echo "$SERIAL" >"$G/strings/0x409/serialnumber"
  echo Quorvel >"$G/strings/0x409/manufacturer"
  echo "Quorvel Interval Device" >"$G/strings/0x409/product"
  mkdir "$G/configs/c.1" "$G/functions/printer.usb0"
  printf '%s' "MFG:Quorvel;MDL:Interval Device;CLS:PRINTER;" >"$G/functions/printer.usb0/pnp_string"
  ln -s "$G/functions/printer.usb0" "$G/configs/c.1/"
  UDC_NAME=$(ls /sys/class/udc | head -n 1)
  [ -n "$UDC_NAME" ]
}

raw_node() {
  [ -f "$DEV/devnum" ] || return 1
  printf '/dev/bus/usb/%03d/%03d\n' "$(cat "$DEV/busnum")" "$(cat "$DEV/devnum")"
}

# The host has the device the way this part of the boot reaches it, and
# udev is done with it (its nodes have their group).
host_ready() {
  [ -d "$IFACE" ] || return 1
  udevadm settle -t 5 2>/dev/null
  if [ "$USBLP" = yes ]; then
    [ -c /dev/usb/lp0 ]
  else
    node=$(raw_node) && [ -c "$node" ] && [ ! -e "$IFACE/driver" ]
  fi
}

SIM=
# Plugs the device in and has its program serving as soon as the gadget
# can be opened, as a device is ready when it enumerates: the service acts
# at once, and its write waits 1 s for the device to take the frame, so a
# program started only once the host has its node (as the busybox boots
# do, where the command runs later) can come too late on the libusb path.
# A starter made before the plug runs the program once the controller says
# "configured", and again while the node still refuses (ENODEV for a
# moment, or the state of the last plug read too early). The program
# records what the host sends into $1, with the options that follow.
plug() {
  record=$1
  shift
  : >/tmp/sim.out
  rm -f /tmp/sim.pid
  state=/sys/class/udc/$UDC_NAME/state
  (
    tries=0
    while :; do
      until [ -c /dev/g_printer0 ] && [ "$(cat "$state")" = configured ]; do sleep 0.02; done
      quorvel-sim --gadget /dev/g_printer0 --udc "$G/UDC" --record "$record" "$@" &
      echo $! >/tmp/sim.pid
      wait $!
      grep -q ready /tmp/sim.out && exit 0
      tries=$((tries + 1))
      [ "$tries" -ge 50 ] && exit 1
      sleep 0.05
    done
  ) >>/tmp/sim.out 2>&1 &
  SIM=$!
  echo "$UDC_NAME" >"$G/UDC"
  wait_for 'grep -q ready /tmp/sim.out' 150 || { echo "quorvel-sim did not start: $(cat /tmp/sim.out)"; return 1; }
  wait_for host_ready 100 || { echo "the plug did not happen: no node"; return 1; }
}

# The device program stops before the unplug, as a device loses power.
unplug() {
  if [ -n "$SIM" ]; then
    [ -f /tmp/sim.pid ] && kill "$(cat /tmp/sim.pid)" 2>/dev/null
    kill "$SIM" 2>/dev/null
    wait "$SIM" 2>/dev/null
    SIM=
  fi
  echo "" >"$G/UDC"
  wait_for '[ ! -e /dev/usb/lp0 ] && [ ! -e "$DEV" ]' 100 || { echo "the unplug did not happen"; return 1; }
}

# --- the service ------------------------------------------------------------------

# configure COMMAND [OPTIONS]: /etc/default/quorvel-watch as a technician
# writes it, the ledger in the service's state folder.
configure() {
  {
    echo "# Set by the stage's checks."
    echo "QUORVEL_WATCH_COMMAND=\"$1\""
    echo "QUORVEL_LEDGER=$LEDGER"
    [ -n "${2:-}" ] && echo "QUORVEL_WATCH_OPTIONS=\"$2\""
  } >"$DEFAULTS"
}

# The watch takes its list of present devices, then waits for udev's news
# in poll(): a device plugged in before that is one "there at the start" and
# left alone. The main thread blocked in poll (7) or ppoll (271) is the sign.
watch_is_looking() {
  pid=$(prop MainPID)
  [ "$pid" -gt 0 ] 2>/dev/null || return 1
  case "$(cut -d' ' -f1 "/proc/$pid/syscall" 2>/dev/null)" in
    7 | 271) return 0 ;;
  esac
  return 1
}

start_watch() {
  systemctl "$@" "$UNIT" || { echo "systemctl $* $UNIT failed"; return 1; }
  wait_for watch_is_looking 150 || {
    echo "the watch is not waiting for devices: $(systemctl status --no-pager "$UNIT" 2>&1 | tail -n 8)"
    return 1
  }
}

# The device's result entries in the service's journal, selected by field.
device_entries() { journalctl -q -u "$UNIT" "QUORVEL_DEVICE=$SERIAL" -o cat 2>/dev/null; }
entry_count() { device_entries | wc -l; }
# Every line of the service's journal that names the device.
journal_lines() { journalctl -q -u "$UNIT" -o cat 2>/dev/null | grep "^$SERIAL\b"; }

# Waits for the service's $1th result entry for the device.
entries_reach() {
  wait_for "[ \"\$(entry_count)\" -ge $1 ]" 200 || {
    echo "the journal has $(entry_count) result entries for $SERIAL, expected $1:"
    journalctl -q -u "$UNIT" --no-pager | tail -n 10
    return 1
  }
}

# The record file holds $2 bytes (the device reads on its own time).
record_reaches() { wait_for "[ \"\$(size_of $1)\" -ge $2 ]" 100; }

# What a write sends the device: its frame, then the read that checks it.
verified_write_frames() { write_frame "$1" "$2"; read_frame; }

# The ledger's records of the device: ledger_records EVENT ACTION.
ledger_records() {
  grep "\"event\":\"$1\",\"action\":\"$2\"" "$LEDGER" 2>/dev/null | grep "\"device\":\"$SERIAL\""
}
ledger_count() { ledger_records "$@" | wc -l; }

# The last start of ACTION and its end: the end names the start by its
# SHA-256 and holds what is expected of it ($2, a grep pattern).
ledger_pair_holds() {
  start=$(ledger_records start "$1" | tail -n 1)
  [ -n "$start" ] || { echo "no $1 start in the ledger"; return 1; }
  hash=$(printf '%s' "$start" | sha256sum | cut -d' ' -f1)
  end=$(ledger_records end "$1" | grep "\"start\":\"$hash\"")
  [ -n "$end" ] || { echo "no end for the $1 start:"; echo "$start"; tail -n 3 "$LEDGER"; return 1; }
  printf '%s\n' "$end" | grep -q "$2" || { echo "the end record lacks $2:"; echo "$end"; return 1; }
}

# history --verify, as root beside the service.
ledger_verifies() {
  timeout 30 quorvel-cli --ledger "$LEDGER" history --verify >/tmp/verify.out 2>&1 ||
    { echo "history --verify:"; cat /tmp/verify.out; return 1; }
}

# --- the checks -------------------------------------------------------------------

t_enable_now() {
  configure "write 4 5"
  start_watch enable --now || return 1
  [ "$(systemctl is-enabled "$UNIT")" = enabled ] || { echo "not enabled"; return 1; }
  [ "$(systemctl is-active "$UNIT")" = active ] || { echo "not active"; return 1; }
  echo "running as $(prop MainPID), user $(stat -c %U "/proc/$(prop MainPID)")"
}

t_plug_acts_once() {
  plug /tmp/plug1.rec --interval 1:2:3 || return 1
  entries_reach 1 || return 1
  verified_write_frames 4 5 >/tmp/expected
  record_reaches /tmp/plug1.rec 16
  cmp /tmp/plug1.rec /tmp/expected || { echo "the device took $(size_of /tmp/plug1.rec) bytes, one write and its check expected"; return 1; }
  got=$(timeout 20 quorvel-cli read) || { echo "read: $got"; return 1; }
  [ "$got" = "4 5 0" ] || { echo "the device holds \"$got\", not 4 5 0"; return 1; }
  # The journal: the entry's fields, and its line once (the stream's plain
  # line would repeat the entry's message).
  journalctl -q -u "$UNIT" "QUORVEL_DEVICE=$SERIAL" -o export >/tmp/entry.txt
  for field in "QUORVEL_ACTION=write" "QUORVEL_RESULT=ok" "QUORVEL_USB_SERIAL=$SERIAL" \
    "QUORVEL_PORT=1-1" "MESSAGE_ID=3c6a539708c24b9f88d73a3a1ff16fcc"; do
    grep -qx "$field" /tmp/entry.txt || { echo "the entry lacks $field:"; cat /tmp/entry.txt; return 1; }
  done
  grep -q "^MESSAGE=$SERIAL\b" /tmp/entry.txt || { echo "the entry's message:"; cat /tmp/entry.txt; return 1; }
  [ "$(journal_lines | wc -l)" = 1 ] || { echo "the device's line is logged $(journal_lines | wc -l) times:"; journal_lines; return 1; }
  # The ledger: one write, its start before its end, the value verified.
  [ "$(ledger_count start write)" = 1 ] && [ "$(ledger_count end write)" = 1 ] ||
    { echo "the ledger:"; cat "$LEDGER"; return 1; }
  ledger_pair_holds write '"read_back":{"hours":4,"minutes":5,"seconds":0},"verified":true,"ok":true' || return 1
  ledger_verifies
}

# After a plug: the printer node in group lp from the real udev daemon, and
# both nodes tagged by the package's rule (the tag is what lets logind give
# the user at the seat an ACL; Debian's own rules give printers group lp but
# no tag).
t_udev_applied() {
  systemctl is-active -q systemd-udevd || { echo "no udev daemon"; return 1; }
  [ -c /dev/usb/lp0 ] || { echo "no printer node"; return 1; }
  [ "$(stat -c %G /dev/usb/lp0)" = lp ] || { echo "/dev/usb/lp0: $(stat -c '%A %U %G' /dev/usb/lp0)"; return 1; }
  raw=$(raw_node) || { echo "no raw node"; return 1; }
  [ "$(stat -c %G "$raw")" = lp ] || { echo "$raw: $(stat -c '%A %U %G' "$raw")"; return 1; }
  for node in /dev/usb/lp0 "$raw"; do
    udevadm info -q property -n "$node" >/tmp/udev.props
    grep -q '^CURRENT_TAGS=.*:uaccess:' /tmp/udev.props || { echo "$node is not tagged uaccess:"; cat /tmp/udev.props; return 1; }
  done
  # The tag is the package's rule's doing, as udev reads it.
  udevadm test --action=add "$(readlink -f /sys/class/usbmisc/lp0)" >/tmp/udev.test 2>&1
  grep -q '70-quorvel.rules' /tmp/udev.test || { echo "udev did not apply 70-quorvel.rules:"; tail -n 20 /tmp/udev.test; return 1; }
  echo "lp0: $(stat -c '%A %G' /dev/usb/lp0), $raw: $(stat -c '%A %G' "$raw")"
}

# usblp letting go of the interface and binding it again changes the node
# but is no plug; a replug is one.
t_replug_and_driver_churn() {
  printf '%s' 1-1:1.0 >/sys/bus/usb/drivers/usblp/unbind
  wait_for '[ ! -e /dev/usb/lp0 ] && [ ! -e "$IFACE/driver" ]' 100 || { echo "the unbind did not happen"; return 1; }
  printf '%s' 1-1:1.0 >/sys/bus/usb/drivers/usblp/bind
  wait_for '[ -c /dev/usb/lp0 ] && [ -e "$IFACE/driver" ]' 100 || { echo "the bind did not happen"; return 1; }
  unplug || return 1
  configure "write 6 7"
  # The file is read at the next start; the device is away meanwhile.
  start_watch restart || return 1
  plug /tmp/plug2.rec --interval 1:2:3 || return 1
  entries_reach 2 || return 1
  verified_write_frames 6 7 >/tmp/expected
  record_reaches /tmp/plug2.rec 16
  cmp /tmp/plug2.rec /tmp/expected || { echo "the replugged device took $(size_of /tmp/plug2.rec) bytes"; return 1; }
  # The churn came before the replug: an action for it would be here too,
  # and would have reached the first device.
  [ "$(entry_count)" = 2 ] || { echo "$(entry_count) entries:"; device_entries; return 1; }
  [ "$(ledger_count start write)" = 2 ] || { echo "$(ledger_count start write) writes in the ledger"; return 1; }
  { verified_write_frames 4 5; read_frame; } >/tmp/expected
  cmp /tmp/plug1.rec /tmp/expected || { echo "the first device took $(size_of /tmp/plug1.rec) bytes: the churn was acted on"; return 1; }
}

t_stop_during_send() {
  unplug || return 1
  dd if=/dev/urandom of=/srv/quorvel/big.bin bs=1024 count=1024 2>/dev/null
  chmod 644 /srv/quorvel/big.bin
  configure "send /srv/quorvel/big.bin --repeat 50"
  start_watch restart || return 1
  before=$(entry_count)
  plug /tmp/send.rec --read-pause 20 || return 1
  # Under way: the device has taken a whole repetition.
  record_reaches /tmp/send.rec 1048576 || { echo "the send did not start: $(size_of /tmp/send.rec) bytes"; return 1; }
  begin=$(ms_now)
  systemctl stop "$UNIT"
  took=$(($(ms_now) - begin))
  echo "measured: [$LABEL] systemctl stop during a send: $took ms" >>/tmp/measured
  limit=$(($(prop TimeoutStopUSec | sed 's/s$//') * 1000))
  [ "$took" -lt "$limit" ] || { echo "the stop took $took ms, TimeoutStopSec is $limit ms"; return 1; }
  # Ended by itself, not killed at the time-out: cut off, so exit 1.
  [ "$(prop Result)" = exit-code ] && [ "$(prop ExecMainStatus)" = 1 ] ||
    { echo "Result=$(prop Result), status $(prop ExecMainStatus)"; return 1; }
  [ "$(entry_count)" = $((before + 1)) ] || { echo "$(entry_count) entries"; return 1; }
  line=$(device_entries | tail -n 1)
  printf '%s\n' "$line" | grep -Eq "^$SERIAL Cancelled after [0-9]+ / 50\.$" || { echo "the last entry: $line"; return 1; }
  journalctl -q -u "$UNIT" -o cat | grep -qx "Stopped: 1 device cut off." || { echo "no \"Stopped\" line"; return 1; }
  # The entry names the file's bytes; the ledger's send holds the same, and
  # its end how far the send got, as the line says.
  sum=$(sha256sum </srv/quorvel/big.bin | cut -d' ' -f1)
  journalctl -q -u "$UNIT" "QUORVEL_DEVICE=$SERIAL" -n 1 -o export | grep -qx "QUORVEL_SHA256=$sum" ||
    { echo "the entry lacks QUORVEL_SHA256=$sum"; return 1; }
  ledger_records start send | tail -n 1 | grep -q "\"sha256\":\"$sum\"" || { echo "the send's start lacks its SHA-256"; return 1; }
  n=$(printf '%s\n' "$line" | sed 's/.*after \([0-9]*\) .*/\1/')
  ledger_pair_holds send "\"sent\":$n,\"ok\":false" || return 1
  ledger_verifies
}

# Restarted by hand in the middle of a send, then killed outright in the
# middle of the next one: systemd brings it back after RestartSec.
t_restart_and_kill() {
  unplug || return 1
  systemctl reset-failed "$UNIT"
  start_watch start || return 1
  plug /tmp/send2.rec --read-pause 20 || return 1
  record_reaches /tmp/send2.rec 65536 || { echo "the send did not start"; return 1; }
  first=$(prop MainPID)
  start_watch restart || return 1
  second=$(prop MainPID)
  [ "$second" != "$first" ] || { echo "the same process after restart"; return 1; }
  unplug || return 1
  plug /tmp/send3.rec --read-pause 20 || return 1
  record_reaches /tmp/send3.rec 65536 || { echo "the send after the restart did not start"; return 1; }
  restarts=$(prop NRestarts)
  kill -9 "$second"
  wait_for "[ \"\$(prop NRestarts)\" -gt $restarts ] && watch_is_looking" 200 ||
    { echo "not restarted after kill -9: $(systemctl status --no-pager "$UNIT" | tail -n 5)"; return 1; }
  third=$(prop MainPID)
  [ "$third" != "$second" ] || { echo "the killed process is still the main one"; return 1; }
  echo "pids $first, $second (killed), $third; NRestarts $(prop NRestarts)"
  # The ledger stays whole: the send the restart cut off has its end, the
  # one killed with it has none, and the chain holds.
  [ "$(ledger_count start send)" = 3 ] && [ "$(ledger_count end send)" = 2 ] ||
    { echo "sends: $(ledger_count start send) started, $(ledger_count end send) ended"; return 1; }
  ledger_verifies || return 1
  timeout 30 quorvel-cli --ledger "$LEDGER" history --device "$SERIAL" | tail -n 1 | grep -q "no result recorded" ||
    { echo "history does not show the killed send as unended:"; quorvel-cli --ledger "$LEDGER" history | tail -n 3; return 1; }
}

# The libusb path under the same sandbox: usblp not loaded, the raw node.
t_libusb() {
  unplug || return 1
  rmmod usblp || { echo "usblp does not unload"; return 1; }
  [ ! -d /sys/module/usblp ] || { echo "usblp is still loaded"; return 1; }
  USBLP=no
  configure "write 8 9"
  start_watch restart || return 1
  before=$(entry_count)
  plug /tmp/libusb.rec --interval 1:2:3 || return 1
  [ ! -e /dev/usb/lp0 ] || { echo "a printer node without usblp"; return 1; }
  entries_reach $((before + 1)) || return 1
  verified_write_frames 8 9 >/tmp/expected
  record_reaches /tmp/libusb.rec 16
  journalctl -q -u "$UNIT" "QUORVEL_DEVICE=$SERIAL" -n 1 -o export | grep -qx "QUORVEL_RESULT=ok" || {
    echo "the entry: $(device_entries | tail -n 1)"
    journalctl -q -u "$UNIT" -n 15 --no-pager
    return 1
  }
  cmp /tmp/libusb.rec /tmp/expected || { echo "the device took $(size_of /tmp/libusb.rec) bytes"; return 1; }
  raw=$(raw_node)
  [ "$(stat -c %G "$raw")" = lp ] || { echo "$raw: $(stat -c '%A %U %G' "$raw")"; return 1; }
  udevadm info -q property -n "$raw" | grep -q '^CURRENT_TAGS=.*:uaccess:' || { echo "$raw is not tagged"; return 1; }
}

# A mistake in the file: a usage error, once, and no loop of restarts.
t_bad_line() {
  configure "write 4 5" "--no-such-option"
  systemctl restart "$UNIT"
  wait_for '[ "$(prop ActiveState)" = failed ]' 100 || { echo "the unit is $(prop ActiveState)"; return 1; }
  [ "$(prop ExecMainStatus)" = 2 ] || { echo "exit status $(prop ExecMainStatus)"; return 1; }
  # A restart to come would show as SubState auto-restart and a job.
  [ "$(prop SubState)" = failed ] || { echo "SubState $(prop SubState)"; return 1; }
  if systemctl list-jobs --no-legend | grep -q "$UNIT"; then echo "a job is queued"; return 1; fi
  journalctl -q -u "$UNIT" -o cat -n 20 | grep -q "no-such-option" || { echo "no usage error in the journal"; journalctl -q -u "$UNIT" -n 10 --no-pager; return 1; }
  journalctl -q -u "$UNIT" -o cat -n 20 | grep -q "Try 'quorvel-cli --help'" || { echo "no usage error in the journal"; return 1; }
}

t_security() {
  systemd-analyze security --no-pager "$UNIT" >/tmp/security.txt 2>&1 || true
  cat /tmp/security.txt
  line=$(grep 'Overall exposure level' /tmp/security.txt) || { tail -n 5 /tmp/security.txt; return 1; }
  echo "measured: [$LABEL] systemd-analyze security $UNIT: ${line#*: }"
}

# --- the run ----------------------------------------------------------------------

echo
load_modules || { echo "FAIL: [$LABEL] the station's USB modules and gadget"; cat /tmp/check.log 2>/dev/null; FAILED=1; finish; }
mkdir -p /srv/quorvel
check "enable --now: the service runs with a write command and a ledger" t_enable_now
check "a plug: written once, verified; the journal entry; the ledger pair" t_plug_acts_once
check "udev applied the package's rule: group lp, nodes tagged" t_udev_applied
check "usblp unbound and bound is no plug; a replug is one" t_replug_and_driver_churn
check "systemctl stop during a send ends in time; the send cut off, its end recorded" t_stop_during_send
cat /tmp/measured 2>/dev/null
check "restarted mid-send, then kill -9: Restart=on-failure, the ledger whole" t_restart_and_kill
check "libusb (usblp not loaded) under the same sandbox: a plug is written" t_libusb
check "a bad option in $DEFAULTS: one usage error, no restart loop" t_bad_line
t_security
finish
