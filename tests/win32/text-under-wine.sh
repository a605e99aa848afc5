#!/bin/bash
# quorvel-cli.exe with text outside ASCII, under Wine: file names outside the
# system's ANSI code page (Wine's is 1252), a serial outside ASCII in --json,
# and JSON Lines ending in LF.
#
#   tests/win32/text-under-wine.sh [BUILD_DIR]     (default: build-win)
# shellcheck disable=SC2119 # the session's helpers take optional arguments
set -u
# shellcheck source-path=SCRIPTDIR source=wine-session.sh
source "$(dirname "$0")/wine-session.sh"
build_dir=$(cd "${1:-$source_dir/build-win}" && pwd) || exit 2
cli=$build_dir/cli/quorvel-cli.exe
require_built first "$cli"
wine_prefix "${WINEPREFIX:-$build_dir/wine-prefix}"
start_session

# --- JSON Lines: LF alone, UTF-8 as it is ------------------------------------
timeout 120 wine "$cli" --simulate --serial 'QVé01' --json read >"$work/json" 2>"$work/err"
status=$?
check "--json: read succeeds" test "$status" -eq 0
check "--json: the line ends in LF, not CR LF" \
  test "$(tr -cd '\r' <"$work/json" | wc -c)" -eq 0 -a "$(tail -c 1 "$work/json" | od -An -c | tr -d ' ')" = '\n'
check "--json: the serial travels as UTF-8" grep -q '"QVé01"' "$work/json"

# --- names outside the ANSI code page ----------------------------------------
names="$work/ñó日"
mkdir -p "$names/dír"
head -c 5000 /dev/urandom >"$names/bíg.bin"
run --simulate --record "$(winpath "$work/big.rec")" send "$(winpath "$names/bíg.bin")"
expect "send: a file named outside the code page is sent" 0
check "send: the device got the file's bytes" cmp -s "$work/big.rec" "$names/bíg.bin"

run --simulate send "$(winpath "$names/dír")"
expect "send: a folder named outside the code page is refused as a file error" 3
check "send: the folder is said to be a directory" \
  grep -qF "(it is a directory, not a file)" <<<"$err"

run --simulate send "$(winpath "$names/missing-ñ.bin")"
expect "send: a missing file named outside the code page is a file error" 3
check "send: its name comes back as it was given" \
  grep -qF "$(winpath "$names/missing-ñ.bin") can not be opened." <<<"$err"

# 115 characters that take 2 bytes each in UTF-8: within 255 characters.
long="$work/$(printf 'é%.0s' $(seq 115))"
mkdir -p "$long"
printf 'data' >"$long/f.bin"
path=$(winpath "$long/f.bin")
run --simulate send "$path"
expect "send: a path of $(printf '%s' "$path" | wc -m) characters ($(printf '%s' "$path" | wc -c) bytes) is taken" 0

finish
