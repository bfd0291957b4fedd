"""OnlyAfterSilence on a real sound server: while another program plays on
the sink KWEL's tones go to, KWEL's countdown waits and no tone of KWEL's is
heard; the tone comes one period after the other sound has ended. Only what
can be heard counts: a paused (corked), muted, zero-volume or silent stream, or
one too quiet to hear, does not, nor does a stream on another sink. The same on
PulseAudio and on PipeWire.

KWEL plays full scale; the other programs play at a quarter of it, so KWEL's
tones are what rises above half of full scale, and the others' sound is what
rises above a tenth and lasts longer than a tone."""

import dataclasses
import os
import subprocess
import time
import unittest

import audio
import harness
from harness import tool
from kwelapp import Kwel, settings_text, shipped_with

OTHERS_AMPLITUDE = 0.25
DB_MINUS_20 = 0.1
DB_MINUS_70 = 10 ** (-70 / 20)
KWEL_LEVEL = 0.6
OTHERS_LEVEL = 0.1
# From the moment the server tells the watcher until KWEL's tone is heard:
# the tick that notices (up to a second later, as the count waits one above
# the period) and the tone's way to the recording. A loaded machine may also
# starve the other program's stream for a while before it ends: its last
# sound is then recorded before the stream goes.
LATE_MS = 1500
# Gaps in the other sound shorter than this are one sound (a starved stream).
GAP_MS = 2000


def kwel_tones(wav):
    # A starved stream can lose a few periods out of a tone: pieces close
    # together are one tone.
    return [t for t in audio.find_tones(wav, threshold=KWEL_LEVEL, merge_gap_ms=60)
            if 0 < t.start and t.end < len(wav.samples)]


def others_sound(wav, level=OTHERS_LEVEL):
    """The other programs' sound: what rises above the lower level and is not
    one of KWEL's tones alone, with short gaps bridged."""
    spans = []
    for run in audio.find_tones(wav, threshold=level):
        if run.peak > KWEL_LEVEL and run.length_ms < 700:
            continue
        if spans and (run.start - spans[-1].end) * 1000.0 / wav.rate < GAP_MS:
            spans[-1] = dataclasses.replace(spans[-1], end=run.end)
        else:
            spans.append(run)
    return [span for span in spans if span.length_ms > 1500]


def settings_file(period, setting):
    values = shipped_with(Timer=period, Frequency=440)
    return settings_text(values) + f"OnlyAfterSilence={setting}\n"


class OnlyAfterSilenceCase:
    """The tests; a subclass picks the sound server."""

    session_options = {}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.twelve_seconds = cls.session.path("others-12s.wav")
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "1", "-b", "16", cls.twelve_seconds,
                        "synth", "12", "sine", "200", "vol", str(OTHERS_AMPLITUDE)], check=True)

    def start_kwel(self, name, period, setting, env=None):
        app = Kwel(self.session, settings=settings_file(period, setting), workdir="work-" + name)
        app.start(env=env)
        self.addCleanup(app.kill)
        return app

    def watcher_connected(self, app):
        """Waits until KWEL's own connection to the server is there."""
        def connected():
            out = self.session.run(["pactl", "list", "clients"], timeout=5).stdout
            return f'application.process.id = "{app.proc.pid}"' in out
        harness.wait_until(connected, 5, interval=0.02, what="KWEL's watcher on the server")

    def other_stream(self, corked=False, frequency=300, amplitude=OTHERS_AMPLITUDE, options=()):
        argv = [tool("pulse_stream")] + (["--corked"] if corked else []) + list(options)
        proc = self.session.popen(argv + [str(frequency), str(amplitude)],
                                  stdin=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.communicate()))
        if proc.stdout.readline().strip() != "ready":
            raise AssertionError("pulse_stream did not start: " + proc.stderr.read())
        return proc

    @staticmethod
    def tell(proc, command):
        proc.stdin.write(command + "\n")
        proc.stdin.flush()
        if proc.stdout.readline().strip() != "done":
            raise AssertionError(f"pulse_stream did not {command}: " + proc.stderr.read())

    def assert_silent_during(self, tones, sound):
        during = [t for t in tones if t.end > sound.start and t.start < sound.end]
        self.assertEqual(during, [], "KWEL's tone while another program played: "
                         + audio.describe(during) + " within " + audio.describe([sound]))

    def assert_one_period_after(self, tones, sound, period):
        after = [t for t in tones if t.start >= sound.end]
        self.assertTrue(after, "no tone after the other sound ended at "
                        f"{sound.end * 1000 / sound.rate:.0f} ms")
        waited = after[0].onset_ms - sound.end * 1000.0 / sound.rate
        self.assertGreaterEqual(waited, period * 1000 - 100, audio.describe(after))
        self.assertLessEqual(waited, (period + 1) * 1000 + LATE_MS, audio.describe(after))

    def test_waits_while_another_program_plays_and_a_corked_stream_does_not_count(self):
        paused = self.other_stream(corked=True)
        with self.session.record("paplay.wav") as rec:
            app = self.start_kwel("paplay", 10, "-1")
            self.watcher_connected(app)
            time.sleep(1.5)
            self.session.run(["paplay", self.twelve_seconds], timeout=30)
            # The corked stream is open throughout: the tone comes all the same.
            time.sleep(11.5)
        self.assertIsNone(paused.poll())
        wav = audio.read_wav(rec.path)
        (sound,) = others_sound(wav)
        self.assertGreater(sound.length_ms, 10000, audio.describe([sound]))
        tones = kwel_tones(wav)
        self.assert_silent_during(tones, sound)
        self.assert_one_period_after(tones, sound, 10)
        self.assertEqual([t for t in tones if t.end <= sound.start], [],
                         "the first round is longer than the time before the other sound")
        app.kill()
        _, err = app.output()
        self.assertEqual(err, "")

    def test_a_stream_that_is_paused_again_lets_the_count_run(self):
        other = self.other_stream(corked=True)
        with self.session.record("cork.wav") as rec:
            app = self.start_kwel("cork", 3, "True")
            started = time.monotonic()  # the timer runs from before the window showed
            self.watcher_connected(app)
            # The first tone comes three seconds after the start, corked stream or not.
            time.sleep(max(0.0, started + 4 - time.monotonic()))
            self.tell(other, "play")
            time.sleep(4)  # without the waiting, the second tone would come in here
            self.tell(other, "pause")
            time.sleep(4.8)
        wav = audio.read_wav(rec.path)
        (sound,) = others_sound(wav)
        tones = kwel_tones(wav)
        self.assertEqual(len([t for t in tones if t.end <= sound.start]), 1, audio.describe(tones))
        self.assert_silent_during(tones, sound)
        self.assert_one_period_after(tones, sound, 3)

    def assert_regular(self, tones, period, count):
        self.assertGreaterEqual(len(tones), count, audio.describe(tones))
        for gap in audio.onset_gaps_ms(tones):
            self.assertAlmostEqual(gap, (period + 1) * 1000, delta=150, msg=audio.describe(tones))

    def test_streams_that_cannot_be_heard_do_not_hold_the_count(self):
        # Each on its own would hold the count for good if it counted; they
        # play all at once (their sum stays below -60 dBFS: zeros, and one
        # stream at -70 dBFS).
        for options, amplitude in (((), 0.0), (("--muted",), OTHERS_AMPLITUDE),
                                   (("--volume", "0"), OTHERS_AMPLITUDE), ((), DB_MINUS_70)):
            self.other_stream(options=options, amplitude=amplitude)
        with self.session.record("inaudible.wav") as rec:
            app = self.start_kwel("inaudible", 2, "-1")
            self.watcher_connected(app)
            time.sleep(10)
        tones = kwel_tones(audio.read_wav(rec.path))
        self.assert_regular(tones, 2, 2)
        app.kill()
        _, err = app.output()
        self.assertEqual(err, "")

    def test_a_loud_stream_holds_the_count_until_it_falls_silent_while_open(self):
        # Zeros for 1.5 s, -20 dBFS for 12 s, then zeros again: the stream
        # stays open throughout, and counts only while it is loud.
        with self.session.record("loud.wav") as rec:
            app = self.start_kwel("loud", 3, "-1")
            started = time.monotonic()
            self.watcher_connected(app)
            # After the first tone; the sound starts two seconds before the second.
            time.sleep(max(0.0, started + 3.5 - time.monotonic()))
            other = self.other_stream(amplitude=DB_MINUS_20, options=("--after", "1.5",
                                                                      "--for", "12"))
            time.sleep(1.5 + 12 + 3 + 1 + 3)
        self.assertIsNone(other.poll(), "the other stream stayed open")
        wav = audio.read_wav(rec.path)
        (sound,) = others_sound(wav, DB_MINUS_20 / 2)
        self.assertGreater(sound.length_ms, 11000, audio.describe([sound]))
        tones = kwel_tones(wav)
        self.assert_silent_during(tones, sound)
        self.assert_one_period_after(tones, sound, 3)

    def test_a_stream_on_another_sink_than_the_tones_does_not_hold_the_count(self):
        # KWEL's tones go to the recorded sink; the other program plays on the
        # server's default sink, which is another one.
        out = self.session.run(["pactl", "load-module", "module-null-sink",
                                "sink_name=other_sink"], timeout=10)
        self.assertEqual(out.returncode, 0, out.stderr)
        module = out.stdout.strip()
        self.addCleanup(lambda: self.session.run(["pactl", "unload-module", module], timeout=10))
        harness.wait_until(lambda: "other_sink" in self.session.run(
            ["pactl", "list", "short", "sinks"], timeout=5).stdout, 10, what="the other sink")
        self.session.run(["pactl", "set-default-sink", "other_sink"], timeout=5)
        self.addCleanup(lambda: self.session.run(["pactl", "set-default-sink", harness.SINK],
                                                 timeout=5))
        with self.session.record("other-sink.wav") as rec:
            app = self.start_kwel("other-sink", 2, "-1", env={"PULSE_SINK": harness.SINK})
            started = time.monotonic()
            self.watcher_connected(app)
            # After the first tone, which shows the watcher where the tones go.
            time.sleep(max(0.0, started + 3.0 - time.monotonic()))
            self.other_stream(amplitude=DB_MINUS_20, options=("--sink", "other_sink"))
            time.sleep(9)
        tones = kwel_tones(audio.read_wav(rec.path))
        self.assert_regular(tones, 2, 3)

    def test_its_own_tones_do_not_hold_the_count(self):
        with self.session.record("own.wav") as rec:
            self.start_kwel("own", 1, "-1")
            time.sleep(7.5)
        tones = kwel_tones(audio.read_wav(rec.path))
        self.assertGreaterEqual(len(tones), 3, audio.describe(tones))
        for gap in audio.onset_gaps_ms(tones):
            self.assertAlmostEqual(gap, 2000, delta=150, msg=audio.describe(tones))

    def test_off_the_tones_come_as_usual(self):
        # The other sound lasts well beyond the recording, however late the
        # window comes on a loaded machine.
        long_sound = self.session.path("others-30s.wav")
        subprocess.run(["sox", "-n", "-r", "44100", "-c", "1", "-b", "16", long_sound,
                        "synth", "30", "sine", "200", "vol", str(OTHERS_AMPLITUDE)], check=True)
        player = self.session.popen(["paplay", long_sound])
        self.addCleanup(lambda: player.poll() is None and (player.kill(), player.communicate()))
        with self.session.record("off.wav") as rec:
            harness.wait_until(lambda: any(s.get("application.name") == "paplay"
                                           for s in self.session.sink_inputs()), 5,
                               interval=0.02, what="paplay's stream")
            started = time.monotonic()  # the timer runs from before the window showed
            self.start_kwel("off", 3, "0")
            # The first two tones come three and seven seconds after the start.
            time.sleep(max(0.0, started + 10 - time.monotonic()))
        player.kill()
        player.communicate()
        wav = audio.read_wav(rec.path)
        (sound,) = others_sound(wav)
        tones = kwel_tones(wav)
        during = [t for t in tones if sound.start < t.start and t.end < sound.end]
        self.assertGreaterEqual(len(during), 2, audio.describe(tones))
        self.assertAlmostEqual(during[1].onset_ms - during[0].onset_ms, 4000, delta=100,
                               msg=audio.describe(tones))


class PulseAudio(OnlyAfterSilenceCase, harness.SessionTestCase):
    session_options = dict(x=True, pulse=True, wm=True)

    def test_a_frozen_server_stalls_nothing(self):
        app = self.start_kwel("frozen", 600, "-1")
        self.watcher_connected(app)
        self.session.freeze_pulse()
        self.addCleanup(self.session.thaw_pulse)
        # Off (the watcher goes) and on again (a new one tries the frozen server).
        for setting in ("0", "-1"):
            app.write_settings(settings_file(600, setting))
            app.click_control("ButtonLoadFromIni")
        started = time.monotonic()
        self.session.key("alt+h", window=app.window)
        self.session.key("h")
        box = app.search_window("KWEL", timeout=10)
        waited = time.monotonic() - started
        self.assertLess(waited, 2.0, f"the window was blocked for {waited:.1f} s")
        self.session.key("Return", window=box)

    def test_without_a_server_it_says_so_once_and_counts(self):
        alsa = self.session.path("out.asoundrc")
        out_wav = self.session.path("alsa-out.wav")
        with open(alsa, "w") as f:
            f.write('pcm.!default { type file slave.pcm { type null } '
                    f'file "{out_wav}" format "wav" }}\n')
        app = self.start_kwel("alsa", 1, "-1",
                              env={"PULSE_SERVER": "unix:" + self.session.path("none.sock"),
                                   "ALSA_CONFIG_PATH": alsa})
        time.sleep(2.5)  # a few tries to connect, and the tone through ALSA
        app.kill()
        _, err = app.output()
        self.assertEqual(err.splitlines(),
                         ["KWEL: no sound server answers; OnlyAfterSilence has no effect "
                          "until one does"])
        self.assertTrue(os.path.exists(out_wav) and os.path.getsize(out_wav) > 44,
                        "no tone went to the ALSA device")

    def test_watcher_comes_back_with_the_server(self):
        app = self.start_kwel("restart", 600, "-1")
        self.watcher_connected(app)
        self.session.kill_pulse()
        self.session.restart_pulse()
        self.watcher_connected(app)


class PipeWire(OnlyAfterSilenceCase, harness.SessionTestCase):
    session_options = dict(x=True, pipewire=True)


if __name__ == "__main__":
    unittest.main()
