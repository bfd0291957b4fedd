"""The real window under a real X server and window manager, with the tones
recorded from a real sound server."""

import os
import shutil
import time
import unittest

import audio
import harness
from design import CLIENT_HEIGHT, CLIENT_WIDTH, WINDOW_LEFT, WINDOW_TOP
from kwelapp import CONFIRM_TITLE, Kwel, TITLE, shipped_with


class Window(harness.SessionTestCase):
    session_options = dict(pulse=True, wm=True)

    def start(self, **settings):
        values = shipped_with(Frequency=440)
        values.update(settings)
        app = Kwel(self.session, settings=values, workdir=f"work-{self.id().split('.')[-1]}")
        app.start()
        self.addCleanup(app.kill)
        return app

    def test_typed_period_makes_tones_at_the_right_times(self):
        app = self.start(Frequency=40)
        with self.session.record("countdown.wav") as rec:
            app.set_text("EditFrequency", "440")
            app.click_control("ButtonSetFrequencyNew")
            app.set_text("EditTime", "2")
            app.click_control("ButtonSetTimeNew")
            # Tones after 2 s, then every 3 s: 2, 5, 8.
            time.sleep(9.3)
        tones = audio.find_tones(audio.read_wav(rec.path))
        self.assertEqual(len(tones), 3, audio.describe(tones))
        for tone in tones:
            self.assertAlmostEqual(tone.length_ms, 500, delta=15, msg=audio.describe([tone]))
            self.assertAlmostEqual(tone.frequency_hz, 440, delta=9)
            self.assertGreater(tone.peak, 0.99)
        gaps = [(b.onset_ms - a.onset_ms) for a, b in zip(tones, tones[1:])]
        for gap in gaps:
            self.assertAlmostEqual(gap, 3000, delta=60, msg=f"gaps {gaps}")

    def test_close_asks_and_return_ends_with_exit_code_zero(self):
        app = self.start()
        app.close_window()
        box = app.search_window(CONFIRM_TITLE)
        self.assertTrue(box)
        self.session.key("Return", window=box)
        self.assertEqual(app.wait_exit(), 0)
        out, _ = app.output()
        self.assertEqual(out, "")

    def test_close_cancelled_with_escape_keeps_counting(self):
        app = self.start()
        app.close_window()
        box = app.search_window(CONFIRM_TITLE)
        self.session.key("Escape", window=box)
        time.sleep(1.5)
        self.assertTrue(app.alive())
        self.assertEqual(app.visible_windows(CONFIRM_TITLE), [])
        self.assertEqual(app.visible_windows(TITLE), [app.window])

    def test_file_exit_ends_at_once_without_asking(self):
        app = self.start()
        self.session.focus(app.window)
        self.session.key("alt+f")
        self.session.key("e")
        self.assertEqual(app.wait_exit(), 0)
        self.assertEqual(app.visible_windows(CONFIRM_TITLE), [])

    def test_window_looks_like_the_design(self):
        app = self.start()
        x, y, w, h = app.geometry()
        # Inside openbox's frame: a border of 1 pixel and a title bar of 19.
        self.assertEqual((x, y), (WINDOW_LEFT + 1, WINDOW_TOP + 20), "placed where designed")
        self.assertEqual(w, CLIENT_WIDTH)
        self.assertGreater(h, CLIENT_HEIGHT)
        shot = self.session.screenshot(self.session.path("window.png"))
        if os.environ.get("KWEL_E2E_SHOTS"):
            shutil.copy(shot, os.environ["KWEL_E2E_SHOTS"])


if __name__ == "__main__":
    unittest.main()
