# shellcheck shell=bash
# What the scripts that run the Windows programs under Wine share; sourced,
# never run:
#
#   source "$(dirname "$0")/wine-session.sh"
#
# It sets source_dir and defines, for the script to call in this order:
#   read_arguments ARGS...       [BUILD_DIR] [--screenshot FILE] into
#                                $build_dir and $screenshot (or the script
#                                sets $build_dir itself)
#   require_built HINT FILE...   each FILE exists, or "missing FILE: build
#                                BUILD_DIR HINT" and exit 2
#   require_tools TOOL...        each TOOL is on the PATH, or exit 2
#   wine_prefix [--fresh] DIR    Wine's variables for the prefix DIR, the
#                                caller's device and display variables
#                                dropped; the prefix made and prepared as
#                                cmake/wine-exec.sh does (--fresh: left to the
#                                script, which makes it anew)
#   start_session                a work folder ($work), emptied at exit
#   start_display [SCREEN]       a private Xvfb display as DISPLAY; at exit
#                                the prefix's Wine server is ended with it
#   restart_wine_server          the prefix's Wine server started afresh from
#                                here, so its desktop process draws on DISPLAY
# and the checks' helpers below. At exit the session kills $app_pid (the
# dialog, where one is running), runs the script's stop_programs when it
# defines one, ends the Wine server (with a display) and the display, and
# removes $work. Each check prints one line, "ok   NAME" on standard output
# or "FAIL NAME" on standard error; finish ends the script with 1 when any
# failed.

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=
work=
xvfb_pid=
app_pid=
failures=0

require_built() {  # require_built HINT FILE...
  local hint=$1 file
  shift
  for file in "$@"; do
    [ -f "$file" ] || { echo "missing $file: build $build_dir $hint" >&2; exit 2; }
  done
}

require_tools() {  # require_tools TOOL...
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh windows)" >&2; exit 2; }
  done
}

# read_arguments ARGS...: [BUILD_DIR] [--screenshot FILE] into $build_dir
# (default build-win, made absolute; exit 2 when it is no folder) and
# $screenshot.
# shellcheck disable=SC2034 # $screenshot is the sourcing script's
read_arguments() {
  build_dir=$source_dir/build-win
  screenshot=
  while [ $# -gt 0 ]; do
    case "$1" in
      --screenshot) screenshot=$2; shift 2 ;;
      *) build_dir=$1; shift ;;
    esac
  done
  build_dir=$(cd "$build_dir" && pwd) || exit 2
}

wine_prefix() {  # wine_prefix [--fresh] DIR
  local fresh=0
  if [ "$1" = --fresh ]; then
    fresh=1
    shift
  fi
  export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=-all
  unset DISPLAY WAYLAND_DISPLAY QUORVEL_DEVICE_ROOT QUORVEL_DEVICE
  [ $fresh -eq 1 ] || "$source_dir/cmake/wine-exec.sh" --prepare "$WINEPREFIX" || exit 1
}

start_session() {
  work=$(mktemp -d) || exit 1
  trap end_session EXIT
}

end_session() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  if declare -F stop_programs >/dev/null; then stop_programs; fi
  if [ -n "$xvfb_pid" ]; then
    wineserver -k 2>/dev/null
    kill "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
}

# A display nobody else uses: Xvfb picks a free number and writes it to fd 3.
start_display() {  # start_display [SCREEN]   (default 1024x768x24)
  Xvfb -displayfd 3 -screen 0 "${1:-1024x768x24}" -nolisten tcp 3>"$work/display" \
    2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  DISPLAY=:$(head -n1 "$work/display")
  export DISPLAY
}

# Wine's desktop process takes the display of whoever starts the server.
restart_wine_server() {
  wineserver -k 2>/dev/null
  wineserver -w
}

# --- checks ------------------------------------------------------------------
pass() { echo "ok   $1"; }
fail() {
  echo "FAIL $1" >&2
  failures=$((failures + 1))
}
check() {  # check NAME COMMAND...: passes when COMMAND succeeds
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name"; fi
}
expect_eq() {  # expect_eq NAME GOT WANTED
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1 (got \"$2\", wanted \"$3\")"; fi
}
# finish [LAST_LINE]: exits 1 with a count when any check failed, else prints
# LAST_LINE (default "all checks passed").
finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "${1:-all checks passed}"
}

# --- the command line ------------------------------------------------------------
# run ARGS...: runs $cli (quorvel-cli.exe); $status, $out and $err hold the
# outcome (CRs dropped). Output goes through files: Wine's services may
# outlive the program and hold pipes open.
# shellcheck disable=SC2154 # $cli is the sourcing script's
run() {
  timeout 120 wine "$cli" "$@" >"$work/out" 2>"$work/err"
  status=$?
  out=$(tr -d '\r' <"$work/out")
  err=$(tr -d '\r' <"$work/err")
}
show() { printf '  status %s\n  stdout: %s\n  stderr: %s\n' "$status" "$out" "$err" >&2; }
expect() {  # expect NAME STATUS [STDOUT]: the last run's outcome
  local name=$1 want_status=$2
  if [ "$status" -ne "$want_status" ]; then
    fail "$name (exit $status, wanted $want_status)"
    show
  elif [ $# -ge 3 ] && [ "$out" != "$3" ]; then
    fail "$name (stdout \"$out\", wanted \"$3\")"
    show
  else
    pass "$name"
  fi
}

# Wine maps drive Z: onto the Unix root.
winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }

# The texts of the OutputDebugStringA calls in Wine's +debugstr output (FILE,
# or standard input), as Wine escapes them.
debug_strings() { sed -n 's/^.*OutputDebugStringA "\(.*\)"$/\1/p' "$@"; }

# --- programs in the background ----------------------------------------------------
# await_ready FILE PID: until FILE holds a line "ready" (30 s at most).
await_ready() {
  for _ in $(seq 300); do
    grep -q '^ready' "$1" 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# await_end PID [TENTHS]: until PID has ended (10 s, or TENTHS tenths of a
# second, at most); fails when it is still running.
await_end() {
  for _ in $(seq "${2:-100}"); do
    kill -0 "$1" 2>/dev/null || return 0
    sleep 0.1
  done
  ! kill -0 "$1" 2>/dev/null
}
stop() {  # stop PID: Ctrl+C, as a console program gets it under Wine; killed after 10 s
  [ -n "$1" ] || return 0
  kill -INT "$1" 2>/dev/null
  await_end "$1"
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

# --- the dialog ----------------------------------------------------------------------
# probe ARGS...: dialog-probe.exe, which reads the running dialog from
# outside; its output (CRs dropped) and its exit status.
probe() {
  timeout 60 wine "$build_dir/tests/win32/dialog-probe.exe" "$@" >"$work/probe.out" 2>>"$work/probe.err"
  local status=$?
  tr -d '\r' <"$work/probe.out"
  return $status
}
# await_window [PID]: until a window "Quorvel (USB)" is there (30 s at most,
# or until PID ends).
await_window() {
  for _ in $(seq 300); do
    [ -n "$(xdotool search --name '^Quorvel \(USB\)$' 2>/dev/null | head -n1)" ] && return 0
    [ -z "${1:-}" ] || kill -0 "$1" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
# await_dialog PID TRIES: until dialog-probe.exe finds the dialog, trying
# TRIES times 0.2 s apart, or until PID ends.
await_dialog() {
  for _ in $(seq "$2"); do
    probe exists >/dev/null && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}
# photograph_dialog FILE: saves the dialog's window to FILE; its size in
# $frame_width and $frame_height.
photograph_dialog() {
  local left top
  mkdir -p "$(dirname "$1")"
  read -r left top frame_width frame_height <<<"$(probe frame)"
  import -window root -crop "${frame_width}x${frame_height}+${left}+${top}" +repage "$1"
}
