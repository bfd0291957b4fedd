"""Log out with KWEL running and log in again, under Debian's own session
manager, xfce4-session 4.18: the session saves KWEL, ends it, and the next
session brings back exactly one KWEL, in its own working folder, shown or in
the tray as its settings say, known to the session manager by the client id
it had before. With the desktop's autostart entry starting KWEL at log-in as
well there is still exactly one.

xfce4-session runs headless on the test's X server, with the xfconfd it reads
its settings from (a private bus activates nothing), and none of the system's
autostart programs: only what the test starts, and what xfce4-session starts
of it again, runs in the session."""

import contextlib
import os
import re
import socket
import subprocess
import time
import unittest

import harness
from kwelapp import TITLE, Kwel, settings_text
from test_install import PROGRAM, cmake_install, end_process, session_processes
from test_startup import tray_icons

MANAGER = "org.xfce.SessionManager"
MANAGER_PATH = "/org/xfce/SessionManager"

# What xfce4-session reads from xfconf: no prompt at log-out and the session saved on it, no
# agents or other desktops' services started, no TCP, and a failsafe session of one command that
# does nothing (the default one starts Xfce's window manager, panel and desktop).
_CHANNEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-session" version="1.0">
  <property name="general" type="empty">
    <property name="FailsafeSessionName" type="string" value="Failsafe"/>
    <property name="SessionName" type="string" value="Default"/>
    <property name="SaveOnExit" type="bool" value="true"/>
    <property name="AutoSave" type="bool" value="false"/>
    <property name="PromptOnLogout" type="bool" value="false"/>
    <property name="StartAssistiveTechnologies" type="bool" value="false"/>
  </property>
  <property name="startup" type="empty">
    <property name="ssh-agent" type="empty">
      <property name="enabled" type="bool" value="false"/>
    </property>
    <property name="gpg-agent" type="empty">
      <property name="enabled" type="bool" value="false"/>
    </property>
  </property>
  <property name="compat" type="empty">
    <property name="LaunchGNOME" type="bool" value="false"/>
    <property name="LaunchKDE" type="bool" value="false"/>
  </property>
  <property name="security" type="empty">
    <property name="EnableTcp" type="bool" value="false"/>
  </property>
  <property name="sessions" type="empty">
    <property name="Failsafe" type="empty">
      <property name="IsFailsafe" type="bool" value="true"/>
      <property name="Count" type="int" value="1"/>
      <property name="Client0_Command" type="array">
        <value type="string" value="true"/>
      </property>
      <property name="Client0_Priority" type="int" value="15"/>
      <property name="Client0_PerScreen" type="bool" value="false"/>
    </property>
  </property>
</channel>
"""

# An autostart entry of the test's: it tells the test the session's address (xfce4-session
# gives it to what it starts) and that the session has come to its autostart programs.
_ADDRESS_ENTRY = """[Desktop Entry]
Type=Application
Name=session address
Exec=sh -c "printenv SESSION_MANAGER > {path}.tmp && mv {path}.tmp {path}"
"""


def system_autostart_dirs(env):
    dirs = env.get("XDG_CONFIG_DIRS") or "/etc/xdg"
    return [os.path.join(d, "autostart") for d in dirs.split(":") + ["/etc/xdg"] if d]


def descendants(pid):
    """The pids of every process below pid."""
    found, todo = [], [pid]
    while todo:
        parent = todo.pop()
        try:
            with open(f"/proc/{parent}/task/{parent}/children") as f:
                children = [int(c) for c in f.read().split()]
        except OSError:
            continue
        found += children
        todo += children
    return found


def ended(pid):
    """Whether the process has gone (or is only waiting to be reaped)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0] == "Z"
    except OSError:
        return True


def sm_string(reply, name):
    m = re.search(r'string "%s"\s+variant\s+string "((?:[^"\\]|\\.)*)"' % name, reply or "")
    return m and m[1]


class XfceSession:
    """xfce4-session on the harness session's X server and bus, logged in and out."""

    def __init__(self, session):
        self.session = session
        self.service = None
        env = session.env
        channel = os.path.join(env["XDG_CONFIG_HOME"], "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channel, exist_ok=True)
        with open(os.path.join(channel, "xfce4-session.xml"), "w") as f:
            f.write(_CHANNEL)
        autostart = os.path.join(env["XDG_CONFIG_HOME"], "autostart")
        os.makedirs(autostart, exist_ok=True)
        # The user's entry of a name hides the system's.
        for folder in system_autostart_dirs(env):
            for name in os.listdir(folder) if os.path.isdir(folder) else ():
                if name.endswith(".desktop"):
                    with open(os.path.join(autostart, name), "w") as f:
                        f.write("[Desktop Entry]\nType=Application\nName=hidden\nHidden=true\n")
        self.address_file = session.path("session-manager-address")
        with open(os.path.join(autostart, "kwel-test-address.desktop"), "w") as f:
            f.write(_ADDRESS_ENTRY.format(path=self.address_file))
        # Where xfce4-session saves the session of this display.
        self.saved = os.path.join(env["XDG_CACHE_HOME"], "sessions",
                                  f"xfce4-session-{socket.gethostname()}{session.display}")
        session.start_xfconfd()
        self.logins = 0

    def log_in(self):
        """Starts xfce4-session in the home folder, as a display manager does; returns the
        session manager's address once the autostart programs have been started."""
        with contextlib.suppress(FileNotFoundError):
            os.remove(self.address_file)
        self.logins += 1
        env = dict(self.session.env)
        env.pop("SESSION_MANAGER", None)
        env.pop("DESKTOP_AUTOSTART_ID", None)
        self.service = self.session._spawn(f"xfce4-session{self.logins}", ["xfce4-session"],
                                           env=env)

        def started():
            if not self.service.alive():
                raise harness.ServiceError("xfce4-session ended: "
                                           + self.session.read_log(self.service.log))
            return os.path.exists(self.address_file) and self.session.name_has_owner(MANAGER)

        harness.wait_until(started, 20, interval=0.05, what="xfce4-session")
        with open(self.address_file) as f:
            return f.read().strip()

    def log_out(self):
        """Asks for the log-out that saves the session, as the log-out dialog's OK does."""
        reply = self.session.dbus_call(MANAGER, MANAGER_PATH, "org.xfce.Session.Manager.Logout",
                                       "boolean:false", "boolean:true")
        if reply is None:
            raise AssertionError("xfce4-session refused the log-out")

    def wait_ended(self, timeout=20):
        try:
            self.service.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"xfce4-session still runs {timeout} s after the log-out; "
                                 + self.session.read_log(self.service.log)) from None

    def stop(self):
        """Ends the session manager and what it started, each by its pid."""
        if self.service is None:
            return
        if self.service.alive():
            children = descendants(self.service.pid)
            self.service.stop()
            for pid in children:
                end_process(pid)

    def clients(self):
        """(client id, program) of each client registered now."""
        reply = self.session.dbus_call(MANAGER, MANAGER_PATH,
                                       "org.xfce.Session.Manager.ListClients")
        found = []
        for path in re.findall(r'object path "([^"]+)"', reply or ""):
            client_id = re.findall(r'string "([^"]*)"', self.session.dbus_call(
                MANAGER, path, "org.xfce.Session.Client.GetID") or "")
            props = self.session.dbus_call(MANAGER, path,
                                           "org.xfce.Session.Client.GetAllSmProperties")
            if client_id:
                found.append((client_id[0], sm_string(props, "Program")))
        return found

    def saved_clients(self):
        """The clients of the saved session, each a dict of its keys."""
        with open(self.saved) as f:
            text = f.read()
        clients = {}
        for key, value in re.findall(r"^Client(\d+_\w+)=(.*)$", text, re.M):
            number, _, name = key.partition("_")
            clients.setdefault(number, {})[name] = value
        return list(clients.values())


class LogOutAndIn(harness.SessionTestCase):
    session_options = dict(wm=True, tray=True, bus=True)

    def setUp(self):
        self.sm = XfceSession(self.session)
        self.addCleanup(self.sm.stop)
        # Each test logs in to a session of its own.
        with contextlib.suppress(FileNotFoundError):
            os.remove(self.sm.saved)

    def kwels(self, program):
        pids = session_processes(self.session, program)
        for pid in pids:
            self.addCleanup(end_process, pid)
        return pids

    def answer_the_close_question(self, pid):
        box = self.session.search_window("Bestätigen", pid=pid, timeout=15)
        self.session.key("Return", window=box)

    def log_out_with(self, pid):
        """Logs out while KWEL (pid) runs: KWEL asks, the answer OK ends it."""
        self.sm.log_out()
        self.answer_the_close_question(pid)
        harness.wait_until(lambda: ended(pid), 15, what="KWEL to end at the log-out")
        self.sm.wait_ended()

    def the_one_kwel(self, program, workdir):
        """Waits for KWEL to run, then makes sure it stays the only one: its pid."""
        harness.wait_until(lambda: self.kwels(program), 20, what="KWEL to be started again")
        # A second one would come within moments (the autostart entry's, or the session's).
        time.sleep(3)
        pids = self.kwels(program)
        self.assertEqual(len(pids), 1, f"KWELs running: {pids}")
        self.assertEqual(os.readlink(f"/proc/{pids[0]}/cwd"), os.path.realpath(workdir))
        return pids[0]

    def assert_shown_as_set(self, pid, minimized):
        if minimized:
            harness.wait_until(lambda: tray_icons(self.session), 15, what="the tray icon")
            self.assertEqual(self.session.find_windows(TITLE, pid=pid), [])
        else:
            self.session.search_window(TITLE, pid=pid, timeout=15)
        self.assertEqual(len(tray_icons(self.session)), 1)

    def assert_no_complaint(self):
        # What the session manager starts writes to its log.
        log = self.session.read_log(self.sm.service.log)
        self.assertNotRegex(log, r"(?m)^(KWEL|kwel|/usr/bin/env)\b", "KWEL's start went wrong")

    def test_started_in_its_folder_comes_back_there_with_its_id(self):
        address = self.sm.log_in()
        app = Kwel(self.session, workdir="own folder",
                   settings=dict(Timer=600, Frequency=440, Warning=0, Minimized=0, StartSound=0))
        app.start(env={"SESSION_MANAGER": address})
        self.addCleanup(app.kill)
        program = os.readlink(f"/proc/{app.proc.pid}/exe")
        harness.wait_until(lambda: [c for c in self.sm.clients() if c[1] == program], 10,
                           what="KWEL to join the session")
        (first_id, _), = [c for c in self.sm.clients() if c[1] == program]

        self.log_out_with(app.proc.pid)
        self.assertEqual(app.wait_exit(), 0)
        saved = [c for c in self.sm.saved_clients() if c.get("Program") == program]
        self.assertEqual(len(saved), 1, self.sm.saved_clients())
        self.assertEqual(saved[0]["ClientId"], first_id)

        self.sm.log_in()
        pid = self.the_one_kwel(program, app.dir)
        self.assert_shown_as_set(pid, minimized=False)
        harness.wait_until(lambda: [c for c in self.sm.clients() if c[1] == program], 10,
                           what="the KWEL started again to join the session")
        self.assertEqual([c for c in self.sm.clients() if c[1] == program],
                         [(first_id, program)])
        self.assert_no_complaint()

    def test_with_the_autostart_entry_there_is_still_one(self):
        prefix = self.session.path("prefix")
        cmake_install(prefix)
        program = os.path.join(prefix, PROGRAM)
        workdir = os.path.join(self.session.env["XDG_DATA_HOME"], "kwel")
        os.makedirs(workdir, exist_ok=True)
        with open(os.path.join(workdir, "settings.ini"), "w") as f:
            f.write(settings_text(dict(Timer=600, Frequency=440, Warning=0, Minimized=-1,
                                       StartSound=0)))
        out = self.session.run([os.path.join(prefix, "bin", "kwel"), "--autostart", "on"])
        self.assertEqual(out.returncode, 0, out.stderr)
        autostart_entry = os.path.join(self.session.env["XDG_CONFIG_HOME"], "autostart",
                                       "org.kwel.KWEL.desktop")
        self.addCleanup(os.remove, autostart_entry)

        # The first log-in starts KWEL from the entry.
        self.sm.log_in()
        pid = self.the_one_kwel(program, workdir)
        self.assert_shown_as_set(pid, minimized=True)
        harness.wait_until(lambda: [c for c in self.sm.clients() if c[1] == program], 10,
                           what="KWEL to join the session")

        self.log_out_with(pid)
        # The session leaves the start to the entry.
        for client in self.sm.saved_clients():
            if client.get("Program") == program:
                self.assertEqual(client.get("RestartStyleHint"), "3", client)

        self.sm.log_in()
        pid = self.the_one_kwel(program, workdir)
        self.assert_shown_as_set(pid, minimized=True)
        self.assert_no_complaint()


if __name__ == "__main__":
    unittest.main()
