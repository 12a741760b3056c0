#!/usr/bin/python3
"""Prints what the screen reader Orca says while a person works the program.

Starts Orca with its debug output in a file, and preferences of its own
(progress bars said at each per cent they reach, in any window); then
PROGRAM [ARGUMENT...] with Qt's accessibility on; once its window is on the
accessibility bus, carries out the STEPs in turn, and prints, one to a line:
- "said|TEXT" for each utterance Orca sent to speech once the program
  started (through orcaspeech, beside this file; its debug output is
  WORKDIR/orca.log);
- "value|N" for each change of value the progress bar told of
  (object:property-change:accessible-value, on which Orca's scripts say a
  progress bar's value), N being its value when asked.
Run it on a session bus (dbus-run-session) with an X display and a window
manager.
  orcaheard.py WORKDIR STEP... -- PROGRAM [ARGUMENT...]
STEP: press:NAME presses the push button named NAME through the
accessibility bus, as a screen reader's user does; escape:N
presses Escape once the progress bar has moved N times; done waits until the
progress bar has told it is full (a minute at most), so that a long work
is not taken for Orca's silence; remove:PATH removes a file; wait:SECONDS.
Exits 2 when Orca cannot start here.
"""
import json
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accessibletree import find_application  # noqa: E402


def run_loop(seconds):
    """Lets the accessibility events of the next seconds arrive."""
    loop = GLib.MainLoop()
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()


def find(node, role, name=None, depth=0):
    """The first object under node of role (and name, where given)."""
    if node is None or depth > 12:
        return None
    if node.getRoleName() == role and (name is None or node.name == name):
        return node
    for index in range(min(node.childCount, 200)):
        found = find(node.getChildAtIndex(index), role, name, depth + 1)
        if found is not None:
            return found
    return None


def said(spoken, start):
    """What Orca said from offset start of the file it speaks into on."""
    if not os.path.exists(spoken):
        return []
    with open(spoken, "rb") as output:
        output.seek(start)
        text = output.read().decode("utf-8", errors="replace")
    return ["said|" + line for line in text.split("\n") if line.strip()]


def start_orca(work):
    """Starts Orca with its preferences and debug output under work; its
    process and the debug output's name, once it has said it is on."""
    preferences = os.path.join(work, "orca")
    os.makedirs(preferences, exist_ok=True)
    with open(os.path.join(preferences, "user-settings.conf"), "w") as conf:
        json.dump({"general": {}, "pronunciations": {}, "keybindings": {},
                   "profiles": {"default": {"profile": ["Default", "default"],
                                            "speechServerFactory": "orcaspeech",
                                            "progressBarUpdateInterval": 0,
                                            "progressBarVerbosity": 0}}}, conf)
    log = os.path.join(work, "orca.log")
    errors = open(os.path.join(work, "orca.err"), "w")  # why Orca would not start, as it says it
    spoken = os.path.join(work, "spoken")
    # Orca speaks through orcaspeech (beside this file) into a file: the
    # speech server it would start needs a sound device. What it says is
    # read from its debug output, where each utterance goes whatever voice
    # speaks it. Orca's own words are English (C.UTF-8).
    environment = {key: value for key, value in os.environ.items() if not key.startswith("LC_")}
    environment.update(LANG="C.UTF-8", LANGUAGE="", HOME=work, ORCA_SPOKEN=spoken,
                       PYTHONPATH=os.path.dirname(os.path.abspath(__file__)))
    orca = subprocess.Popen(["orca", "--user-prefs", preferences, "--debug-file", log],
                            env=environment, stdout=errors, stderr=errors)
    deadline = time.time() + 60
    while time.time() < deadline:
        if said(spoken, 0):
            return orca, spoken
        if orca.poll() is not None:
            break
        time.sleep(0.3)
    orca.kill()
    orca.wait()
    with open(os.path.join(work, "orca.err")) as err:
        print("orcaheard: Orca did not start: " + err.read()[-600:], file=sys.stderr)
    sys.exit(2)


def main():
    work = sys.argv[1]
    split = sys.argv.index("--")
    steps, arguments = sys.argv[2:split], sys.argv[split + 1:]
    orca, spoken = start_orca(work)
    environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
    start = os.path.getsize(spoken)
    program = subprocess.Popen(arguments, env=environment)
    values = []

    def on_value(event):
        # The event carries no value (Qt 6.4): the bar's value is asked for,
        # which the program answers at a later pause in its copy, so that
        # the values seen may skip some that the events were sent for.
        try:
            if event.source.getRoleName() == "progress bar":
                values.append(int(round(event.source.queryValue().currentValue)))
        except Exception:
            pass
    try:
        deadline = time.time() + 60
        application = None
        while time.time() < deadline:
            application = find_application(program.pid)
            if application is not None and find(application, "push button") is not None:
                break
            time.sleep(0.3)
        else:
            print("orcaheard: the program's window is not on the accessibility bus", file=sys.stderr)
            return 1
        run_loop(2)  # Orca has said the window
        # The buttons, found before the work starts: while it runs, the
        # program answers between its stretches of copying.
        buttons = {}

        def gather(node, depth=0):
            if node is None or depth > 4:
                return
            if node.getRoleName() == "push button":
                buttons[node.name] = node
            for index in range(min(node.childCount, 50)):
                gather(node.getChildAtIndex(index), depth + 1)
        gather(application)
        # Qt tells a progress bar's new value as a change of its value property.
        pyatspi.Registry.registerEventListener(on_value, "object:value-changed",
                                               "object:property-change:accessible-value")
        for step in steps:
            kind, _, argument = step.partition(":")
            if kind == "escape":
                until = time.time() + 60
                while len(values) < int(argument or 1) and time.time() < until:
                    run_loop(0.05)
                subprocess.run(["xdotool", "key", "Escape"], check=True)
                run_loop(0.5)
            elif kind == "press":
                button = buttons.get(argument)
                if button is None:
                    print("orcaheard: no push button named " + argument, file=sys.stderr)
                    return 1
                button.queryAction().doAction(0)
                run_loop(0.5)
            elif kind == "done":
                until = time.time() + 60
                while (not values or values[-1] != 1000) and time.time() < until:
                    run_loop(0.05)
            elif kind == "remove":
                os.unlink(argument)
            elif kind == "wait":
                run_loop(float(argument))
        # Until Orca has been quiet for 3 s, at most a minute.
        quiet, size = time.time(), os.path.getsize(spoken)
        until = time.time() + 60
        while time.time() - quiet < 3 and time.time() < until:
            run_loop(0.2)
            if os.path.getsize(spoken) != size:
                quiet, size = time.time(), os.path.getsize(spoken)
        print("\n".join(said(spoken, start)))
        print("\n".join("value|%d" % value for value in values))
        sys.stdout.flush()
        return 0
    finally:
        program.kill()
        program.wait()
        # Gone for good before the next run: Orca will not start while
        # another one of the user's is there, even one that is ending.
        orca.terminate()
        try:
            orca.wait(20)
        except subprocess.TimeoutExpired:
            orca.kill()
            orca.wait()


sys.exit(main())
