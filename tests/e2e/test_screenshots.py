"""The README's pictures stay true to the program: taken again of the real
program (screenshots.py, as scripts/screenshots.sh does), the Linux pictures
have the size of those in docs/screenshots, and every picture the README
shows is there."""

import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
SHOTS = os.path.join(harness.REPO, "docs", "screenshots")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError(f"{path} is no PNG file")
    return struct.unpack(">II", head[16:24])


class Screenshots(unittest.TestCase):
    def test_the_pictures_show_the_window_and_tray_menu_as_they_are(self):
        with tempfile.TemporaryDirectory(prefix="kwel-shots-") as out:
            run = subprocess.run([sys.executable, os.path.join(HERE, "screenshots.py"),
                                  "--only", "linux", out], capture_output=True, text=True,
                                 timeout=120, cwd=HERE)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr[-3000:])
            for name in ("linux-window.png", "linux-tray-menu.png"):
                with self.subTest(name):
                    self.assertEqual(png_size(os.path.join(out, name)),
                                     png_size(os.path.join(SHOTS, name)),
                                     "the picture in docs/screenshots is out of date: "
                                     "scripts/screenshots.sh takes it again")

    def test_every_picture_the_readme_shows_is_there(self):
        with open(os.path.join(harness.REPO, "README.md")) as f:
            shown = re.findall(r"!\[[^]]*\]\(([^)]+)\)", f.read())
        self.assertTrue(shown, "the README shows no picture")
        for path in shown:
            with self.subTest(path):
                png_size(os.path.join(harness.REPO, path))


if __name__ == "__main__":
    unittest.main()
