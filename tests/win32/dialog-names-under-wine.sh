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
# shellcheck disable=SC2119 # the session's helpers take optional arguments
set -u
# shellcheck source-path=SCRIPTDIR source=wine-session.sh
source "$(dirname "$0")/wine-session.sh"
build_dir=$(cd "${1:-$source_dir/build-win}" && pwd) || exit 2
app=$build_dir/app/quorvel.exe
names_probe=$build_dir/tests/win32/dialog-names-probe.exe
require_built "with the GUI first" "$app" "$names_probe" "$build_dir/tests/win32/dialog-probe.exe"
require_tools Xvfb

wine_prefix "$build_dir/wine-prefix-names"
start_session
start_display
# Wine's desktop process belongs to the display its server started on.
restart_wine_server

WINEDEBUG=-all,+oleacc wine "$app" --simulate >"$work/out" 2>"$work/trace" &
app_pid=$!
await_dialog "$app_pid" 150 || { fail "the dialog opened"; cat "$work/out" "$work/trace" >&2; exit 1; }
pass "the dialog opened"

timeout 60 wine "$names_probe" 2>"$work/probe.err" | tr -d '\r' >"$work/names"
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
fi
finish
