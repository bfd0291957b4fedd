"""Log-off and checkpoints of a real X session manager (tests/tools/xsm_test):
the close question comes only when the session is about to end, Cancel
refuses the end and the count goes on, and only an end the session manager
goes ahead with ends the program. Nothing of an earlier answer is kept: the
next close request asks again.

And session managers that misbehave, at the connection or after KWEL has
joined: one that never speaks, one that speaks junk, one that reports a
fatal error. None may hold the window or end the program."""

import contextlib
import queue
import random
import selectors
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

import a11y
import harness
from kwelapp import CONFIRM_TITLE, Kwel, shipped_with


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
        values = shipped_with(Frequency=440)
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

    def test_one_question_answers_every_request_of_a_burst(self):
        """Fifty shutdown requests in a row: one box, one turn to interact, and
        Cancel answers them all; a close request then asks at once."""
        sm, app = self.start(Timer=30)
        sm.send("\n".join(["shutdown"] * 50))
        sm.expect("interact-request")
        box = app.search_window(CONFIRM_TITLE, timeout=10)
        time.sleep(2)  # the rest of the burst has arrived by now
        boxes = app.visible_windows(CONFIRM_TITLE)
        self.assertEqual(len(boxes), 1, f"{len(boxes)} questions open")
        self.session.key("Escape", window=box)
        self.assertEqual(sm.expect("interact-done"), "interact-done cancel=1")
        sm.expect("sent shutdown-cancelled")
        later = sm.quiet(2)
        self.assertEqual(app.visible_windows(CONFIRM_TITLE), [])
        self.assertEqual(sm.seen.count("interact-request"), 1, sm.seen)
        self.assertNotIn("interact-request", later)
        self.assertTrue(app.alive())
        self.assert_counting()
        self.assert_close_still_asks(app)

    def test_a_shutdown_the_session_cancels_closes_its_question(self):
        """The session manager cancels the log-off while the box is open: the box
        goes as if answered Cancel, the count goes on, and the next log-off asks
        again, with one box."""
        sm, app = self.start(Timer=30)
        sm.send("shutdown")
        sm.expect("interact-request")
        app.search_window(CONFIRM_TITLE, timeout=10)
        sm.send("cancel")
        sm.expect("sent shutdown-cancelled")
        harness.wait_until(lambda: not app.visible_windows(CONFIRM_TITLE), 5, interval=0.1,
                           what="the question to close")
        sm.expect("save-yourself-done")
        self.assertTrue(app.alive())
        self.assert_counting()
        sm.send("shutdown")
        sm.expect("interact-request")
        box = app.search_window(CONFIRM_TITLE, timeout=10)
        self.assertEqual(app.visible_windows(CONFIRM_TITLE), [box])
        self.session.key("Return", window=box)
        self.assertEqual(sm.expect("interact-done"), "interact-done cancel=0")
        sm.expect("sent die")
        self.assertEqual(app.wait_exit(), 0)


ICE_ERROR, ICE_PING = 0, 9
ICE_BAD_STATE = 0x8001
ICE_FATAL_TO_PROTOCOL, ICE_FATAL_TO_CONNECTION = 1, 2
# The major opcodes on KWEL's side: ICE's own, and the session protocol's,
# the first (and only) protocol KWEL sets up.
ICE_OPCODE, SM_OPCODE = 0, 1


def error_message(major_opcode, severity):
    """An ICE Error message: header (major opcode, Error, error class, length in
    8-byte units), then the offending minor opcode, the severity and the
    offending sequence number."""
    order = "<" if sys.byteorder == "little" else ">"
    return struct.pack(order + "BBHIBBHI", major_opcode, ICE_ERROR, ICE_BAD_STATE, 1, ICE_PING,
                       severity, 0, 1)


def junk(seed):
    return random.Random(seed).randbytes(64)


def unix_address(network_ids):
    """The socket address of the first local network id of a SESSION_MANAGER value
    ("@" marks an abstract socket)."""
    for network_id in network_ids.split(","):
        if network_id.startswith("local/"):
            path = network_id.split(":", 1)[1]
            return "\0" + path[1:] if path.startswith("@") else path
    raise ValueError(f"no local network id in {network_ids!r}")


class HostileSessionManager:
    """A session manager's socket that misbehaves, in raw bytes.

    Each connection to it is sent `greeting` at once. Without `upstream` it is
    never sent anything else, and what comes from KWEL is read and dropped.
    With `upstream` (the address of a real session manager) the connection is
    relayed to it both ways, until `inject` sends bytes of its own to KWEL;
    with relay=False the real session manager's messages no longer pass."""

    def __init__(self, session, name, greeting=b"", upstream=None):
        path = session.path(name + ".sock")
        self.address = f"local/{socket.gethostname()}:{path}"
        self._listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._listener.bind(path)
        self._listener.listen(8)
        self._greeting, self._upstream = greeting, upstream
        self._relay = True
        self._partner = {}  # each socket: its relay partner, or None
        self._kwel_side = []
        self._commands = queue.Queue()
        self._wake, self._waker = socket.socketpair()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def inject(self, data, relay=True):
        self._commands.put((data, relay))
        self._waker.send(b".")

    def stop(self):
        if self._thread.is_alive():
            self._commands.put(None)
            self._waker.send(b".")
            self._thread.join(10)

    def _serve(self):
        selector = selectors.DefaultSelector()
        selector.register(self._listener, selectors.EVENT_READ)
        selector.register(self._wake, selectors.EVENT_READ)
        try:
            while self._step(selector):
                pass
        finally:
            selector.close()
            for sock in (self._listener, self._wake, self._waker, *self._partner):
                sock.close()

    def _step(self, selector):
        for key, _ in selector.select():
            sock = key.fileobj
            if sock is self._wake:
                sock.recv(64)
                while not self._commands.empty():
                    command = self._commands.get()
                    if command is None:
                        return False
                    data, self._relay = command
                    for peer in self._kwel_side:
                        peer.sendall(data)
            elif sock is self._listener:
                peer, _ = sock.accept()
                self._kwel_side.append(peer)
                self._partner[peer] = None
                if self._upstream:
                    upstream = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    upstream.connect(unix_address(self._upstream))
                    self._partner[peer], self._partner[upstream] = upstream, peer
                    selector.register(upstream, selectors.EVENT_READ)
                selector.register(peer, selectors.EVENT_READ)
                if self._greeting:
                    peer.sendall(self._greeting)
            else:
                data = sock.recv(65536)
                if not data:
                    selector.unregister(sock)
                    continue
                partner = self._partner[sock]
                if partner is not None and (sock in self._kwel_side or self._relay):
                    partner.sendall(data)
        return True


class HostileSessionManagers(harness.SessionTestCase):
    """With the fault in place the count goes on, a box opens when asked for,
    and the program ends when told to; a fatal error costs the session
    management only, with one line on stderr."""

    session_options = dict(wm=True, a11y=True)

    ICE_FATAL = error_message(ICE_OPCODE, ICE_FATAL_TO_CONNECTION)
    SM_FATAL = error_message(SM_OPCODE, ICE_FATAL_TO_PROTOCOL)
    LEFT = "KWEL: left the desktop session: the session manager reported a fatal error"

    # name, what each connection is sent at once, what is sent once KWEL has
    # joined, and whether KWEL then leaves the session
    CASES = [
        ("silent", b"", None, False),
        ("junk-at-connection", junk(1), None, False),
        ("fatal-error-at-connection", ICE_FATAL, None, False),
        ("junk-after-joining", None, junk(1), False),
        ("fatal-ice-error-after-joining", None, ICE_FATAL, True),
        ("fatal-session-error-after-joining", None, SM_FATAL, True),
    ]

    def start(self, cleanup, name, greeting, after_joining, relay):
        sm = None
        if after_joining is None:
            hostile = HostileSessionManager(self.session, name, greeting=greeting)
        else:
            sm = SessionManager(self.session)
            cleanup.callback(sm.stop)
            hostile = HostileSessionManager(self.session, name, upstream=sm.address)
        cleanup.callback(hostile.stop)
        app = Kwel(self.session, workdir="work-" + name,
                   settings=shipped_with(Frequency=440))
        cleanup.callback(app.kill)
        app.start(env={"SESSION_MANAGER": hostile.address})
        if after_joining is not None:
            sm.expect("registered ")
            sm.expect("properties ")
            hostile.inject(after_joining, relay=relay)
        return app, sm

    def assert_counting(self, app):
        """The time label takes three different values: ticks are being handled."""
        seen = []

        def moved_on():
            try:
                form = a11y.main_window(a11y.snapshot(self.session, timeout=5))
            except subprocess.TimeoutExpired:  # the window's thread does not answer
                form = None
            shown = form and a11y.values(form)["LabelTimer"]
            if shown and shown not in seen:
                seen.append(shown)
            return len(seen) >= 3
        try:
            harness.wait_until(moved_on, 10, interval=0.2, what="the count to go on")
        except harness.ServiceError as e:
            raise AssertionError(f"{e}; seen {seen}, KWEL running: {app.alive()}") from None

    def assert_box_opens(self, app):
        self.session.key("alt+h", "h", window=app.window)
        box = app.search_window("KWEL", timeout=2)
        self.session.key("Return", window=box)
        harness.wait_until(lambda: not app.visible_windows("KWEL"), 5, what="the box to close")

    def test_the_window_goes_on(self):
        for name, greeting, after_joining, leaves in self.CASES:
            with self.subTest(name), contextlib.ExitStack() as cleanup:
                # After junk nothing of the real session manager's would make sense;
                # after an error it sees KWEL leave.
                app, sm = self.start(cleanup, name, greeting, after_joining, relay=leaves)
                self.assertTrue(app.alive(), "KWEL ended")
                self.assert_counting(app)
                self.assert_box_opens(app)
                self.assertTrue(app.alive(), "KWEL ended")
                if leaves:
                    sm.expect("closed")
                # File, Exit ends it, whatever the session manager does.
                self.session.key("alt+f", "e", window=app.window)
                self.assertEqual(app.wait_exit(5), 0)
                _, err = app.output()
                lines = err.splitlines()
                if leaves:
                    self.assertEqual(lines, [self.LEFT])
                else:
                    self.assertLessEqual(len(lines), 1, err)


if __name__ == "__main__":
    unittest.main()
