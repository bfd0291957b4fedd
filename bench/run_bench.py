#!/usr/bin/env python3
"""KWEL's benchmarks, each against a baseline measured in the same run.

Everything runs in one private headless desktop (harness.Session): an X
server with openbox and trayer, a session bus and a sound server with a null
sink whose monitor is recorded. The figures:

- bench_tone: synthesis against the naive extended-precision loop, one
  PlayTone against paplay playing the same samples, on PulseAudio and again
  on PipeWire (pipewire, wireplumber and pipewire-pulse in a session of
  their own);
- resident memory and start to first frame, KWEL against bench_bare (a bare
  Qt program of the same shape) and bench_bare_pulse (the same with libpulse
  linked, as KWEL links it), the median of repeated, alternating runs;
- wake-ups while counting (context switches of all threads), window hidden
  in the tray and shown;
- CPU time per tone over a run of tones with period 1, against paplay run in
  the same phase, and against bench_bare_pulse playing the same tone with the
  same period; resident memory of both at the same point of the round;
- OnlyAfterSilence on against off, nobody else playing: wake-ups and CPU
  while counting without tones, and per round of a run of tones; and while
  another program plays at -20 dBFS (the watcher reads its level);
- the longest block of the window's thread (the longest wait for an answer
  to a window manager's ping, bench_pingwatch) over a run with period 1
  while the sound server is stopped, against the same with it answering, on
  PulseAudio and on PipeWire;
- the tone period as recorded from the sink;
- one large call to the tray menu on the bus (com.canonical.dbusmenu, with a
  StatusNotifierItem host, xfce4-panel): KWEL's resident memory once the call
  is done against before it, and the window's longest block during the call
  against the same time without one;
- a load and a save of a large settings file of blank lines (bench_settings),
  against reading the file once and replacing it five times.

Prints one Markdown table and writes it to bench/RESULTS.md as well. Exit
status 0 when every goal is met, 1 when one is missed, 2 when a measurement
could not be made. --quick shortens every measurement.

Environment: KWEL_BUILD_DIR (the build tree, with -DKWEL_BUILD_BENCH=ON),
KWEL_TOOLS_DIR (the test helpers), as for the end-to-end tests.
"""

import argparse
import datetime
import json
import os
import platform
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

import audio  # noqa: E402
import desktopbus  # noqa: E402
import harness  # noqa: E402
import pulselog  # noqa: E402
from design import TITLE  # noqa: E402
from kwelapp import settings_text  # noqa: E402

BARE_TITLE = "Bare Qt"
ICONS = ("KWEL.ico", "KWELwarning.ico")
LONG_PERIOD = 1000000  # no tone while the wake-ups are counted

# Goals.
MEMORY_MARGIN_KB = 3 * 1024
FIRST_FRAME_RATIO = 1.2
WAKEUPS_PER_S = 1.1
CPU_SHARE = 0.2
# OnlyAfterSilence on against off: the same within noise.
SILENCE_WAKEUPS_MARGIN = 0.05  # per second, without tones
SILENCE_ROUND_RATIO = 1.1      # CPU and wake-ups per round of a tone
SILENCE_ON = "OnlyAfterSilence=-1\n"
SILENCE_PLAYING_MARGIN = 2.0   # wake-ups per second while another program plays
PLAY_WALL_RATIO = 1.05
PERIOD_TOLERANCE_MS = 20.0
BLOCK_MAX_MS = 550.0          # one tone and hardly more, whatever the server does
CALL_MEMORY_MARGIN_KB = 10 * 1024  # kept once a large call to the tray menu is done
SETTINGS_MEMORY_RATIO = 2.2   # resident memory of a save, in sizes of the file
SETTINGS_TIME_RATIO = 10.0    # against the least a program must do for the same


def log(*args):
    print(*args, file=sys.stderr, flush=True)


# ------------------------------------------------------------------ programs
def built(*parts):
    path = os.path.join(harness.build_dir(), *parts)
    if not os.access(path, os.X_OK):
        raise harness.ServiceError(f"{path} is missing: build with -DKWEL_BUILD_BENCH=ON")
    return path


class Programs:
    def __init__(self):
        self.kwel = built("app", "kwel")
        self.bare = built("bench", "bare", "bench_bare")
        self.bare_pulse = built("bench", "bare", "bench_bare_pulse")
        self.mapwatch = built("bench", "bench_mapwatch")
        self.pingwatch = built("bench", "bench_pingwatch")
        self.bench_tone = built("bench", "bench_tone")
        self.bench_settings = built("bench", "bench_settings")


def make_workdir(session, name, settings, extra=""):
    """A working directory for KWEL: the two icon files and settings.ini
    (with the lines `extra` after the five keys)."""
    path = session.path(name)
    os.makedirs(path, exist_ok=True)
    for icon in ICONS:
        built_icon = os.path.join(harness.build_dir(), icon)
        if os.path.exists(built_icon):
            shutil.copy(built_icon, os.path.join(path, icon))
        else:
            color = "red" if "warning" in icon else "blue"
            subprocess.run(["/usr/bin/convert", "-size", "16x16", "xc:" + color,
                            os.path.join(path, icon)], check=True)
    with open(os.path.join(path, "settings.ini"), "w") as f:
        f.write(settings_text(settings) + extra)
    return path


def kwel_settings(timer, minimized, frequency=440):
    return {"Timer": timer, "Frequency": frequency, "Warning": 0,
            "Minimized": -1 if minimized else 0, "StartSound": 0}


# ------------------------------------------------------------------- /proc
def read_status(pid, task=None):
    path = f"/proc/{pid}/task/{task}/status" if task else f"/proc/{pid}/status"
    values = {}
    with open(path) as f:
        for line in f:
            key, _, value = line.partition(":")
            values[key] = value.strip()
    return values


def memory_kb(pid):
    """VmRSS and PSS (from smaps_rollup) of a process, in kB."""
    rss = int(read_status(pid)["VmRSS"].split()[0])
    pss = None
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def rss_by_mapping(pid):
    """{mapping: resident kB}: file mappings by file name, the rest as
    [heap], [anon], [stack] and so on."""
    result = {}
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            fields = line.split()
            if not fields[0].endswith(":"):  # a mapping's header line
                name = os.path.basename(fields[5]) if len(fields) > 5 else "[anon]"
            elif fields[0] == "Rss:":
                result[name] = result.get(name, 0) + int(fields[1])
    return result


def mapping_differences(kwel, bare, programs, count=5):
    """Where kwel holds more than bare: the files only kwel maps as one
    entry, the program files as another, then the largest differences of the
    mappings both have, and the rest."""
    only = sorted((n for n in kwel if n not in bare and n not in programs),
                  key=lambda n: -kwel[n])
    entries = []
    if only:
        shown = ", ".join(only[:4]) + (", ..." if len(only) > 4 else "")
        entries.append((f"{len(only)} files only KWEL maps ({shown})",
                        sum(kwel[n] for n in only)))
    entries.append(("the program file", sum(kwel.get(n, 0) - bare.get(n, 0) for n in programs)))
    common = sorted(((n, kwel[n] - bare[n]) for n in kwel if n in bare and n not in programs),
                    key=lambda x: -x[1])
    rest = sum(d for _, d in common[count:]) - sum(bare[n] for n in bare
                                                   if n not in kwel and n not in programs)
    return entries + common[:count] + [("the rest", rest)]


def context_switches(pid):
    """{thread id: (name, voluntary, involuntary context switches)}."""
    result = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            status = read_status(pid, tid)
        except OSError:
            continue  # the thread just ended
        result[tid] = (status.get("Name", "?"), int(status["voluntary_ctxt_switches"]),
                       int(status["nonvoluntary_ctxt_switches"]))
    return result


def cpu_ns(pid):
    """CPU time of the whole process (all its threads, ended ones too), in ns,
    from its process CPU-time clock."""
    return time.clock_gettime_ns(((~pid) << 3) | 2)


class Snapshot:
    def __init__(self, pid):
        self.at = time.monotonic()
        self.switches = context_switches(pid)
        self.cpu = cpu_ns(pid)


def wakeup_rate(before, after):
    """Context switches per second between two snapshots: (all, voluntary
    only, {thread: all}, threads that ended meanwhile). Voluntary ones are the
    thread's own waits; involuntary ones come from other load on the machine."""
    seconds = after.at - before.at
    per_thread, voluntary = {}, 0.0
    for tid, (name, vol, invol) in after.switches.items():
        _, vol0, invol0 = before.switches.get(tid, (name, 0, 0))
        per_thread[f"{name}[{tid}]"] = (vol - vol0 + invol - invol0) / seconds
        voluntary += (vol - vol0) / seconds
    gone = set(before.switches) - set(after.switches)
    return sum(per_thread.values()), voluntary, per_thread, gone


# ----------------------------------------------------------- live recording
class LiveTones:
    """Follows the wav file a Recorder is writing and finds tone onsets as
    they arrive: the first sample above a tenth of full scale after at least
    `quiet_ms` below it."""

    def __init__(self, path, quiet_ms=300):
        self.path = path
        self.file = None
        self.offset = None
        self.sample = 0  # index of the next sample
        self.last_loud = None
        self.quiet = int(quiet_ms * harness.RATE / 1000)
        self.level = int(0.1 * 2 ** 31)
        self.onsets = []  # (sample index, monotonic time seen)
        self.pending = b""

    def poll(self):
        if self.file is None:
            self.file = open(self.path, "rb")
        if self.offset is None:
            head = self.file.read(4096)
            self.file.seek(0)
            pos = head.find(b"data")
            if pos < 0:
                return self.onsets
            self.offset = pos + 8
            self.file.seek(self.offset)
        now = time.monotonic()
        data = self.pending + self.file.read()
        usable = len(data) - len(data) % 4
        self.pending = data[usable:]
        for (value,) in struct.iter_unpack("<i", data[:usable]):
            if abs(value) >= self.level:
                if self.last_loud is None or self.sample - self.last_loud > self.quiet:
                    self.onsets.append((self.sample, now))
                self.last_loud = self.sample
            self.sample += 1
        return self.onsets

    def wait_for(self, count, timeout):
        deadline = time.monotonic() + timeout
        while len(self.poll()) < count:
            if time.monotonic() > deadline:
                raise harness.ServiceError(f"only {len(self.onsets)} of {count} tones in "
                                           f"{timeout:.0f} s")
            time.sleep(0.02)
        return self.onsets[count - 1]

    def close(self):
        if self.file:
            self.file.close()


# -------------------------------------------------------------- measurements
class Bench:
    def __init__(self, session, programs, quick):
        self.s = session
        self.p = programs
        self.quick = quick
        self.rows = []
        self.failed = []
        self.notes = []

    def row(self, figure, kwel, baseline, goal, ok, info=False):
        """One line of the table; `info` lines only help explain another and
        do not count for the exit status."""
        self.rows.append((figure, kwel, baseline, goal, ok, info))
        log(f"  {figure}: {kwel} | {baseline} | {goal} | {verdict(ok, info)}")

    # --------------------------------------------------------- bench_tone
    def tone(self):
        log("bench_tone: synthesis and one PlayTone against their yardsticks")
        summary = self.s.path("bench_tone.json")
        argv = [self.p.bench_tone, "--summary=" + summary, "--benchmark_color=false"]
        argv += (["--tones=3", "--repetitions=3", "--min-time=0.2"] if self.quick else
                 ["--tones=30", "--repetitions=5", "--min-time=0.5"])
        out = self.s.run(argv, timeout=600)
        with open(self.s.path("bench_tone.log"), "w") as f:
            f.write(out.stdout + out.stderr)
        if out.returncode != 0 or not os.path.exists(summary):
            raise harness.ServiceError("bench_tone failed:\n" + out.stdout[-3000:] + out.stderr)
        with open(summary) as f:
            r = json.load(f)
        self.tone_figures = r
        for hz in (40, 440):
            ms, ref = r[f"synth_{hz}_ms"], r[f"synth_{hz}_naive_ms"]
            self.row(f"Synthesis of the tone, {hz} Hz", f"{ms:.3f} ms",
                     f"naive `sinl` loop {ref:.3f} ms",
                     f"{ref / ms:.1f}× faster / ≥ 10× and ≤ 0.5 ms",
                     ms <= 0.5 and ref / ms >= 10)
        self.row("Samples against the naive loop (7 frequencies × 22050)",
                 f"largest difference {r['sample_max_difference']}", "—", "≤ 1",
                 r["sample_max_difference"] <= 1)
        if "play_wall_ms" not in r:
            raise harness.ServiceError("bench_tone did not measure the playback:\n" + out.stdout[-2000:])
        self.play_row("PulseAudio", r)
        self.play_cpu_row("PulseAudio", r)

    def play_row(self, server, r):
        ratio = r["play_wall_ms"] / r["paplay_wall_ms"]
        self.row(f"PlayTone wall time on {server} (median of {int(r['play_tones'])}; longest)",
                 f"{r['play_wall_ms']:.1f} ms; {r['play_wall_max_ms']:.1f} ms",
                 f"paplay {r['paplay_wall_ms']:.1f} ms", f"{ratio:.3f}× / ≤ {PLAY_WALL_RATIO}×",
                 ratio <= PLAY_WALL_RATIO)

    def play_cpu_row(self, server, r):
        share = r["play_cpu_ms"] / r["paplay_cpu_ms"]
        self.row(f"PlayTone CPU time per tone on {server} (median of {int(r['play_tones'])}, "
                 "in turns with paplay; quartiles)",
                 f"{r['play_cpu_ms']:.2f} ms "
                 f"({r['play_cpu_q1_ms']:.2f}–{r['play_cpu_q3_ms']:.2f})",
                 f"paplay {r['paplay_cpu_ms']:.2f} ms ({r['paplay_cpu_q1_ms']:.2f}–"
                 f"{r['paplay_cpu_q3_ms']:.2f})", f"{share:.3f} / ≤ {CPU_SHARE}",
                 share <= CPU_SHARE)

    def tone_on_pipewire(self):
        """One PlayTone against paplay on PipeWire, in a session of its own."""
        log("bench_tone on PipeWire: one PlayTone against paplay")
        with harness.Session(bus=True, pipewire=True) as session:
            summary = session.path("bench_tone.json")
            argv = [self.p.bench_tone, "--summary=" + summary, "--benchmark_color=false",
                    "--benchmark_filter=play", f"--tones={3 if self.quick else 30}"]
            out = session.run(argv, timeout=300)
            if out.returncode != 0 or not os.path.exists(summary):
                raise harness.ServiceError("bench_tone failed:\n" + out.stdout[-3000:] + out.stderr)
            with open(summary) as f:
                r = json.load(f)
        if "play_wall_ms" not in r:
            raise harness.ServiceError("bench_tone did not measure the playback:\n" + out.stdout[-2000:])
        self.play_row("PipeWire", r)
        self.play_cpu_row("PipeWire", r)

    # ------------------------------------------- the window's longest block
    def longest_block(self, session, server):
        """KWEL shown with period 1: the longest its window went without
        answering a ping, first with the sound server answering, then with all
        its processes stopped (SIGSTOP)."""
        seconds = 10 if self.quick else 60
        healthy_s = 5 if self.quick else 20
        log(f"longest block on {server}: {healthy_s} s answering, {seconds} s stopped")
        workdir = make_workdir(session, "block", kwel_settings(1, False))
        log_file = open(session.path("kwel-block.log"), "wb")
        proc = session.popen([self.p.kwel], cwd=workdir, stdout=log_file, stderr=log_file)
        log_file.close()

        def longest(span):
            out = session.run([self.p.pingwatch, str(span), str(window)], timeout=span + 30)
            values = dict(line.split(" ", 1) for line in out.stdout.splitlines() if " " in line)
            if out.returncode != 0 or "longest" not in values:
                raise harness.ServiceError("bench_pingwatch: " + out.stdout + out.stderr)
            return float(values["longest"])

        stopped = session.sound_processes()
        try:
            window = session.search_window(TITLE, timeout=20, pid=proc.pid)
            answering = longest(healthy_s)
            for service in stopped:
                os.kill(service.pid, signal.SIGSTOP)
            blocked = longest(seconds)
        finally:
            for service in stopped:
                os.kill(service.pid, signal.SIGCONT)
            self.stop(proc)
        harness.wait_until(lambda: session.run(["pactl", "info"], timeout=5).returncode == 0, 10,
                           what="the sound server to answer again")
        time.sleep(0.5)
        log(f"  longest block: {blocked:.1f} ms stopped, {answering:.1f} ms answering")
        self.row(f"Longest block of the window's thread while the sound server is stopped, "
                 f"{seconds} s with period 1, on {server}", f"{blocked:.0f} ms",
                 f"server answering {answering:.0f} ms", f"both ≤ {BLOCK_MAX_MS:.0f} ms",
                 blocked <= BLOCK_MAX_MS and answering <= BLOCK_MAX_MS)

    # ------------------------------------ a sink at its own latency
    def own_latency_sink(self):
        """On a PulseAudio null sink at its default options (it rewinds, and its
        latency follows its clients), nobody recording it: how many tones the
        server played to their end by its own account (pulselog), KWEL's
        PlayTone against paplay of the same tone, then the window's longest
        block there."""
        n = 3 if self.quick else 10
        log(f"a sink at its own latency: {n} tones of PlayTone and of paplay")
        with harness.Session(bus=True, pulse=True, wm=True, sink="own-latency",
                             pulse_log=True) as session:
            wav = session.path("tone.wav")
            subprocess.run(["sox", "-n", "-r", "44100", "-c", "1", "-b", "32", "-e", "signed",
                            wav, "synth", "0.5", "sine", "440"], check=True)
            took = []
            for _ in range(n):
                out = session.run([harness.tool("tone_play"), "440"], timeout=30)
                took.append(float(out.stdout.split()[2]))
                time.sleep(0.5)
            for _ in range(n):
                session.run(["paplay", wav], timeout=30)

            def settled():
                account = pulselog.read(session.pulse.log)
                streams = account.of("KWEL") + account.of(wav)
                done = len(streams) >= 2 * n and all(s.freed_s is not None for s in streams)
                return account if done else None
            account = harness.wait_until(settled, 20, interval=0.1, what="every stream to end")
            whole = n - len(account.unacknowledged("KWEL"))
            whole_paplay = n - len(account.unacknowledged(wav))
            lives = sorted(s.life_ms for s in account.of("KWEL"))
            lives_paplay = sorted(s.life_ms for s in account.of(wav))
            self.row(f"Tones played to their end on a PulseAudio sink at its own latency, by the "
                     f"server's account ({n} each)", f"{whole} of {n}",
                     f"paplay {whole_paplay} of {n}", "as many as paplay",
                     whole >= whole_paplay)
            self.row("Stream's life on that sink, median (the server's late end; PlayTone's "
                     "call, median and longest, beside it)",
                     f"{statistics.median(lives):.0f} ms; call {statistics.median(took):.1f} ms, "
                     f"{max(took):.1f} ms", f"paplay {statistics.median(lives_paplay):.0f} ms",
                     f"call ≤ {BLOCK_MAX_MS:.0f} ms", max(took) <= BLOCK_MAX_MS, info=True)
            self.longest_block(session, "PulseAudio with a sink at its own latency")

    # ------------------------------------------------ large calls on the bus
    LARGE_CALLS = [
        # name, method, how many, entry (None: the Activate entry)
        ("GetGroupProperties with 1 000 000 ids", "GetGroupProperties", 1_000_000, 1),
        ("EventGroup with 200 000 clicks", "EventGroup", 200_000, None),
        ("GetLayout with 200 000 property names", "GetLayout", 200_000, 0),
    ]

    def large_menu_calls(self, session):
        """KWEL with a StatusNotifierItem host, no tone meanwhile: one call of
        each kind after the other, each as any program on the bus may send it."""
        log("large calls to the tray menu")
        workdir = make_workdir(session, "calls", kwel_settings(LONG_PERIOD, False))
        log_file = open(session.path("kwel-calls.log"), "wb")
        proc = session.popen([self.p.kwel], cwd=workdir, stdout=log_file, stderr=log_file)
        log_file.close()
        name = f"org.kde.StatusNotifierItem-{proc.pid}-1"
        span = 12  # the message is built (a few seconds), sent and answered, then 2 s
        done_s = 2

        def watch():
            return session.popen([self.p.pingwatch, str(span), str(window)])

        def longest(watcher):
            out, err = watcher.communicate(timeout=span + 30)
            values = dict(line.split(" ", 1) for line in out.splitlines() if " " in line)
            if watcher.returncode != 0 or "longest" not in values:
                raise harness.ServiceError("bench_pingwatch: " + out + err)
            return float(values["longest"])

        try:
            window = session.search_window(TITLE, timeout=20, pid=proc.pid)
            harness.wait_until(lambda: session.name_has_owner(name), 10, what="KWEL's item")
            entries = desktopbus.Item(session, name, "/StatusNotifierItem").menu_items()
            activate = next((e for e, label, _ in entries if label == "Activate"), 1)
            time.sleep(2)
            quiet = longest(watch())
            for figure, method, count, entry in self.LARGE_CALLS:
                before = memory_kb(proc.pid)[0]
                watcher = watch()
                out = session.run([sys.executable, os.path.join(REPO, "tests", "e2e", "buscall.py"),
                                   name, "/StatusNotifierItem/Menu", method, str(count),
                                   str(activate if entry is None else entry)], timeout=120)
                time.sleep(done_s)
                after = memory_kb(proc.pid)[0]
                blocked = longest(watcher)
                answer = " ".join(out.stdout.split()[2:4]) or out.stderr.strip()[-80:]
                log(f"  {figure}: {answer}; VmRSS {before} -> {after} kB; longest block "
                    f"{blocked:.0f} ms (none: {quiet:.0f} ms)")
                self.row(f"VmRSS once one call to the tray menu is done ({done_s} s after its "
                         f"answer), above that before it: {figure}", f"{after - before:+d} kB",
                         f"before: {before} kB", f"≤ +{CALL_MEMORY_MARGIN_KB} kB",
                         after - before <= CALL_MEMORY_MARGIN_KB)
                self.row(f"Longest block of the window's thread over {span} s with that call: "
                         f"{figure}", f"{blocked:.0f} ms", f"without a call {quiet:.0f} ms",
                         f"≤ {BLOCK_MAX_MS:.0f} ms", blocked <= BLOCK_MAX_MS)
        finally:
            self.stop(proc)

    def large_menu_calls_on_sni(self):
        with harness.Session(bus=True, pulse=True, wm=True, tray="sni") as session:
            self.large_menu_calls(session)

    def longest_block_on_pipewire(self):
        with harness.Session(bus=True, pipewire=True, wm=True) as session:
            self.longest_block(session, "PipeWire")

    # ------------------------------------------------ start-up and memory
    def launch_watched(self, title, argv, cwd, env=None):
        """Starts argv under bench_mapwatch: (watcher, pid, ms to the first
        frame, CPU ms used by then)."""
        watcher = self.s.popen([self.p.mapwatch, "-t", "20", title, "--", *argv], cwd=cwd,
                               env=env, stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
        pid_line = watcher.stdout.readline().split()
        shown_line = watcher.stdout.readline().split()
        if len(pid_line) != 2 or pid_line[0] != "pid" or len(shown_line) != 3 or \
                shown_line[0] != "shown":
            watcher.stdin.close()
            watcher.wait(10)
            raise harness.ServiceError(f"{argv[0]}: no window {title!r}: {pid_line} {shown_line}")
        return watcher, int(pid_line[1]), float(shown_line[1]), float(shown_line[2])

    def startup(self):
        runs = 3 if self.quick else 9
        settle = 2.0 if self.quick else 3.0
        log(f"start-up and memory: {runs} runs of each, in turns, {settle:.0f} s to settle")
        workdir = make_workdir(self.s, "startup", kwel_settings(30, False))
        bare_dir = self.s.path("bare")
        os.makedirs(bare_dir, exist_ok=True)
        # The bare program once more with libpulse linked, as KWEL links it
        # (no connection at start, as KWEL makes none): what the sound
        # library costs by itself.
        subjects = {"kwel": (TITLE, [self.p.kwel], workdir),
                    "bare": (BARE_TITLE, [self.p.bare], bare_dir),
                    "bare+pulse": (BARE_TITLE, [self.p.bare_pulse], bare_dir)}
        results = {who: [] for who in subjects}
        maps = {}
        for run in range(runs + 1):  # the first round warms the caches
            order = ("bare+pulse", "bare", "kwel") if run % 2 else ("kwel", "bare", "bare+pulse")
            for who in order:
                title, argv, cwd = subjects[who]
                # Each start alone: nothing of an earlier phase or start still
                # running or ending meanwhile (a KWEL ending in the same folder
                # would hold its lock, and any of them takes CPU and the X server).
                self.wait_for_no_programs()
                watcher, pid, shown, cpu = self.launch_watched(title, argv, cwd)
                time.sleep(settle)
                rss, pss = memory_kb(pid)
                maps[who] = rss_by_mapping(pid)
                watcher.stdin.close()
                watcher.wait(10)
                if run:
                    results[who].append((shown, rss, pss, cpu))
                time.sleep(0.3)
        for who in results:
            log(f"  {who}: " + "; ".join(f"{s:.1f} ms (CPU {c:.1f} ms) RSS {r} kB PSS {p} kB"
                                         for s, r, p, c in results[who]))
        self.notes.append("CPU time until the first frame, run by run in the order of the "
                          "starts (a climb would show leftovers of earlier starts): "
                          + "; ".join(f"{name} " + ", ".join(f"{r[3]:.1f}" for r in results[who])
                                      for who, name in (("kwel", "KWEL"), ("bare", "bare Qt"),
                                                        ("bare+pulse", "with libpulse")))
                          + " ms.")

        def median(who, i):
            return statistics.median(r[i] for r in results[who])

        def fastest(who):
            return min(r[0] for r in results[who])

        def spread(who, i):
            return quartiles([r[i] for r in results[who]])

        k, b = median("kwel", 0), median("bare", 0)
        self.row(f"Start to first frame (median of {runs}; the fastest run in brackets)",
                 f"{k:.1f} ms ({fastest('kwel'):.1f})", f"bare Qt {b:.1f} ms ({fastest('bare'):.1f})",
                 f"{k / b:.3f}× ({fastest('kwel') / fastest('bare'):.3f}×) / ≤ {FIRST_FRAME_RATIO}×",
                 k <= FIRST_FRAME_RATIO * b)
        p = median("bare+pulse", 0)
        self.row("Start to first frame against the bare Qt program with libpulse linked "
                 "(the same runs; to tell KWEL's own cost from the sound library's)",
                 f"{k:.1f} ms", f"bare Qt with libpulse {p:.1f} ms ({fastest('bare+pulse'):.1f})",
                 f"{k / p:.3f}× ({fastest('kwel') / fastest('bare+pulse'):.3f}×)",
                 k <= FIRST_FRAME_RATIO * p, info=True)
        k, b, p = median("kwel", 3), median("bare", 3), median("bare+pulse", 3)
        self.row("CPU time used until the first frame (to tell the costs apart; quartiles)",
                 f"{k:.1f} ms ({spread('kwel', 3)})", f"bare Qt {b:.1f} ms ({spread('bare', 3)})",
                 f"{k / b:.3f}×", k <= FIRST_FRAME_RATIO * b, info=True)
        self.row("CPU time used until the first frame against the bare Qt program with libpulse "
                 "linked (the same runs)", f"{k:.1f} ms",
                 f"bare Qt with libpulse {p:.1f} ms ({spread('bare+pulse', 3)})", f"{k / p:.3f}×",
                 k <= FIRST_FRAME_RATIO * p, info=True)
        for i, name in ((1, "VmRSS"), (2, "PSS")):
            k, b = median("kwel", i), median("bare", i)
            self.row(f"Resident memory after start-up, {name} (median of {runs})",
                     f"{k / 1024:.1f} MB", f"bare Qt {b / 1024:.1f} MB",
                     f"{(k - b) / 1024:+.1f} MB / ≤ +3 MB", k - b <= MEMORY_MARGIN_KB)
        for i, name in ((1, "VmRSS"), (2, "PSS")):
            k, p = median("kwel", i), median("bare+pulse", i)
            self.row(f"Resident memory after start-up, {name}, against the bare Qt program with "
                     "libpulse linked (the same runs)", f"{k / 1024:.1f} MB",
                     f"bare Qt with libpulse {p / 1024:.1f} MB", f"{(k - p) / 1024:+.1f} MB",
                     k - p <= MEMORY_MARGIN_KB, info=True)
        self.notes.append("PSS shares each library page among all processes that map it at "
                          "that moment, other programs on the machine included; VmRSS does not "
                          "depend on them.")
        programs = {os.path.basename(x) for x in (self.p.kwel, self.p.bare, self.p.bare_pulse)}
        for base, what in (("bare", "bare Qt"), ("bare+pulse", "bare Qt with libpulse")):
            extra = mapping_differences(maps["kwel"], maps[base], programs)
            self.notes.append(f"Where KWEL's extra resident memory lies against {what} (last "
                              "run, by mapping): "
                              + ", ".join(f"{name} {kb:+d} kB" for name, kb in extra) + ".")

    def wait_for_no_programs(self, timeout=10):
        """Waits until no process of KWEL or of the bare programs runs, from
        an earlier phase or start; an error when one stays."""
        binaries = {os.path.realpath(x) for x in (self.p.kwel, self.p.bare, self.p.bare_pulse)}

        def running():
            found = []
            for entry in os.listdir("/proc"):
                if entry.isdigit():
                    try:
                        exe = os.readlink(f"/proc/{entry}/exe")
                        with open(f"/proc/{entry}/stat") as f:
                            state = f.read().rsplit(")", 1)[1].split()[0]
                    except OSError:
                        continue
                    if exe in binaries and state != "Z":
                        found.append(f"{os.path.basename(exe)}[{entry}]")
            return found
        harness.wait_until(lambda: not running(), timeout, interval=0.05,
                           what="no KWEL or bare program running: " + ", ".join(running()))

    # ------------------------------------------------------------ wake-ups
    def start_plain(self, argv, cwd, name, env=None):
        log_file = open(self.s.path(name + ".log"), "wb")
        proc = self.s.popen(argv, cwd=cwd, env=env, stdout=log_file, stderr=log_file)
        log_file.close()
        return proc

    def visible(self, title, wait=False):
        """The ids of the viewable windows titled `title` (waiting for one)."""
        if wait:
            # Polled: xdotool's --sync gives up when a window that vanishes
            # meanwhile (the previous program's) is in the tree it walks.
            return [str(self.s.search_window(title, timeout=20))]
        argv = ["xdotool", "search", "--onlyvisible", "--name",
                "^" + harness._regex_escape(title) + "$"]
        return self.s.run(argv, timeout=20).stdout.split()

    @staticmethod
    def stop(proc):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(3)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    def measure_switches(self, procs, seconds):
        before = {name: Snapshot(p.pid) for name, p in procs.items()}
        time.sleep(seconds)
        result = {}
        for name, p in procs.items():
            if p.poll() is not None:
                raise harness.ServiceError(f"{name} ended while it was measured")
            after = Snapshot(p.pid)
            rate, voluntary, per_thread, gone = wakeup_rate(before[name], after)
            cpu_ms_per_s = (after.cpu - before[name].cpu) / 1e6 / (after.at - before[name].at)
            detail = ", ".join(f"{t} {r:.2f}" for t, r in sorted(per_thread.items()) if r > 0)
            log(f"  {name}: {rate:.2f}/s, voluntary {voluntary:.2f}/s ({detail}); "
                f"CPU {cpu_ms_per_s:.3f} ms/s"
                + (f"; threads ended meanwhile: {sorted(gone)}" if gone else ""))
            result[name] = (rate, cpu_ms_per_s, voluntary)
        return result

    def wakeups(self):
        seconds = 10 if self.quick else 60
        side = 10 if self.quick else 20  # the cases that only tell costs apart
        settle = 3.0
        log(f"wake-ups while counting: {seconds} s per case, {side} s for the side cases")

        # Hidden in the tray: KWEL and the bare program side by side.
        hidden_dir = make_workdir(self.s, "hidden", kwel_settings(LONG_PERIOD, True))
        # Half a second apart, so that their ticks never meet on one CPU.
        kwel = self.start_plain([self.p.kwel], hidden_dir, "kwel-hidden")
        time.sleep(0.5)
        bare = self.start_plain([self.p.bare, "--hidden"], self.s.path(), "bare-hidden")
        time.sleep(settle)
        if self.visible(TITLE) or self.visible(BARE_TITLE):
            raise harness.ServiceError("a window shows that should be hidden in the tray")
        hidden = self.measure_switches({"kwel": kwel, "bare": bare}, seconds)
        self.stop(kwel)
        self.stop(bare)
        self.idle_cpu_ms_per_s = hidden["kwel"][1]

        # Shown and active, one program at a time (only one window has the
        # focus): as started, the focus in the period box with its blinking
        # cursor; then, to tell the costs apart, with the focus moved on to a
        # check box (Tab), and that again with Qt's MIT-SHM image transfer off.
        shown_dir = make_workdir(self.s, "shown", kwel_settings(LONG_PERIOD, False))
        cases = (("edit", {}, False), ("tab", {}, True),
                 ("tab-noshm", {"QT_XCB_NO_MITSHM": "1"}, True))
        shown = {}
        for who, argv, cwd, title in (("kwel", [self.p.kwel], shown_dir, TITLE),
                                      ("bare", [self.p.bare], self.s.path(), BARE_TITLE)):
            for case, env, tab in cases:
                span = seconds if (who, case) == ("kwel", "edit") else side
                proc = self.start_plain(argv, cwd, f"{who}-{case}", env=env)
                self.s.focus(self.visible(title, wait=True)[0])
                if tab:
                    self.s.key("Tab")
                time.sleep(settle)
                log(f"  shown, {case}:")
                shown[case, who] = self.measure_switches({who: proc}, span)[who]
                self.stop(proc)

        def rate(r):
            return f"{r[0]:.2f}/s (voluntary {r[2]:.2f})"

        k, b = hidden["kwel"], hidden["bare"]
        self.row(f"Wake-ups while counting, window hidden in the tray ({seconds} s)",
                 rate(k), "bare Qt " + rate(b), f"≤ {WAKEUPS_PER_S}/s", k[0] <= WAKEUPS_PER_S)
        k, b = shown["edit", "kwel"], shown["edit", "bare"]
        self.row(f"Wake-ups while counting, window shown and active, focus in the period box "
                 f"as at start ({seconds} s)", rate(k), "bare Qt " + rate(b),
                 f"≤ {WAKEUPS_PER_S}/s", k[0] <= WAKEUPS_PER_S)
        for case, what in (("tab", "focus on a check box (no text cursor)"),
                           ("tab-noshm", "focus on a check box, QT_XCB_NO_MITSHM=1")):
            k, b = shown[case, "kwel"], shown[case, "bare"]
            self.row(f"Wake-ups, shown, {what} ({side} s; to tell the costs apart)",
                     rate(k), "bare Qt " + rate(b), f"≤ {WAKEUPS_PER_S}/s",
                     k[0] <= WAKEUPS_PER_S, info=True)

    # ---------------------------------------------------------------- tones
    def run_tones(self, name, timer, extra="", argv=None):
        """Runs KWEL (or `argv`) hidden in the tray with period `timer` while the
        sink is recorded: (recorder, live tones, process); the caller stops them."""
        if argv is None:
            workdir = make_workdir(self.s, name, kwel_settings(timer, True), extra)
            argv = [self.p.kwel]
        else:
            workdir = self.s.path(name)
            os.makedirs(workdir, exist_ok=True)
        rec = self.s.record(name + ".wav").start()
        live = LiveTones(rec.path)
        proc = self.start_plain(argv, workdir, name)
        return rec, live, proc

    def paplay_tones(self, count):
        """CPU ms of each of `count` runs of paplay playing KWEL's tone from a
        wav file: the whole process, all its threads, from wait4 (the same
        scheduler account as the process CPU-time clock read for KWEL)."""
        wav = self.s.path("paplay-tone.wav")
        if not os.path.exists(wav):
            subprocess.run(["sox", "-n", "-r", str(harness.RATE), "-c", "1", "-b", "32", "-e",
                            "signed", wav, "synth", "0.5", "sine", "440"], check=True)
        result = []
        for _ in range(count + 1):  # the first warms the page cache
            proc = self.s.popen(["paplay", wav], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            if proc.returncode != 0:
                raise harness.ServiceError(f"paplay ended with {proc.returncode}")
            result.append((usage.ru_utime + usage.ru_stime) * 1000.0)
            time.sleep(0.5)
        return result[1:]

    def cpu_per_tone(self):
        tones = 9 if self.quick else 30
        log(f"CPU per tone: {tones} tones with period 1 of KWEL and of the bare program with "
            f"libpulse, paplay {tones} times around them")
        paplay = self.paplay_tones(tones // 2)
        rounds, _, kwel_rss = self.tone_rounds("cpu", "", tones)
        bare, _, bare_rss = self.tone_rounds("cpu-bare-pulse", "", tones,
                                             argv=[self.p.bare_pulse, "--hidden", "--period=1"])
        paplay += self.paplay_tones(tones - tones // 2)
        for who, values in (("KWEL", rounds), ("bare Qt with libpulse", bare),
                            ("paplay", paplay)):
            log(f"  {who}: CPU per tone " + ", ".join(f"{r:.2f}" for r in values) + " ms")
        per_tone, paplay_ms, bare_ms = (statistics.median(v) for v in (rounds, paplay, bare))
        ticks_ms = self.idle_cpu_ms_per_s * 2
        share = per_tone / paplay_ms
        self.notes.append(
            f"CPU per tone is all KWEL does in a round of 2 s, its two ticks included; "
            f"without the {ticks_ms:.2f} ms two ticks cost anyway (rate from the hidden "
            f"wake-up run) it is {per_tone - ticks_ms:.2f} ms. paplay was run {len(paplay)} "
            f"times in the same phase, half before KWEL's rounds and half after the bare "
            f"program's; the bare program with libpulse does KWEL's round (two ticks, one tone "
            f"on a connection it keeps). Spread: the quartiles of the rounds.")
        self.row(f"CPU time per tone (median of {tones} rounds of 2 s with period 1, hidden in "
                 "the tray; quartiles)", f"{per_tone:.2f} ms ({quartiles(rounds)})",
                 f"paplay {paplay_ms:.2f} ms ({quartiles(paplay)}), median of {len(paplay)}",
                 f"{share:.3f} / ≤ {CPU_SHARE}", share <= CPU_SHARE)
        self.row("CPU time per tone against the bare Qt program with libpulse playing the same "
                 "tone with period 1 (the same rounds; to tell the costs apart)",
                 f"{per_tone:.2f} ms", f"bare Qt with libpulse {bare_ms:.2f} ms "
                 f"({quartiles(bare)})", f"{per_tone / bare_ms:.3f}×", True, info=True)
        self.row("Resident memory while playing tones, VmRSS after the last round's tone "
                 "(the same runs, the same phase of the round)", f"{kwel_rss / 1024:.1f} MB",
                 f"bare Qt with libpulse {bare_rss / 1024:.1f} MB",
                 f"{(kwel_rss - bare_rss) / 1024:+.1f} MB", True, info=True)

    def tone_rounds(self, name, extra, tones, argv=None):
        """Snapshots of KWEL (or `argv`) hidden in the tray with period 1, one
        after each tone has ended and before the next tick: each round between
        two holds one tone and two ticks. Returns (CPU ms, wake-ups) of each
        round and VmRSS in kB at the last snapshot."""
        rec, live, proc = self.run_tones(name, 1, extra, argv)
        snapshots = []
        try:
            for k in range(2, tones + 3):
                _, seen = live.wait_for(k, 15)
                time.sleep(max(0.0, seen + 0.7 - time.monotonic()))
                snapshots.append(Snapshot(proc.pid))
            rss = memory_kb(proc.pid)[0]
            if len(live.poll()) != tones + 2:
                raise harness.ServiceError(f"{len(live.onsets) - 2} tones instead of {tones}")
        finally:
            self.stop(proc)
            rec.stop()
            live.close()

        def switches(snapshot):
            return sum(v + i for _, v, i in snapshot.switches.values())
        return ([(b.cpu - a.cpu) / 1e6 for a, b in zip(snapshots, snapshots[1:])],
                [switches(b) - switches(a) for a, b in zip(snapshots, snapshots[1:])], rss)

    def only_after_silence(self):
        seconds = 10 if self.quick else 60
        tones = 5 if self.quick else 20
        log(f"OnlyAfterSilence on and off: {seconds} s counting side by side, "
            f"then {tones} rounds of a tone each")
        # Counting without tones, side by side, nobody playing.
        on_dir = make_workdir(self.s, "silence-on", kwel_settings(LONG_PERIOD, True), SILENCE_ON)
        off_dir = make_workdir(self.s, "silence-off", kwel_settings(LONG_PERIOD, True))
        on = self.start_plain([self.p.kwel], on_dir, "kwel-silence-on")
        time.sleep(0.5)
        off = self.start_plain([self.p.kwel], off_dir, "kwel-silence-off")
        time.sleep(3.0)
        if self.visible(TITLE):
            raise harness.ServiceError("a window shows that should be hidden in the tray")
        counted = self.measure_switches({"on": on, "off": off}, seconds)
        self.stop(on)
        self.stop(off)
        (k, kcpu, kvol), (b, bcpu, bvol) = counted["on"], counted["off"]
        self.row(f"OnlyAfterSilence on, wake-ups while counting hidden in the tray, nobody "
                 f"playing ({seconds} s)", f"{k:.2f}/s (voluntary {kvol:.2f})",
                 f"off {b:.2f}/s (voluntary {bvol:.2f})",
                 f"{k - b:+.2f}/s / ≤ +{SILENCE_WAKEUPS_MARGIN}/s",
                 k - b <= SILENCE_WAKEUPS_MARGIN)
        self.row("OnlyAfterSilence on, CPU time while counting (the same run)",
                 f"{kcpu * 1000:.1f} µs/s", f"off {bcpu * 1000:.1f} µs/s",
                 f"{kcpu - bcpu:+.3f} ms/s", True, info=True)

        # The same while another program plays throughout: the watcher reads
        # that stream's level.
        player = self.s.popen([harness.tool("pulse_stream"), "300", "0.1"],
                              stdin=subprocess.PIPE)
        try:
            if player.stdout.readline().strip() != "ready":
                raise harness.ServiceError("pulse_stream did not start")
            on = self.start_plain([self.p.kwel], on_dir, "kwel-silence-on-playing")
            time.sleep(0.5)
            off = self.start_plain([self.p.kwel], off_dir, "kwel-silence-off-playing")
            time.sleep(3.0)
            counted = self.measure_switches({"on": on, "off": off}, seconds)
            self.stop(on)
            self.stop(off)
        finally:
            if player.poll() is None:
                player.kill()
            player.communicate()
        (k, kcpu, kvol), (b, bcpu, bvol) = counted["on"], counted["off"]
        self.row(f"OnlyAfterSilence on, wake-ups while counting hidden in the tray, another "
                 f"program playing at -20 dBFS ({seconds} s)",
                 f"{k:.2f}/s (voluntary {kvol:.2f})", f"off {b:.2f}/s (voluntary {bvol:.2f})",
                 f"{k - b:+.2f}/s / ≤ +{SILENCE_PLAYING_MARGIN}/s",
                 k - b <= SILENCE_PLAYING_MARGIN)
        self.row("OnlyAfterSilence on, CPU time while counting, another program playing "
                 "(the same run)", f"{kcpu * 1000:.1f} µs/s", f"off {bcpu * 1000:.1f} µs/s",
                 f"{kcpu - bcpu:+.3f} ms/s", True, info=True)
        self.notes.append(
            "OnlyAfterSilence on, another program playing: while a stream of another program "
            "plays on the tones' sink, the watcher reads its level from a peak-detecting "
            "record stream on that one stream: two peaks a second, each sent by the server as "
            "it comes, so two wake-ups a second of the sound library's thread.")

        # A tone a round, one program at a time: each would hear the other's tones.
        results = {}
        for case, extra in (("on", SILENCE_ON), ("off", "")):
            cpu, switches, _ = self.tone_rounds("silence-rounds-" + case, extra, tones)
            log(f"  {case}: CPU per round " + ", ".join(f"{r:.2f}" for r in cpu)
                + " ms; wake-ups per round " + ", ".join(map(str, switches)))
            results[case] = (statistics.median(cpu), statistics.median(switches))
        (kcpu, kwake), (bcpu, bwake) = results["on"], results["off"]
        self.row(f"OnlyAfterSilence on, CPU time per round of a tone (median of {tones} rounds "
                 f"of 2 s with period 1, hidden in the tray)", f"{kcpu:.2f} ms",
                 f"off {bcpu:.2f} ms", f"{kcpu / bcpu:.3f}× / ≤ {SILENCE_ROUND_RATIO}×",
                 kcpu <= bcpu * SILENCE_ROUND_RATIO)
        self.notes.append(
            "OnlyAfterSilence on: the watcher runs on the sound library's thread of the tones' "
            "connection, which sleeps while nothing changes; the server's notices of a tone's "
            "own stream (new, gone; on PipeWire also changed) come while that thread is awake "
            "for the tone, and the stream is known as KWEL's without asking the server; the "
            "server is asked once per tone where its stream plays (on PipeWire until it tells).")
        self.row("OnlyAfterSilence on, wake-ups per round of a tone (the same runs)",
                 f"{kwake:.0f}", f"off {bwake:.0f}",
                 f"{kwake / bwake:.3f}× / ≤ {SILENCE_ROUND_RATIO}×",
                 kwake <= bwake * SILENCE_ROUND_RATIO)

    def period(self):
        rounds = 4 if self.quick else 10
        timer = 2
        expected = (timer + 1) * 1000.0
        log(f"tone period: {rounds} rounds with period {timer}")
        rec, live, proc = self.run_tones("period", timer)
        try:
            live.wait_for(rounds + 1, (timer + 1) * (rounds + 2) + 10)
            time.sleep(0.8)  # the last tone to its end
        finally:
            self.stop(proc)
            rec.stop()
            live.close()
        tones = audio.find_tones(audio.read_wav(rec.path))
        gaps = audio.onset_gaps_ms(tones)[:rounds]
        if len(gaps) < rounds:
            raise harness.ServiceError("too few tones recorded: " + audio.describe(tones))
        log("  gaps: " + ", ".join(f"{g:.1f}" for g in gaps) + " ms")
        # The period is the mean of the rounds, which one late tone cannot
        # hide or fake; the farthest single round is shown beside it.
        mean = statistics.mean(gaps)
        worst = max(gaps, key=lambda g: abs(g - expected))
        self.row(f"Tone period from the recording, mean of {rounds} rounds with period {timer}",
                 f"{mean:.1f} ms", f"expected {expected:.0f} ms",
                 f"{mean - expected:+.1f} ms / ±{PERIOD_TOLERANCE_MS:.0f} ms",
                 abs(mean - expected) <= PERIOD_TOLERANCE_MS)
        self.row("Tone period, the farthest single round (how steady)", f"{worst:.1f} ms",
                 f"expected {expected:.0f} ms",
                 f"{worst - expected:+.1f} ms / ±{PERIOD_TOLERANCE_MS:.0f} ms",
                 abs(worst - expected) <= PERIOD_TOLERANCE_MS, info=True)

    # ------------------------------------------------------ settings file
    def settings_file(self):
        log("bench_settings: load and save of large settings files of blank lines")
        work = self.s.path("settings-bench")
        os.makedirs(work, exist_ok=True)
        original = os.path.join(work, "blank.ini")
        path = os.path.join(work, "settings.ini")

        def run(mode):
            shutil.copy(original, path)
            out = self.s.run([self.p.bench_settings, mode, path], timeout=300)
            if out.returncode != 0:
                raise harness.ServiceError(f"bench_settings {mode} failed: {out.stderr[-500:]}")
            return json.loads(out.stdout)

        for mb in ((20,) if self.quick else (20, 40)):
            with open(original, "wb") as f:
                f.write(b"\n" * (mb << 20))
            size_kb = mb * 1024
            r = {mode: min((run(mode) for _ in range(1 if self.quick else 3)),
                           key=lambda x: x["ms"])
                 for mode in ("read", "load", "replace", "save")}
            for mode, base in (("load", "read"), ("save", "replace")):
                ratio = r[mode]["ms"] / r[base]["ms"]
                what = "reading it once" if base == "read" else "replacing it five times"
                self.row(f"{mode.capitalize()} of a {mb} MB settings file of blank lines, time "
                         "(fastest of the runs)", f"{r[mode]['ms']:.0f} ms",
                         f"{what} {r[base]['ms']:.0f} ms",
                         f"{ratio:.1f}× / ≤ {SETTINGS_TIME_RATIO:.0f}×", ratio <= SETTINGS_TIME_RATIO)
                share = r[mode]["peak_kb"] / size_kb
                self.row(f"{mode.capitalize()} of a {mb} MB settings file of blank lines, resident "
                         "memory above the start", f"{r[mode]['peak_kb'] / 1024:.1f} MB",
                         f"the file {mb} MB", f"{share:.2f}× / ≤ {SETTINGS_MEMORY_RATIO}×",
                         share <= SETTINGS_MEMORY_RATIO)
        shutil.rmtree(work, ignore_errors=True)

    def attempt(self, name, step):
        try:
            step()
        except (harness.ServiceError, subprocess.SubprocessError, OSError, KeyError,
                IndexError) as e:
            log(f"{name}: not measured: {e}")
            self.failed.append(name)
            self.rows.append((name, "not measured", "—", str(e).splitlines()[0][:80], False, False))


def quartiles(values):
    """The first and third quartiles, as "q1–q3"."""
    if len(values) < 2:
        return "—"
    q = statistics.quantiles(values, n=4)
    return f"{q[0]:.2f}–{q[2]:.2f}"


def verdict(ok, info=False):
    if info:
        return "(pass)" if ok else "(fail)"
    return "pass" if ok else "**FAIL**"


def table(rows):
    lines = ["| figure | KWEL | baseline | ratio / goal | result |",
             "|---|---|---|---|---|"]
    for figure, kwel, baseline, goal, ok, info in rows:
        lines.append(f"| {figure} | {kwel} | {baseline} | {goal} | {verdict(ok, info)} |")
    return "\n".join(lines)


def describe_machine(load_before):
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    commit = subprocess.run(["git", "-C", REPO, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip() or "unknown"
    return (f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, commit {commit}, "
            f"{cpu} ({os.cpu_count()} CPUs), Linux {platform.release()}, load average "
            f"{load_before:.1f} before the run and {os.getloadavg()[0]:.1f} after it")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true", help="shortened runs of everything")
    parser.add_argument("--play-only", action="store_true",
                        help="only the tone's rows, on both sound servers; the table is "
                             "printed, not written")
    parser.add_argument("--bus-only", action="store_true",
                        help="only the rows of large calls on the session bus; the table is "
                             "printed, not written")
    parser.add_argument("--results", default=os.path.join(HERE, "RESULTS.md"),
                        help="where the table is written (default bench/RESULTS.md)")
    args = parser.parse_args()

    programs = Programs()
    started = time.monotonic()
    load_before = os.getloadavg()[0]
    if args.bus_only:
        bench = Bench(None, programs, args.quick)
        bench.attempt("large calls to the tray menu", bench.large_menu_calls_on_sni)
        print(table(bench.rows))
        return 2 if bench.failed else 0 if all(r[4] or r[5] for r in bench.rows) else 1
    with harness.Session(bus=True, pulse=True, wm=True, tray=True) as session:
        bench = Bench(session, programs, args.quick)
        bench.attempt("bench_tone", bench.tone)
        bench.attempt("longest block on PulseAudio",
                      lambda: bench.longest_block(session, "PulseAudio"))
        if not args.play_only:
            bench.attempt("start-up and memory", bench.startup)
            bench.attempt("wake-ups", bench.wakeups)
            if hasattr(bench, "idle_cpu_ms_per_s"):
                bench.attempt("CPU per tone", bench.cpu_per_tone)
            bench.attempt("tone period", bench.period)
            bench.attempt("OnlyAfterSilence", bench.only_after_silence)
            bench.attempt("settings file", bench.settings_file)
    bench.attempt("a sink at its own latency", bench.own_latency_sink)
    bench.attempt("PlayTone on PipeWire", bench.tone_on_pipewire)
    bench.attempt("longest block on PipeWire", bench.longest_block_on_pipewire)
    if not args.play_only:
        bench.attempt("large calls to the tray menu", bench.large_menu_calls_on_sni)

    text = (f"# KWEL benchmarks\n\n{describe_machine(load_before)}; "
            f"{'partial' if args.play_only else 'quick' if args.quick else 'full'} run of "
            f"{time.monotonic() - started:.0f} s (`scripts/bench.sh"
            f"{' --play-only' if args.play_only else ''}{' --quick' if args.quick else ''}`).\n\n"
            + table(bench.rows) + "\n")
    if bench.notes:
        text += "\n" + "\n".join("- " + n for n in bench.notes) + "\n"
    print(text)
    if not args.play_only:
        with open(args.results, "w") as f:
            f.write(text)
    if bench.failed:
        return 2
    return 0 if all(r[4] or r[5] for r in bench.rows) else 1


if __name__ == "__main__":
    sys.exit(main())
