# GNOME Files' (Nautilus's) context menu of files, installed as
# share/nautilus-python/extensions/zorvaku-nautilus.py, where nautilus-python
# (python3-nautilus) loads it: one item for any selection of one or more
# local files, no folders, which lists them in the window as "Open With"
# would. The item's words come from the program's catalogues: Japanese under
# a Japanese locale, else the user's language where it has a catalogue, else
# English, as the menu entry reads.
import gettext
import os

import gi

try:
    gi.require_version("Nautilus", "4.0")  # Nautilus 43; an older one has loaded its own already
except ValueError:
    pass
from gi.repository import GObject, Gio, Nautilus  # noqa: E402

DOMAIN = "zorvaku"


def _(text):
    """Marks text for the catalogue; returns it as it is."""
    return text


LABEL = _("Zorvakuで結合・分割")
TIP = _("選んだファイルをZorvakuに並べ、結合または1,000,000バイトずつに分割します")


def user_languages(environ=os.environ):
    """The languages the user reads, first the one they prefer, as gettext
    reads them: LANGUAGE (a list) where the messages locale is not C, then
    LC_ALL, LC_MESSAGES, LANG; each without its encoding and modifier."""
    locale = ""
    for name in ("LC_ALL", "LC_MESSAGES", "LANG"):
        if environ.get(name):
            locale = environ[name]
            break
    languages = []
    if locale and locale not in ("C", "POSIX") and not locale.startswith(("C.", "POSIX.")):
        languages += [part for part in environ.get("LANGUAGE", "").split(":") if part]
        languages.append(locale)
    return [language.split(".")[0].split("@")[0] for language in languages]


def translated(text, environ=os.environ, localedir=None):
    """text in the user's language: as it is under Japanese, else the first of
    the user's languages that has a catalogue, else English."""
    languages = user_languages(environ)
    if languages and languages[0].split("_")[0] == "ja":
        return text
    catalogue = gettext.translation(DOMAIN, localedir=localedir, languages=languages + ["en"], fallback=True)
    return catalogue.gettext(text)


def local_files(files):
    """The paths of the selected files, in their order, or None when one of
    them is a folder or not on this machine (the program lists files only)."""
    paths = []
    for info in files:
        location = info.get_location()
        path = location.get_path() if location is not None else None
        if path is None or info.is_directory():
            return None
        paths.append(path)
    return paths


class ZorvakuMenu(GObject.GObject, Nautilus.MenuProvider):
    """The item "Join or Split with Zorvaku" in the context menu of files."""

    def get_file_items(self, *arguments):
        """The menu's items for the selection, the last argument (Nautilus 43
        passes the files alone, older versions the window first): one item,
        or none for an empty selection or one that holds a folder."""
        paths = local_files(arguments[-1]) if arguments else None
        if not paths:
            return []
        item = Nautilus.MenuItem(name="ZorvakuMenu::JoinOrSplit", label=translated(LABEL),
                                 tip=translated(TIP), icon="example.zorvaku.Zorvaku")
        item.connect("activate", self.run, paths)
        return [item]

    def run(self, _item, paths):
        """Starts the program on paths; "--" keeps a name from being read as
        an option. GLib waits for the program's end, so it leaves no zombie."""
        Gio.Subprocess.new(["zorvaku", "--"] + paths, Gio.SubprocessFlags.NONE)
