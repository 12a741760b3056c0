"""Checks GNOME Files' context menu of files, the nautilus-python extension,
without GNOME Files: a stand-in for the gi modules it imports records the
item it makes and the program it starts.
  python3 tests/nautilus_test.py EXTENSION LOCALEDIR
LOCALEDIR holds the built catalogues (LANGUAGE/LC_MESSAGES/zorvaku.mo)."""
import importlib.util
import sys
import types

extension, localedir = sys.argv[1], sys.argv[2]
started = []


class MenuProvider:
    pass


class MenuItem:
    def __init__(self, name, label, tip, icon):
        self.name, self.label, self.tip, self.icon = name, label, tip, icon
        self.handlers = []

    def connect(self, signal, handler, *data):
        self.handlers.append((signal, handler, data))

    def activate(self):
        for signal, handler, data in self.handlers:
            if signal == "activate":
                handler(self, *data)


class Subprocess:
    @staticmethod
    def new(argv, flags):
        started.append(argv)


class Location:
    def __init__(self, path):
        self.path = path

    def get_path(self):
        return self.path


class FileInfo:
    """A selected file: path None is one not on this machine (sftp://...)."""
    def __init__(self, path, folder=False):
        self.path, self.folder = path, folder

    def get_location(self):
        return Location(self.path)

    def is_directory(self):
        return self.folder


gi = types.ModuleType("gi")
gi.require_version = lambda name, version: None
repository = types.ModuleType("gi.repository")
class GObject:
    pass


repository.GObject = types.SimpleNamespace(GObject=GObject)
repository.Gio = types.SimpleNamespace(Subprocess=Subprocess, SubprocessFlags=types.SimpleNamespace(NONE=0))
repository.Nautilus = types.SimpleNamespace(MenuProvider=MenuProvider, MenuItem=MenuItem)
gi.repository = repository
sys.modules.update({"gi": gi, "gi.repository": repository})

found = importlib.util.spec_from_file_location("zorvaku_nautilus", extension)
module = importlib.util.module_from_spec(found)
found.loader.exec_module(module)
failures = []


def check(what, got, wanted):
    if got != wanted:
        failures.append(f"{what}: {got!r}, not {wanted!r}")


menu = module.ZorvakuMenu()
# Which selections get the item: files only, all on this machine. Nautilus
# 43 passes the files alone, older versions the window first.
for what, arguments, offered in [
    ("two files", ([FileInfo("/home/a/0movie.mp4"), FileInfo("/home/a/1 movie's.mp4")],), True),
    ("a file, window first", (object(), [FileInfo("/home/a/-n")]), True),
    ("no file", ([],), False),
    ("a folder among files", ([FileInfo("/home/a/x"), FileInfo("/home/a/d", folder=True)],), False),
    ("a file not on this machine", ([FileInfo(None)],), False),
]:
    items = menu.get_file_items(*arguments)
    check(what + ": items", len(items), 1 if offered else 0)
    if offered and items:
        started.clear()
        items[0].activate()
        # Every path as one argument, after "--": a name such as -n is a file.
        check(what + ": started", started, [["zorvaku", "--"] + [f.path for f in arguments[-1]]])

# The item's words under each locale: Japanese under Japanese, English
# under English, C and a language with no catalogue of its own.
for environ, label in [
    ({"LANG": "ja_JP.UTF-8"}, "Zorvakuで結合・分割"),
    ({"LANG": "en_US.UTF-8"}, "Join or Split with Zorvaku"),
    ({"LC_ALL": "de_DE.UTF-8", "LANG": "ja_JP.UTF-8"}, "Join or Split with Zorvaku"),
    ({"LANG": "en_GB.UTF-8", "LANGUAGE": "ja:en"}, "Zorvakuで結合・分割"),
    ({"LANG": "C"}, "Join or Split with Zorvaku"),
    ({}, "Join or Split with Zorvaku"),
]:
    check(f"label under {environ}", module.translated(module.LABEL, environ, localedir), label)

if failures:
    print("nautilus-python extension:", *failures, sep="\n  ")
    sys.exit(1)
