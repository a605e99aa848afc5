#!/bin/bash
# The "Quorvel (USB)" dialog (quorvel.exe --simulate) under Wine on a private
# Xvfb display, clicked and typed at with xdotool like a user would, read back
# with dialog-probe.exe (control texts by WM_GETTEXT) and with its trace lines
# (OutputDebugStringA, shown by WINEDEBUG=+debugstr).
#
#   tests/win32/dialog-under-wine.sh [BUILD_DIR] [--screenshot FILE]
#
# BUILD_DIR defaults to build-win. The dialog runs in a Wine prefix of its own
# (BUILD_DIR/wine-prefix-gui, made on first use), whose Wine server is ended
# afterwards: Wine's desktop process belongs to the display it started on.
# --screenshot saves the window after the send (docs/dialog-wine.png).
# shellcheck disable=SC2119 # the session's helpers take optional arguments
set -u
# shellcheck source-path=SCRIPTDIR source=wine-session.sh
source "$(dirname "$0")/wine-session.sh"
read_arguments "$@"
app=$build_dir/app/quorvel.exe
require_built "with the GUI first" "$app" "$build_dir/tests/win32/dialog-probe.exe"
require_tools Xvfb xdotool

wine_prefix "$build_dir/wine-prefix-gui"
start_session
start_display
restart_wine_server

# The trace lines, unescaped from Wine's debug output.
trace() { debug_strings "$work/trace"; }
trace_count() { trace | grep -cxF -- "$1"; }
click() {  # click CONTROL_ID
  local xy
  xy=$(probe center "$1") || { fail "no control $1 to click"; return 1; }
  # shellcheck disable=SC2086
  xdotool mousemove --sync $xy click 1
}
type_into() {  # type_into CONTROL_ID TEXT: replaces the edit's text
  click "$1" || return 1
  xdotool key End shift+Home BackSpace
  xdotool type --delay 20 -- "$2"
}
wait_idle() { probe wait-idle 30000 || fail "the command buttons came back within 30 s"; }
# wait_trace LINE COUNT: until LINE was traced COUNT times (30 s at most).
# Clicks and keys reach the program asynchronously; its trace says when a
# worker has really started or ended.
wait_trace() {
  for _ in $(seq 300); do
    [ "$(trace_count "$1")" -ge "$2" ] && return 0
    sleep 0.1
  done
  fail "\"$1\" traced $2 time(s) within 30 s"
  return 1
}
# expect_path NAME WANTED: the path field comes to hold WANTED (30 s at most).
expect_path() {
  local got
  for _ in $(seq 60); do
    got=$(probe texts | cut -d'|' -f4)
    [ "$got" = "$2" ] && break
    sleep 0.5
  done
  expect_eq "$1" "$got" "$2"
}

head -c 1500000 /dev/urandom >"$work/data.bin"

WINEDEBUG=-all,+debugstr wine "$app" --simulate >"$work/out" 2>"$work/trace" &
app_pid=$!
if ! await_window "$app_pid"; then
  fail "the dialog opened"
  cat "$work/trace" >&2
  exit 1
fi
pass "the dialog opened"

# --- as it starts ---------------------------------------------------------
expect_eq "fields start as 0, 0, 0, no path, 1 and an empty status" "$(probe texts)" "0|0|0||1|"
expect_eq "only the seconds edit is greyed" "$(probe enabled)" "1101111111"
expect_eq "the hours edit has the focus" "$(probe focus)" "1000"
read -r _ _ width height <<<"$(probe frame)"
# 249 x 126 dialog units are 436 x 221 pixels of client area with Wine's
# fonts; the frame adds a few pixels and the title bar.
if [ "$width" -ge 436 ] && [ "$width" -le 450 ] && [ "$height" -ge 221 ] && [ "$height" -le 260 ]; then
  pass "the window is laid out at the template's size (${width}x${height})"
else
  fail "the window is laid out at the template's size (got ${width}x${height})"
fi

# --- Write, then Read shows what was written ------------------------------
type_into 1000 1
type_into 1001 30
click 1004
wait_trace '@~@ : Leave Quorvel_Thread(write)' 1
wait_idle
click 1003
wait_trace '@~@ : Leave Quorvel_Thread(read)' 1
wait_idle
expect_eq "Write then Read shows the written interval" "$(probe texts)" "1|30|0||1|"
expect_eq "one write traced" "$(trace_count '@~@ : Leave Quorvel_Thread(write)')" 1
expect_eq "one read traced" "$(trace_count '@~@ : read_usb OK')" 1

# --- Enter and Escape -----------------------------------------------------
click 1000
xdotool key Tab Tab  # past the minutes edit (the seconds edit is greyed) to Read
expect_eq "Tab reaches the Read button" "$(probe focus)" "1003"
xdotool key Return
xdotool key Escape
sleep 1.5
check_open() { check "$1" probe exists; }
check_open "Enter and Escape leave the dialog open"
expect_eq "Enter on a focused button does not press it" \
  "$(trace_count '@~@ : Enter Quorvel_Thread(read)')" 1
xdotool key space
wait_trace '@~@ : Leave Quorvel_Thread(read)' 2 && pass "Space presses the focused button"
wait_idle
click 1001
xdotool key Escape Return
sleep 1
check_open "Enter and Escape in an edit leave the dialog open"

# --- "..." picks the file -------------------------------------------------
type_into 1005 "kept"
click 1006
expect_eq "the open-file dialog: caption, file types, no read-only box, owner blocked" \
  "$(probe file-dialog 30000)" "Open|All Files (*.*)|read-only hidden|owner disabled"
xdotool key Escape
wait_idle  # the file dialog is gone
expect_path "cancelling the file dialog keeps the path" "kept"
click 1006
probe file-dialog 30000 >/dev/null
# The file name box has the focus; a full path there opens that file.
xdotool type --delay 20 -- "$(winpath "$work/data.bin")"
xdotool key Return
expect_path "the chosen file's full path lands in the path field" "$(winpath "$work/data.bin")"

# --- Send Data ------------------------------------------------------------
type_into 1007 3
click 1008
wait_trace '@~@ : Leave Send_Thread()...' 1
wait_idle
texts=$(probe texts)
expect_eq "Send Data shows its progress as n / n" "${texts##*|}" "3 / 3"
expect_eq "each repetition wrote the whole block" \
  "$(trace_count '@~@ : repeat=3 (1048576/1048576) written')" 3
if [ -n "$screenshot" ]; then
  check "screenshot saved to $screenshot" photograph_dialog "$screenshot"
fi

# --- a file that cannot be opened: the message box -------------------------
missing=$(winpath "$work/missing.bin")
type_into 1005 "$missing"
click 1008
box=$(probe message-box 30000)
expect_eq "the message box: caption, text, warning icon, owner blocked" "$box" \
  "quorvel|$missing can not be opened.|icon|owner disabled"
wait_trace '@~@ : Leave Send_Thread()...' 2
wait_idle

# --- keys during a transfer edit nothing ----------------------------------
# Greying the focused button must not hand the keyboard to an edit, where
# Space would replace the selected hours or add a blank to the path.
data_path=$(winpath "$work/data.bin")
type_into 1005 "$data_path"
type_into 1000 12
type_into 1007 999  # a few seconds of sending
click 1008
xdotool key space space 5 BackSpace
expect_eq "while a send runs the dialog itself holds the focus" "$(probe focus)" dialog
wait_trace '@~@ : Leave Send_Thread()...' 3
wait_idle
expect_eq "keys during a send changed no field" "$(probe texts | cut -d'|' -f1,4,5)" \
  "12|$data_path|999"
expect_eq "the focus is back on Send Data afterwards" "$(probe focus)" 1008
expect_eq "no second send was started" "$(trace_count '@~@ : Leave Send_Thread()...')" 3
click 1008
xdotool key Tab
wait_trace '@~@ : Leave Send_Thread()...' 4
wait_idle
expect_eq "Tab during a send moves on to the hours edit, where the focus stays" \
  "$(probe focus)" 1000

# --- a file name outside the system code page -----------------------------
# The manifest makes UTF-8 the program's narrow code page: a Korean name
# picked in the file dialog reaches CreateFileA whole.
printf '0123456789' >"$WINEPREFIX/drive_c/데이터.bin"
click 1006
probe file-dialog 30000 >/dev/null
xdotool type --delay 200 -- 'C:\데이터.bin'
xdotool key Return
wait_idle
type_into 1007 1
click 1008
wait_trace '@~@ : Leave Send_Thread()...' 5
wait_idle
texts=$(probe texts)
expect_eq "a file named in Korean, picked in the file dialog, is sent" "${texts##*|}" "1 / 1"
expect_eq "its ten bytes were written" "$(trace_count '@~@ : repeat=1 (10/10) written')" 1

# --- closing, also while a send is under way ------------------------------
type_into 1005 "$(winpath "$work/data.bin")"
type_into 1007 1000
click 1008
# Closed once the send is surely under way.
wait_trace '@~@ : repeat=1000 (1048576/1048576) written' 1
xdotool key alt+F4
if await_end "$app_pid" 300; then
  wait "$app_pid"
  status=$?
  app_pid=
  pass "closing during a send stops it and ends the program"
  expect_eq "the program ends with status 0" "$status" 0
  sent=$(trace_count '@~@ : repeat=1000 (1048576/1048576) written')
  if [ "$sent" -lt 1000 ]; then pass "the send stopped early ($sent of 1000)"; else
    fail "the send stopped early (all 1000 went)"; fi
  expect_eq "the stopped send leaves its thread" "$(trace_count '@~@ : Leave Send_Thread()...')" 6
else
  fail "closing during a send stops it and ends the program (still running after 30 s)"
fi

# --- what the program says before any window: in a message box -----------
# A GUI program has no console to print to: help, version, a mistake on the
# command line and a failed start of the built-in device come as a box.
version=$(sed -n 's/^project(quorvel VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
startup_box() {  # startup_box NAME WANTED_STATUS WANTED_BOX_PATTERN ARGS...
  local name=$1 want_status=$2 want_box=$3 box status pid
  shift 3
  wine "$app" "$@" >/dev/null 2>&1 &
  pid=$!
  box=$(probe startup-box 30000)
  wait "$pid"
  status=$?
  # shellcheck disable=SC2053
  if [[ $box == $want_box ]]; then pass "$name: the message box"; else
    fail "$name: the message box (got \"$box\", wanted \"$want_box\")"; fi
  expect_eq "$name: the exit status" "$status" "$want_status"
}
startup_box "--version" 0 \
  "quorvel|quorvel $version/Copyright (c) 2026 Quorvel maintainers/Released under the MIT licence, with no warranty.|icon" \
  --version
startup_box "--help" 0 "quorvel|usage: quorvel [[]--device DEVICE] [[]--simulate*--version*--silent*|icon" --help
startup_box "an unknown option" 2 \
  "quorvel|quorvel: unknown option '--frobnicate'/Try 'quorvel --help'.|icon" --simulate --frobnicate
startup_box "a simulated device that cannot start" 1 \
  "quorvel|quorvel: the simulated device did not start: cannot open Z:\\\\nonexistent\\\\r.bin*|icon" \
  --simulate --record 'Z:\nonexistent\r.bin'

if [ $failures -gt 0 ]; then
  echo "--- trace" >&2
  trace >&2
  cat "$work/probe.err" >&2
fi
finish
