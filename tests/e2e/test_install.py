"""Installing KWEL: the installed tree passes the desktop's validators, and the
menu entry's launcher starts KWEL without an error box in a working directory
of the user's own that keeps the settings it saves."""

import os
import shutil
import subprocess
import unittest

import harness
from kwelapp import TITLE


class Installed(harness.SessionTestCase):
    session_options = dict(wm=True)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prefix = cls.session.path("prefix")
        out = subprocess.run(["cmake", "--install", harness.build_dir(), "--prefix", cls.prefix],
                             capture_output=True, text=True, timeout=60)
        if out.returncode != 0:
            raise AssertionError("cmake --install failed: " + out.stdout + out.stderr)

    def installed(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_tree_holds_program_icons_and_desktop_files(self):
        for path in ("bin/kwel", "bin/kwel-launch", "share/kwel/KWEL.ico",
                     "share/kwel/KWELwarning.ico", "share/applications/org.kwel.KWEL.desktop",
                     "share/metainfo/org.kwel.KWEL.metainfo.xml",
                     "share/icons/hicolor/16x16/apps/kwel.png",
                     "share/icons/hicolor/256x256/apps/kwel.png",
                     "share/icons/hicolor/scalable/apps/kwel.svg"):
            with self.subTest(path=path):
                self.assertTrue(os.path.isfile(self.installed(path)))
        self.assertTrue(os.access(self.installed("bin/kwel-launch"), os.X_OK))

    def test_desktop_entry_and_metainfo_validate(self):
        for argv in (["desktop-file-validate", self.installed("share/applications/org.kwel.KWEL.desktop")],
                     ["appstreamcli", "validate", "--no-net",
                      self.installed("share/metainfo/org.kwel.KWEL.metainfo.xml")]):
            with self.subTest(tool=argv[0]):
                out = subprocess.run(argv, capture_output=True, text=True, timeout=60)
                self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

    def test_menu_entry_starts_kwel_in_the_users_own_directory(self):
        with open(self.installed("share/applications/org.kwel.KWEL.desktop")) as f:
            entry = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        self.assertEqual(entry["Exec"].split()[0], "kwel-launch")
        launcher = self.installed("bin", entry["Exec"].split()[0])
        home = self.session.env["HOME"]
        data = self.session.env["XDG_DATA_HOME"]
        workdir = os.path.join(data, "kwel")
        shutil.rmtree(workdir, ignore_errors=True)

        proc = self.session.popen([launcher], cwd=home)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        window = self.session.search_window(TITLE, pid=proc.pid)
        self.assertTrue(window)
        out = self.session.run(["xdotool", "search", "--onlyvisible", "--name", "^(KWEL|Fehler)$"])
        self.assertEqual(out.stdout.split(), [], "an error box was shown")
        for name in ("KWEL.ico", "KWELwarning.ico", "settings.ini"):
            self.assertTrue(os.path.isfile(os.path.join(workdir, name)), name)
        # The launcher execs kwel: its working directory is the user's folder,
        # where saving puts the settings.
        self.assertEqual(os.readlink(f"/proc/{proc.pid}/cwd"), workdir)
        self.assertEqual(os.readlink(f"/proc/{proc.pid}/exe"), self.installed("bin", "kwel"))


if __name__ == "__main__":
    unittest.main()
