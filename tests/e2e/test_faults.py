"""The real program when the world around it fails: the sound server absent,
killed, frozen or restarted; settings and icon files that are huge, junk or
truncated; a working directory whose disk is full."""

import os
import signal
import subprocess
import time
import unittest

import audio
import harness
from kwelapp import Kwel, TITLE


def tone_gaps(tones):
    return [b.onset_ms - a.onset_ms for a, b in zip(tones, tones[1:])]


class SoundServerFaults(harness.SessionTestCase):
    session_options = dict(pulse=True, wm=True)

    def setUp(self):
        if not self.session.pulse.alive():
            self.session.restart_pulse()
        self.session.thaw_pulse()
        # Without the sound server there is no other output: ALSA has no device.
        self.no_alsa = self.session.path("no-alsa.conf")
        open(self.no_alsa, "w").close()

    def start(self, name, **settings):
        values = dict(Timer=600, Frequency=440, Warning=0, Minimized=0, StartSound=0)
        values.update(settings)
        app = Kwel(self.session, settings=values, workdir="work-" + name)
        app.start(env={"ALSA_CONFIG_PATH": self.no_alsa})
        self.addCleanup(lambda: app.alive() and app.proc.kill())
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
        box = self.session.search_window("KWEL", timeout=15)
        waited = time.monotonic() - started
        self.assertLess(waited, 6.5, f"window blocked for {waited:.1f} s")
        self.session.key("Return", window=box)
        self.session.thaw_pulse()
        with self.session.record("thawed.wav") as rec:
            app.click_control("ButtonTestSoundNew")
            time.sleep(1)
        tones = audio.find_tones(audio.read_wav(rec.path))
        self.assertEqual(len(tones), 1, audio.describe(tones))


if __name__ == "__main__":
    unittest.main()
