#!/usr/bin/env bash
# scripts/run's start of the program, outside a desktop session (no session bus), run by
# xvfb-run-test for a display: once the program has ended (Ctrl+Q), no process that the run
# started is left, neither a session bus nor the accessibility services on it.
#   run_leaves_nothing.sh <source folder> <build folder>
# The script runs as it is, from a copy of the source folder's scripts in which setup and build
# have nothing left to do. Its processes are told apart from those of other tests by a variable
# of their environment that only this run has (every process it starts inherits it).
set -u
source_dir=$1
build_dir=$2
tmp=$(mktemp -d)
mark="velmora-run-test-$$-$RANDOM$RANDOM"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  for p in $(marked); do kill "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "$*"; [ -s "$tmp/err" ] && { echo "stderr:"; cat "$tmp/err"; }; exit 1; }

# The processes whose environment carries the mark.
marked() {
  grep -lsxzF "VELMORA_RUN_MARK=$mark" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3
}
describe() { for p in "$@"; do ps -o pid=,args= -p "$p"; done; }

mkdir -p "$tmp/scripts"
cp "$source_dir/scripts/run" "$tmp/scripts/run"
printf '#!/bin/sh\nexit 0\n' >"$tmp/scripts/setup"
cp "$tmp/scripts/setup" "$tmp/scripts/build"
chmod +x "$tmp/scripts/"*

# No session bus to join, and the accessibility bridge on, as on a machine without a desktop.
env -u DBUS_SESSION_BUS_ADDRESS -u NO_AT_BRIDGE VELMORA_RUN_MARK="$mark" VELMORA_BUILD_DIR="$build_dir" \
  "$tmp/scripts/run" >/dev/null 2>"$tmp/err" &
pid=$!

win=$(timeout 60 xdotool search --sync --onlyvisible --name '^Velmora$' | head -n 1)
[ -n "$win" ] || fail "no window named Velmora"
# The mark is seen on the run's session bus, so its absence later means something.
tries=0
until for p in $(marked); do ps -o comm= -p "$p"; done | grep -qx dbus-daemon; do
  tries=$((tries + 1))
  [ $tries -le 600 ] || fail "no session bus of the run's was seen: $(describe $(marked))"
  sleep 0.1
done
xdotool windowfocus --sync "$win"
xdotool key ctrl+q

tries=0
while kill -0 "$pid" 2>/dev/null; do
  tries=$((tries + 1))
  [ $tries -le 600 ] || fail "Ctrl+Q did not end scripts/run within a minute"
  sleep 0.1
done
wait "$pid"
status=$?
pid=""
[ "$status" -eq 0 ] || fail "scripts/run ended with status $status"

# What the run started ends with it, or shortly after it: a bus that goes takes the services
# on it along. Anything still there after a generous while stays for good.
tries=0
while [ -n "$(marked)" ]; do
  tries=$((tries + 1))
  [ $tries -le 300 ] || fail "left behind: $(describe $(marked))"
  sleep 0.1
done
exit 0
