# Sourced by the guest's /init with "quorvel.path=many": three printer
# gadgets (QV0001 to QV0003) on the three controller pairs of
# "dummy_hcd num=3", each bound through usblp and played by a quorvel-sim of
# its own, for the command line's ways with many devices: --device all,
# --wait, watch and --json. Uses init's helpers (check, cli, wait_for, ...).

SIMS="" # the device programs' PIDs, by device number: "1:PID 2:PID ..."

gadget_dir() { echo "/sys/kernel/config/usb_gadget/qv$1"; }

# The gadget node of device N: functions are numbered in the order they
# were made, from 0.
gadget_node() { echo "/dev/g_printer$(($1 - 1))"; }

# Device N goes on the Nth controller; plugged in once the host has
# configured it.
plug_n() {
  local udc
  udc=$(ls /sys/class/udc | sed -n "${1}p")
  echo "$udc" >"$(gadget_dir "$1")/UDC"
  wait_for "[ -c $(gadget_node "$1") ] && grep -qx configured /sys/class/udc/$udc/state" 100
}

unplug_n() {
  echo "" >"$(gadget_dir "$1")/UDC"
}

# start_n N [options]: the device program of device N, its record in
# /tmp/rec.N. Just after a plug the gadget node may refuse to open for a
# moment (ENODEV) although the controller says "configured": tried again
# for up to 5 s.
start_n() {
  local dev=$1 try=0
  shift
  rm -f "/tmp/rec.$dev"
  while :; do
    : >"/tmp/sim.$dev.out"
    quorvel-sim --gadget "$(gadget_node "$dev")" --udc "$(gadget_dir "$dev")/UDC" \
      --record "/tmp/rec.$dev" "$@" >"/tmp/sim.$dev.out" 2>&1 &
    local pid=$!
    wait_for "grep -q 'ready\\|cannot open' /tmp/sim.$dev.out" 100
    if grep -q ready "/tmp/sim.$dev.out"; then
      SIMS="$SIMS $dev:$pid"
      return 0
    fi
    wait "$pid" 2>/dev/null
    try=$((try + 1))
    if [ "$try" -ge 25 ]; then
      echo "device $dev did not start: $(cat "/tmp/sim.$dev.out")"
      return 1
    fi
    sleep 0.2
  done
}

stop_n() {
  local entry
  for entry in $SIMS; do
    [ "${entry%%:*}" = "$1" ] || continue
    kill "${entry#*:}" 2>/dev/null
    wait "${entry#*:}" 2>/dev/null
  done
  SIMS=$(echo "$SIMS" | tr ' ' '\n' | grep -v "^$1:" | tr '\n' ' ')
}

stop_all() {
  local dev
  for dev in 1 2 3; do stop_n "$dev"; done
}

# The serials in the order list shows them.
list_order() { quorvel-cli list | awk '{ print ($1 == "*") ? $2 : $1 }'; }

all_three_listed() { [ "$(quorvel-cli list 2>/dev/null | wc -l)" = 3 ]; }

t_three_devices() {
  local dev
  for dev in 1 2 3; do
    make_gadget "$(gadget_dir "$dev")" "QV000$dev"
  done
  for dev in 1 2 3; do
    plug_n "$dev" || { echo "device $dev does not enumerate"; return 1; }
  done
  wait_for all_three_listed 100 || { quorvel-cli list; return 1; }
  [ "$(list_order | tr '\n' ' ')" = "QV0001 QV0002 QV0003 " ] || { quorvel-cli list; return 1; }
}

t_all_read_write_send() {
  stop_all
  start_n 1 --interval 1:0:1 && start_n 2 --interval 2:0:2 && start_n 3 --interval 3:0:3 || return 1
  cli --device all read
  expect_rc 0 && expect_out "QV0001 1 0 1
QV0002 2 0 2
QV0003 3 0 3" || return 1
  cli --device all write 0 9
  expect_rc 0 && expect_out "QV0001
QV0002
QV0003" || return 1
  cli --device all send /tmp/big.bin
  expect_rc 0 || return 1
  { read_frame; write_frame 0 9; cat /tmp/big.bin; } >/tmp/all.expected
  local dev
  for dev in 1 2 3; do
    record_reaches "/tmp/rec.$dev" 1048596
    cmp "/tmp/rec.$dev" /tmp/all.expected || { echo "device $dev took $(size_of "/tmp/rec.$dev") bytes"; return 1; }
  done
  stop_all
}

t_one_silent_among_three() {
  stop_all
  start_n 1 --interval 1:0:1 && start_n 2 --silent && start_n 3 --interval 3:0:3 || return 1
  cli --device all read
  stop_all
  expect_rc 1 && expect_out "QV0001 1 0 1
QV0002 No answer from the device in time.
QV0003 3 0 3" || return 1
  [ "$(echo "$ERR" | tail -n 1)" = "1 of 3 devices failed." ] || { echo "stderr: $ERR"; return 1; }
}

# Side by side: three silent devices cost one wait of 10 s, not three.
t_three_silent_one_wait() {
  stop_all
  start_n 1 --silent && start_n 2 --silent && start_n 3 --silent || return 1
  begin=$(date +%s)
  cli --device all read
  took=$(($(date +%s) - begin))
  stop_all
  expect_rc 1 || return 1
  [ "$(echo "$ERR" | tail -n 1)" = "3 of 3 devices failed." ] || { echo "stderr: $ERR"; return 1; }
  echo "three silent devices took $took s"
  [ "$took" -lt 20 ]
}

t_wait_for_a_device_plugged_later() {
  stop_all
  unplug_n 2
  wait_for '[ "$(quorvel-cli list 2>/dev/null | wc -l)" = 2 ]' 100 || return 1
  timeout 60 quorvel-cli --device QV0002 --wait 30 read >/tmp/wait.out 2>&1 &
  waiting=$!
  sleep 2
  plug_n 2 || return 1
  start_n 2 --interval 2:2:2 || return 1
  wait "$waiting"
  rc=$?
  stop_all
  [ "$rc" = 0 ] && [ "$(cat /tmp/wait.out)" = "2 2 2" ] || { echo "rc $rc: $(cat /tmp/wait.out)"; return 1; }
}

# watch write 7 8: the device unplugged and plugged in again is set up
# once; the two that stayed are left alone.
t_watch_sets_up_a_device_plugged_in_again() {
  stop_all
  start_n 1 && start_n 2 && start_n 3 || return 1
  quorvel-cli watch write 7 8 >/tmp/watch.out 2>/tmp/watch.err &
  watcher=$!
  sleep 2
  stop_n 2
  unplug_n 2
  wait_for '[ "$(quorvel-cli list 2>/dev/null | wc -l)" = 2 ]' 100 || return 1
  plug_n 2 || return 1
  start_n 2 || return 1
  wait_for '[ -s /tmp/watch.out ]' 100 || { echo "watch said nothing: $(cat /tmp/watch.err)"; return 1; }
  sleep 2
  kill "$watcher"
  wait "$watcher"
  rc=$?
  stop_all
  [ "$rc" = 0 ] || { echo "watch ended with $rc"; return 1; }
  [ "$(cat /tmp/watch.out)" = "QV0002" ] || { echo "watch printed: $(cat /tmp/watch.out)"; return 1; }
  write_frame 7 8 >/tmp/watch.expected
  cmp /tmp/rec.2 /tmp/watch.expected || { echo "device 2 took $(size_of /tmp/rec.2) bytes"; return 1; }
  [ "$(size_of /tmp/rec.1)" = 0 ] && [ "$(size_of /tmp/rec.3)" = 0 ] ||
    { echo "a device that stayed was written to"; return 1; }
}

t_json_lines() {
  stop_all
  start_n 1 --interval 1:0:1 && start_n 2 --interval 2:0:2 && start_n 3 --interval 3:0:3 || return 1
  cli --device all --json read
  stop_all
  expect_rc 0 || return 1
  [ "$(echo "$OUT" | wc -l)" = 3 ] || { echo "$OUT"; return 1; }
  local dev
  for dev in 1 2 3; do
    echo "$OUT" | sed -n "${dev}p" | grep -q "^{\"time\":\"[0-9T:.-]*Z\",\"serial\":\"QV000$dev\",\"node\":\"/dev/usb/lp[0-9]\",\"path\":\".*\",\"usb_serial\":\"QV000$dev\",\"port\":\"[0-9]-1\",\"ok\":true,\"hours\":$dev,\"minutes\":0,\"seconds\":$dev}$" ||
      { echo "line $dev: $(echo "$OUT" | sed -n "${dev}p")"; return 1; }
  done
}

check "three devices on three controllers, listed in order" t_three_devices
check "--device all: read, write, send, each device's bytes checked" t_all_read_write_send
check "--device all: one silent device among three is named alone" t_one_silent_among_three
check "--device all: three silent devices cost one wait" t_three_silent_one_wait
check "--wait: a device plugged in 2 s later is used" t_wait_for_a_device_plugged_later
check "watch: only the device plugged in again is set up" t_watch_sets_up_a_device_plugged_in_again
check "--json: one object per device" t_json_lines
