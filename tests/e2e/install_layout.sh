#!/usr/bin/env bash
# `cmake --install` into a fresh prefix gives a self-contained installation folder: the
# program, its desktop entry and icons, and the marker that says the folder is Velmora's.
#   install_layout.sh <build folder> <frame_context.h, which holds the application id>
set -u
build=$1
# A desktop matches a window to its entry by the application id plus ".desktop" (Wayland),
# so the entry's file name is derived from the id the program runs with.
app_id=$(sed -n 's/.*kBundleIdentifier = "\([^"]*\)";.*/\1/p' "$2")
[ -n "$app_id" ] || { echo "no application id in $2"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefix"
fail=0
cmake --install "$build" --prefix "$prefix" >"$tmp/log" 2>&1 || { cat "$tmp/log"; exit 1; }

expect_file() { [ -f "$prefix/$1" ] || { echo "missing: $1"; fail=1; }; }
expect_file bin/velmora
[ -x "$prefix/bin/velmora" ] || { echo "bin/velmora is not executable"; fail=1; }
expect_file share/velmora/installation-marker
entry=share/applications/$app_id.desktop
expect_file "$entry"
entries=$(ls "$prefix/share/applications" 2>/dev/null)
[ "$entries" = "$app_id.desktop" ] || { echo "desktop entries are not named after the id $app_id: $entries"; fail=1; }
for size in 32 128 256; do
  icon="share/icons/hicolor/${size}x${size}/apps/app.velmora.png"
  expect_file "$icon"
  if [ -f "$prefix/$icon" ]; then
    # PNG width and height sit in the IHDR chunk at bytes 16..23.
    dims=$(od --endian=big -An -tu4 -j16 -N8 "$prefix/$icon" | tr -s ' ' | sed 's/^ //')
    [ "$dims" = "$size $size" ] || { echo "$icon is not ${size}x${size}: $dims"; fail=1; }
  fi
done

# Nothing outside these folders.
extra=$(cd "$prefix" && find . -type f | grep -v -E '^\./(bin/velmora|share/(applications|icons/hicolor|velmora)/)')
[ -z "$extra" ] || { echo "unexpected files:"; echo "$extra"; fail=1; }

if [ -f "$prefix/$entry" ]; then
  for line in "Type=Application" "Name=Velmora" "Exec=velmora" "Icon=app.velmora" "Categories=Network;Chat;" \
      "StartupWMClass=velmora"; do
    grep -qxF "$line" "$prefix/$entry" || { echo "$entry lacks: $line"; fail=1; }
  done
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$prefix/$entry" || fail=1
  fi
fi

# The record beside the marker names every path the installation put there, folders included,
# and nothing else: an update judges the folder by it.
record="$prefix/share/velmora/installed-files"
expect_file share/velmora/installed-files
if [ -f "$record" ]; then
  actual=$(cd "$prefix" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
  [ "$(cat "$record")" = "$actual" ] || { echo "the record does not name exactly what is installed:"; diff <(cat "$record") <(echo "$actual"); fail=1; }
fi

# A prefix that holds other things gets everything but the marker: an update there would
# replace the whole folder, the other things with it.
shared="$tmp/shared"
mkdir -p "$shared/bin" "$shared/share/doc"
echo other >"$shared/bin/other-tool"
touch "$shared/.hidden"
cmake --install "$build" --prefix "$shared" >"$tmp/shared.log" 2>&1 || { cat "$tmp/shared.log"; exit 1; }
[ -f "$shared/bin/velmora" ] || { echo "shared prefix: bin/velmora missing"; fail=1; }
[ ! -e "$shared/share/velmora/installation-marker" ] || { echo "shared prefix got the marker"; fail=1; }
[ ! -e "$shared/share/velmora/installed-files" ] || { echo "shared prefix got the record"; fail=1; }
for what in bin/other-tool share/doc ./.hidden; do
  grep -qF "$what" "$tmp/shared.log" || { echo "the warning does not name $what:"; cat "$tmp/shared.log"; fail=1; }
done
[ "$(cat "$shared/bin/other-tool")" = other ] || { echo "shared prefix: bin/other-tool changed"; fail=1; }

# A packager's staged install: the marker is judged on the prefix the package installs to,
# never on the staging folder (which holds nothing but Velmora), and a package never ships one.
for staged in /usr /opt/velmora; do
  stage="$tmp/stage$(echo "$staged" | tr / _)"
  DESTDIR="$stage" cmake --install "$build" --prefix "$staged" >"$tmp/stage.log" 2>&1 || { cat "$tmp/stage.log"; exit 1; }
  [ -x "$stage$staged/bin/velmora" ] || { echo "DESTDIR install into $staged: bin/velmora missing"; fail=1; }
  [ ! -e "$stage$staged/share/velmora/installation-marker" ] || { echo "DESTDIR install into $staged got the marker"; fail=1; }
  [ ! -e "$stage$staged/share/velmora/installed-files" ] || { echo "DESTDIR install into $staged got the record"; fail=1; }
done

# The home folder, even while it holds nothing else, and the system prefixes get no marker.
home="$tmp/home"
mkdir -p "$home"
HOME="$home" cmake --install "$build" --prefix "$home" >"$tmp/home.log" 2>&1 || { cat "$tmp/home.log"; exit 1; }
[ -x "$home/bin/velmora" ] || { echo "home prefix: bin/velmora missing"; fail=1; }
[ ! -e "$home/share/velmora/installation-marker" ] || { echo "the home folder got the marker"; fail=1; }
ln -s "$home" "$tmp/home-link"
rm -rf "${home:?}"/*
HOME="$tmp/home-link" cmake --install "$build" --prefix "$home" >"$tmp/home.log" 2>&1 || { cat "$tmp/home.log"; exit 1; }
[ ! -e "$home/share/velmora/installation-marker" ] || { echo "the home folder, named through a link, got the marker"; fail=1; }

# ~/.local, the XDG base folders and every folder that holds one of them get no marker, even
# while they are empty: other programs put their files there later, and an update would take
# them along.
user="$tmp/user"
for case in "$user/.local" "$user/.local/share" "$user/.config" "$tmp/xdg-data" "$tmp/xdg" ; do
  rm -rf "$user" "$tmp/xdg-data" "$tmp/xdg"
  mkdir -p "$user"
  HOME="$user" XDG_DATA_HOME="$tmp/xdg-data" XDG_STATE_HOME="$tmp/xdg/state" \
    cmake --install "$build" --prefix "$case" >"$tmp/user.log" 2>&1 || { cat "$tmp/user.log"; exit 1; }
  [ -x "$case/bin/velmora" ] || { echo "$case: bin/velmora missing"; fail=1; }
  [ ! -e "$case/share/velmora/installation-marker" ] || { echo "$case got the marker"; fail=1; }
  [ ! -e "$case/share/velmora/installed-files" ] || { echo "$case got the record"; fail=1; }
  tr -s ' \n' ' ' <"$tmp/user.log" | grep -qF "a folder of the whole system or the user's" || { echo "$case: no warning"; cat "$tmp/user.log"; fail=1; }
done

# Installing again over an installation of its own keeps the marker, and the record still names
# what an earlier installation put there and this one does not.
echo old >"$prefix/share/velmora/from-an-earlier-version"
printf 'share/velmora/from-an-earlier-version\n' >>"$record"
cmake --install "$build" --prefix "$prefix" >"$tmp/again.log" 2>&1 || { cat "$tmp/again.log"; exit 1; }
[ -f "$prefix/share/velmora/installation-marker" ] || { echo "a second install lost the marker"; fail=1; }
grep -qxF share/velmora/from-an-earlier-version "$record" || { echo "a second install forgot an earlier file"; fail=1; }
# Stripped, the installation is the same, marker and record included.
stripped="$tmp/stripped"
cmake --install "$build" --prefix "$stripped" --strip >"$tmp/strip.log" 2>&1 || { cat "$tmp/strip.log"; exit 1; }
[ -f "$stripped/share/velmora/installation-marker" ] || { echo "a stripped install has no marker"; fail=1; }
actual=$(cd "$stripped" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
[ "$(cat "$stripped/share/velmora/installed-files" 2>/dev/null)" = "$actual" ] || { echo "a stripped install's record differs"; fail=1; }
exit $fail
