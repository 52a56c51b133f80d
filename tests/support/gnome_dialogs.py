#!/usr/bin/env python3
# Answers the GNOME desktop's dialogs the way a user at the keyboard would, for the GNOME
# end-to-end test:
#   gnome_dialogs.py [--keys FIFO] LOG TITLE=CONTROL[+CONTROL...]...
#   e.g. "Remote Desktop=Allow Remote Interaction+Share"
# Each dialog whose title holds TITLE is answered by pressing its controls of those names in
# turn (a check box only when it is not checked yet): each is found in the accessibility tree,
# the keyboard focus is walked to it with Tab and it is pressed with space, both typed through
# Mutter's own RemoteDesktop API (which asks no consent). Runs
# until ended; writes one line per answer to LOG, and what it saw when a button never took the
# focus. With --keys it also types each key named on a line of FIFO (F8, F9), for the benchmark
# of tests/bench/shortcut_to_sample.sh.
import sys
import threading
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

KEYSYMS = {"Tab": 0xFF09, "space": 0x20, "Escape": 0xFF1B, "F8": 0xFFC5, "F9": 0xFFC6}
args = sys.argv[1:]
keys_fifo = None
if args[:1] == ["--keys"]:
    keys_fifo, args = args[1], args[2:]
log = open(args[0], "a", buffering=1)
answers = [(title, names.split("+")) for title, names in (arg.split("=", 1) for arg in args[1:])]


class MutterKeyboard:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION)
        self.path = self.call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                              "CreateSession", None, "(o)")[0]
        self.session("Start")
        self.lock = threading.Lock()

    def call(self, path, interface, method, args=None, reply=None):
        result = self.bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, interface, method,
                                    args, GLib.VariantType(reply) if reply else None, 0, 10000,
                                    None)
        return result.unpack() if result else None

    def session(self, method, args=None):
        return self.call(self.path, "org.gnome.Mutter.RemoteDesktop.Session", method, args)

    def press(self, name):
        with self.lock:
            self.press_unlocked(name)

    def press_unlocked(self, name):
        for down in (True, False):
            self.session("NotifyKeyboardKeysym", GLib.Variant("(ub)", (KEYSYMS[name], down)))
            time.sleep(0.05)


def descendants(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.get_child_count()):
        try:
            yield from descendants(node.get_child_at_index(i), depth + 1)
        except GLib.Error:
            pass


def has_state(node, state):
    try:
        return node.get_state_set().contains(state)
    except GLib.Error:
        return False


def find_dialog(title):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        for j in range(app.get_child_count() if app else 0):
            window = app.get_child_at_index(j)
            try:
                if window and title in (window.get_name() or "") and has_state(
                        window, Atspi.StateType.SHOWING):
                    return window
            except GLib.Error:
                pass
    return None


CONTROLS = (Atspi.Role.BUTTON, Atspi.Role.CHECK_BOX, Atspi.Role.TOGGLE_BUTTON)


def find_control(dialog, name):
    for node in descendants(dialog):
        try:
            if node.get_role() in CONTROLS and (node.get_name() or "").replace("_", "") == name:
                return node
        except GLib.Error:
            pass
    return None


def focused_name(dialog):
    for node in descendants(dialog):
        if has_state(node, Atspi.StateType.FOCUSED):
            return f"{node.get_role_name()} '{node.get_name()}'"
    return "nothing"


def press_control(keyboard, title, dialog, control, name):
    if control.get_role() == Atspi.Role.CHECK_BOX and has_state(control, Atspi.StateType.CHECKED):
        return True
    for _ in range(40):
        if has_state(control, Atspi.StateType.FOCUSED):
            keyboard.press("space")
            time.sleep(0.3)
            return True
        keyboard.press("Tab")
        time.sleep(0.2)
    log.write(f"'{name}' of '{title}' never took the focus; it stayed on "
              f"{focused_name(dialog)}; enabled: {has_state(control, Atspi.StateType.SENSITIVE)}\n")
    return False


def answer(keyboard, title, names):
    dialog = find_dialog(title)
    controls = [find_control(dialog, name) for name in names] if dialog else [None]
    if None in controls:
        return
    for control, name in zip(controls, names):
        if not press_control(keyboard, title, dialog, control, name):
            return
    log.write(f"answered '{title}' with '{'+'.join(names)}'\n")
    # The dialog goes away; a second look must not answer it twice.
    for _ in range(100):
        if not find_dialog(title):
            break
        time.sleep(0.1)


def type_keys(keyboard):
    while True:  # each writer's close ends one reading
        with open(keys_fifo) as fifo:
            for line in fifo:
                keyboard.press(line.strip())


def main():
    keyboard = MutterKeyboard()
    # The shell starts in its overview, where windows take no keys.
    keyboard.press("Escape")
    if keys_fifo:
        threading.Thread(target=type_keys, args=(keyboard,), daemon=True).start()
    log.write("ready\n")
    while True:
        for title, names in answers:
            answer(keyboard, title, names)
        time.sleep(0.2)


main()
