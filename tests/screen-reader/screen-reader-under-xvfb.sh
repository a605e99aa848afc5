#!/bin/bash
# The Qt dialog as a screen reader meets it: quorvel --simulate on a private
# Xvfb display, in a D-Bus session of its own with the AT-SPI accessibility
# bus, read and driven over that bus by read_dialog.py (python3-pyatspi).
#
#   tests/screen-reader/screen-reader-under-xvfb.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build. Exits 77 (ctest: skipped) when Xvfb, D-Bus,
# the AT-SPI bus launcher or pyatspi is missing (scripts/install-deps.sh
# linux installs them).
set -u
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build_dir=$(cd "${1:-$source_dir/build}" && pwd) || exit 2
app=$build_dir/app/quorvel
[ -x "$app" ] || { echo "missing $app: build $build_dir first" >&2; exit 2; }
launcher=/usr/libexec/at-spi-bus-launcher
# Debian's python, which has pyatspi, whatever python3 comes first in PATH.
python=/usr/bin/python3
for need in Xvfb dbus-run-session "$launcher" "$python"; do
  command -v "$need" >/dev/null || { echo "skipped: missing $need" >&2; exit 77; }
done
"$python" -c 'import pyatspi' 2>/dev/null || { echo "skipped: missing python3-pyatspi" >&2; exit 77; }

if [ "${QUORVEL_IN_BUS_SESSION:-}" != 1 ]; then
  work=$(mktemp -d) || exit 1
  xvfb_pid=
  cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
  }
  trap cleanup EXIT
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  head -c 4096 /dev/urandom >"$work/data.bin"
  # A bus of its own: the test neither sees nor disturbs a desktop's readers.
  DISPLAY=:$(head -n1 "$work/display") QUORVEL_IN_BUS_SESSION=1 QUORVEL_DATA_FILE=$work/data.bin \
    dbus-run-session -- "$0" "$build_dir" 2> >(grep -v 'Failed to set fd limit' >&2)
  exit $?
fi

# Inside the session: the accessibility bus, then the dialog on it.
"$launcher" --launch-immediately >/dev/null 2>&1 &
launcher_pid=$!
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  kill "$launcher_pid" 2>/dev/null
}
trap cleanup EXIT
# Qt serves the bus only when a reader is on; this says one is.
QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME='' QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 \
  "$app" --simulate >/dev/null 2>&1 &
app_pid=$!
timeout 120 "$python" "$here/read_dialog.py" quorvel "$QUORVEL_DATA_FILE"
