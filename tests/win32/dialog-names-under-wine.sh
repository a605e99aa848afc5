#!/bin/bash
# What a screen reader is told about the "Quorvel (USB)" dialog under Wine,
# read through oleacc by dialog-names-probe.exe.
#
#   tests/win32/dialog-names-under-wine.sh [BUILD_DIR]
#
# Windows names an edit after the static text before it in window order,
# which for this template is the wrong label (or none) for the hours,
# minutes and seconds fields; the dialog therefore gives each edit the label
# beside it as a dynamic annotation (IAccPropServices::SetHwndPropStr).
# Wine 8 only stubs that call, so its reader view still shows its own rule.
# Checked here: the names Wine's reader view gives (buttons by their text,
# labels by theirs), and, from Wine's oleacc trace, that the dialog
# annotated each edit window with its label's text. What a reader then
# speaks on Windows needs real Windows.
set -u
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$source_dir/build-win}
build_dir=$(cd "$build_dir" && pwd) || exit 2
app=$build_dir/app/quorvel.exe
probe=$build_dir/tests/win32/dialog-names-probe.exe
frame_probe=$build_dir/tests/win32/dialog-probe.exe
for program in "$app" "$probe" "$frame_probe"; do
  [ -f "$program" ] || { echo "missing $program: build $build_dir with the GUI first" >&2; exit 2; }
done
command -v Xvfb >/dev/null || { echo "missing Xvfb (scripts/install-deps.sh windows)" >&2; exit 2; }

export WINEPREFIX=$build_dir/wine-prefix-names WINEARCH=win64 WINEDEBUG=-all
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

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
DISPLAY=:$(head -n1 "$work/display")
export DISPLAY
# Wine's desktop process belongs to the display its server started on.
wineserver -k 2>/dev/null
wineserver -w

failures=0
pass() { echo "ok   $1"; }
fail() {
  echo "FAIL $1" >&2
  failures=$((failures + 1))
}
expect_eq() {  # expect_eq NAME GOT WANTED
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1 (got \"$2\", wanted \"$3\")"; fi
}

WINEDEBUG=-all,+oleacc wine "$app" --simulate >"$work/out" 2>"$work/trace" &
app_pid=$!
opened=
for _ in $(seq 150); do
  if timeout 60 wine "$frame_probe" exists >/dev/null 2>&1; then
    opened=1
    break
  fi
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.2
done
[ -n "$opened" ] || { fail "the dialog opened"; cat "$work/out" "$work/trace" >&2; exit 1; }
pass "the dialog opened"

timeout 60 wine "$probe" 2>"$work/probe.err" | tr -d '\r' >"$work/names"
echo "     the reader's view under Wine (id|window|role|name):"
sed 's/^/     /' "$work/names"
name_of() { awk -F'|' -v id="$1" '$1 == id { print $4 }' "$work/names"; }
hwnd_of() { awk -F'|' -v id="$1" '$1 == id { print $2 }' "$work/names"; }

# Wine reads buttons by their text and labels by theirs.
for entry in "1003|Read" "1004|Write" "1006|..." "1008|Send Data"; do
  expect_eq "button ${entry%%|*} is read as \"${entry#*|}\"" "$(name_of "${entry%%|*}")" "${entry#*|}"
done
expect_eq "the labels are read in template order" \
  "$(awk -F'|' '$1 == -1 && $3 != "" { printf "%s;", $4 }' "$work/names")" \
  "Hours;Minutes;Seconds;< Set Interval Time >;Path;< Send Data >;Repeat;"

# Each edit annotated with the label beside it: the call names its window.
for entry in "1000|Hours" "1001|Minutes" "1002|Seconds" "1005|Path" "1007|Repeat"; do
  id=${entry%%|*} name=${entry#*|} hwnd=$(hwnd_of "${entry%%|*}")
  # OBJID_CLIENT (-1 as a DWORD), CHILDID_SELF, the name property.
  if [ -n "$hwnd" ] && grep -qiF "SetHwndPropStr ($hwnd 4294967292 0 {608d3df8-8128-4aa7-a428-f55e49267291} L\"$name\")" "$work/trace"; then
    pass "edit $id is annotated with the name \"$name\""
  else
    fail "edit $id is annotated with the name \"$name\" (window $hwnd)"
  fi
done
# And nothing else is.
expect_eq "only the five edits are annotated" "$(grep -c 'SetHwndPropStr' "$work/trace")" 5

if [ $failures -gt 0 ]; then
  grep -i oleacc "$work/trace" | head -40 >&2
  cat "$work/probe.err" >&2
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all checks passed"
