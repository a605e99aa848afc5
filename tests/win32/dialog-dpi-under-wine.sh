#!/bin/bash
# The "Quorvel (USB)" dialog under Wine at 96, 144 and 192 DPI (LogPixels),
# on a private Xvfb display: at each scale dialog-layout-probe.exe checks that
# the dialog draws itself at that DPI, per-monitor aware, with the client area
# and every control at the template's dialog units converted with the dialog
# font made at that DPI, and every text fitting its control.
#
#   tests/win32/dialog-dpi-under-wine.sh [BUILD_DIR] [--screenshot FILE]
#
# BUILD_DIR defaults to build-win. The prefix is BUILD_DIR/wine-prefix-dpi;
# its Wine server is ended between the scales, as Wine reads LogPixels when
# a session starts. --screenshot saves the window at 192 DPI (200 %).
set -u
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$source_dir/build-win
screenshot=
while [ $# -gt 0 ]; do
  case "$1" in
    --screenshot) screenshot=$2; shift 2 ;;
    *) build_dir=$1; shift ;;
  esac
done
build_dir=$(cd "$build_dir" && pwd) || exit 2
app=$build_dir/app/quorvel.exe
probe=$build_dir/tests/win32/dialog-layout-probe.exe
frame_probe=$build_dir/tests/win32/dialog-probe.exe
for program in "$app" "$probe" "$frame_probe"; do
  [ -f "$program" ] || { echo "missing $program: build $build_dir with the GUI first" >&2; exit 2; }
done
command -v Xvfb >/dev/null || { echo "missing Xvfb (scripts/install-deps.sh windows)" >&2; exit 2; }

export WINEPREFIX=$build_dir/wine-prefix-dpi WINEARCH=win64 WINEDEBUG=-all
unset QUORVEL_DEVICE_ROOT WAYLAND_DISPLAY
"$source_dir/cmake/wine-exec.sh" --prepare "$WINEPREFIX" || exit 1

work=$(mktemp -d) || exit 1
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  wineserver -k 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
DISPLAY=:$(head -n1 "$work/display")
export DISPLAY

failures=0
pass() { echo "ok   $1"; }
fail() {
  echo "FAIL $1" >&2
  failures=$((failures + 1))
}

for dpi in 96 144 192; do
  echo "== $dpi DPI"
  wineserver -k 2>/dev/null
  wineserver -w
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
    >/dev/null 2>&1 || { fail "LogPixels set to $dpi"; continue; }
  wineserver -w
  wine "$app" --simulate >"$work/out" 2>&1 &
  app_pid=$!
  opened=
  for _ in $(seq 300); do
    if timeout 60 wine "$frame_probe" exists >/dev/null 2>&1; then
      opened=1
      break
    fi
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.2
  done
  if [ -z "$opened" ]; then
    fail "the dialog opened at $dpi DPI"
    cat "$work/out" >&2
    continue
  fi
  pass "the dialog opened at $dpi DPI"
  timeout 60 wine "$probe" "$dpi" >"$work/layout" 2>&1
  status=$?
  tr -d '\r' <"$work/layout" >"$work/layout.txt"
  if [ $status -eq 0 ]; then
    pass "the layout at $dpi DPI is the template's"
  else
    fail "the layout at $dpi DPI is the template's"
  fi
  sed 's/^/     /' "$work/layout.txt"
  if [ "$dpi" = 192 ] && [ -n "$screenshot" ]; then
    mkdir -p "$(dirname "$screenshot")"
    read -r left top width height <<<"$(timeout 60 wine "$frame_probe" frame 2>/dev/null | tr -d '\r')"
    if import -window root -crop "${width}x${height}+${left}+${top}" +repage "$screenshot"; then
      pass "screenshot at 200 % saved to $screenshot (${width}x${height})"
    else
      fail "screenshot at 200 % saved to $screenshot"
    fi
  fi
  kill "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
  app_pid=
done

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
