#!/bin/sh
# Installs the build in $1 into a directory of its own, as the package puts
# it under /usr, and checks that file managers offer the program for any
# file and for each of its pieces: GLib's own lookup (gio, as Nautilus,
# Nemo, Thunar and the GTK "Open With" dialogs ask it) lists the menu entry
# for the type gio gives each piece, and for every type of the MIME
# database; KDE's service menu and Nemo's action lie where Dolphin and Nemo
# look, with the keys each needs.
#   tests/reach_test.sh BUILD
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
id=example.zorvaku.Zorvaku

cmake --install "$build" --prefix "$work/usr" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
share=$work/usr/share
# As Debian's desktop-file-utils trigger does after an install: GLib reads a
# directory's MIME associations only from this cache.
update-desktop-database "$share/applications"

# The installed share first, then the system's (the MIME database and other
# programs); the user's own settings, empty, count for nothing. GLib lists
# an entry only when its Exec program is on the PATH.
mkdir "$work/home" "$work/files"
export XDG_DATA_DIRS="$share:/usr/share" XDG_DATA_HOME="$work/home/data" XDG_CONFIG_HOME="$work/home/config"
export PATH="$work/usr/bin:$PATH" LC_ALL=C

# offered LIST TYPE: the desktop ids that gio lists for TYPE under LIST:
# Recommended (those whose entries list the type itself, offered first under
# "Open With") or Registered (also those that list one of its parents).
offered() {
  gio mime "$2" | awk -v list="$1 applications:" '$0 == list { on = 1; next } /^[^\t]/ { on = 0 } on { sub(/^\t/, ""); print }'
}

# Pieces as a split names them (the number, then the file's whole name), and
# files of their own. Each line: name|bytes (printf %b)|the type gio gives
# (GLib types an empty file, here the last piece, as text/plain whatever its
# name; the database's own type for it, application/x-zerosize, is checked
# with the others below)|where gio lists the program: Recommended, or, for
# a kind of text/plain, which the entry does not list itself so that an
# editor stays the program that opens it, Registered.
failed=0
while IFS='|' read -r name bytes type list; do
  printf '%b' "$bytes" >"$work/files/$name"
  got=$(gio info -a standard::content-type "$work/files/$name" | sed -n 's/^ *standard::content-type: //p')
  if [ "$got" != "$type" ]; then
    echo "$name: gio gives $got, not $type"; failed=1; continue
  fi
  offered "$list" "$type" | grep -qxF "$id.desktop" || { echo "$name ($type): $id.desktop is not $list"; failed=1; }
  if [ "$list" = Registered ] && offered Recommended "$type" | grep -qxF "$id.desktop"; then
    echo "$name ($type): $id.desktop is recommended, ahead of the editors"; failed=1
  fi
done <<'EOF'
0movie.mp4|\0\0\0\030ftypisom\0\0\02\0|video/mp4|Recommended
1movie.mp4|\223\017\377\001\200|video/mp4|Recommended
2movie.mp4||text/plain|Recommended
0song.mp3|ID3\03\0\0\0\0\0\0|audio/mpeg|Recommended
0notes.txt|a line of text\n|text/plain|Recommended
0main.c|int main(void) { return 0; }\n|text/x-csrc|Registered
0dump.csv|a,b\n1,2\n|text/csv|Registered
0disk.iso|\0\0\0\0\377\376|application/x-cd-image|Recommended
0photo.jpg|\377\330\377\340\0\020JFIF\0|image/jpeg|Recommended
0report.pdf|%PDF-1.7\n|application/pdf|Recommended
0archive.tar.gz|\037\213\010\0\0\0\0\0|application/x-compressed-tar|Recommended
1archive.tar.gz|\260\021\342\0|application/x-compressed-tar|Recommended
0notes|words with no name extension\n|text/plain|Recommended
0data|\0\001\002\377\376|application/octet-stream|Recommended
EOF
[ "$failed" -ne 0 ] || echo "pieces: offered for each"

# Every type of shared-mime-info's database reaches the entry, itself or
# through a parent, but those that name no file's contents (folders and
# devices, what inserted media hold, parts of a mail) and the two that the
# entry leaves out for desktop-file-validate: x-epoc/x-sisx-app and
# message/x-gnu-rmail. Checked against the database the list was made from:
# a newer shared-mime-info may know types that scripts/update-mime-types has
# yet to list, which this says instead of failing.
made_from=$(sed -n 's/^# Every file type of shared-mime-info \(.*\): scripts\/update-mime-types$/\1/p' \
  "$share/applications/$id.desktop")
installed=$(dpkg-query -W -f='${Version}' shared-mime-info 2>/dev/null || echo unknown)
if [ "$made_from" != "$installed" ]; then
  echo "MIME database: shared-mime-info $installed here, the list was made from $made_from;" \
    "not checked type by type (scripts/update-mime-types lists the new types)"
else
  missing=$(sed -n 's/^[[:space:]]*<mime-type type="\([^"]*\)".*/\1/p' /usr/share/mime/packages/freedesktop.org.xml \
    | grep -v -x -E '(inode|x-content|multipart)/.*|x-epoc/x-sisx-app|message/(x-gnu-rmail|external-body)' \
    | while read -r type; do
        gio mime "$type" | grep -qxF "	$id.desktop" || echo "$type"  # in any list, so Registered
      done)
  if [ -n "$missing" ]; then
    echo "types that do not reach $id.desktop (run scripts/update-mime-types):"; echo "$missing"; failed=1
  else
    echo "MIME database: every file type reaches the entry"
  fi
fi
[ "$failed" -eq 0 ] || exit 1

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
  for key in Name 'Name[ja]'; do
    [ -n "$(value "$1" "$2" "$key")" ] || { echo "$(basename "$1") [$2] has no $key"; exit 1; }
  done
}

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
echo "reach ok"
