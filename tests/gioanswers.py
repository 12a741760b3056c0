"""GLib's answers, as `gio mime TYPE` gives them, for every TYPE read from
standard input, in one process: a line "TYPE DEFAULT" with the desktop id
GLib names as the type's default application ("-" for none), and a line
"TYPE listed" where ID is among the type's default, registered or
recommended applications. XDG_DATA_DIRS and the rest of the environment
decide, as for gio.
    gioanswers.py ID < TYPES
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio  # noqa: E402

wanted = sys.argv[1]
for line in sys.stdin:
    mime_type = line.strip()
    if not mime_type:
        continue
    default = Gio.AppInfo.get_default_for_type(mime_type, False)
    print(f"{mime_type} {default.get_id() if default else '-'}")
    offered = {app.get_id() for app in Gio.AppInfo.get_all_for_type(mime_type)}
    offered |= {app.get_id() for app in Gio.AppInfo.get_recommended_for_type(mime_type)}
    if default:
        offered.add(default.get_id())
    if wanted in offered:
        print(f"{mime_type} listed")
