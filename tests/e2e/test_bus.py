"""KWEL among other programs on the session bus, against a real bus daemon,
StatusNotifierItem host (xfce4-panel), notification server (dunst) and sound
server.

- One large call to its tray menu (com.canonical.dbusmenu), such as any
  program of the same user can send: the call is answered, KWEL keeps its
  connection to the bus, its window answers, its memory comes back, and the
  tones go on.
- Its connection to the bus cut under it: it connects again by itself, puts
  its tray icon, menu and notifications back, says so once on stderr, and the
  tones go on throughout."""

import os
import re
import selectors
import socket
import subprocess
import threading
import time
import unittest

import desktopbus
import harness
import kwelapp
import traytools
from kwelapp import Kwel, TITLE

HERE = os.path.dirname(os.path.abspath(__file__))
SETTINGS = kwelapp.shipped_with(Timer=3, Frequency=440)
MENU_PATH = "/StatusNotifierItem/Menu"
# Generous bounds for a loaded machine; the goals are benchmark rows.
BLOCK_MAX_MS = 1500
MEMORY_KEPT_MAX_KB = 40 * 1024
BUS_LINE = re.compile(r"session bus", re.I)


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError(f"no VmRSS for {pid}")


class PingWatch:
    """The longest time the window went without answering a ping, over `seconds`
    from now (tests/tools/ping_watch, a ping every 5 ms)."""

    def __init__(self, session, window, seconds):
        self.proc = session.popen([harness.tool("ping_watch"), str(seconds), str(window)])

    def longest_ms(self):
        out, err = self.proc.communicate(timeout=120)
        values = dict(line.split(" ", 1) for line in out.splitlines() if " " in line)
        if "longest" not in values:
            raise harness.ServiceError("ping_watch: " + out + err)
        return float(values["longest"])


class BusProxy:
    """A socket between KWEL and the bus daemon that passes everything on both
    ways, until cut(): then every connection through it is closed at once, as
    the bus closes a connection it drops. New connections are taken as before."""

    def __init__(self, session):
        upstream = session.env["DBUS_SESSION_BUS_ADDRESS"]
        m = re.match(r"unix:path=([^,]+)", upstream)
        assert m, upstream
        self._upstream = m[1]
        path = session.path("bus-proxy")
        self.address = f"unix:path={path}"
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._listener.bind(path)
        self._listener.listen(8)
        self._partner = {}
        self._lock = threading.Lock()
        self._selector = selectors.DefaultSelector()
        self._selector.register(self._listener, selectors.EVENT_READ)
        self._wake, self._waker = socket.socketpair()
        self._selector.register(self._wake, selectors.EVENT_READ)
        self._cut = False
        self._stop = False
        self.accepted = 0
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def cut(self):
        with self._lock:
            self._cut = True
        self._waker.send(b".")
        harness.wait_until(lambda: not self._cut, 5, what="the proxy to cut its connections")

    def stop(self):
        self._stop = True
        self._waker.send(b".")
        self._thread.join(10)

    def _close_all(self):
        for sock in list(self._partner):
            self._selector.unregister(sock)
            sock.close()
        self._partner.clear()

    def _serve(self):
        try:
            while not self._stop:
                for key, _ in self._selector.select():
                    sock = key.fileobj
                    if sock is self._wake:
                        sock.recv(64)
                        with self._lock:
                            if self._cut:
                                self._close_all()
                                self._cut = False
                    elif sock is self._listener:
                        peer, _ = sock.accept()
                        up = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                        up.connect(self._upstream)
                        self._partner[peer], self._partner[up] = up, peer
                        self._selector.register(peer, selectors.EVENT_READ)
                        self._selector.register(up, selectors.EVENT_READ)
                        self.accepted += 1
                    elif sock in self._partner:
                        try:
                            data = sock.recv(1 << 20)
                        except OSError:
                            data = b""
                        partner = self._partner[sock]
                        if data:
                            partner.setblocking(True)
                            partner.sendall(data)
                            continue
                        for s in (sock, partner):
                            self._selector.unregister(s)
                            s.close()
                            self._partner.pop(s, None)
        finally:
            self._close_all()
            self._selector.close()
            for sock in (self._listener, self._wake, self._waker):
                sock.close()


class SignalWatch:
    """The signals `member` of `interface` sent on the bus while it runs (dbus-monitor)."""

    def __init__(self, session, name, interface, member):
        self.path = session.path(name)
        self.member = member
        self.out = open(self.path, "w")
        self.proc = session.popen(
            ["dbus-monitor", "--session",
             f"type='signal',interface='{interface}',member='{member}'"],
            stdout=self.out, stderr=subprocess.DEVNULL)
        harness.wait_until(lambda: os.path.getsize(self.path) > 0, 5, what="dbus-monitor")

    def text(self):
        with open(self.path) as f:
            return f.read()

    def count(self):
        return self.text().count("member=" + self.member)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)
        self.out.close()
        return self.count()


class BusTestCase(harness.SessionTestCase):
    session_options = dict(pulse=True, wm=True, tray="sni", notify=True)

    def start(self, env=None, **settings):
        values = dict(SETTINGS)
        values.update(settings)
        app = Kwel(self.session, settings=values, workdir=f"work-{self.id().split('.')[-1]}")
        app.start(env=env)
        self.addCleanup(app.kill)
        return app

    def item_name(self, app):
        return f"org.kde.StatusNotifierItem-{app.proc.pid}-1"

    def registered(self, app):
        return self.item_name(app) in [name for name, _ in desktopbus.registered_items(self.session)]

    def owner(self, name):
        reply = self.session.dbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus.GetNameOwner", "string:" + name)
        found = re.search(r'string "([^"]+)"', reply or "")
        return found[1] if found else None

    def item(self, app):
        return desktopbus.Item(self.session, self.item_name(app), "/StatusNotifierItem")

    def assert_tones_went_on(self, rec, since, until, period):
        """The tones kept coming from `since` to `until` (the recording has
        stopped): no gap longer than a period and a half."""
        onsets = [t.at for t in rec.tones() if t.at >= since - period]
        self.assertGreaterEqual(len(onsets), 2, onsets)
        gaps = [b - a for a, b in zip(onsets, onsets[1:])]
        self.assertLess(max(gaps), period * 1.5, [round(g, 2) for g in gaps])
        self.assertGreater(onsets[-1], until - period * 1.5, "the tones stopped")


class LargeMenuCalls(BusTestCase):
    # name, method, how many ids / names / events, on which entry (None: the Activate entry)
    CASES = [
        ("a million ids", "GetGroupProperties", 1_000_000, 1),
        ("200 000 clicks", "EventGroup", 200_000, None),
        ("200 000 property names", "GetLayout", 200_000, 0),
    ]

    def test_one_call_costs_neither_the_bus_nor_the_window_nor_memory(self):
        s = self.session
        with traytools.ClockedRecording(s, "tones.wav") as rec:
            app = self.start()
            harness.wait_until(lambda: self.registered(app), 10, what="KWEL's item")
            entries = {label: entry for entry, label, _ in self.item(app).menu_items()}
            owner = self.owner(self.item_name(app))
            self.assertIsNotNone(owner)
            began = time.monotonic()
            for name, method, count, entry in self.CASES:
                with self.subTest(name):
                    target = entries["Activate"] if entry is None else entry
                    before = rss_kb(app.proc.pid)
                    signals = SignalWatch(s, f"signals-{method}.txt", "com.canonical.dbusmenu",
                                          "ItemsPropertiesUpdated")
                    watch = PingWatch(s, app.window, 12)
                    out = s.run(["/usr/bin/python3", os.path.join(HERE, "buscall.py"),
                                 self.item_name(app), MENU_PATH, method, str(count), str(target)],
                                timeout=120)
                    after = rss_kb(app.proc.pid)
                    longest = watch.longest_ms()
                    time.sleep(10)
                    later = rss_kb(app.proc.pid)
                    sent = signals.stop()
                    print(f"\n{name}: {out.stdout.split()} RSS {before} -> {after} -> {later} kB"
                          f" (10 s later), window's longest block {longest:.0f} ms,"
                          f" {sent} ItemsPropertiesUpdated", flush=True)
                    self.assertTrue(app.alive(), "KWEL ended")
                    self.assertRegex(out.stdout, r"(?m)^(reply|error) ", out.stdout + out.stderr)
                    # The same connection, its item still with the watcher.
                    self.assertEqual(self.owner(self.item_name(app)), owner)
                    self.assertTrue(self.registered(app))
                    self.assertLess(longest, BLOCK_MAX_MS)
                    self.assertLess(later - before, MEMORY_KEPT_MAX_KB)
                    self.assertLessEqual(sent, 4)
            # The menu still answers as before.
            self.assertEqual({label: entry for entry, label, _ in self.item(app).menu_items()},
                             entries)
            ended = time.monotonic()
        self.assert_tones_went_on(rec, began, ended, SETTINGS["Timer"])
        app.kill()
        _, err = app.output()
        self.assertEqual([line for line in err.splitlines() if BUS_LINE.search(line)], [])


class LostBus(BusTestCase):
    def test_back_on_the_bus_after_the_connection_is_cut(self):
        """Twice: the item goes from the watcher with the connection and comes
        back within a few seconds, with its menu; a warning notification still
        comes; the tones go on; one line on stderr each time."""
        s = self.session
        proxy = BusProxy(s)
        self.addCleanup(proxy.stop)
        period = 6
        with traytools.ClockedRecording(s, "tones.wav") as rec:
            app = self.start(env={"DBUS_SESSION_BUS_ADDRESS": proxy.address}, Timer=period,
                             Warning=-1)
            harness.wait_until(lambda: self.registered(app), 10, what="KWEL's item")
            entries = self.item(app).menu_items()
            self.assertTrue(entries)
            began = time.monotonic()
            for round_ in (1, 2):
                with self.subTest(round=round_):
                    first = self.owner(self.item_name(app))
                    registrations = SignalWatch(s, f"registered-{round_}.txt",
                                                desktopbus.WATCHER, "StatusNotifierItemRegistered")
                    self.addCleanup(registrations.stop)
                    watch = PingWatch(s, app.window, 8)
                    cut_at = time.monotonic()
                    proxy.cut()
                    # The watcher announces the item again, for the new connection.
                    harness.wait_until(lambda: self.item_name(app) in registrations.text(), 10,
                                       interval=0.05, what="KWEL's item to be registered again")
                    self.assertTrue(self.registered(app))
                    back = time.monotonic() - cut_at
                    longest = watch.longest_ms()
                    print(f"\nround {round_}: registered again {back:.2f} s after the cut, "
                          f"window's longest block {longest:.0f} ms", flush=True)
                    self.assertNotEqual(self.owner(self.item_name(app)), first)
                    self.assertEqual(self.item(app).menu_items(), entries)
                    self.assertLess(longest, BLOCK_MAX_MS)
                    with desktopbus.NotificationMonitor(s, f"notify-{round_}.txt") as monitor:
                        harness.wait_until(monitor.calls, period + 3, interval=0.2,
                                           what="a warning notification")
            self.assertTrue(app.alive())
            ended = time.monotonic()
        self.assert_tones_went_on(rec, began, ended, period)
        # The window is still there and KWEL ends normally.
        self.assertTrue(s.search_window(TITLE, pid=app.proc.pid))
        app.kill()
        _, err = app.output()
        self.assertEqual(len([line for line in err.splitlines() if BUS_LINE.search(line)]), 2, err)


if __name__ == "__main__":
    unittest.main()
