"""One KWEL per working folder: a second start in the same folder brings the
running KWEL's window to the front and ends, also while a box of the running
one is open; a KWEL in another folder runs beside it; what a killed KWEL left
behind never stops a start, and a stopped one never holds a start up for long.
Against a real window manager (openbox) and tray host (trayer)."""

import glob
import os
import signal
import stat
import time

import harness
import traytools
from kwelapp import CONFIRM_TITLE, TITLE, Kwel

HIDDEN = dict(Timer=600, Frequency=440, Warning=0, Minimized=-1, StartSound=0)
SHOWN = dict(HIDDEN, Minimized=0)


def tray_icons(session):
    """The KWEL icons docked in the tray host's panel."""
    return [w for w in traytools.window_tree(session)
            if w.wm_class[:1] == ("kwel",)
            and any(a.wm_class[1:] == ("trayer",) for a in w.ancestors())]


class SecondStart(harness.SessionTestCase):
    session_options = dict(pulse=True, wm=True, tray=True)

    def kwel(self, workdir, settings=HIDDEN):
        app = Kwel(self.session, settings=settings, workdir=workdir)
        self.addCleanup(app.kill)
        return app

    def start_in_tray(self, app):
        app.start(wait_window=False)
        traytools.wait_tray_icon(self.session, app.proc.pid)
        return app

    def second_start(self, workdir):
        """A start in `workdir` that is expected to end by itself; its exit code and
        the seconds it took."""
        again = Kwel(self.session, icons=False, workdir=workdir)
        again.start(wait_window=False)
        self.addCleanup(again.kill)
        code = again.wait_exit(timeout=20)
        return code, time.monotonic() - again.started_at, again

    def assert_in_front(self, window):
        s = self.session
        harness.wait_until(lambda: traytools.is_viewable(s, window), 10,
                           what="the window to be shown")
        self.assertEqual(traytools.wm_state(s, window), "Normal")
        harness.wait_until(lambda: traytools.active_window(s) == window, 10,
                           what="the window to become active")
        # Above every other window but the panel, which stays on top.
        stacking = traytools.root_windows(s, "_NET_CLIENT_LIST_STACKING")
        above = [w for w in stacking[stacking.index(window) + 1:]
                 if "_NET_WM_WINDOW_TYPE_DOCK" not in s.run(
                     ["xprop", "-id", str(w), "_NET_WM_WINDOW_TYPE"], timeout=10).stdout]
        self.assertEqual(above, [])

    def test_same_folder_shows_the_running_one_and_ends(self):
        first = self.start_in_tray(self.kwel("same"))
        code, took, _ = self.second_start("same")
        self.assertEqual(code, 0)
        self.assertLess(took, 10)
        self.assertTrue(first.alive())
        self.assert_in_front(first.search_window(TITLE))
        time.sleep(0.5)  # no late icon of the second start
        self.assertEqual(len(tray_icons(self.session)), 1)
        # The files that keep the folder: the user's own, nobody else may enter.
        folder = os.path.join(self.session.dir, "kwel")
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)

    def test_answers_while_its_close_question_is_open(self):
        first = self.kwel("question", settings=SHOWN).start()
        first.close_window()
        box = first.search_window(CONFIRM_TITLE)
        code, took, _ = self.second_start("question")
        self.assertEqual(code, 0)
        self.assertLess(took, 10)
        # The question stays in front, above the window it belongs to.
        harness.wait_until(lambda: traytools.active_window(self.session) == box, 10,
                           what="the close question to be active")
        self.assertTrue(first.alive())

    def test_another_folder_runs_beside_it(self):
        first = self.start_in_tray(self.kwel("one"))
        other = self.start_in_tray(self.kwel("two"))
        time.sleep(0.5)
        self.assertTrue(first.alive() and other.alive())
        self.assertEqual(len(tray_icons(self.session)), 2)
        # The same folder reached through a link is the same folder.
        os.symlink(first.dir, self.session.path("link-to-one"))
        code, _, _ = self.second_start("link-to-one")
        self.assertEqual(code, 0)
        self.assertEqual(len(tray_icons(self.session)), 2)

    def test_a_killed_one_leaves_nothing_that_stops_a_start(self):
        first = self.start_in_tray(self.kwel("killed"))
        first.proc.send_signal(signal.SIGKILL)
        first.wait_exit()
        # Its lock file and socket file are still there.
        self.assertTrue(glob.glob(os.path.join(self.session.dir, "kwel", "*.sock")))
        again = self.kwel("killed", settings=SHOWN).start()
        self.assertTrue(again.alive())
        traytools.wait_tray_icon(self.session, again.proc.pid)
        # And it in turn answers the next start.
        code, _, _ = self.second_start("killed")
        self.assertEqual(code, 0)

    def test_a_stopped_one_does_not_hold_a_start_up(self):
        first = self.start_in_tray(self.kwel("stopped"))
        first.proc.send_signal(signal.SIGSTOP)
        try:
            code, took, again = self.second_start("stopped")
        finally:
            first.proc.send_signal(signal.SIGCONT)
        self.assertEqual(code, 1)
        self.assertLess(took, 15)
        self.assertIn("does not answer", again.output()[1])
        self.assertEqual(len(tray_icons(self.session)), 1)


if __name__ == "__main__":
    import unittest
    unittest.main()
