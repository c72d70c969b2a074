#!/usr/bin/env bash
# The built binary under a display (run by xvfb-run-test): Ctrl+Q ends it through its loop with
# status 0 and nothing on standard error, and it writes nothing on the way out, so the store
# file is still the one that the start-up wrote.
set -u
app=$1
dir=$VELMORA_CONFIG_DIR
store=$dir/instances.json
tmp=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "$*"; [ -s "$tmp/err" ] && { echo "stderr:"; cat "$tmp/err"; }; exit 1; }

# Two instances on a loopback port where nothing listens: their pages fail at once, offline.
mkdir -p "$dir"
printf '%s' '{"instances": [{"id": "i0000000a", "name": "Eins", "address": "http://127.0.0.1:9/"},
  {"id": "i0000000b", "name": "Zwei", "address": "http://127.0.0.1:9/zwei"}], "active": "i0000000b"}' >"$store"
before=$(stat -c %i "$store")

"$app" 2>"$tmp/err" >/dev/null &
pid=$!

# The first refresh of the start-up writes the store file anew (a new file put in place).
tries=0
until [ "$(stat -c %i "$store" 2>/dev/null)" != "$before" ]; do
  tries=$((tries + 1))
  [ $tries -le 1200 ] || fail "the start-up never wrote the store file within a minute"
  kill -0 "$pid" 2>/dev/null || fail "the program ended before its window came"
  sleep 0.05
done
started=$(stat -c '%i %s %y' "$store")
cp "$store" "$tmp/started.json"

win=$(timeout 60 xdotool search --sync --onlyvisible --name '^Velmora$' | head -n 1)
[ -n "$win" ] || fail "no window named Velmora"
# Without a window manager nothing gives the window the keyboard.
xdotool windowfocus --sync "$win"
xdotool key ctrl+q

tries=0
while kill -0 "$pid" 2>/dev/null; do
  tries=$((tries + 1))
  [ $tries -le 1200 ] || fail "Ctrl+Q did not end the program within a minute"
  sleep 0.05
done
wait "$pid"
status=$?
pid=""

[ "$status" -eq 0 ] || fail "exit status $status, expected 0"
[ ! -s "$tmp/err" ] || fail "the program wrote to standard error"
[ "$(stat -c '%i %s %y' "$store")" = "$started" ] || fail "the store file was written at the end"
cmp -s "$store" "$tmp/started.json" || fail "the store file changed"
grep -q '"active": "i0000000b"' "$store" || fail "the store lost its active instance: $(cat "$store")"
exit 0
