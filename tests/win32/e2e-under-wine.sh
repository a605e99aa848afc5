#!/bin/bash
# Whole Windows programs under Wine: quorvel-cli.exe against its built-in
# simulated device, against quorvel-sim.exe in another process, and against
# Wine's real SetupAPI, which has no device at all.
#
#   tests/win32/e2e-under-wine.sh [BUILD_DIR]     (default: build-win)
#
# Uses the Wine prefix BUILD_DIR/wine-prefix (made and prepared as
# cmake/wine-exec.sh does when missing). Prints one line per check and exits
# 1 when any failed. Wine's console output ends its lines in CR LF; the CRs
# are dropped before comparing.
# shellcheck disable=SC2119 # the session's helpers take optional arguments
set -u
# shellcheck source-path=SCRIPTDIR source=wine-session.sh
source "$(dirname "$0")/wine-session.sh"
build_dir=$(cd "${1:-$source_dir/build-win}" && pwd) || exit 2
cli=$build_dir/cli/quorvel-cli.exe
sim=$build_dir/sim/quorvel-sim.exe
require_built first "$cli" "$sim"

wine_prefix "${WINEPREFIX:-$build_dir/wine-prefix}"
start_session
sim_pid=
stop_programs() { [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; }

data=$work/data.bin
head -c 1500000 /dev/urandom >"$data"
head -c 1048576 "$data" >"$work/block.bin"
cat "$work/block.bin" "$work/block.bin" "$work/block.bin" >"$work/three-blocks.bin"
# A write as the device takes it: the request, then the read that checks it.
printf '\033DPW00011E00\033DPR' >"$work/write-request.bin"

# --- the built-in simulated device: one device per process ---------------
run --simulate --interval 1:30:0 read
expect "built-in device: read prints the interval" 0 "1 30 0"

run --simulate --record "$(winpath "$work/write.rec")" write 1 30
expect "built-in device: write 1 30 succeeds" 0
check "built-in device: the device received the write request and the checking read" \
  cmp -s "$work/write.rec" "$work/write-request.bin"

run --simulate --record "$(winpath "$work/send.rec")" send "$(winpath "$data")" --repeat 3
expect "built-in device: send FILE --repeat 3 succeeds" 0
check "built-in device: the device received the file's first MiB three times" \
  cmp -s "$work/send.rec" "$work/three-blocks.bin"

run --simulate --vanish-after 1000 send "$(winpath "$data")" --repeat 3
expect "built-in device: a device vanishing mid-send fails the send" 1
check "built-in device: the vanished device is reported as unplugged" \
  grep -qx 'Device unplugged during the transfer\.' <<<"$err"

# Each cause with its own first words.
run --simulate --reply ZZZZZZZZ read
expect "built-in device: a reply that is not a number fails the read" 1
check "built-in device: the reply is reported as not understood" \
  grep -qx 'Reply not understood: it holds no hexadecimal number\.' <<<"$err"
run --simulate --silent read
expect "built-in device: a silent device fails the read" 1
check "built-in device: the silence is reported as no answer in time" \
  grep -qx 'No answer from the device in time\.' <<<"$err"

run --simulate send "$(winpath "$work/no-such-file")"
expect "built-in device: a missing file is reported" 3
check "built-in device: the missing file is named in the message" \
  grep -qF "$(winpath "$work/no-such-file") can not be opened." <<<"$err"

# --- the station's ledger: LockFileEx, FlushFileBuffers, a wide-named file --
# The ledger sits in a folder named outside the system code page: the
# programs reach it through the wide calls.
ledger_dir="$WINEPREFIX/drive_c/장부"
mkdir -p "$ledger_dir"
ledger='C:\장부\station.jsonl'
rm -f "$ledger_dir/station.jsonl"  # the prefix outlives a run
run --simulate --ledger "$ledger" --station bench --operator wine write 1 30
expect "ledger: a write with a ledger succeeds" 0
run --simulate --ledger "$ledger" send "$(winpath "$data")" --repeat 2
expect "ledger: a send with a ledger succeeds" 0
# Four programs appending at once, each under the file's lock.
ledger_pids=()
for _ in 1 2 3 4; do
  timeout 120 wine "$cli" --simulate --ledger "$ledger" read >/dev/null 2>&1 &
  ledger_pids+=($!)
done
ledger_failed=0
for pid in "${ledger_pids[@]}"; do wait "$pid" || ledger_failed=1; done
check "ledger: four programs appending at once all succeed" test "$ledger_failed" = 0
last_hash=$(tail -n 1 "$ledger_dir/station.jsonl" | tr -d '\n' | sha256sum | cut -d' ' -f1)
run --ledger "$ledger" history --verify
expect "ledger: 12 records, every one whole, the chain holds" 0 \
  "12 records, the chain holds; last record's hash $last_hash"
check "ledger: the send's start record holds the SHA-256 of the bytes loaded (BCrypt)" \
  grep -qF "\"sha256\":\"$(head -c 1048576 "$data" | sha256sum | cut -d' ' -f1)\"" "$ledger_dir/station.jsonl"
run --ledger "$ledger" history
check "ledger: history pairs six actions, each ok" test "$(grep -c '  ok$' <<<"$out")" = 6
check "ledger: the write names its station and operator and verified" \
  grep -q '  bench  wine  QV0001  write  1 30 0, read back 1 30 0, verified  ok$' <<<"$out"
printf '{"time":"2026-12-18T14:03:07.512Z","ev' >>"$ledger_dir/station.jsonl"
run --simulate --ledger "$ledger" read
expect "ledger: a read after a torn line succeeds" 0 "0 0 0"
run --ledger "$ledger" history --verify
expect "ledger: the torn line is reported as torn, the chain holds" 0 \
  "line 13 is torn: a record cut off while it was written, not an edit
14 records, the chain holds; last record's hash $(tail -n 1 "$ledger_dir/station.jsonl" | tr -d '\n' | sha256sum | cut -d' ' -f1)"
run --simulate --ledger 'C:\no\such\folder\l.jsonl' read
expect "ledger: one that cannot be opened stops the command" 3
check "ledger: the message names it" grep -qF 'the ledger C:\no\such\folder\l.jsonl can not be opened' <<<"$err"

# --- several built-in devices, and a device held to a rate -----------------
run --simulate --devices 3 list
expect "built-in devices: --devices 3 lists three" 0
check "built-in devices: QV0001 to QV0003, one line each, in order" \
  test "$(cut -c3-8 <<<"$out" | tr '\n' ' ')" = "QV0001 QV0002 QV0003 "
run --simulate --devices 3 --record "$(winpath "$work/multi.rec")" --device QV0002 write 1 30
expect "built-in devices: --device QV0002 write succeeds" 0
check "built-in devices: QV0002 received the write request" \
  cmp -s "$work/multi.rec.QV0002" "$work/write-request.bin"
check "built-in devices: QV0001 and QV0003 received nothing" \
  test -f "$work/multi.rec.QV0001" -a ! -s "$work/multi.rec.QV0001" -a ! -s "$work/multi.rec.QV0003"
# --- every device at once, stopped mid-send by Ctrl+C, with the user's
# temporary folder named outside the system code page: nothing is left in
# it, and each device's line says how far it got. Wine sets TEMP and TMP
# from the user's environment in the registry, over the Unix ones.
user_temp() {  # user_temp FOLDER: the user's TEMP and TMP for later programs
  local name
  for name in TEMP TMP; do
    wine reg add 'HKCU\Environment' /v "$name" /t REG_SZ /d "$1" /f >/dev/null 2>&1
  done
}
tmp_folder="$WINEPREFIX/drive_c/임시 Ωmega"
mkdir -p "$tmp_folder"
user_temp 'C:\임시 Ωmega'
head -c 100000 "$data" >"$work/small.bin"
run --simulate --devices 2 --device all send "$(winpath "$work/small.bin")" --repeat 2
expect "--device all send: every device sent" 0
check "--device all send: each line says what its device got" \
  test "$(cut -d' ' -f1-6 <<<"$out" | tr '\n' '|')" = \
  "QV0001 sent 2 x 100000 bytes|QV0002 sent 2 x 100000 bytes|"
wine "$cli" --simulate --devices 3 --rate 200000 --device all \
  send "$(winpath "$work/small.bin")" --repeat 50 >"$work/out" 2>"$work/err" &
all_pid=$!
sleep 4
kill -INT "$all_pid"
if await_end "$all_pid"; then
  wait "$all_pid"
  status=$?
  out=$(tr -d '\r' <"$work/out")
  err=$(tr -d '\r' <"$work/err")
  expect "--device all send: Ctrl+C ends it with 130" 130
  check "--device all send: each device cut off says how far it got" \
    test "$(grep -c '^QV000[123] Cancelled after [0-9]* / 50\.$' <<<"$out")" = 3
  check "--device all send: the last line says how many were cut off" \
    test "$(tail -n 1 <<<"$err")" = "Stopped: 3 of 3 devices cut off."
else
  kill "$all_pid" 2>/dev/null
  fail "--device all send: Ctrl+C ends it"
fi
check "--device all send: nothing is left in the temporary folder" \
  test -z "$(ls -A "$tmp_folder")"
user_temp 'C:\users\'"$(id -un)"'\Temp'

run --simulate --devices 65 list
expect "built-in devices: --devices 65 is a usage error" 2
run --simulate --rate 0 list
expect "built-in devices: --rate 0 is a usage error" 2
# A MiB at 500000 bytes a second, less what the pipe's buffer (256 KiB) and
# the device's read in hand hold when the sender is done: at least 1.5 s.
began=$(date +%s%N)
run --simulate --rate 500000 --record "$(winpath "$work/paced.rec")" send "$(winpath "$data")"
took_ms=$((($(date +%s%N) - began) / 1000000))
expect "built-in device: a send at --rate 500000 succeeds" 0
check "built-in device: the paced send took at least 1.5 s (took ${took_ms} ms)" \
  test "$took_ms" -ge 1500
check "built-in device: the paced device received the file's first MiB" \
  cmp -s "$work/paced.rec" "$work/block.bin"

# --- the command line's conventions ----------------------------------------
run --simulate --record "$(winpath "$work/negative.rec")" --no-verify write -- -1 0 0
expect "built-in device: '--' ends the options, -1 is a value" 0
printf '\033DPW00FFFFFF' >"$work/negative-request.bin"
check "built-in device: the device received hours -1 as the codec makes it" \
  cmp -s "$work/negative.rec" "$work/negative-request.bin"
run --simulate send "$(winpath "$data")" --repeat 5000
expect "a --repeat out of range is a usage error" 2
check "the usage error is one line and a pointer to --help" \
  test "$err" = "quorvel-cli: --repeat takes a count from 1 to 1000, not '5000'
Try 'quorvel-cli --help'."
run --simulate send "$(winpath "$work")"
expect "a folder given as the file is refused" 3
check "the folder is named as such" grep -qF "can not be opened. (it is a directory, not a file)" <<<"$err"
run --simulate --device NOSUCH read
expect "a named device that is absent fails" 1
check "the absent named device is its own error" \
  grep -qxF 'No device "NOSUCH" among those connected (quorvel-cli list shows them).' <<<"$err"
run --simulate --serial WINE7 --device wine7 --record "$(winpath "$work/chosen.rec")" write 1 30
expect "a device named by its serial (any case) is used" 0
check "the named device received the request" cmp -s "$work/chosen.rec" "$work/write-request.bin"

# A file name outside the system code page: the manifest makes UTF-8 the
# programs' narrow code page, so the name reaches CreateFileA whole and the
# message names the file as the user wrote it.
printf 'hangul-name' >"$WINEPREFIX/drive_c/데이터.bin"
run --simulate --record "$(winpath "$work/korean.rec")" send 'C:\데이터.bin'
expect "a file named in Korean is sent" 0
check "the device received its bytes" test "$(cat "$work/korean.rec" 2>/dev/null)" = hangul-name
run --simulate send 'C:\없는파일.bin'
expect "a missing file named in Korean is reported" 3
check "the message names it as written" grep -qF 'C:\없는파일.bin can not be opened.' <<<"$err"

run --simulate --zero-length read
expect "built-in device: an option pipes cannot honour is refused" 1
check "built-in device: the refusal says why" grep -q 'not available on Windows' <<<"$err"

# --- no device: Wine's real SetupAPI lists none --------------------------
WINEDEBUG=-all,+debugstr run --trace read
expect "no device: read fails" 1
check "no device: the user is told" grep -q '^USB not connected\.' <<<"$err"
# Wine shows each OutputDebugStringA call as: ...:OutputDebugStringA "TEXT"
# with control characters escaped.
debug_lines=$(debug_strings <<<"$err")
wanted='@~@ : >> GetUsbDeviceFileName()\n
@~@ : ------- ERROR_NO_MORE_ITEMS --------
@~@ : OpenUsbDevice() Fail !!!'
contains_in_order() { [[ $debug_lines == *"$wanted"* ]]; }
check "no device: the search's trace lines reach OutputDebugStringA in order" contains_in_order
check "no device: --trace also writes them to standard error" \
  grep -qxF '@~@ : OpenUsbDevice() Fail !!!' <<<"$err"
if [ $failures -gt 0 ]; then
  printf '  OutputDebugStringA lines:\n%s\n' "$debug_lines" >&2
fi

# --- quorvel-sim.exe in its own process: a write seen by a later read ----
root='\\.\pipe\quorvel-e2e-'$$
wine "$sim" "$root" --serial E2E42 </dev/null >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
if await_ready "$work/sim.out" "$sim_pid"; then
  pass "quorvel-sim.exe: ready"
  export QUORVEL_DEVICE_ROOT=$root
  run write 1 30
  expect "quorvel-sim.exe: write 1 30 succeeds" 0
  run read
  expect "quorvel-sim.exe: a later read gets the written interval" 0 "1 30 0"
  run list
  expect "quorvel-sim.exe: list succeeds" 0
  check "quorvel-sim.exe: list marks the device's interface" \
    grep -qE '^\* E2E42  .+  \\\\\?\\usb#vid_0525&pid_a701#E2E42#\{28d78fad-5a12-11d1-ae5b-0000f803a8c2\}$' <<<"$out"
  QUORVEL_DEVICE=E2E42 run read
  expect "quorvel-sim.exe: QUORVEL_DEVICE names it by its serial" 0 "1 30 0"
  unset QUORVEL_DEVICE_ROOT
  # Ctrl+C reaches a console program under Wine as SIGINT does.
  kill -INT "$sim_pid"
  if ! await_end "$sim_pid"; then
    fail "quorvel-sim.exe: ends on Ctrl+C"
  else
    wait "$sim_pid"
    sim_status=$?
    sim_pid=
    check "quorvel-sim.exe: ends on Ctrl+C with status 0" test "$sim_status" -eq 0
  fi
else
  fail "quorvel-sim.exe: ready"
  cat "$work/sim.out" "$work/sim.err" >&2
fi

finish
