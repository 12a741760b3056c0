#!/usr/bin/python3
"""Prints what a screen reader is told of a program's windows.

Starts PROGRAM [ARGUMENT...] with Qt's accessibility on, waits until its
application shows on the accessibility bus with `settle` windows, and prints
each object of its tree on a line of its own, indented by its depth:
role|name|description|label-for names. Then it presses, through the
accessibility bus as a screen reader's user does, each push button named
with --press, in turn, and prints each change of an object's name it is
told of meanwhile and for a few seconds after, as event|role|name. Run it
on a session bus (dbus-run-session) with an X display.
  accessibletree.py WINDOWS [--press NAME]... PROGRAM [ARGUMENT...]
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib


def find_application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        try:
            if application is not None and application.get_process_id() == pid:
                return application
        except Exception:  # an application that went away meanwhile
            continue
    return None


def dump(node, depth, out):
    if node is None or depth > 12:
        return
    label_for = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABEL_FOR:
            label_for += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    out.append("  " * depth + "|".join([node.getRoleName(), node.name or "", node.description or "",
                                        ",".join(label_for)]))
    for index in range(min(node.childCount, 200)):
        dump(node.getChildAtIndex(index), depth + 1, out)


def find_button(node, name, depth=0):
    if node is None or depth > 12:
        return None
    if node.getRoleName() == "push button" and node.name == name:
        return node
    for index in range(min(node.childCount, 200)):
        found = find_button(node.getChildAtIndex(index), name, depth + 1)
        if found is not None:
            return found
    return None


def run_loop(seconds):
    loop = GLib.MainLoop()
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()


def main():
    windows = int(sys.argv[1])
    arguments = sys.argv[2:]
    presses = []
    while len(arguments) >= 2 and arguments[0] == "--press":
        presses.append(arguments[1])
        arguments = arguments[2:]
    environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    program = subprocess.Popen(arguments, env=environment)
    try:
        deadline = time.time() + 30
        while time.time() < deadline:
            application = find_application(program.pid)
            if application is not None and application.childCount >= windows:
                time.sleep(1)  # the window's controls are made known after it
                lines = []
                dump(find_application(program.pid), 0, lines)
                print("\n".join(lines))
                if presses:
                    heard = []
                    pyatspi.Registry.registerEventListener(
                        lambda event: heard.append("event|%s|%s" % (event.source.getRoleName(), event.source.name or "")),
                        "object:property-change:accessible-name")
                    for name in presses:
                        button = find_button(find_application(program.pid), name)
                        if button is None:
                            print("accessibletree: no push button named %s" % name, file=sys.stderr)
                            return 1
                        button.queryAction().doAction(0)
                        run_loop(1.5)
                    run_loop(2)
                    print("\n".join(heard))
                sys.stdout.flush()
                return 0
            time.sleep(0.3)
        print("accessibletree: the program did not show %d windows on the accessibility bus" % windows,
              file=sys.stderr)
        return 1
    finally:
        program.kill()
        program.wait()


if __name__ == "__main__":
    sys.exit(main())
