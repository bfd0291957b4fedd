"""What a desktop sees of KWEL on the session bus: its StatusNotifierItem
(with its DBusMenu) as a tray host reads it, and the notifications it sends.

Everything goes through dbus-send and dbus-monitor in the session, as a
host or notification server would talk to the program."""

import hashlib
import os
import re
import subprocess
import time
from dataclasses import dataclass, field

import harness

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
PROPS = "org.freedesktop.DBus.Properties"


def _strings(reply):
    return re.findall(r'string "((?:[^"\\]|\\.)*)"', reply or "")


def registered_items(session):
    """The watcher's items, each as (bus name, object path)."""
    reply = session.dbus_call(WATCHER, "/StatusNotifierWatcher", PROPS + ".Get",
                              "string:" + WATCHER, "string:RegisteredStatusNotifierItems")
    items = []
    for entry in _strings(reply):
        name, slash, path = entry.partition("/")
        items.append((name, "/" + path if slash else "/StatusNotifierItem"))
    return items


def bus_pid(session, name):
    reply = session.dbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:" + name)
    m = re.search(r"uint32 (\d+)", reply or "")
    return int(m[1]) if m else None


@dataclass
class Item:
    session: object
    name: str
    path: str

    def get(self, prop):
        """A property's reply as text (None when it cannot be read)."""
        reply = self.session.dbus_call(self.name, self.path, PROPS + ".Get",
                                       "string:" + ITEM_IFACE, "string:" + prop)
        if reply is None:
            return None
        return reply.split("\n", 1)[1] if "\n" in reply else ""

    def string(self, prop):
        found = _strings(self.get(prop))
        return found[0] if found else None

    def pixmap_key(self):
        """A short fingerprint of the icon the item shows now."""
        text = self.get("IconPixmap")
        return None if text is None else hashlib.sha1(text.encode()).hexdigest()[:12]

    def call(self, method, x=0, y=0):
        return self.session.dbus_call(self.name, self.path, f"{ITEM_IFACE}.{method}",
                                      f"int32:{x}", f"int32:{y}")

    def menu_path(self):
        m = re.search(r'object path "([^"]+)"', self.get("Menu") or "")
        return m[1] if m else None

    def menu_items(self, raw=False):
        """The DBusMenu's top-level entries: a list of (id, label, toggle state),
        the label without its access key's mark "_" unless raw."""
        path = self.menu_path()
        reply = self.session.dbus_call(self.name, path, "com.canonical.dbusmenu.GetLayout",
                                       "int32:0", "int32:-1", "array:string:")
        entries = []
        # Each child is a struct of (id, properties, children): id first.
        for block in re.split(r"\n\s*variant\s+struct \{", reply or "")[1:]:
            m = re.search(r"int32 (-?\d+)", block)
            label = re.search(r'string "label"\s+variant\s+string "([^"]*)"', block)
            toggle = re.search(r'string "toggle-state"\s+variant\s+int32 (-?\d+)', block)
            if m and label:
                entries.append((int(m[1]), label[1] if raw else label[1].replace("_", ""),
                                int(toggle[1]) if toggle else None))
        return entries

    def menu_id(self, label):
        """The id of the top-level entry with that label (access key unmarked)."""
        ids = [i for i, text, _ in self.menu_items() if text == label]
        if len(ids) != 1:
            raise AssertionError(f"{len(ids)} entries {label!r} in {self.menu_items()}")
        return ids[0]

    def menu_click(self, entry_id):
        path = self.menu_path()
        return self.session.dbus_call(self.name, path, "com.canonical.dbusmenu.Event",
                                      f"int32:{entry_id}", "string:clicked",
                                      "variant:int32:0", "uint32:0")


def find_item(session, pid):
    """KWEL's item (of process `pid`) as the watcher lists it, or None."""
    for name, path in registered_items(session):
        if bus_pid(session, name) == pid:
            return Item(session, name, path)
    return None


def wait_item(session, pid, timeout=10):
    return harness.wait_until(lambda: find_item(session, pid), timeout, interval=0.05,
                              what="KWEL's StatusNotifierItem")


class IconWatch:
    """Samples an item's Status and icon over time: a list of
    (monotonic time, Status, pixmap fingerprint), one entry per change."""

    def __init__(self, item):
        self.item = item
        self.changes = []

    def sample(self):
        state = (self.item.string("Status"), self.item.pixmap_key())
        if not self.changes or self.changes[-1][1:] != state:
            self.changes.append((time.monotonic(), *state))

    def run(self, seconds, interval=0.05):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.sample()
            time.sleep(interval)
        return self.changes


@dataclass
class Notification:
    at: float  # monotonic clock
    app_name: str
    replaces_id: int
    app_icon: str
    summary: str
    body: str
    hints: str = field(repr=False)
    expire_timeout: int

    @property
    def urgency(self):
        m = re.search(r'string "urgency"\s+variant\s+byte (\d+)', self.hints)
        return int(m[1]) if m else None


class NotificationMonitor:
    """Every Notify call on the session bus while it runs (dbus-monitor)."""

    def __init__(self, session, name="notify-monitor.txt"):
        self.session = session
        self.path = session.path(name)
        self.proc = None

    def __enter__(self):
        self.out = open(self.path, "w")
        self.proc = self.session.popen(
            ["dbus-monitor", "--session",
             "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
            stdout=self.out, stderr=subprocess.DEVNULL)
        # The clock dbus-monitor stamps messages with, against ours.
        self.offset = time.time() - time.monotonic()
        harness.wait_until(lambda: os.path.getsize(self.path) > 0, 5, what="dbus-monitor")
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)
        self.out.close()

    def calls(self):
        with open(self.path) as f:
            text = f.read()
        found = []
        for block in text.split("method call time=")[1:]:
            if "member=Notify" not in block.split("\n", 1)[0]:
                continue
            stamp = float(block.split(None, 1)[0])
            lines = block.split("\n")[1:]
            top = [line for line in lines if re.match(r"^   [^\s\]]", line)]
            args = []
            for line in top:
                m = re.match(r'^   (string|uint32|int32) "?(.*?)"?$', line)
                args.append(m[2] if m else line.strip())
            if len(args) < 8:
                continue
            found.append(Notification(at=stamp - self.offset, app_name=args[0],
                                      replaces_id=int(args[1]), app_icon=args[2], summary=args[3],
                                      body=args[4], hints=block, expire_timeout=int(args[7])))
        return found
