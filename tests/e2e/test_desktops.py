"""The same checks on each kind of desktop KWEL meets: the tone, the tray
icon and its warning image, the tray menu, the warning notification,
minimizing into the tray and starting minimized.

Each desktop is a real session (harness.Session): PulseAudio or PipeWire;
an XEmbed tray (trayer) or a StatusNotifierItem host (xfce4-panel's
systray), or none; X (Xvfb with openbox) or Wayland (weston, with or without
XWayland); a notification server (dunst) or none. A StatusNotifierItem host
is watched over D-Bus as the panel reads the item; notifications are the
Notify calls on the bus.
"""

import time
import unittest

import audio
import design
import desktopbus
import harness
import traytools
from kwelapp import Kwel, TITLE, shipped_with

BALLOON_TEXT = "Warning: Sound will be played soon.."
QUIET = shipped_with(Frequency=440)


class DesktopChecks:
    """The checks, for a harness.SessionTestCase of one desktop that sets
    session_options and what the desktop has."""

    tray = None  # "xembed", "sni" or None
    notifications = True
    on_x = True  # KWEL's window is an X window (Xvfb, or XWayland)
    wayland = False  # a Wayland session
    # Why the window manager cannot minimize a window, where it cannot.
    cannot_minimize = None
    kwel_env = {}

    def start(self, wait_window=None, **settings):
        values = dict(QUIET)
        values.update(settings)
        app = Kwel(self.session, settings=values, workdir=f"work-{self.id().split('.')[-1]}")
        if wait_window is None:
            wait_window = self.on_x and settings.get("Minimized") != -1
        app.start(wait_window=wait_window, env=self.kwel_env)
        self.addCleanup(app.kill)
        return app

    def item(self, app):
        return desktopbus.wait_item(self.session, app.proc.pid)

    def require(self, condition, reason):
        if not condition:
            self.skipTest(reason)

    # ------------------------------------------------------------- checks
    def test_tone_icon_swap_and_warning_notification(self):
        """Period 7 with "Warning": the warning image and one notification five
        seconds before the tone, the normal image from the tone on; the item's
        status stays Active throughout."""
        s = self.session
        with traytools.ClockedRecording(s, "round.wav") as rec, \
                desktopbus.NotificationMonitor(s) as notes:
            app = self.start(Timer=7, Warning=-1)
            watch = None
            if self.tray == "sni":
                watch = desktopbus.IconWatch(self.item(app))
                watch.run(7.9 - (time.monotonic() - app.started_at))
            else:
                time.sleep(7.9 - (time.monotonic() - app.started_at))
        tones = rec.tones()
        self.assertEqual(len(tones), 1, audio.describe(tones))
        tone = tones[0]
        self.assertAlmostEqual(tone.length_ms, 500, delta=1.0, msg=audio.describe(tones))
        self.assertAlmostEqual(tone.frequency_hz, 440, delta=1.0, msg=audio.describe(tones))
        self.assertGreater(tone.peak, 0.99)

        if watch:
            changes = watch.changes
            described = [(round(at - tone.at, 2), status, key) for at, status, key in changes]
            self.assertEqual({status for _, status, _ in changes}, {"Active"}, described)
            images = [key for _, _, key in changes]
            # The application icon, the warning icon, the normal icon (which
            # may look like the application icon).
            self.assertEqual(len(images), 3, described)
            self.assertNotEqual(images[1], images[0], described)
            self.assertNotEqual(images[2], images[1], described)
            self.assertAlmostEqual(changes[1][0] - tone.at, -5.0, delta=0.6, msg=described)
            self.assertAlmostEqual(changes[2][0] - tone.at, 0.5, delta=0.6, msg=described)

        calls = [n for n in notes.calls() if n.body == BALLOON_TEXT]
        if self.notifications:
            self.assertEqual(len(calls), 1, notes.calls())
            note = calls[0]
            self.assertEqual((note.app_name, note.summary, note.app_icon, note.expire_timeout),
                             ("KWEL", "", "dialog-warning", 10000))
            self.assertEqual(note.urgency, 1)
            self.assertAlmostEqual(tone.at - note.at, 5.0, delta=0.6)
        else:
            self.assertEqual(calls, [])

    def test_without_a_notification_server_the_warning_icon_stays(self):
        """With the notification server gone, the warning changes nothing on a
        StatusNotifierItem tray but the image: no attention status, no theme
        icon in place of the warning icon."""
        self.require(self.tray == "sni" and self.notifications, "no StatusNotifierItem host")
        s = self.session
        dunst = next(service for service in s.services if service.name == "dunst")
        dunst.stop()
        s.services.remove(dunst)
        self.addCleanup(s._start_notify)
        harness.wait_until(lambda: not s.name_has_owner("org.freedesktop.Notifications"), 5,
                           what="dunst to go")
        app = self.start(Timer=6, Warning=-1)
        watch = desktopbus.IconWatch(self.item(app))
        changes = watch.run(6.8 - (time.monotonic() - app.started_at))
        described = [(round(at - app.started_at, 2), status, key) for at, status, key in changes]
        self.assertEqual({status for _, status, _ in changes}, {"Active"}, described)
        self.assertEqual(len(changes), 3, described)  # application, warning, normal icon
        self.assertEqual(self.item(app).string("AttentionIconName") or "", "")

    def test_tray_menu_from_the_host(self):
        """A host that asks for the menu (ContextMenu, as swaybar does) gets the
        tray menu on the screen; one that reads the DBusMenu gets its entries
        as designed, and choosing them works."""
        self.require(self.tray == "sni", "no StatusNotifierItem host on this desktop")
        s = self.session
        app = self.start()
        item = self.item(app)
        if self.on_x:
            before = {w.id for w in traytools.kwel_popups(s)}
            self.assertIsNotNone(item.call("ContextMenu", 640, 40))
            menu = harness.wait_until(
                lambda: [w for w in traytools.kwel_popups(s)
                         if w.id not in before and w.height > 40], 5, what="the tray menu")[0]
            s.xdotool("key", "Escape")
            harness.wait_until(lambda: not traytools.is_viewable(s, menu.id), 5,
                               what="the menu to close")
        entries = item.menu_items()
        self.assertEqual([label for _, label, _ in entries], design.tray_labels(), entries)
        self.assertEqual([state for _, _, state in entries], design.tray_states())
        item.menu_click(item.menu_id("Deactivate"))
        harness.wait_until(lambda: [st for _, _, st in item.menu_items()]
                           == design.tray_states("Deactivate"), 5,
                           what="Deactivate to be checked")
        item.menu_click(entries[design.tray_row("Exit1")][0])
        self.assertEqual(app.wait_exit(5), 0)

    def test_window_runs_on_x_wherever_there_is_an_x_display(self):
        """In a Wayland session with XWayland the window is an X window, which
        can be placed, minimized into the tray and docked in an XEmbed tray;
        a platform the user chose is kept. Qt's accessibility bus shows the
        window either way."""
        self.require(self.wayland, "an X session")
        s = self.session
        app = self.start(wait_window=False)
        harness.wait_until(
            lambda: [o for o in traytools.accessible_objects(s, app.proc.pid)
                     if o["role"] == "frame" and o["name"] == TITLE and "showing" in o["states"]],
            10, interval=0.1, what="the window on the accessibility bus")
        if "DISPLAY" in s.env:
            x_windows = s.find_windows(TITLE, pid=app.proc.pid)
            self.assertEqual(len(x_windows), 1 if self.on_x else 0, x_windows)

    def test_minimize_hides_into_the_tray_and_the_icon_brings_it_back(self):
        self.require(self.on_x, "nothing outside the program can minimize a Wayland window")
        self.require(not self.cannot_minimize, self.cannot_minimize)
        s = self.session
        app = self.start()
        s.xdotool("windowminimize", app.window)
        if self.tray is None:
            # Nowhere to hide into: it stays a minimized window.
            harness.wait_until(lambda: traytools.wm_state(s, app.window) == "Iconic", 5,
                               what="the window to be iconic")
            time.sleep(0.5)
            self.assertEqual(traytools.wm_state(s, app.window), "Iconic")
            return
        harness.wait_until(lambda: not traytools.is_viewable(s, app.window), 5,
                           what="the window to hide")
        time.sleep(0.5)  # and it stays hidden
        self.assertFalse(traytools.is_viewable(s, app.window))
        self.assertEqual(app.visible_windows(TITLE), [])
        self.restore_from_tray(app)

    def restore_from_tray(self, app):
        s = self.session
        if self.tray == "sni":
            self.assertIsNotNone(self.item(app).call("Activate", 640, 15))
        else:
            traytools.click(s, *traytools.wait_tray_icon(s, app.proc.pid).centre)
        app.window = app.search_window(TITLE, timeout=5)
        harness.wait_until(lambda: traytools.is_viewable(s, app.window), 5,
                           what="the window to show")

    def test_start_minimized(self):
        self.require(self.on_x, "nothing outside the program can see a Wayland window's state")
        s = self.session
        app = self.start(Minimized=-1)
        if self.tray == "sni":
            self.item(app)
        elif self.tray == "xembed":
            traytools.wait_tray_icon(s, app.proc.pid)
        else:
            app.window = app.search_window(TITLE, visible=False)
            harness.wait_until(lambda: traytools.wm_state(s, app.window) == "Iconic", 5,
                               what="the window to be iconic")
            return
        time.sleep(1.0)
        self.assertEqual(app.visible_windows(TITLE), [])
        self.restore_from_tray(app)

    def test_icon_appears_when_the_tray_host_starts_after_kwel(self):
        self.require(self.tray == "sni", "no StatusNotifierItem host on this desktop")
        s = self.session
        s.stop_tray()
        self.addCleanup(lambda: s.tray_kind and not s.name_has_owner(desktopbus.WATCHER)
                        and s.start_tray())
        app = self.start(wait_window=False, Timer=4)
        time.sleep(1.5)
        s.start_tray()
        if self.on_x and traytools.wait_tray_icon(s, app.proc.pid, timeout=10):
            # An X program docks into the panel's XEmbed tray as before.
            self.assertIsNone(desktopbus.find_item(s, app.proc.pid))
            return
        item = self.item(app)
        # The item shows KWEL's images: the warning image comes with the next
        # warning stage.
        first = item.pixmap_key()
        harness.wait_until(lambda: item.pixmap_key() not in (None, first), 6,
                           what="the icon to change with the countdown")
        self.assertEqual(item.string("Status"), "Active")
        self.assertTrue(app.alive())


class PulseAudioXEmbedTray(DesktopChecks, harness.SessionTestCase):
    """Xvfb, openbox, trayer, dunst, PulseAudio: the desktop of the other tests."""
    session_options = dict(pulse=True, wm=True, tray=True, notify=True)
    tray = "xembed"


class PipeWireStatusNotifierTray(DesktopChecks, harness.SessionTestCase):
    """Xvfb, openbox, xfce4-panel's systray, dunst, PipeWire: as Xfce 4.18."""
    session_options = dict(pipewire=True, wm=True, tray="sni", notify=True)
    tray = "sni"


class NoTrayWithNotifications(DesktopChecks, harness.SessionTestCase):
    """Xvfb, openbox, dunst, PulseAudio, no tray at all: as GNOME."""
    session_options = dict(pulse=True, wm=True, notify=True)


class WaylandWithXWayland(DesktopChecks, harness.SessionTestCase):
    """weston with XWayland, xfce4-panel's systray on X, dunst, PipeWire: a
    Wayland session. KWEL runs on X there by its own choice."""
    session_options = dict(pipewire=True, xwayland=True, tray="sni", notify=True, a11y=True)
    tray = "sni"
    wayland = True
    cannot_minimize = "weston's X window manager offers no minimizing"


class WaylandOnly(DesktopChecks, harness.SessionTestCase):
    """weston without XWayland, PulseAudio: KWEL runs on Qt's Wayland plugin."""
    session_options = dict(pulse=True, wayland=True, a11y=True)
    on_x = False
    wayland = True
    notifications = False


class WaylandNativeStatusNotifierTray(DesktopChecks, harness.SessionTestCase):
    """weston with XWayland and xfce4-panel's systray, KWEL on Qt's Wayland
    plugin because the user chose it: the tray is reachable over D-Bus only."""
    session_options = dict(pulse=True, xwayland=True, tray="sni", notify=True, a11y=True)
    tray = "sni"
    on_x = False
    wayland = True
    kwel_env = {"QT_QPA_PLATFORM": "wayland"}



if __name__ == "__main__":
    unittest.main()
