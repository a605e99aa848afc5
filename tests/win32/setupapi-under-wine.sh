#!/bin/bash
# The Windows programs through the production discovery path under Wine, with
# no test hook (no QUORVEL_DEVICE_ROOT): register-interface.exe registers a
# present USB printer interface of the device in Wine's real SetupAPI and
# links its path to the named pipes; quorvel-sim.exe serves the device on the
# pipe \\.\pipe\PIPE01, which "<interface path>\PIPE01" then opens through the
# ordinary CreateFileA. Checked:
#   - quorvel-cli.exe list, write, read and send, and the dialog's Read
#     (quorvel.exe on a private Xvfb display, clicked with xdotool);
#   - a write that stays pending (the device's pipe has a 1-byte buffer) and
#     is drained within the 1000 ms wait, then one that is not drained: the
#     trace lines of both, and the failure of the second;
#   - after the registration is removed, the programs see no device again;
#   - two devices (WINE1, WINE2), each registered with pipes of its own and
#     served by a quorvel-sim.exe of its own: watch, started with WINE1
#     there, looks once a second (Wine has no CM_Register_Notification) and
#     reads WINE2 when it comes; --device all read and write reach each
#     device in list order (the bytes checked on each); with WINE2 no longer
#     served, WINE1's line stays and the run fails; both registrations go.
#
#   tests/win32/setupapi-under-wine.sh [BUILD_DIR]     (default: build-win)
#
# Runs in a Wine prefix of its own (BUILD_DIR/wine-prefix-setupapi, made on
# first use), so a registration never shows in other tests' prefix; its Wine
# server is ended afterwards. Prints one line per check, exits 1 when any
# failed.
# shellcheck disable=SC2119 # the session's helpers take optional arguments
set -u
# shellcheck source-path=SCRIPTDIR source=wine-session.sh
source "$(dirname "$0")/wine-session.sh"
build_dir=$(cd "${1:-$source_dir/build-win}" && pwd) || exit 2
cli=$build_dir/cli/quorvel-cli.exe
sim=$build_dir/sim/quorvel-sim.exe
register=$build_dir/tests/win32/register-interface.exe
app=$build_dir/app/quorvel.exe
require_built first "$cli" "$sim" "$register"
dialog=1
if [ ! -f "$app" ] || [ ! -f "$build_dir/tests/win32/dialog-probe.exe" ]; then
  echo "SKIP the dialog's checks: $build_dir has no quorvel.exe (built without the GUI)" >&2
  dialog=0
fi
require_tools Xvfb xdotool

wine_prefix "$build_dir/wine-prefix-setupapi"

serial=WINE1
own_serials=(WINE1 WINE2)
register_pid=
sim_pid=
watch_pid=
declare -A own_register_pid=() own_sim_pid=()
stop_programs() {
  stop "$watch_pid"
  stop "$sim_pid"
  stop "$register_pid"
  for own in "${own_serials[@]}"; do
    stop "${own_sim_pid[$own]:-}"
    stop "${own_register_pid[$own]:-}"
  done
  # A registration left by a killed run goes too.
  for own in "${own_serials[@]}"; do
    timeout 60 wine "$register" --remove "$own" >/dev/null 2>&1
  done
}
start_session
# A display nobody else uses, and this prefix's Wine server started afresh
# from here, so its desktop process draws there.
start_display
restart_wine_server

# trace_has LINES: the trace lines ($err) hold LINES (one per line, "@~@ : "
# prefixes added here) one right after the other.
trace_has() {
  local wanted
  wanted=$(sed 's/^/@~@ : /' <<<"$1")
  [[ $'\n'$err$'\n' == *$'\n'"$wanted"$'\n'* ]]
}
lacks() { ! grep -qxF -- "$1" <<<"$2"; }           # lacks LINE TEXT
lacks_anywhere() { ! grep -qF -- "$1" <<<"$2"; }  # lacks_anywhere STRING TEXT
# start_device ARGS...: quorvel-sim.exe serving \\.\pipe\PIPE01.
start_device() {
  stop "$sim_pid"
  sim_pid=
  wine "$sim" '\\.\pipe\quorvel-setupapi-'$$ --pipe-name PIPE01 "$@" \
    </dev/null >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  if await_ready "$work/sim.out" "$sim_pid"; then return 0; fi
  cat "$work/sim.out" "$work/sim.err" >&2
  return 1
}

data=$work/data.bin
head -c 1500000 /dev/urandom >"$data"
head -c 1048576 "$data" >"$work/block.bin"
cat "$work/block.bin" "$work/block.bin" "$work/block.bin" >"$work/three-blocks.bin"
# A write as the device takes it: the request, then the read that checks it.
printf '\033DPW00011E00\033DPR' >"$work/write-request.bin"
printf '\033DPR' >"$work/read-request.bin"

# --- before: Wine's SetupAPI lists no device --------------------------------
timeout 60 wine "$register" --remove "$serial" >/dev/null 2>&1
run read
expect "before registering: read finds no device" 1
check "before registering: the user is told" grep -q '^USB not connected\.' <<<"$err"

# --- the registration ----------------------------------------------------------
wine "$register" "$serial" </dev/null >"$work/register.out" 2>"$work/register.err" &
register_pid=$!
if ! await_ready "$work/register.out" "$register_pid"; then
  fail "register-interface.exe registered the interface"
  cat "$work/register.out" "$work/register.err" >&2
  exit 1
fi
path=$(sed -n 's/^path \(.*\)$/\1/p' "$work/register.out" | tr -d '\r')
pass "register-interface.exe registered $path"
want_path='\\?\usb#vid_0525&pid_a701#'$serial'#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}'
check "the interface path is the one Windows gives such a device" \
  test "${path,,}" = "${want_path,,}"

if ! start_device --record "$(winpath "$work/device.rec")"; then
  fail "quorvel-sim.exe serves \\\\.\\pipe\\PIPE01"
  exit 1
fi
pass "quorvel-sim.exe serves \\\\.\\pipe\\PIPE01"

# --- the command line, found and driven through SetupAPI and CreateFileA --------
run list
expect "list succeeds" 0
check "list marks the registered interface as the one taken" \
  grep -qiF "$path" <<<"$(grep '^\*' <<<"$out")"

run --trace write 1 30
expect "write 1 30 succeeds" 0
check "the transfer opened <interface path>\\PIPE01" \
  grep -qixF "@~@ : pipeName=$path\\PIPE01" <<<"$err"
check "the device received the write request and the checking read" \
  cmp -s "$work/device.rec" "$work/write-request.bin"

run read
expect "a later read gets the written interval" 0 "1 30 0"

rm -f "$work/device.rec"
start_device --record "$(winpath "$work/device.rec")" --interval 1:30:0 || fail "quorvel-sim.exe restarts"
run send "$(winpath "$data")" --repeat 3
expect "send FILE --repeat 3 succeeds" 0
check "the device received the file's first MiB three times" \
  cmp -s "$work/device.rec" "$work/three-blocks.bin"

# --- the dialog's Read ----------------------------------------------------------
if [ $dialog -eq 1 ]; then
  WINEDEBUG=-all,+debugstr wine "$app" >"$work/app.out" 2>"$work/app.trace" &
  app_pid=$!
  if ! await_window "$app_pid"; then
    fail "the dialog opened"
    cat "$work/app.trace" >&2
  else
    pass "the dialog opened"
    # Wine shows each OutputDebugStringA text escaped, a backslash as two.
    app_trace() { debug_strings "$work/app.trace" | sed 's/\\\\/\\/g'; }
    # shellcheck disable=SC2046
    xdotool mousemove --sync $(probe center 1003) click 1
    read_done=0
    for _ in $(seq 300); do
      app_trace | grep -qxF '@~@ : Leave Quorvel_Thread(read)' && { read_done=1; break; }
      sleep 0.1
    done
    check "the dialog's Read ran to its end" test $read_done -eq 1
    probe wait-idle 30000 >/dev/null
    texts=$(probe texts)
    check "the dialog's Read shows the device's interval (got \"$texts\")" \
      test "$texts" = "1|30|0||1|"
    check "the dialog's Read went through the registered interface" \
      grep -qixF "@~@ : pipeName=$path\\PIPE01" <<<"$(app_trace)"
    xdotool key alt+F4
    await_end "$app_pid"
    kill "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
    app_pid=
  fi
fi

# --- a pending write: the device's pipe holds 1 byte ------------------------------
start_device --pipe-buffer 1 --read-pause 200 --record "$(winpath "$work/pending.rec")" ||
  fail "quorvel-sim.exe restarts with a 1-byte pipe"
run --trace --no-verify write 2 15
expect "a pending write drained within the wait succeeds" 0
pending_line=$(grep -m1 '^@~@ : WriteFile() Error : ' <<<"$err")
check "the write went pending: \"$pending_line\"" \
  grep -qE '^@~@ : WriteFile\(\) Error : BytesWrite=0,GetLastError\(\)=.+ !!!$' <<<"$pending_line"
check "then completed through GetOverlappedResult and reported OK" \
  trace_has "${pending_line#@~@ : }
GetOverlappedResult(), BytesWrite=12
write_usb OK"
printf '\033DPW00020F00' >"$work/second-request.bin"
check "the device took the 12 bytes" cmp -s "$work/pending.rec" "$work/second-request.bin"

start_device --pipe-buffer 1 --read-pause 5000 || fail "quorvel-sim.exe restarts with a slow reader"
run --trace write 3 0
expect "a pending write not drained within 1000 ms fails" 1
check "its wait timed out, then the failure" trace_has "write : not WAIT_OBJECT_0
1-write_usb USB Error !!!"
check "the write is never reported OK" lacks '@~@ : write_usb OK' "$err"
check "the pipe was closed after the failure" grep -qxF '@~@ : close_usb()' <<<"$err"

# --- after: the registration removed, no device again ------------------------------
stop "$sim_pid"
sim_pid=
stop "$register_pid"
register_pid=
check "register-interface.exe removed the registration" grep -q '^removed' "$work/register.out"
run read
expect "after removing: read finds no device" 1
check "after removing: the user is told" grep -q '^USB not connected\.' <<<"$err"
run list
check "after removing: list shows no device" lacks_anywhere 'vid_0525&pid_a701' "${out,,}"

# --- two devices, each with pipes of its own ---------------------------------------
# A reference string gives each registration pipes of its own (a link of its
# own cannot under Wine; register_interface.cpp says why): "<path>" opens
# \\.\pipe\quorvel-SERIAL, "<path>\PIPE01" \\.\pipe\quorvel-SERIAL\PIPE01, which
# that device's quorvel-sim.exe serves. Wine gives the paths, and so the
# serials, in lower case.
declare -A interval=([wine1]="1 2 3" [wine2]="4 5 6")
# serve_own SERIAL ARGS...: quorvel-sim.exe serving SERIAL's pipe, recording
# what it takes in $work/SERIAL.rec.
serve_own() {
  local own=$1
  shift
  wine "$sim" "quorvel-setupapi-$$-$own" --pipe-name "quorvel-$own\\PIPE01" \
    --record "$(winpath "$work/$own.rec")" "$@" \
    </dev/null >"$work/sim-$own.out" 2>"$work/sim-$own.err" &
  own_sim_pid[$own]=$!
  if await_ready "$work/sim-$own.out" "${own_sim_pid[$own]}"; then return 0; fi
  cat "$work/sim-$own.out" "$work/sim-$own.err" >&2
  return 1
}
# register_own SERIAL: SERIAL's interface, with the reference string quorvel-SERIAL.
register_own() {
  local own=$1
  wine "$register" "$own" --reference "quorvel-$own" \
    </dev/null >"$work/register-$own.out" 2>"$work/register-$own.err" &
  own_register_pid[$own]=$!
  if await_ready "$work/register-$own.out" "${own_register_pid[$own]}"; then return 0; fi
  cat "$work/register-$own.out" "$work/register-$own.err" >&2
  return 1
}
# Each of the watch's looks lists the printer interfaces: one
# SetupDiGetClassDevs in Wine's trace.
looks() { grep -c ':SetupDiGetClassDevsExW ' "$work/watch.err"; }

if ! serve_own WINE1 --interval 1:2:3 || ! register_own WINE1; then
  fail "WINE1 registered with pipes of its own and served"
  exit 1
fi
pass "WINE1 registered with pipes of its own and served"
check "its path ends in its reference string" \
  grep -qix 'path \\\\?\\usb#vid_0525&pid_a701#wine1#{[-0-9a-f]*}\\quorvel-wine1' \
  <(tr -d '\r' <"$work/register-WINE1.out")

# No QUORVEL_DEVICE_ROOT: the system's own devices, where the watch asks for
# the system's notifications.
WINEDEBUG=-all,+setupapi wine "$cli" watch read </dev/null >"$work/watch.out" 2>"$work/watch.err" &
watch_pid=$!
for _ in $(seq 300); do
  [ "$(looks)" -ge 2 ] && break
  sleep 0.1
done
check "watch: took the devices there at its start" test "$(looks)" -ge 2
looks_before=$(looks)
sleep 3
idle_looks=$(($(looks) - looks_before))
check "watch: idle, it looks once a second, Wine lacking CM_Register_Notification ($idle_looks in 3 s)" \
  test "$idle_looks" -ge 2 -a "$idle_looks" -le 4

# Served before it is listed, so the watch's read finds it ready.
if ! serve_own WINE2 --interval 4:5:6 || ! register_own WINE2; then
  fail "WINE2 registered with pipes of its own and served"
  exit 1
fi
pass "WINE2 registered with pipes of its own and served"
for _ in $(seq 200); do
  grep -qi '^wine2 ' "$work/watch.out" && break
  sleep 0.1
done
sleep 2  # two more looks: a second read of WINE2 would show by then
kill -INT "$watch_pid" 2>/dev/null
watch_status=
if await_end "$watch_pid"; then
  wait "$watch_pid"
  watch_status=$?
else
  stop "$watch_pid"
fi
watch_pid=
watch_out=$(tr -d '\r' <"$work/watch.out")
check "watch: read WINE2 once when it came, left WINE1 alone (\"$watch_out\")" \
  test "${watch_out,,}" = "wine2 4 5 6"
check "watch: Ctrl+C ended it within 10 s, exit 0 (exit ${watch_status:-none})" \
  test "$watch_status" = 0

run list
expect "two devices: list succeeds" 0
listed=$(awk '$1 == "*" { print $2; next } { print $1 }' <<<"$out")
check "two devices: list shows both (\"$(tr '\n' ' ' <<<"$listed")\")" \
  test "$(sort <<<"${listed,,}" | tr '\n' ' ')" = "wine1 wine2 "
# in_list_order [--interval]: a line for each listed device, its serial (and
# its interval).
in_list_order() {
  local own
  for own in $listed; do
    if [ "${1:-}" = --interval ]; then echo "$own ${interval[${own,,}]}"; else echo "$own"; fi
  done
}

run --device all read
expect "--device all read: each device's interval, in list order" 0 "$(in_list_order --interval)"
printf '\033DPW00070809\033DPR' >"$work/all-write.bin"
run --device all write 7 8 9
expect "--device all write 7 8 9: each device's serial, in list order" 0 "$(in_list_order)"
# WINE2 had the watch's read first.
cat "$work/read-request.bin" "$work/all-write.bin" >"$work/WINE1.expected"
cat "$work/read-request.bin" "$work/read-request.bin" "$work/all-write.bin" >"$work/WINE2.expected"
for own in "${own_serials[@]}"; do
  check "--device all write: $own took its reads, the write and its check, nothing else" \
    cmp -s "$work/$own.rec" "$work/$own.expected"
done
interval=([wine1]="7 8 9" [wine2]="7 8 9")
run --device all read
expect "--device all read: each device kept the written interval" 0 "$(in_list_order --interval)"

stop "${own_sim_pid[WINE2]}"
own_sim_pid[WINE2]=
run --device all read
expect "WINE2 not served: --device all read fails" 1
check "WINE2 not served: WINE1's line is still there" grep -qix 'wine1 7 8 9' <<<"$out"
check "WINE2 not served: WINE2's line says why (\"$(grep -i '^wine2' <<<"$out")\")" \
  grep -qiE '^wine2 [A-Z]' <<<"$(grep -vix 'wine2 7 8 9' <<<"$out")"
check "WINE2 not served: the lines in list order" \
  test "$(cut -d' ' -f1 <<<"$out")" = "$listed"
check "WINE2 not served: the last line on stderr counts the failure" \
  test "$(tail -n1 <<<"$err")" = "1 of 2 devices failed."

stop "${own_sim_pid[WINE1]}"
own_sim_pid[WINE1]=
for own in "${own_serials[@]}"; do
  stop "${own_register_pid[$own]}"
  own_register_pid[$own]=
  check "$own's registration removed" grep -q '^removed' "$work/register-$own.out"
done
run list
check "after removing both: list shows no device" lacks_anywhere 'vid_0525&pid_a701' "${out,,}"

finish
