#!/bin/bash
# `quorvel-cli.exe send -` under Wine: standard input sent as a file, through
# the standard handle, whichever way it comes: an anonymous pipe as a
# Windows shell makes one (pipe-feeder.exe), a pipe from bash, a redirected
# file, and cmd's own `type FILE | ...`. The device gets exactly the first
# MiB of what came; an empty input, or none at all, sends nothing.
#
#   tests/win32/stdin-under-wine.sh [BUILD_DIR]     (default: build-win)
# shellcheck disable=SC2119 # the session's helpers take optional arguments
set -u
# shellcheck source-path=SCRIPTDIR source=wine-session.sh
source "$(dirname "$0")/wine-session.sh"
build_dir=$(cd "${1:-$source_dir/build-win}" && pwd) || exit 2
cli=$build_dir/cli/quorvel-cli.exe
feeder=$build_dir/tests/win32/pipe-feeder.exe
require_built first "$cli" "$feeder"
wine_prefix "${WINEPREFIX:-$build_dir/wine-prefix}"
start_session

# fed HOW FILE ARGS...: quorvel-cli.exe ARGS with FILE on its standard input,
# as HOW gives it: feeder (an anonymous pipe), bash (a Unix pipe), redirect
# (the file itself), cmd (`type FILE | quorvel-cli.exe ARGS` in cmd) or
# file-at:N (the file's own Windows handle, N bytes of it read already).
fed() {
  local how=$1 file=$2
  shift 2
  case "$how" in
    feeder) timeout 120 wine "$feeder" "$(winpath "$file")" "$(winpath "$cli")" "$@" ;;
    bash)
      # shellcheck disable=SC2002 # a pipe is what this case is about
      cat "$file" | timeout 120 wine "$cli" "$@"
      ;;
    redirect) timeout 120 wine "$cli" "$@" <"$file" ;;
    file-at:*)
      timeout 120 wine "$feeder" --file-at "${how#file-at:}" "$(winpath "$file")" "$(winpath "$cli")" "$@"
      ;;
    cmd) timeout 120 wine cmd /c "type $(winpath "$file") | $(winpath "$cli") $*" </dev/null ;;
  esac >"$work/out" 2>"$work/err"
  status=$?
  out=$(tr -d '\r' <"$work/out")
  err=$(tr -d '\r' <"$work/err")
}

record=$work/got.rec
# Under a MiB, and over it: only the first MiB is sent.
head -c 1000 /dev/urandom >"$work/small.bin"
head -c $((1048576 + 5000)) /dev/urandom >"$work/large.bin"
head -c 1048576 "$work/large.bin" >"$work/large-sent.bin"
for how in feeder bash redirect; do
  for size in small large; do
    wanted=$work/$size.bin
    [ "$size" = large ] && wanted=$work/large-sent.bin
    : >"$record"
    fed "$how" "$work/$size.bin" --simulate --record "$(winpath "$record")" send -
    expect "$how, $size: send - succeeds" 0 ""
    check "$how, $size: the device got the first $(stat -c %s "$wanted") bytes of what came" \
      cmp -s "$record" "$wanted"
  done
done
# A redirected file is sent from its start, as Linux opens /dev/stdin anew,
# though a command before this one in the same redirect read some of it.
: >"$record"
fed file-at:1000 "$work/large.bin" --simulate --record "$(winpath "$record")" send -
expect "a redirect read partly before: send - succeeds" 0
check "a redirect read partly before: the device got the file's first MiB" \
  cmp -s "$record" "$work/large-sent.bin"

# cmd's `type` is for text: Wine's changes binary bytes on their way.
for line in $(seq 20000); do echo "line $line of the data"; done >"$work/text.txt"
: >"$record"
fed cmd "$work/text.txt" --simulate --record "$(winpath "$record")" send -
expect "cmd's type FILE | send -: succeeds" 0 ""
check "cmd's type FILE | send -: the device got the text's first MiB" \
  cmp -s "$record" <(head -c 1048576 "$work/text.txt")

# The JSON line and the ledger's start record give what was loaded.
ledger=$work/station.jsonl
fed feeder "$work/small.bin" --simulate --json --ledger "$(winpath "$ledger")" send -
expect "--json, --ledger: send - succeeds" 0
small_hash=$(sha256sum <"$work/small.bin" | cut -d' ' -f1)
check "--json: bytes and sha256 are those of what came" \
  grep -qF "\"bytes\":1000,\"elapsed\":" <<<"$out"
check "--json: its sha256 is that of what came" grep -qF "\"sha256\":\"$small_hash\"" <<<"$out"
check "ledger: the start names <stdin>, with its size and SHA-256" \
  grep -qF "\"file\":\"<stdin>\",\"size\":1000,\"sha256\":\"$small_hash\"" "$ledger"
fed feeder "$work/large.bin" --simulate --json send -
check "--json, over a MiB: bytes and sha256 are the first MiB's" \
  grep -qF "\"bytes\":1048576,\"elapsed\":" <<<"$out"
check "--json, over a MiB: its sha256 is the first MiB's" \
  grep -qF "\"sha256\":\"$(sha256sum <"$work/large-sent.bin" | cut -d' ' -f1)\"" <<<"$out"

# Standard input is read once: every device gets the same bytes.
fed feeder "$work/small.bin" --simulate --devices 2 --record "$(winpath "$record")" \
  --device all send -
expect "--device all send -: every device sent" 0
check "--device all send -: each line says what its device got" \
  test "$(cut -d' ' -f1-6 <<<"$out" | tr '\n' '|')" = \
  "QV0001 sent 1 x 1000 bytes|QV0002 sent 1 x 1000 bytes|"
both_got() { cmp -s "$record.QV0001" "$1" && cmp -s "$record.QV0002" "$1"; }
check "--device all send -: both devices got what came" both_got "$work/small.bin"

# An empty input sends nothing, as an empty file does.
: >"$work/empty.bin"
for how in feeder bash redirect; do
  for all in "" "--devices 2 --device all"; do
    rm -f "$record"*
    # shellcheck disable=SC2086 # $all is two options or none
    fed "$how" "$work/empty.bin" --simulate --record "$(winpath "$record")" $all send -
    expect "$how, empty${all:+, --device all}: send - fails as for an empty file" 3 ""
    check "$how, empty${all:+, --device all}: the message says so" \
      test "$err" = "<stdin> is empty: nothing sent."
    check "$how, empty${all:+, --device all}: the device got nothing" \
      test ! -s "$record" -a ! -s "$record.QV0001"
  done
done

# With no standard input at all, nothing is sent and the user is told.
: >"$record"
timeout 120 wine "$cli" --simulate --record "$(winpath "$record")" send - <&- \
  >"$work/out" 2>"$work/err"
status=$?
err=$(tr -d '\r' <"$work/err")
expect "no standard input: send - fails as a file error" 3
check "no standard input: the message names it" grep -q '^<stdin> can not be opened\. (' <<<"$err"
check "no standard input: the device got nothing" test ! -s "$record"

# A stop while --device all still waits for its input to end: the run ends
# at once and nothing is sent. The feeder keeps its pipe open; its write,
# larger than the pipe holds, is done only once the load is reading, after
# the stop handler was taken. Ctrl+C on the feeder stops the program as the
# service does (a Unix pipe's read cannot be cancelled under Wine).
rm -f "$record"* "$work/fed"
head -c 200000 /dev/urandom >"$work/part.bin"
wine "$feeder" --hold "$(winpath "$work/fed")" "$(winpath "$work/part.bin")" "$(winpath "$cli")" \
  --simulate --devices 2 --record "$(winpath "$record")" --device all send - \
  >"$work/out" 2>"$work/err" </dev/null &
all_pid=$!
for _ in $(seq 300); do
  [ -e "$work/fed" ] && break
  kill -0 "$all_pid" 2>/dev/null || break
  sleep 0.1
done
check "a stop while standard input is open: the load took what was written" test -e "$work/fed"
kill -INT "$all_pid"
if await_end "$all_pid"; then
  wait "$all_pid"
  status=$?
  out=$(tr -d '\r' <"$work/out")
  err=$(tr -d '\r' <"$work/err")
  expect "a stop while standard input is open: --device all ends with 130" 130 ""
  check "a stop while standard input is open: nothing is said of the file" test -z "$err"
  check "a stop while standard input is open: no device got anything" \
    test ! -s "$record.QV0001" -a ! -s "$record.QV0002"
else
  kill "$all_pid" 2>/dev/null
  fail "a stop while standard input is open: --device all ends"
fi

run --help
check "--help offers - for standard input" grep -qF '(FILE - is standard input)' <<<"$out"

finish
