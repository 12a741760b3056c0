#!/bin/sh
# Builds the Debian package from the build in $1 and checks that it installs
# the program (the command, and its window in libexec), its menu entry,
# metainfo, icons, manual page, the context menu actions of KDE, Nemo,
# FileManager-Actions and GNOME Files, and Debian's licence and changelog
# and nothing else; that it declares the packages it needs at run time; that it keeps to
# Debian's rules (lintian), to the desktop entry format
# (desktop-file-validate) and to AppStream's (appstreamcli), with no error
# and no warning; that every file naming the version names the package's;
# that the installed command joins with no display and no Qt; and that the
# installed program starts its window.
#   tests/package_test.sh BUILD "SIZE..." "LANGUAGE..."
# SIZE...: the menu icon's PNG sizes that the build installs, such as "16 32";
# LANGUAGE...: the languages whose catalogues it installs, such as "en".
set -eu
build=$1 sizes=${2:?no icon sizes given} languages=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
id=example.zorvaku.Zorvaku

cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/*.deb)
echo "package: $(basename "$deb")"

files=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort)
expected=$({
  printf '%s\n' ./usr/bin/zorvaku ./usr/libexec/zorvaku/zorvaku-window "./usr/share/applications/$id.desktop" "./usr/share/metainfo/$id.metainfo.xml" \
    "./usr/share/icons/hicolor/scalable/apps/$id.svg" ./usr/share/man/man1/zorvaku.1.gz \
    "./usr/share/kio/servicemenus/$id.desktop" "./usr/share/nemo/actions/$id.nemo_action" \
    "./usr/share/file-manager/actions/$id.desktop" ./usr/share/nautilus-python/extensions/zorvaku-nautilus.py \
    ./usr/share/doc/zorvaku/copyright ./usr/share/doc/zorvaku/changelog.gz \
    ./usr/share/doc/zorvaku/guarantees.md ./usr/share/doc/zorvaku/architecture.md \
    ./usr/share/doc/zorvaku/recovery.md ./usr/share/doc/zorvaku/benchmarks.md
  for size in $sizes; do echo "./usr/share/icons/hicolor/${size}x$size/apps/$id.png"; done
  for language in $languages; do echo "./usr/share/locale/$language/LC_MESSAGES/zorvaku.mo"; done
} | sort)
if [ "$files" != "$expected" ]; then
  echo "installed files differ:"; echo "$files"; exit 1
fi

depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
names=$(echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//')
for needed in libqt6widgets6 libqt6gui6 libqt6core6 libssl3 libc6 libstdc++6 fonts-ipafont-gothic; do
  echo "$names" | grep -qxF "$needed" || { echo "Depends lacks $needed"; exit 1; }
done
# A Wayland session without XWayland needs Qt's Wayland plugin.
[ "$(dpkg-deb -f "$deb" Recommends)" = "qt6-wayland" ] || { echo "Recommends lacks qt6-wayland"; exit 1; }
# GNOME Files shows the context menu's item through nautilus-python.
[ "$(dpkg-deb -f "$deb" Suggests)" = "python3-nautilus" ] || { echo "Suggests lacks python3-nautilus"; exit 1; }

# Debian's rules at lintian's default level: no error and no warning.
lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || { echo "lintian:"; cat "$work/lintian.log"; exit 1; }
echo "lintian: clean"

dpkg-deb -x "$deb" "$work/root"
share="$work/root/usr/share"
entry="$share/applications/$id.desktop"
for line in "Type=Application" "Exec=zorvaku %F" "StartupWMClass=zorvaku" "Icon=$id" "Name=Zorvaku"; do
  grep -qx "$line" "$entry" || { echo "menu entry lacks $line"; exit 1; }
done
# No file type: the program opens none by default (reach_test asks GLib).
! grep -q '^MimeType=' "$entry" || { echo "the menu entry lists file types"; exit 1; }
# desktop-file-validate exits 0 on warnings: any word from it is a fault.
report=$(desktop-file-validate "$entry" 2>&1) || true
[ -z "$report" ] || { echo "desktop-file-validate:"; echo "$report"; exit 1; }
# appstreamcli fails on errors and warnings; its notes (I:, P:) pass. The
# tree check also finds the desktop entry the metainfo launches.
appstreamcli validate-tree --no-net "$work/root" >"$work/appstream.log" 2>&1 \
  || { echo "appstreamcli:"; cat "$work/appstream.log"; exit 1; }
echo "desktop entry and metainfo: valid"

for size in $sizes; do
  file "$share/icons/hicolor/${size}x$size/apps/$id.png" | grep -qF "PNG image data, $size x $size," \
    || { echo "the ${size}x$size icon is not a $size px PNG"; exit 1; }
done

# The version in the changelog, the metainfo's release and the manual page.
version=$(dpkg-deb -f "$deb" Version)
zcat "$share/doc/zorvaku/changelog.gz" | head -n 1 | grep -qF "zorvaku ($version)" \
  || { echo "the changelog's last entry is not $version"; exit 1; }
grep -qF "<release version=\"$version\"" "$share/metainfo/$id.metainfo.xml" \
  || { echo "the metainfo's releases lack $version"; exit 1; }
zcat "$share/man/man1/zorvaku.1.gz" | grep -q "^\.TH ZORVAKU 1 .*\"Zorvaku $version\"" \
  || { echo "the manual page is not of $version"; exit 1; }

# The installed command works with no display, loading no Qt, in the
# user's language; and hands any other command line to the window, which
# starts and keeps running until stopped.
cd "$work"
ldd "$work/root/usr/bin/zorvaku" | grep -qi qt && { echo "the installed zorvaku links Qt"; exit 1; }
printf 'piece' >"$work/0x" && printf 's\n' >"$work/1x"
env -u DISPLAY -u WAYLAND_DISPLAY LANGUAGE=en LANG=en_US.UTF-8 "$work/root/usr/bin/zorvaku" --force --join "$work/x" "$work/1x" "$work/0x" \
  >"$work/run.log" 2>&1 || { echo "the installed zorvaku --join failed:"; cat "$work/run.log"; exit 1; }
[ "$(cat "$work/x")" = "pieces" ] && grep -q "^Joined 2 files" "$work/run.log" \
  || { echo "the installed zorvaku --join did not join in piece order, in English:"; cat "$work/run.log"; exit 1; }
status=0
QT_QPA_PLATFORM=offscreen timeout 3 "$work/root/usr/bin/zorvaku" >"$work/run.log" 2>&1 || status=$?
if [ "$status" -ne 124 ]; then
  echo "the program ended by itself (status $status):"; cat "$work/run.log"; exit 1
fi
echo "package ok"
