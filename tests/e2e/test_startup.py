"""Starting the real program: the settings file decides whether it starts
hidden in the tray and plays a tone at once, the loaded period decides when
the first tone comes, and missing icon files are reported before the window
shows. Watched from outside: the X server's windows, the tray host, the
accessibility bus and the sound server's monitor."""

import os
import re
import time
import unittest

import a11y
import audio
import harness
from kwelapp import Kwel, TITLE, shipped_with

TONE_MS = 500

_TREE_LINE = re.compile(r"^(\s*)0x([0-9a-f]+) (?:\"(.*)\"|\(has no name\)): \((.*)\)\s+"
                        r"(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)")


def tray_icons(session, name="KWEL"):
    """(window, x, y, width, height) of each window of that name embedded in the
    tray host (below a window of class "trayer"), on the screen."""
    out = session.run(["xwininfo", "-root", "-tree"], timeout=10).stdout
    stack, found = [], []  # stack: (indent, class text) of the ancestors
    for line in out.splitlines():
        m = _TREE_LINE.match(line)
        if not m:
            continue
        indent = len(m[1])
        while stack and stack[-1][0] >= indent:
            stack.pop()
        if m[3] == name and any('"trayer"' in cls for _, cls in stack):
            found.append((int(m[2], 16), int(m[7]), int(m[8]), int(m[5]), int(m[6])))
        stack.append((indent, m[4]))
    return found


def box_windows(app):
    """The shown windows titled like the error box ("KWEL"), tray icon left out."""
    tray = {icon[0] for icon in tray_icons(app.session)}
    return [w for w in app.visible_windows("KWEL") if w not in tray]


def colour_count(session, window, name):
    """How many distinct colours a window's picture has."""
    shot = session.path(name)
    out = session.run(["/usr/bin/import", "-window", str(window), shot], timeout=20)
    if out.returncode != 0:
        raise harness.ServiceError("import: " + out.stderr.strip())
    return int(session.run(["/usr/bin/convert", shot, "-format", "%k", "info:"],
                           timeout=20).stdout)


def data_offset(path):
    """Where the samples start in a wav file that is still being written."""
    with open(path, "rb") as f:
        head = f.read(4096)
    pos = 12
    while pos + 8 <= len(head):
        if head[pos:pos + 4] == b"data":
            return pos + 8
        pos += 8 + int.from_bytes(head[pos + 4:pos + 8], "little")
    raise AssertionError(f"{path}: no data chunk in its first 4 KiB")


def first_sample_time(rec, probes=15):
    """The monotonic time the recording's first sample was taken.

    Samples reach the file only after they were taken, so each look at the
    file's size bounds that time from above; the tightest bound is used."""
    offset = data_offset(rec.path)
    frame = 4  # s32le, mono
    best = None
    for _ in range(probes):
        t = time.monotonic()
        n = (os.path.getsize(rec.path) - offset) // frame
        bound = t - n / harness.RATE
        best = bound if best is None else min(best, bound)
        time.sleep(0.01)
    return best


class Startup(harness.SessionTestCase):
    session_options = dict(pulse=True, wm=True, tray=True, a11y=True)

    def launch(self, settings=None, icons=True):
        """A KWEL in a working directory of its own, started without waiting."""
        name = self.id().split(".")[-1]
        app = Kwel(self.session, settings=settings, icons=icons, workdir=f"work-{name}")
        app.start(wait_window=False)
        self.addCleanup(app.kill)
        return app

    def recording(self, name):
        rec = self.session.record(name).start()
        return rec, first_sample_time(rec)

    def wait_mapped(self, app, timeout=10, what="the window"):
        """The monotonic time the window was first seen mapped (polled)."""
        def mapped():
            if not app.alive():
                self.fail(f"kwel ended with {app.proc.returncode}")
            ids = app.visible_windows(TITLE)
            return (time.monotonic(), ids[0]) if ids else None
        t, app.window = harness.wait_until(mapped, timeout, interval=0.01, what=what)
        return t

    def tones_at(self, rec, t0):
        """The recorded tones with their onsets as monotonic times."""
        tones = audio.find_tones(audio.read_wav(rec.path))
        return tones, [t0 + tone.onset_ms / 1000 for tone in tones]

    def test_minimized_with_start_sound_stays_in_the_tray_and_plays_at_once(self):
        rec, t0 = self.recording("minimized.wav")
        app = self.launch(shipped_with(Frequency=440, Minimized=-1, StartSound=-1))
        icons = harness.wait_until(lambda: tray_icons(self.session), 10, what="the tray icon")
        self.assertEqual(len(icons), 1, icons)
        while time.monotonic() < app.started_at + 2.0:
            self.assertEqual(app.visible_windows(TITLE), [], "window shown at start")
            time.sleep(0.1)
        rec.stop()

        tones, onsets = self.tones_at(rec, t0)
        self.assertEqual(len(tones), 1, audio.describe(tones))
        self.assertAlmostEqual(tones[0].length_ms, TONE_MS, delta=15, msg=audio.describe(tones))
        self.assertAlmostEqual(tones[0].frequency_hz, 440, delta=9)
        self.assertGreater(onsets[0], app.started_at)
        self.assertLess(onsets[0], app.started_at + 1.0, "start tone late")

        # Where the icon is now: the tray host may have moved it since it docked.
        _, x, y, w, h = tray_icons(self.session)[0]
        self.session.click(x + w // 2, y + h // 2)
        self.wait_mapped(app, timeout=5, what="the window after a click on the tray icon")
        form = a11y.wait_for(self.session, a11y.main_window, what="the shown window")
        shown = a11y.values(form)
        self.assertEqual((shown["EditTime"], shown["EditFrequency"], shown["LabelFreq"]),
                         ("600", "440", "440 Hz"))
        self.assertEqual((shown["CheckBoxWarning"], shown["CheckBoxStartMinimized"],
                          shown["CheckBoxStartSound"]), (False, True, True))

    def test_period_of_ten_shows_ten_and_plays_on_the_tenth_tick(self):
        rec, t0 = self.recording("ten.wav")
        with a11y.Watch(self.session, seconds=12.5, interval=0.05) as watch:
            app = self.launch(shipped_with(Timer=10, Frequency=440))
            mapped_at = self.wait_mapped(app)
            watch.wait()
        rec.stop()

        seen = watch.changes()  # (time, label) at each change of the time label
        labels = [label for _, label in seen]
        round_ = [f"{n} s" for n in range(10, -1, -1)] + ["10 s"]
        self.assertEqual(labels[:len(round_)], round_, watch.errors)

        tones, onsets = self.tones_at(rec, t0)
        self.assertEqual(len(tones), 1, audio.describe(tones))
        self.assertAlmostEqual(onsets[0] - mapped_at, 10.0, delta=0.5)
        # The tone belongs to the tick after the one that showed 1 s, and the
        # next round starts after it.
        one_shown = seen[round_.index("1 s")][0]
        ten_again = seen[len(round_) - 1][0]
        self.assertLess(one_shown, onsets[0])
        self.assertLess(onsets[0] + TONE_MS / 1000, ten_again)

    def test_start_tone_plays_before_the_window_appears(self):
        rec, t0 = self.recording("before.wav")
        app = self.launch(shipped_with(Frequency=440, StartSound=-1))
        mapped_at = self.wait_mapped(app)
        time.sleep(0.3)
        rec.stop()
        tones, onsets = self.tones_at(rec, t0)
        self.assertEqual(len(tones), 1, audio.describe(tones))
        self.assertGreater(onsets[0], app.started_at)
        # Creation waits for the whole tone; only then is the window shown.
        self.assertLess(onsets[0] + TONE_MS / 1000 - 0.05, mapped_at,
                        f"tone at +{onsets[0] - app.started_at:.3f} s, "
                        f"window at +{mapped_at - app.started_at:.3f} s")

    def test_missing_icon_files_are_reported_before_the_window_and_the_count_runs(self):
        app = self.launch(settings=None, icons=False)
        box = a11y.wait_for(self.session, a11y.message_box, what="the error box")
        self.assertEqual(a11y.box_text(box), f"Datei {app.dir}/KWEL.ico kann nicht geöffnet "
                                             "werden. No such file or directory.")
        boxes = harness.wait_until(lambda: box_windows(app), 5, what="the box's window")
        self.assertEqual(app.visible_windows(TITLE), [], "window shown before the error box")

        # The box stays open a while; the count goes on meanwhile.
        held = 4.0
        while time.monotonic() < app.started_at + held:
            time.sleep(0.05)
        self.assertIsNone(a11y.main_window(a11y.snapshot(self.session)))
        # The ticks went into the warning stage, whose icon was never loaded:
        # the tray shows the application's own icon rather than nothing, so
        # there is always something to click.
        icons = tray_icons(self.session)
        self.assertEqual(len(icons), 1, icons)
        self.assertGreater(colour_count(self.session, icons[0][0], "tray.png"), 1,
                           "the tray icon was left without a picture")
        self.session.key("Return", window=boxes[0])

        form = a11y.wait_for(self.session, a11y.main_window, what="the window after the box")
        shown = a11y.values(form)
        count = re.fullmatch(r"-(\d+) s", shown["LabelTimer"] or "")
        self.assertTrue(count, shown)
        self.assertGreaterEqual(int(count[1]), 2, "the count stood still while the box was open")
        self.assertLessEqual(int(count[1]), held + 2)
        self.assertEqual((shown["LabelFreq"], shown["EditTime"], shown["EditFrequency"]),
                         ("Freq", "Time", "Freq"))


if __name__ == "__main__":
    unittest.main()
