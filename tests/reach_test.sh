#!/bin/sh
# Installs the build in $1 into a directory of its own, as the package puts
# it under /usr, next to a text editor and a video player, and checks that
# the program takes over no file type and is still one right-click away:
# - GLib's own answer (gio mime, as Nautilus, Nemo, Thunar and the GTK
#   "Open With" dialogs ask it) for every type of the MIME database names
#   the same default application with the program installed as without it,
#   and the program for none; `gio open` opens a text file in the editor and
#   a video in the player;
# - KDE's service menu, Nemo's action and the FileManager-Actions entry
#   (PCManFM-Qt, Caja) lie where those look, with the keys each needs, and
#   the nautilus-python extension offers the item for files and runs the
#   program on them (tests/nautilus_test.py).
#   tests/reach_test.sh BUILD
set -eu
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
id=example.zorvaku.Zorvaku

cmake --install "$build" --prefix "$work/usr" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
share=$work/usr/share
# As Debian's desktop-file-utils trigger does after an install: GLib reads a
# directory's MIME associations only from this cache.
update-desktop-database "$share/applications"

# Two other programs, each a script that notes which file it was asked to
# open: an editor of text and C sources, and a player of videos and songs.
others=$work/others
mkdir -p "$others/applications" "$others/bin" "$work/home" "$work/files"
for program in editor player; do
  printf '#!/bin/sh\necho "$1" >"%s/opened-by-%s"\n' "$work" "$program" >"$others/bin/$program"
  chmod +x "$others/bin/$program"
done
cat >"$others/applications/editor.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Editor
Exec=$others/bin/editor %f
MimeType=text/plain;text/x-csrc;text/csv;
ENTRY
cat >"$others/applications/player.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Player
Exec=$others/bin/player %f
MimeType=video/mp4;video/x-matroska;audio/mpeg;application/octet-stream;
ENTRY
update-desktop-database "$others/applications"

# The user's own settings, empty, count for nothing. GLib lists an entry
# only when its Exec program is on the PATH.
export XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
export PATH="$work/usr/bin:$PATH" LC_ALL=C
before="$others:/usr/share"
after="$share:$before"  # the installed share first: it would win any tie

# defaults DIRS: "TYPE DEFAULT" for every type of shared-mime-info's
# database, DEFAULT being the desktop id GLib names as the type's default
# with XDG_DATA_DIRS at DIRS, or "-"; then "TYPE listed" for each type
# under whose applications (default, registered or recommended) GLib lists
# the program: what `gio mime TYPE` says, asked of GLib in one process.
defaults() {
  sed -n 's/^[[:space:]]*<mime-type type="\([^"]*\)".*/\1/p' /usr/share/mime/packages/freedesktop.org.xml \
    | XDG_DATA_DIRS=$1 /usr/bin/python3 "$here/gioanswers.py" "$id.desktop" | LC_ALL=C sort
}
defaults "$before" >"$work/before"
defaults "$after" >"$work/after"
# The gio tool itself agrees, for the types the two other programs open.
for type in text/plain text/csv video/mp4 audio/mpeg application/octet-stream application/pdf; do
  said=$(XDG_DATA_DIRS=$after gio mime "$type" | sed -n "s/^Default application for .*: \(.*\)$/\1/p")
  grep -qxF "$type ${said:--}" "$work/after" || { echo "gio mime $type says '${said:--}', GLib here: $(grep "^$type " "$work/after")"; exit 1; }
done
types=$(grep -cv ' listed$' "$work/before")
[ "$types" -gt 500 ] || { echo "only $types types in the MIME database"; exit 1; }
failed=0
if ! cmp -s "$work/before" "$work/after"; then
  echo "gio's answers changed with the program installed (< before, > after):"
  diff "$work/before" "$work/after" | grep '^[<>]' | head -40
  failed=1
fi
echo "gio mime, $types types: default before $(grep -v -c ' -$' "$work/before") / after" \
  "$(grep -v ' listed$' "$work/after" | grep -v -c ' -$'), naming the program $(grep -c " $id.desktop$" "$work/after" || true)," \
  "listing it $(grep -c ' listed$' "$work/after" || true)"

# What a double-click does: gio open runs the type's default application.
printf 'a line of text\n' >"$work/files/a.txt"
printf '\0\0\0\030ftypisom\0\0\02\0' >"$work/files/clip.mp4"
for pair in a.txt:editor clip.mp4:player; do
  file=${pair%%:*} program=${pair#*:}
  XDG_DATA_DIRS=$after gio open "$work/files/$file" >"$work/open.log" 2>&1 || { cat "$work/open.log"; failed=1; }
  tries=0
  until [ -s "$work/opened-by-$program" ] || [ "$tries" -ge 100 ]; do sleep 0.1; tries=$((tries + 1)); done
  if [ "$(cat "$work/opened-by-$program" 2>/dev/null)" != "$work/files/$file" ]; then
    echo "gio open $file: not opened by the $program"; failed=1
  fi
  rm -f "$work/opened-by-$program"
done
[ "$failed" -eq 0 ] || exit 1
echo "gio open: a.txt in the editor, clip.mp4 in the player"

# value FILE GROUP KEY: the value of KEY in [GROUP] of a desktop-entry-style file.
value() {
  awk -v group="[$2]" -v key="$3" '
    /^\[/ { in_group = ($0 == group); next }
    in_group && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }
  ' "$1"
}
# need FILE GROUP KEY VALUE: fails unless KEY in [GROUP] of FILE is VALUE.
need() {
  got=$(value "$1" "$2" "$3")
  [ "$got" = "$4" ] || { echo "$(basename "$1") [$2] $3: \"$got\", not \"$4\""; exit 1; }
}
# named FILE GROUP: fails unless [GROUP] of FILE has an English and a Japanese Name.
named() {
  need "$1" "$2" Name "Join or Split with Zorvaku"
  need "$1" "$2" 'Name[ja]' "Zorvakuで結合・分割"
}

# The menu entry: English, and the Japanese beside it; no file type.
entry=$share/applications/$id.desktop
need "$entry" "Desktop Entry" Comment "Join files end to end, or split a file into pieces of 1,000,000 bytes"
need "$entry" "Desktop Entry" 'Comment[ja]' "ファイルをつなげて一つにし、または1,000,000バイトずつに分割します"
[ -z "$(value "$entry" "Desktop Entry" MimeType)" ] || { echo "the menu entry lists file types"; exit 1; }

# KDE (Dolphin, Konqueror) reads every *.desktop of kio/servicemenus in the
# data directories: a service for all files whose one action runs the
# program on the selected files.
menu=$share/kio/servicemenus/$id.desktop
[ -f "$menu" ] || { echo "no KDE service menu at $menu"; exit 1; }
need "$menu" "Desktop Entry" Type Service
need "$menu" "Desktop Entry" MimeType "all/allfiles;"
actions=$(value "$menu" "Desktop Entry" Actions)
[ -n "$actions" ] || { echo "the KDE service menu has no Actions"; exit 1; }
for action in $(echo "$actions" | tr ';' ' '); do
  named "$menu" "Desktop Action $action"
  need "$menu" "Desktop Action $action" Exec "zorvaku %F"
done
echo "KDE service menu: $menu"

# Nemo reads every *.nemo_action of nemo/actions in the data directories:
# Name, Exec, Selection and Extensions or Mimetypes are required; one or
# more files, no folder.
action=$share/nemo/actions/$id.nemo_action
[ -f "$action" ] || { echo "no Nemo action at $action"; exit 1; }
named "$action" "Nemo Action"
need "$action" "Nemo Action" Exec "zorvaku %F"
need "$action" "Nemo Action" Selection notnone
need "$action" "Nemo Action" Extensions "nodirs;"
[ "$(value "$action" "Nemo Action" Active)" != false ] || { echo "the Nemo action is not active"; exit 1; }
echo "Nemo action: $action"

# PCManFM-Qt and Caja (caja-actions) read every *.desktop of
# file-manager/actions: an Action whose profile takes one or more files, no
# folder (all/allfiles), and runs the program on all of them (%F).
fma=$share/file-manager/actions/$id.desktop
[ -f "$fma" ] || { echo "no FileManager-Actions entry at $fma"; exit 1; }
need "$fma" "Desktop Entry" Type Action
named "$fma" "Desktop Entry"
profiles=$(value "$fma" "Desktop Entry" Profiles)
[ -n "$profiles" ] || { echo "the FileManager-Actions entry has no Profiles"; exit 1; }
for profile in $(echo "$profiles" | tr ';' ' '); do
  need "$fma" "X-Action-Profile $profile" MimeTypes "all/allfiles;"
  need "$fma" "X-Action-Profile $profile" SelectionCount ">0"
  need "$fma" "X-Action-Profile $profile" Exec "zorvaku %F"
done
echo "FileManager-Actions entry: $fma"

# GNOME Files loads every extension of nautilus-python/extensions.
extension=$share/nautilus-python/extensions/zorvaku-nautilus.py
[ -f "$extension" ] || { echo "no nautilus-python extension at $extension"; exit 1; }
python3 "$here/nautilus_test.py" "$extension" "$build/locale"
echo "nautilus-python extension: $extension"
echo "reach ok"
