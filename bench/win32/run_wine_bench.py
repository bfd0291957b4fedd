"""Figures of KWEL.exe under Wine (benchmarks, not tests):

- the size of KWEL.exe and the DLLs it imports;
- the size of the setup, KWEL-<version>-setup.exe, against KWEL.exe it holds;
- start to first window: from starting `wine PROGRAM` until its window is
  viewable on the X server, KWEL.exe against the bare Win32 program of the
  same shape (bench_bare_win32.exe), median of several runs, as a ratio;
- CPU time per tone: KWEL.exe hidden in the tray with a period of 1 s (a tone
  every second tick) against the bare program playing the same tone with the
  same period (--period=1), per round of 2 s;
- resident memory of both in the same phases of those tones: while a tone
  plays and between two (Wine opens its audio stack for each tone);
- the longest block of the window's thread (winprobe's watch: the longest
  time the thread stayed away from its message loop) with a period of 1 s,
  on a sink at its own latency (one that rewinds, with no client pulling its
  latency down: Wine's device gives a tone's buffer back 0.9-2.4 s after it
  was written), and with the sound server stopped (SIGSTOP) between two
  tones and during one; the goal is the tone's 500 ms and at most 50 ms more.

Run by scripts/bench-windows.sh, which builds both trees first. Prints one
Markdown table and writes it to bench/RESULTS-windows.md as well (--results).
"""

import argparse
import datetime
import os
import platform
import re
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

import harness  # noqa: E402
import wine  # noqa: E402

RUNS = int(os.environ.get("KWEL_BENCH_RUNS", "7"))
TICKS = 1.0 / os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User and system CPU time of the process and of its waited-for children."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return sum(int(x) for x in fields[11:15]) * TICKS


def start_to_window(session, w, exe, title, workdir):
    """Seconds from starting the program until its window is viewable."""
    started = time.monotonic()
    proc = w.popen(exe, cwd=workdir)
    session.search_window(title, timeout=30)
    elapsed = time.monotonic() - started
    proc.kill()
    proc.wait(5)
    harness.wait_until(lambda: not session.find_windows(title), 10, what="the window to go")
    return elapsed


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))


def tones_while_running(session, w, program, workdir, seconds, args=()):
    """Runs the program (period 1) for `seconds` after 3 s to settle: its CPU
    time per round of 2 s, the tones it played, and its VmRSS in the same two
    phases of each tone (Wine opens its audio stack for each one): 0.2 s after
    the tone's stream appears on the server, and 0.3 s after it has gone."""
    proc = w.popen(program, args, cwd=workdir)
    time.sleep(3.0)
    c0 = cpu_seconds(proc.pid)
    started = time.monotonic()
    during, after = [], []
    playing = bool(session.sink_inputs())
    while time.monotonic() - started < seconds:
        now_playing = bool(session.sink_inputs())
        if now_playing and not playing:
            time.sleep(0.2)
            during.append(rss_kb(proc.pid))
        elif playing and not now_playing:
            time.sleep(0.3)
            after.append(rss_kb(proc.pid))
        playing = now_playing
        time.sleep(0.02)
    used = cpu_seconds(proc.pid) - c0
    elapsed = time.monotonic() - started
    proc.kill()
    proc.wait(5)
    if not during or not after:
        raise harness.ServiceError(f"{os.path.basename(program)} played no tone in {seconds} s")
    return {"cpu_per_tone_ms": used / (elapsed / 2.0) * 1000.0, "tones": len(during),
            "during": statistics.median(during), "after": statistics.median(after)}


BLOCK_GOAL_MS = 550
WATCH_S = 12


def longest_blocks(session, w):
    """Rows of the longest block of KWEL.exe's window thread."""
    session.run(["pactl", "load-module", "module-null-sink", "sink_name=late", "format=s32le",
                 f"rate={harness.RATE}", "channels=1"], timeout=10)
    session.run(["pactl", "set-default-sink", "late"], timeout=10)

    def streams():
        return session.sink_inputs()

    def watched(name, fault):
        app = wine.KwelExe(session, w, workdir=f"blocks-{name}",
                           settings=dict(Timer=1, Frequency=440, Warning=0, Minimized=0,
                                         StartSound=0)).start()
        try:
            watch = w.watch(app.hwnd, WATCH_S)
            fault()
            return watch.result()
        finally:
            os.kill(session.pulse.pid, signal.SIGCONT)
            app.proc.kill()
            app.proc.wait(5)
            harness.wait_until(lambda: app.window() is None, 10, what="KWEL's window to go")

    def healthy():
        pass

    def stopped_between():
        harness.wait_until(streams, 10, interval=0.005, what="a tone")
        harness.wait_until(lambda: not streams(), 10, interval=0.005, what="its end")
        session.freeze_pulse()
        time.sleep(8)
        session.thaw_pulse()

    def stopped_during():
        harness.wait_until(streams, 10, interval=0.005, what="a tone")
        time.sleep(0.15)
        session.freeze_pulse()
        time.sleep(8)
        session.thaw_pulse()

    rows = []
    for name, what, fault in (
            ("healthy", "a sink at its own latency", healthy),
            ("between", "the sound server stopped 8 s between two tones", stopped_between),
            ("during", "the sound server stopped 8 s during a tone", stopped_during)):
        result = watched(name, fault)
        rows.append((f"longest block of the window's thread under Wine, period 1 s, {what} "
                     f"({WATCH_S} s watched)", f"{result['longest_ms']:.0f} ms",
                     "the tone's 500 ms", f"goal ≤ {BLOCK_GOAL_MS} ms"))
    return rows


def describe_machine():
    cpu = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        cpu = next((line.split(":", 1)[1].strip() for line in f
                    if line.startswith("model name")), cpu)
    repo = os.path.join(HERE, "..", "..")
    commit = subprocess.run(["git", "-C", repo, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip() or "unknown"
    wine_version = subprocess.run(["wine", "--version"], capture_output=True,
                                  text=True).stdout.strip() or "Wine"
    return (f"{datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC, commit {commit}, "
            f"{cpu} ({os.cpu_count()} CPUs), Linux {platform.release()}, {wine_version}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--results", default=os.path.join(HERE, "..", "RESULTS-windows.md"),
                        help="where the table is written (default bench/RESULTS-windows.md)")
    args = parser.parse_args()
    exe = wine.kwel_exe()
    bare = wine.win_file("bench", "win32", "bench_bare_win32.exe")
    rows = []
    size = os.path.getsize(exe)
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], capture_output=True,
                          text=True, check=True).stdout
    dlls = sorted(l.split(":", 1)[1].strip() for l in dump.splitlines() if "DLL Name:" in l)
    rows.append(("KWEL.exe size", f"{size / 1048576:.2f} MB ({size} bytes)",
                 f"bare Win32 {os.path.getsize(bare) / 1024:.0f} kB", "goal ≤ 1.5 MB"))
    rows.append(("DLLs imported", ", ".join(dlls), "", "only Windows' own"))
    setups = sorted(n for n in os.listdir(wine.WIN_BUILD) if re.match(r"KWEL-.*-setup\.exe$", n))
    if setups:
        setup_size = os.path.getsize(os.path.join(wine.WIN_BUILD, setups[-1]))
        rows.append((f"{setups[-1]} size", f"{setup_size / 1024:.0f} kB ({setup_size} bytes)",
                     f"KWEL.exe {size / 1024:.0f} kB", f"{setup_size / size:.2f}×"))
    else:
        rows.append(("setup size", "no setup in the build (makensis missing)", "", ""))

    with harness.Session(pulse=True, wm=True, tray=True) as s:
        w = wine.Wine(s)
        app = wine.KwelExe(s, w, settings=dict(Timer=600, Frequency=40, Warning=0, Minimized=0,
                                               StartSound=0))
        # Alternate the two programs so that load on the machine hits both alike.
        kwel_times, bare_times = [], []
        start_to_window(s, w, bare, "Bare Win32", app.dir)  # warm the prefix
        for _ in range(RUNS):
            kwel_times.append(start_to_window(s, w, exe, wine.TITLE, app.dir))
            bare_times.append(start_to_window(s, w, bare, "Bare Win32", app.dir))
        k, b = statistics.median(kwel_times), statistics.median(bare_times)
        rows.append((f"start to first window under Wine (median of {RUNS})",
                     f"{k * 1000:.0f} ms", f"bare Win32 {b * 1000:.0f} ms", f"{k / b:.2f}×"))

        seconds = 20.0
        tone_app = wine.KwelExe(s, w, workdir="tones",
                                settings=dict(Timer=1, Frequency=440, Warning=0, Minimized=-1,
                                              StartSound=0))
        kwel_run = tones_while_running(s, w, exe, tone_app.dir, seconds)
        bare_run = tones_while_running(s, w, bare, tone_app.dir, seconds, ["--period=1"])
        k, b = kwel_run["cpu_per_tone_ms"], bare_run["cpu_per_tone_ms"]
        rows.append((f"CPU time per tone under Wine (a round of 2 s with period 1: one tone, two "
                     f"ticks; {seconds:.0f} s, {kwel_run['tones']} and {bare_run['tones']} tones, "
                     "hidden in the tray)", f"{k:.1f} ms",
                     f"bare Win32 playing the same tone {b:.1f} ms", f"{k / b:.2f}×"))
        for phase, what in (("during", "during a tone (0.2 s after its stream appears)"),
                            ("after", "between tones (0.3 s after a tone's stream has gone)")):
            k, b = kwel_run[phase], bare_run[phase]
            rows.append((f"VmRSS under Wine {what}, median of the tones of that run",
                         f"{k / 1024:.1f} MB", f"bare Win32 playing the same tone "
                         f"{b / 1024:.1f} MB", f"{(k - b) / 1024:+.1f} MB"))

        rows += longest_blocks(s, w)

    lines = ["| figure | KWEL.exe | baseline | ratio / goal |", "|---|---|---|---|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    text = (f"# KWEL for Windows: benchmarks under Wine\n\n{describe_machine()} "
            "(`scripts/bench-windows.sh`). The CPU time is that of the KWEL.exe process, "
            "Wine's sound driver inside it included; Wine's own server and tray processes "
            "are not counted.\n\n" + "\n".join(lines) + "\n")
    print(text)
    with open(args.results, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
