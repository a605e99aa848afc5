#!/bin/bash
# The Windows deliverables as a user gets them, under Wine: the shipped
# programs are stripped and carry their version record and manifest; the MSI
# installs into Program Files\Quorvel with a Start-menu shortcut, the
# installed programs run (the dialog started from its shortcut on an Xvfb
# display), a later version replaces this one, and the uninstall leaves
# nothing behind; the zip holds what the MSI installs.
#
#   tests/win32/installer-under-wine.sh [BUILD_DIR]     (default: build-win)
#
# BUILD_DIR's windows-packages target (built with everything) makes BUILD_DIR/dist.
# A fresh Wine prefix BUILD_DIR/wine-installer-prefix is made for every run,
# so nothing an earlier run or another test installed is mistaken for this
# install. Prints one line per check and exits 1 when any failed.
# shellcheck disable=SC2119 # the session's helpers take optional arguments
set -u
# shellcheck source-path=SCRIPTDIR source=wine-session.sh
source "$(dirname "$0")/wine-session.sh"
build_dir=$(cd "${1:-$source_dir/build-win}" && pwd) || exit 2
version=$(sed -n 's/^#define QUORVEL_VERSION "\(.*\)"$/\1/p' "$build_dir/generated/quorvel_version.h")
[ -n "$version" ] || { echo "no version in $build_dir/generated/quorvel_version.h" >&2; exit 2; }
dist=$build_dir/dist
msi=$dist/quorvel-$version-x64.msi
zip=$dist/quorvel-$version-windows-x64.zip
programs=(quorvel quorvel-cli quorvel-sim)
shipped=(quorvel.exe quorvel-cli.exe quorvel-sim.exe README.txt LICENSE.txt THIRD-PARTY-NOTICES.txt)
require_built "first (wixl installed?)" "$msi" "$zip" "${shipped[@]/#/$dist/Quorvel/}"
objdump=x86_64-w64-mingw32-objdump
windres=x86_64-w64-mingw32-windres
require_tools wixl Xvfb xdotool "$objdump" "$windres" strings

# The prefix is made below, after the display is there.
wine_prefix --fresh "$build_dir/wine-installer-prefix"
start_session
# A display of its own for the dialog, set before the prefix's Wine server
# starts, which keeps it.
start_display

# Output through files, never pipes: Wine's services may inherit the handles
# and outlive the program. Console lines end in CR LF; the CRs are dropped.
wine_run() {
  local out=$1
  shift
  wine "$@" >"$out.raw" 2>"$out.err"
  local status=$?
  tr -d '\r' <"$out.raw" >"$out"
  return $status
}

# --- The shipped programs ------------------------------------------------
for program in "${programs[@]}"; do
  exe=$dist/Quorvel/$program.exe
  debug=$dist/debug/$program.exe.debug
  sections=$("$objdump" -h "$exe")
  check "$program.exe ships without debug sections" \
    bash -c '! grep -q "\.debug_" <<<"$1"' _ "$sections"
  check "$program.exe names its debug file" grep -q '\.gnu_debuglink' <<<"$sections"
  check "$program.exe.debug holds the debug information" \
    bash -c '"$1" -h "$2" | grep -q "\.debug_info"' _ "$objdump" "$debug"
  resources=$work/$program.rc
  "$windres" -i "$exe" -O rc >"$resources" 2>/dev/null
  commas=${version//./, }
  check "$program.exe: version record $version" \
    bash -c 'grep -q "^ FILEVERSION $1$" "$2" && grep -q "^ PRODUCTVERSION $1$" "$2" &&
             grep -q "VALUE \"FileVersion\", \"$3\"" "$2" &&
             grep -q "VALUE \"OriginalFilename\", \"$4.exe\"" "$2"' \
    _ "$commas" "$resources" "$version" "$program"
  check "$program.exe: manifest asking for asInvoker" \
    grep -q 'requestedExecutionLevel level=""asInvoker""' "$resources"
done
# The dialog draws itself at every scale; the console programs draw nothing.
check "quorvel.exe: manifest declaring per-monitor v2 DPI awareness" \
  grep -q '<dpiAwareness[^>]*>PerMonitorV2' "$work/quorvel.rc"

# --- Install -------------------------------------------------------------
rm -rf "$WINEPREFIX"
# No waiting for the Wine server to end: with a display its desktop process
# stays, and msiexec waits for its own work anyway.
WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
installed="$WINEPREFIX/drive_c/Program Files/Quorvel"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# The Start-menu folder: the machine's or, as Wine may take it, the user's.
start_menus=("$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
  "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs")
find_shortcut() {
  local dir
  for dir in "${start_menus[@]}"; do
    [ -f "$dir/Quorvel/Quorvel (USB).lnk" ] && { printf '%s\n' "$dir/Quorvel/Quorvel (USB).lnk"; return 0; }
  done
  return 1
}
# The products registered under the upgrade code's name, with their versions.
registered_versions() {
  wine reg query "$uninstall_key" /s >"$work/uninstall.raw" 2>/dev/null
  tr -d '\r' <"$work/uninstall.raw" | awk '
    /^HKEY_/ { name = ""; ver = "" }
    /DisplayName[ \t]+REG_SZ[ \t]+Quorvel$/ { name = 1 }
    /DisplayVersion[ \t]+REG_SZ/ { ver = $3 }
    name && ver { print ver; name = ""; ver = "" }'
}

check "msiexec /i $(basename "$msi") /qn" wine_run "$work/install" msiexec /i "$(winpath "$msi")" /qn
for f in "${shipped[@]}"; do
  check "installed Program Files\\Quorvel\\$f as shipped" cmp -s "$dist/Quorvel/$f" "$installed/$f"
done
check "the installed licence is MIT's" grep -qx 'MIT License' "$installed/LICENSE.txt"
shortcut=$(find_shortcut)
check "Start-menu shortcut \"Quorvel (USB)\"" test -n "$shortcut"
# A shell link keeps its target's whole path as its local base path, in
# the ANSI code page or in UTF-16.
check "the shortcut starts Program Files\\Quorvel\\quorvel.exe" \
  bash -c '{ strings -a "$1"; strings -a -el "$1"; } |
           grep -qix "C:\\\\Program Files\\\\Quorvel\\\\quorvel.exe"' _ "$shortcut"
check "one product registered, at $version" test "$(registered_versions)" = "$version"
check "Apps & features names the licence" \
  bash -c 'tr -d "\r" <"$1" | grep -q "Comments[[:space:]]*REG_SZ[[:space:]]*Released under the MIT licence"' \
  _ "$work/uninstall.raw"

# --- The installed programs ----------------------------------------------
wine_run "$work/read" "C:\\Program Files\\Quorvel\\quorvel-cli.exe" --simulate read
check "installed quorvel-cli.exe --simulate read prints 0 0 0" test "$(cat "$work/read")" = "0 0 0"
wine_run "$work/read" "C:\\Program Files\\Quorvel\\quorvel-cli.exe" --simulate --interval 1:2:3 read
check "installed quorvel-cli.exe reads 1:2:3 as 1 2 3" test "$(cat "$work/read")" = "1 2 3"
for program in quorvel-cli quorvel-sim; do
  wine_run "$work/version" "C:\\Program Files\\Quorvel\\$program.exe" --version
  check "installed $program.exe --version says $program $version" \
    test "$(head -n1 "$work/version")" = "$program $version"
  check "installed $program.exe --version names the MIT licence" \
    grep -qx 'Released under the MIT licence, with no warranty.' "$work/version"
done

# The dialog, started from its Start-menu shortcut as a user would; no device
# is attached, so it opens and waits. Closed as its title bar would close
# it: taskkill without /f posts WM_CLOSE to its window.
wine start /unix "$shortcut" >"$work/start.out" 2>&1
if await_window; then
  pass "the shortcut opens the dialog \"Quorvel (USB)\""
  wine_run "$work/taskkill" taskkill /im quorvel.exe
  for _ in $(seq 100); do
    xdotool search --name '^Quorvel \(USB\)$' >/dev/null 2>&1 || break
    sleep 0.1
  done
  check "the dialog closes" bash -c '! xdotool search --name "^Quorvel \\(USB\\)$" >/dev/null 2>&1'
else
  fail "the shortcut opens the dialog \"Quorvel (USB)\""
fi

# --- A later version replaces this one ------------------------------------
IFS=. read -r major minor patch _ <<<"$version"
later=$major.$minor.$((patch + 1))
mkdir -p "$work/later"
cp -r "$dist/Quorvel" "$dist/quorvel.ico" "$work/later/"
(cd "$work/later" && wixl -a x64 -D "Version=$later" -D SourceDir=Quorvel -D IconFile=quorvel.ico \
  -o later.msi "$source_dir/packaging/windows/quorvel.wxs") >"$work/wixl.log" 2>&1 ||
  fail "wixl for version $later"
check "msiexec /i of version $later over $version" \
  wine_run "$work/upgrade" msiexec /i "$(winpath "$work/later/later.msi")" /qn
check "after the upgrade one product is registered, at $later" test "$(registered_versions)" = "$later"
check "the upgrade keeps the programs" test -f "$installed/quorvel-cli.exe"

# --- Uninstall ------------------------------------------------------------
check "msiexec /x /qn" wine_run "$work/uninstall" msiexec /x "$(winpath "$work/later/later.msi")" /qn
check "Program Files\\Quorvel is gone" test ! -e "$installed"
check "the Start-menu folder is gone" bash -c '! ls -d "${@/%//Quorvel}" 2>/dev/null | grep -q .' _ \
  "${start_menus[@]}"
check "no product is registered" test -z "$(registered_versions)"

# --- The zip --------------------------------------------------------------
mkdir -p "$work/unzipped"
(cd "$work/unzipped" && cmake -E tar xf "$zip") || fail "unpacking the zip"
listed=$(cd "$work/unzipped" && find . -type f | sort | tr '\n' ' ')
check "the zip holds Quorvel/ with the three programs, README.txt and the licence notices" \
  test "$listed" = "./Quorvel/LICENSE.txt ./Quorvel/README.txt ./Quorvel/THIRD-PARTY-NOTICES.txt ./Quorvel/quorvel-cli.exe ./Quorvel/quorvel-sim.exe ./Quorvel/quorvel.exe "
for f in "${shipped[@]}"; do
  check "zipped $f as shipped" cmp -s "$dist/Quorvel/$f" "$work/unzipped/Quorvel/$f"
done
wine_run "$work/zipread" "$(winpath "$work/unzipped/Quorvel/quorvel-cli.exe")" --simulate read
check "quorvel-cli.exe from the zip reads" test "$(cat "$work/zipread")" = "0 0 0"

finish "all installer checks passed"
