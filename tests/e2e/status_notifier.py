#!/usr/bin/python3
"""Looks at and drives status icons over the session bus, as a panel does: the items the
StatusNotifierWatcher lists, an item's properties, its menu (com.canonical.dbusmenu) and its
clicks. Prints one JSON answer.

  status_notifier.py items
  status_notifier.py properties SERVICE PATH
  status_notifier.py layout SERVICE MENU_PATH
  status_notifier.py click SERVICE MENU_PATH ID
  status_notifier.py activate|secondary SERVICE PATH
"""
import json
import sys

from gi.repository import Gio, GLib

ITEM = "org.kde.StatusNotifierItem"
WATCHER = "org.kde.StatusNotifierWatcher"
MENU = "com.canonical.dbusmenu"

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def call(service, path, interface, method, args, reply_type=None):
    return bus.call_sync(service, path, interface, method, args,
                         GLib.VariantType(reply_type) if reply_type else None,
                         Gio.DBusCallFlags.NONE, 5000, None)


def get_property(service, path, interface, name):
    answer = call(service, path, "org.freedesktop.DBus.Properties", "Get",
                  GLib.Variant("(ss)", (interface, name)), "(v)")
    return answer.unpack()[0]


def items():
    # Each entry is the item's bus name followed by its object path.
    listed = get_property(WATCHER, "/StatusNotifierWatcher", WATCHER, "RegisteredStatusNotifierItems")
    found = []
    for entry in listed:
        slash = entry.find("/")
        found.append({"service": entry[:slash], "path": entry[slash:]} if slash > 0
                     else {"service": entry, "path": "/StatusNotifierItem"})
    return found


def properties(service, path):
    names = ["Id", "Title", "Status", "IconName", "IconThemePath", "Menu"]
    return {name: get_property(service, path, ITEM, name) for name in names}


def flatten(node, into):
    _, props, children = node
    if props.get("type") != "separator":
        into.append({"id": node[0], "label": props.get("label", ""),
                     "enabled": props.get("enabled", True)})
    for child in children:
        flatten(child, into)


def layout(service, menu_path):
    answer = call(service, menu_path, MENU, "GetLayout",
                  GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))").unpack()
    entries = []
    for child in answer[1][2]:
        flatten(child, entries)
    return entries


def main(args):
    command = args[0]
    if command == "items":
        return items()
    if command == "properties":
        return properties(args[1], args[2])
    if command == "layout":
        return layout(args[1], args[2])
    if command == "click":
        call(args[1], args[2], MENU, "Event",
             GLib.Variant("(isvu)", (int(args[3]), "clicked", GLib.Variant("i", 0), 0)))
        return None
    if command in ("activate", "secondary"):
        method = "Activate" if command == "activate" else "SecondaryActivate"
        call(args[1], args[2], ITEM, method, GLib.Variant("(ii)", (0, 0)))
        return None
    raise SystemExit("unknown command " + command)


print(json.dumps(main(sys.argv[1:])))
