"""Reading recorded wav files and finding the tones in them.

Only PCM wav files with 16- or 32-bit samples are read (plain or extensible
header); of several channels the first is used. Tones are found by their
amplitude envelope: runs of samples above a threshold relative to full scale,
with gaps shorter than a few milliseconds merged (a low sine lingers near
zero around its zero crossings), then widened on each side only down the
slope that leads to the tone's first and last zero crossing. What lies
beyond those crossings is not the tone: a resampling sound server (PipeWire)
leaves faint ringing around each tone, far below the threshold, and taking it
in would lengthen the tone and add zero crossings that are not its own.
"""

import array
import struct
import sys
from dataclasses import dataclass

WAVE_FORMAT_PCM = 1
WAVE_FORMAT_EXTENSIBLE = 0xFFFE


@dataclass
class Wav:
    rate: int
    channels: int
    bits: int
    samples: array.array  # first channel, signed integers

    @property
    def full_scale(self):
        return float(1 << (self.bits - 1))

    @property
    def duration_ms(self):
        return len(self.samples) * 1000.0 / self.rate


@dataclass
class Tone:
    start: int  # index of the first sample
    end: int  # index one past the last sample
    rate: int
    frequency_hz: float
    peak: float  # max |sample| / full scale

    @property
    def onset_ms(self):
        return self.start * 1000.0 / self.rate

    @property
    def length_ms(self):
        return (self.end - self.start) * 1000.0 / self.rate

    @property
    def samples(self):
        return self.end - self.start


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a RIFF/WAVE file")
    fmt = None
    pos = 12
    while pos + 8 <= len(data):
        chunk_id = data[pos:pos + 4]
        (size,) = struct.unpack_from("<I", data, pos + 4)
        body = pos + 8
        if chunk_id == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", data, body)
            if tag == WAVE_FORMAT_EXTENSIBLE and size >= 40:
                (tag,) = struct.unpack_from("<H", data, body + 24)  # the sub-format GUID
            fmt = (tag, channels, rate, bits)
        elif chunk_id == b"data":
            if fmt is None:
                raise ValueError(f"{path}: data before fmt")
            # A writer that was stopped early may have left the size open.
            payload = data[body:min(len(data), body + size)]
            return _decode(path, fmt, payload)
        pos = body + size + (size & 1)
    raise ValueError(f"{path}: no data chunk")


def _decode(path, fmt, payload):
    tag, channels, rate, bits = fmt
    if tag != WAVE_FORMAT_PCM or bits not in (16, 32) or channels < 1:
        raise ValueError(f"{path}: unsupported format tag={tag} bits={bits} channels={channels}")
    values = array.array("h" if bits == 16 else "i")
    if values.itemsize != bits // 8:
        values = array.array("l" if bits == 32 else "h")
    frame = channels * bits // 8
    payload = payload[:len(payload) - len(payload) % frame]
    values.frombytes(payload)
    if sys.byteorder != "little":
        values.byteswap()
    if channels > 1:
        values = values[::channels]
    return Wav(rate=rate, channels=channels, bits=bits, samples=values)


def find_tones(wav, threshold=0.1, merge_gap_ms=5.0, min_length_ms=2.0, start=0, end=None):
    """The tones in wav.samples[start:end], in order."""
    samples = wav.samples
    end = len(samples) if end is None else end
    level = threshold * wav.full_scale
    max_gap = int(merge_gap_ms * wav.rate / 1000)

    runs = []  # [first, last] indices above the threshold
    for i in range(start, end):
        if abs(samples[i]) >= level:
            if runs and i - runs[-1][1] <= max_gap:
                runs[-1][1] = i
            else:
                runs.append([i, i])

    tones = []
    for first, last in runs:
        # Widen down the slope to the zero crossing on either side, no further.
        floor = tones[-1].end if tones else start
        lo = first
        while lo > floor and _towards_zero(samples[lo - 1], samples[lo]):
            lo -= 1
        hi = last + 1
        while hi < end and _towards_zero(samples[hi], samples[hi - 1]):
            hi += 1
        if (hi - lo) * 1000.0 / wav.rate < min_length_ms:
            continue
        tones.append(Tone(start=lo, end=hi, rate=wav.rate,
                          frequency_hz=frequency(wav, lo, hi),
                          peak=peak(wav, lo, hi)))
    return tones


def _towards_zero(outer, inner):
    """Whether `outer`, next to `inner` of the tone, still lies on the tone's
    slope towards zero: the same sign and no larger."""
    return outer != 0 and (outer > 0) == (inner > 0) and abs(outer) <= abs(inner)


def frequency(wav, start=0, end=None):
    """Frequency from the rising zero crossings, interpolated between samples."""
    samples = wav.samples
    end = len(samples) if end is None else end
    crossings = []
    for i in range(max(start, 1), end):
        a, b = samples[i - 1], samples[i]
        if a < 0 <= b:
            crossings.append(i - 1 + (-a) / (b - a))
    if len(crossings) < 2:
        return 0.0
    return (len(crossings) - 1) * wav.rate / (crossings[-1] - crossings[0])


def peak(wav, start=0, end=None):
    end = len(wav.samples) if end is None else end
    if end <= start:
        return 0.0
    return max(abs(v) for v in wav.samples[start:end]) / wav.full_scale


def onset_gaps_ms(tones):
    """Time from each tone's onset to the next one's."""
    return [b.onset_ms - a.onset_ms for a, b in zip(tones, tones[1:])]


def describe(tones):
    return "; ".join(f"at {t.onset_ms:.1f} ms: {t.length_ms:.1f} ms, {t.frequency_hz:.1f} Hz, "
                     f"peak {t.peak:.4f}" for t in tones) or "no tones"
