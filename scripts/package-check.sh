#!/usr/bin/env bash
# Builds the Debian package from debian/ and tries it as a user would: checks
# it with lintian, desktop-file-validate and appstreamcli, installs it with
# apt on this machine, runs the installed programs (quorvel-cli --simulate
# read; the dialog on Qt's offscreen platform), reads `man quorvel-cli`,
# tries the completion, checks quorvel-watch.service (systemd-analyze verify,
# left disabled, its command line run as systemd would make it), removes and
# purges it and checks nothing is left. Any failing step fails the run.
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
grep -q 'systemctl enable --now quorvel-watch' <<<"$text" ||
  fail "man quorvel-cli does not say how to enable quorvel-watch.service"
echo "man quorvel-cli renders ($(wc -l <<<"$text") lines)"
# complete LINE: what the installed completion offers for LINE, the cursor
# at its end, in a shell of its own that takes the caller's environment.
complete_line() {
  bash -c '
    source /usr/share/bash-completion/bash_completion
    source /usr/share/bash-completion/completions/quorvel-cli
    read -r -a COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMP_LINE=$1; COMP_POINT=${#1}
    _quorvel_cli; echo "${COMPREPLY[*]}"' complete_line "$1"
}
# expect_completion LINE OFFERED
expect_completion() {
  local completed
  completed=$(complete_line "$1")
  [ "$completed" = "$2" ] || fail "completion of \"$1\" gave \"$completed\", not \"$2\""
}
expect_completion "quorvel-cli --trace re" read
expect_completion "quorvel-cli wa" watch
expect_completion "quorvel-cli --json watch " "read write send"
expect_completion "quorvel-cli watch send --re" --repeat
# --device: all, then the serial and node of each device list shows; of a
# simulated one on the line, its serial only (its node ends with list).
expect_completion "quorvel-cli --simulate --devices 2 --device " "all QV0001 QV0002"
sim_root=$(mktemp -d)
quorvel-sim "$sim_root" --devices 2 >"$sim_root.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q ready "$sim_root.out" && break; sleep 0.1; done
grep -q ready "$sim_root.out" || fail "quorvel-sim $sim_root did not start: $(cat "$sim_root.out")"
QUORVEL_DEVICE_ROOT=$sim_root expect_completion "quorvel-cli --device " \
  "all QV0001 $sim_root/dev/usb/lp0 QV0002 $sim_root/dev/usb/lp1"
QUORVEL_DEVICE_ROOT=$sim_root expect_completion "quorvel-cli --device QV" "QV0001 QV0002"
kill -TERM "$sim_pid"
wait "$sim_pid" || fail "quorvel-sim $sim_root ended badly"
rm -rf "$sim_root" "$sim_root.out"
echo "the completion offers commands, watch's commands and the devices"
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

step "quorvel-watch.service"
unit=$(dpkg-query -L quorvel | grep '/systemd/system/quorvel-watch.service$') ||
  fail "no quorvel-watch.service"
systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
enabled=$(systemctl is-enabled quorvel-watch.service 2>&1 || true)
[ "$enabled" = disabled ] || fail "after install quorvel-watch.service is \"$enabled\", not disabled"
defaults=/etc/default/quorvel-watch
grep -qx "EnvironmentFile=-$defaults" "$unit" || fail "$unit does not read $defaults"
dpkg-query -W -f='${Conffiles}\n' quorvel | grep -q "^ $defaults " || fail "$defaults is no conffile"
if grep -Ev '^[[:space:]]*(#|$)' "$defaults"; then fail "$defaults sets the lines above"; fi
# The service's command line as systemd makes it: the unit's default, then
# the examples in the file, each $VARIABLE split at spaces. It runs with its
# standard output a pipe, as into the journal, and must write each device's
# line as the device is done, then end with 0 on SIGTERM.
QUORVEL_WATCH_COMMAND=$(sed -n 's/^Environment=QUORVEL_WATCH_COMMAND=//p' "$unit")
QUORVEL_WATCH_OPTIONS=$(sed -n 's/^#QUORVEL_WATCH_OPTIONS="\(.*\)"$/\1/p' "$defaults")
[ -n "$QUORVEL_WATCH_OPTIONS" ] || fail "$defaults shows no QUORVEL_WATCH_OPTIONS"
read -r -a exec_start <<<"$(sed -n 's/^ExecStart=//p' "$unit")"
read -r -a watch_options <<<"$QUORVEL_WATCH_OPTIONS"
read -r -a watch_args <<<"$QUORVEL_WATCH_COMMAND"
watch_command=()
for word in "${exec_start[@]}"; do
  case $word in
    "\$QUORVEL_WATCH_OPTIONS") watch_command+=("${watch_options[@]}") ;;
    "\$QUORVEL_WATCH_COMMAND") watch_command+=("${watch_args[@]}") ;;
    *) watch_command+=("$word") ;;
  esac
done
echo "ExecStart: ${watch_command[*]}"
sim_root=$(mktemp -d)
mkfifo "$sim_root.pipe"
cat "$sim_root.pipe" >"$sim_root.lines" &
cat_pid=$!
(cd / && QUORVEL_DEVICE_ROOT=$sim_root exec "${watch_command[@]}") >"$sim_root.pipe" 2>&1 &
watch_pid=$!
# Plugged in once the watch looks: a device there at its start is left alone.
sleep 1
quorvel-sim "$sim_root" --interval 1:2:3 >/dev/null 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -s "$sim_root.lines" ] && break; sleep 0.1; done
kill -0 "$watch_pid" 2>/dev/null || fail "the watch ended: $(cat "$sim_root.lines")"
line=$(cat "$sim_root.lines")
kill -TERM "$watch_pid"
status=0
wait "$watch_pid" || status=$?
kill -TERM "$sim_pid"
wait "$sim_pid" || true
wait "$cat_pid" || true
rm -rf "$sim_root" "$sim_root.pipe" "$sim_root.lines"
[ "$line" = "QV0001 1 2 3" ] || fail "the service's watch wrote \"$line\" while running"
[ "$status" -eq 0 ] || fail "the service's watch ended with $status on SIGTERM"
echo "the service's command wrote \"$line\" through a pipe and ended with 0 on SIGTERM"

step "Removing with apt-get remove, then purge"
mapfile -t conffiles < <(dpkg-query -W -f='${Conffiles}\n' quorvel | awk 'NF { print $1 }')
apt_get remove quorvel >/dev/null || fail "apt-get remove"
left=()
for f in "${installed[@]}"; do
  [ -e "$f" ] && ! printf '%s\n' "${conffiles[@]}" | grep -qx -- "$f" && left+=("$f")
done
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
state=$(dpkg-query -W -f='${db:Status-Status}' quorvel 2>/dev/null || echo not-installed)
[ "$state" = config-files ] || fail "after apt-get remove dpkg says the package is $state"
apt_get purge quorvel >/dev/null || fail "apt-get purge"
left=()
for f in "${installed[@]}"; do [ -e "$f" ] && left+=("$f"); done
[ ${#left[@]} -eq 0 ] || fail "left behind after purge: ${left[*]}"
state=$(dpkg-query -W -f='${db:Status-Status}' quorvel 2>/dev/null || echo not-installed)
[ "$state" = not-installed ] || fail "after apt-get purge dpkg says the package is $state"
echo "removed, its settings (${conffiles[*]}) kept, then purged; none of its ${#installed[@]} files is left"

printf '\npackage-check: all steps passed\n'
