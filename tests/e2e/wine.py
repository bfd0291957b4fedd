"""KWEL.exe under Wine in a harness Session.

    with Session(pulse=True, wm=True, tray=True) as s:
        wine = Wine(s)                       # a private prefix, its server running
        app = KwelExe(s, wine, settings=dict(Timer=3, Frequency=440))
        app.start()
        app.control("LabelTimer")["text"]

The prefix is copied from KWEL_WINE_TEMPLATE when that names a ready prefix
(tests/wine/wine-run.sh --init makes one), else made afresh (10-20 s). Its
wine server runs as a service of the session and ends with it: `wineserver -k`
ends every Wine process of the prefix (services.exe, explorer.exe and the
rest, which would outlive a server that is merely terminated), and the
session waits for the server to be gone before the prefix is removed. Wine's
sound goes through its ALSA driver, to the session's sound server.

Environment: KWEL_WIN_BUILD_DIR (the Windows build tree, default build-win).
"""

import contextlib
import json
import os
import shutil
import subprocess
import tempfile
import time

import harness
import kwelapp

WIN_BUILD = os.environ.get("KWEL_WIN_BUILD_DIR") or os.path.join(harness.REPO, "build-win")
WINE_RUN = os.path.join(harness.REPO, "tests", "wine", "wine-run.sh")

TITLE = kwelapp.TITLE
WINDOW_CLASS = "TForm1"


def win_file(*parts):
    path = os.path.join(WIN_BUILD, *parts)
    if not os.path.exists(path):
        raise harness.ServiceError(f"{path} is missing: build the Windows tree first")
    return path


def kwel_exe():
    return win_file("win32", "KWEL.exe")


class WineServer(harness.Service):
    """The prefix's wine server, kept running between programs (`wineserver -p`).

    Stopping it ends every process of the prefix and waits for the server."""

    def __init__(self, service, env):
        super().__init__(service.name, service.proc, service.log)
        self.env = env

    def _wineserver(self, flag):
        with contextlib.suppress(subprocess.TimeoutExpired, OSError):
            subprocess.run(["wineserver", flag], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)

    def stop(self, grace=3.0):
        if self.alive():
            self._wineserver("-k")
            with contextlib.suppress(subprocess.TimeoutExpired):
                self.proc.wait(10)
        super().stop(grace)
        # A server the prefix started by itself, if this one was not there.
        self._wineserver("-k")
        self._wineserver("-w")


class Wine:
    def __init__(self, session):
        self.session = session
        self.prefix = session.path("wineprefix")
        template = os.environ.get("KWEL_WINE_TEMPLATE")
        if template and os.path.isdir(template):
            out = subprocess.run([WINE_RUN, "--clone", template, self.prefix],
                                 capture_output=True, text=True)
        else:
            out = subprocess.run([WINE_RUN, "--init", self.prefix], capture_output=True,
                                 text=True, env=self._env())
        if out.returncode != 0:
            raise harness.ServiceError("no Wine prefix: " + out.stderr)
        self.env = self._env()
        if session.want_pulse:
            # Wine's ALSA driver plays through ALSA's "default", made the
            # session's sound server here whatever the machine's ALSA set-up is.
            config = session.path("asound-wine.conf")
            with open(config, "w") as f:
                f.write("</usr/share/alsa/alsa.conf>\n"
                        "pcm.!default { type pulse }\nctl.!default { type pulse }\n")
            self.env["ALSA_CONFIG_PATH"] = config
        session.env.update(self.env)
        # The server of this prefix, kept running between programs.
        spawned = session._spawn("wineserver", ["wineserver", "-f", "-p"])
        self.server = WineServer(spawned, dict(session.env))
        session.services[session.services.index(spawned)] = self.server
        harness.wait_until(lambda: self.run_tool("windows", timeout=30).returncode == 0, 30,
                           interval=0.2, what="Wine")

    def _env(self):
        # TMPDIR: where the wine server keeps its socket, gone with the session.
        return {"WINEPREFIX": self.prefix, "WINEDEBUG": "-all",
                "WINEDLLOVERRIDES": "mscoree,mshtml=", "TMPDIR": self.session.dir}

    def popen(self, exe, args=(), cwd=None, stdout=None):
        log = open(self.session.path(os.path.basename(exe) + ".log"), "ab")
        proc = self.session.popen(["wine", exe, *args], cwd=cwd, stdout=stdout or log,
                                  stderr=log, start_new_session=True)
        log.close()
        return proc

    def run_tool(self, *args, timeout=60):
        """Runs the window reader; a CompletedProcess with its output as text.

        Its output goes through a file: the Wine services a first program
        starts inherit its standard output and would hold a pipe open."""
        with tempfile.TemporaryFile(dir=self.session.dir) as out:
            proc = subprocess.run(["wine", win_file("tests", "win32", "winprobe.exe"),
                                   *map(str, args)], stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.DEVNULL, env=self.session.env,
                                  timeout=timeout)
            out.seek(0)
            proc.stdout = out.read().decode("utf-8", "replace")
        return proc

    def watch(self, hwnd, seconds):
        """Starts watching how long the window's thread goes without answering
        (winprobe watch) and returns once the watch runs; .result() waits for
        its end."""
        return WindowWatch(self, hwnd, seconds)

    def windows(self):
        """Every top-level window of the prefix, each a dict with its "controls"."""
        out = self.run_tool("windows")
        result = []
        for line in out.stdout.splitlines():
            if not line.strip():
                continue
            item = json.loads(line)
            if "window" in item:
                item["controls"] = []
                result.append(item)
            elif result:
                result[-1]["controls"].append(item)
        return result

    def find(self, predicate, timeout=20, what="a window"):
        def look():
            return next((w for w in self.windows() if predicate(w)), None)
        return harness.wait_until(look, timeout, interval=0.2, what=what)


class WindowWatch:
    """winprobe's watch of a window's thread, running in the background."""

    def __init__(self, wine, hwnd, seconds):
        self.seconds = seconds
        self.path = wine.session.path(f"watch-{hwnd}-{time.monotonic_ns()}.txt")
        with open(self.path, "wb") as out:
            self.proc = wine.popen(win_file("tests", "win32", "winprobe.exe"),
                                   ["watch", str(hwnd), str(seconds)], stdout=out)
        harness.wait_until(lambda: self.lines() or self.proc.poll() is not None, 30,
                           interval=0.05, what="the watch to start")

    def lines(self):
        with open(self.path, encoding="utf-8", errors="replace") as f:
            return [json.loads(line) for line in f if line.strip().endswith("}")]

    def result(self):
        """{"longest_ms", "at_s", "answered", "blocks": [{"block_ms", "at_s"}...]}"""
        self.proc.wait(self.seconds + 60)
        lines = self.lines()
        summary = next((l for l in lines if "longest_ms" in l), None)
        if summary is None:
            raise harness.ServiceError(f"the watch ended without a result: {lines}")
        return dict(summary, blocks=[l for l in lines if "block_ms" in l])


class KwelExe:
    """KWEL.exe in a working directory of the session holding the icon files."""

    def __init__(self, session, wine, settings=None, icons=True, workdir="work"):
        self.session, self.wine = session, wine
        self.dir = session.path(workdir)
        os.makedirs(self.dir, exist_ok=True)
        self.proc = None
        self.hwnd = None
        if icons:
            for name in ("KWEL.ico", "KWELwarning.ico"):
                shutil.copy(win_file(name), os.path.join(self.dir, name))
        if settings is not None:
            self.write_settings(settings)

    def file(self, name):
        return os.path.join(self.dir, name)

    def write_settings(self, values, newline="\r\n"):
        text = values if isinstance(values, str) else kwelapp.settings_text(values, newline)
        with open(self.file("settings.ini"), "w", newline="") as f:
            f.write(text)

    def read_settings(self):
        with open(self.file("settings.ini"), "rb") as f:
            return f.read()

    def start(self, wait_window=True, exe=None):
        self.proc = self.wine.popen(exe or kwel_exe(), cwd=self.dir)
        if wait_window:
            self.main_window()
        return self

    def main_window(self, visible=True, timeout=20):
        w = self.wine.find(lambda w: w["class"] == WINDOW_CLASS and
                           (w["visible"] or not visible), timeout, what="KWEL's window")
        self.hwnd = w["window"]
        return w

    def window(self):
        """KWEL's main window now, or None."""
        return next((w for w in self.wine.windows() if w["class"] == WINDOW_CLASS), None)

    def controls(self):
        w = self.window()
        return {c["control"]: c for c in w["controls"] if c["control"]} if w else {}

    def control(self, name):
        return self.controls().get(name)

    def read_text(self, name, timeout=5):
        """A control's text, reading again while the window is busy (a tone)."""
        def read():
            c = self.control(name)
            return c if c and c["text"] is not None else None
        return harness.wait_until(read, timeout, interval=0.05, what=f"the text of {name}")["text"]

    def x_window(self, timeout=10):
        return self.session.search_window(TITLE, timeout=timeout)

    def click_control(self, name):
        """A real left click in the middle of the control."""
        w = self.window()
        c = next(c for c in w["controls"] if c["control"] == name)
        x, y, width, height = c["rect"]
        ox, oy = w["client"][0], w["client"][1]
        self.session.click(ox + x + width // 2, oy + y + height // 2)

    def set_edit(self, name, text):
        """Replaces an edit box's text by typing, as a user does."""
        self.click_control(name)
        time.sleep(0.1)
        self.session.key("End", "shift+Home", "BackSpace")
        if text:
            self.session.type_text(text)

    def boxes(self):
        """The dialog boxes shown now: dicts with "title" and "text" added."""
        result = []
        for w in self.wine.windows():
            if w["class"] == "#32770" and w["visible"]:
                texts = [c for c in w["controls"] if c["id"] == 1001]
                w["title"] = w["text"]
                w["body"] = texts[0]["text"] if texts else None
                w["buttons"] = [c["text"] for c in w["controls"]
                                if c["class"].lower() == "button"]
                result.append(w)
        return result

    def wait_box(self, timeout=10, title=None):
        def look():
            boxes = [b for b in self.boxes() if title is None or b["title"] == title]
            return boxes[0] if boxes else None
        return harness.wait_until(look, timeout, interval=0.1, what="a box")

    def answer_box(self, box, key="Return"):
        """Presses a key in the box (gives it the focus first)."""
        x, y, w, h = box["rect"]
        xid = self.session.search_window(box["title"], timeout=5)
        self.session.key(key, window=xid)

    def wait_exit(self, timeout=10):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def alive(self):
        return self.proc is not None and self.proc.poll() is None
