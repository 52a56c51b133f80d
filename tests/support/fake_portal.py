#!/usr/bin/python3
"""A desktop portal that answers the way GNOME 48's does, for tests on a private session bus.

    fake_portal.py LOG

Owns org.freedesktop.portal.Desktop and serves, on /org/freedesktop/portal/desktop:
- org.freedesktop.host.portal.Registry.Register: records the application id;
- org.freedesktop.portal.GlobalShortcuts: CreateSession answers 0 with the session, and
  BindShortcuts answers 2 carrying every shortcut, as GNOME does once the user added them;
  a BindShortcuts before Register answers 2 with nothing, as GNOME discards a program
  without an application id;
- org.orlune.test.FakePortal.Press(id) and Release(id): Activated and Deactivated of the
  last session for that shortcut.
Appends one line per call to LOG ("Register app.id", "CreateSession", "BindShortcuts").
"""
import sys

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
  <interface name="org.orlune.test.FakePortal">
    <method name="Press"><arg type="s" name="id" direction="in"/></method>
    <method name="Release"><arg type="s" name="id" direction="in"/></method>
  </interface>
</node>
"""

log_path = sys.argv[1]
registered = set()
session = {"handle": None}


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


def on_call(connection, sender, path, interface, method, params, invocation):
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
        (shortcut_id,) = params.unpack()
        member = "Activated" if method == "Press" else "Deactivated"
        connection.emit_signal(None, PATH, "org.freedesktop.portal.GlobalShortcuts", member,
                               GLib.Variant("(osta{sv})", (session["handle"], shortcut_id, 0, {})))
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
