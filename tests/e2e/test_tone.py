"""The tone through the real output path: a private sound server with a null
sink whose monitor is recorded, the ALSA fallback into a file, no output at
all, a sound server that stops answering or goes away, and the choice of
output and volume a user makes for KWEL in the desktop's mixer."""

import json
import os
import re
import signal
import subprocess
import time
import unittest

import audio
import harness
from harness import tool
from kwelapp import Kwel, shipped_with

TONE_MS = 500
TONE_SAMPLES = 22050
LINE = re.compile(r"^tone (-?\d+) (\d+\.\d)$")


class ToneCase(unittest.TestCase):
    def play(self, session, *frequencies, env=None, timeout=30, pause_ms=0):
        """Runs tone_play; returns the time each PlayTone call took, in ms.

        Everything on standard output must be tone_play's own lines: the tone
        itself writes nothing there unless it fails."""
        start = time.monotonic()
        argv = [tool("tone_play"), "--pause", str(pause_ms), *map(str, frequencies)]
        out = session.run(argv, env=env, timeout=timeout)
        self.elapsed = time.monotonic() - start
        self.stderr = out.stderr
        return self.check_output(out.returncode, out.stdout, out.stderr, frequencies)

    def check_output(self, returncode, stdout, stderr, frequencies):
        self.assertEqual(returncode, 0, f"stdout: {stdout!r} stderr: {stderr!r}")
        lines = stdout.splitlines()
        matches = [LINE.match(line) for line in lines]
        self.assertTrue(all(matches) and len(lines) == len(frequencies),
                        f"unexpected output: {stdout!r}")
        self.assertEqual([int(m[1]) for m in matches], list(frequencies))
        return [float(m[2]) for m in matches]

    def wait_for_stream(self, session, proc):
        """The properties of the tone's stream once the server shows it."""
        def kwel_stream():
            if proc.poll() is not None:
                self.fail("tone_play ended before its stream appeared: " + proc.stdout.read())
            found = [s for s in session.sink_inputs() if s.get("application.name") == "KWEL"]
            return found[0] if found else None
        return harness.wait_until(kwel_stream, 3, interval=0.005, what="the tone's stream")


class TonePlayback(ToneCase, harness.SessionTestCase):
    session_options = dict(pulse=True)

    def test_tones_play_full_length_and_scale(self):
        frequencies = [440, 40]
        with self.session.record("tones.wav") as rec:
            call_ms = self.play(self.session, *frequencies, pause_ms=200)
        tones = audio.find_tones(audio.read_wav(rec.path))
        self.assertEqual(len(tones), len(frequencies), audio.describe(tones))
        for hz, tone, took in zip(frequencies, tones, call_ms):
            with self.subTest(hz=hz):
                self.assertAlmostEqual(tone.length_ms, TONE_MS, delta=15, msg=audio.describe([tone]))
                self.assertAlmostEqual(tone.frequency_hz, hz, delta=hz * 0.02)
                self.assertGreater(tone.peak, 0.99)
                # Synchronous: back only once the tone has been played.
                self.assertGreater(took, TONE_MS - 50)
                self.assertLess(took, 1000)

    def test_stream_is_named_for_the_mixer(self):
        proc = self.session.popen([tool("tone_play"), "440", "440"])
        try:
            stream = self.wait_for_stream(self.session, proc)
        finally:
            stdout, stderr = proc.communicate(timeout=10)
        self.assertEqual((stream.get("application.name"), stream.get("application.id"),
                          stream.get("media.name")), ("KWEL", "org.kwel.KWEL", "KWEL"), stream)
        # No role: the mixer's choice is kept by the application's id then.
        self.assertNotIn("media.role", stream)
        self.check_output(proc.returncode, stdout, stderr, [440, 440])


    def test_stream_leaves_the_mixer_when_the_tone_ends(self):
        proc = self.session.popen([tool("tone_play"), "--pause", "2000", "440", "440"])
        try:
            self.wait_for_stream(self.session, proc)
            # Gone once the tone has played, while the program waits for its next one.
            harness.wait_until(lambda: not [s for s in self.session.sink_inputs()
                                            if s.get("application.name") == "KWEL"],
                               1.5, interval=0.02, what="the stream to go")
            self.assertIsNone(proc.poll())
        finally:
            stdout, stderr = proc.communicate(timeout=10)
        self.check_output(proc.returncode, stdout, stderr, [440, 440])

    def test_a_stop_of_our_own_is_no_outage_of_the_server(self):
        # Stopped during its first tone (as by a debugger, or the machine's
        # sleep), for longer than any server is given to answer.
        proc = self.session.popen([tool("tone_play"), "--pause", "500", "440", "440"])
        try:
            self.wait_for_stream(self.session, proc)
            proc.send_signal(signal.SIGSTOP)
            time.sleep(3)
            with self.session.record("after-stop.wav") as rec:
                proc.send_signal(signal.SIGCONT)
                stdout, stderr = proc.communicate(timeout=10)
        finally:
            if proc.poll() is None:
                proc.send_signal(signal.SIGCONT)
                proc.kill()
        self.check_output(proc.returncode, stdout, stderr, [440, 440])
        self.assertEqual(stderr, "", "the server answered all along")
        tones = [t for t in audio.find_tones(audio.read_wav(rec.path)) if t.onset_ms > 50]
        self.assertEqual(len(tones), 1, audio.describe(tones))
        self.assertAlmostEqual(tones[0].length_ms, TONE_MS, delta=15)

    def test_server_restarted_between_tones(self):
        proc = self.session.popen([tool("tone_play"), "--pause", "2500", "440", "440"])
        try:
            self.wait_for_stream(self.session, proc)
            time.sleep(0.8)
            self.session.kill_pulse(signal.SIGTERM)
            self.session.restart_pulse()
            with self.session.record("after-restart.wav") as rec:
                stdout, stderr = proc.communicate(timeout=10)
        finally:
            if proc.poll() is None:
                proc.kill()
        self.check_output(proc.returncode, stdout, stderr, [440, 440])
        tones = audio.find_tones(audio.read_wav(rec.path))
        self.assertEqual(len(tones), 1, audio.describe(tones))
        self.assertAlmostEqual(tones[0].length_ms, TONE_MS, delta=15)


class ToneWithoutServer(ToneCase):
    """No sound server answers: the ALSA default device, or nothing at all."""

    def setUp(self):
        self.session = harness.Session().__enter__()
        self.addCleanup(self.session.__exit__, None, None, None)
        self.env = {"PULSE_SERVER": "unix:" + self.session.path("dead.sock")}

    def alsa_config(self, text):
        path = self.session.path("asound.conf")
        with open(path, "w") as f:
            f.write(text)
        self.env["ALSA_CONFIG_PATH"] = path

    def test_alsa_default_device_gets_the_tone(self):
        out_wav = self.session.path("out.wav")
        self.alsa_config('pcm.!default { type file slave.pcm { type null } '
                         f'file "{out_wav}" format "wav" }}\n')
        (took,) = self.play(self.session, 440, env=self.env)
        wav = audio.read_wav(out_wav)
        self.assertEqual((wav.rate, wav.bits, wav.channels), (44100, 32, 1))
        self.assertEqual(len(wav.samples), TONE_SAMPLES)
        self.assertAlmostEqual(audio.frequency(wav), 440, delta=440 * 0.02)
        self.assertGreater(audio.peak(wav), 0.99)
        self.assertLess(took, 1000)

    def test_no_output_device_returns_at_once(self):
        self.alsa_config("")
        (took,) = self.play(self.session, 440, env=self.env)
        self.assertLess(took, 300)
        self.assertEqual(self.stderr, "", "a missing device is not worth a message")


class ToneServerFails(ToneCase, harness.SessionTestCase):
    """The sound server stops answering or goes away: the call still ends."""

    session_options = dict(pulse=True)

    def setUp(self):
        self.addCleanup(self.revive)

    def revive(self):
        if not self.session.pulse.alive():
            self.session.restart_pulse()
        else:
            self.session.thaw_pulse()

    def play_and_break(self, brk):
        start = time.monotonic()
        proc = self.session.popen([tool("tone_play"), "440"])
        self.wait_for_stream(self.session, proc)
        brk()
        stdout, stderr = proc.communicate(timeout=15)
        self.elapsed = time.monotonic() - start
        return self.check_output(proc.returncode, stdout, stderr, [440])

    def test_server_frozen_during_the_tone(self):
        (took,) = self.play_and_break(self.session.freeze_pulse)
        self.assertLess(took, 2000)

    def test_server_frozen_before_the_tone(self):
        self.session.freeze_pulse()
        (took,) = self.play(self.session, 440, timeout=15)
        self.assertLess(took, 2000)

    def test_frozen_server_costs_one_wait_and_tones_come_back_when_it_answers(self):
        self.session.freeze_pulse()
        proc = self.session.popen([tool("tone_play"), "--pause", "1000", *["440"] * 7])
        took = []

        def next_call():
            line = proc.stdout.readline()
            m = LINE.match(line)
            self.assertTrue(m, f"unexpected output: {line!r}")
            took.append(float(m[2]))
            return took[-1]

        try:
            first = next_call()
            self.assertGreater(first, 200, "the first tone gives the server a chance to answer")
            self.assertLess(first, 2000, "the first tone waits for the server, within the bound")
            for _ in range(2):
                self.assertLess(next_call(), 200, "a later tone waited again: " + repr(took))
            self.session.thaw_pulse()
            for _ in range(4):
                next_call()
        finally:
            proc.kill()
            proc.communicate(timeout=10)
        played = [t for t in took[3:] if t > TONE_MS - 50]
        self.assertGreaterEqual(len(played), 2, f"no tones after the server answered: {took}")
        for t in played:
            self.assertLess(t, 1500, f"{took}")

    def test_server_killed_during_the_tone(self):
        (took,) = self.play_and_break(lambda: self.session.kill_pulse(signal.SIGKILL))
        self.assertLess(self.elapsed, 2, f"PlayTone took {took} ms")


SECOND_SINK = "second_sink"
# Of the mixer's scale (cubic): 50 % is a linear factor of 0.125.
CHOSEN_VOLUME, CHOSEN_PERCENT, CHOSEN_FACTOR = "50%", 50, 0.125


class MixerChoice:
    """What a user picks for KWEL in the desktop's mixer, another output and a
    volume, is remembered by the sound server for KWEL: its next tone and the
    first after a restart go there at that volume. It holds for KWEL alone:
    another program's stream of the "production" role stays where it was."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prepare_server(cls.session)
        out = cls.session.run(["pactl", "load-module", "module-null-sink",
                               f"sink_name={SECOND_SINK}", "format=s32le",
                               f"rate={harness.RATE}", "channels=1", *cls.sink_options],
                              timeout=10)
        if out.returncode != 0:
            raise harness.ServiceError("no second sink: " + out.stderr)

    sink_options = ()

    @staticmethod
    def prepare_server(session):
        pass

    def pactl(self, *args):
        out = self.session.run(["pactl", *args], timeout=10)
        self.assertEqual(out.returncode, 0, f"pactl {' '.join(args)}: {out.stderr}")
        return out.stdout

    def streams_of(self, application):
        """The playback streams of that application now, each with "where":
        (sink name, volume in percent of each channel), the sink None while the
        stream is not yet linked to one."""
        sinks = {s["index"]: s["name"]
                 for s in json.loads(self.pactl("-f", "json", "list", "sinks"))}
        streams = [s for s in json.loads(self.pactl("-f", "json", "list", "sink-inputs"))
                   if s["properties"].get("application.name") == application]
        for s in streams:
            s["where"] = (sinks.get(s["sink"]),
                          tuple(sorted({round(c["value"] * 100 / 65536)
                                        for c in s["volume"].values()})))
        return streams

    def follow_tone(self, application="KWEL"):
        """Waits for the application's next stream and follows it until it goes:
        every place it was heard from, and the tones recorded meanwhile at the
        session's sink and at the second one."""
        places = []
        with self.session.record("chosen.wav", sink=SECOND_SINK) as chosen, \
                self.session.record("default.wav") as default:
            harness.wait_until(lambda: self.streams_of(application), 8, interval=0.01,
                               what=f"a stream of {application}")
            while True:
                streams = self.streams_of(application)
                if not streams:
                    break
                places += [s["where"] for s in streams if s["where"][0]]
            time.sleep(0.2)
        tones = [audio.find_tones(audio.read_wav(rec.path), threshold=0.01)
                 for rec in (chosen, default)]
        return sorted(set(places)), tones[0], tones[1]

    def assert_chosen(self, application="KWEL"):
        places, chosen, default = self.follow_tone(application)
        self.assertEqual(places, [(SECOND_SINK, (CHOSEN_PERCENT,))])
        self.assertEqual(default, [], "heard at the session's sink")
        self.assertTrue(chosen, "nothing heard at the chosen sink")
        # The whole tone, from its first sample to its last (PipeWire under
        # load may drop a period in between, which is not ours to judge).
        span_ms = (chosen[-1].end - chosen[0].start) * 1000.0 / harness.RATE
        self.assertAlmostEqual(span_ms, TONE_MS, delta=15, msg=audio.describe(chosen))
        # The level is read off the longest piece: where the graph dropped a
        # period, the resampler rings at the cut and a short piece peaks a
        # little higher. No piece comes near the level of the unchosen volume.
        longest = max(chosen, key=lambda tone: tone.end - tone.start)
        self.assertAlmostEqual(longest.peak, CHOSEN_FACTOR, delta=0.015,
                               msg=audio.describe(chosen))
        for tone in chosen:
            self.assertLess(tone.peak, 2 * CHOSEN_FACTOR, audio.describe(chosen))

    def choose_during_a_tone(self):
        """Moves KWEL's stream to the second sink and sets its volume while a tone
        plays, as a user does in the mixer once the stream shows there: the
        tone is short, so when the move has not yet taken effect when it ends,
        again at the next."""
        for _ in range(3):
            (stream,) = harness.wait_until(
                lambda: [s for s in self.streams_of("KWEL") if s["where"][0]], 8,
                interval=0.01, what="KWEL's tone at its sink")
            # A session manager that has only just linked a stream may not yet follow it.
            time.sleep(0.1)
            self.pactl("move-sink-input", str(stream["index"]), SECOND_SINK)
            self.pactl("set-sink-input-volume", str(stream["index"]), CHOSEN_VOLUME)
            moved = False
            while True:
                places = [s["where"] for s in self.streams_of("KWEL")]
                if not places:
                    break
                moved = moved or places == [(SECOND_SINK, (CHOSEN_PERCENT,))]
            if moved:
                return
        self.fail("the sound server never showed KWEL's stream at the chosen sink")

    def start_kwel(self, name):
        app = Kwel(self.session, settings=shipped_with(Timer=1, Frequency=440),
                   workdir="mixer-" + name)
        app.start()
        self.addCleanup(app.kill)
        return app

    def test_output_and_volume_chosen_for_kwel_hold_for_kwel_alone(self):
        app = self.start_kwel("chosen")
        self.choose_during_a_tone()
        with self.subTest("the next tone"):
            self.assert_chosen()

        app.kill()
        self.start_kwel("restarted")
        with self.subTest("the first tone after a restart"):
            self.assert_chosen()

        # An audio workstation, say: a stream of its own with the production role.
        with open("/dev/zero", "rb") as silence:
            other = self.session.popen(["pacat", "--playback", "--raw", "--format=s16le",
                                        f"--rate={harness.RATE}", "--channels=1",
                                        "--property=media.role=production",
                                        "--property=application.name=Workstation"],
                                       stdin=silence, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        try:
            harness.wait_until(lambda: [s for s in self.streams_of("Workstation") if s["where"][0]],
                               5, interval=0.01, what="the other program's stream")
            time.sleep(0.5)  # for a restore that comes late
            self.assertEqual([s["where"] for s in self.streams_of("Workstation")],
                             [(harness.SINK, (100,))], "KWEL's choice reached another program")
        finally:
            other.kill()
            other.wait(5)


class MixerChoicePulseAudio(MixerChoice, harness.SessionTestCase):
    session_options = dict(pulse=True, wm=True)
    sink_options = ("norewinds=1",)  # as the session's own sink: no drifting latency

    @staticmethod
    def prepare_server(session):
        # The module of a desktop's PulseAudio that remembers each stream's
        # output and volume (Debian's default.pa loads it).
        out = session.run(["pactl", "load-module", "module-stream-restore"], timeout=10)
        if out.returncode != 0:
            raise harness.ServiceError("no stream restore: " + out.stderr)


class MixerChoicePipeWire(MixerChoice, harness.SessionTestCase):
    # wireplumber remembers each stream's output and volume.
    session_options = dict(pipewire=True, wm=True)


if __name__ == "__main__":
    unittest.main()
