#!/usr/bin/python3
"""A stand-in desktop backend of the GlobalShortcuts portal for tests.

xdg-desktop-portal forwards the program's requests to it on the private session bus. It answers
as the environment asks, records every call it gets as one JSON line in VELTO_PORTAL_LOG, and
on gg.velto.test.PortalBackend.Activate(id, timestamp) emits Activated (then Deactivated) for
the last bound session, as a desktop does when the user presses the shortcut; ActivateTwice
emits two such presses at once.

VELTO_PORTAL_MODE:
  assign:TRIGGER   bind every shortcut and report TRIGGER as its trigger
  refuse:CODE      answer every BindShortcuts with the response CODE (1 cancelled, 2 other)
  silent           never answer CreateSession
  plasma527        as KDE Plasma 5.27: CreateSession binds the shortcuts of its options and
                   lists them in its answer (trigger F3); BindShortcuts ignores its list, "opens
                   System Settings" (recorded as the call OpenSystemSettings) and answers none
"""
import json
import os
import sys

from gi.repository import Gio, GLib

BUS_NAME = "org.freedesktop.impl.portal.desktop.veltotest"
PATH = "/org/freedesktop/portal/desktop"

XML = """
<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/>
      <arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="gg.velto.test.PortalBackend">
    <method name="Activate">
      <arg type="s" name="shortcut_id" direction="in"/>
      <arg type="t" name="timestamp" direction="in"/>
    </method>
    <method name="ActivateTwice">
      <arg type="s" name="shortcut_id" direction="in"/>
      <arg type="t" name="timestamp" direction="in"/>
    </method>
  </interface>
</node>
"""

SESSION_XML = """
<node>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

mode = os.environ.get("VELTO_PORTAL_MODE", "assign:F3")
log_path = os.environ["VELTO_PORTAL_LOG"]
node = Gio.DBusNodeInfo.new_for_xml(XML)
session_node = Gio.DBusNodeInfo.new_for_xml(SESSION_XML)
sessions = {}  # session path -> registration id
bound = {"session": None}
held = []  # invocations never answered, kept alive


def record(entry):
    with open(log_path, "a", encoding="utf-8") as log:
        log.write(json.dumps(entry) + "\n")


def on_session_call(connection, sender, path, interface, method, params, invocation):
    record({"call": "Session.Close", "session": path})
    registration = sessions.pop(path, None)
    invocation.return_value(None)
    if registration is not None:
        connection.unregister_object(registration)


def on_session_property(connection, sender, path, interface, name):
    return GLib.Variant("u", 1)


def shortcut_list(shortcuts, trigger):
    out = []
    for shortcut_id, props in shortcuts:
        entry = {"description": GLib.Variant("s", props.get("description", ""))}
        entry["trigger_description"] = GLib.Variant("s", trigger)
        out.append((shortcut_id, entry))
    return out


def on_call(connection, sender, path, interface, method, params, invocation):
    args = params.unpack()
    if method == "CreateSession":
        handle, session_handle, app_id, options = args
        given = options.get("shortcuts")
        record({"call": "CreateSession", "session": session_handle, "app_id": app_id,
                "shortcuts": None if given is None else [[i, p] for i, p in given]})
        if mode == "silent":
            held.append(invocation)
            return
        sessions[session_handle] = connection.register_object(
            session_handle, session_node.interfaces[0], on_session_call, on_session_property, None)
        results = {"session_id": GLib.Variant("s", "stand-in")}
        if mode == "plasma527":
            bound["session"] = session_handle
            results["shortcuts"] = GLib.Variant("a(sa{sv})", shortcut_list(given or [], "F3"))
        invocation.return_value(GLib.Variant("(ua{sv})", (0, results)))
    elif method == "BindShortcuts":
        handle, session_handle, shortcuts, parent_window, options = args
        record({"call": "BindShortcuts", "session": session_handle,
                "shortcuts": [[i, p] for i, p in shortcuts], "parent_window": parent_window})
        if mode.startswith("refuse:"):
            invocation.return_value(GLib.Variant("(ua{sv})", (int(mode.split(":", 1)[1]), {})))
            return
        if mode == "plasma527":
            record({"call": "OpenSystemSettings", "session": session_handle})
            invocation.return_value(GLib.Variant("(ua{sv})", (0, {"shortcuts": GLib.Variant("a(sa{sv})", [])})))
            return
        bound["session"] = session_handle
        trigger = mode.split(":", 1)[1]
        invocation.return_value(GLib.Variant("(ua{sv})", (0, {
            "shortcuts": GLib.Variant("a(sa{sv})", shortcut_list(shortcuts, trigger))})))
    elif method == "ListShortcuts":
        record({"call": "ListShortcuts"})
        invocation.return_value(GLib.Variant("(ua{sv})", (0, {})))
    elif method in ("Activate", "ActivateTwice"):
        shortcut_id, timestamp = args
        record({"call": method, "id": shortcut_id, "timestamp": timestamp})
        for press in range(2 if method == "ActivateTwice" else 1):
            activate(connection, shortcut_id, timestamp + press)
        invocation.return_value(None)


def activate(connection, shortcut_id, timestamp):
    if bound["session"] is None:
        return
    for signal in ("Activated", "Deactivated"):
        connection.emit_signal(None, PATH, "org.freedesktop.impl.portal.GlobalShortcuts", signal,
                               GLib.Variant("(osta{sv})", (bound["session"], shortcut_id, timestamp, {})))


def on_property(connection, sender, path, interface, name):
    return GLib.Variant("u", 1)


def on_bus(connection, name):
    for interface in node.interfaces:
        connection.register_object(PATH, interface, on_call, on_property, None)


def on_name(connection, name):
    print("ready", flush=True)


def on_lost(connection, name):
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, BUS_NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, on_bus, on_name, on_lost)
GLib.MainLoop().run()
