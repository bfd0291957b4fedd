"""Reading KWEL's windows from outside, over the accessibility bus.

The reading itself runs as its own program under Debian's python3 with
python3-gi and gir1.2-atspi-2.0, in the session's environment (a Session
started with a11y=True), so every reading starts with fresh bus state:

    windows = a11y.snapshot(session)          # the program's shown windows
    form = a11y.main_window(windows)
    a11y.values(form)["LabelTimer"]           # "10 s"

    with a11y.Watch(session, seconds=12) as watch:   # a reading every ~50 ms
        ...
    for t, windows in watch.snapshots: ...           # t: time.monotonic()

As a program it prints JSON, one line per reading:
{"t": <CLOCK_MONOTONIC seconds>, "windows": [<node>, ...]}, a node being
{"role", "name", "text", "states", "extents": [x, y, w, h], "children"};
"text" is the Text interface's content (edit boxes) or null.

    python3 a11y.py [--app KWEL] [--watch SECONDS] [--interval SECONDS]
"""

import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
APP = "KWEL"


def _designed(qt_class):
    """The form description's controls of that class."""
    from design import CLASSES
    return tuple(name for name, cls in CLASSES.items() if cls == qt_class)


# ------------------------------------------------------------------ reading side
def _read_tree(Atspi, obj):
    # Nothing cached from an earlier reading may stand in for the current text.
    obj.clear_cache()
    node = {"role": obj.get_role_name(), "name": obj.get_name() or "", "text": None,
            "states": sorted(s.value_nick for s in obj.get_state_set().get_states()),
            "extents": None, "children": []}
    interfaces = set(obj.get_interfaces())
    if "Text" in interfaces:
        node["text"] = Atspi.Text.get_text(obj, 0, Atspi.Text.get_character_count(obj))
    if "Component" in interfaces:
        e = Atspi.Component.get_extents(obj, Atspi.CoordType.SCREEN)
        node["extents"] = [e.x, e.y, e.width, e.height]
    for i in range(obj.get_child_count()):
        child = obj.get_child_at_index(i)
        if child is not None:
            node["children"].append(_read_tree(Atspi, child))
    return node


def _read_windows(Atspi, app_name):
    desktop = Atspi.get_desktop(0)
    windows = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_name() != app_name:
                continue
            for j in range(app.get_child_count()):
                win = app.get_child_at_index(j)
                if win is not None:
                    windows.append(_read_tree(Atspi, win))
        except Exception:  # a program that just ended, or is busy going
            continue
    return windows


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", default=APP)
    parser.add_argument("--watch", type=float, default=0.0,
                        help="keep reading for this many seconds")
    parser.add_argument("--interval", type=float, default=0.05)
    args = parser.parse_args(argv)

    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    deadline = time.monotonic() + args.watch
    while True:
        t = time.monotonic()
        try:
            windows = _read_windows(Atspi, args.app)
        except Exception as e:  # the bus itself failed: report and go on
            windows = []
            print(f"a11y: {e}", file=sys.stderr)
        print(json.dumps({"t": t, "windows": windows}), flush=True)
        if time.monotonic() >= deadline:
            return 0
        time.sleep(args.interval)


# ---------------------------------------------------------------- test side
class Node:
    def __init__(self, data):
        self.role = data["role"]
        self.name = data["name"]
        self.text = data["text"]
        self.states = set(data["states"])
        self.extents = tuple(data["extents"]) if data["extents"] else None
        self.children = [Node(c) for c in data["children"]]

    def __repr__(self):
        return f"<{self.role} {self.name!r} text={self.text!r} {self.extents}>"

    @property
    def checked(self):
        return "checked" in self.states

    @property
    def showing(self):
        return "showing" in self.states

    def walk(self):
        yield self
        for child in self.children:
            yield from child.walk()

    def find_all(self, role=None, name=None):
        return [n for n in self.walk()
                if (role is None or n.role == role) and (name is None or n.name == name)]

    def find(self, role=None, name=None):
        found = self.find_all(role, name)
        return found[0] if found else None

    def texts(self):
        """Every name and text in the tree, in order: for messages."""
        return [s for n in self.walk() for s in (n.name, n.text) if s]


def _parse(line):
    data = json.loads(line)
    return data["t"], [Node(w) for w in data["windows"]]


def snapshot(session, app=APP, timeout=20):
    """The program's top-level windows as the accessibility bus shows them now."""
    out = session.run([PYTHON, os.path.join(HERE, "a11y.py"), "--app", app], timeout=timeout)
    if out.returncode != 0:
        raise RuntimeError(f"a11y reader failed: {out.stderr.strip()}")
    return _parse(out.stdout.splitlines()[-1])[1]


def wait_for(session, pick, timeout=10, interval=0.05, what="the accessible window"):
    """Reads again and again until pick(windows) is true; returns that value."""
    deadline = time.monotonic() + timeout
    last = []
    while True:
        last = snapshot(session)
        found = pick(last)
        if found:
            return found
        if time.monotonic() >= deadline:
            shown = [(w.role, w.name, w.texts()) for w in last]
            raise AssertionError(f"timed out after {timeout} s waiting for {what}; "
                                 f"seen: {shown}")
        time.sleep(interval)


class Watch:
    """Readings taken in the background for a while; `snapshots` once stopped."""

    def __init__(self, session, seconds, interval=0.05, app=APP):
        self.session, self.seconds, self.interval, self.app = session, seconds, interval, app
        self.proc = None
        self.snapshots = []

    def start(self):
        # Into a file: a pipe nobody reads would stall the reader.
        self.path = self.session.path(f"a11y-watch-{time.monotonic_ns()}.jsonl")
        self._out = open(self.path, "w")
        self.proc = self.session.popen(
            [PYTHON, os.path.join(HERE, "a11y.py"), "--app", self.app,
             "--watch", str(self.seconds), "--interval", str(self.interval)],
            stdout=self._out, stderr=subprocess.PIPE)
        return self

    def stop(self):
        if self._out.closed:
            return self.snapshots
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            _, self.errors = self.proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            _, self.errors = self.proc.communicate()
        self._out.close()
        with open(self.path) as f:
            self.snapshots = [_parse(line) for line in f if line.startswith("{")
                              and line.endswith("\n")]
        return self.snapshots

    def changes(self, control="LabelTimer"):
        """(time, text) of the main window's control at each change of its text."""
        seen = []
        for t, windows in self.snapshots:
            form = main_window(windows)
            text = form and values(form)[control]
            if text and (not seen or seen[-1][1] != text):
                seen.append((t, text))
        return seen

    def wait(self, timeout=None):
        """Lets the watch run to its end."""
        self.proc.wait(timeout if timeout is not None else self.seconds + 20)
        return self.stop()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


# ------------------------------------------------------------- KWEL's windows
def window(windows, name, role=None):
    """The shown top-level window of that name, or None."""
    for w in windows:
        if w.name == name and w.showing and (role is None or w.role == role):
            return w
    return None


def main_window(windows):
    from kwelapp import TITLE
    return window(windows, TITLE, role="frame")


def message_box(windows, title=APP):
    """A shown message box (role alert or dialog) of that title."""
    for w in windows:
        if w.name == title and w.showing and w.role in ("alert", "dialog"):
            return w
    return None


def box_text(box):
    """The message of a box: its labels' texts, joined by line feeds."""
    return "\n".join(n.name for n in box.find_all(role="label") if n.name)


def _at(nodes, origin, spot, slack=3):
    ox, oy = origin
    best = None
    for n in nodes:
        if not n.extents:
            continue
        d = max(abs(n.extents[0] - ox - spot[0]), abs(n.extents[1] - oy - spot[1]))
        if d <= slack and (best is None or d < best[0]):
            best = (d, n)
    return best[1] if best else None


def values(form):
    """What the main window shows: label and edit-box texts by control name and
    check-box states (True when checked). Parts are found by their designed
    place in the client area."""
    from kwelapp import CONTROLS, CLIENT_HEIGHT
    client = next((n for n in form.walk() if n.role == "filler" and n.extents
                   and n.extents[3] == CLIENT_HEIGHT), None)
    if client is None:
        raise AssertionError(f"no client area in {form.texts()}")
    origin = client.extents[:2]
    result = {}
    # Each control read by its designed top-left corner in the client area.
    labels = form.find_all(role="label")
    for name in _designed("QLabel"):
        node = _at(labels, origin, CONTROLS[name][:2])
        result[name] = node.name if node else None
    edits = form.find_all(role="text")
    for name in _designed("QLineEdit"):
        node = _at(edits, origin, CONTROLS[name][:2])
        result[name] = node.text if node else None
    checks = form.find_all(role="check box")
    for name in _designed("QCheckBox"):
        node = _at(checks, origin, CONTROLS[name][:2])
        result[name] = node.checked if node else None
    return result


if __name__ == "__main__":
    sys.exit(main())
