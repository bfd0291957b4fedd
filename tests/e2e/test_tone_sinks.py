"""The whole tone on sinks as users have them: a PulseAudio null sink with
its default options (it rewinds, and its latency follows its clients, up to
2 s), in PulseAudio's default format and at 48 kHz, and PipeWire with a large
forced quantum. No low-latency client sits on the sink while a tone is
judged; on PulseAudio the server's own log says whether each stream was
played to its end (pulselog.py), and that way of judging is proved on paplay
first. The caller is never held longer than the tone's length and 250 ms,
however late the server reports the end, and no outage is claimed."""

import os
import signal
import subprocess
import time
import unittest

import audio
import harness
import pulselog
from harness import tool
import kwelapp
from kwelapp import Kwel

TONE_MS = 500
# The tone's length and 250 ms: the longest a tone may hold its caller.
BOUND_MS = TONE_MS + 250


def write_tone_wav(path, seconds=0.5, hz=440):
    subprocess.run(["sox", "-n", "-r", "44100", "-c", "1", "-b", "32", "-e", "signed", path,
                    "synth", str(seconds), "sine", str(hz)], check=True)


class OwnLatencySink:
    """A PulseAudio sink at its own latency; the server logs every stream."""

    def account(self):
        return pulselog.read(self.session.pulse.log)

    def settled(self, name, count):
        """The server's account once `count` streams of `name` have been freed."""
        def done():
            account = self.account()
            streams = account.of(name)
            if len(streams) >= count and all(s.freed_s is not None for s in streams):
                return account
            return None
        return harness.wait_until(done, 15, interval=0.1, what=f"{count} streams of {name}")

    def sink_latency_ms(self):
        """The sink's configured latency as the server reports it."""
        out = self.session.run(["pactl", "list", "sinks"], timeout=5).stdout
        for line in out.splitlines():
            line = line.strip()
            if line.startswith("Latency:") and "configured" in line:
                return int(line.split("configured")[1].split()[0]) / 1000.0
        return None

    def new_streams(self, before, name):
        return [s for s in self.account().of(name) if s.index not in before]

    def indices(self, name):
        return {s.index for s in self.account().of(name)}

    def test_the_judge_tells_a_whole_tone_from_a_cut_one(self):
        wav = self.session.path("tone.wav")
        write_tone_wav(wav)
        # paplay names its stream by the file.
        before = self.indices(wav)
        self.session.run(["paplay", wav], timeout=15)
        proc = self.session.popen(["paplay", wav])
        harness.wait_until(lambda: len(self.new_streams(before, wav)) == 2, 5,
                           interval=0.01, what="the second paplay's stream")
        time.sleep(0.2)
        proc.kill()
        proc.wait(5)
        account = self.settled(wav, len(before) + 2)
        streams = self.new_streams(before, wav)
        cut = [s.index for s in account.unacknowledged(wav) if s.index not in before]
        self.assertEqual(cut, [streams[1].index], account.describe(wav))
        # paplay keeps its stream until the server has played it: on this
        # sink, well beyond the tone itself.
        self.assertGreater(streams[0].life_ms, BOUND_MS, account.describe(wav))

    def test_every_tone_plays_to_its_end_and_holds_the_caller_no_longer_than_its_bound(self):
        before = self.indices("KWEL")
        out = self.session.run([tool("tone_play"), "--pause", "300", "440", "40", "440", "1000"],
                               timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stderr, "", "no outage on a healthy server")
        took = [float(line.split()[2]) for line in out.stdout.splitlines()]
        self.assertEqual(len(took), 4, out.stdout)
        for ms in took:
            self.assertGreater(ms, TONE_MS - 50, took)
            self.assertLess(ms, BOUND_MS, took)
        account = self.settled("KWEL", len(before) + 4)
        self.assertEqual(len(self.new_streams(before, "KWEL")), 4, account.describe("KWEL"))
        self.assertEqual([s for s in account.unacknowledged("KWEL") if s.index not in before], [],
                         account.describe("KWEL"))
        # The condition of the test: the server reported some ends late,
        # after the caller had gone on.
        lives = [s.life_ms for s in self.new_streams(before, "KWEL")]
        self.assertGreater(max(lives), BOUND_MS, f"stream lives {lives}: no late end to judge")

    def test_the_alsa_device_plays_every_tone_to_its_end(self):
        # No sound server for the library: ALSA's default device, here one
        # that plays to the same server through ALSA's pulse plugin, as a
        # device with a latency of its own.
        sock = self.session.env["PULSE_SERVER"]
        conf = self.session.path("asound-pulse.conf")
        with open(conf, "w") as f:
            f.write(f'pcm.!default {{ type pulse server "{sock}" }}\n'
                    f'ctl.!default {{ type pulse server "{sock}" }}\n')
        env = {"PULSE_SERVER": "unix:" + self.session.path("no-server.sock"),
               "ALSA_CONFIG_PATH": conf}
        name = "ALSA Playback"
        before = self.indices(name)
        out = self.session.run([tool("tone_play"), "--pause", "300", "440", "440", "440"],
                               env=env, timeout=30)
        self.assertEqual(out.returncode, 0, out.stderr)
        took = [float(line.split()[2]) for line in out.stdout.splitlines()]
        self.assertEqual(len(took), 3, out.stdout)
        for ms in took:
            self.assertGreater(ms, TONE_MS - 50, took)
            self.assertLess(ms, BOUND_MS, took)
        account = self.settled(name, len(before) + 3)
        self.assertEqual(len(self.new_streams(before, name)), 3, account.describe(name))
        self.assertEqual([s for s in account.unacknowledged(name) if s.index not in before], [],
                         account.describe(name))

    def test_kwel_plays_every_periodic_tone_to_its_end(self):
        before = self.indices("KWEL")
        app = Kwel(self.session, workdir="work-" + self.id().rsplit(".", 1)[-1],
                   settings=kwelapp.shipped_with(Timer=1, StartSound=-1))
        app.start()
        self.addCleanup(app.kill)
        harness.wait_until(lambda: len(self.new_streams(before, "KWEL")) >= 4, 20,
                           interval=0.1, what="four tones")
        latency = self.sink_latency_ms()
        app.proc.terminate()
        app.wait_exit()
        out, err = app.output()
        self.assertEqual(err.strip(), "", "no outage on a healthy server")
        account = self.settled("KWEL", len(before) + 4)
        self.assertEqual([s for s in account.unacknowledged("KWEL") if s.index not in before], [],
                         account.describe("KWEL"))
        self.assertTrue(latency is None or latency > 50,
                        f"the sink ran at {latency} ms: something pulled its latency down")


class PulseAudioDefaultFormat(OwnLatencySink, harness.SessionTestCase):
    session_options = dict(pulse=True, sink="own-latency", pulse_log=True, wm=True)


class PulseAudioAt48kHz(OwnLatencySink, harness.SessionTestCase):
    session_options = dict(pulse=True, sink="own-latency-48k", pulse_log=True, wm=True)


class PipeWireLargeQuantum(harness.SessionTestCase):
    """PipeWire's graph at 8192 frames a cycle (186 ms): the recorder cannot
    pull it down, so the monitor records what was played."""

    session_options = dict(pipewire=True, quantum=8192)

    def test_every_tone_is_whole_and_holds_the_caller_no_longer_than_its_bound(self):
        with self.session.record("quantum.wav") as rec:
            out = self.session.run([tool("tone_play"), "--pause", "300", "440", "440", "440"],
                                   timeout=30)
            time.sleep(1)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stderr, "", "no outage on a healthy server")
        took = [float(line.split()[2]) for line in out.stdout.splitlines()]
        self.assertEqual(len(took), 3, out.stdout)
        for ms in took:
            self.assertLess(ms, BOUND_MS, took)
        tones = audio.find_tones(audio.read_wav(rec.path))
        self.assertEqual(len(tones), 3, audio.describe(tones))
        for tone in tones:
            self.assertAlmostEqual(tone.length_ms, TONE_MS, delta=15, msg=audio.describe(tones))


if __name__ == "__main__":
    unittest.main()
