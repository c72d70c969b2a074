#!/usr/bin/env bash
# scripts/desktop-link and scripts/desktop-unlink on a fresh account (run by xvfb-run-test, which
# gives a throw-away HOME and a display): an installation folder linked in gives a desktop entry
# that validates, that GIO resolves by the application id, whose Exec starts the installed
# program and whose icon GTK finds at every size; unlinked, all of it is gone again, and files
# that are not its own stay throughout.
#   desktop_link.sh <build folder> <source folder> <desktop_entry_probe>
set -u
build=$1
source=$2
probe=$3
tmp=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail=0
failed() { echo "$*"; fail=1; }

# A fresh account: nothing under ~/.local yet, the desktop's data folder the default one, and
# ~/.local/bin not on PATH (it is only added at the next login).
unset XDG_DATA_HOME
[ ! -e "$HOME/.local" ] || { echo "HOME is not fresh: $HOME/.local exists"; exit 1; }
prefix="$tmp/opt/velmora"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; exit 1; }
app_id=$(sed -n 's/.*kBundleIdentifier = "\([^"]*\)";.*/\1/p' "$source/app/src/config/frame_context.h")
entry_id="$app_id.desktop"
data="$HOME/.local/share"
sizes=(16 22 24 32 48 64 96 128 256)

# A file of someone else's under the program's name: nothing is linked, the file stays.
mkdir -p "$HOME/.local/bin"
echo mine >"$HOME/.local/bin/velmora"
if "$source/scripts/desktop-link" "$prefix" >"$tmp/refused.log" 2>&1; then failed "linked over a file of another's"; fi
[ "$(cat "$HOME/.local/bin/velmora")" = mine ] || failed "the file of another's changed"
[ ! -e "$data/applications/$entry_id" ] || failed "the entry was linked although the program could not be"
rm -rf "$HOME/.local"

# A link of the user's to a build of their own under the program's name: left alone as a file
# is, and said so; nothing is linked.
mkdir -p "$tmp/dev" "$HOME/.local/bin"
printf '#!/bin/sh\n' >"$tmp/dev/velmora"
chmod +x "$tmp/dev/velmora"
ln -s "$tmp/dev/velmora" "$HOME/.local/bin/velmora"
if "$source/scripts/desktop-link" "$prefix" >"$tmp/refused.log" 2>&1; then failed "linked over a link of the user's"; fi
[ "$(readlink "$HOME/.local/bin/velmora")" = "$tmp/dev/velmora" ] || failed "the user's link changed"
grep -qF "$HOME/.local/bin/velmora is a link to $tmp/dev/velmora, not into a Velmora installation" "$tmp/refused.log" ||
  failed "no word about the user's link: $(cat "$tmp/refused.log")"
[ ! -e "$data/applications/$entry_id" ] || failed "the entry was linked although the program could not be"
rm -rf "$HOME/.local"
# A link into another Velmora installation is Velmora's own: linking replaces it.
earlier="$tmp/opt/velmora-earlier"
cmake --install "$build" --prefix "$earlier" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log"; exit 1; }
mkdir -p "$HOME/.local/bin"
ln -s "$earlier/bin/velmora" "$HOME/.local/bin/velmora"

# A link of another program's in the entries' folder, which unlinking must leave; and another
# program's entry and icon that live in the installation folder, which neither script touches.
mkdir -p "$data/applications"
ln -s /usr/share/applications/other.desktop "$data/applications/other.desktop"
printf '[Desktop Entry]\nType=Application\nName=Tool\nExec=tool\n' >"$prefix/share/applications/tool.desktop"
mkdir -p "$prefix/share/icons/hicolor/48x48/apps"
cp "$prefix/share/icons/hicolor/32x32/apps/app.velmora.png" "$prefix/share/icons/hicolor/48x48/apps/tool.png"

# Linked in (twice: running it again changes nothing).
"$source/scripts/desktop-link" "$prefix" >"$tmp/link.log" 2>&1 || { cat "$tmp/link.log"; exit 1; }
"$source/scripts/desktop-link" "$prefix" >"$tmp/link.log" 2>&1 || { cat "$tmp/link.log"; exit 1; }
grep -q "not on PATH" "$tmp/link.log" || failed "no word that ~/.local/bin is not on PATH: $(cat "$tmp/link.log")"
[ "$(readlink -f "$HOME/.local/bin/velmora")" = "$(readlink -f "$prefix/bin/velmora")" ] ||
  failed "$HOME/.local/bin/velmora does not lead to the installation"
entry="$data/applications/$entry_id"
[ -f "$entry" ] || failed "no desktop entry $entry"
desktop-file-validate "$entry" || failed "the desktop entry does not validate"

[ ! -e "$data/applications/tool.desktop" ] && [ ! -e "$data/icons/hicolor/48x48/apps/tool.png" ] ||
  failed "another program's entry or icon was linked"
# That program links them itself.
ln -s "$prefix/share/applications/tool.desktop" "$data/applications/tool.desktop"
mkdir -p "$data/icons/hicolor/48x48/apps"
ln -s "$prefix/share/icons/hicolor/48x48/apps/tool.png" "$data/icons/hicolor/48x48/apps/tool.png"

# The session as after the next login, with ~/.local/bin on PATH: GIO passes over an entry
# whose Exec it cannot find there.
export PATH="$HOME/.local/bin:$PATH"
"$probe" "$entry_id" "${sizes[@]}" >"$tmp/probe.out" 2>"$tmp/probe.err" || failed "GIO does not know $entry_id: $(cat "$tmp/probe.out")"
grep -qxF "entry $entry" "$tmp/probe.out" || failed "GIO resolves $entry_id elsewhere: $(cat "$tmp/probe.out")"
grep -qxF "exec velmora" "$tmp/probe.out" || failed "unexpected command line: $(cat "$tmp/probe.out")"
for size in "${sizes[@]}"; do
  grep -qxE "icon $size ${size}x$size $data/icons/hicolor/[0-9]+x[0-9]+/apps/app\.velmora\.png" "$tmp/probe.out" ||
    failed "GTK finds no icon of the installation at $size px: $(grep "^icon $size " "$tmp/probe.out")"
done

# Started from the entry: the installed program, whose window carries the application id and
# the class that StartupWMClass names.
"$probe" --launch "$entry_id" >"$tmp/launch.out" 2>&1 ||
  { cat "$tmp/launch.out"; exit 1; }
pid=$(sed -n 's/^pid //p' "$tmp/launch.out")
win=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" --name '^Velmora$' | head -n 1)
if [ -z "$win" ]; then
  failed "no Velmora window from the entry's program ($(cat "$tmp/launch.out"))"
else
  [ "$(readlink -f "/proc/$pid/exe")" = "$(readlink -f "$prefix/bin/velmora")" ] ||
    failed "the entry started $(readlink -f "/proc/$pid/exe"), not the installation's program"
  window_id=$(xprop -id "$win" _GTK_APPLICATION_ID | sed -n 's/.* = "\(.*\)"$/\1/p')
  [ "$window_id.desktop" = "$entry_id" ] || failed "the window's application id $window_id does not name $entry_id"
  wm_class=$(grep '^StartupWMClass=' "$entry" | cut -d= -f2)
  xprop -id "$win" WM_CLASS | grep -qF "\"$wm_class\"" ||
    failed "WM_CLASS does not hold $wm_class: $(xprop -id "$win" WM_CLASS)"
fi
kill "$pid" 2>/dev/null
for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
pid=""

# Taken out again: the links into the installation are gone, everything else stays.
"$source/scripts/desktop-unlink" "$prefix" >"$tmp/unlink.log" 2>&1 || { cat "$tmp/unlink.log"; exit 1; }
left=$(find "$HOME/.local/bin" "$data/applications" "$data/icons" ! -type d ! -path "$data/applications/other.desktop" \
  ! -path "$data/applications/tool.desktop" ! -path "$data/icons/hicolor/48x48/apps/tool.png")
[ -z "$left" ] || failed "left after unlinking: $left"
[ -L "$data/applications/other.desktop" ] || failed "unlinking took another program's link"
[ "$(readlink "$data/applications/tool.desktop")" = "$prefix/share/applications/tool.desktop" ] ||
  failed "unlinking took another program's entry in the installation folder"
[ "$(readlink "$data/icons/hicolor/48x48/apps/tool.png")" = "$prefix/share/icons/hicolor/48x48/apps/tool.png" ] ||
  failed "unlinking took another program's icon in the installation folder"
if "$probe" "$entry_id" 16 >"$tmp/gone.out" 2>&1; then failed "GIO still knows $entry_id: $(cat "$tmp/gone.out")"; fi
[ -x "$prefix/bin/velmora" ] || failed "unlinking touched the installation"
exit $fail
