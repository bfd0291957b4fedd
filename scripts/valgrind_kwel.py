#!/usr/bin/env python3
"""The valgrind run of scripts/valgrind-kwel.sh, which checks the tools and
sets the environment: KWEL_REPO, KWEL_BUILD_DIR, KWEL_VALGRIND_LOG and
optionally KWEL_VALGRIND_ARGS."""
import os
import re
import shutil
import subprocess
import sys
import threading
import time

repo = os.environ["KWEL_REPO"]
build = os.environ["KWEL_BUILD_DIR"]
log_path = os.environ["KWEL_VALGRIND_LOG"]
sys.path.insert(0, os.path.join(repo, "tests", "e2e"))
import harness  # noqa: E402
from design import TITLE  # noqa: E402
from kwelapp import settings_text  # noqa: E402

TONES = 3
# Our code: the sources in the repository and what the build generates from
# them (moc, uic and resource files).
OUR_DIRS = tuple(os.path.join(repo, d) + os.sep
                 for d in ("app", "ui", "core", "platform", "tone", "settings", "resources")) + (
    build + os.sep,)


def log(msg):
    print(f"valgrind-kwel: {msg}", file=sys.stderr, flush=True)


class StreamCounter:
    """Counts the playback streams the sound server opens and closes."""

    def __init__(self, session):
        self.opened = self.closed = 0
        self.proc = session.popen(["pactl", "subscribe"])
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            if "on sink-input" in line:
                if "'new'" in line:
                    self.opened += 1
                elif "'remove'" in line:
                    self.closed += 1


def exit_through_file_menu(s, window):
    """File > Exit with the mouse and keys: the menu has no mnemonics."""
    s.focus(window)
    out = s.run(["xwininfo", "-id", str(window)], timeout=10).stdout
    geo = dict(l.strip().split(":", 1) for l in out.splitlines() if ":" in l)
    x = int(geo["Absolute upper-left X"])
    y = int(geo["Absolute upper-left Y"])
    # "File" is the first item of the menu bar, at the window's top left.
    s.click(x + 18, y + 10)
    time.sleep(2)
    s.key("Down", "Return")


def parse_records(text):
    """The error and leak records of a valgrind log: (headline, frames) each.
    A record is a block of lines up to the next empty one; its first line is
    the headline and its frames are those of its first stack (where the error
    happened, or where the lost block was allocated)."""
    records, block = [], []
    for line in text.splitlines() + ["==0== "]:
        m = re.match(r"==\d+== ?(.*)$", line)
        if not m:
            continue
        body = m.group(1)
        if body.strip():
            block.append(body)
            continue
        frames = []
        for b in block[1:]:
            f = re.match(r"\s+(?:at|by) 0x[0-9A-Fa-f]+: (.*)$", b)
            if not f:
                break
            frames.append(f.group(1))
        if frames:
            records.append((block[0], frames))
        block = []
    return records


# Frames that only say how memory was allocated, copied or written out:
# valgrind's own replacements and the C and C++ runtime (glibc's frames, with
# its debugging information installed, name sources by relative paths).
def is_runtime(frame):
    return ("(in /usr/libexec/valgrind/" in frame or "/libc.so" in frame or
            "/libstdc++.so" in frame or re.search(r"\((?!/)[^()]*:\d+\)$", frame) is not None)


def is_ours(frame):
    return any("(" + d in frame for d in OUR_DIRS)


def responsible(frames):
    """The first frame outside the C and C++ runtime: where the fault lies."""
    return next((f for f in frames if not is_runtime(f)), frames[0])


def main():
    # The tray host needs a helper program of the test build; without it the
    # program runs without a system tray.
    tray = os.access(os.path.join(build, "tests", "tools", "xselowner"), os.X_OK)
    if not tray:
        log("tests/tools/xselowner not built: running without a tray host")
    with harness.Session(bus=True, pulse=True, wm=True, tray=tray) as s:
        work = s.path("work")
        os.makedirs(work)
        for icon in ("KWEL.ico", "KWELwarning.ico"):
            shutil.copy(os.path.join(build, icon), os.path.join(work, icon))
        with open(os.path.join(work, "settings.ini"), "w") as f:
            f.write(settings_text(dict(Timer=1, Frequency=440, Warning=0, Minimized=0,
                                       StartSound=0)))

        streams = StreamCounter(s)
        argv = ["valgrind", "--tool=memcheck", "--leak-check=full",
                "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
                "--num-callers=40", "--track-origins=yes", "--fullpath-after=",
                "--log-file=" + log_path,
                *os.environ.get("KWEL_VALGRIND_ARGS", "").split(),
                os.path.join(build, "app", "kwel")]
        started = time.monotonic()
        app = s.popen(argv, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window = s.search_window(TITLE, timeout=180)
        log(f"window up after {time.monotonic() - started:.0f} s")
        harness.wait_until(lambda: streams.closed >= TONES or app.poll() is not None, 300,
                           interval=0.2, what=f"{TONES} tones")
        if app.poll() is not None:
            raise harness.ServiceError(f"kwel ended early with status {app.returncode}")
        log(f"{streams.closed} tones played after {time.monotonic() - started:.0f} s")
        exit_through_file_menu(s, window)
        try:
            status = app.wait(300)
        except subprocess.TimeoutExpired:
            raise harness.ServiceError("kwel did not end after File > Exit") from None
        log(f"ended with status {status} after {time.monotonic() - started:.0f} s")

    with open(log_path, errors="replace") as f:
        text = f.read()
    for line in text.splitlines():
        if re.search(r"(definitely|indirectly|possibly) lost:|still reachable:|ERROR SUMMARY", line):
            print(line.split("== ", 1)[-1])

    found = 0
    for headline, frames in parse_records(text):
        kind = "leak" if "lost in loss record" in headline else "error"
        culprit = responsible(frames)
        mine = is_ours(culprit)
        first_ours = next((f for f in frames if is_ours(f)), None)
        where = "in our code" if mine else "inside system libraries"
        print(f"\n{kind} {where}: {headline}")
        print(f"    at {culprit}")
        if first_ours and first_ours != culprit:
            print(f"    reached from {first_ours}")
        found += mine
    print(f"\nfull log: {log_path}")
    if found:
        print(f"valgrind-kwel: {found} record(s) in our code")
        return 1
    print("valgrind-kwel: nothing definitely lost and no memory error in our code")
    return 0


sys.exit(main())
