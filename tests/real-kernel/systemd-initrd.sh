#!/usr/bin/env bash
# Makes the initramfs of the real-kernel stage's systemd boot: a small
# Debian 12 root in which systemd is PID 1 and the real udev daemon runs,
# with the project's .deb installed in it by dpkg, as a station has it, and
# the stage's own kernel modules and checks (systemd.sh, run by a unit of
# its own once the system is up).
#
# usage: tests/real-kernel/systemd-initrd.sh OUT KERNEL_MODULES_DIR BUILD_DIR
# Prints what it did on standard error; exits non-zero when it cannot make
# OUT. Needs root or sudo (the root's files are root's; apt runs chrooted).
#
# What is cached, and why (the stage's added time):
# - the .deb, in BUILD_DIR/real-kernel-deb/, keyed by a hash of the source
#   tree's files (but the tests and documents): built by dpkg-buildpackage -b with all cores and without
#   tests, lintian or a -dbgsym package (those are the package stage's), so
#   the binaries under test are the package's own, hardening flags and all;
# - the root, a tar made by mmdebstrap from Debian's packages, under
#   ${XDG_CACHE_HOME:-$HOME/.cache}/quorvel/systemd-root/, keyed by the list
#   of packages it holds: systemd, udev and the .deb's Depends, so apt has
#   nothing to fetch when it installs the .deb.
# Each run then unpacks the root, installs the .deb, adds the checks and
# packs the whole into a gzip'd cpio: about 10 s.
set -euo pipefail
cd "$(dirname "$0")/../.."

out=$1
kmodules=$2
build=$3
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
say() { echo "real-kernel (systemd): $*" >&2; }

# --- the .deb -----------------------------------------------------------------
version=$(sed -n 's/^project(quorvel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
# The tests and the documents do not go into the package (its build has no
# tests), so a change to a check does not build it again.
tree_hash=$(git ls-files -z --cached --others --exclude-standard -- . ':!tests/' ':!docs/' ':!*.md' |
  while IFS= read -r -d '' f; do [ -f "$f" ] && printf '%s\0' "$f"; done |
  sort -z | xargs -0 sha256sum | sha256sum | cut -c1-16)
debdir=$build/real-kernel-deb
deb=$debdir/$tree_hash/quorvel_${version}_amd64.deb
if [ ! -f "$deb" ]; then
  say "building the .deb of this tree ($tree_hash)"
  rm -rf "$debdir"
  mkdir -p "$debdir/src"
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$debdir/src"
  if ! (cd "$debdir/src" &&
    DEB_BUILD_OPTIONS="parallel=$(nproc) nocheck noautodbgsym" dpkg-buildpackage -b -us -uc) \
    >"$debdir/build.log" 2>&1; then
    tail -n 30 "$debdir/build.log" >&2
    say "dpkg-buildpackage failed (log: $debdir/build.log)"
    exit 1
  fi
  mkdir -p "$debdir/$tree_hash"
  mv "$debdir"/quorvel_"$version"_amd64.deb "$deb"
  rm -rf "$debdir/src"
fi

# --- the root -----------------------------------------------------------------
# The package's Depends without versions (the first of alternatives), and
# what a station's system has around it.
read -r -a depends <<<"$(dpkg-deb -f "$deb" Depends | tr ',' '\n' |
  sed 's/|.*//; s/(.*)//; s/ //g' | grep -v '^\$' | sort -u | tr '\n' ' ')"
include=(systemd systemd-sysv udev dbus kmod "${depends[@]}")
include_list=$(printf '%s\n' "${include[@]}" | sort -u | paste -sd, -)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/quorvel/systemd-root
root_key=$(printf 'bookworm minbase %s' "$include_list" | sha256sum | cut -c1-16)
root_tar=$cache/$root_key.tar
if [ ! -f "$root_tar" ]; then
  say "making a Debian 12 root with $include_list"
  mkdir -p "$cache"
  command -v mmdebstrap >/dev/null || { say "no mmdebstrap (package mmdebstrap)"; exit 1; }
  # No manuals, documentation or translations: nobody reads them there.
  if ! "${sudo[@]}" mmdebstrap --variant=minbase --format=tar --include="$include_list" \
    --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/doc/*' \
    --dpkgopt='path-exclude=/usr/share/locale/*' bookworm "$root_tar.part" >"$cache/mmdebstrap.log" 2>&1; then
    tail -n 20 "$cache/mmdebstrap.log" >&2
    say "mmdebstrap failed (log: $cache/mmdebstrap.log)"
    exit 1
  fi
  mv "$root_tar.part" "$root_tar"
  # A root for another package list is not used again: 400 MB each.
  find "$cache" -maxdepth 1 -name '*.tar' ! -name "$root_key.tar" -delete
fi

# --- this run's root ----------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-systemd-root.XXXXXX")
trap '"${sudo[@]}" rm -rf "$work"' EXIT
root=$work/root
mkdir "$root"
# The dialog's graphics stack is never loaded in a guest with no screen:
# leaving out the GPU drivers and the compiler they use halves the guest's
# memory. The packages stay installed as far as dpkg knows.
"${sudo[@]}" tar -xf "$root_tar" -C "$root" \
  --exclude='./usr/lib/x86_64-linux-gnu/dri' --exclude='./usr/lib/x86_64-linux-gnu/libLLVM*' \
  --exclude='./usr/lib/x86_64-linux-gnu/libz3*' --exclude='./usr/lib/udev/hwdb.d'
"${sudo[@]}" cp "$deb" "$root/tmp/"
# dpkg, as apt runs it once the Depends are there (they are: the root was
# made with them), maintainer scripts and all.
if ! "${sudo[@]}" chroot "$root" env DEBIAN_FRONTEND=noninteractive \
  dpkg -i "/tmp/$(basename "$deb")" >"$work/dpkg.log" 2>&1; then
  tail -n 20 "$work/dpkg.log" >&2
  say "dpkg -i of the .deb in the root failed"
  exit 1
fi
"${sudo[@]}" rm -f "$root/tmp/$(basename "$deb")"

# The guest's settings: a fixed machine id (an empty one would be a first
# boot, which applies presets), no login prompt on the serial console the
# checks print to, no timers of apt's.
stage() { "${sudo[@]}" tee "$root/$1" >/dev/null; }
echo 6c2c9ce94a0f4e6f9b1c1e1d6a6b6e01 | stage etc/machine-id
echo quorvel-station | stage etc/hostname
for unit in serial-getty@ttyS0.service getty@tty1.service apt-daily.timer apt-daily-upgrade.timer \
  systemd-timesyncd.service; do
  "${sudo[@]}" ln -sf /dev/null "$root/etc/systemd/system/$unit"
done
# The stage's kernel modules, loaded by the checks in the stage's order;
# there is no /lib/modules tree, so udev loads none by itself and a check
# decides when usblp is there.
"${sudo[@]}" mkdir -p "$root/modules" "$root/quorvel-test"
"${sudo[@]}" cp "$kmodules"/*.ko "$root/modules/"
"${sudo[@]}" cp tests/real-kernel/systemd.sh "$root/quorvel-test/run.sh"
"${sudo[@]}" chmod 755 "$root/quorvel-test/run.sh"
stage etc/systemd/system/quorvel-test.service <<'EOF'
[Unit]
Description=The real-kernel stage's checks of quorvel-watch.service
After=multi-user.target

[Service]
Type=oneshot
ExecStart=/quorvel-test/run.sh
StandardOutput=tty
StandardError=tty
TTYPath=/dev/ttyS0
TimeoutStartSec=infinity

[Install]
WantedBy=multi-user.target
EOF
"${sudo[@]}" mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
"${sudo[@]}" ln -sf /etc/systemd/system/quorvel-test.service \
  "$root/etc/systemd/system/multi-user.target.wants/quorvel-test.service"

(cd "$root" && "${sudo[@]}" find . | "${sudo[@]}" cpio -o -H newc --quiet | gzip -1) >"$out"
say "initramfs of $(du -sm "$root" | cut -f1) MB, $(($(stat -c %s "$out") / 1048576)) MB packed"
