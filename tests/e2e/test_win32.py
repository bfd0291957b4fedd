"""End-to-end tests of KWEL.exe, the Win32 program, under Wine in the headless
desktop: the window and its controls read through the Win32 API (winprobe),
the tone recorded at the null sink, the tray icon docked in trayer with its
menu and balloon, minimizing and restoring, the boxes, the settings file.
"""

import json
import os
import re
import signal
import subprocess
import threading
import time
import unittest
import xml.etree.ElementTree as ET

import audio
import harness
import kwelapp
import traytools
import wine
from wine import KwelExe, Wine

WS_MAXIMIZEBOX, WS_MINIMIZEBOX, WS_THICKFRAME = 0x10000, 0x20000, 0x40000
UI_FILE = os.path.join(harness.REPO, "ui", "uFormKWEL.ui")
HELP_TEXT = ("Set time in seconds, Frequency in Hz\r"
             "Warning activates Balloon tip when 5s threshold is reached and application is minimized\r"
             "Start minimized will start application in System Tray after saving the ini file")
BALLOON_TEXT = "Warning: Sound will be played soon.."
# Wine's ALSA driver hands sound on in periods of 10 ms and now and then loses
# one of a stream's periods (seen: 489.98 ms recorded of a 500 ms tone, 441
# samples short). A tone is 500 ms give or take that one period.
TONE_MS, TONE_SLACK_MS = 500.0, 10.5


def design():
    """The window's design from the form description: the title, the client size,
    each widget's (left, top, width, height) and text, and the tab order."""
    root = ET.parse(UI_FILE).getroot()
    form = root.find("widget")
    title = form.find("property[@name='windowTitle']/string").text
    widgets = {}
    for w in form.iter("widget"):
        rect = w.find("property[@name='geometry']/rect")
        text = w.find("property[@name='text']/string")
        if rect is not None and w.get("class") != "QMenuBar" and w.get("name") != "Form1":
            widgets[w.get("name")] = (tuple(int(rect.find(k).text)
                                            for k in ("x", "y", "width", "height")),
                                      text.text if text is not None else None)
    tabs = [t.text for t in root.iter("tabstop")]
    return title, widgets, tabs


def scaled(value, dpi):
    """A length designed at 96 dots per inch at `dpi`: MulDiv, which rounds
    halves away from zero."""
    q, r = divmod(abs(value) * dpi, 96)
    n = q + (2 * r >= 96)
    return n if value >= 0 else -n


# The labels that show a value, each after its caption on the same line.
VALUE_LABELS = {"LabelTimer": "LabelTimeleft", "LabelFreq": "LabelFrequency"}


def caption_room(control, dpi):
    """The width a control needs to show its whole caption, as the system's
    controls draw it: a label its text; a check box its box (12 px at 96 dots
    per inch, and one), a gap of half a "0" and a pixel of margin on each side
    of the text; a push button its frame of 2 px and a pixel of margin on each
    side of the text."""
    width = control["extent"][0]
    if control["class"].lower() == "button" and control["control"].startswith("CheckBox"):
        return dpi * 12 // 96 + 1 + control["zero"] // 2 + 1 + width + 1
    if control["class"].lower() == "button":
        return 2 + 1 + width + 1 + 2
    return width


def pixel(session, x, y):
    """The colour of the screen at (x, y) as "#rrggbb"."""
    shot = session.screenshot(session.path(f"pixel-{x}-{y}.png"))
    out = session.run(["/usr/bin/convert", shot, "-crop", f"1x1+{x}+{y}", "-depth", "8",
                       "txt:-"], timeout=20).stdout
    return "#" + out.split("#")[-1][:6].lower()


TEVO_WINDOW = "#eef1f5"  # the window colour of resources/styles/Tevo.palette


def yellow_pixels(session, win):
    """How many pixels of the window's area on the screen are warning yellow."""
    shot = session.screenshot(session.path("tray.png"))
    out = session.run(["/usr/bin/convert", shot, "-crop",
                       f"{win.width}x{win.height}+{win.x}+{win.y}", "-depth", "8", "txt:-"],
                      timeout=20).stdout
    count = 0
    for line in out.splitlines()[1:]:
        hexcolour = line.split("#")[-1][:6]
        r, g, b = (int(hexcolour[i:i + 2], 16) for i in (0, 2, 4))
        count += r > 200 and g > 150 and b < 90
    return count


def tray_icons(session):
    """The Wine tray icons docked in trayer's panel."""
    return [w for w in traytools.window_tree(session)
            if w.wm_class[:1] == ("explorer.exe",)
            and any(a.wm_class[1:] == ("trayer",) for a in w.ancestors())]


class WineCase(harness.SessionTestCase):
    session_options = dict(wm=True, tray=True)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.wine = Wine(cls.session)
        except BaseException:
            cls.session.dump_logs()
            cls.tearDownClass()
            raise

    def start(self, settings=None, icons=True, workdir=None, **kw):
        workdir = workdir or f"work-{self._testMethodName}"
        app = KwelExe(self.session, self.wine, settings=settings, icons=icons, workdir=workdir)
        app.start(**kw)
        self.addCleanup(self.stop, app)
        return app

    def stop(self, app):
        if app.alive():
            app.proc.kill()
            app.proc.wait(5)
        # Nothing of it may linger into the next test.
        harness.wait_until(lambda: app.window() is None, 10, interval=0.2,
                           what="KWEL's window to go")

    def wait_text(self, app, name, predicate, timeout=10):
        return harness.wait_until(lambda: (lambda t: t if t is not None and predicate(t) else None)(
            app.control(name) and app.control(name)["text"]), timeout, interval=0.1,
            what=f"{name} to change")

    def wait_count(self, app, predicate, timeout=10, every=None):
        """Waits until the time left that LabelTimer shows ("N s") satisfies
        predicate(N), and returns N. Each value shows for one second, and on a
        busy machine one read of the window can take longer than that: wait for
        a range of values, never for one value. every(N), when given, must hold
        for each value read on the way."""
        def read():
            c = app.control("LabelTimer")
            text = c and c["text"]
            if text is None:
                return None
            self.assertRegex(text, r"^-?\d+ s$")
            n = int(text.split()[0])
            if every is not None:
                self.assertTrue(every(n), f"LabelTimer showed {text!r}")
            return (n,) if predicate(n) else None
        return harness.wait_until(read, timeout, interval=0.1, what="the time left")[0]

    def assert_captions_fit(self, app, dpi):
        """Every caption fits its control in the font in use, no two controls
        overlap, and the window keeps its design: rows where designed, each
        control where designed, as wide as designed unless its caption needs
        more; a value label after its caption, at least a space apart."""
        w = app.main_window()
        out = self.wine.run_tool("extents", w["window"], "Tahoma", scaled(-11, dpi),
                                 scaled(-16, dpi))
        found = [json.loads(line) for line in out.stdout.splitlines() if line.strip()]
        controls = {c["control"]: c for c in found if c["control"]}
        _, widgets, _ = design()
        self.assertEqual(set(controls), set(widgets))
        client_width = w["client"][2]
        for name, c in controls.items():
            x, y, width, height = (scaled(v, dpi) for v in widgets[name][0])
            left, top, cw, ch = c["rect"]
            need = caption_room(c, dpi)
            with self.subTest(control=name, text=c["text"], face=c["face"]):
                self.assertEqual([top, ch], [y, height])
                if name in VALUE_LABELS:
                    caption = controls[VALUE_LABELS[name]]
                    self.assertGreaterEqual(left, x)
                    self.assertGreaterEqual(left - (caption["rect"][0] + caption["rect"][2]),
                                            c["space"], "runs into its caption")
                else:
                    self.assertEqual(left, x)
                if not name.startswith("Edit"):
                    self.assertGreaterEqual(cw, need, "caption cut")
                    self.assertLessEqual(left + need, client_width, "caption past the edge")
                if not name.startswith(("Edit", "Label")):
                    self.assertEqual(cw, max(width, need), "wider than its caption needs")
        names = sorted(controls)
        for i, a in enumerate(names):
            for b in names[i + 1:]:
                ax, ay, aw, ah = controls[a]["rect"]
                bx, by, bw, bh = controls[b]["rect"]
                overlap = ax < bx + bw and bx < ax + aw and ay < by + bh and by < ay + ah
                self.assertFalse(overlap, f"{a} overlaps {b}")

    def send_async(self, *args):
        """Runs winprobe in the background (a message whose answer waits for a box)."""
        result = {}

        def run():
            out = self.wine.run_tool(*args, timeout=60)
            lines = [l for l in out.stdout.splitlines() if l.strip()]
            result.update(json.loads(lines[-1]) if lines else {"sent": False})
        thread = threading.Thread(target=run)
        thread.start()
        return thread, result


SETTINGS = kwelapp.shipped_with(Warning=-1)


class Window(WineCase):
    def test_title_controls_texts_and_places(self):
        app = self.start(settings=SETTINGS)
        title, widgets, tabs = design()
        w = app.main_window()
        self.assertEqual(w["text"], title)
        self.assertEqual(w["class"], "TForm1")
        # Placed where designed; the client area has the designed size.
        self.assertEqual(w["rect"][:2], [700, 400])
        self.assertEqual(w["client"][2:], [360, 170])
        # Minimize box, no maximize box, no sizing border, a menu.
        self.assertTrue(w["style"] & WS_MINIMIZEBOX)
        self.assertFalse(w["style"] & (WS_MAXIMIZEBOX | WS_THICKFRAME))
        self.assertTrue(w["menu"])
        controls = {c["control"]: c for c in w["controls"] if c["control"]}
        self.assertEqual(set(controls), set(widgets))
        # The places and sizes: test_captions_fit_and_nothing_overlaps.
        # The loaded values, the design-time texts elsewhere.
        texts = {n: c["text"] for n, c in controls.items()}
        self.assertEqual(texts["EditTime"], "600")
        self.assertEqual(texts["EditFrequency"], "40")
        self.assertRegex(texts["LabelTimer"], r"^(600|5\d\d) s$")
        self.assertEqual(texts["LabelFreq"], "40 Hz")
        for name in ("LabelTimeleft", "LabelFrequency", "CheckBoxWarning", "CheckBoxStartMinimized",
                     "CheckBoxStartSound", "ButtonSetTimeNew", "ButtonSaveToIni",
                     "ButtonSetFrequencyNew", "ButtonLoadFromIni", "ButtonTestSoundNew"):
            self.assertEqual(texts[name], widgets[name][1], name)
        self.assertEqual([controls[n]["check"] for n in
                          ("CheckBoxWarning", "CheckBoxStartMinimized", "CheckBoxStartSound")],
                         [1, 0, 0])
        # Tab order: the focusable controls in window order.
        order = [c["control"] for c in w["controls"] if c["tabstop"]]
        self.assertEqual(order, tabs)
        # Each label is as wide as its text in Tahoma 16 px (not the window's 11 px).
        for name in ("LabelTimeleft", "LabelTimer", "LabelFrequency", "LabelFreq"):
            with self.subTest(label=name):
                widths = [json.loads(self.wine.run_tool("textwidth", "Tahoma", h,
                                                        controls[name]["text"]).stdout)["width"]
                          for h in (-16, -11)]
                self.assertNotEqual(widths[0], widths[1])
                self.assertEqual(controls[name]["rect"][2], widths[0])
        # The style "Tevo" paints the window.
        self.assertEqual(pixel(self.session, w["client"][0] + 180, w["client"][1] + 160),
                         TEVO_WINDOW)
        # The window manager is told the size is fixed: a resize changes nothing.
        self.session.xdotool("windowsize", app.x_window(), 600, 400)
        time.sleep(0.5)
        self.assertEqual(app.window()["client"][2:], [360, 170])

    def test_captions_fit_and_nothing_overlaps(self):
        self.assert_captions_fit(self.start(settings=SETTINGS), 96)

    def test_access_keys_open_help_and_about(self):
        app = self.start(settings=SETTINGS)
        xid = app.x_window()
        for keys, text in ((("alt+h", "h"), HELP_TEXT), (("alt+h", "a"), None)):
            with self.subTest(keys=keys):
                self.session.key(*keys, window=xid)
                box = app.wait_box(title="KWEL")
                if text:
                    self.assertEqual(box["body"], text)
                else:
                    self.assertTrue(box["body"].startswith("KWEL v1.0.3.0\r"), box["body"])
                    self.assertEqual(box["body"].count("\r"), 2)
                    # The last credit line names the README that comes with KWEL.exe.
                    self.assertIn("README.txt beside KWEL.exe", box["body"].split("\r")[2])
                self.assertEqual(box["buttons"], ["OK"])
                self.assertFalse([c for c in box["controls"] if c["id"] == 1002], "an icon")
                app.answer_box(box, "Escape")
                harness.wait_until(lambda: not app.boxes(), 5, what="the box to close")
        # File > Exit ends the program without a question.
        self.session.key("alt+f", "e", window=xid)
        self.assertEqual(app.wait_exit(10), 0)


class HighDpi(WineCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # 144 dots per inch for the prefix's display, as a 150 % monitor.
        out = cls.session.run(["wine", "reg", "add", "HKCU\\Control Panel\\Desktop", "/v",
                               "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f"], timeout=60)
        if out.returncode != 0:
            cls.tearDownClass()
            raise harness.ServiceError("could not set the DPI: " + out.stderr)

    def test_window_and_fonts_scaled_at_creation(self):
        app = self.start(settings=SETTINGS)
        w = app.main_window()
        self.assertEqual(w["client"][2:], [scaled(360, 144), scaled(170, 144)])
        # The labels' font is scaled with the window: each label is as wide
        # as its text in Tahoma at 24 px.
        controls = {c["control"]: c for c in w["controls"] if c["control"]}
        for name in ("LabelTimeleft", "LabelFrequency"):
            width = json.loads(self.wine.run_tool("textwidth", "Tahoma", scaled(-16, 144),
                                                  controls[name]["text"]).stdout)["width"]
            self.assertEqual(controls[name]["rect"][2], width, name)

    def test_captions_fit_and_nothing_overlaps(self):
        self.assert_captions_fit(self.start(settings=SETTINGS), 144)


class SubstituteFont(WineCase):
    """A Wine prefix without Tahoma, as a user's own prefix often is: Wine
    draws the window in the face that stands in for it, a wider one."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        fonts = os.path.join(cls.wine.prefix, "drive_c", "windows", "Fonts")
        for name in os.listdir(fonts):
            if name.lower().startswith("tahoma"):
                os.remove(os.path.join(fonts, name))

    def test_captions_fit_and_nothing_overlaps(self):
        app = self.start(settings=SETTINGS)
        face = json.loads(self.wine.run_tool("extents", app.main_window()["window"], "Tahoma", -11,
                                             -16).stdout.splitlines()[0])["face"]
        self.assertNotEqual(face, "Tahoma")
        self.assert_captions_fit(app, 96)


class Tone(WineCase):
    session_options = dict(pulse=True, wm=True, tray=True)

    def test_countdown_tone_and_period(self):
        app = None
        with traytools.ClockedRecording(self.session, "win-tone.wav") as rec:
            app = self.start(settings=kwelapp.shipped_with(Timer=2, Frequency=440))
            # Tones on the 2nd, 5th and 8th tick (the file is complete only
            # once the recorder has stopped).
            time.sleep(9.0)
        tones = rec.tones()
        self.assertGreaterEqual(len(tones), 3, tones)
        for tone in tones[:3]:
            self.assertAlmostEqual(tone.length_ms, TONE_MS, delta=TONE_SLACK_MS)
            self.assertAlmostEqual(tone.frequency_hz, 440.0, delta=2.0)
            self.assertGreater(tone.peak, 0.999)
        # The first round lasts the period, each later one the period plus one tick.
        # Wine's audio delay varies from 0.05 to 0.6 s on a busy machine and moves
        # each onset on its own; a count that reloads without the extra tick, or
        # with one too many, is a whole second off.
        gaps = [b.at - a.at for a, b in zip(tones, tones[1:3])]
        for gap in gaps:
            self.assertAlmostEqual(gap, 3.0, delta=0.6)

    def test_test_sound_plays_the_frequency_in_force(self):
        app = self.start(settings=kwelapp.shipped_with(Frequency=1000))
        with traytools.ClockedRecording(self.session, "win-test-sound.wav") as rec:
            app.set_edit("EditFrequency", "250")  # typed, not applied
            app.click_control("ButtonTestSoundNew")
            time.sleep(2.0)
        tones = rec.tones()
        self.assertEqual(len(tones), 1)
        self.assertAlmostEqual(tones[0].frequency_hz, 1000.0, delta=5.0)
        self.assertAlmostEqual(tones[0].length_ms, TONE_MS, delta=TONE_SLACK_MS)


    def test_start_sound_plays_while_starting_hidden_in_the_tray(self):
        with traytools.ClockedRecording(self.session, "win-start.wav") as rec:
            started = time.monotonic()
            app = self.start(settings=kwelapp.shipped_with(Frequency=300, Minimized=-1,
                                                           StartSound=-1), wait_window=False)
            app.main_window(visible=False)
            time.sleep(2.5)
            self.assertFalse(app.window()["visible"])
        tones = rec.tones()
        self.assertEqual(len(tones), 1)
        self.assertAlmostEqual(tones[0].frequency_hz, 300.0, delta=2.0)
        self.assertLess(tones[0].at - started, 5.0)


# The window's thread waits for a tone's length and what runs around it, and
# no more: a loaded machine may add to it, but never a device's drain or a
# sound server's outage.
WINDOW_BOUND_MS = 750


class ToneDeviceStalls(WineCase):
    """The sound server stops (SIGSTOP) while a tone plays through Wine's
    driver, or between two tones, when Wine's waveOutOpen waits for the
    server as long as it is stopped: the window's thread is never held
    longer than a tone, the count goes on, a box opens when asked for, and
    the tones come back once the server answers."""

    session_options = dict(pulse=True, wm=True)

    def start_stalling(self):
        app = self.start(settings=kwelapp.shipped_with(Timer=1, Frequency=440))
        self.addCleanup(os.kill, self.session.pulse.pid, signal.SIGCONT)
        return app

    def assert_window_within_the_bound(self, watch):
        result = watch.result()
        self.assertGreater(result["answered"], 100, result)
        self.assertLessEqual(result["longest_ms"], WINDOW_BOUND_MS, result)

    def assert_tones_come_back(self, app):
        self.session.thaw_pulse()
        with traytools.ClockedRecording(self.session, "win-back.wav") as rec:
            time.sleep(5)
        tones = rec.tones()
        played = [t for t in tones if abs(t.length_ms - TONE_MS) <= TONE_SLACK_MS]
        self.assertGreaterEqual(len(played), 1, audio.describe(tones))
        self.assertTrue(app.alive())

    def test_server_stopped_during_a_tone(self):
        app = self.start_stalling()
        xid = app.x_window()
        watch = self.wine.watch(app.hwnd, 10)
        harness.wait_until(self.session.sink_inputs, 10, interval=0.005, what="a tone")
        time.sleep(0.15)  # the device is open and has the tone
        self.session.freeze_pulse()

        seen = []  # the count's texts, as they changed
        deadline = time.monotonic() + 7
        while time.monotonic() < deadline:
            text = (app.control("LabelTimer") or {}).get("text")
            if text is not None and (not seen or seen[-1] != text):
                seen.append(text)
        self.assertGreaterEqual(len(seen), 4, f"the count stood still: {seen}")

        w = app.window()
        x, y, width, height = next(c["rect"] for c in w["controls"]
                                   if c["control"] == "ButtonTestSoundNew")
        started = time.monotonic()
        self.session.click(w["client"][0] + x + width // 2, w["client"][1] + y + height // 2)
        self.session.key("alt+h", "h", window=xid)
        box = self.session.search_window("KWEL", timeout=15)
        waited = time.monotonic() - started
        self.assertLess(waited, 2.0, f"the box came after {waited:.1f} s")
        self.session.key("Return", window=box)
        self.assert_window_within_the_bound(watch)
        self.assert_tones_come_back(app)

    def test_server_stopped_between_tones(self):
        app = self.start_stalling()
        watch = self.wine.watch(app.hwnd, 10)
        # Right after a tone's device has closed: the next tone opens one
        # while the server is stopped.
        harness.wait_until(self.session.sink_inputs, 10, interval=0.005, what="a tone")
        harness.wait_until(lambda: not self.session.sink_inputs(), 10, interval=0.005,
                           what="the tone's device to close")
        self.session.freeze_pulse()
        time.sleep(7)  # three tones' ticks
        self.assert_window_within_the_bound(watch)
        self.assert_tones_come_back(app)


class LazyRecording(harness.Recorder):
    """A recording of a sink's monitor that asks for 2 s of latency, so that
    it does not pull the sink's latency down, as the other recorder's 20 ms
    do. On a sink that rewinds, it records what was played, and whole: a
    500 ms tone of Wine's driver comes out as 22050 samples, and the sink
    still holds each tone's buffer 0.9-2.4 s after it was written (with 20 ms
    it gives it back after 0.48 s). What it has recorded reaches the file up
    to 2 s late."""

    LATENCY_S = 2.0

    def __init__(self, session, sink, name):
        super().__init__(session, session.path(name), sink, int(self.LATENCY_S * 1000))

    def stop(self):
        time.sleep(self.LATENCY_S + 0.5)  # what was played reaches the file
        super().stop()

    def whole_tones(self):
        """The tones recorded, but those the recording's start or end cut."""
        wav = audio.read_wav(self.path)
        return [t for t in audio.find_tones(wav) if t.start > 0 and t.end < len(wav.samples)]


class ToneLateDevice(WineCase):
    """A sink at its own latency, as a sound card's: it rewinds, and no
    client pulls its latency down. Wine's device then gives a tone's buffer
    back 0.9-2.4 s after it was written. Each tone plays whole, none is
    skipped while an earlier one drains, and the window's thread waits for
    the tone's length, not for the drain."""

    session_options = dict(pulse=True, wm=True)
    SINK = "late"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for argv in (["pactl", "load-module", "module-null-sink", f"sink_name={cls.SINK}",
                      "format=s32le", f"rate={harness.RATE}", "channels=1"],
                     ["pactl", "set-default-sink", cls.SINK]):
            out = cls.session.run(argv, timeout=10)
            if out.returncode != 0:
                cls.tearDownClass()
                raise harness.ServiceError(f"{argv}: {out.stderr}")

    def test_every_tone_whole_none_skipped_and_the_window_within_the_bound(self):
        # Each tone is a stream of its own on the sink, from its opening to
        # its closing; Wine's driver also opens short-lived ones of its own.
        events = self.session.popen(["pactl", "subscribe"], stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL, bufsize=1)
        self.addCleanup(events.kill)
        streams = {}  # sink input: [appeared, removed]

        def follow():
            for line in events.stdout:
                match = re.match(r"Event '(new|remove)' on sink-input #(\d+)", line)
                if match:
                    streams.setdefault(match[2], [None, None])[match[1] == "remove"] = \
                        time.monotonic()
        threading.Thread(target=follow, daemon=True).start()
        with LazyRecording(self.session, self.SINK, "win-late.wav") as rec:
            app = self.start(settings=kwelapp.shipped_with(Timer=1, Frequency=440))
            result = self.wine.watch(app.hwnd, 10).result()
            # KWEL ends between two tones, once the last one has been played
            # and its stream closed.
            harness.wait_until(lambda: not self.session.sink_inputs(), 10, interval=0.005,
                               what="a moment without a tone")
            app.proc.kill()
            app.proc.wait(5)
        time.sleep(0.5)  # the last events
        played = sorted(new for new, removed in streams.values()
                        if new and removed and removed - new >= 0.3)
        self.assertGreaterEqual(len(played), 4, streams)
        # A tone every 2 s; one skipped would leave a gap of 4 s.
        for a, b in zip(played, played[1:]):
            self.assertAlmostEqual(b - a, 2.0, delta=0.6, msg=played)
        self.assertLessEqual(result["longest_ms"], WINDOW_BOUND_MS, result)
        # Each tone heard whole. The sink starts each stream after a latency
        # of its own, so a tone may sound beside the one before, and the two
        # come out as one sound, longer than one tone and shorter than two;
        # where the two sines meet out of phase they cancel, and the sound
        # has a hole: pieces less than a tone apart are one sound.
        tones = rec.whole_tones()
        sounds = []
        for tone in tones:
            if sounds and tone.onset_ms - sounds[-1][1] < TONE_MS:
                sounds[-1][1] = tone.onset_ms + tone.length_ms
            else:
                sounds.append([tone.onset_ms, tone.onset_ms + tone.length_ms])
        heard = 0
        for start, end in sounds:
            self.assertGreaterEqual(end - start, TONE_MS - TONE_SLACK_MS, audio.describe(tones))
            self.assertLessEqual(end - start, 2 * TONE_MS + TONE_SLACK_MS, audio.describe(tones))
            heard += 1 if end - start <= TONE_MS + TONE_SLACK_MS else 2
        self.assertEqual(heard, len(played), audio.describe(tones))


class Tray(WineCase):
    def wait_icon(self, timeout=15):
        return harness.wait_until(lambda: (lambda i: i[0] if i else None)(tray_icons(self.session)),
                                  timeout, interval=0.2, what="the icon in the tray")

    def tray_menu(self, app, key):
        icon = self.wait_icon()
        traytools.click(self.session, *icon.centre, button=3)
        menu = self.wine.find(lambda w: w["class"] == "#32768" and w["visible"], 10,
                              what="the tray menu")
        self.session.xdotool("key", key)
        harness.wait_until(lambda: not any(w["class"] == "#32768" and w["visible"]
                                           for w in self.wine.windows()), 5, interval=0.2,
                           what="the menu to close")
        return menu

    def test_icon_menu_pause_resume_and_exit(self):
        app = self.start(settings=dict(SETTINGS, Warning=0))
        self.wait_icon()
        self.tray_menu(app, "d")
        frozen = app.read_text("LabelTimer")
        time.sleep(2.2)
        self.assertEqual(app.read_text("LabelTimer"), frozen)
        self.tray_menu(app, "a")
        self.wait_text(app, "LabelTimer", lambda t: t != frozen, timeout=3)
        self.tray_menu(app, "e")
        self.assertEqual(app.wait_exit(10), 0)
        harness.wait_until(lambda: not tray_icons(self.session), 10, interval=0.2,
                           what="the icon to leave the tray")

    def test_tray_image_turns_to_the_warning_icon_and_back(self):
        app = self.start(settings=kwelapp.shipped_with(Timer=8, Frequency=0))
        icon = self.wait_icon()
        self.assertEqual(yellow_pixels(self.session, icon), 0, "the application's icon first")
        # The warning stage: from the tick that shows 5 s to the tone.
        self.wait_count(app, lambda n: 1 <= n <= 4, timeout=8)
        self.assertGreater(yellow_pixels(self.session, self.wait_icon()), 5, "the warning icon")
        # After the tone: KWEL.ico again, a round of 8 + 1 ticks.
        self.wait_count(app, lambda n: 6 <= n <= 8, timeout=10)
        self.assertEqual(yellow_pixels(self.session, self.wait_icon()), 0)

    def test_balloon_text_and_timing(self):
        app = self.start(settings=kwelapp.shipped_with(Timer=8, Frequency=0, Warning=-1))
        started = time.monotonic()
        balloon = self.wine.find(lambda w: w["class"] == "tooltips_class32" and w["visible"]
                                 and w["text"], 12, what="the balloon")
        shown = time.monotonic()
        self.assertEqual(balloon["text"], BALLOON_TEXT)
        # The warning stage starts on the tick that shows 5 s, three ticks after the
        # start; Wine's explorer shows the balloon about 2 s after it is asked for.
        self.assertGreater(shown - started, 2.5)
        self.assertLess(shown - started, 8.0)
        harness.wait_until(lambda: not any(w["class"] == "tooltips_class32" and w["visible"]
                                           for w in self.wine.windows()), 14, interval=0.3,
                           what="the balloon to time out")
        gone = time.monotonic()
        # Ten seconds from the request, of which Wine spends about two before showing it.
        self.assertGreater(gone - shown, 5.0)

    def test_minimize_hides_into_tray_and_click_restores(self):
        app = self.start(settings=dict(SETTINGS, Warning=0))
        icon = self.wait_icon()
        xid = app.x_window()
        self.session.xdotool("windowminimize", xid)
        harness.wait_until(lambda: not app.window()["visible"], 10, interval=0.2,
                           what="the window to hide")
        traytools.click(self.session, *icon.centre, button=1)
        w = harness.wait_until(lambda: (lambda w: w if w["visible"] and not w["iconic"] else None)(
            app.window()), 10, interval=0.2, what="the window to come back")
        self.assertEqual(w["rect"][:2], [700, 400])

    def test_icon_comes_back_when_the_taskbar_is_made_anew(self):
        app = self.start(settings=dict(SETTINGS, Warning=0))
        self.wait_icon()
        hwnd = app.main_window()["window"]
        self.assertEqual(self.wine.run_tool("traydelete", hwnd, 1).returncode, 0)
        harness.wait_until(lambda: not tray_icons(self.session), 10, interval=0.2,
                           what="the icon to go")
        self.assertEqual(self.wine.run_tool("broadcast", "TaskbarCreated").returncode, 0)
        # A loaded machine starts a Wine program slowly: the bound is generous.
        self.wait_icon(timeout=30)

    def test_icon_comes_back_when_the_new_taskbar_refuses_it_at_first(self):
        app = self.start(settings=dict(SETTINGS, Warning=0))
        self.wait_icon()
        hwnd = app.main_window()["window"]
        self.assertEqual(self.wine.run_tool("traydelete", hwnd, 1).returncode, 0)
        harness.wait_until(lambda: not tray_icons(self.session), 10, interval=0.2,
                           what="the icon to go")
        # Another icon holds KWEL's place while the new taskbar announces itself,
        # so the taskbar refuses KWEL's icon; then that place comes free.
        self.assertEqual(self.wine.run_tool("trayadd", hwnd, 1).returncode, 0)
        squatter = self.wait_icon()
        sent = self.wine.run_tool("send", hwnd, "TaskbarCreated")
        self.assertEqual(sent.returncode, 0, sent.stdout)
        self.assertEqual(self.wine.run_tool("traydelete", hwnd, 1).returncode, 0)
        (icon,) = harness.wait_until(
            lambda: (lambda i: i if len(i) == 1 and i[0].id != squatter.id else None)(
                tray_icons(self.session)), 30, interval=0.2, what="KWEL's icon again")
        # It is KWEL's own: its menu opens from it.
        traytools.click(self.session, *icon.centre, button=3)
        self.wine.find(lambda w: w["class"] == "#32768" and w["visible"], 10,
                       what="the tray menu")
        self.session.xdotool("key", "Escape")

    def test_start_minimized_shows_only_the_icon(self):
        app = self.start(settings=dict(SETTINGS, Warning=0, Minimized=-1), wait_window=False)
        self.wait_icon()
        w = app.main_window(visible=False)
        time.sleep(1.0)
        self.assertFalse(app.window()["visible"])
        traytools.click(self.session, *self.wait_icon().centre, button=1)
        harness.wait_until(lambda: app.window()["visible"], 10, interval=0.2,
                           what="the window to show")


class SecondStart(WineCase):
    """One KWEL per working folder: a second start in the same folder brings the
    running one to the front and ends, also while the running one's box is open;
    another folder has its own KWEL; a killed KWEL never stops a start."""

    def setUp(self):
        # Several KWELs run at once here: each cleanup ends its own, and the
        # last waits for all their windows to go.
        self.addCleanup(lambda: harness.wait_until(lambda: not self.kwel_windows(), 10,
                                                   interval=0.2, what="KWEL's windows to go"))

    def stop(self, app):
        if app.alive():
            app.proc.kill()
            app.proc.wait(5)

    def kwel_windows(self):
        return [w for w in self.wine.windows() if w["class"] == wine.WINDOW_CLASS]

    def second_start(self, workdir):
        again = KwelExe(self.session, self.wine, icons=False, workdir=workdir)
        again.start(wait_window=False)
        self.addCleanup(self.stop, again)
        return again.wait_exit(30)

    def wait_active(self, title):
        xid = self.session.search_window(title, timeout=10)
        harness.wait_until(lambda: traytools.active_window(self.session) == xid, 10,
                           interval=0.1, what=f"{title!r} in front")

    def test_same_folder_shows_the_first_another_folder_runs_its_own(self):
        first = self.start(settings=dict(SETTINGS, Minimized=-1), workdir="same",
                           wait_window=False)
        first.main_window(visible=False)
        harness.wait_until(lambda: tray_icons(self.session), 15, interval=0.2,
                           what="the icon in the tray")
        self.assertEqual(self.second_start("same"), 0)
        first.main_window()
        self.wait_active(wine.TITLE)
        self.assertEqual(len(self.kwel_windows()), 1)
        self.assertEqual(len(tray_icons(self.session)), 1)

        # Its close question open: the answer still comes, and the question is
        # what comes to the front.
        self.wine.run_tool("post", first.hwnd, "WM_CLOSE")
        box = first.wait_box(title="Bestätigen")
        self.assertEqual(self.second_start("same"), 0)
        self.wait_active("Bestätigen")
        first.answer_box(box, "Escape")
        self.assertTrue(first.alive())

        # Another folder, another KWEL.
        self.start(settings=dict(SETTINGS, Minimized=-1), workdir="other", wait_window=False)
        harness.wait_until(lambda: len(tray_icons(self.session)) == 2, 15, interval=0.2,
                           what="two icons in the tray")
        self.assertEqual(len(self.kwel_windows()), 2)

    def test_a_killed_one_never_stops_a_start(self):
        first = self.start(settings=SETTINGS, workdir="killed")
        self.stop(first)
        harness.wait_until(lambda: not self.kwel_windows(), 10, interval=0.2,
                           what="its window to go")
        again = self.start(settings=SETTINGS, workdir="killed")
        self.assertTrue(again.alive())
        self.assertEqual(self.second_start("killed"), 0)
        self.assertTrue(again.alive())


class Boxes(WineCase):
    def test_close_asks_and_cancel_keeps_counting(self):
        app = self.start(settings=SETTINGS)
        hwnd = app.main_window()["window"]
        self.wine.run_tool("post", hwnd, "WM_CLOSE")
        box = app.wait_box(title="Bestätigen")
        self.assertEqual(box["body"], "Do you really want to close?")
        self.assertEqual(box["buttons"], ["OK", "Abbrechen"])
        self.assertTrue([c for c in box["controls"] if c["id"] == 1002], "no question icon")
        before = app.read_text("LabelTimer")
        self.wait_text(app, "LabelTimer", lambda t: t != before, timeout=3)  # ticks behind it
        app.answer_box(box, "Escape")
        harness.wait_until(lambda: not app.boxes(), 5, what="the box to close")
        self.assertTrue(app.alive())
        self.wine.run_tool("post", hwnd, "WM_CLOSE")
        app.answer_box(app.wait_box(title="Bestätigen"), "Return")
        self.assertEqual(app.wait_exit(10), 0)

    def test_log_off_asks_and_only_an_ending_session_ends_it(self):
        app = self.start(settings=SETTINGS)
        hwnd = app.main_window()["window"]
        thread, result = self.send_async("send", hwnd, "WM_QUERYENDSESSION")
        app.answer_box(app.wait_box(title="Bestätigen"), "Escape")
        thread.join(20)
        self.assertEqual(result, {"sent": True, "result": 0})
        # A refused log-off changes nothing: the next close asks again.
        self.wine.run_tool("post", hwnd, "WM_CLOSE")
        app.answer_box(app.wait_box(title="Bestätigen"), "Escape")
        harness.wait_until(lambda: not app.boxes(), 5, what="the box to close")
        thread, result = self.send_async("send", hwnd, "WM_QUERYENDSESSION")
        app.answer_box(app.wait_box(title="Bestätigen"), "Return")
        thread.join(20)
        self.assertEqual(result, {"sent": True, "result": 1})
        self.assertTrue(app.alive())  # until the session really ends
        self.wine.run_tool("post", hwnd, "WM_ENDSESSION", 1)
        self.assertEqual(app.wait_exit(10), 0)

    def test_missing_icon_files_error_box_while_ticks_go_on(self):
        app = self.start(settings=SETTINGS, icons=False, wait_window=False)
        box = app.wait_box(title="KWEL", timeout=20)
        self.assertRegex(box["body"], r"^Datei [A-Z]:\\.*\\KWEL\.ico kann nicht geöffnet werden\. "
                                      r".*[^. ]\.$")
        self.assertEqual(box["buttons"], ["OK"])
        self.assertTrue([c for c in box["controls"] if c["id"] == 1002], "no error icon")
        # Behind the box the count runs below zero from 0.
        self.wait_text(app, "LabelTimer", lambda t: t.startswith("-") and t != "-1 s", timeout=5)
        app.answer_box(box, "Return")
        w = app.main_window()
        texts = {c["control"]: c["text"] for c in w["controls"] if c["control"]}
        self.assertEqual((texts["LabelFreq"], texts["EditTime"], texts["EditFrequency"]),
                         ("Freq", "Time", "Freq"))
        self.assertRegex(texts["LabelTimer"], r"^-\d+ s$")

    def test_ticks_go_on_behind_the_error_box_of_a_tick(self):
        app = self.start(settings=dict(SETTINGS, Timer=2, Frequency=0))
        app.set_edit("EditTime", "abc")  # typed, never applied
        box = app.wait_box(title="KWEL", timeout=8)
        self.assertEqual(box["body"], "'abc' ist kein gültiger Integerwert.")
        # The count stays at zero for the tick that failed (it is never loaded
        # again), then falls below it, tick by tick.
        below = self.wait_count(app, lambda n: n <= -2, timeout=6, every=lambda n: n <= 0)
        self.wait_count(app, lambda n: n < below, timeout=3, every=lambda n: n <= below)
        app.answer_box(box, "Return")
        harness.wait_until(lambda: not app.boxes(), 5, what="the box to close")

    def test_missing_style_box_then_the_window(self):
        app = self.start(settings=SETTINGS, wait_window=False,
                         exe=wine.win_file("win32", "KWEL_without_style.exe"))
        box = app.wait_box(title="Fehler", timeout=20)
        self.assertEqual(box["body"], "Stil 'Tevo' nicht gefunden")
        self.assertEqual(box["buttons"], ["S&chließen"])
        self.assertTrue([c for c in box["controls"] if c["id"] == 1002], "no error icon")
        self.assertIsNone(app.window(), "the window comes after the box")
        app.answer_box(box, "Return")
        w = app.main_window()
        self.assertEqual(w["text"], design()[0])
        time.sleep(0.5)
        self.assertNotEqual(pixel(self.session, w["client"][0] + 180, w["client"][1] + 160),
                            TEVO_WINDOW, "the system's look, not the style")

    def test_conversion_error_box(self):
        app = self.start(settings=SETTINGS)
        app.set_edit("EditTime", "abc")
        app.click_control("ButtonSetTimeNew")
        box = app.wait_box(title="KWEL")
        self.assertEqual(box["body"], "'abc' ist kein gültiger Integerwert.")
        app.answer_box(box, "Return")
        harness.wait_until(lambda: not app.boxes(), 5, what="the box to close")
        self.assertTrue(app.alive())


class SettingsFile(WineCase):
    def test_save_and_load_keep_foreign_content_byte_for_byte(self):
        # The other keys as shipped (Frequency=40 among them).
        shipped = "".join(f"{k}={v}\r\n" for k, v in kwelapp.SHIPPED.items() if k != "Timer")
        before = ("; mine\r\n[Other]\r\nTimer=1\r\n\r\n[settings]\r\n  timer = 20 \r\n"
                  + shipped + "Extra=kept\r\n[Tail]\nx=\xe4\n").encode("utf-8")
        app = KwelExe(self.session, self.wine, workdir="work-save")
        with open(app.file("settings.ini"), "wb") as f:
            f.write(before)
        app.start()
        self.addCleanup(self.stop, app)
        self.assertEqual(app.read_text("EditTime"), "20")
        app.set_edit("EditTime", "35")
        app.click_control("CheckBoxWarning")
        app.click_control("ButtonSaveToIni")
        expected = (before.replace(b"  timer = 20 ", b"timer=35")
                    .replace(b"Warning=0", b"Warning=-1"))
        harness.wait_until(lambda: app.read_settings() == expected, 5, interval=0.2,
                           what="the saved file")
        self.assertEqual(os.listdir(app.dir).count("settings.ini"), 1)
        self.assertEqual(sorted(os.listdir(app.dir)),
                         ["KWEL.ico", "KWELwarning.ico", "settings.ini"])
        # Load takes what the file says now.
        with open(app.file("settings.ini"), "wb") as f:
            f.write(expected.replace(b"timer=35", b"Timer=$2D").replace(b"Frequency=40",
                                                                          b"Frequency=300"))
        app.click_control("ButtonLoadFromIni")
        self.wait_text(app, "EditTime", lambda t: t == "45")
        self.assertEqual(app.read_text("LabelFreq"), "300 Hz")


class OnlyAfterSilence(WineCase):
    """The setting on, while another program plays: where the system has the
    audio session interfaces the count waits; where it has not (Wine 8), KWEL
    says so once and the tones come as usual."""

    session_options = dict(pulse=True, wm=True)

    def test_reads_the_setting_and_waits_only_where_the_system_tells(self):
        others = self.session.path("others.wav")
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "1", "-b", "16", others, "synth", "8",
                        "sine", "200", "vol", "0.25"], check=True)
        player = self.session.popen(["paplay", others])
        self.addCleanup(lambda: player.poll() is None and (player.kill(), player.communicate()))
        text = (kwelapp.settings_text(kwelapp.shipped_with(Timer=2, Frequency=440), "\r\n")
                + "OnlyAfterSilence=-1\r\n")
        with traytools.ClockedRecording(self.session, "win-silence.wav") as rec:
            self.start(settings=text)
            time.sleep(6.5)
        player.kill()
        player.communicate()
        # KWEL plays at full scale, the other program at a quarter of it.
        tones = audio.find_tones(audio.read_wav(rec.path), threshold=0.6, merge_gap_ms=60)
        with open(self.session.path("KWEL.exe.log"), errors="replace") as f:
            said = [line for line in f.read().splitlines() if "OnlyAfterSilence" in line]
        if said:
            self.assertEqual(said, ["KWEL: OnlyAfterSilence has no effect here: "
                                    "no audio session notifications (0x80004001)"])
            self.assertGreaterEqual(len(tones), 2, audio.describe(tones))
        else:
            self.assertEqual(tones, [], "a tone while another program played")


UNINSTALL_KEY = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KWEL"


def project_version():
    """The version, from the one place it is set: the project's CMakeLists.txt."""
    with open(os.path.join(harness.REPO, "CMakeLists.txt")) as f:
        return re.search(r"^project\(KWEL VERSION ([0-9.]+)", f.read(), re.M).group(1)


class Setup(WineCase):
    """KWEL-<version>-setup.exe in a fresh prefix, as a user installs, starts,
    installs again and removes KWEL."""

    session_options = dict(pulse=True, wm=True, tray=True)

    def setUp(self):
        self.setup = wine.win_file(f"KWEL-{project_version()}-setup.exe")
        users = os.path.join(self.wine.prefix, "drive_c", "users")
        self.user = next(u for u in sorted(os.listdir(users)) if u.lower() != "public")
        home = "C:\\users\\" + self.user + "\\AppData\\"
        self.program = home + "Local\\Programs\\KWEL"
        self.work = home + "Roaming\\KWEL"
        self.menu = home + "Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\KWEL.lnk"
        self.startup = (home + "Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"
                        "\\KWEL.lnk")

    def unix(self, path):
        """A path of the prefix's drive C: on this machine."""
        drive, rest = path.split(":", 1)
        self.assertEqual(drive.upper(), "C")
        return os.path.join(self.wine.prefix, "drive_c", *rest.strip("\\").split("\\"))

    def install(self, *args):
        out = self.session.run(["wine", self.setup, "/S", *args], timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr[-2000:])

    def entry(self):
        """The uninstall entry's values, or None when there is none."""
        out = self.session.run(["wine", "reg", "query", UNINSTALL_KEY], timeout=60)
        if out.returncode != 0:
            return None
        values = {}
        for line in out.stdout.splitlines():
            m = re.match(r"^\s+(\S+)\s+(REG_\w+)\s+(.*)$", line)
            if m:
                values[m.group(1)] = (int(m.group(3), 16) if m.group(2) == "REG_DWORD"
                                      else m.group(3))
        return values

    def shortcut(self, path):
        out = self.wine.run_tool("shortcut", path)
        return json.loads(out.stdout) if out.returncode == 0 else None

    def read(self, path):
        with open(self.unix(path), "rb") as f:
            return f.read()

    def start_installed(self, link):
        """KWEL as the shortcut starts it: its target in its "Start in" folder."""
        s = self.shortcut(link)
        app = KwelExe(self.session, self.wine, icons=False, workdir=self.unix(s["workdir"]))
        app.start(exe=self.unix(s["target"]))
        self.addCleanup(self.stop, app)
        return app

    def setup_until_its_question(self):
        """Runs the setup as a user does, chooses Install, and waits for its question
        about the running KWEL, which must be the window in front: first in the
        windows' order and the active one on the screen. The setup's process."""
        run = self.uninstall_in_background(self.setup)
        self.addCleanup(lambda: run.poll() is not None or (run.kill(), run.wait(10)))
        setup = self.wine.find(lambda w: w["class"] == "#32770" and w["visible"]
                               and (w["text"] or "").strip() == "KWEL Setup", 30,
                               what="the setup")
        page = self.session.search_window(setup["text"], timeout=10)
        self.session.key("Return", window=page)

        def question(w):
            return w["class"] == "#32770" and w["visible"] and any(
                c["text"] == "KWEL is running and will be closed." for c in w["controls"])
        box = self.wine.find(question, 30, what="the setup's question")
        self.assertEqual([c["text"] for c in box["controls"] if c["class"].lower() == "button"],
                         ["OK", "Cancel"])
        front = harness.wait_until(
            lambda: (lambda v: v if v and v[0]["window"] == box["window"] else None)(
                [w for w in self.wine.windows() if w["visible"]]), 10, interval=0.2,
            what="the question first in the windows' order")
        self.assertTrue(question(front[0]))

        def active_is_the_question():
            xid = traytools.active_window(self.session)
            if xid is None or xid == page:
                return None
            name = self.session.run(["xprop", "-id", str(xid), "WM_NAME"], timeout=10).stdout
            return f'"{box["text"]}"' in name
        harness.wait_until(active_is_the_question, 10, interval=0.2,
                           what="the question active on the screen")
        return run

    def uninstall_in_background(self, *args):
        return self.session.popen(["wine", *args], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)

    def test_install_start_install_again_and_remove(self):
        version = project_version()
        self.install()
        # The program, and the working folder filled from the templates.
        self.assertEqual(sorted(os.listdir(self.unix(self.program))),
                         ["KWEL.exe", "README.txt", "uninstall.exe"])
        with open(wine.kwel_exe(), "rb") as f:
            self.assertEqual(self.read(self.program + "\\KWEL.exe"), f.read())
        self.assertEqual(sorted(os.listdir(self.unix(self.work))),
                         ["KWEL.ico", "KWELwarning.ico", "settings.ini"])
        for name in ("KWEL.ico", "KWELwarning.ico", "settings.ini"):
            with open(wine.win_file("setup", name), "rb") as f:
                self.assertEqual(self.read(self.work + "\\" + name), f.read(), name)
        self.assertIn(b"Timer=600\r\n", self.read(self.work + "\\settings.ini"))
        # The Start menu shortcut starts KWEL in the working folder; no start at sign-in.
        self.assertEqual(self.shortcut(self.menu),
                         {"target": self.program + "\\KWEL.exe", "arguments": "",
                          "workdir": self.work, "show": 1})
        self.assertIsNone(self.shortcut(self.startup))
        # The entry of "Apps & features".
        entry = self.entry()
        size_kb = sum(os.path.getsize(os.path.join(self.unix(self.program), n))
                      for n in os.listdir(self.unix(self.program))) / 1024
        self.assertEqual({k: entry.get(k) for k in
                          ("DisplayName", "DisplayVersion", "Publisher", "DisplayIcon",
                           "UninstallString", "QuietUninstallString")},
                         {"DisplayName": "KWEL", "DisplayVersion": version,
                          "Publisher": "KWEL developers",
                          "DisplayIcon": self.program + "\\KWEL.exe,0",
                          "UninstallString": f'"{self.program}\\uninstall.exe"',
                          "QuietUninstallString": f'"{self.program}\\uninstall.exe" /S'})
        self.assertAlmostEqual(entry["EstimatedSize"], size_kb, delta=4)
        # The setup's own version record carries the same version.
        with open(self.setup, "rb") as f:
            self.assertIn(version.encode("utf-16-le"), f.read())

        # Started from the shortcut, KWEL reads the working folder's settings and plays.
        changed = kwelapp.settings_text(kwelapp.shipped_with(Timer=2, Frequency=440),
                                        "\r\n").encode()
        with open(self.unix(self.work + "\\settings.ini"), "wb") as f:
            f.write(changed)
        with traytools.ClockedRecording(self.session, "setup-tone.wav") as rec:
            app = self.start_installed(self.menu)
            self.assertEqual(app.read_text("EditTime"), "2")
            time.sleep(4.0)
        tones = rec.tones()
        self.assertGreaterEqual(len(tones), 1)
        self.assertAlmostEqual(tones[0].frequency_hz, 440.0, delta=2.0)
        self.stop(app)

        # Installing again keeps the user's settings; now with the start at sign-in,
        # which an installation that does not say otherwise keeps.
        self.install("/AUTOSTART=yes")
        self.assertEqual(self.read(self.work + "\\settings.ini"), changed)
        self.assertEqual(self.shortcut(self.startup), self.shortcut(self.menu))
        for args, startup in ((), True), (("/AUTOSTART=no",), False), (("/AUTOSTART=yes",), True):
            with self.subTest(args=args):
                self.install(*args)
                self.assertEqual(self.shortcut(self.startup) is not None, startup)

        # A running KWEL: the setup says so in its own window, in front of everything,
        # and Cancel keeps KWEL and ends the setup.
        app = self.start_installed(self.startup)
        run = self.setup_until_its_question()
        self.session.key("Escape")
        self.assertEqual(run.wait(30), 2, "the setup ends")
        self.assertTrue(app.alive())
        self.assertEqual(app.boxes(), [], "a question of KWEL's own")
        # OK ends KWEL as its tray menu's Exit does, without its close question, and
        # the installation goes on.
        run = self.setup_until_its_question()
        self.session.key("Return")
        self.assertEqual(app.wait_exit(10), 0)
        self.wine.find(lambda w: w["class"] == "#32770" and w["visible"] and any(
            (c["text"] or "").startswith("&Finish") for c in w["controls"]), 60,
            what="the setup's last page")
        run.kill()
        run.wait(10)
        self.stop(app)

        # Silent, as registered: KWEL is ended without a question, and the uninstaller
        # removes all but the working folder.
        app = self.start_installed(self.startup)
        quiet = self.entry()["QuietUninstallString"]
        exe, args = re.match(r'^"([^"]+)"\s*(.*)$', quiet).groups()
        self.uninstall_in_background(self.unix(exe), *args.split())
        self.assertEqual(app.wait_exit(30), 0)
        harness.wait_until(lambda: not os.path.exists(self.unix(self.program)), 30,
                           interval=0.2, what="the program folder to go")
        self.assertIsNone(self.entry())
        self.assertIsNone(self.shortcut(self.menu))
        self.assertIsNone(self.shortcut(self.startup))
        self.assertEqual(self.read(self.work + "\\settings.ini"), changed)

        # Asked to, the uninstaller removes the working folder too.
        self.install()
        self.assertEqual(self.read(self.work + "\\settings.ini"), changed)
        self.uninstall_in_background(self.unix(self.program + "\\uninstall.exe"), "/S",
                                     "/REMOVESETTINGS")
        harness.wait_until(lambda: not os.path.exists(self.unix(self.work))
                           and not os.path.exists(self.unix(self.program)), 30,
                           interval=0.2, what="the working folder to go")

    def test_texts_in_the_language_of_the_system(self):
        # A German system: a locale of the session's own, as Wine takes the
        # system's language from the locale it runs in.
        locales = self.session.path("locale")
        os.makedirs(locales, exist_ok=True)
        out = self.session.run(["localedef", "-i", "de_DE", "-f", "UTF-8",
                                os.path.join(locales, "de_DE.UTF-8")], timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        for lang, title, buttons in (("de_DE.UTF-8", "Installation von KWEL",
                                      ["&Installieren", "Abbrechen"]),
                                     ("C.UTF-8", "KWEL Setup", ["&Install", "Cancel"])):
            with self.subTest(lang=lang):
                proc = self.session.popen(["wine", self.setup], env=dict(LOCPATH=locales,
                                                                          LC_ALL=lang),
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    w = self.wine.find(lambda w: w["class"] == "#32770" and w["visible"]
                                       and "KWEL" in (w["text"] or ""), 30, what="the setup")
                    self.assertEqual(w["text"].strip(), title)
                    texts = [c["text"] for c in w["controls"]]
                    self.assertLess(set(buttons), set(texts), texts)
                finally:
                    proc.kill()
                    proc.wait(10)
                harness.wait_until(lambda: not any(w["class"] == "#32770" and w["visible"]
                                                   for w in self.wine.windows()), 10,
                                   interval=0.2, what="the setup to go")


class ExeFile(unittest.TestCase):
    WINDOWS_DLLS = {"advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll", "kernel32.dll",
                    "msvcrt.dll", "ole32.dll", "shell32.dll", "user32.dll", "winmm.dll",
                    "uxtheme.dll", "shlwapi.dll"}

    def test_size_and_imports(self):
        exe = wine.kwel_exe()
        self.assertLessEqual(os.path.getsize(exe), 1.5 * 1024 * 1024)
        out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], capture_output=True,
                             text=True, check=True).stdout
        dlls = {line.split(":", 1)[1].strip().lower() for line in out.splitlines()
                if "DLL Name:" in line}
        self.assertTrue(dlls)
        self.assertLessEqual(dlls, self.WINDOWS_DLLS)
        # The version record and the manifest are linked in.
        self.assertIn(".rsrc", out)
        with open(exe, "rb") as f:
            data = f.read()
        self.assertIn("1.0.3.0".encode("utf-16-le"), data)
        self.assertIn(b"PerMonitorV2", data)
        self.assertIn(b"Microsoft.Windows.Common-Controls", data)


if __name__ == "__main__":
    unittest.main()
