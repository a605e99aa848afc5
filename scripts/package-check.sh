#!/usr/bin/env bash
# Builds the Debian package from debian/ and tries it as a user would: checks
# it with lintian, desktop-file-validate and appstreamcli, installs it with
# apt on this machine, runs the installed programs (quorvel-cli --simulate
# read; the dialog on Qt's offscreen platform), reads `man quorvel-cli`,
# removes it and checks nothing is left. Any failing step fails the run.
#
# usage: scripts/package-check.sh [OUTDIR]   (default: build-deb)
# The package is built from a copy of the working tree in OUTDIR/src, so the
# tree itself gets no debian/ build leftovers. Needs root or sudo for apt.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-deb}
mkdir -p "$out"
out=$(cd "$out" && pwd)
jobs=${JOBS:-2}

step() { printf '\n--- %s\n' "$*"; }
fail() {
  printf 'package-check: FAILED: %s\n' "$*" >&2
  exit 1
}
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
apt_get() { "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q "$@"; }

version=$(sed -n 's/^project(quorvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no project(VERSION) in CMakeLists.txt"
changelog_version=$(dpkg-parsechangelog -S Version)
[ "$changelog_version" = "$version" ] ||
  fail "debian/changelog is at $changelog_version, the project at $version"

step "Building the package $version"
rm -rf "$out/src" "$out"/quorvel_* "$out"/quorvel-dbgsym_*
mkdir -p "$out/src"
# The files git knows or would pick up, as they are in the working tree.
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$out/src"
(cd "$out/src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -b -us -uc) \
  >"$out/build.log" 2>&1 || {
  tail -40 "$out/build.log"
  fail "dpkg-buildpackage (log: $out/build.log)"
}
deb=$(ls "$out"/quorvel_"$version"_*.deb)
echo "$deb"
dpkg-deb --info "$deb" | sed -n 's/^ \(Depends\|Installed-Size\):/  \1:/p'

step "lintian"
# Warnings fail too: each one accepted is overridden in
# debian/quorvel.lintian-overrides with its reason.
lintian --fail-on error,warning --display-info --info "$out"/quorvel_"$version"_*.changes ||
  fail "lintian"

step "desktop-file-validate and appstreamcli validate"
unpacked="$out/unpacked"
rm -rf "$unpacked"
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/org.quorvel.Quorvel.desktop" ||
  fail "desktop-file-validate"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/org.quorvel.Quorvel.metainfo.xml" ||
  fail "appstreamcli validate"

step "Installing with apt-get install ./$(basename "$deb")"
if dpkg-query -W -f='${db:Status-Status}' quorvel 2>/dev/null | grep -q installed; then
  apt_get purge quorvel >/dev/null
fi
(cd "$out" && apt_get install "./$(basename "$deb")") || fail "apt-get install"
mapfile -t installed < <(dpkg-query -L quorvel | while read -r p; do [ -d "$p" ] || echo "$p"; done)
printf '  %s\n' "${installed[@]}"

step "The installed programs"
for program in quorvel quorvel-cli quorvel-sim; do
  [ "$(command -v "$program")" = "/usr/bin/$program" ] || fail "$program is not /usr/bin/$program"
done
for program in quorvel quorvel-cli quorvel-sim; do
  said=$(QT_QPA_PLATFORM=offscreen timeout 20 "$program" --version) || fail "$program --version"
  [ "$(head -n1 <<<"$said")" = "$program $version" ] || fail "$program --version said \"$said\""
  grep -qx 'Released under the MIT licence, with no warranty.' <<<"$said" ||
    fail "$program --version names no licence: \"$said\""
done
reply=$(cd / && quorvel-cli --simulate read) || fail "quorvel-cli --simulate read"
[ "$reply" = "0 0 0" ] || fail "quorvel-cli --simulate read printed \"$reply\""
echo "quorvel-cli --simulate read: $reply"
reply=$(cd / && quorvel-cli --simulate --interval 5:6:7 read) || fail "read of 5:6:7"
[ "$reply" = "5 6 7" ] || fail "quorvel-cli --simulate --interval 5:6:7 read printed \"$reply\""

# The dialog on the offscreen platform: it must still be running, with the
# platform plugin and the widgets loaded, after a few seconds, and end when
# this script closes it.
log=$(mktemp)
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$(mktemp -d) quorvel --simulate 2>"$log" &
pid=$!
sleep 3
if ! kill -0 "$pid" 2>/dev/null; then
  cat "$log"
  fail "quorvel --simulate ended by itself"
fi
grep -q 'libqoffscreen' "/proc/$pid/maps" || fail "quorvel did not load the offscreen platform"
grep -q 'libQt6Widgets' "/proc/$pid/maps" || fail "quorvel did not load Qt widgets"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 143 ] || fail "quorvel --simulate ended with $status on SIGTERM"
if grep -Eiq 'error|could not|fail' "$log"; then
  cat "$log"
  fail "quorvel --simulate complained"
fi
rm -f "$log"
echo "quorvel --simulate ran on the offscreen platform and was closed"

step "Desktop entry, icon, man pages, completion, udev rule"
icon_found=0
for size in 16 24 32 48 256; do
  [ -f "/usr/share/icons/hicolor/${size}x${size}/apps/quorvel.png" ] && icon_found=1
done
[ "$icon_found" = 1 ] || fail "no quorvel icon in the hicolor theme"
grep -qx 'Icon=quorvel' /usr/share/applications/org.quorvel.Quorvel.desktop ||
  fail "the desktop entry names no quorvel icon"
grep -qx 'Exec=quorvel' /usr/share/applications/org.quorvel.Quorvel.desktop ||
  fail "the desktop entry does not start quorvel"
for page in quorvel quorvel-cli quorvel-sim; do
  man -w "$page" | grep -q "^/usr/share/man/man1/$page.1.gz$" || fail "man -w $page"
done
text=$(MANWIDTH=80 man quorvel-cli 2>&1 | tr -s ' ') || fail "man quorvel-cli"
grep -q 'quorvel-cli - read and set' <<<"$text" || fail "man quorvel-cli shows no NAME line"
grep -q 'EXIT STATUS' <<<"$text" || fail "man quorvel-cli shows no EXIT STATUS"
echo "man quorvel-cli renders ($(wc -l <<<"$text") lines)"
completed=$(bash -c '
  source /usr/share/bash-completion/bash_completion
  source /usr/share/bash-completion/completions/quorvel-cli
  COMP_WORDS=(quorvel-cli --trace re); COMP_CWORD=2; COMP_LINE="quorvel-cli --trace re"
  COMP_POINT=${#COMP_LINE}; _quorvel_cli; echo "${COMPREPLY[*]}"')
[ "$completed" = read ] || fail "completion of \"quorvel-cli --trace re\" gave \"$completed\""
rule=$(dpkg-query -L quorvel | grep '/udev/rules.d/70-quorvel.rules$') || fail "no udev rule"
grep -q 'SUBSYSTEM=="usbmisc".*ATTRS{idVendor}=="0525".*ATTRS{idProduct}=="a701".*TAG+="uaccess"' \
  "$rule" || fail "the udev rule does not tag the device's node uaccess"
grep -q 'SUBSYSTEM=="usb".*ENV{DEVTYPE}=="usb_device".*ATTR{idVendor}=="0525".*TAG+="uaccess"' \
  "$rule" || fail "the udev rule does not tag the device's raw USB node uaccess"
# quorvel-watch.service runs in group lp.
grep -q 'SUBSYSTEM=="usbmisc".*ATTRS{idVendor}=="0525".*GROUP="lp"' "$rule" ||
  fail "the udev rule does not give the device's node to group lp"
grep -q 'SUBSYSTEM=="usb".*ATTR{idVendor}=="0525".*GROUP="lp"' "$rule" ||
  fail "the udev rule does not give the device's raw USB node to group lp"
# Debian's CUPS usb backend reads every file in this folder.
grep -qx '0x0525 0xa701 blacklist' /usr/share/cups/usb/quorvel ||
  fail "no CUPS usb quirk that keeps CUPS off the device"

step "Removing with apt-get remove"
apt_get remove quorvel >/dev/null || fail "apt-get remove"
left=()
for f in "${installed[@]}"; do [ -e "$f" ] && left+=("$f"); done
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
state=$(dpkg-query -W -f='${db:Status-Status}' quorvel 2>/dev/null || echo not-installed)
[ "$state" = not-installed ] || fail "after apt-get remove dpkg says the package is $state"
echo "removed; none of its ${#installed[@]} files is left"

printf '\npackage-check: all steps passed\n'
