"""A D-Bus peer that owns names on the session bus and never answers: every
call to it waits for as long as its caller lets it.

    with SilentPeer(session, "org.kde.StatusNotifierWatcher"):
        ...

Run by Debian's python3 (python3-gi's Gio) inside the session: it takes the
names given as arguments, prints "ready", and from then on drops every
message that comes in.
"""

import sys

import harness

PYTHON = "/usr/bin/python3"

_PROGRAM = r"""
import sys, time
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
for name in sys.argv[1:]:
    # 4: do not queue; 1: the name is ours.
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "RequestName",
                          GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"),
                          Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
    if reply != 1:
        sys.exit(f"could not own {name}: {reply}")
# From here on nothing that arrives is handled, so nothing is answered.
bus.add_filter(lambda connection, message, incoming: None if incoming else message)
print("ready", flush=True)
while True:
    time.sleep(3600)
"""


class SilentPeer:
    def __init__(self, session, *names):
        self.session, self.names, self.proc = session, names, None

    def start(self):
        self.proc = self.session.popen([PYTHON, "-c", _PROGRAM, *self.names])
        line = self.proc.stdout.readline().strip()
        if line != "ready":
            self.proc.kill()
            _, err = self.proc.communicate(timeout=10)
            raise harness.ServiceError(f"the silent peer did not start: {line} {err.strip()}")
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
        if self.proc:
            self.proc.communicate(timeout=10)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


if __name__ == "__main__":
    sys.exit("used by the tests: see the module's text")
