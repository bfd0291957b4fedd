"""Installing KWEL from source: the configure step is quiet, the installed tree
passes the desktop's validators without a remark, the menu entry and the
command kwel typed in a terminal start KWEL in a working folder of the user's
own, installing again with any prefix leaves that folder's files alone, the
launcher turns starting at log-in on and off through an XDG autostart entry,
and where the working folder cannot be used it tells the user and starts
nothing."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import desktopbus
import harness
import xdg
from kwelapp import TITLE, settings_text, shipped_with
from test_startup import tray_icons

ENTRY_NAME = "org.kwel.KWEL.desktop"
PROGRAM = os.path.join("lib", "kwel", "kwel")
TEMPLATES = os.path.join("lib", "kwel", "template")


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


def session_processes(session, exe):
    """The pids of the processes running the program file exe in this session (known by
    their XDG_RUNTIME_DIR): also those a launcher such as gio started and left."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{name}/exe") != exe:
                continue
            with open(f"/proc/{name}/environ", "rb") as f:
                environ = f.read().split(b"\0")
            with open(f"/proc/{name}/stat") as f:
                state = f.read().rpartition(")")[2].split()[0]
        except OSError:
            continue
        if state != "Z" and ("XDG_RUNTIME_DIR=" + session.dir).encode() in environ:
            found.append(int(name))
    return found


def end_process(pid):
    """Kills a process that need not be a child of ours and waits until it is gone."""
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        return

    def gone():
        try:
            with open(f"/proc/{pid}/stat") as f:
                return f.read().rpartition(")")[2].split()[0] == "Z"
        except OSError:
            return True

    harness.wait_until(gone, 10, what=f"process {pid} to end")


def gio_launch(session, entry, cwd, env=None):
    """Launches a desktop entry as GLib-based desktops do; a failure to load it is fatal.
    Its output goes to a file, which the program it starts inherits: a pipe would stay
    open as long as the program runs."""
    with tempfile.TemporaryFile(dir=session.dir) as out:
        proc = session.run(["gio", "launch", entry], cwd=cwd, env=env, timeout=30,
                           capture_output=False, stdout=out, stderr=subprocess.STDOUT)
        out.seek(0)
        text = out.read().decode(errors="replace")
    if proc.returncode != 0:
        raise AssertionError(f"gio launch {entry}: {text.strip()}")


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
        for path in ("bin/kwel", "bin/kwel-launch", PROGRAM, TEMPLATES + "/KWEL.ico",
                     TEMPLATES + "/KWELwarning.ico", TEMPLATES + "/settings.ini",
                     "share/applications/org.kwel.KWEL.desktop",
                     "share/metainfo/org.kwel.KWEL.metainfo.xml",
                     "share/icons/hicolor/16x16/apps/kwel.png",
                     "share/icons/hicolor/256x256/apps/kwel.png",
                     "share/icons/hicolor/scalable/apps/kwel.svg",
                     "share/doc/kwel/copyright", "share/man/man1/kwel.1.gz",
                     "share/man/man1/kwel-launch.1.gz"):
            with self.subTest(path=path):
                self.assertTrue(os.path.isfile(self.installed(path)))
        # kwel on the PATH is the launcher; the program is not on the PATH.
        for path in ("bin/kwel", PROGRAM):
            self.assertTrue(os.access(self.installed(path), os.X_OK), path)
        with open(self.installed("bin/kwel"), "rb") as f:
            self.assertEqual(f.read(10), b"#!/bin/sh\n")
        with open(self.installed(PROGRAM), "rb") as f:
            self.assertEqual(f.read(4), b"\x7fELF")
        self.assertEqual(os.path.realpath(self.installed("bin/kwel-launch")),
                         os.path.realpath(self.installed("bin/kwel")))
        # Nothing lands in the data folder of KWEL: with the prefix ~/.local that folder is
        # a user's working directory.
        self.assertFalse(os.path.exists(self.installed("share/kwel")))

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

    def test_menu_entry_and_the_command_kwel_start_kwel_in_the_users_own_folder(self):
        entry_path = self.installed("share/applications", ENTRY_NAME)
        entry = xdg.read_entry(entry_path)
        # The launcher by its full path: the entry works before its folder is on the PATH.
        launcher = self.installed("bin", "kwel")
        self.assertEqual((xdg.exec_argv(entry["Exec"]), entry["TryExec"]), ([launcher], launcher))
        home = self.session.env["HOME"]
        workdir = os.path.join(self.session.env["XDG_DATA_HOME"], "kwel")
        # A folder the user works in, with a settings file of something else in it.
        terminal = os.path.join(home, "projects")
        os.makedirs(terminal, exist_ok=True)
        with open(os.path.join(terminal, "settings.ini"), "w") as f:
            f.write(settings_text(dict(Timer=5, Frequency=1000)))
        # A folder of one's own choice: the templates copied in, the program started there.
        chosen = os.path.join(home, "speakers")
        shutil.copytree(self.installed(TEMPLATES), chosen)
        env = {"PATH": self.installed("bin") + os.pathsep + os.environ["PATH"]}
        cases = (
            # (how, argv, the folder it is started from, the folder KWEL must run in)
            ("the menu entry, as GIO launches it", ["gio", "launch", entry_path], home, workdir),
            ("kwel typed in a terminal", ["kwel"], terminal, workdir),
            ("kwel-launch, the former name", ["kwel-launch"], home, workdir),
            ("the program itself in a folder of one's choice", [self.installed(PROGRAM)],
             chosen, chosen),
        )
        for how, argv, cwd, expected in cases:
            with self.subTest(how):
                if expected == workdir:
                    shutil.rmtree(workdir, ignore_errors=True)
                if argv[0] == "gio":
                    # As in the session the installation happened in: the launcher's
                    # folder is not on the PATH.
                    gio_launch(self.session, argv[2], cwd, {"PATH": os.environ["PATH"]})
                else:
                    self.session.popen(argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
                pids = harness.wait_until(
                    lambda: session_processes(self.session, self.installed(PROGRAM)), 10,
                    what="KWEL's process")
                self.assertEqual(len(pids), 1, pids)
                self.addCleanup(end_process, pids[0])
                self.assertTrue(self.session.search_window(TITLE, pid=pids[0]))
                self.assertEqual(self.session.find_windows("KWEL", pid=pids[0])
                                 + self.session.find_windows("Fehler", pid=pids[0]), [],
                                 "an error box was shown")
                for name in ("KWEL.ico", "KWELwarning.ico", "settings.ini"):
                    with open(os.path.join(expected, name), "rb") as mine, \
                            open(self.installed(TEMPLATES, name), "rb") as template:
                        self.assertEqual(mine.read(), template.read(), name)
                # Its working folder is where saving puts the settings.
                self.assertEqual(os.readlink(f"/proc/{pids[0]}/cwd"), expected)
                end_process(pids[0])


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
                proc = subprocess.Popen([os.path.join(prefix, "bin", "kwel")], cwd=home,
                                        env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    self.session.search_window(TITLE, pid=proc.pid)
                finally:
                    stop(proc)
                mine = {"settings.ini": settings_text(
                    shipped_with(Timer=120, Frequency=55, Warning=-1)).encode()}
                with open(os.path.join(prefix, TEMPLATES, "KWELwarning.ico"), "rb") as f:
                    mine["KWEL.ico"] = f.read()
                for file, data in mine.items():
                    with open(os.path.join(workdir, file), "wb") as f:
                        f.write(data)

                written = cmake_install(prefix)
                # The templates lie outside the working folder.
                template = os.path.realpath(os.path.join(prefix, TEMPLATES))
                self.assertFalse((template + os.sep).startswith(os.path.realpath(workdir) + os.sep))
                self.assertFalse(os.path.exists(os.path.join(workdir, "template")))
                self.assertEqual([p for p in written if os.path.dirname(p) == workdir], [])
                for file, data in mine.items():
                    with open(os.path.join(workdir, file), "rb") as f:
                        self.assertEqual(f.read(), data, file)


class Autostart(harness.SessionTestCase):
    """kwel --autostart on|off, judged by what a desktop session would start at
    log-in and by launching the entry as a GLib-based session does (gio)."""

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
        return os.path.join(tree, "bin", "kwel")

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

    def start_as_at_log_in(self, tree):
        """Launches the autostart entry the way a session does, from the home folder: the
        pid of the KWEL it started."""
        gio_launch(self.session, self.entry, self.session.env["HOME"])
        program = os.path.join(tree, PROGRAM)
        pids = harness.wait_until(lambda: session_processes(self.session, program), 10,
                                  what="KWEL's process")
        self.assertEqual(len(pids), 1, pids)
        self.addCleanup(self.stop_kwel, pids[0])
        return pids[0]

    def stop_kwel(self, pid):
        end_process(pid)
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
                    f.write(settings_text(shipped_with(Minimized=-1 if minimized else 0)))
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

                pid = self.start_as_at_log_in(tree)
                launcher = self.launcher(tree)
                # A path with % in it goes to the shell as an argument: GIO looks for the
                # program an Exec value names before it turns %% into %.
                expected = ["/bin/sh", "-c", 'exec "$0"', launcher] if "%" in launcher \
                    else [launcher]
                self.assertEqual(self.kwel_entries(), [(self.entry, expected)])
                icons = harness.wait_until(lambda: tray_icons(self.session), 10,
                                           what="the tray icon")
                self.assertEqual(len(icons), 1)
                if minimized:
                    # In the tray only: no window is shown.
                    self.assertEqual(self.session.find_windows(TITLE, pid=pid), [])
                else:
                    self.assertTrue(self.session.search_window(TITLE, pid=pid))
                self.assertEqual(os.readlink(f"/proc/{pid}/cwd"), self.workdir)
                self.stop_kwel(pid)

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
                self.assertIn("usage: kwel [--autostart on|off]", out.stderr)
                self.assertFalse(os.path.exists(os.path.dirname(self.entry))
                                 and os.listdir(os.path.dirname(self.entry)))



class RefusalTestCase(harness.SessionTestCase):
    """Where the working folder cannot be used, kwel says so and starts nothing:
    KWEL started anywhere else would miss its icons and save into a folder the
    user never looks in."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.prefix = cls.session.path("prefix")
        cmake_install(cls.prefix)

    def cases(self):
        home = self.session.env["HOME"]
        data = self.session.env["XDG_DATA_HOME"]
        return (
            # (what is wrong, XDG_DATA_HOME, the file to make, what the message says)
            ("a file where the working folder should be", data, os.path.join(data, "kwel"),
             os.path.join(data, "kwel") + " is in the way"),
            ("a file where a folder above it should be", os.path.join(home, "notes", "data"),
             os.path.join(home, "notes"), "cannot make its folder "
             + os.path.join(home, "notes", "data", "kwel") + " (Not a directory)"),
        )

    def start_refused(self, data_home, in_the_way):
        """Starts kwel from the home folder with a file in the way; the process and its
        expected circumstances."""
        home = self.session.env["HOME"]
        with open(in_the_way, "w") as f:
            f.write("a note of the user's\n")
        self.addCleanup(os.remove, in_the_way)
        before = sorted(os.listdir(home))
        proc = self.session.popen([os.path.join(self.prefix, "bin", "kwel")], cwd=home,
                                  env={"XDG_DATA_HOME": data_home})
        self.addCleanup(stop, proc)
        return proc, before

    def assert_nothing_started(self, proc, before, in_the_way, message):
        out, err = proc.communicate(timeout=10)
        self.assertEqual(proc.returncode, 1, err)
        self.assertIn(message, err)
        self.assertEqual(self.session.find_windows(TITLE), [])
        self.assertEqual(session_processes(self.session,
                                           os.path.join(self.prefix, PROGRAM)), [])
        # Nothing was saved or copied elsewhere, and the file in the way is as it was.
        self.assertEqual(sorted(os.listdir(self.session.env["HOME"])), before)
        with open(in_the_way) as f:
            self.assertEqual(f.read(), "a note of the user's\n")


class RefusalWithNotifications(RefusalTestCase):
    session_options = dict(wm=True, notify=True)

    def test_the_user_is_told_by_a_notification(self):
        for what, data_home, in_the_way, message in self.cases():
            with self.subTest(what):
                with desktopbus.NotificationMonitor(self.session) as monitor:
                    proc, before = self.start_refused(data_home, in_the_way)
                    self.assert_nothing_started(proc, before, in_the_way, message)
                calls = monitor.calls()
                self.assertEqual([(c.app_name, c.summary) for c in calls],
                                 [("KWEL", "KWEL cannot start")])
                self.assertIn(message, calls[0].body)


class RefusalWithoutNotifications(RefusalTestCase):
    """A desktop with no notification server: the message comes in a dialog."""

    session_options = dict(wm=True, bus=True)

    def test_the_user_is_told_in_a_dialog(self):
        for what, data_home, in_the_way, message in self.cases():
            with self.subTest(what):
                proc, before = self.start_refused(data_home, in_the_way)
                dialog = self.session.search_window("KWEL", timeout=10)
                # The launcher waits for the user to read it, then ends.
                time.sleep(0.5)
                self.assertIsNone(proc.poll())
                self.session.key("Return", window=dialog)
                self.assert_nothing_started(proc, before, in_the_way, message)


class AutostartBeforeThePanel(harness.SessionTestCase):
    """At log-in the desktop may start KWEL before its panel, the tray host, is up."""

    session_options = dict(wm=True)

    def test_kwel_started_minimized_before_the_tray_host_shows_its_icon_once_it_comes(self):
        prefix = self.session.path("prefix")
        cmake_install(prefix)
        workdir = os.path.join(self.session.env["XDG_DATA_HOME"], "kwel")
        os.makedirs(workdir)
        with open(os.path.join(workdir, "settings.ini"), "w") as f:
            f.write(settings_text(shipped_with(Minimized=-1)))
        out = self.session.run([os.path.join(prefix, "bin", "kwel"), "--autostart", "on"])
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
