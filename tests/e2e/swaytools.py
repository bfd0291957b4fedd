"""Looking at a sway session from outside: its windows (sway's own tree), the
screen (grim), the bar's tray icon on it, the pointer (wlpointer) and the
calls a tray host makes to KWEL's item (dbus-monitor)."""

import json
import os
import re
import subprocess

import harness
from wlpointer import LEFT, RIGHT, VirtualPointer  # noqa: F401

BAR_HEIGHT = 26  # as harness configures swaybar and waybar


def windows(session):
    """The windows sway manages: dicts of name, pid and content rectangle
    (x, y, width, height) on the screen."""
    out = session.run(["swaymsg", "-t", "get_tree"], timeout=10)
    if out.returncode != 0:
        raise harness.ServiceError("swaymsg: " + out.stderr.strip())
    found = []

    def walk(node):
        if node.get("pid"):
            rect, inner = node["rect"], node.get("window_rect") or {"x": 0, "y": 0}
            found.append(dict(name=node.get("name"), pid=node["pid"],
                              rect=(rect["x"] + inner["x"], rect["y"] + inner["y"],
                                    inner.get("width", rect["width"]),
                                    inner.get("height", rect["height"]))))
        for child in node.get("nodes", []) + node.get("floating_nodes", []):
            walk(child)

    walk(json.loads(out.stdout))
    return found


def screenshot(session, name="screen.ppm"):
    """The whole output as (width, height, rgb bytes)."""
    path = session.path(name)
    out = session.run(["grim", "-t", "ppm", path], timeout=20)
    if out.returncode != 0:
        raise harness.ServiceError("grim: " + out.stderr.strip())
    with open(path, "rb") as f:
        data = f.read()
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    width, height = int(m[1]), int(m[2])
    return width, height, data[m.end():]


def tray_icon(session):
    """Where the bar shows its one tray icon: (x, y, width, height) of what
    differs from the bar's background in its right half, or None."""
    width, _, rgb = screenshot(session)

    def pixel(x, y):
        i = (y * width + x) * 3
        return rgb[i:i + 3]

    background = pixel(width // 2, BAR_HEIGHT // 2)
    xs, ys = [], []
    for y in range(BAR_HEIGHT):
        for x in range(width // 2, width):
            if pixel(x, y) != background:
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def wait_tray_icon(session, timeout=10):
    return harness.wait_until(lambda: tray_icon(session), timeout, interval=0.1,
                              what="the icon in the bar")


def pointer(session):
    width, height = session.screen_size()
    return VirtualPointer(session.dir, session.env["WAYLAND_DISPLAY"], width, height)


def distance(inner, outer):
    """How far rectangle `inner` lies from rectangle `outer` (0 where they touch
    or overlap), each (x, y, width, height)."""
    ax, ay, aw, ah = inner
    bx, by, bw, bh = outer
    dx = max(bx - (ax + aw), ax - (bx + bw), 0)
    dy = max(by - (ay + ah), ay - (by + bh), 0)
    return max(dx, dy)


class CallMonitor:
    """The method calls on the session bus to one interface while it runs."""

    def __init__(self, session, interface, name="calls.txt"):
        self.session, self.interface = session, interface
        self.path = session.path(name)
        self.proc = None

    def __enter__(self):
        self.out = open(self.path, "w")
        self.proc = self.session.popen(
            ["dbus-monitor", "--session", f"type='method_call',interface='{self.interface}'"],
            stdout=self.out, stderr=subprocess.DEVNULL)
        harness.wait_until(lambda: os.path.getsize(self.path) > 0, 5, what="dbus-monitor")
        return self

    def __exit__(self, *exc):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)
        self.out.close()

    def members(self):
        """The methods called so far, in order."""
        with open(self.path) as f:
            return re.findall(r"^method call .* member=(\w+)$", f.read(), re.M)
