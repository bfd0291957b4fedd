"""The real program when the world around it fails: the sound server absent,
killed, frozen, silent, half-alive or restarted; settings and icon files that are huge, junk or
truncated; a working directory whose disk is full."""

import contextlib
import fcntl
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import zlib

import a11y
import audio
import harness
from kwelapp import Kwel, TITLE, settings_text, shipped_with


def tone_gaps(tones):
    return [b.onset_ms - a.onset_ms for a, b in zip(tones, tones[1:])]


def help_box_after_test_sound(session, app):
    """Clicks "Test Sound", then opens the Help box from the keyboard and
    closes it again: the seconds until the box was there."""
    started = time.monotonic()
    app.click_control("ButtonTestSoundNew")
    session.key("alt+h")
    session.key("h")
    box = app.search_window("KWEL", timeout=15)
    waited = time.monotonic() - started
    session.key("Return", window=box)
    return waited


class SoundServerFaults(harness.SessionTestCase):
    session_options = dict(pulse=True, wm=True)

    def setUp(self):
        if not self.session.pulse.alive():
            self.session.restart_pulse()
        # Without the sound server there is no other output: ALSA has no device.
        self.no_alsa = self.session.path("no-alsa.conf")
        open(self.no_alsa, "w").close()

    def start(self, name, **settings):
        values = shipped_with(Frequency=440)
        values.update(settings)
        app = Kwel(self.session, settings=values, workdir="work-" + name)
        app.start(env={"ALSA_CONFIG_PATH": self.no_alsa})
        self.addCleanup(app.kill)
        return app

    def record_tones(self, seconds, name):
        """The whole tones recorded meanwhile (not those cut by its start or end)."""
        with self.session.record(name) as rec:
            time.sleep(seconds)
        wav = audio.read_wav(rec.path)
        return [t for t in audio.find_tones(wav) if t.start > 0 and t.end < len(wav.samples)]

    def kwel_stream(self):
        return [s for s in self.session.sink_inputs() if s.get("application.name") == "KWEL"]

    def test_absent_at_start_then_started(self):
        self.session.kill_pulse()
        app = self.start("absent", Timer=1)
        time.sleep(4.5)  # two rounds without any output
        self.assertTrue(app.alive())
        self.session.restart_pulse()
        tones = self.record_tones(6.5, "absent.wav")
        self.assertGreaterEqual(len(tones), 2, audio.describe(tones))
        for gap in tone_gaps(tones):
            self.assertAlmostEqual(gap, 2000, delta=60)
        app.proc.kill()
        out, err = app.output()
        self.assertEqual(out, "")
        self.assertEqual(err.strip(), "", "skipped tones are not worth a message")

    def test_killed_during_a_tone_then_restarted(self):
        app = self.start("killed", Timer=1)
        harness.wait_until(self.kwel_stream, 5, interval=0.005, what="a tone")
        self.session.kill_pulse(signal.SIGKILL)
        time.sleep(3)
        self.assertTrue(app.alive(), "KWEL died with the sound server")
        self.session.restart_pulse()
        tones = self.record_tones(5, "restarted.wav")
        self.assertGreaterEqual(len(tones), 2, audio.describe(tones))
        for tone in tones:
            self.assertAlmostEqual(tone.length_ms, 500, delta=15)

    def test_frozen_server_releases_the_window_within_the_bound(self):
        app = self.start("frozen")
        self.session.freeze_pulse()
        # The Help box can only open once the tone has given up on the server.
        waited = help_box_after_test_sound(self.session, app)
        self.assertLess(waited, 2.0, f"window blocked for {waited:.1f} s")
        self.session.thaw_pulse()
        with self.session.record("thawed.wav") as rec:
            app.click_control("ButtonTestSoundNew")
            time.sleep(1)
        tones = audio.find_tones(audio.read_wav(rec.path))
        self.assertEqual(len(tones), 1, audio.describe(tones))


class SilentSocket:
    """A socket that takes every connection and never says a word."""

    def __init__(self, path):
        self.path = path
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(64)
        self.sock.settimeout(0.1)
        self.peers = []
        self.stopping = False
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        while not self.stopping:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.peers.append(conn)

    def close(self):
        self.stopping = True
        self.thread.join(5)
        self.sock.close()
        for conn in self.peers:
            conn.close()


class SoundServerStalls:
    """A sound server that stops answering, wholly or in part, while KWEL runs
    with period 1 (a tone every 2 s): the ticks go on, a box opens when asked
    for, one line on standard error tells of the outage, and the tones come
    back by themselves once the server answers again. The fault stays in
    place while the window is watched."""

    # Far above one tone's 500 ms plus 250 ms, far below the stalls of seconds
    # a tone that waits on the server makes.
    BOUND_S = 2.0
    WATCH_S = 9.0

    def setUp(self):
        self.no_alsa = self.session.path("no-alsa.conf")
        open(self.no_alsa, "w").close()

    def start(self, name, env=None, **settings):
        values = shipped_with(Timer=1, Frequency=440)
        values.update(settings)
        app = Kwel(self.session, settings=values, workdir="stall-" + name)
        app.start(env=dict({"ALSA_CONFIG_PATH": self.no_alsa}, **(env or {})))
        self.addCleanup(app.kill)
        return app

    def kwel_stream(self):
        return [s for s in self.session.sink_inputs() if s.get("application.name") == "KWEL"]

    def freeze_during_a_tone(self, process):
        """Stops `process` (SIGSTOP) while one of KWEL's tones plays."""
        harness.wait_until(self.kwel_stream, 6, interval=0.005, what="a tone")
        os.kill(process.pid, signal.SIGSTOP)
        self.addCleanup(os.kill, process.pid, signal.SIGCONT)

    def thaw(self, process):
        os.kill(process.pid, signal.SIGCONT)
        harness.wait_until(lambda: self.session.run(["pactl", "info"], timeout=5).returncode == 0,
                           10, what="the sound server")
        time.sleep(0.5)  # a stopped null sink first renders the time it lost

    def assert_window_goes_on(self, app):
        """The count changes at every tick, and the Help box opens at once after a
        click on "Test Sound"."""
        with a11y.Watch(self.session, seconds=self.WATCH_S, interval=0.05) as watch:
            watch.wait()
        changes = watch.changes()  # (time, label) at each change of the time label
        self.assertGreaterEqual(len(changes), 4, f"the count stood still: {changes}")
        times = [t for t, _ in changes] + [watch.snapshots[-1][0]]
        gaps = [b - a for a, b in zip(times, times[1:])]
        self.assertLess(max(gaps), self.BOUND_S,
                        f"the window stood still for {max(gaps):.1f} s: {changes}")

        waited = help_box_after_test_sound(self.session, app)
        self.assertLess(waited, self.BOUND_S, f"the box came after {waited:.1f} s")
        self.assertTrue(app.alive())

    def assert_tones_come_back(self):
        """Whole tones of full length within a few rounds."""
        with self.session.record("back.wav") as rec:
            time.sleep(5)
        wav = audio.read_wav(rec.path)
        # Not those cut by the recording's start (its first few milliseconds
        # may be silence before what was playing) or end.
        tones = [t for t in audio.find_tones(wav)
                 if t.onset_ms > 50 and t.end < len(wav.samples)]
        self.assertGreaterEqual(len(tones), 1, audio.describe(tones))
        for tone in tones:
            self.assertAlmostEqual(tone.length_ms, 500, delta=15, msg=audio.describe(tones))

    def assert_one_line_per_outage(self, app):
        app.proc.kill()
        out, err = app.output()
        self.assertEqual(out, "")
        self.assertEqual(len(err.splitlines()), 1, f"standard error: {err!r}")
        self.assertIn("sound server", err)


class SoundServerStallsPulseAudio(SoundServerStalls, harness.SessionTestCase):
    session_options = dict(pulse=True, wm=True, a11y=True)

    def test_pulseaudio_stopped(self):
        app = self.start("pulse-stopped")
        self.freeze_during_a_tone(self.session.pulse)
        self.assert_window_goes_on(app)
        self.thaw(self.session.pulse)
        self.assert_tones_come_back()
        self.assert_one_line_per_outage(app)

    def test_socket_that_accepts_and_never_speaks_with_the_start_tone(self):
        silent = SilentSocket(self.session.path("silent.sock"))
        self.addCleanup(silent.close)
        started = time.monotonic()
        app = self.start("silent", env={"PULSE_SERVER": "unix:" + silent.path}, StartSound=-1)
        shown = time.monotonic() - started
        # The start tone comes before the window; starting takes a fraction of a second.
        self.assertLess(shown, self.BOUND_S + 1, f"the window came after {shown:.1f} s")
        self.assert_window_goes_on(app)
        self.assert_one_line_per_outage(app)


class SoundServerStallsPipeWire(SoundServerStalls, harness.SessionTestCase):
    session_options = dict(pipewire=True, wm=True, a11y=True)

    def process(self, name):
        return next(s for s in self.session.services if s.name == name and s.alive())

    # pipewire-pulse answers throughout; behind it the core, or the session
    # manager that links the streams, stops.
    def half_alive(self, stopped):
        app = self.start(stopped + "-stopped")
        self.freeze_during_a_tone(self.process(stopped))
        self.assert_window_goes_on(app)
        self.thaw(self.process(stopped))
        self.assert_tones_come_back()
        self.assert_one_line_per_outage(app)

    def test_pipewire_core_stopped(self):
        self.half_alive("pipewire")

    def test_wireplumber_stopped(self):
        self.half_alive("wireplumber")

GOOD = shipped_with(Timer=30, Frequency=440)
NOBODY = 65534


def png(width, height):
    """A grey PNG image of that size (it compresses to almost nothing)."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    rows = (b"\0" + bytes(width)) * height
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def shared_image_icon(image, count):
    """An icon file whose entries all claim 16x16 and point at one image."""
    offset = 6 + 16 * count
    entry = struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, len(image), offset)
    return struct.pack("<HHH", 0, 1, count) + entry * count + image


def valid_icon():
    with open(os.path.join(harness.build_dir(), "KWEL.ico"), "rb") as f:
        return f.read()


class FileFaults(harness.SessionTestCase):
    """Settings and icon files that no user should have, and a full disk: a clear
    error or a sensible load, and never a hang."""

    session_options = dict(wm=True, a11y=True)

    def start(self, name, settings=None, icon=None):
        app = Kwel(self.session, workdir="files-" + name)
        if settings is not None:
            with open(app.file("settings.ini"), "wb") as f:
                f.write(settings if isinstance(settings, bytes) else settings.encode())
        if icon is not None:
            with open(app.file("KWEL.ico"), "wb") as f:
                f.write(icon)
        app.start(wait_window=False)
        self.addCleanup(app.kill)
        return app

    def error_box(self, timeout=20):
        box = a11y.wait_for(self.session, a11y.message_box, timeout=timeout, what="the error box")
        return a11y.box_text(box)

    def window_values(self, timeout=20):
        form = a11y.wait_for(self.session, a11y.main_window, timeout=timeout, what="the window")
        return a11y.values(form)

    def dismiss_box(self):
        box = self.session.search_window("KWEL")
        self.session.key("Return", window=box)

    def test_ten_megabyte_settings_file_loads(self):
        filler = "".join(f"[Junk{i}]\nkey{i}={'x' * 100}\n" for i in range(95000))
        text = filler + settings_text(GOOD)
        self.assertGreater(len(text), 10_000_000)
        started = time.monotonic()
        app = self.start("big", settings=text)
        shown = self.window_values()
        self.assertLess(time.monotonic() - started, 10)
        self.assertIn(shown["LabelTimer"], ("30 s", "29 s", "28 s"))
        self.assertEqual(shown["LabelFreq"], "440 Hz")
        self.assertTrue(app.alive())

    def test_binary_junk_in_the_settings_gives_a_clear_error(self):
        junk = bytes((i * 7919 + 13) % 256 for i in range(10_000_000)).replace(b"\n", b"!")
        app = self.start("junk", settings=b"[Settings]\nTimer=" + junk + b"\n")
        text = self.error_box()
        self.assertTrue(text.startswith("'"), text[:80])
        self.assertTrue(text.endswith("' ist kein gültiger Integerwert."), text[-80:])
        self.assertLess(len(text), 2200, "the value is read cut to 2047 characters")
        self.dismiss_box()
        shown = self.window_values()
        self.assertEqual(shown["EditTime"], "Time")
        self.assertTrue(app.alive())

    def test_icon_files_that_are_no_icons(self):
        icon = valid_icon()
        cases = [
            ("huge", icon[:6] + bytes(40_000_000), None),
            ("truncated", icon[:len(icon) // 3], None),
            ("png", b"\x89PNG\r\n\x1a\n" + bytes(100), "Ungültiges Symbol."),
            ("text", b"hello, icon", "Ungültiges Symbol."),
            ("short", b"\0\0\1\0\1", "Stream-Lesefehler."),
            # 300 entries claiming 16x16, all pointing at one 5600x5600 image.
            ("shared-image", shared_image_icon(png(5600, 5600), 300), None),
            ("no-image", b"\0\0\1\0\0\0", None),
        ]
        for name, data, error in cases:
            with self.subTest(icon=name):
                app = self.start("icon-" + name, settings=settings_text(GOOD), icon=data)
                if error:
                    self.assertEqual(self.error_box(), error)
                    self.dismiss_box()
                if error:
                    # Settings not loaded: the design texts, and a count below zero.
                    def counting(windows):
                        form = a11y.main_window(windows)
                        shown = form and a11y.values(form)
                        return shown if shown and shown["LabelTimer"].startswith("-") else None
                    shown = a11y.wait_for(self.session, counting, timeout=10, what="the count")
                    self.assertEqual((shown["LabelFreq"], shown["EditTime"]), ("Freq", "Time"))
                else:
                    shown = self.window_values()
                    self.assertIn(shown["LabelTimer"], ("30 s", "29 s", "28 s"))
                self.assertTrue(app.alive())
                app.proc.kill()
                app.proc.wait(5)

    def test_fifo_in_place_of_an_input_does_not_block_start_up(self):
        cases = [
            ("KWEL.ico", "Datei {}/KWEL.ico kann nicht geöffnet werden. No such device or address."),
            ("KWELwarning.ico",
             "Datei {}/KWELwarning.ico kann nicht geöffnet werden. No such device or address."),
            # Read as empty, as a missing file.
            ("settings.ini", "'' ist kein gültiger Integerwert."),
        ]
        for name, error in cases:
            with self.subTest(fifo=name):
                app = Kwel(self.session, settings=GOOD, workdir="fifo-" + name)
                os.remove(app.file(name))
                os.mkfifo(app.file(name))
                app.start(wait_window=False)
                self.addCleanup(app.kill)
                self.assertEqual(self.error_box(), error.format(os.path.realpath(app.dir)))
                self.dismiss_box()
                self.window_values()
                self.assertTrue(app.alive())
                app.proc.kill()
                app.proc.wait(5)

    def test_another_users_lock_on_the_settings_file_delays_nothing(self):
        """Anyone who may read settings.ini may lock it. The window comes as
        soon as without the lock, with the file's values, and a save goes
        through while the lock is held."""
        if os.geteuid() != 0:
            self.skipTest("needs root to lock the file as another user")
        # Readable by everyone, as a working directory normally is.
        base = tempfile.mkdtemp(prefix="kwel-locked-")
        self.addCleanup(shutil.rmtree, base, True)
        os.chmod(base, 0o755)
        workdir = os.path.join(base, "work")

        def start_up():
            app = Kwel(self.session, settings=GOOD, workdir=workdir)
            self.addCleanup(app.kill)
            app.start(wait_window=False)
            app.window = app.search_window(TITLE, timeout=30)
            shown = self.window_values()
            return app, shown, time.monotonic() - app.started_at

        app, _, unlocked = start_up()
        app.kill()
        path = app.file("settings.ini")

        app, _, unlocked = start_up()
        app.kill()
        os.chmod(path, 0o644)
        # The lock stays with the open file when flock has ended: one process holds it.
        locker = self.session.popen(
            ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "sh", "-c",
             'exec 3<"$1" && flock --shared 3 && exec sleep 600', "sh", path],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (locker.kill(), locker.wait(10)))

        def locked():
            with open(path, "rb") as f:
                try:
                    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    return True
                fcntl.flock(f, fcntl.LOCK_UN)
            return locker.poll() is not None and "gone"
        self.assertIs(harness.wait_until(locked, 10, what="the other user's lock"), True)

        app, shown, waited = start_up()
        self.assertLess(waited, unlocked + 2, f"start-up took {waited:.1f} s, "
                        f"{unlocked:.1f} s without the lock")
        self.assertIn(shown["LabelTimer"], ("30 s", "29 s", "28 s"))
        self.assertEqual(shown["LabelFreq"], "440 Hz")
        app.set_text("EditTime", "45")
        app.click_control("ButtonSaveToIni")
        with contextlib.suppress(harness.ServiceError):
            harness.wait_until(lambda: "Timer=45\n" in app.read_settings(), 5, what="the save")
        self.assertIn("Timer=45\n", app.read_settings())
        self.assertIsNone(a11y.message_box(a11y.snapshot(self.session)))
        self.assertTrue(app.alive())

    def test_full_disk_keeps_the_old_settings(self):
        mount = self.session.path("small-disk")
        os.makedirs(mount)
        out = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", mount],
                             capture_output=True, text=True)
        if out.returncode != 0:
            self.skipTest("cannot mount a small file system here: " + out.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", "-l", mount])
        old = settings_text(GOOD)
        app = Kwel(self.session, settings=GOOD, workdir="small-disk")
        # Fill the disk to the last byte.
        fd = os.open(os.path.join(mount, "filler"), os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(fd, bytes(4096)) > 0:
                pass
        except OSError:
            pass
        finally:
            os.close(fd)
        app.start()
        self.addCleanup(app.kill)
        app.set_text("EditTime", "45")
        app.click_control("ButtonSaveToIni")
        self.assertEqual(self.error_box(), "In ./settings.ini kann nicht geschrieben werden.")
        with open(app.file("settings.ini")) as f:
            self.assertEqual(f.read(), old)
        self.assertEqual(sorted(os.listdir(mount)),
                         ["KWEL.ico", "KWELwarning.ico", "filler", "settings.ini"])



class ErrorBoxOfATick(harness.SessionTestCase):
    """A period that is no number, found when the tone has played: the error
    box comes after the tone, and the count goes on behind it for as long as
    it is open."""

    session_options = dict(pulse=True, wm=True, a11y=True)

    def test_count_goes_on_behind_the_error_box(self):
        app = Kwel(self.session, settings=shipped_with(Timer=4, Frequency=440),
                   workdir="tick-error")
        with self.session.record("tick-error.wav") as rec:
            app.start()
            self.addCleanup(app.kill)
            app.set_text("EditTime", "abc")
            box = a11y.wait_for(self.session, a11y.message_box, timeout=10, what="the error box")
            self.assertEqual(a11y.box_text(box), "'abc' ist kein gültiger Integerwert.")
            seen = []
            deadline = time.monotonic() + 4
            while time.monotonic() < deadline:
                windows = a11y.snapshot(self.session)
                form = a11y.main_window(windows)
                if a11y.message_box(windows) and form:
                    label = a11y.values(form)["LabelTimer"]
                    if not seen or seen[-1] != label:
                        seen.append(label)
                time.sleep(0.2)
            self.assertIsNotNone(a11y.message_box(a11y.snapshot(self.session)), "the box is open")
        self.assertGreaterEqual(len(seen), 3, f"the count stood still behind the box: {seen}")
        numbers = [int(label.split()[0]) for label in seen]
        self.assertEqual(numbers, sorted(numbers, reverse=True), seen)
        self.assertLess(numbers[-1], 0, seen)
        tones = audio.find_tones(audio.read_wav(rec.path))
        self.assertEqual(len(tones), 1, audio.describe(tones))
        self.assertTrue(app.alive())


if __name__ == "__main__":
    unittest.main()
