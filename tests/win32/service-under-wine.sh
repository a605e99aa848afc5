#!/bin/bash
# The station's watch as the Windows service "QuorvelWatch", under Wine's
# service manager: the MSI installs it set to manual, `sc start` runs
# quorvel-cli.exe --service with the command from quorvel-watch.txt beside
# the program, a simulated device attached meanwhile gets its read, and
# `sc stop` ends it within 2 s with the device's line in the Event Log
# (Wine writes ReportEvent's strings to its "eventlog" debug channel). Three
# passes in a row; then the MSI's removal takes the service away.
#
#   tests/win32/service-under-wine.sh [BUILD_DIR]     (default: build-win)
# shellcheck disable=SC2119 # the session's helpers take optional arguments
set -u
# shellcheck source-path=SCRIPTDIR source=wine-session.sh
source "$(dirname "$0")/wine-session.sh"
build_dir=$(cd "${1:-$source_dir/build-win}" && pwd) || exit 2
version=$(sed -n 's/^#define QUORVEL_VERSION "\(.*\)"$/\1/p' "$build_dir/generated/quorvel_version.h")
msi=$build_dir/dist/quorvel-$version-x64.msi
sim=$build_dir/sim/quorvel-sim.exe
require_built "first (wixl installed?)" "$msi" "$sim"
require_tools bc

wine_prefix --fresh "$build_dir/wine-service-prefix"
rm -rf "$WINEPREFIX"
start_session
sim_pid=
stop_programs() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  wineserver -k 2>/dev/null
}

# Wine ends its service manager, and every service with it, when the Wine
# server goes, which it does soon after the last ordinary program ends: the
# server is kept for the whole check. The first program after it starts the
# service manager, whose services inherit its standard error and its
# WINEDEBUG: the Event Log's lines land in $work/wine.err.
WINEDEBUG=-all wineboot -i >/dev/null 2>&1
# The kill only asks: until the old server is gone a new one would not
# start, and the next program's server (started by it, not persistent) would
# take the service manager down a few seconds after that program ends.
WINEDEBUG=-all wineserver -k
WINEDEBUG=-all wineserver -w
WINEDEBUG=-all wineserver -p
WINEDEBUG=fixme-all,+eventlog wine sc query eventlog >/dev/null 2>"$work/wine.err"
export WINEDEBUG=-all
check "msiexec /i installs" wine msiexec /i "$(winpath "$msi")" /qn
service_key='HKLM\System\CurrentControlSet\Services\QuorvelWatch'
config=$(wine reg query "$service_key" 2>/dev/null | tr -d '\r')
check "the service QuorvelWatch is installed" grep -q ImagePath <<<"$config"
check "it starts by hand only (manual)" grep -Eq 'Start +REG_DWORD +0x3$' <<<"$config"
check "it runs quorvel-cli.exe --service" grep -q 'quorvel-cli.exe --service$' <<<"$config"

state() { wine sc query QuorvelWatch 2>/dev/null | tr -d '\r' | sed -n 's/^ *STATE *: *[0-9]* *//p'; }
await_state() {  # await_state STATE [TENTHS]
  for _ in $(seq "${2:-100}"); do
    [ "$(state)" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# The service manager gives a service its own environment: Wine's debug
# channel for the Event Log reaches it through the service's Environment.
wine reg add "$service_key" /v Environment /t REG_MULTI_SZ /d 'WINEDEBUG=fixme-all,+eventlog' /f >/dev/null 2>&1
recorded() {  # recorded FILE: until the device has recorded a byte (10 s at most)
  for _ in $(seq 100); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  return 1
}
absent() { ! wine reg query "$1" >/dev/null 2>&1; }  # absent KEY

folder="$WINEPREFIX/drive_c/Program Files/Quorvel"
printf '# quorvel-watch.txt: the service'"'"'s command\nQUORVEL_DEVICE_ROOT=\\\\.\\pipe\\qv-service\nwatch read\n' \
  >"$folder/quorvel-watch.txt"

for pass in 1 2 3; do
  : >"$work/device.rec"
  before=$(grep -c 'Cancelled\.' "$work/wine.err")
  wine sc start QuorvelWatch >/dev/null 2>&1
  check "pass $pass: sc start: the service runs" await_state RUNNING
  wine "$sim" --silent --record "$(winpath "$work/device.rec")" qv-service >"$work/sim.out" 2>&1 &
  sim_pid=$!
  # The device attached after the start: watch reads it (the request lands).
  check "pass $pass: the device attached meanwhile gets its read" recorded "$work/device.rec"
  started=$(date +%s.%N)
  wine sc stop QuorvelWatch >/dev/null 2>&1
  await_state STOPPED 50
  took=$(echo "$(date +%s.%N) - $started" | bc)
  check "pass $pass: sc stop: stopped within 2 s ($took s)" test "$(echo "$took < 2" | bc)" = 1
  check "pass $pass: the device's line is in the Event Log" \
    test "$(grep -c 'QV[^ ]* Cancelled\.' "$work/wine.err")" -gt "$before"
  kill "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  sim_pid=
done

# Each pass's read is in the station's ledger, its default under
# ProgramData: started, and ended by the stop, the chain whole.
ledger="$WINEPREFIX/drive_c/ProgramData/Quorvel/ledger.jsonl"
check "the ledger is under ProgramData\\Quorvel" test -s "$ledger"
expect_eq "its three reads' start records" "$(grep -c '"event":"start","action":"read"' "$ledger")" 3
expect_eq "and their end records" "$(grep -c '"event":"end","action":"read"' "$ledger")" 3
check "history --verify: the chain holds" \
  wine "$folder/quorvel-cli.exe" --ledger 'C:\ProgramData\Quorvel\ledger.jsonl' history --verify

check "msiexec /x removes the program" wine msiexec /x "$(winpath "$msi")" /qn
check "and the service with it" absent "$service_key"
finish
