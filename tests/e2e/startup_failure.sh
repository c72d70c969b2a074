#!/usr/bin/env bash
# The built binary, started where no display can be opened: it prints exactly its start-up
# message, exits with 101 and writes no store file.
set -u
app=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
err=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$tmp/home" VELMORA_CONFIG_DIR="$tmp/config" "$app" 2>&1 >/dev/null)
status=$?
expected="Velmora konnte nicht gestartet werden: cannot open the display"
fail=0
[ "$status" -eq 101 ] || { echo "exit status $status, expected 101"; fail=1; }
[ "$err" = "$expected" ] || { printf 'stderr was:\n%s\nexpected:\n%s\n' "$err" "$expected"; fail=1; }
[ ! -e "$tmp/config/instances.json" ] || { echo "the store file was written"; fail=1; }
exit $fail
