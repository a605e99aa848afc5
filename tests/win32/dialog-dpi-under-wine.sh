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
# shellcheck disable=SC2119 # the session's helpers take optional arguments
set -u
# shellcheck source-path=SCRIPTDIR source=wine-session.sh
source "$(dirname "$0")/wine-session.sh"
read_arguments "$@"
app=$build_dir/app/quorvel.exe
layout_probe=$build_dir/tests/win32/dialog-layout-probe.exe
require_built "with the GUI first" "$app" "$layout_probe" "$build_dir/tests/win32/dialog-probe.exe"
require_tools Xvfb

wine_prefix "$build_dir/wine-prefix-dpi"
start_session
start_display 1280x1024x24

for dpi in 96 144 192; do
  echo "== $dpi DPI"
  restart_wine_server
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
    >/dev/null 2>&1 || { fail "LogPixels set to $dpi"; continue; }
  wineserver -w
  wine "$app" --simulate >"$work/out" 2>&1 &
  app_pid=$!
  if ! await_dialog "$app_pid" 300; then
    fail "the dialog opened at $dpi DPI"
    cat "$work/out" >&2
    continue
  fi
  pass "the dialog opened at $dpi DPI"
  timeout 60 wine "$layout_probe" "$dpi" >"$work/layout" 2>&1
  status=$?
  tr -d '\r' <"$work/layout" >"$work/layout.txt"
  if [ $status -eq 0 ]; then
    pass "the layout at $dpi DPI is the template's"
  else
    fail "the layout at $dpi DPI is the template's"
  fi
  sed 's/^/     /' "$work/layout.txt"
  if [ "$dpi" = 192 ] && [ -n "$screenshot" ]; then
    if photograph_dialog "$screenshot"; then
      pass "screenshot at 200 % saved to $screenshot (${frame_width}x${frame_height})"
    else
      fail "screenshot at 200 % saved to $screenshot"
    fi
  fi
  kill "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
  app_pid=
done

finish
