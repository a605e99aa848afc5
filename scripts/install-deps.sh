#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need; packages
# already present are skipped, so a warm machine pays nothing.
# usage: scripts/install-deps.sh [linux|windows|kernel|package|all]   (default: all)
set -euo pipefail

want=${1:-all}
linux_packages=(cmake g++ make pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev libusb-1.0-0-dev
  nlohmann-json3-dev libudev-dev libssl-dev libsystemd-dev
  qt6-base-dev fonts-liberation2 xvfb xdotool x11-apps imagemagick time util-linux
  valgrind clang libclang-rt-14-dev clang-format clang-tidy git
  dbus-daemon at-spi2-core python3-pyatspi)
windows_packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools nlohmann-json3-dev wine fonts-wine xvfb xdotool
  wixl msitools)
# The real-kernel stage: Debian's stock kernel booted under QEMU with busybox,
# and its systemd boot: a Debian root made by mmdebstrap holding the package,
# built by dpkg-buildpackage.
kernel_packages=(qemu-system-x86 busybox-static cpio udev usbip mmdebstrap dpkg-dev debhelper)
# The Debian package: building it, checking it, and what the installed one is tried with.
package_packages=(debhelper dpkg-dev lintian desktop-file-utils appstream man-db bash-completion
  systemd)

packages=()
case "$want" in
  linux) packages=("${linux_packages[@]}") ;;
  windows) packages=("${windows_packages[@]}") ;;
  kernel) packages=("${kernel_packages[@]}") ;;
  package) packages=("${package_packages[@]}") ;;
  all)
    packages=("${linux_packages[@]}" "${windows_packages[@]}" "${kernel_packages[@]}"
      "${package_packages[@]}")
    ;;
  *) echo "usage: $0 [linux|windows|kernel|package|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
