"""Whether PulseAudio played a stream to its end, by the server's own account.

On a sink that rewinds, the monitor is no exact recorder: what a client takes
back, the server has already rendered ahead into the monitor. The server's
log (pulseaudio -vvvv --log-time=1) tells instead: a client that waits for
its stream to be played asks for a drain, and the server logs "Drain
acknowledged of '<media name>'" once the last sample has played, before it
frees the stream ("Freeing input N"). A stream taken away before that is
freed without one.
"""

import re
from dataclasses import dataclass, field

LINE = re.compile(r"^\(\s*([\d.]+)\|\s*[\d.]+\) \w: \[[^\]]*\] (\S+): (.*)$")
CREATED = re.compile(r'^Created input (\d+) "(.*)" on (\S+) with')
FREED = re.compile(r'^Freeing input (\d+) "(.*)"$')
ACKED = re.compile(r"^Drain acknowledged of '(.*)'$")
LATENCY = re.compile(r"^Final latency ([\d.]+) ms")


@dataclass
class Stream:
    index: int
    name: str
    created_s: float
    freed_s: float = None
    # Times of the drain acknowledgements that came for a stream of this name
    # while it lived: the server does not say which stream of a name it means.
    acks_s: list = field(default_factory=list)

    @property
    def life_ms(self):
        return None if self.freed_s is None else (self.freed_s - self.created_s) * 1000


@dataclass
class Account:
    streams: list
    # (time, name) of each "Drain acknowledged".
    acks: list

    def of(self, name):
        return [s for s in self.streams if s.name == name]

    def unacknowledged(self, name):
        """The freed streams of `name` that the server let go without playing
        them out. The server does not say which stream of a name an
        acknowledgement is for, so each freed stream takes one that came before
        its end; when streams of a name overlap, the count is exact, the
        streams named may be their neighbours."""
        events = sorted([(s.freed_s, 1, s) for s in self.of(name) if s.freed_s is not None] +
                        [(t, 0, None) for t, n in self.acks if n == name],
                        key=lambda e: (e[0], e[1]))
        spare, cut = 0, []
        for _, kind, stream in events:
            if kind == 0:
                spare += 1
            elif spare:
                spare -= 1
            else:
                cut.append(stream)
        return cut

    def describe(self, name):
        lines = []
        for s in self.of(name):
            life = "alive" if s.life_ms is None else f"{s.life_ms:.0f} ms"
            lines.append(f"input {s.index} at {s.created_s:.3f} s, {life}")
        acks = [f"{t:.3f}" for t, n in self.acks if n == name]
        return "; ".join(lines) + f"; drains acknowledged at {acks}"


def read(path):
    streams, acks, live = [], [], {}
    with open(path, errors="replace") as f:
        for raw in f:
            m = LINE.match(raw.rstrip("\n"))
            if not m:
                continue
            when, text = float(m[1]), m[3]
            if c := CREATED.match(text):
                stream = Stream(int(c[1]), c[2], when)
                streams.append(stream)
                live[stream.index] = stream
            elif c := FREED.match(text):
                stream = live.pop(int(c[1]), None)
                if stream:
                    stream.freed_s = when
            elif c := ACKED.match(text):
                acks.append((when, c[1]))
    return Account(streams, acks)
