"""Driving the real KWEL binary in a harness Session.

    with Session(pulse=True, wm=True, tray=True) as s:
        app = Kwel(s, settings=dict(Timer=3, Frequency=440))
        app.start()
        app.click_control("ButtonTestSoundNew")

The working directory is a fresh folder of the session holding the two icon
files (those the build made) and, when given, a settings.ini.
"""

import os
import shutil
import subprocess
import time

import harness

# The window as designed (ui/uFormKWEL.ui).
from design import CLIENT_HEIGHT, CLIENT_WIDTH, CONTROLS, TITLE  # noqa: F401

# The title of the close question (the platform's confirmation box).
CONFIRM_TITLE = "Bestätigen"



def _shipped_settings():
    """The keys of the shipped settings file, in its order, with their values
    (resources/settings.ini, which the core's tests check against the
    program's table of settings)."""
    path = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))), "resources", "settings.ini")
    values = {}
    with open(path) as f:
        for line in f:
            key, sep, value = line.strip().partition("=")
            if sep:
                values[key] = value
    return values


# What a save writes and the shipped file holds, in that order.
SHIPPED = _shipped_settings()
SETTINGS_ORDER = tuple(SHIPPED)


def shipped_with(**values):
    """The shipped settings with some keys set otherwise: shipped_with(Timer=3)."""
    return dict(SHIPPED, **values)


def kwel_binary():
    path = os.path.join(harness.build_dir(), "app", "kwel")
    if not os.access(path, os.X_OK):
        raise harness.ServiceError(f"{path} is missing: build first")
    return path


def settings_text(values, newline="\n"):
    lines = ["[Settings]"] + [f"{k}={values[k]}" for k in SETTINGS_ORDER if k in values]
    return newline.join(lines) + newline


class Kwel:
    def __init__(self, session, settings=None, icons=True, workdir="work"):
        self.session = session
        self.dir = session.path(workdir)
        os.makedirs(self.dir, exist_ok=True)
        self.proc = None
        self.window = None
        if icons:
            for name in ("KWEL.ico", "KWELwarning.ico"):
                shutil.copy(os.path.join(harness.build_dir(), name), os.path.join(self.dir, name))
        if settings is not None:
            self.write_settings(settings)

    # ------------------------------------------------------------ files
    def file(self, name):
        return os.path.join(self.dir, name)

    def write_settings(self, values):
        text = values if isinstance(values, str) else settings_text(values)
        with open(self.file("settings.ini"), "w", newline="") as f:
            f.write(text)

    def read_settings(self):
        with open(self.file("settings.ini"), newline="") as f:
            return f.read()

    # ------------------------------------------------------------ process
    def start(self, wait_window=True, env=None):
        # Output goes to files: a pipe nobody reads would stall the program
        # once it filled up.
        base = self.dir.rstrip("/") + "-output"
        self.out_path, self.err_path = base + ".out", base + ".err"
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.started_at = time.monotonic()
            self.proc = self.session.popen([kwel_binary()], cwd=self.dir, env=env,
                                           stdout=out, stderr=err)
        if wait_window:
            self.window = self.search_window(TITLE)
        return self

    def alive(self):
        return self.proc.poll() is None

    def kill(self):
        """Ends the program at once and waits until it has gone, windows and all
        (and closes the pipes it was started with, if any)."""
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.communicate(timeout=10)

    def wait_exit(self, timeout=10):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"kwel still runs after {timeout} s") from None

    def output(self):
        """What the program wrote to its standard output and error, once it ended."""
        self.proc.wait(10)
        with open(self.out_path, errors="replace") as out, open(self.err_path, errors="replace") as err:
            return out.read(), err.read()

    # ------------------------------------------------------------ window
    def geometry(self):
        """(x, y, width, height) of the window on the screen, without its frame."""
        out = self.session.run(["xwininfo", "-id", str(self.window)], timeout=10).stdout
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def client_origin(self):
        """Screen position of the client area: below the menu bar."""
        x, y, w, h = self.geometry()
        return x, y + (h - CLIENT_HEIGHT)

    def click_control(self, name):
        left, top, width, height = CONTROLS[name]
        x, y = self.client_origin()
        self.session.click(x + left + width // 2, y + top + height // 2)

    def set_text(self, name, text):
        """Replaces the text of an edit box as a user would: click, select all, type."""
        self.click_control(name)
        self.session.key("ctrl+a")
        if text:
            self.session.type_text(str(text))
        else:
            self.session.key("BackSpace")

    def search_window(self, name, **kw):
        """Waits for a window of this program named exactly `name` (see Session.search_window)."""
        return self.session.search_window(name, pid=self.proc.pid, **kw)

    def visible_windows(self, name):
        """This program's shown windows named exactly `name`."""
        return self.session.find_windows(name, pid=self.proc.pid)

    def window_state(self):
        """The window manager's view: the _NET_WM_STATE atoms and the mapped state."""
        prop = self.session.run(["xprop", "-id", str(self.window), "_NET_WM_STATE", "WM_STATE"],
                                timeout=10).stdout
        return prop

    def is_mapped(self):
        out = self.session.run(["xwininfo", "-id", str(self.window)], timeout=10).stdout
        return "IsViewable" in out

    def close_window(self):
        """Asks the window to close, as its close button does."""
        self.session.focus(self.window)
        self.session.key("alt+F4")
