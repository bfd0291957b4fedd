"""Soak run: KWEL hidden in the tray with a period of 1 s (a tone every 2 s) for
a long time, in a private headless session. Every tone is checked as it is
recorded (the recording is analysed as a stream, not stored, so a 24-hour run
needs no disk), and KWEL's resident memory and open files are sampled.

    scripts/soak.sh                 # 30 minutes
    scripts/soak.sh --minutes 1440  # 24 hours

Prints a summary table and exits non-zero when a goal is missed: memory
growth < 1 MB after the first minute, no growth in open file descriptors,
every expected tone recorded at full length and the right frequency.
"""

import argparse
import array
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import harness  # noqa: E402
from kwelapp import Kwel  # noqa: E402

RATE = 44100
FREQUENCY = 440


class StreamingTones:
    """Finds tones in a stream of s32le mono samples, block by block."""

    def __init__(self, threshold=0.1, merge_gap_ms=5.0):
        self.level = threshold * 2147483648.0
        self.max_gap = int(merge_gap_ms * RATE / 1000)
        self.index = 0
        self.current = None  # [first, last, crossings, first_cross, last_cross, peak]
        self.prev = 0
        self.tones = []  # (onset_s, length_ms, frequency_hz, peak)

    def feed(self, data):
        samples = array.array("i")
        samples.frombytes(data[:len(data) - len(data) % 4])
        level, max_gap = self.level, self.max_gap
        for v in samples:
            i = self.index
            cur = self.current
            if cur is not None and i - cur[1] > max_gap:
                self._close()
                cur = None
            if abs(v) >= level:
                if cur is None:
                    cur = self.current = [i, i, 0, None, None, 0]
                cur[1] = i
            if cur is not None:
                a = self.prev
                if a < 0 <= v:
                    x = i - 1 + (-a) / (v - a)
                    cur[2] += 1
                    if cur[3] is None:
                        cur[3] = x
                    cur[4] = x
                if abs(v) > cur[5]:
                    cur[5] = abs(v)
            self.prev = v
            self.index = i + 1

    def _close(self):
        first, last, crossings, c0, c1, pk = self.current
        self.current = None
        freq = (crossings - 1) * RATE / (c1 - c0) if crossings > 1 and c1 > c0 else 0.0
        self.tones.append((first / RATE, (last - first + 1) * 1000.0 / RATE, freq, pk / 2147483648.0))


def proc_figures(pid):
    """Resident memory in kB, and the open descriptors as {number: what it refers to}."""
    rss = None
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    fds = {}
    for name in os.listdir(f"/proc/{pid}/fd"):
        try:
            fds[int(name)] = os.readlink(f"/proc/{pid}/fd/{name}")
        except OSError:  # closed meanwhile
            pass
    return rss, fds


def fd_changes(before, after):
    """What was opened and closed between two descriptor listings, as text."""
    opened = [f"+{n} {after[n]}" for n in sorted(after) if before.get(n) != after[n]]
    closed = [f"-{n} {before[n]}" for n in sorted(before) if after.get(n) != before[n]]
    return ", ".join(closed + opened)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--minutes", type=float, default=30.0)
    args = parser.parse_args()
    duration = args.minutes * 60

    with harness.Session(pulse=True, wm=True, tray=True) as s:
        app = Kwel(s, settings=dict(Timer=1, Frequency=FREQUENCY, Warning=-1, Minimized=-1,
                                    StartSound=0))
        rec = subprocess.Popen(["parec", "--latency-msec=20", "-d", harness.SINK + ".monitor",
                                "--format=s32le", f"--rate={RATE}", "--channels=1", "--raw"],
                               stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, env=s.env)
        stream = StreamingTones()
        app.start(wait_window=False)
        started = time.monotonic()
        samples_rss, samples_fds = [], []
        next_sample = started + 60
        try:
            while time.monotonic() - started < duration:
                data = rec.stdout.read(RATE * 4)
                if not data:
                    raise SystemExit("the recorder ended")
                stream.feed(data)
                if not app.alive():
                    raise SystemExit(f"KWEL ended with {app.proc.returncode}")
                if time.monotonic() >= next_sample:
                    rss, fds = proc_figures(app.proc.pid)
                    changes = fd_changes(samples_fds[-1], fds) if samples_fds else ""
                    samples_rss.append(rss)
                    samples_fds.append(fds)
                    next_sample += 60
                    print(f"{(time.monotonic() - started) / 60:6.1f} min: {len(stream.tones)} tones, "
                          f"RSS {rss} kB, {len(fds)} fds" + (f" ({changes})" if changes else ""),
                          flush=True)
        finally:
            app.proc.kill()
            rec.kill()

    tones = stream.tones
    # A tone every 2 s from the first tick on; allow the first and last partial ones.
    expected = int(duration // 2)
    good = [t for t in tones if abs(t[1] - 500) <= 15 and abs(t[2] - FREQUENCY) <= 9 and t[3] > 0.99]
    gaps = [b[0] - a[0] for a, b in zip(tones, tones[1:])]
    growth = (max(samples_rss) - samples_rss[0]) if samples_rss else 0
    # A descriptor open for a moment when a sample is taken is not a leak; one
    # that stays to the end is.
    counts = [len(f) for f in samples_fds]
    fd_growth = (counts[-1] - counts[0]) if counts else 0
    rows = [
        ("duration", f"{args.minutes:g} min", ""),
        ("tones recorded / expected", f"{len(tones)} / {expected}", len(tones) >= expected - 1),
        ("tones at 500±15 ms, 440±9 Hz, full scale", f"{len(good)}", len(good) == len(tones)),
        ("gap between tones (min…max)", f"{min(gaps):.3f}…{max(gaps):.3f} s" if gaps else "-",
         bool(gaps) and max(abs(g - 2.0) for g in gaps) <= 0.05),
        ("resident memory first → last minute", f"{samples_rss[0] if samples_rss else '-'} → "
         f"{samples_rss[-1] if samples_rss else '-'} kB (growth {growth} kB)", growth < 1024),
        ("open file descriptors first → last (max)",
         f"{counts[0]} → {counts[-1]} ({max(counts)})" if counts else "-", fd_growth <= 0),
    ]
    print("\n| figure | value | goal met |\n|---|---|---|")
    ok = True
    for name, value, met in rows:
        mark = "" if met == "" else ("yes" if met else "NO")
        ok = ok and met in ("", True)
        print(f"| {name} | {value} | {mark} |")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
