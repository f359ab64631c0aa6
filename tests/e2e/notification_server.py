#!/usr/bin/python3
"""A stand-in desktop notification server on the session bus, for the end-to-end tests.

It owns org.freedesktop.Notifications and speaks its interface (Notify, CloseNotification,
GetCapabilities, GetServerInformation; the signals ActionInvoked and NotificationClosed).
Every call is written to standard output as one JSON line {"call": NAME, "args": [...]};
"ready" is written once the name is owned. `--capabilities=a,b` replaces the capabilities it
announces (by default actions, body and body-markup).

Commands, one per line on standard input:
  invoke ID ACTION   emits ActionInvoked(ID, ACTION)
  close ID           closes notification ID (NotificationClosed with reason 2, dismissed)
"""
import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/>
      <arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/>
      <arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/>
      <arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/>
      <arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg name="id" type="u" direction="in"/>
    </method>
    <method name="GetCapabilities">
      <arg name="capabilities" type="as" direction="out"/>
    </method>
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/>
      <arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/>
      <arg name="spec_version" type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed">
      <arg name="id" type="u"/>
      <arg name="reason" type="u"/>
    </signal>
    <signal name="ActionInvoked">
      <arg name="id" type="u"/>
      <arg name="action_key" type="s"/>
    </signal>
  </interface>
</node>
"""
PATH = "/org/freedesktop/Notifications"
NAME = "org.freedesktop.Notifications"
# Markup in the body, like the common servers: the program must escape what it sends.
CAPABILITIES = ["actions", "body", "body-markup"]


class Server:
    def __init__(self, loop, capabilities):
        self.loop = loop
        self.capabilities = capabilities
        self.connection = None
        self.next_id = 1
        self.open = set()

    def record(self, call, args):
        # Byte arrays (an image's pixels) are written as lists of numbers.
        print(json.dumps({"call": call, "args": args}, separators=(",", ":"), default=list), flush=True)

    def emit(self, signal, parameters):
        self.connection.emit_signal(None, PATH, NAME, signal, parameters)

    def on_call(self, connection, sender, path, interface, method, parameters, invocation):
        args = parameters.unpack()
        self.record(method, list(args))
        if method == "Notify":
            replaces = args[1]
            if replaces in self.open:
                notification = replaces
            else:
                notification = self.next_id
                self.next_id += 1
            self.open.add(notification)
            invocation.return_value(GLib.Variant("(u)", (notification,)))
        elif method == "CloseNotification":
            self.close(args[0], 3)
            invocation.return_value(None)
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (self.capabilities,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("velto-test", "Velto", "1", "1.2")))

    def close(self, notification, reason):
        if notification in self.open:
            self.open.discard(notification)
            self.emit("NotificationClosed", GLib.Variant("(uu)", (notification, reason)))

    def on_command(self, channel, condition):
        line = channel.readline()
        if not line:
            self.loop.quit()
            return False
        words = line.split()
        if len(words) == 3 and words[0] == "invoke":
            self.emit("ActionInvoked", GLib.Variant("(us)", (int(words[1]), words[2])))
        elif len(words) == 2 and words[0] == "close":
            self.close(int(words[1]), 2)
        print(json.dumps({"done": line.strip()}, separators=(",", ":")), flush=True)
        return True

    def on_bus(self, connection, name):
        self.connection = connection
        info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
        connection.register_object(PATH, info, self.on_call, None, None)

    def on_name(self, connection, name):
        print("ready", flush=True)

    def on_lost(self, connection, name):
        print("name lost", file=sys.stderr, flush=True)
        self.loop.quit()


def main():
    capabilities = CAPABILITIES
    for argument in sys.argv[1:]:
        if argument.startswith("--capabilities="):
            capabilities = [word for word in argument.split("=", 1)[1].split(",") if word]
    loop = GLib.MainLoop()
    server = Server(loop, capabilities)
    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                     server.on_bus, server.on_name, server.on_lost)
    stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, server.on_command)
    loop.run()


if __name__ == "__main__":
    main()
