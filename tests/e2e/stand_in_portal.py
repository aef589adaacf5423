#!/usr/bin/python3
"""A stand-in for the desktop portal's settings on the session bus of
DBUS_SESSION_BUS_ADDRESS: org.freedesktop.portal.Desktop's
org.freedesktop.portal.Settings with org.freedesktop.appearance's
"color-scheme", as a desktop publishes it.

    stand_in_portal.py VALUE [--read-only-older] [--hold]

--read-only-older: a portal older than ReadOne, which has Read alone (its
value wrapped in one more variant). --hold: answers no read until told.

Prints "ready" once it owns the name, and "asked METHOD" for each read.
Reads commands from standard input, one a line: "set N" changes the value
and sends SettingChanged; "release" answers the reads held back.
"""
import argparse
import sys

import dbus
import dbus.exceptions
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
APPEARANCE = "org.freedesktop.appearance"
KEY = "color-scheme"


def say(line):
    print(line, flush=True)


class Settings(dbus.service.Object):
    def __init__(self, bus, value, older, hold):
        super().__init__(bus, PATH)
        self.value = value
        self.older = older
        self.hold = hold
        self.held = []

    def answer(self, method, namespace, key, reply, error, wrap):
        if (namespace, key) != (APPEARANCE, KEY):
            error(dbus.exceptions.DBusException("Requested setting not found",
                                                name="org.freedesktop.portal.Error.NotFound"))
            return
        send = lambda: reply(dbus.UInt32(self.value, variant_level=wrap))  # noqa: E731
        if self.hold:
            self.held.append(send)
        else:
            send()

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v", async_callbacks=("reply", "error"))
    def ReadOne(self, namespace, key, reply, error):
        say("asked ReadOne")
        if self.older:
            error(dbus.exceptions.DBusException("No such method", name="org.freedesktop.DBus.Error.UnknownMethod"))
            return
        self.answer("ReadOne", namespace, key, reply, error, 0)

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v", async_callbacks=("reply", "error"))
    def Read(self, namespace, key, reply, error):
        say("asked Read")
        self.answer("Read", namespace, key, reply, error, 2)

    @dbus.service.signal(SETTINGS, signature="ssv")
    def SettingChanged(self, namespace, key, value):
        pass

    def command(self, line):
        words = line.split()
        if words[:1] == ["set"]:
            self.value = int(words[1])
            self.SettingChanged(APPEARANCE, KEY, dbus.UInt32(self.value))
            say(f"set {self.value}")
        elif words == ["release"]:
            self.hold = False
            for send in self.held:
                send()
            self.held = []
            say("released")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("value", type=int)
    parser.add_argument("--read-only-older", action="store_true")
    parser.add_argument("--hold", action="store_true")
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    settings = Settings(bus, args.value, args.read_only_older, args.hold)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)  # noqa: F841 (held while it runs)
    loop = GLib.MainLoop()

    def on_input(source, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        settings.command(line)
        return True
    GLib.io_add_watch(sys.stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_input)
    say("ready")
    loop.run()


if __name__ == "__main__":
    main()
