#!/bin/bash
# Runs one Windows program under Wine for CMake (CROSSCOMPILING_EMULATOR).
#
#   wine-exec.sh PREFIX PROGRAM.exe [ARGS...]   run it in Wine prefix PREFIX
#   wine-exec.sh --prepare PREFIX               only set the prefix up
#
# $WINEPREFIX, when set, wins over PREFIX. A missing prefix is set up first
# (under a lock, since ctest may start several programs at once), so a bare
# `ctest` in the build directory works too.
#
# Wine's console output ends its lines in CR LF; the CRs are dropped from
# standard output here, or CMake's gtest discovery would take them as part of
# the test names. The output goes through files, not pipes: Wine's services,
# should this program be the one to start them, inherit its output handles
# and outlive it, and a caller waiting for the pipes to close would hang.

prepare() {
  local prefix=$1
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$prefix/.quorvel-prepared" ]; then
      # Quiet first start: no Mono/Gecko installers, no debug chatter.
      WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 || exit 1
      wineserver -w
      local fonts="$prefix/drive_c/windows/Fonts"
      mkdir -p "$fonts"
      cp /usr/share/wine/fonts/*.ttf "$fonts/" 2>/dev/null || true
      # Window manager stays out of the dialog's way: size and frame as Win32 draws them.
      wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1 || exit 1
      wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /t REG_SZ /d N /f >/dev/null 2>&1 || exit 1
      wineserver -w
      touch "$prefix/.quorvel-prepared"
    fi
    # A persistent server makes each program start in a fraction of a second.
    # Its output goes nowhere: it must not hold the caller's pipes open (nor
    # the lock). The first program of a server session starts Wine's own
    # services, which live as long as the server and keep the output of that
    # program open: start them here, detached, with a program that does nothing.
    wineserver -p </dev/null >/dev/null 2>&1 9>&-
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&-
    exit 0
  ) 9>"$prefix.lock"
}

if [ "$1" = "--prepare" ]; then
  [ $# -eq 2 ] || { echo "usage: $0 --prepare PREFIX" >&2; exit 2; }
  export WINEPREFIX=${WINEPREFIX:-$2} WINEDEBUG=${WINEDEBUG:--all} WINEARCH=win64
  unset DISPLAY WAYLAND_DISPLAY
  prepare "$WINEPREFIX"
  exit $?
fi

[ $# -ge 2 ] || { echo "usage: $0 PREFIX PROGRAM [ARGS...]" >&2; exit 2; }
export WINEPREFIX=${WINEPREFIX:-$1} WINEDEBUG=${WINEDEBUG:--all} WINEARCH=win64
shift
if [ ! -f "$WINEPREFIX/.quorvel-prepared" ]; then
  prepare "$WINEPREFIX" || { echo "wine-exec.sh: cannot prepare $WINEPREFIX" >&2; exit 1; }
fi
out=$(mktemp) && err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
wine "$@" >"$out" 2>"$err"
status=$?
tr -d '\r' <"$out"
cat "$err" >&2
# A program that failed without a word most likely never ran (Wine could
# not start it); say so, or ctest shows a bare "Failed".
if [ $status -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
  echo "wine-exec.sh: wine ended with status $status and no output: $*" >&2
fi
exit $status
