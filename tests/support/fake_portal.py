#!/usr/bin/python3
"""A desktop portal that answers the way GNOME 48's does, for tests on a private session bus.

    fake_portal.py LOG [--refuse-remote-desktop]

Owns org.freedesktop.portal.Desktop and serves, on /org/freedesktop/portal/desktop:
- org.freedesktop.host.portal.Registry.Register: records the application id;
- org.freedesktop.portal.GlobalShortcuts: CreateSession answers 0 with the session, and
  BindShortcuts answers 2 carrying every shortcut, as GNOME does once the user added them;
  a BindShortcuts before Register answers 2 with nothing, as GNOME discards a program
  without an application id;
- org.orlune.test.FakePortal.Press(id, timestamp) and Release(id, timestamp): Activated and
  Deactivated of the last session for that shortcut, at that time (ms).
- org.freedesktop.portal.RemoteDesktop and org.freedesktop.portal.Clipboard as far as the paste
  and the clipboard use them: Start answers 0 granting the keyboard, the clipboard when it was
  requested and a restore token, or 1 (the user's refusal) with --refuse-remote-desktop;
- org.orlune.test.FakePortal.Transfer(mime_type) -> (success, text) plays the compositor reading
  the clipboard: SelectionTransfer, the pipe handed over by SelectionWrite, and the answer once
  SelectionWriteDone arrives (answered 200 ms after the reader); TakeSelection() tells the
  session another client owns it now;
  Copy({mime_type: text}) makes another client the owner of those types, which SelectionRead
  hands over; Clear() plays that client quitting, which leaves the clipboard empty;
  Paste(mime_type) -> (success, text) reads whatever the owner is, as a paste
  target does. SetSelection without types clears the session's own selection; every owner
  change is told to the session with SelectionOwnerChanged, as Mutter does.
Appends one line per call to LOG ("Register app.id", "CreateSession", "BindShortcuts",
"RequestClipboard", "SetSelection <mime types>", ...).
"""
import os
import sys
import threading

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
XML = """
<node>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
    <signal name="Activated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/><arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/><arg type="a{sv}" name="options"/>
    </signal>
  </interface>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="NotifyKeyboardKeycode">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="keycode" direction="in"/>
      <arg type="u" name="state" direction="in"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Clipboard">
    <method name="RequestClipboard">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
    </method>
    <method name="SetSelection">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
    </method>
    <method name="SelectionWrite">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="serial" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <method name="SelectionRead">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="mime_type" direction="in"/>
      <arg type="h" name="fd" direction="out"/>
    </method>
    <method name="SelectionWriteDone">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="serial" direction="in"/>
      <arg type="b" name="success" direction="in"/>
    </method>
    <property name="version" type="u" access="read"/>
    <signal name="SelectionOwnerChanged">
      <arg type="o" name="session_handle"/><arg type="a{sv}" name="options"/>
    </signal>
    <signal name="SelectionTransfer">
      <arg type="o" name="session_handle"/><arg type="s" name="mime_type"/>
      <arg type="u" name="serial"/>
    </signal>
  </interface>
  <interface name="org.orlune.test.FakePortal">
    <method name="Press">
      <arg type="s" name="id" direction="in"/><arg type="t" name="timestamp" direction="in"/>
    </method>
    <method name="Release">
      <arg type="s" name="id" direction="in"/><arg type="t" name="timestamp" direction="in"/>
    </method>
    <method name="Transfer">
      <arg type="s" name="mime_type" direction="in"/>
      <arg type="b" name="success" direction="out"/>
      <arg type="s" name="text" direction="out"/>
    </method>
    <method name="TakeSelection"/>
    <method name="Copy">
      <arg type="a{ss}" name="contents" direction="in"/>
    </method>
    <method name="Clear"/>
    <method name="Paste">
      <arg type="s" name="mime_type" direction="in"/>
      <arg type="b" name="success" direction="out"/>
      <arg type="s" name="text" direction="out"/>
    </method>
  </interface>
</node>
"""

log_path = sys.argv[1]
refuse_remote_desktop = "--refuse-remote-desktop" in sys.argv[2:]
registered = set()
session = {"handle": None}
remote = {"handle": None, "clipboard": False, "selection": None}
# Who owns the clipboard: None, "session" (the program's RemoteDesktop session) or "other"
# (another client, whose contents are kept by type).
owner = {"who": None, "contents": {}}
# Transfers the test asked for, by serial: its invocation, the pipe's read end and its reader.
transfers = {}
next_serial = [100]


def note(line):
    with open(log_path, "a", encoding="utf-8") as log:
        log.write(line + "\n")


def sender_part(sender):
    return sender[1:].replace(".", "_")


def respond(connection, path, code, results):
    # After the method's own reply, as a real portal answers.
    def emit():
        connection.emit_signal(None, path, "org.freedesktop.portal.Request", "Response",
                               GLib.Variant("(ua{sv})", (code, results)))
        return False
    GLib.idle_add(emit)


def on_remote_desktop(connection, sender, method, params, invocation):
    if method == "NotifyKeyboardKeycode":
        _, _, keycode, state = params.unpack()
        note(f"NotifyKeyboardKeycode {keycode} {state}")
        invocation.return_value(None)
        return
    note(method)
    options = params.unpack()[-1]
    request = f"{PATH}/request/{sender_part(sender)}/{options['handle_token']}"
    invocation.return_value(GLib.Variant("(o)", (request,)))
    if method == "CreateSession":
        remote["handle"] = f"{PATH}/session/{sender_part(sender)}/{options['session_handle_token']}"
        respond(connection, request, 0, {"session_handle": GLib.Variant("s", remote["handle"])})
    elif method == "SelectDevices":
        respond(connection, request, 0, {})
    elif refuse_remote_desktop:
        respond(connection, request, 1, {})
    else:
        respond(connection, request, 0, {
            "devices": GLib.Variant("u", 1),
            "clipboard_enabled": GLib.Variant("b", remote["clipboard"]),
            "restore_token": GLib.Variant("s", "fake-restore-token")})


def read_all(fd, into):
    with os.fdopen(fd, "rb") as pipe:
        into.append(pipe.read())


def write_all(fd, data):
    with os.fdopen(fd, "wb") as pipe:
        pipe.write(data)


def owner_changed(connection, mime_types, is_session):
    if remote["handle"] is None:  # told only to a session that exists
        return
    options = {}
    if mime_types is not None:
        options = {"mime_types": GLib.Variant("as", mime_types),
                   "session_is_owner": GLib.Variant("b", is_session)}
    connection.emit_signal(None, PATH, "org.freedesktop.portal.Clipboard", "SelectionOwnerChanged",
                           GLib.Variant("(oa{sv})", (remote["handle"], options)))


def ask_session(connection, mime_type, invocation):
    next_serial[0] += 1
    serial = next_serial[0]
    transfers[serial] = {"invocation": invocation}
    connection.emit_signal(None, PATH, "org.freedesktop.portal.Clipboard", "SelectionTransfer",
                           GLib.Variant("(osu)", (remote["handle"], mime_type, serial)))


def on_clipboard(connection, sender, method, params, invocation):
    if method == "RequestClipboard":
        note("RequestClipboard")
        remote["clipboard"] = True
        invocation.return_value(None)
    elif method == "SetSelection":
        _, options = params.unpack()
        remote["selection"] = options.get("mime_types", [])
        note("SetSelection " + " ".join(remote["selection"]))
        invocation.return_value(None)
        if remote["selection"]:
            owner.update(who="session", contents={})
            owner_changed(connection, remote["selection"], True)
        elif owner["who"] == "session":
            owner.update(who=None, contents={})
            owner_changed(connection, None, False)
    elif method == "SelectionRead":
        _, mime_type = params.unpack()
        note("SelectionRead " + mime_type)
        if owner["who"] != "other":
            invocation.return_dbus_error("org.freedesktop.portal.Error.Failed",
                                         "Tried to read own selection" if owner["who"]
                                         else "No selection owner available")
            return
        read_end, write_end = os.pipe()
        data = owner["contents"].get(mime_type, "").encode("utf-8")
        threading.Thread(target=write_all, args=(write_end, data)).start()
        fds = Gio.UnixFDList.new_from_array([read_end])
        invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)
    elif method == "SelectionWrite":
        _, serial = params.unpack()
        note(f"SelectionWrite {serial}")
        read_end, write_end = os.pipe()
        chunks = []
        reader = threading.Thread(target=read_all, args=(read_end, chunks))
        reader.start()
        transfers[serial].update(reader=reader, chunks=chunks)
        fds = Gio.UnixFDList.new_from_array([write_end])  # the list owns the write end now
        invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)
    elif method == "SelectionWriteDone":
        _, serial, success = params.unpack()
        note(f"SelectionWriteDone {serial} {str(success).lower()}")
        transfer = transfers.pop(serial)
        text = b""
        if "reader" in transfer:
            transfer["reader"].join(30)
            text = b"".join(transfer["chunks"])
        transfer["invocation"].return_value(
            GLib.Variant("(bs)", (success, text.decode("utf-8", "replace"))))
        # The reader has its text before the writer hears back, as through GNOME's portal,
        # whose answer passes the backend and Mutter.
        GLib.timeout_add(200, lambda: invocation.return_value(None) and False)
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def on_call(connection, sender, path, interface, method, params, invocation):
    if interface == "org.freedesktop.portal.RemoteDesktop":
        on_remote_desktop(connection, sender, method, params, invocation)
        return
    if interface == "org.freedesktop.portal.Clipboard":
        on_clipboard(connection, sender, method, params, invocation)
        return
    if interface == "org.orlune.test.FakePortal" and method == "Transfer":
        (mime_type,) = params.unpack()
        ask_session(connection, mime_type, invocation)
        return
    if interface == "org.orlune.test.FakePortal" and method == "Paste":
        (mime_type,) = params.unpack()
        note("Paste " + mime_type)
        if owner["who"] == "session":
            ask_session(connection, mime_type, invocation)
            return
        contents = owner["contents"]
        invocation.return_value(GLib.Variant("(bs)", (mime_type in contents,
                                                      contents.get(mime_type, ""))))
        return
    if interface == "org.orlune.test.FakePortal" and method == "Clear":
        note("Clear")
        owner.update(who=None, contents={})
        owner_changed(connection, None, False)
        invocation.return_value(None)
        return
    if interface == "org.orlune.test.FakePortal" and method in ("TakeSelection", "Copy"):
        contents = params.unpack()[0] if method == "Copy" else {"text/plain": ""}
        note(method)
        owner.update(who="other", contents=contents)
        owner_changed(connection, list(contents), False)
        invocation.return_value(None)
        return
    if interface == "org.freedesktop.host.portal.Registry" and method == "Register":
        app_id, _ = params.unpack()
        note("Register " + app_id)
        registered.add(sender)
        invocation.return_value(None)
        return
    if interface == "org.freedesktop.portal.GlobalShortcuts" and method == "CreateSession":
        options = params.unpack()[0]
        note("CreateSession")
        request = f"{PATH}/request/{sender_part(sender)}/{options['handle_token']}"
        session["handle"] = (f"{PATH}/session/{sender_part(sender)}/"
                             f"{options['session_handle_token']}")
        invocation.return_value(GLib.Variant("(o)", (request,)))
        respond(connection, request, 0,
                {"session_handle": GLib.Variant("s", session["handle"])})
        return
    if interface == "org.freedesktop.portal.GlobalShortcuts" and method == "BindShortcuts":
        _, shortcuts, _, options = params.unpack()
        note("BindShortcuts")
        request = f"{PATH}/request/{sender_part(sender)}/{options['handle_token']}"
        invocation.return_value(GLib.Variant("(o)", (request,)))
        bound = []
        if sender in registered:
            bound = [(sid, {"description": GLib.Variant("s", props.get("description", "")),
                            "trigger_description": GLib.Variant("s", "F9")})
                     for sid, props in shortcuts]
        respond(connection, request, 2, {"shortcuts": GLib.Variant("a(sa{sv})", bound)})
        return
    if interface == "org.orlune.test.FakePortal" and method in ("Press", "Release"):
        shortcut_id, timestamp = params.unpack()
        member = "Activated" if method == "Press" else "Deactivated"
        connection.emit_signal(None, PATH, "org.freedesktop.portal.GlobalShortcuts", member,
                               GLib.Variant("(osta{sv})",
                                            (session["handle"], shortcut_id, timestamp, {})))
        invocation.return_value(None)
        return
    invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def on_property(connection, sender, path, interface, name):
    return GLib.Variant("u", 1)


def on_bus(connection, _name):
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    for interface in node.interfaces:
        connection.register_object(PATH, interface, on_call, on_property, None)


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, None,
                 lambda *_: loop.quit())
loop.run()
