"""End-to-end tests of KWEL.exe, the Win32 program, under Wine in the headless
desktop: the window and its controls read through the Win32 API (winprobe),
the tone recorded at the null sink, the tray icon docked in trayer with its
menu and balloon, minimizing and restoring, the boxes, the settings file.
"""

import json
import os
import signal
import subprocess
import threading
import time
import unittest
import xml.etree.ElementTree as ET

import audio
import harness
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


SETTINGS = dict(Timer=600, Frequency=40, Warning=-1, Minimized=0, StartSound=0)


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
        for name, ((x, y, width, height), _) in widgets.items():
            with self.subTest(control=name):
                c = controls[name]
                if name.startswith("Label"):
                    # Labels size themselves to their text: left, top and height hold.
                    self.assertEqual(c["rect"][:2], [x, y])
                    self.assertEqual(c["rect"][3], height)
                    self.assertGreater(c["rect"][2], 0)
                else:
                    self.assertEqual(c["rect"], [x, y, width, height])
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
                self.assertEqual(box["buttons"], ["OK"])
                self.assertFalse([c for c in box["controls"] if c["id"] == 1002], "an icon")
                app.answer_box(box, "Escape")
                harness.wait_until(lambda: not app.boxes(), 5, what="the box to close")
        # File > Exit ends the program without a question.
        self.session.key("alt+f", "e", window=xid)
        self.assertEqual(app.wait_exit(10), 0)


class HighDpi(WineCase):
    def test_window_controls_scaled_at_creation(self):
        # 144 dots per inch for the prefix's display, as a 150 % monitor.
        out = self.session.run(["wine", "reg", "add", "HKCU\\Control Panel\\Desktop", "/v",
                                "LogPixels", "/t", "REG_DWORD", "/d", "144", "/f"], timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        app = self.start(settings=SETTINGS)
        _, widgets, _ = design()
        w = app.main_window()

        def scaled(v):  # MulDiv(v, 144, 96), rounding halves away from zero
            return (v * 3 + 1) // 2

        self.assertEqual(w["client"][2:], [scaled(360), scaled(170)])
        controls = {c["control"]: c for c in w["controls"] if c["control"]}
        for name, ((x, y, width, height), _) in widgets.items():
            with self.subTest(control=name):
                rect = controls[name]["rect"]
                if name.startswith("Label"):
                    self.assertEqual(rect[:2] + rect[3:], [scaled(x), scaled(y), scaled(height)])
                else:
                    self.assertEqual(rect, [scaled(x), scaled(y), scaled(width), scaled(height)])


class Tone(WineCase):
    session_options = dict(pulse=True, wm=True, tray=True)

    def test_countdown_tone_and_period(self):
        app = None
        with traytools.ClockedRecording(self.session, "win-tone.wav") as rec:
            app = self.start(settings=dict(Timer=2, Frequency=440, Warning=0, Minimized=0,
                                           StartSound=0))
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
        gaps = [b.at - a.at for a, b in zip(tones, tones[1:3])]
        for gap in gaps:
            self.assertAlmostEqual(gap, 3.0, delta=0.25)

    def test_test_sound_plays_the_frequency_in_force(self):
        app = self.start(settings=dict(Timer=600, Frequency=1000, Warning=0, Minimized=0,
                                       StartSound=0))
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
            app = self.start(settings=dict(Timer=600, Frequency=300, Warning=0, Minimized=-1,
                                           StartSound=-1), wait_window=False)
            app.main_window(visible=False)
            time.sleep(2.5)
            self.assertFalse(app.window()["visible"])
        tones = rec.tones()
        self.assertEqual(len(tones), 1)
        self.assertAlmostEqual(tones[0].frequency_hz, 300.0, delta=2.0)
        self.assertLess(tones[0].at - started, 5.0)


class ToneDeviceStalls(WineCase):
    """The sound server stops (SIGSTOP) while a tone plays through Wine's
    driver, and the device keeps the buffer: the count goes on, a box opens
    when asked for, and the tones come back once the server answers."""

    session_options = dict(pulse=True, wm=True)

    def test_server_stopped_during_a_tone(self):
        app = self.start(settings=dict(Timer=1, Frequency=440, Warning=0, Minimized=0,
                                       StartSound=0))
        xid = app.x_window()
        harness.wait_until(self.session.sink_inputs, 10, interval=0.005, what="a tone")
        time.sleep(0.15)  # the device is open and has the tone
        self.session.freeze_pulse()
        self.addCleanup(os.kill, self.session.pulse.pid, signal.SIGCONT)

        seen = []  # the count's texts, as they changed
        deadline = time.monotonic() + 8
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

        self.session.thaw_pulse()
        with traytools.ClockedRecording(self.session, "win-back.wav") as rec:
            time.sleep(5)
        tones = rec.tones()
        played = [t for t in tones if abs(t.length_ms - TONE_MS) <= TONE_SLACK_MS]
        self.assertGreaterEqual(len(played), 1, audio.describe(tones))
        self.assertTrue(app.alive())


class Tray(WineCase):
    def wait_icon(self):
        return harness.wait_until(lambda: (lambda i: i[0] if i else None)(tray_icons(self.session)),
                                  15, interval=0.2, what="the icon in the tray")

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
        app = self.start(settings=dict(Timer=8, Frequency=0, Warning=0, Minimized=0,
                                       StartSound=0))
        icon = self.wait_icon()
        self.assertEqual(yellow_pixels(self.session, icon), 0, "the application's icon first")
        self.wait_text(app, "LabelTimer", lambda t: t == "4 s", timeout=8)
        self.assertGreater(yellow_pixels(self.session, self.wait_icon()), 5, "the warning icon")
        # After the tone: KWEL.ico again, a round of 8 + 1 ticks.
        self.wait_text(app, "LabelTimer", lambda t: t == "8 s", timeout=10)
        self.assertEqual(yellow_pixels(self.session, self.wait_icon()), 0)

    def test_balloon_text_and_timing(self):
        app = self.start(settings=dict(Timer=8, Frequency=0, Warning=-1, Minimized=0,
                                       StartSound=0))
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
        self.wine.run_tool("broadcast", "TaskbarCreated")
        self.wait_icon()

    def test_start_minimized_shows_only_the_icon(self):
        app = self.start(settings=dict(SETTINGS, Warning=0, Minimized=-1), wait_window=False)
        self.wait_icon()
        w = app.main_window(visible=False)
        time.sleep(1.0)
        self.assertFalse(app.window()["visible"])
        traytools.click(self.session, *self.wait_icon().centre, button=1)
        harness.wait_until(lambda: app.window()["visible"], 10, interval=0.2,
                           what="the window to show")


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
        # The count stays at zero for the tick that failed, then falls below it.
        self.wait_text(app, "LabelTimer", lambda t: t == "-2 s", timeout=5)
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
        before = ("; mine\r\n[Other]\r\nTimer=1\r\n\r\n[settings]\r\n  timer = 20 \r\n"
                  "Frequency=40\r\nWarning=0\r\nMinimized=0\r\nStartSound=0\r\nExtra=kept\r\n"
                  "[Tail]\nx=\xe4\n").encode("utf-8")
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
