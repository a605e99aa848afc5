#!/usr/bin/env bash
# The real-kernel stage: boots Debian's stock kernel under QEMU (TCG, no KVM
# needed) with a small initramfs, makes a USB printer gadget on the dummy_hcd
# controller pair so the real usblp driver binds it, plays the device on the
# gadget side with quorvel-sim --gadget, and runs quorvel-cli against
# /dev/usb/lp0 (tests/real-kernel/init holds the checks). The guest boots
# once for each way the host can reach the device: through usblp, through
# libusb with usblp not loaded, through libusb with usblp unbound from the
# interface, and over USB/IP (exported and attached again on loopback); a
# fifth boot has three devices on three controllers for the commands on
# many devices and a station's bench (the stop, the plug rule, twins, a
# soak of watch; its figures are printed as "measured: ..." lines). A sixth,
# "systemd", boots a Debian 12 root instead, with systemd as PID 1, the real
# udev daemon and the project's .deb installed, and drives
# quorvel-watch.service as a station's technician would
# (tests/real-kernel/systemd-initrd.sh makes it, systemd.sh checks). Prints
# the guests' checks and one "N passed, N failed" line; exits non-zero on
# any failure or when a guest's result line is missing (QEMU exits 0 even
# when killed).
#
# usage: scripts/real-kernel.sh [--bench]
#   --bench  measure instead: quorvel-cli send against dd, one read against a
#            minimal C program (bench/minimal_read.c), each a ratio in one run,
#            how soon a reply left from an earlier exchange reaches the
#            next opener (bench/stale_probe.c), and the same through libusb
#            with usblp unbound (send against dd into usblp, one read through
#            each, peak memory, bench/stale_probe_libusb.c), and the least
#            one read can cost on each path (bench/minimal_read_raw.c)
# Environment:
#   QUORVEL_SKIP_REAL_KERNEL=1   skip the stage (with a message)
#   REAL_KERNEL_BUILD=DIR        build directory with quorvel-cli and
#                                quorvel-sim (default: build; built if missing)
#   REAL_KERNEL_TIMEOUT=SECONDS  bound on the guest's run (default 300; the
#                                many boot has 3 s more per plug of its soak)
#   REAL_KERNEL_PATHS="usblp nodriver unbound usbip many systemd"  the boots
#                                (default: all)
#   REAL_KERNEL_SOAK_PLUGS=N     plugs in the many boot's soak of watch (default 200)
# Each guest's whole console is left in BUILD/real-kernel-console-PATH.log.
# The kernel package is resolved at run time from linux-image-amd64, fetched
# with apt-get download, unpacked with dpkg-deb (never installed) and cached
# under ${XDG_CACHE_HOME:-$HOME/.cache}/quorvel/kernel/; the systemd boot's
# root beside it (systemd-root/), and its .deb in BUILD/real-kernel-deb/.
set -euo pipefail
cd "$(dirname "$0")/.."

mode="test"
case "${1:-}" in
  "") ;;
  --bench) mode=bench ;;
  *) echo "usage: $0 [--bench]" >&2; exit 2 ;;
esac

skip() {
  echo "real-kernel stage skipped: $*"
  exit 0
}

[ "${QUORVEL_SKIP_REAL_KERNEL:-0}" = 1 ] && skip "QUORVEL_SKIP_REAL_KERNEL=1"
[ "$(uname -m)" = x86_64 ] || skip "the guest is built from this machine's x86-64 programs"

# --- tools --------------------------------------------------------------------
scripts/install-deps.sh kernel || echo "real-kernel: installing QEMU and busybox failed" >&2
command -v qemu-system-x86_64 >/dev/null || skip "no qemu-system-x86_64 (package qemu-system-x86)"
busybox=/bin/busybox
# grep reads the whole list: with -q it could stop early and, under
# pipefail, fail the pipeline through busybox's SIGPIPE.
if ! { [ -x "$busybox" ] && "$busybox" --list 2>/dev/null | grep -x insmod >/dev/null; }; then
  skip "no static busybox with insmod (package busybox-static)"
fi
command -v cpio >/dev/null || skip "no cpio"

# --- the kernel ---------------------------------------------------------------
modules=(usb-common usbcore udc-core dummy_hcd configfs libcomposite usb_f_printer usblp
  usbip-core usbip-host vhci-hcd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/quorvel/kernel
mkdir -p "$cache"
resolve_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }'
}
package=$(resolve_package || true)
if [ -z "$package" ]; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null 2>&1 || true
  package=$(resolve_package || true)
fi
[ -n "$package" ] || skip "cannot resolve linux-image-amd64's image package (apt-cache)"
kdir=$cache/$package
# A cache from before a module joined the list is fetched again.
for m in "${modules[@]}"; do
  [ -f "$kdir/modules/$m.ko" ] || rm -f "$kdir/complete"
done
if [ ! -f "$kdir/complete" ]; then
  echo "real-kernel: fetching $package"
  rm -rf "$kdir" "$cache/download"
  mkdir -p "$cache/download" "$kdir/modules"
  if ! (cd "$cache/download" && apt-get download "$package" >/dev/null 2>&1); then
    rm -rf "$kdir" "$cache/download"
    skip "cannot download $package (apt-get download)"
  fi
  mkdir "$cache/download/x"
  dpkg-deb -x "$cache/download/$package"_*.deb "$cache/download/x"
  cp "$cache/download/x/boot/vmlinuz-"* "$kdir/vmlinuz"
  for m in "${modules[@]}"; do
    found=$(find "$cache/download/x/lib/modules" -name "$m.ko" -print -quit)
    if [ -z "$found" ]; then
      rm -rf "$kdir" "$cache/download"
      skip "$package has no $m.ko"
    fi
    cp "$found" "$kdir/modules/"
  done
  rm -rf "$cache/download"
  touch "$kdir/complete"
fi

# --- our programs -------------------------------------------------------------
build=${REAL_KERNEL_BUILD:-build}
if [ ! -x "$build/cli/quorvel-cli" ] || [ ! -x "$build/sim/quorvel-sim" ]; then
  [ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "${JOBS:-2}" --target quorvel-cli quorvel-sim >/dev/null
fi

# --- the initramfs ------------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-real-kernel.XXXXXX")
qemu_pid=
cleanup() {
  if [ -n "$qemu_pid" ]; then kill "$qemu_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
root=$work/root
mkdir -p "$root"/{bin,sbin,usr/bin,modules,proc,sys,dev,tmp}
cp "$busybox" "$root/bin/busybox"
cp "$kdir"/modules/*.ko "$root/modules/"
programs=("$build/cli/quorvel-cli" "$build/sim/quorvel-sim")
# Debian's own udev tool, to try the package's rule on the guest's real
# sysfs, and the USB/IP tools, to reach the device over the network.
for tool in udevadm usbip usbipd; do
  found=$(PATH=$PATH:/usr/sbin:/sbin command -v "$tool" || true)
  [ -n "$found" ] && programs+=("$found")
done
mkdir -p "$root/lib/udev/rules.d" "$root/etc/udev/rules.d" "$root/run/udev"
cp packaging/linux/70-quorvel.rules "$root/lib/udev/rules.d/"
if [ "$mode" = bench ]; then
  cc -O2 -Wall -Wextra -o "$work/minimal-read" bench/minimal_read.c
  cc -O2 -Wall -Wextra -o "$work/timed" bench/timed.c
  cc -O2 -Wall -Wextra -o "$work/stale-probe" bench/stale_probe.c
  # shellcheck disable=SC2046 # pkg-config's flags are words
  cc -O2 -Wall -Wextra -o "$work/stale-probe-libusb" bench/stale_probe_libusb.c \
    $(pkg-config --cflags --libs libusb-1.0)
  # shellcheck disable=SC2046 # pkg-config's flags are words
  cc -O2 -Wall -Wextra -o "$work/minimal-read-raw" bench/minimal_read_raw.c \
    $(pkg-config --cflags --libs libusb-1.0)
  programs+=("$work/minimal-read" "$work/timed" "$work/stale-probe" "$work/stale-probe-libusb"
    "$work/minimal-read-raw")
  # strace counts and times a Read's steps, where the host has it.
  found=$(command -v strace || true)
  [ -n "$found" ] && programs+=("$found")
  cp tests/real-kernel/bench.sh "$root/bench.sh"
  cp tests/real-kernel/read-steps.sh "$root/read-steps.sh"
fi
# The shared libraries of a program or library at the paths the dynamic
# loader will look for them.
copy_libraries() {
  ldd "$1" | awk '/=> \// { print $3 } /^\t\/[^ ]+ \(/ { print $1 }' | while read -r lib; do
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
}
for p in "${programs[@]}"; do
  cp "$p" "$root/usr/bin/"
  copy_libraries "$p"
done
# quorvel-cli loads libusb, libudev, libcrypto and libsystemd only when a
# path needs them, so ldd does not name them.
for soname in libusb-1.0.so.0 libudev.so.1 libcrypto.so.3 libsystemd.so.0; do
  # awk reads the whole list: leaving early would end ldconfig by SIGPIPE,
  # which pipefail turns into the script's end.
  lib=$(/sbin/ldconfig -p | awk -v n="$soname" '$1 == n && /x86-64/ && !found { print $NF; found = 1 }')
  [ -n "$lib" ] || { echo "real-kernel: no $soname on this machine" >&2; exit 1; }
  mkdir -p "$root$(dirname "$lib")"
  cp -L "$lib" "$root$lib"
  copy_libraries "$lib"
done
cp tests/real-kernel/init "$root/init"
cp tests/real-kernel/many.sh "$root/many.sh"
cp tests/real-kernel/station.sh "$root/station.sh"
chmod 755 "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd"

# --- the boots ----------------------------------------------------------------
# boot PATH [EXTRA KERNEL ARGUMENTS]: one guest; its console, without the
# serial line's CRs, in $work/console-PATH.txt and beside the build. The
# systemd boot has an initramfs of its own, a whole Debian root with systemd
# as /sbin/init, which needs more memory.
boot() {
  local path=$1
  shift
  local initrd=$work/initrd init=/init memory=512
  if [ "$path" = systemd ]; then
    initrd=$work/initrd-systemd init=/sbin/init memory=2048
    set -- systemd.show_status=false "$@"
  fi
  local append="console=ttyS0 rdinit=$init panic=-1 quiet quorvel.path=$path $*"
  local log=$work/console-$path.log
  echo "real-kernel: booting $package under QEMU (TCG), device reached through $path"
  timeout "$((${REAL_KERNEL_TIMEOUT:-300} + ${soak_seconds:-0}))" qemu-system-x86_64 -accel tcg -machine pc -cpu qemu64 \
    -smp 1 -m "$memory" -nographic -no-reboot -nic none -kernel "$kdir/vmlinuz" -initrd "$initrd" \
    -append "$append" </dev/null >"$log" 2>&1 &
  qemu_pid=$!
  wait "$qemu_pid" || true
  qemu_pid=
  tr -d '\r' <"$log" >"$work/console-$path.txt"
  cp "$work/console-$path.txt" "$build/real-kernel-console-$path.log" 2>/dev/null || true
}

if [ "$mode" = bench ]; then
  boot usblp quorvel.bench
  grep -E '^bench: ' "$work/console-usblp.txt" || { tail -n 40 "$work/console-usblp.txt"; exit 1; }
  exit 0
fi

passed=0
failed=0
for path in ${REAL_KERNEL_PATHS:-usblp nodriver unbound usbip many systemd}; do
  if [ "$path" = systemd ]; then
    systemd_begin=$SECONDS
    if ! tests/real-kernel/systemd-initrd.sh "$work/initrd-systemd" "$kdir/modules" "$build"; then
      echo "FAIL: [systemd] a Debian root with systemd and the package, to boot"
      failed=$((failed + 1))
      continue
    fi
  fi
  extra=()
  soak_seconds=0
  if [ "$path" = many ]; then
    # The soak's plugs take about a second each under TCG; room for three.
    extra=("quorvel.soak=${REAL_KERNEL_SOAK_PLUGS:-200}")
    soak_seconds=$((3 * ${REAL_KERNEL_SOAK_PLUGS:-200}))
  fi
  boot "$path" "${extra[@]}"
  txt=$work/console-$path.txt
  grep -E '^(PASS|FAIL|measured): |^    ' "$txt" || true
  result=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$txt" | tail -n 1 || true)
  if [ -z "$result" ]; then
    echo "real-kernel: the guest ($path) printed no result line; its console:"
    tail -n 40 "$txt"
    failed=$((failed + 1))
    continue
  fi
  read -r p _ f _ <<<"$result"
  passed=$((passed + p))
  failed=$((failed + f))
  if [ "$path" = systemd ]; then
    echo "measured: [systemd] the boot with its root and package: $((SECONDS - systemd_begin)) s"
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
