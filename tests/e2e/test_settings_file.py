"""The settings file through the real window: "Save to ini" clicked with the
mouse rewrites only its own five keys of a hand-edited file, "Load ini"
brings what was edited on disk into the window, and a save into a working
directory that cannot be written reports and leaves the file alone."""

import contextlib
import os
import shutil
import signal
import tempfile
import time
import unittest

import a11y
import harness
from kwelapp import Kwel, TITLE, kwel_binary, settings_text, shipped_with

NOBODY = 65534

# A hand-edited file: a comment, a section of someone else with a key of the
# same name, blanks around a value, Windows line endings; its own keys 30 s
# at 440 Hz and the rest as shipped.
HAND_EDITED = ("; KWEL, set up by hand\r\n"
               "[Other]\r\n"
               "Name = kept as it is \r\n"
               "Timer=99\r\n"
               "\r\n"
               + settings_text(shipped_with(Timer=30, Frequency=440), "\r\n") +
               "\r\n"
               "; the end\r\n"
               "[Tail]\r\n"
               "x=1\r\n")

PLAIN = shipped_with(Frequency=440)

_MOUNT_RO = ('mount --bind "$1" "$1" && mount -o remount,ro,bind "$1" "$1" && cd "$1" && '
             'shift && exec "$@"')


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class SettingsFileCase(harness.SessionTestCase):
    session_options = dict(wm=True, a11y=True)

    def app(self, settings, workdir=None):
        name = self.id().split(".")[-1]
        app = Kwel(self.session, settings=settings, workdir=workdir or f"work-{name}")
        self.addCleanup(app.kill)
        return app

    def shown(self, pick=lambda v: True, what="the window's values"):
        """The main window's values once pick(values) holds."""
        def values(windows):
            form = a11y.main_window(windows)
            v = form and a11y.values(form)
            return v if v and pick(v) else None
        return a11y.wait_for(self.session, values, what=what)

    def error_box(self):
        return a11y.wait_for(self.session, a11y.message_box, what="the error box")

    def answer_box(self, app):
        """Closes the error box with Return and waits until it is gone."""
        box = harness.wait_until(lambda: app.visible_windows("KWEL"), 5, what="the box's window")
        self.session.key("Return", window=box[0])
        harness.wait_until(lambda: not app.visible_windows("KWEL"), 5, what="the box to close")


class SaveAndLoad(SettingsFileCase):
    def test_save_rewrites_its_own_keys_and_keeps_every_other_byte(self):
        app = self.app(HAND_EDITED)
        app.start()
        self.shown(lambda v: v["EditTime"] == "30", what="the loaded file")
        # Typed but not applied, and not a number: saved as shown all the same.
        app.set_text("EditTime", "45")
        app.set_text("EditFrequency", "abc")
        app.click_control("CheckBoxWarning")
        self.shown(lambda v: v["CheckBoxWarning"] and v["EditFrequency"] == "abc",
                   what="the typed values")
        app.click_control("ButtonSaveToIni")

        expected = (HAND_EDITED.replace("Timer=30\r\n", "Timer=45\r\n")
                    .replace("Frequency=440\r\n", "Frequency=abc\r\n")
                    .replace("Warning=0\r\n", "Warning=-1\r\n")).encode()
        path = app.file("settings.ini")
        # A save writes its keys one by one, each through a temporary file:
        # the file may read as expected while the last keys are still on
        # their way. Done is the expected file with nothing left beside it.
        listing = ["KWEL.ico", "KWELwarning.ico", "settings.ini"]
        with contextlib.suppress(harness.ServiceError):
            harness.wait_until(lambda: read_bytes(path) == expected
                               and sorted(os.listdir(app.dir)) == listing, 5,
                               what="the saved file")
        self.assertEqual(read_bytes(path), expected)
        self.assertEqual(sorted(os.listdir(app.dir)), listing)
        self.assertEqual(a11y.message_box(a11y.snapshot(self.session)), None)

    def test_load_brings_the_edited_file_into_the_window(self):
        app = self.app(PLAIN)
        app.start()
        self.shown(lambda v: v["EditTime"] == "600", what="the loaded file")

        app.write_settings("[Other]\nA=1\n" + settings_text(shipped_with(
            Timer="$1E", Frequency=1000, Warning="True", Minimized=2, StartSound=-1)))
        app.click_control("ButtonLoadFromIni")
        v = self.shown(lambda v: v["EditTime"] == "30", what="the edited file")
        self.assertIn(v["LabelTimer"], ("30 s", "29 s"))
        self.assertEqual((v["LabelFreq"], v["EditFrequency"]), ("1000 Hz", "1000"))
        self.assertEqual((v["CheckBoxWarning"], v["CheckBoxStartMinimized"],
                          v["CheckBoxStartSound"]), (True, True, True))

        # A value that is no boolean stops the load there: what came before
        # it shows, the check boxes keep their states.
        app.write_settings(settings_text(shipped_with(Timer=20, Frequency=880, Warning="yes")))
        app.click_control("ButtonLoadFromIni")
        box = self.error_box()
        self.assertEqual(a11y.box_text(box), "'yes' ist kein gültiger boolescher Wert.")
        v = self.shown(what="the window behind the box")
        self.assertEqual((v["EditTime"], v["LabelFreq"], v["EditFrequency"]),
                         ("20", "880 Hz", "880"))
        self.assertEqual((v["CheckBoxWarning"], v["CheckBoxStartMinimized"],
                          v["CheckBoxStartSound"]), (True, True, True))
        self.answer_box(app)
        self.assertTrue(app.alive())


class ReadOnlyDirectory(SettingsFileCase):
    """Root writes everywhere file modes forbid it, so the working directory is
    made read-only by a read-only bind mount in a mount namespace of the
    program's own; where that is not allowed the program runs as nobody in a
    directory owned by root."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.method = cls._pick_method()

    @classmethod
    def _pick_method(cls):
        s = cls.session
        probe = s.path("ro-probe")
        os.makedirs(probe, exist_ok=True)
        out = s.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                     _MOUNT_RO, "sh", probe, "sh", "-c", "! touch probe 2>/dev/null"], timeout=10)
        if out.returncode == 0 and not os.path.exists(os.path.join(probe, "probe")):
            return "mount"
        out = s.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                     "sh", "-c", f'test -x "{kwel_binary()}" && xdpyinfo >/dev/null'],
                    timeout=10)
        if out.returncode == 0:
            return "nobody"
        return None

    def start_read_only(self, app):
        if self.method == "mount":
            argv = ["unshare", "--mount", "--propagation", "private", "sh", "-c", _MOUNT_RO,
                    "sh", app.dir, kwel_binary()]
            env = None
        else:
            # Its own runtime and home, since the session's belong to root.
            home = tempfile.mkdtemp(prefix="kwel-nobody-")
            self.addCleanup(shutil.rmtree, home, True)
            os.chown(home, NOBODY, NOBODY)
            argv = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                    kwel_binary()]
            env = dict(XDG_RUNTIME_DIR=home, HOME=home, XDG_CONFIG_HOME=home,
                       XDG_CACHE_HOME=home, XDG_DATA_HOME=home)
        app.started_at = time.monotonic()
        app.proc = self.session.popen(argv, cwd=app.dir, env=env)
        app.window = app.search_window(TITLE)

    def test_save_is_refused_with_the_error_box_and_the_file_stays(self):
        if self.method is None:
            self.skipTest("neither a read-only bind mount (unshare, mount) nor running as "
                          "nobody (setpriv) is possible here")
        workdir = None
        if self.method == "nobody":
            # Readable by everyone, writable by root only.
            workdir = tempfile.mkdtemp(prefix="kwel-ro-")
            os.chmod(workdir, 0o755)
            self.addCleanup(shutil.rmtree, workdir, True)
        app = self.app(HAND_EDITED, workdir=workdir)
        for name in os.listdir(app.dir):
            os.chmod(app.file(name), 0o644)
        before = read_bytes(app.file("settings.ini"))
        self.start_read_only(app)
        app.set_text("EditTime", "45")
        app.click_control("ButtonSaveToIni")

        if self.method == "mount":
            box = self.error_box()
            self.assertEqual(a11y.box_text(box), "In ./settings.ini kann nicht geschrieben werden.")
        else:
            # Not on the accessibility bus as another user: the box by its title.
            harness.wait_until(lambda: app.visible_windows("KWEL"), 5, what="the error box")
        self.assertEqual(read_bytes(app.file("settings.ini")), before)
        self.assertEqual(sorted(os.listdir(app.dir)),
                         ["KWEL.ico", "KWELwarning.ico", "settings.ini"])
        self.answer_box(app)
        self.assertTrue(app.alive())
        self.assertEqual(app.visible_windows(TITLE), [app.window])


class SignalDuringSave(SettingsFileCase):
    """SIGTERM, SIGINT and SIGHUP while "Save to ini" writes a large file: the
    save ends whole, then the program ends as File > Exit ends it, and no
    temporary file stays behind."""

    def test_signal_ends_the_program_after_the_save(self):
        padding = "".join(f"; line {i:07d} of a long comment\n" for i in range(500000))
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                app = self.app(padding + settings_text(PLAIN), workdir=f"work-signal-{sig.name}")
                app.start()
                app.set_text("EditTime", "45")
                app.click_control("ButtonSaveToIni")
                # Sent while a temporary file of the save exists.
                harness.wait_until(
                    lambda: any(n.startswith("settings.ini.") for n in os.listdir(app.dir)),
                    10, interval=0.001, what="the save's temporary file")
                app.proc.send_signal(sig)
                self.assertEqual(app.wait_exit(15), 0, "ended by the signal, not by the event loop")
                self.assertEqual(sorted(os.listdir(app.dir)),
                                 ["KWEL.ico", "KWELwarning.ico", "settings.ini"])
                values = dict(PLAIN, Timer=45)
                self.assertEqual(read_bytes(app.file("settings.ini")).decode(),
                                 padding + settings_text(values))


if __name__ == "__main__":
    unittest.main()
