"""A private headless desktop for end-to-end tests.

    with Session(pulse=True) as s:
        with s.record() as rec:
            s.run([tool("tone_play"), "440"])
        tones = audio.find_tones(audio.read_wav(rec.path))

A Session lives in a fresh 0700 directory that is the XDG runtime, home, config
and cache directory of everything it starts, and starts only the services it
is asked for, in this order: the X server (Xvfb), a session bus (dbus-daemon,
with no service directories, so nothing is started behind the test's back),
a Wayland compositor instead of the X server when asked (weston, headless,
with XWayland for X programs or without; or sway, with swaybar or waybar as
its panel and tray, run with everything else of the session as an
unprivileged user, since sway refuses to run as root), the sound server (pulseaudio with
one null sink "test_sink" on a private socket, or PipeWire with wireplumber
and pipewire-pulse and the same sink from a configuration drop-in), the
window manager (openbox), the tray host (trayer, an XEmbed tray, or
xfce4-panel's systray, a StatusNotifierItem host, with the xfconfd it needs),
the notification daemon (dunst) and the accessibility bus. Every service is
started with no standard input, its output in a log file of the session,
and is known by its process id; at the end they are stopped in reverse order
(TERM, KILL after 3 s). Nothing is ever killed by name.

Environment: KWEL_TOOLS_DIR (the helper programs), KWEL_BUILD_DIR (the
build tree), KWEL_E2E_KEEP=1 keeps the session directory for inspection.
"""

import contextlib
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
SINK = "test_sink"
RATE = 44100
NOBODY = 65534

# The null sink's options. "measure" is the instrument's sink: it never
# rewinds, so its monitor, recorded at low latency, holds every sample as
# played. The others are sinks as a sound card's are under PulseAudio: they
# rewind and run at whatever latency their clients let them (up to 2 s), in
# PulseAudio's default format, or at 48 kHz; on them the monitor is no exact
# recorder, and no low-latency client may sit on them while a tone is judged.
PULSE_SINKS = {
    "measure": f"format=s32le rate={RATE} channels=1 norewinds=1",
    "own-latency": "format=s16le rate=44100 channels=2",
    "own-latency-48k": "format=s16le rate=48000 channels=2",
}


def _foreign_variables():
    """The variables of the caller's desktop that must not reach the session."""
    with open(os.path.join(REPO, "tests", "desktop-environment")) as f:
        return tuple(line.strip() for line in f if line.strip() and not line.startswith("#"))


_FOREIGN = _foreign_variables()

_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={path}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


_XFCONFD = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"

# sway on a headless output of the test screen's size; what it runs reports
# its X display (with XWayland) and that sway is up.
_SWAY_CONFIG = """output * resolution {width}x{height}
xwayland {xwayland}
focus_follows_mouse no
{bar}
exec sh -c 'echo "$DISPLAY" > "$XDG_RUNTIME_DIR/sway-display"; touch "$XDG_RUNTIME_DIR/sway-ready"'
"""

# swaybar along the top with its tray (it is the StatusNotifierWatcher and host).
_SWAYBAR = """bar {
  position top
  height 26
  tray_output *
  tray_padding 3
  workspace_buttons no
}"""

# waybar along the top with nothing but its tray (it too is watcher and host).
_WAYBAR_CONFIG = """{ "layer": "top", "position": "top", "height": 26,
  "modules-left": [], "modules-center": [], "modules-right": ["tray"],
  "tray": { "icon-size": 18, "spacing": 6 } }
"""
_WAYBAR_STYLE = """* { font-family: sans-serif; font-size: 12px; min-height: 0; }
window#waybar { background: #303030; }
"""

# One panel along the top with a task list and the notification area.
_XFCE_PANEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="icon-size" type="uint" value="22"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
        <value type="int" value="3"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="tasklist"/>
    <property name="plugin-2" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
    </property>
    <property name="plugin-3" type="string" value="systray"/>
  </property>
</channel>
"""


class ServiceError(RuntimeError):
    pass


# wireplumber watches the user sessions through these folders of logind; without them (a
# container or chroot) it ends at once, and no stream is ever linked to a sink.
LOGIND_FOLDERS = ("/run/systemd/seats", "/run/systemd/sessions", "/run/systemd/users")


def prepare_logind_folders():
    """Makes the logind folders wireplumber needs where they are missing, or says how."""
    for folder in LOGIND_FOLDERS:
        if os.path.isdir(folder):
            continue
        try:
            os.makedirs(folder, mode=0o755, exist_ok=True)
        except OSError as e:
            raise ServiceError(
                f"wireplumber needs the folders {', '.join(LOGIND_FOLDERS)}, as a machine "
                f"running systemd has them; {folder} is missing and cannot be made here "
                f"({e.strerror}): make them as root with "
                f"mkdir -p {' '.join(LOGIND_FOLDERS)}") from None


def build_dir():
    return os.environ.get("KWEL_BUILD_DIR") or os.path.join(REPO, "build")


def tool(name):
    """Path of a helper program from tests/tools."""
    base = os.environ.get("KWEL_TOOLS_DIR") or os.path.join(build_dir(), "tests", "tools")
    path = os.path.join(base, name)
    if not os.access(path, os.X_OK):
        raise ServiceError(f"helper {path} is missing: build the tests first")
    return path


def _need(program):
    path = shutil.which(program) if not os.path.isabs(program) else program
    if not path or not os.access(path, os.X_OK):
        raise ServiceError(f"{program} is not installed (scripts/deps.sh installs it)")
    return path


def wait_until(check, timeout, interval=0.01, what="condition"):
    """Calls check() until it returns something true; returns that."""
    deadline = time.monotonic() + timeout
    while True:
        result = check()
        if result:
            return result
        if time.monotonic() >= deadline:
            raise ServiceError(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(interval)


class Service:
    def __init__(self, name, proc, log):
        self.name, self.proc, self.log = name, proc, log

    @property
    def pid(self):
        return self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    def stop(self, grace=3.0):
        if self.proc.poll() is not None:
            return
        with contextlib.suppress(ProcessLookupError):
            self.proc.send_signal(signal.SIGCONT)  # a frozen process cannot act on TERM
            self.proc.terminate()
        try:
            self.proc.wait(grace)
        except subprocess.TimeoutExpired:
            with contextlib.suppress(ProcessLookupError):
                self.proc.kill()
            self.proc.wait()
        # What it started in its own process group goes with it.
        with contextlib.suppress(ProcessLookupError, PermissionError):
            os.killpg(self.proc.pid, signal.SIGTERM)


class Recorder:
    """Records a null sink's monitor (the session's own by default) to a wav
    file while it runs."""

    def __init__(self, session, path, sink=SINK, latency_ms=20):
        self.session, self.path, self.sink, self.proc = session, path, sink, None
        self.latency_ms = latency_ms

    def start(self):
        log = open(self.path + ".log", "wb")
        self.proc = subprocess.Popen(
            ["parec", f"--latency-msec={self.latency_ms}", "-d", self.sink + ".monitor",
             "--format=s32le",
             f"--rate={RATE}", "--channels=1", "--file-format=wav", self.path],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, env=self.session.env,
            start_new_session=True)
        log.close()
        # Running once the monitor's silence starts to land in the file.
        try:
            wait_until(lambda: self.proc.poll() is not None or
                       (os.path.exists(self.path) and os.path.getsize(self.path) > 4096),
                       5 + 2.5 * self.latency_ms / 1000, what="the recorder")
        except ServiceError as e:
            # A sound server that ended is the cause: say which, with its last words.
            ended = self.session.ended_services()
            if ended:
                raise ServiceError(f"{e}; {ended}") from None
            raise
        if self.proc.poll() is not None:
            raise ServiceError("parec ended: " + self.session.read_log(self.path + ".log"))
        return self

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class Session:
    def __init__(self, x=False, bus=False, pulse=False, pipewire=False, wm=False, tray=False,
                 notify=False, a11y=False, wayland=False, xwayland=False, screen="1280x800x24",
                 sway=False, sink="measure", pulse_log=False, quantum=None):
        self.want_notify = notify
        # The null sink's kind (PULSE_SINKS); pulse_log: PulseAudio logs every
        # stream's life (-vvvv, with times); quantum: PipeWire's graph is
        # forced to that many frames per cycle.
        self.sink_kind, self.pulse_log, self.quantum = sink, pulse_log, quantum
        # tray: True or "xembed" for trayer, "sni" for xfce4-panel's systray
        # (a StatusNotifierWatcher and host that also docks XEmbed icons);
        # with sway, "swaybar" or "waybar".
        self.tray_kind = {True: "xembed"}.get(tray, tray or None)
        self.want_tray = bool(tray) and self.tray_kind != "swaybar"  # sway starts swaybar
        # sway instead of weston, with XWayland where xwayland is true; sway
        # refuses to run as root, so the whole session runs as nobody.
        self.want_sway = sway
        self.user = NOBODY if sway else None
        self.want_wayland = (wayland or xwayland) and not sway
        self.want_xwayland = xwayland
        self.want_wm = wm and not self.want_wayland  # weston manages its own windows
        self.want_a11y = a11y
        self.want_bus = bus or notify or a11y or self.tray_kind == "sni" or pipewire or sway
        self.want_x = (x or wm or tray or notify or a11y) and not self.want_wayland and not sway
        self.sound = "pipewire" if pipewire else "pulse" if pulse else None
        self.want_pulse = self.sound is not None
        self.screen = screen
        self.services = []
        self.dir = None
        self.env = None
        self.display = None
        self._recorders = []
        self._programs = []
        self._pulse_count = 0

    # ----------------------------------------------------------------- life
    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.dump_logs()
            self.stop()
            raise
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None and not issubclass(exc_type, unittest.SkipTest):
            self.dump_logs()
        self.stop()

    def start(self):
        self.dir = tempfile.mkdtemp(prefix="kwel-e2e-")
        os.chmod(self.dir, 0o700)
        env = {k: v for k, v in os.environ.items() if k not in _FOREIGN}
        home = self.path("home")
        for d in ("home", "config", "cache", "data", "config/pulse"):
            os.makedirs(self.path(d), mode=0o700, exist_ok=True)
        env.update(XDG_RUNTIME_DIR=self.dir, HOME=home, XDG_CONFIG_HOME=self.path("config"),
                   XDG_CACHE_HOME=self.path("cache"), XDG_DATA_HOME=self.path("data"),
                   NO_AT_BRIDGE="1", PULSE_SERVER="unix:" + self.path("no-pulse.sock"))
        # Clients never start a sound server of their own.
        with open(self.path("config/pulse/client.conf"), "w") as f:
            f.write("autospawn = no\n")
        self.env = env
        if self.user is not None:
            for root, dirs, files in os.walk(self.dir):
                for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                    os.chown(name, self.user, self.user)

        if self.want_x:
            self._start_x()
        if self.want_bus:
            self._start_bus()
        if self.want_wayland:
            self._start_weston()
        if self.want_sway:
            self._start_sway()
        if self.want_pulse:
            self.start_pulse()
        if self.want_wm:
            self._start_wm()
        if self.want_tray:
            self.start_tray()
        if self.want_notify:
            self._start_notify()
        if self.want_a11y:
            self._start_a11y()

    def stop(self):
        # Programs the test left running go first, then the services.
        for proc in self._programs:
            if proc.poll() is None:
                Service("program", proc, None).stop()
        self._programs = []
        for rec in self._recorders:
            rec.stop()
        for service in reversed(self.services):
            service.stop()
        self.services = []
        if self.dir and not os.environ.get("KWEL_E2E_KEEP"):
            shutil.rmtree(self.dir, ignore_errors=True)
        elif self.dir:
            print(f"session kept in {self.dir}", file=sys.stderr)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    # ------------------------------------------------------------- services
    def as_user(self, argv):
        """The command line that runs `argv` as the session's user."""
        if self.user is None:
            return list(argv)
        return ["setpriv", f"--reuid={self.user}", f"--regid={self.user}", "--clear-groups",
                *argv]

    def _spawn(self, name, argv, pass_fds=(), env=None):
        _need(argv[0])
        log_path = self.path(name + ".log")
        log = open(log_path, "ab")
        proc = subprocess.Popen(self.as_user(argv), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                env=env or self.env, cwd=self.dir, pass_fds=pass_fds,
                                start_new_session=True)
        log.close()
        service = Service(name, proc, log_path)
        self.services.append(service)
        return service

    def _read_fd_line(self, service, fd, timeout):
        """The first line a service writes to the pipe fd."""
        data = b""
        deadline = time.monotonic() + timeout
        try:
            while b"\n" not in data:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise ServiceError(f"{service.name} did not report in {timeout} s")
                ready, _, _ = select.select([fd], [], [], min(left, 0.1))
                if ready:
                    chunk = os.read(fd, 1024)
                    if not chunk:
                        break
                    data += chunk
                elif not service.alive():
                    break
        finally:
            os.close(fd)
        line = data.decode().strip()
        if not line:
            raise ServiceError(f"{service.name} ended without reporting: "
                               + self.read_log(service.log))
        return line

    def _start_x(self):
        r, w = os.pipe()
        service = self._spawn("xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0", self.screen,
                                       "-nolisten", "tcp", "-noreset"], pass_fds=(w,))
        os.close(w)
        self.display = ":" + self._read_fd_line(service, r, 10)
        self.env["DISPLAY"] = self.display

    def _start_bus(self):
        config = self.path("bus.conf")
        with open(config, "w") as f:
            f.write(_BUS_CONFIG.format(path=self.path("bus")))
        r, w = os.pipe()
        service = self._spawn("dbus", ["dbus-daemon", "--config-file=" + config, "--nofork",
                                       "--nopidfile", "--nosyslog", f"--print-address={w}"],
                              pass_fds=(w,))
        os.close(w)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self._read_fd_line(service, r, 10)

    def start_pulse(self):
        """Starts the sound server (again, after kill_pulse) and waits until it answers."""
        if self.sound == "pipewire":
            return self._start_pipewire()
        sock = self.path("pulse.sock")
        env = dict(self.env)
        env.pop("DISPLAY", None)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self._pulse_count += 1
        self.pulse = self._spawn(
            "pulse" if self._pulse_count == 1 else f"pulse{self._pulse_count}",
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disable-shm=yes", "--log-target=stderr",
             *(["-vvvv", "--log-time=1"] if self.pulse_log else []),
             f"--load=module-null-sink sink_name={SINK} {PULSE_SINKS[self.sink_kind]}",
             f"--load=module-native-protocol-unix socket={sock} auth-anonymous=1"], env=env)
        self.env["PULSE_SERVER"] = "unix:" + sock

        def answers():
            if not self.pulse.alive():
                raise ServiceError("pulseaudio ended: " + self.read_log(self.pulse.log))
            return os.path.exists(sock) and self.run(["pactl", "info"], timeout=5).returncode == 0

        wait_until(answers, 10, what="pulseaudio")

    restart_pulse = start_pulse

    def _start_pipewire(self):
        """PipeWire with its session manager and PulseAudio server; the null sink
        comes from a configuration drop-in, so every restart brings it back."""
        conf = self.path("config", "pipewire", "pipewire.conf.d")
        os.makedirs(conf, exist_ok=True)
        with open(os.path.join(conf, "50-test-sink.conf"), "w") as f:
            f.write("context.objects = [ { factory = adapter args = { "
                    "factory.name = support.null-audio-sink node.name = \"%s\" "
                    "media.class = Audio/Sink audio.position = [ MONO ] audio.rate = %d "
                    "object.linger = true } } ]\n" % (SINK, RATE))
            if self.quantum:
                f.write("context.properties = { default.clock.quantum = %d "
                        "default.clock.min-quantum = %d default.clock.max-quantum = %d }\n"
                        % ((self.quantum,) * 3))
        self._pulse_count += 1
        n = "" if self._pulse_count == 1 else str(self._pulse_count)
        core = self._spawn("pipewire" + n, ["pipewire"])
        wait_until(lambda: os.path.exists(self.path("pipewire-0")) or not core.alive(), 10,
                   what="pipewire")
        if not core.alive():
            raise ServiceError("pipewire ended: " + self.read_log(core.log))
        prepare_logind_folders()
        self._spawn("wireplumber" + n, ["wireplumber"])
        self.pulse = self._spawn("pipewire-pulse" + n, ["pipewire-pulse"])
        self.pipewire = core
        sock = self.path("pulse", "native")
        self.env["PULSE_SERVER"] = "unix:" + sock

        def ready():
            if not self.pulse.alive():
                raise ServiceError("pipewire-pulse ended: " + self.read_log(self.pulse.log))
            if not os.path.exists(sock):
                return False
            out = self.run(["pactl", "list", "short", "sinks"], timeout=5)
            return out.returncode == 0 and SINK in out.stdout

        wait_until(ready, 15, interval=0.05, what="pipewire-pulse with the test sink")
        self.run(["pactl", "set-default-sink", SINK], timeout=5)

    def ended_services(self):
        """Which services ended by themselves, each with the end of its log; "" if none."""
        return "; ".join(f"{service.name} ended: " + self.read_log(service.log, 600).strip()
                         for service in self.services if not service.alive())

    def sound_processes(self):
        """The processes of the running sound server, the one clients talk to last."""
        if self.sound == "pipewire":
            return [s for s in self.services if s.alive() and
                    s.name.rstrip("0123456789") in ("pipewire", "wireplumber", "pipewire-pulse")]
        return [self.pulse]

    def _start_weston(self):
        """A headless Wayland compositor, with an X server for X clients when asked."""
        argv = ["weston", "--backend=headless-backend.so", "--use-pixman", "--width=1280",
                "--height=800", "--socket=wayland-test", "--idle-time=0"]
        if self.want_xwayland:
            argv.append("--xwayland")
        service = self._spawn("weston", argv)
        self.env["WAYLAND_DISPLAY"] = "wayland-test"
        self.env["XDG_SESSION_TYPE"] = "wayland"
        wait_until(lambda: os.path.exists(self.path("wayland-test")) or not service.alive(), 10,
                   what="weston")
        if not service.alive():
            raise ServiceError("weston ended: " + self.read_log(service.log))
        if self.want_xwayland:
            def display():
                m = re.search(r"xserver listening on display (:\d+)", self.read_log(service.log))
                return m and m[1]
            self.display = wait_until(display, 10, interval=0.05, what="XWayland")
            self.env["DISPLAY"] = self.display

    def _start_sway(self):
        """sway on a headless output; swaybar with it where the tray is swaybar."""
        width, height = self.screen.split("x")[:2]
        config = self.path("sway.conf")
        with open(config, "w") as f:
            f.write(_SWAY_CONFIG.format(width=width, height=height,
                                        xwayland="enable" if self.want_xwayland else "disable",
                                        bar=_SWAYBAR if self.tray_kind == "swaybar" else ""))
        env = dict(self.env, WLR_BACKENDS="headless", WLR_HEADLESS_OUTPUTS="1",
                   WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman")
        service = self._spawn("sway", ["sway", "-c", config], env=env)
        wait_until(lambda: os.path.exists(self.path("sway-ready")) or not service.alive(), 10,
                   interval=0.02, what="sway")
        if not service.alive():
            raise ServiceError("sway ended: " + self.read_log(service.log))
        sockets = [n for n in os.listdir(self.dir) if re.fullmatch(r"wayland-\d+", n)]
        if not sockets:
            raise ServiceError("sway made no Wayland socket")
        self.env["WAYLAND_DISPLAY"] = sockets[0]
        self.env["XDG_SESSION_TYPE"] = "wayland"
        self.env["XDG_CURRENT_DESKTOP"] = "sway"
        self.env["SWAYSOCK"] = next(os.path.join(self.dir, n) for n in os.listdir(self.dir)
                                    if n.startswith("sway-ipc."))
        with open(self.path("sway-display")) as f:
            display = f.read().strip()
        if self.want_xwayland:
            if not display:
                raise ServiceError("sway started no XWayland")
            self.display = display
            self.env["DISPLAY"] = display
        if self.tray_kind == "swaybar":
            wait_until(lambda: self.name_has_owner("org.kde.StatusNotifierWatcher"), 10,
                       interval=0.02, what="swaybar's StatusNotifierWatcher")

    def _start_waybar(self):
        config, style = self.path("waybar.json"), self.path("waybar.css")
        for path, text in ((config, _WAYBAR_CONFIG), (style, _WAYBAR_STYLE)):
            with open(path, "w") as f:
                f.write(text)
        self._spawn("waybar", ["waybar", "-c", config, "-s", style])
        wait_until(lambda: self.name_has_owner("org.kde.StatusNotifierWatcher"), 15,
                   interval=0.02, what="waybar's StatusNotifierWatcher")

    def screen_size(self):
        return tuple(int(v) for v in self.screen.split("x")[:2])

    def _start_wm(self):
        self._spawn("openbox", ["openbox", "--sm-disable"])

        def managed():
            out = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], timeout=5).stdout
            return "window id" in out

        wait_until(managed, 10, what="openbox")

    def start_tray(self):
        """Starts the tray host (again, after it was stopped) and waits until it is ready."""
        if self.tray_kind == "sni":
            return self._start_xfce_panel()
        if self.tray_kind == "waybar":
            return self._start_waybar()
        return self._start_tray()

    def stop_tray(self):
        for name in ("trayer", "xfce4-panel", "waybar"):
            for service in [s for s in self.services if s.name == name]:
                service.stop()
                self.services.remove(service)

    def start_xfconfd(self):
        """Xfce's settings daemon, which the session bus does not activate;
        once for the session. It reads the channels written before it."""
        if not any(s.name == "xfconfd" and s.alive() for s in self.services):
            self._spawn("xfconfd", [_XFCONFD])
        wait_until(lambda: self.name_has_owner("org.xfce.Xfconf"), 10, what="xfconfd")

    def _start_xfce_panel(self):
        if not any(s.name == "xfconfd" and s.alive() for s in self.services):
            channel = self.path("config", "xfce4", "xfconf", "xfce-perchannel-xml")
            os.makedirs(channel, exist_ok=True)
            with open(os.path.join(channel, "xfce4-panel.xml"), "w") as f:
                f.write(_XFCE_PANEL)
        self.start_xfconfd()
        # A GTK program in a Wayland session would go to the compositor, which
        # has no room for a panel: it runs on the session's X display.
        env = dict(self.env, GDK_BACKEND="x11")
        self._spawn("xfce4-panel", ["xfce4-panel", "--disable-wm-check"], env=env)
        wait_until(lambda: self.name_has_owner("org.kde.StatusNotifierWatcher"), 20,
                   interval=0.05, what="xfce4-panel's StatusNotifierWatcher")

    def name_has_owner(self, name):
        return "true" in (self.dbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus.NameHasOwner",
                                         "string:" + name) or "")

    def _start_tray(self):
        self._spawn("trayer", ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                               "--width", "200", "--heighttype", "pixel", "--height", "32"])
        helper = tool("xselowner")
        wait_until(lambda: self.run([helper], timeout=5).returncode == 0, 10, what="trayer")

    def _start_notify(self):
        config = self.path("dunstrc")
        open(config, "w").close()
        self._spawn("dunst", ["dunst", "-config", config])
        wait_until(lambda: self.dbus_call("org.freedesktop.Notifications",
                                          "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications.GetServerInformation"),
                   10, what="dunst")

    def _start_a11y(self):
        self._spawn("a11y", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"])
        wait_until(lambda: "true" in (self.dbus_call(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
            "string:org.a11y.Bus") or ""), 10, what="the accessibility bus")
        if self.dbus_call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                          "string:org.a11y.Status", "string:IsEnabled",
                          "variant:boolean:true") is None:
            raise ServiceError("could not enable accessibility")
        self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        self.env.pop("NO_AT_BRIDGE", None)

    # -------------------------------------------------------------- helpers
    def run(self, argv, timeout=30, env=None, **kw):
        """Runs a program in the session and waits: a CompletedProcess with text output."""
        full_env = dict(self.env)
        full_env.update(env or {})
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("capture_output", True)
        return subprocess.run(self.as_user(argv), env=full_env, timeout=timeout, text=True, **kw)

    def popen(self, argv, env=None, **kw):
        """Starts a program in the session without waiting (the caller waits for it)."""
        full_env = dict(self.env)
        full_env.update(env or {})
        kw.setdefault("stdin", subprocess.DEVNULL)
        kw.setdefault("stdout", subprocess.PIPE)
        kw.setdefault("stderr", subprocess.PIPE)
        proc = subprocess.Popen(self.as_user(argv), env=full_env, text=True, **kw)
        self._programs.append(proc)
        return proc

    def dbus_call(self, dest, path, method, *args):
        """The reply of a method call on the session bus as text, or None on error."""
        out = self.run(["dbus-send", "--session", "--print-reply", "--reply-timeout=2000",
                        "--dest=" + dest, path, method, *args], timeout=5)
        return out.stdout if out.returncode == 0 else None

    # sound server
    def record(self, name="monitor.wav", sink=SINK):
        rec = Recorder(self, self.path(name), sink)
        self._recorders.append(rec)
        return rec

    def freeze_pulse(self):
        os.kill(self.pulse.pid, signal.SIGSTOP)

    def thaw_pulse(self):
        """Lets a frozen sound server run again, and returns once it has caught up:
        a null sink that was stopped renders the time it lost at once, which
        would swallow a tone played meanwhile."""
        os.kill(self.pulse.pid, signal.SIGCONT)
        wait_until(lambda: self.run(["pactl", "info"], timeout=5).returncode == 0, 10,
                   what="pulseaudio")
        time.sleep(0.5)

    def kill_pulse(self, sig=signal.SIGKILL):
        """Ends the sound server at once (SIGKILL: no goodbye to its clients)."""
        self.pulse.proc.send_signal(sig)
        self.pulse.proc.wait(5)

    def sink_inputs(self):
        """The playback streams on the server: one dict of properties each."""
        out = self.run(["pactl", "list", "sink-inputs"], timeout=5).stdout
        streams, props = [], None
        for line in out.splitlines():
            if line.startswith("Sink Input #"):
                props = {}
                streams.append(props)
            elif props is not None and " = " in line:
                key, _, value = line.strip().partition(" = ")
                props[key] = value.strip('"')
        return streams

    # X
    @staticmethod
    def _window_search(name, visible=True, pid=None, limit=None):
        return ["xdotool", "search", *(["--limit", str(limit)] if limit else []),
                *(["--onlyvisible"] if visible else []),
                *(["--all", "--pid", str(pid)] if pid else []),
                "--name", "^" + _regex_escape(name) + "$"]

    def find_windows(self, name, visible=True, pid=None):
        """The ids of the windows named exactly `name` now (of process `pid`)."""
        out = self.run(self._window_search(name, visible, pid), timeout=10)
        return [int(w) for w in out.stdout.split()]

    def search_window(self, name, timeout=10, visible=True, pid=None):
        """The id of the first window whose name is exactly `name`, waiting for it.

        Only mapped windows by default: Qt also names its hidden 1x1 group
        leader window after the application. With `pid`, only that process's
        windows count: a program killed a moment ago may still have its window
        on the screen, and that one is about to vanish."""
        # Polled rather than --sync: a window that vanishes while xdotool walks
        # the tree makes it fail with BadWindow, and then the next look is due.
        argv = self._window_search(name, visible, pid, limit=1)
        deadline = time.monotonic() + timeout
        last = ""
        while True:
            out = self.run(argv, timeout=max(1.0, deadline - time.monotonic()))
            ids = out.stdout.split()
            if ids:
                return int(ids[0])
            last = out.stderr.strip() or last
            if time.monotonic() >= deadline:
                raise ServiceError(f"no window named {name!r} within {timeout} s"
                                   + (f": {last}" if last else ""))
            time.sleep(0.02)

    def window_geometry(self, window):
        """(x, y, width, height) of a window on the screen."""
        out = self.run(["xdotool", "getwindowgeometry", "--shell", str(window)]).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))

    def xdotool(self, *args, timeout=10):
        out = self.run(["xdotool", *map(str, args)], timeout=timeout)
        if out.returncode != 0:
            raise ServiceError(f"xdotool {' '.join(map(str, args))}: {out.stderr.strip()}")
        return out.stdout

    def click(self, x, y, button=1):
        # "mousemove --sync" waits for the pointer to move, so it must not be
        # asked to move where it already is.
        here = dict(line.split("=", 1) for line in
                    self.xdotool("getmouselocation", "--shell").split() if "=" in line)
        if (int(here.get("X", -1)), int(here.get("Y", -1))) == (x, y):
            self.xdotool("click", button)
        else:
            self.xdotool("mousemove", "--sync", x, y, "click", button)

    def focus(self, window):
        """Gives a window the keyboard focus (activates it when a window manager runs)."""
        self.xdotool("windowactivate" if self.want_wm else "windowfocus", "--sync", window)

    def key(self, *keys, window=None):
        """Presses keys (xdotool names, e.g. "Down", "Return", "alt+f") in the focused
        window, or first focuses `window`. Real key events, not sent events: Qt
        ignores those."""
        if window:
            self.focus(window)
        self.xdotool("key", "--clearmodifiers", *keys)

    def type_text(self, text, window=None):
        if window:
            self.focus(window)
        self.xdotool("type", "--clearmodifiers", "--delay", "5", text)

    def screenshot(self, path):
        out = self.run(["/usr/bin/import", "-window", "root", path], timeout=20)
        if out.returncode != 0:
            raise ServiceError("import: " + out.stderr.strip())
        return path

    # logs
    def read_log(self, path, limit=20000):
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            return ""
        return data[-limit:].decode(errors="replace")

    def dump_logs(self, stream=None):
        stream = stream or sys.stderr
        for service in self.services:
            text = self.read_log(service.log).strip()
            print(f"----- {service.name} (pid {service.pid}) log -----", file=stream)
            print(text or "(empty)", file=stream)
        for rec in self._recorders:
            text = self.read_log(rec.path + ".log").strip()
            if text:
                print(f"----- recorder log -----\n{text}", file=stream)


def _regex_escape(text):
    return "".join("\\" + c if c in ".^$*+?()[]{}|\\" else c for c in text)


class SessionTestCase(unittest.TestCase):
    """A test class sharing one Session, whose logs are printed when a test fails.

    Subclasses set `session_options`, e.g. dict(pulse=True)."""

    session_options = {}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.session = Session(**cls.session_options).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.session.__exit__(None, None, None)
        super().tearDownClass()

    def run(self, result=None):
        result = result if result is not None else self.defaultTestResult()
        before = len(result.failures) + len(result.errors)
        outcome = super().run(result)
        if len(result.failures) + len(result.errors) > before and getattr(self, "session", None):
            self.session.dump_logs()
        return outcome
