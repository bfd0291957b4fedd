"""The real program when the world around it fails: the sound server absent,
killed, frozen or restarted; settings and icon files that are huge, junk or
truncated; a working directory whose disk is full."""

import contextlib
import fcntl
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

import a11y
import audio
import harness
from kwelapp import Kwel, TITLE, settings_text


def tone_gaps(tones):
    return [b.onset_ms - a.onset_ms for a, b in zip(tones, tones[1:])]


class SoundServerFaults(harness.SessionTestCase):
    session_options = dict(pulse=True, wm=True)

    def setUp(self):
        if not self.session.pulse.alive():
            self.session.restart_pulse()
        # Without the sound server there is no other output: ALSA has no device.
        self.no_alsa = self.session.path("no-alsa.conf")
        open(self.no_alsa, "w").close()

    def start(self, name, **settings):
        values = dict(Timer=600, Frequency=440, Warning=0, Minimized=0, StartSound=0)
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
        started = time.monotonic()
        app.click_control("ButtonTestSoundNew")
        # The Help box can only open once the tone has given up on the server.
        self.session.key("alt+h")
        self.session.key("h")
        box = app.search_window("KWEL", timeout=15)
        waited = time.monotonic() - started
        self.assertLess(waited, 6.5, f"window blocked for {waited:.1f} s")
        self.session.key("Return", window=box)
        self.session.thaw_pulse()
        with self.session.record("thawed.wav") as rec:
            app.click_control("ButtonTestSoundNew")
            time.sleep(1)
        tones = audio.find_tones(audio.read_wav(rec.path))
        self.assertEqual(len(tones), 1, audio.describe(tones))


GOOD = dict(Timer=30, Frequency=440, Warning=0, Minimized=0, StartSound=0)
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
        app = Kwel(self.session, settings=dict(Timer=4, Frequency=440, Warning=0, Minimized=0,
                                               StartSound=0), workdir="tick-error")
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
