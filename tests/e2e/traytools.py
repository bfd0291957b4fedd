"""Finding KWEL's tray icon, balloon and menu under a real X server.

With an XEmbed tray host (trayer) Qt docks the icon as a small window of
class "kwel" that the host reparents into its panel; the balloon and the
context menu are top-level override-redirect windows of the same class.
These helpers read the window tree with xwininfo and drive the icon with
xdotool; the accessibility bus, where the session has one, reads texts.
"""

import json
import os
import re
import time
from dataclasses import dataclass, field

import audio
import harness
from kwelapp import TITLE

_LINE = re.compile(r'^(?P<indent>\s*)(?P<id>0x[0-9a-f]+) (?P<name>"(?:[^"\\]|\\.)*"|\(has no name\)): '
                   r'\((?P<cls>[^)]*)\)\s+(?P<w>\d+)x(?P<h>\d+)[+-]-?\d+[+-]-?\d+\s+'
                   r'\+(?P<x>-?\d+)\+(?P<y>-?\d+)')


@dataclass
class Win:
    id: int
    name: str  # None when the window has no name
    wm_class: tuple
    x: int
    y: int
    width: int
    height: int
    depth: int  # 0 for the root's children
    parent: "Win" = field(default=None, repr=False, compare=False)
    children: list = field(default_factory=list, repr=False, compare=False)

    @property
    def centre(self):
        return self.x + self.width // 2, self.y + self.height // 2

    def ancestors(self):
        node = self.parent
        while node is not None:
            yield node
            node = node.parent


def window_tree(session):
    """Every window below the root, as a list of Win in tree order."""
    out = session.run(["xwininfo", "-root", "-tree"], timeout=10).stdout
    wins, stack = [], []  # stack of (indent, Win)
    for line in out.splitlines():
        m = _LINE.match(line)
        if not m:
            continue
        indent = len(m["indent"])
        while stack and stack[-1][0] >= indent:
            stack.pop()
        name = m["name"]
        name = None if name == "(has no name)" else name[1:-1]
        cls = tuple(re.findall(r'"([^"]*)"', m["cls"]))
        parent = stack[-1][1] if stack else None
        win = Win(int(m["id"], 16), name, cls, int(m["x"]), int(m["y"]), int(m["w"]), int(m["h"]),
                  len(stack), parent)
        if parent:
            parent.children.append(win)
        wins.append(win)
        stack.append((indent, win))
    return wins


def is_viewable(session, window):
    out = session.run(["xwininfo", "-id", str(window)], timeout=10)
    return out.returncode == 0 and "IsViewable" in out.stdout


def window_pid(session, window):
    out = session.run(["xprop", "-id", str(window), "_NET_WM_PID"], timeout=10).stdout
    m = re.search(r"= (\d+)", out)
    return int(m[1]) if m else None


def _inside(win, outer):
    return (outer.x <= win.x and win.x + win.width <= outer.x + outer.width
            and outer.y <= win.y and win.y + win.height <= outer.y + outer.height)


# The window classes of the XEmbed tray hosts the tests run.
_TRAY_HOSTS = {("trayer",), ("Xfce4-panel",)}


def find_tray_icon(session, pid=None):
    """The KWEL window docked in the tray host's panel (of process `pid`), or None.
    Only once the host has laid it out inside the panel: a freshly docked icon
    first sits at the panel's corner, where a click misses it."""
    for win in window_tree(session):
        panels = [a for a in win.ancestors() if a.wm_class[1:] in _TRAY_HOSTS]
        if (win.wm_class[:1] == ("kwel",) and panels and _inside(win, panels[0])
                and (pid is None or window_pid(session, win.id) == pid)):
            return win
    return None


def wait_tray_icon(session, pid=None, timeout=10):
    return harness.wait_until(lambda: find_tray_icon(session, pid), timeout, interval=0.05,
                              what="KWEL's icon in the tray")


def kwel_popups(session):
    """Top-level KWEL windows that are on the screen now, other than the main window:
    the balloon, the tray menu, tooltips."""
    out = session.run(["xdotool", "search", "--onlyvisible", "--class", "^kwel$"], timeout=10).stdout
    visible = {int(w) for w in out.split()}
    return [w for w in window_tree(session)
            if w.depth == 0 and w.id in visible and w.name != TITLE]


# Run by Debian's python3 inside the session: every accessible object of the
# program named KWEL with the process id given as argument, a line of JSON each.
_A11Y_DUMP = r"""
import json, sys, gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib
def walk(node, depth):
    try:
        states = [s.value_nick for s in node.get_state_set().get_states()]
        print(json.dumps(dict(role=node.get_role_name(), name=node.get_name() or "",
                              depth=depth, states=states)))
        for i in range(node.get_child_count()):
            walk(node.get_child_at_index(i), depth + 1)
    except GLib.Error:  # gone while being read
        pass
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_name() == "KWEL" and app.get_process_id() == int(sys.argv[1]):
        walk(app, 0)
"""


def accessible_objects(session, pid):
    """What the accessibility bus shows of the KWEL process `pid`: a list of dicts
    (role, name, depth, states). Needs a session with a11y=True."""
    out = session.run(["/usr/bin/python3", "-c", _A11Y_DUMP, str(pid)], timeout=20)
    if out.returncode != 0:
        raise harness.ServiceError("reading the accessibility bus: " + out.stderr.strip())
    return [json.loads(line) for line in out.stdout.splitlines() if line.startswith("{")]


def _data_offset(path):
    """Where the samples start in a wav file that is still being written."""
    with open(path, "rb") as f:
        head = f.read(4096)
    pos = 12
    while pos + 8 <= len(head):
        size = int.from_bytes(head[pos + 4:pos + 8], "little")
        if head[pos:pos + 4] == b"data":
            return pos + 8
        pos += 8 + size + (size & 1)
    raise harness.ServiceError(f"{path}: no data chunk in the first 4096 bytes")


class ClockedRecording:
    """A monitor recording whose sample positions map to time.monotonic().

    The recorder writes as the sink plays, so when the file holds n samples,
    sample 0 was played about n / rate seconds ago."""

    def __init__(self, session, name):
        self.recorder = session.record(name)
        self.path = self.recorder.path
        self.started_at = None

    def __enter__(self):
        self.recorder.start()
        now = time.monotonic()
        size = os.path.getsize(self.path)
        frames = (size - _data_offset(self.path)) // 4
        self.started_at = now - frames / harness.RATE
        return self

    def __exit__(self, *exc):
        self.recorder.stop()

    def tones(self):
        """The tones recorded, each with .at: its onset on the monotonic clock."""
        tones = audio.find_tones(audio.read_wav(self.path))
        for tone in tones:
            tone.at = self.started_at + tone.onset_ms / 1000.0
        return tones


def click(session, x, y, button=1):
    """Moves the pointer to (x, y) and clicks there (button None: only moves).
    xdotool's mousemove --sync waits for a motion that never comes when the
    pointer is already there, so it steps aside first."""
    out = session.run(["xdotool", "getmouselocation", "--shell"], timeout=10).stdout
    here = dict(line.split("=", 1) for line in out.split() if "=" in line)
    if (int(here.get("X", -1)), int(here.get("Y", -1))) == (x, y):
        session.xdotool("mousemove", "--sync", x + 1, y)  # so that the pointer enters anew
    session.xdotool("mousemove", "--sync", x, y)
    if button:
        session.xdotool("click", button)


def park_pointer(session):
    """Moves the pointer out of the way: bottom left, over no window of KWEL."""
    click(session, 5, 795, button=None)


def open_tray_menu(session, icon):
    """Right-clicks the tray icon and waits for the menu to be on the screen.

    One more click if the first brings no menu: the tray host may still be
    moving the icon after another one left it, or the window manager may hold
    the pointer for a moment, and a user would click again too. The second click
    goes to where the icon is then."""
    before = {w.id for w in kwel_popups(session)}

    def new_menu():
        return [w for w in kwel_popups(session) if w.id not in before and w.height > 40]

    for attempt, wait in enumerate((2.5, 5.0)):
        if attempt:
            icon = next((w for w in window_tree(session) if w.id == icon.id), icon)
        click(session, *icon.centre, button=3)
        try:
            # Taller than a tooltip, which may pop up as the pointer arrives.
            return harness.wait_until(new_menu, wait, interval=0.02, what="the tray menu")[0]
        except harness.ServiceError:
            if attempt:
                raise


def choose_in_tray_menu(session, icon, key):
    """Picks an item of the tray menu by its access key ("a", "d", "e")."""
    menu = open_tray_menu(session, icon)
    session.xdotool("key", key)
    harness.wait_until(lambda: not is_viewable(session, menu.id), 5, interval=0.02,
                       what="the tray menu to close")


def watch_popups(session, seconds, interval=0.03):
    """Watches for KWEL's top-level popups for `seconds`: a list of (first seen on the
    monotonic clock, Win), one per window, in the order they appeared."""
    seen = {}
    deadline = time.monotonic() + seconds
    while True:
        now = time.monotonic()
        if now >= deadline:
            break
        for win in kwel_popups(session):
            seen.setdefault(win.id, (now, win))
        time.sleep(interval)
    return sorted(seen.values(), key=lambda entry: entry[0])


def wm_state(session, window):
    """The ICCCM state the window manager gave the window: "Normal", "Iconic",
    "Withdrawn", or None when the window has no WM_STATE (also withdrawn)."""
    out = session.run(["xprop", "-id", str(window), "WM_STATE"], timeout=10).stdout
    m = re.search(r"window state: (\w+)", out)
    return m[1] if m else None


def net_wm_state(session, window):
    out = session.run(["xprop", "-id", str(window), "_NET_WM_STATE"], timeout=10).stdout
    return set(re.findall(r"_NET_WM_STATE_\w+", out))


def root_windows(session, prop):
    """A window list property of the root window (_NET_CLIENT_LIST, ..._STACKING)."""
    out = session.run(["xprop", "-root", prop], timeout=10).stdout
    return [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]


def active_window(session):
    ids = root_windows(session, "_NET_ACTIVE_WINDOW")
    return ids[0] if ids else None
