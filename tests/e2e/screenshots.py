"""The README's pictures, taken of the real programs in the headless desktop of
the end-to-end tests (Xvfb, openbox, trayer): KWEL's window as a new user first
sees it (the settings.ini that comes with KWEL), and its tray icon with the
tray menu open; on Linux (the Qt program) and under Wine (KWEL.exe).

    python3 screenshots.py [--only linux|windows] OUTPUT_FOLDER

writes linux-window.png, linux-tray-menu.png, windows-window.png and
windows-tray-menu.png, small (palette PNGs without metadata). scripts/
screenshots.sh builds what is needed and writes them to docs/screenshots.
Environment as for the tests: KWEL_BUILD_DIR, KWEL_TOOLS_DIR, KWEL_WIN_BUILD_DIR.
"""

import argparse
import os
import sys
import time

import harness
import traytools
from kwelapp import Kwel, TITLE

TEMPLATE = os.path.join(harness.REPO, "resources", "settings.ini")
MARGIN = 8
# A screen no larger than the pictures need: the window stands where it is designed
# to (700, 400), the tray at the top right.
SCREEN = "1100x660x24"


def template_settings():
    with open(TEMPLATE) as f:
        return f.read()


def save_small(session, source, path, crop=None):
    """source (a PNG) written to path as a palette PNG, cropped to (x, y, w, h)."""
    argv = ["/usr/bin/convert", source]
    if crop:
        x, y, w, h = crop
        argv += ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
    argv += ["-strip", "-colors", "256", "-define", "png:compression-level=9",
             "-define", "png:exclude-chunks=date,time", "PNG8:" + path]
    out = session.run(argv, timeout=60)
    if out.returncode != 0:
        raise harness.ServiceError("convert: " + out.stderr.strip())
    return path


def window_frame(session, window):
    """(x, y, w, h) on the screen of a window with the frame its window manager drew."""
    info = dict(line.strip().split(": ", 1) for line in
                session.run(["xwininfo", "-id", str(window)]).stdout.splitlines()
                if ": " in line)
    x, y, w, h = (int(info[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                         "Width", "Height"))
    out = session.run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"]).stdout
    try:
        left, right, top, bottom = (int(v) for v in out.split("=", 1)[1].split(","))
    except (IndexError, ValueError):
        left = right = top = bottom = 0
    return x - left, y - top, w + left + right, h + top + bottom


def union(*rects, margin=MARGIN, screen=(1100, 660)):
    x0 = max(0, min(r[0] for r in rects) - margin)
    y0 = max(0, min(r[1] for r in rects) - margin)
    x1 = min(screen[0], max(r[0] + r[2] for r in rects) + margin)
    y1 = min(screen[1], max(r[1] + r[3] for r in rects) + margin)
    return x0, y0, x1 - x0, y1 - y0


def tray_panel(session, icon):
    """(x, y, w, h) of the tray host's panel the icon sits in now."""
    now = next(w for w in traytools.window_tree(session) if w.id == icon.id)
    panel = next(a for a in now.ancestors() if a.wm_class[1:] == ("trayer",))
    return panel.x, panel.y, panel.width, panel.height


def shoot(session, out_dir, prefix, window, icon, open_menu):
    """The window with its frame, then the tray with the menu open (the pointer parked
    first, so that no tooltip covers anything)."""
    traytools.park_pointer(session)
    time.sleep(1.0)
    shot = session.screenshot(session.path(prefix + "-screen.png"))
    written = [save_small(session, shot, os.path.join(out_dir, prefix + "-window.png"),
                          window_frame(session, window))]
    menu = open_menu(icon)
    time.sleep(0.5)
    shot = session.screenshot(session.path(prefix + "-menu-screen.png"))
    written.append(save_small(session, shot, os.path.join(out_dir, prefix + "-tray-menu.png"),
                              union(tray_panel(session, icon), menu)))
    session.xdotool("key", "Escape")
    return written


def linux(out_dir):
    with harness.Session(pulse=True, wm=True, tray=True, screen=SCREEN) as s:
        app = Kwel(s, settings=template_settings())
        app.start()
        icon = traytools.wait_tray_icon(s, app.proc.pid)

        def open_menu(icon):
            menu = traytools.open_tray_menu(s, icon)
            return menu.x, menu.y, menu.width, menu.height

        try:
            return shoot(s, out_dir, "linux", app.window, icon, open_menu)
        finally:
            app.kill()


def windows(out_dir):
    import test_win32
    import wine
    with harness.Session(pulse=True, wm=True, tray=True, screen=SCREEN) as s:
        w = wine.Wine(s)
        app = wine.KwelExe(s, w, settings=template_settings())
        app.start()
        window = app.x_window()
        icon = harness.wait_until(lambda: (test_win32.tray_icons(s) or [None])[0], 20,
                                  interval=0.2, what="KWEL.exe's icon in the tray")

        def open_menu(icon):
            traytools.click(s, *icon.centre, button=3)
            menu = w.find(lambda m: m["class"] == "#32768" and m["visible"], 10,
                          what="the tray menu")
            return tuple(menu["rect"])

        try:
            return shoot(s, out_dir, "windows", window, icon, open_menu)
        finally:
            if app.alive():
                app.proc.kill()
                app.proc.wait(10)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("out", help="folder for the PNG files")
    parser.add_argument("--only", choices=("linux", "windows"))
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    for name, take in (("linux", linux), ("windows", windows)):
        if args.only in (None, name):
            for path in take(os.path.abspath(args.out)):
                print(f"screenshots: {path} ({os.path.getsize(path)} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
