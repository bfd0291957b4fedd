"""Log-off and checkpoints of a real X session manager (tests/tools/xsm_test):
the close question comes only when the session is about to end, Cancel
refuses the end and the count goes on, and only an end the session manager
goes ahead with ends the program. Nothing of an earlier answer is kept: the
next close request asks again."""

import queue
import subprocess
import threading
import time
import unittest

import a11y
import harness
from kwelapp import CONFIRM_TITLE, Kwel


class SessionManager:
    """xsm_test, driven through its standard input, its messages read as lines."""

    def __init__(self, session):
        self.proc = session.popen([harness.tool("xsm_test")], stdin=subprocess.PIPE)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()
        self.address = self.expect("listening ").split(" ", 1)[1]

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))

    def send(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()

    def expect(self, prefix, timeout=10):
        """The next message starting with `prefix`; the ones before it are kept in `seen`."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(f"no '{prefix}' from the session manager within {timeout} s;"
                                     f" it said {self.seen}") from None
            self.seen.append(line)
            if line.startswith(prefix):
                return line

    def quiet(self, seconds):
        """The messages that arrive within `seconds`."""
        got = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                got.append(self.lines.get(timeout=max(0.01, deadline - time.monotonic())))
            except queue.Empty:
                break
        self.seen += got
        return got

    def stop(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class LogOff(harness.SessionTestCase):
    session_options = dict(wm=True, tray=True, a11y=True)

    def start(self, **settings):
        values = dict(Timer=600, Frequency=440, Warning=0, Minimized=0, StartSound=0)
        values.update(settings)
        sm = SessionManager(self.session)
        self.addCleanup(sm.stop)
        app = Kwel(self.session, settings=values, workdir=f"work-{self.id().split('.')[-1]}")
        app.start(wait_window=not int(values["Minimized"]), env={"SESSION_MANAGER": sm.address})
        self.addCleanup(app.kill)
        sm.expect("registered ")
        return sm, app

    def answer_question(self, app, key):
        box = app.search_window(CONFIRM_TITLE, timeout=10)
        self.session.key(key, window=box)

    def assert_counting(self):
        def count():
            form = a11y.main_window(a11y.snapshot(self.session))
            return form and a11y.values(form)["LabelTimer"]
        first = harness.wait_until(count, 10, interval=0.2, what="the count")
        harness.wait_until(lambda: count() not in (None, first), 5, interval=0.2,
                           what=f"the count to move on from {first}")

    def assert_close_still_asks(self, app):
        app.close_window()
        self.answer_question(app, "Escape")
        time.sleep(1)
        self.assertTrue(app.alive())
        self.assertEqual(app.visible_windows(CONFIRM_TITLE), [])

    def test_checkpoint_asks_nothing(self):
        sm, app = self.start()
        sm.send("checkpoint")
        sm.expect("save-yourself-done success=1")
        self.assertNotIn("interact-request", sm.seen)
        time.sleep(1)
        self.assertEqual(app.visible_windows(CONFIRM_TITLE), [])
        self.assertTrue(app.alive())
        self.assert_close_still_asks(app)

    def test_shutdown_with_ok_ends_the_program(self):
        sm, app = self.start()
        sm.send("shutdown")
        sm.expect("interact-request")
        self.answer_question(app, "Return")
        self.assertEqual(sm.expect("interact-done"), "interact-done cancel=0")
        sm.expect("save-yourself-done success=1")
        sm.expect("sent die")
        self.assertEqual(app.wait_exit(), 0)
        sm.expect("closed")

    def test_shutdown_asks_while_hidden_in_the_tray(self):
        sm, app = self.start(Minimized=-1)
        sm.send("shutdown")
        sm.expect("interact-request")
        self.answer_question(app, "Return")
        sm.expect("sent die")
        self.assertEqual(app.wait_exit(), 0)

    def test_shutdown_with_cancel_refuses_and_keeps_counting(self):
        sm, app = self.start(Timer=30)
        sm.send("shutdown")
        sm.expect("interact-request")
        self.answer_question(app, "Escape")
        self.assertEqual(sm.expect("interact-done"), "interact-done cancel=1")
        sm.expect("sent shutdown-cancelled")
        self.assertTrue(app.alive())
        self.assert_counting()
        self.assert_close_still_asks(app)

    def test_agreed_shutdown_that_the_session_cancels_is_forgotten(self):
        sm, app = self.start(Timer=30)
        sm.send("shutdown-cancel")
        sm.expect("interact-request")
        self.answer_question(app, "Return")
        self.assertEqual(sm.expect("interact-done"), "interact-done cancel=0")
        sm.expect("sent shutdown-cancelled")
        time.sleep(1)
        self.assertTrue(app.alive())
        self.assert_counting()
        self.assert_close_still_asks(app)
        # And a second log-off asks again.
        sm.send("shutdown")
        sm.expect("interact-request")
        self.answer_question(app, "Return")
        sm.expect("sent die")
        self.assertEqual(app.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
