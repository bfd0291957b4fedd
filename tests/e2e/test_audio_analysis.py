"""The wav reader and tone finder, on synthetic recordings."""

import math
import os
import struct
import tempfile
import unittest

import audio

RATE = 44100


def synth(parts, total_ms, bits=32):
    """Silence of total_ms with sine tones (start_ms, length_ms, hz, amplitude) in it."""
    full = (1 << (bits - 1)) - 1
    n = round(total_ms * RATE / 1000)
    samples = [0] * n
    for start_ms, length_ms, hz, amplitude in parts:
        first = round(start_ms * RATE / 1000)
        for k in range(round(length_ms * RATE / 1000)):
            samples[first + k] = round(math.sin(2 * math.pi * hz * k / RATE) * full * amplitude)
    return samples


def wav_bytes(samples, bits=32, extensible=False, open_size=False):
    width = bits // 8
    data = struct.pack(f"<{len(samples)}{'h' if bits == 16 else 'i'}", *samples)
    if extensible:
        guid = struct.pack("<H", audio.WAVE_FORMAT_PCM) + bytes.fromhex("000000001000800000aa00389b71")
        fmt = struct.pack("<HHIIHHHHI", audio.WAVE_FORMAT_EXTENSIBLE, 1, RATE, RATE * width, width,
                          bits, 22, bits, 0x4) + guid
    else:
        fmt = struct.pack("<HHIIHH", audio.WAVE_FORMAT_PCM, 1, RATE, RATE * width, width, bits)
    data_size = 0xFFFFFFFF if open_size else len(data)
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
            + b"LIST" + struct.pack("<I", 4) + b"INFO"
            + b"data" + struct.pack("<I", data_size) + data)
    return b"RIFF" + struct.pack("<I", len(body)) + body


class AudioAnalysisTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def load(self, samples, **kw):
        path = os.path.join(self.dir.name, "x.wav")
        with open(path, "wb") as f:
            f.write(wav_bytes(samples, **kw))
        return audio.read_wav(path)

    def test_finds_onset_length_frequency_and_peak(self):
        for bits, extensible in [(32, False), (32, True), (16, False)]:
            with self.subTest(bits=bits, extensible=extensible):
                samples = synth([(100, 500, 440, 1.0), (1000, 500, 40, 0.5)], 1700, bits)
                wav = self.load(samples, bits=bits, extensible=extensible)
                self.assertEqual((wav.rate, wav.bits, len(wav.samples)), (RATE, bits, len(samples)))
                tones = audio.find_tones(wav)
                self.assertEqual(len(tones), 2, audio.describe(tones))
                for tone, (onset, hz, amplitude) in zip(tones, [(100, 440, 1.0), (1000, 40, 0.5)]):
                    self.assertAlmostEqual(tone.onset_ms, onset, delta=0.1)
                    self.assertAlmostEqual(tone.length_ms, 500, delta=0.1)
                    self.assertAlmostEqual(tone.frequency_hz, hz, delta=hz * 0.002)
                    self.assertAlmostEqual(tone.peak, amplitude, delta=0.001)
                self.assertAlmostEqual(audio.onset_gaps_ms(tones)[0], 900, delta=0.1)

    def test_short_dropouts_merge_long_ones_split(self):
        for dropout_ms, count in [(2, 1), (20, 2)]:
            with self.subTest(dropout_ms=dropout_ms):
                samples = synth([(50, 200, 440, 1.0)], 400)
                first = round((50 + 100) * RATE / 1000)
                samples[first:first + round(dropout_ms * RATE / 1000)] = \
                    [0] * round(dropout_ms * RATE / 1000)
                tones = audio.find_tones(self.load(samples))
                self.assertEqual(len(tones), count, audio.describe(tones))
                self.assertAlmostEqual(tones[0].onset_ms, 50, delta=0.1)

    def test_ringing_around_a_tone_is_not_part_of_it(self):
        # A resampler's ringing: faint oscillations before and after the tone,
        # from 5e-3 of full scale right next to it down to 1e-7 further out,
        # never exactly zero, at a frequency well above the tone's.
        full = (1 << 31) - 1
        for hz in (440, 40, 1000):
            with self.subTest(hz=hz):
                samples = synth([(100, 500, hz, 1.0)], 700)
                first, last = round(100 * RATE / 1000), round(600 * RATE / 1000)
                for i in range(len(samples)):
                    distance = first - i if i < first else i - last + 1 if i >= last else None
                    if distance is None:
                        continue
                    level = max(5e-3 * math.exp(-distance / 40.0), 1e-7)
                    samples[i] = round(full * level * (1.5 + math.sin(i * 2.1)) / 2.5
                                       * (1 if i % 3 else -1)) or 1
                tones = audio.find_tones(self.load(samples))
                self.assertEqual(len(tones), 1, audio.describe(tones))
                self.assertAlmostEqual(tones[0].onset_ms, 100, delta=0.1)
                self.assertAlmostEqual(tones[0].length_ms, 500, delta=0.1)
                self.assertAlmostEqual(tones[0].frequency_hz, hz, delta=hz * 0.002)
                self.assertAlmostEqual(tones[0].peak, 1.0, delta=0.001)

    def test_reads_a_file_whose_writer_left_the_size_open(self):
        samples = synth([(10, 100, 1000, 1.0)], 150)
        wav = self.load(samples, open_size=True)
        self.assertEqual(list(wav.samples), samples)


if __name__ == "__main__":
    unittest.main()
