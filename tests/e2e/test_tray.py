"""The tray icon, its menu and balloon, and minimizing into the tray, against a
real XEmbed tray host (trayer), window manager (openbox) and sound server, and
without any tray host. With no notification server on the bus the warning is
Qt's own balloon; where one runs it is a notification (test_desktops)."""

import contextlib
import subprocess
import time
import unittest

import a11y
import harness
import traytools
from kwelapp import CONFIRM_TITLE, Kwel, TITLE, shipped_with
from silentpeer import SilentPeer
BALLOON_TEXT = "Warning: Sound will be played soon.."
QUIET = shipped_with(Frequency=440)


class TrayTestCase(harness.SessionTestCase):
    def start(self, wait_window=True, **settings):
        values = dict(QUIET)
        values.update(settings)
        app = Kwel(self.session, settings=values, workdir=f"work-{self.id().split('.')[-1]}")
        app.start(wait_window=wait_window)
        self.addCleanup(app.kill)
        return app

    def wait_viewable(self, window, viewable=True):
        harness.wait_until(lambda: traytools.is_viewable(self.session, window) == viewable, 5,
                           interval=0.02, what=f"window {window:#x} viewable={viewable}")

    def assert_shown_in_front(self, app):
        s = self.session
        self.wait_viewable(app.window)
        self.assertEqual(traytools.wm_state(s, app.window), "Normal")
        self.assertNotIn("_NET_WM_STATE_HIDDEN", traytools.net_wm_state(s, app.window))
        self.assertIn(app.window, traytools.root_windows(s, "_NET_CLIENT_LIST"))
        harness.wait_until(lambda: traytools.active_window(s) == app.window, 5,
                           what="the window to become active")
        time.sleep(0.3)  # and it stays: no late minimize or hide follows
        self.assertTrue(traytools.is_viewable(s, app.window))
        self.assertEqual(traytools.wm_state(s, app.window), "Normal")


class TrayXEmbed(TrayTestCase):
    session_options = dict(pulse=True, wm=True, tray=True, a11y=True)

    def start(self, wait_window=True, **settings):
        app = super().start(wait_window, **settings)
        self.app = app
        self.icon = traytools.wait_tray_icon(self.session, app.proc.pid)
        return app

    def accessible(self):
        return traytools.accessible_objects(self.session, self.app.proc.pid)

    def labels(self):
        return [o["name"] for o in self.accessible() if o["role"] == "label"]

    def time_left(self):
        """The countdown label as shown, in seconds."""
        shown = [name for name in self.labels() if name.endswith(" s")]
        self.assertEqual(len(shown), 1, shown)
        return int(shown[0][:-2])

    def test_icon_is_docked_in_the_tray_with_tooltip_kwel(self):
        s = self.session
        app = self.start()
        icon = self.icon
        self.assertEqual(icon.wm_class, ("kwel", "KWEL"))
        self.assertTrue(traytools.is_viewable(s, icon.id))
        self.assertTrue(16 <= icon.width <= 32 and 16 <= icon.height <= 32, icon)
        # The icon stays while the window is shown.
        self.assertTrue(traytools.is_viewable(s, app.window))
        # Hovering shows the tooltip.
        traytools.click(s, *icon.centre, button=None)
        tips = harness.wait_until(
            lambda: [o for o in self.accessible()
                     if o["role"] == "tool tip" and "showing" in o["states"]], 5,
            interval=0.1, what="the tooltip")
        self.assertEqual([t["name"] for t in tips], ["KWEL"])
        traytools.park_pointer(s)

    def test_minimize_hides_into_the_tray_and_a_click_brings_it_back(self):
        s = self.session
        for started_minimized in (False, True):
            with self.subTest(started_minimized=started_minimized):
                if started_minimized:
                    app = self.start(wait_window=False, Minimized=-1)
                else:
                    app = self.start()
                    s.xdotool("windowminimize", app.window)
                    self.wait_viewable(app.window, False)
                    # Withdrawn, not iconic.
                    self.assertIn(traytools.wm_state(s, app.window), (None, "Withdrawn"))
                self.assertEqual(app.visible_windows(TITLE), [])
                # No taskbar entry is left, only the tray icon.
                managed = traytools.root_windows(s, "_NET_CLIENT_LIST")
                self.assertNotIn(app.proc.pid, [traytools.window_pid(s, w) for w in managed])
                self.assertEqual(traytools.find_tray_icon(s, app.proc.pid).id, self.icon.id)
                self.assertTrue(app.alive())

                traytools.click(s, *self.icon.centre)
                app.window = app.search_window(TITLE, timeout=5)
                self.assert_shown_in_front(app)
                self.assertEqual(app.visible_windows(TITLE), [app.window])
                app.kill()

    def test_click_brings_the_window_from_behind_another_to_the_front(self):
        s = self.session
        app = self.start()
        x, y, w, h = app.geometry()
        other = s.popen(["xmessage", "-geometry", f"{w + 100}x{h + 100}+{x - 50}+{y - 50}",
                         "in front"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: other.poll() is None and other.kill())
        cover = int(harness.wait_until(
            lambda: s.run(["xdotool", "search", "--onlyvisible", "--classname", "^xmessage$"]
                          ).stdout.split()[-1:], 5, what="the xmessage window")[0])
        s.focus(cover)
        stacking = traytools.root_windows(s, "_NET_CLIENT_LIST_STACKING")
        self.assertLess(stacking.index(app.window), stacking.index(cover), "covered first")

        traytools.click(s, *self.icon.centre)
        self.assert_shown_in_front(app)
        stacking = traytools.root_windows(s, "_NET_CLIENT_LIST_STACKING")
        self.assertGreater(stacking.index(app.window), stacking.index(cover), stacking)
        other.kill()

    def test_deactivate_stops_the_tones_and_activate_resumes_the_count(self):
        s = self.session
        with traytools.ClockedRecording(s, "pause.wav") as rec:
            self.start(Timer=2)
            # Pause in a round that a tone started (3 ticks long), once its
            # first tick has shown the period again.
            harness.wait_until(lambda: self.time_left() == 0, 6, interval=0.05, what="a tone")
            harness.wait_until(lambda: self.time_left() == 2, 3, interval=0.05, what="2 s")
            traytools.choose_in_tray_menu(s, self.icon, "d")
            paused_at = time.monotonic()
            frozen = self.time_left()
            self.assertIn(frozen, (1, 2))
            time.sleep(6)
            self.assertEqual(self.time_left(), frozen, "the count stays frozen")

            menu = traytools.open_tray_menu(s, self.icon)
            resumed_at = time.monotonic()
            s.xdotool("key", "a")
            time.sleep(frozen + 0.8)
        tones = rec.tones()
        described = "; ".join(f"{t.at - paused_at:+.3f} s" for t in tones) + " after pausing"
        before = [t for t in tones if t.at < paused_at]
        during = [t for t in tones if paused_at <= t.at < resumed_at]
        after = [t for t in tones if t.at >= resumed_at]
        self.assertTrue(before, described)
        self.assertEqual(during, [], described)
        self.assertEqual(len(after), 1, described)
        # The count goes on from where it stood: no tick is made up.
        self.assertAlmostEqual(after[0].at - resumed_at, frozen, delta=0.3, msg=described)
        self.assertFalse(traytools.is_viewable(s, menu.id))

    def test_exit_in_the_tray_menu_ends_at_once_without_asking(self):
        s = self.session
        for hidden in (False, True):
            with self.subTest(hidden=hidden):
                app = self.start()
                if hidden:
                    s.xdotool("windowminimize", app.window)
                    self.wait_viewable(app.window, False)
                menu = traytools.open_tray_menu(s, self.icon)
                chosen = time.monotonic()
                s.xdotool("key", "e")
                self.assertEqual(app.wait_exit(5), 0)
                self.assertLess(time.monotonic() - chosen, 2.0)
                self.assertEqual(app.visible_windows(CONFIRM_TITLE), [])
                self.assertFalse(traytools.is_viewable(s, menu.id))
                # The icon leaves the tray with the program.
                harness.wait_until(lambda: traytools.find_tray_icon(s, app.proc.pid) is None, 5,
                                   what="the icon to leave the tray")

    def test_balloon_appears_five_seconds_before_each_tone_when_warning_is_checked(self):
        s = self.session
        traytools.park_pointer(s)  # no tooltip: every popup is a balloon
        cases = [
            # name, settings, seconds watched from the start, tones, balloon wanted
            ("shown", dict(Timer=6, Warning=-1), 7.0, 1, True),
            ("hidden in the tray", dict(Timer=6, Warning=-1, Minimized=-1), 14.2, 2, True),
            ("not checked", dict(Timer=3, Warning=0), 4.0, 1, False),
        ]
        leads = []
        for number, (name, settings, seconds, tone_count, wanted) in enumerate(cases):
            with self.subTest(name):
                hidden = settings.get("Minimized") == -1
                with traytools.ClockedRecording(s, f"balloon-{number}.wav") as rec:
                    app = self.start(wait_window=not hidden, **settings)
                    popups = traytools.watch_popups(s, seconds - (time.monotonic() - app.started_at))
                    showing = self.labels()
                    shown_windows = app.visible_windows(TITLE)
                app.kill()  # its balloon goes with it
                tones = rec.tones()
                self.assertEqual(len(tones), tone_count, [t.at - app.started_at for t in tones])
                self.assertEqual(len(shown_windows), 0 if hidden else 1)
                if not wanted:
                    self.assertEqual(popups, [])
                    self.assertNotIn(BALLOON_TEXT, showing)
                    continue
                self.assertEqual(len(popups), tone_count, popups)
                self.assertIn(BALLOON_TEXT, showing)
                for (seen, balloon), tone in zip(popups, tones):
                    lead = tone.at - seen
                    leads.append(lead)
                    self.assertAlmostEqual(lead, 5.0, delta=0.5, msg=f"{name}: balloon {balloon}")
        print(f"\nballoon before tone: {', '.join(f'{lead:.3f}' for lead in leads)} s",
              flush=True)


class TrayHostRestart(TrayTestCase):
    session_options = dict(wm=True, tray=True)

    def test_icon_docks_again_when_the_tray_host_restarts(self):
        s = self.session
        app = self.start()
        traytools.wait_tray_icon(s, app.proc.pid)
        s.xdotool("windowminimize", app.window)
        self.wait_viewable(app.window, False)
        old = next(service for service in s.services if service.name == "trayer")
        old.stop()
        s.services.remove(old)
        harness.wait_until(lambda: traytools.find_tray_icon(s) is None, 5, what="the tray to go")
        s._start_tray()
        icon = traytools.wait_tray_icon(s, app.proc.pid)
        self.assertTrue(app.alive())
        # The new icon works like the old one.
        traytools.click(s, *icon.centre)
        self.assert_shown_in_front(app)


class NoTrayHost(TrayTestCase):
    session_options = dict(wm=True)

    def assert_iconic(self, app):
        s = self.session
        harness.wait_until(lambda: traytools.wm_state(s, app.window) == "Iconic", 5,
                           what="the window to be iconic")
        self.assertIn("_NET_WM_STATE_HIDDEN", traytools.net_wm_state(s, app.window))
        # Still a managed window the user can reach.
        self.assertIn(app.window, traytools.root_windows(s, "_NET_CLIENT_LIST"))

    def restore(self, app):
        self.session.xdotool("windowactivate", "--sync", app.window)
        self.assert_shown_in_front(app)

    def test_minimize_leaves_a_minimized_window(self):
        app = self.start()
        self.session.xdotool("windowminimize", app.window)
        self.assert_iconic(app)
        time.sleep(0.5)  # a late hide would withdraw it now
        self.assert_iconic(app)
        self.restore(app)

    def test_start_minimized_starts_as_a_minimized_window(self):
        app = self.start(wait_window=False, Minimized=-1)
        app.window = app.search_window(TITLE, visible=False)
        self.assert_iconic(app)
        self.restore(app)


class SilentDesktopPeers(TrayTestCase):
    """A StatusNotifierWatcher that owns its name and never answers, there at
    the start or taking the name later, with no notification server or one
    that never answers either: the window comes at once, the ticks go on
    through the warning stage, and a box opens when asked for."""

    session_options = dict(pulse=True, wm=True, a11y=True)
    BOX_TITLE = "KWEL"  # the application's title, that of its boxes
    WATCHER = "org.kde.StatusNotifierWatcher"
    NOTIFICATIONS = "org.freedesktop.Notifications"

    @staticmethod
    def label_changes(snapshots):
        """When the countdown label showed a new text: (monotonic time, text) each."""
        changes = []
        for at, windows in snapshots:
            form = a11y.main_window(windows)
            text = a11y.values(form)["LabelTimer"] if form else None
            if text and (not changes or changes[-1][1] != text):
                changes.append((at, text))
        return changes

    def test_window_ticks_and_boxes_never_wait_on_them(self):
        s = self.session
        cases = [
            # name, names owned before KWEL starts, names taken once its window is up
            ("watcher at the start", [self.WATCHER], []),
            ("watcher after the start", [], [self.WATCHER]),
            ("watcher and notifications at the start", [self.WATCHER, self.NOTIFICATIONS], []),
        ]
        for number, (name, early, late) in enumerate(cases):
            with self.subTest(name), contextlib.ExitStack() as stack:
                if early:
                    stack.enter_context(SilentPeer(s, *early))
                # The warning stage starts at the first tick.
                app = Kwel(s, settings=dict(QUIET, Timer=6, Warning=-1), workdir=f"silent-{number}")
                app.start(wait_window=False)
                stack.callback(app.kill)
                app.window = app.search_window(TITLE, timeout=30)
                mapped = time.monotonic() - app.started_at
                self.assertLess(mapped, 3.0, f"the window came after {mapped:.1f} s")
                with a11y.Watch(s, seconds=4.5) as watch:
                    if late:
                        stack.enter_context(SilentPeer(s, *late))
                    # In the warning stage: the Help box.
                    time.sleep(max(0.0, 1.3 - (time.monotonic() - app.started_at)))
                    s.key("alt+h", window=app.window)
                    s.key("h")
                    asked = time.monotonic()
                    harness.wait_until(lambda: app.visible_windows(self.BOX_TITLE), 10,
                                       interval=0.02, what="the Help box")
                    waited = time.monotonic() - asked
                    s.key("Return")
                    watch.wait()
                self.assertLess(waited, 2.0, f"the box came after {waited:.1f} s")
                changes = self.label_changes(watch.snapshots)
                texts = [text for _, text in changes]
                gaps = [round(b[0] - a[0], 2) for a, b in zip(changes, changes[1:])]
                self.assertIn("5 s", texts, changes)
                self.assertGreaterEqual(len(changes), 4, changes)
                self.assertLess(max(gaps), 1.6, f"ticks stood still: {list(zip(texts, gaps))}")
                self.assertTrue(app.alive())
                print(f"\n{name}: window after {mapped:.2f} s, box after {waited:.2f} s, "
                      f"longest tick {max(gaps):.2f} s", flush=True)


if __name__ == "__main__":
    unittest.main()
