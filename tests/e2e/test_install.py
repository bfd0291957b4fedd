"""Installing KWEL from source: the configure step is quiet, the installed tree
passes the desktop's validators without a remark, the menu entry's launcher
starts KWEL in a working directory of the user's own, installing again with
any prefix leaves that directory's files alone, and the launcher turns
starting at log-in on and off through an XDG autostart entry."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
import xdg
from kwelapp import TITLE, settings_text
from test_startup import tray_icons

ENTRY_NAME = "org.kwel.KWEL.desktop"


def cmake_install(prefix):
    """Installs the build into prefix; the paths cmake reports it wrote or found up to date."""
    out = subprocess.run(["cmake", "--install", harness.build_dir(), "--prefix", prefix],
                         capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise AssertionError("cmake --install failed: " + out.stdout + out.stderr)
    return [line.split(": ", 1)[1] for line in out.stdout.splitlines()
            if line.startswith(("-- Installing: ", "-- Up-to-date: "))]


def stop(proc):
    if proc.poll() is None:
        proc.kill()
    proc.communicate(timeout=10)


class Configure(unittest.TestCase):
    """What a new user sees when configuring a build as scripts/run.sh does."""

    def test_configure_reports_nothing_missing(self):
        with tempfile.TemporaryDirectory(prefix="kwel-configure-") as build:
            out = subprocess.run(["cmake", "-S", harness.REPO, "-B", build,
                                  "-DKWEL_BUILD_TESTS=OFF"],
                                 capture_output=True, text=True, timeout=120)
        text = out.stdout + out.stderr
        self.assertEqual(out.returncode, 0, text)
        for remark in ("Could NOT find", "CMake Warning", "CMake Error"):
            with self.subTest(remark=remark):
                self.assertNotIn(remark, text)


class Installed(harness.SessionTestCase):
    session_options = dict(wm=True)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prefix = cls.session.path("prefix")
        cmake_install(cls.prefix)

    def installed(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_tree_holds_program_templates_icons_and_desktop_files(self):
        for path in ("bin/kwel", "bin/kwel-launch", "share/kwel/template/KWEL.ico",
                     "share/kwel/template/KWELwarning.ico", "share/kwel/template/settings.ini",
                     "share/applications/org.kwel.KWEL.desktop",
                     "share/metainfo/org.kwel.KWEL.metainfo.xml",
                     "share/icons/hicolor/16x16/apps/kwel.png",
                     "share/icons/hicolor/256x256/apps/kwel.png",
                     "share/icons/hicolor/scalable/apps/kwel.svg",
                     "share/doc/kwel/copyright", "share/man/man1/kwel-launch.1.gz"):
            with self.subTest(path=path):
                self.assertTrue(os.path.isfile(self.installed(path)))
        self.assertTrue(os.access(self.installed("bin/kwel-launch"), os.X_OK))
        # Nothing lands directly in the data folder of KWEL: with the prefix ~/.local that
        # folder is a user's working directory.
        self.assertEqual(sorted(os.listdir(self.installed("share/kwel"))), ["template"])

    def test_desktop_entry_and_metainfo_validate_without_remarks(self):
        for argv in (["desktop-file-validate", self.installed("share/applications", ENTRY_NAME)],
                     ["appstreamcli", "validate", "--no-net",
                      self.installed("share/metainfo/org.kwel.KWEL.metainfo.xml")]):
            with self.subTest(tool=argv[0]):
                out = subprocess.run(argv, capture_output=True, text=True, timeout=60)
                self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
                if argv[0] == "desktop-file-validate":
                    # Hints too: more than one main category puts KWEL twice in a menu.
                    self.assertEqual(out.stdout + out.stderr, "")

    def test_menu_entry_starts_kwel_in_the_users_own_directory(self):
        entry = xdg.read_entry(self.installed("share/applications", ENTRY_NAME))
        argv = xdg.exec_argv(entry["Exec"])
        self.assertEqual(argv, ["kwel-launch"])
        launcher = self.installed("bin", argv[0])
        home = self.session.env["HOME"]
        workdir = os.path.join(self.session.env["XDG_DATA_HOME"], "kwel")
        shutil.rmtree(workdir, ignore_errors=True)

        proc = self.session.popen([launcher], cwd=home)
        self.addCleanup(stop, proc)
        window = self.session.search_window(TITLE, pid=proc.pid)
        self.assertTrue(window)
        out = self.session.run(["xdotool", "search", "--onlyvisible", "--name", "^(KWEL|Fehler)$"])
        self.assertEqual(out.stdout.split(), [], "an error box was shown")
        for name in ("KWEL.ico", "KWELwarning.ico", "settings.ini"):
            with open(os.path.join(workdir, name), "rb") as mine, \
                    open(self.installed("share/kwel/template", name), "rb") as template:
                self.assertEqual(mine.read(), template.read(), name)
        # The launcher execs kwel: its working directory is the user's folder,
        # where saving puts the settings.
        self.assertEqual(os.readlink(f"/proc/{proc.pid}/cwd"), workdir)
        self.assertEqual(os.readlink(f"/proc/{proc.pid}/exe"), self.installed("bin", "kwel"))


class Reinstall(harness.SessionTestCase):
    """Installing again over a prefix whose data folder holds the user's working
    directory keeps the user's settings and icons."""

    session_options = dict(x=True)

    def test_installing_again_keeps_the_users_files(self):
        home = self.session.env["HOME"]
        cases = (
            # (name, prefix, XDG_DATA_HOME or None for the default ~/.local/share)
            ("prefix ~/.local", os.path.join(home, ".local"), None),
            ("prefix whose share is XDG_DATA_HOME", self.session.path("opt"),
             self.session.path("opt", "share")),
        )
        for name, prefix, data_home in cases:
            with self.subTest(name):
                env = dict(self.session.env)
                env.pop("XDG_DATA_HOME")
                if data_home:
                    env["XDG_DATA_HOME"] = data_home
                workdir = os.path.join(data_home or os.path.join(home, ".local", "share"), "kwel")
                cmake_install(prefix)

                # The user starts KWEL once, then keeps settings and an icon of their own.
                proc = subprocess.Popen([os.path.join(prefix, "bin", "kwel-launch")], cwd=home,
                                        env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    self.session.search_window(TITLE, pid=proc.pid)
                finally:
                    stop(proc)
                mine = {"settings.ini": settings_text(dict(Timer=120, Frequency=55, Warning=-1,
                                                           Minimized=0, StartSound=0)).encode()}
                with open(os.path.join(prefix, "share/kwel/template/KWELwarning.ico"), "rb") as f:
                    mine["KWEL.ico"] = f.read()
                for file, data in mine.items():
                    with open(os.path.join(workdir, file), "wb") as f:
                        f.write(data)

                written = cmake_install(prefix)
                template = os.path.join(prefix, "share", "kwel", "template")
                self.assertNotEqual(os.path.realpath(template), os.path.realpath(workdir))
                self.assertEqual([p for p in written if os.path.dirname(p) == workdir], [])
                for file, data in mine.items():
                    with open(os.path.join(workdir, file), "rb") as f:
                        self.assertEqual(f.read(), data, file)


class Autostart(harness.SessionTestCase):
    """kwel-launch --autostart on|off, judged by what a desktop session would
    start at log-in and by running that command as the session would."""

    session_options = dict(wm=True, tray=True)

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prefix = cls.session.path("prefix")
        cmake_install(cls.prefix)
        # The launcher finds kwel and its templates beside itself, wherever the tree lies;
        # a folder name with blanks, quotes and field-code characters tests the Exec line.
        cls.odd = cls.session.path('odd dir "$HOME" `x` 100% \\ end')
        shutil.copytree(cls.prefix, cls.odd, symlinks=True)
        cls.entry = os.path.join(cls.session.env["XDG_CONFIG_HOME"], "autostart", ENTRY_NAME)
        cls.workdir = os.path.join(cls.session.env["XDG_DATA_HOME"], "kwel")

    def launcher(self, tree):
        return os.path.join(tree, "bin", "kwel-launch")

    def autostart(self, tree, *args, env=None):
        return self.session.run([self.launcher(tree), "--autostart", *args], env=env, timeout=10)

    def kwel_entries(self, env=None):
        run_env = dict(self.session.env, **(env or {}))
        return [c for c in xdg.autostart_commands(run_env) if os.path.basename(c[0]) == ENTRY_NAME]

    def tearDown(self):
        for path in (self.entry, os.path.join(self.session.env["HOME"], ".config", "autostart",
                                              ENTRY_NAME)):
            if os.path.exists(path):
                os.remove(path)

    def start_as_at_log_in(self, argv):
        """Runs an autostart command the way a session does: from the home folder."""
        proc = self.session.popen(argv, cwd=self.session.env["HOME"])
        self.addCleanup(self.stop_kwel, proc)
        return proc

    def stop_kwel(self, proc):
        stop(proc)
        harness.wait_until(lambda: not tray_icons(self.session), 10, what="the tray icon to go")

    def test_on_makes_the_session_start_kwel_and_off_stops_that(self):
        cases = (
            # (where KWEL is installed, start minimized)
            ("plain prefix", self.prefix, True),
            ("folder with blanks, quotes, $, `, % and \\", self.odd, False),
        )
        for name, tree, minimized in cases:
            with self.subTest(name):
                os.makedirs(self.workdir, exist_ok=True)
                with open(os.path.join(self.workdir, "settings.ini"), "w") as f:
                    f.write(settings_text(dict(Timer=600, Frequency=40, Warning=0,
                                               Minimized=-1 if minimized else 0, StartSound=0)))
                self.assertEqual(self.kwel_entries(), [])

                out = self.autostart(tree, "on")
                self.assertEqual(out.returncode, 0, out.stderr)
                # Turning it on twice leaves one entry, the same.
                with open(self.entry, "rb") as f:
                    first = f.read()
                self.assertEqual(self.autostart(tree, "on").returncode, 0)
                with open(self.entry, "rb") as f:
                    self.assertEqual(f.read(), first)
                check = subprocess.run(["desktop-file-validate", self.entry],
                                       capture_output=True, text=True, timeout=30)
                self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ""))

                commands = self.kwel_entries()
                self.assertEqual(commands, [(self.entry, [self.launcher(tree)])])
                proc = self.start_as_at_log_in(commands[0][1])
                icons = harness.wait_until(lambda: tray_icons(self.session), 10,
                                           what="the tray icon")
                self.assertEqual(len(icons), 1)
                if minimized:
                    # In the tray only: no window is shown.
                    self.assertEqual(self.session.find_windows(TITLE, pid=proc.pid), [])
                else:
                    self.assertTrue(self.session.search_window(TITLE, pid=proc.pid))
                self.assertEqual(os.readlink(f"/proc/{proc.pid}/cwd"), self.workdir)
                self.stop_kwel(proc)

                out = self.autostart(tree, "off")
                self.assertEqual(out.returncode, 0, out.stderr)
                self.assertFalse(os.path.exists(self.entry))
                self.assertEqual(self.kwel_entries(), [])
                self.assertEqual(self.autostart(tree, "off").returncode, 0)

    def test_entry_is_skipped_once_kwel_is_removed_and_stays_the_users(self):
        tree = self.session.path("removed-later")
        shutil.copytree(self.prefix, tree, symlinks=True)
        self.assertEqual(self.autostart(tree, "on").returncode, 0)
        self.assertEqual(len(self.kwel_entries()), 1)
        shutil.rmtree(tree)
        self.assertEqual(self.kwel_entries(), [])
        self.assertTrue(os.path.isfile(self.entry))

    def test_relative_config_home_is_ignored(self):
        env = {"XDG_CONFIG_HOME": "relative/config"}
        self.assertEqual(self.autostart(self.prefix, "on", env=env).returncode, 0)
        default = os.path.join(self.session.env["HOME"], ".config", "autostart", ENTRY_NAME)
        self.assertTrue(os.path.isfile(default))
        self.assertEqual(len(self.kwel_entries(env)), 1)
        self.assertEqual(self.autostart(self.prefix, "off", env=env).returncode, 0)
        self.assertFalse(os.path.exists(default))

    def test_wrong_use_changes_nothing(self):
        for args in ((), ("yes",), ("ON",)):
            with self.subTest(args=args):
                out = self.autostart(self.prefix, *args)
                self.assertEqual(out.returncode, 2)
                self.assertIn("usage: kwel-launch [--autostart on|off]", out.stderr)
                self.assertFalse(os.path.exists(os.path.dirname(self.entry))
                                 and os.listdir(os.path.dirname(self.entry)))



class AutostartBeforeThePanel(harness.SessionTestCase):
    """At log-in the desktop may start KWEL before its panel, the tray host, is up."""

    session_options = dict(wm=True)

    def test_kwel_started_minimized_before_the_tray_host_shows_its_icon_once_it_comes(self):
        prefix = self.session.path("prefix")
        cmake_install(prefix)
        workdir = os.path.join(self.session.env["XDG_DATA_HOME"], "kwel")
        os.makedirs(workdir)
        with open(os.path.join(workdir, "settings.ini"), "w") as f:
            f.write(settings_text(dict(Timer=600, Frequency=40, Warning=0, Minimized=-1,
                                       StartSound=0)))
        out = self.session.run([os.path.join(prefix, "bin", "kwel-launch"), "--autostart", "on"])
        self.assertEqual(out.returncode, 0, out.stderr)
        (_, argv), = [c for c in xdg.autostart_commands(self.session.env)
                      if os.path.basename(c[0]) == ENTRY_NAME]
        proc = self.session.popen(argv, cwd=self.session.env["HOME"])
        self.addCleanup(stop, proc)
        time.sleep(2)
        self.assertIsNone(proc.poll(), "KWEL ended without a tray host")
        self.assertEqual(self.session.find_windows(TITLE, pid=proc.pid), [])
        self.session._start_tray()
        icons = harness.wait_until(lambda: tray_icons(self.session), 10, what="the tray icon")
        self.assertEqual(len(icons), 1)
        self.assertEqual(self.session.find_windows(TITLE, pid=proc.pid), [])


if __name__ == "__main__":
    unittest.main()
