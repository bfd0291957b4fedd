"""The Debian package, and the README's set-up from source, on a fresh Debian root.

Builds kwel_<version>_<arch>.deb from the build tree with CPack, checks it
with lintian, makes a minimal Debian root with debootstrap from the mirror the
machine's apt uses, and there, as a new user would: installs the package with
apt-get, starts KWEL from its menu entry and by typing kwel, against this
session's X server and sound server (their sockets are bind-mounted into the
root), checks that it counts and plays its tone, turns on starting at log-in,
and removes the package again: what the package brought goes, the user's
files stay. The source way follows the README's steps one by one.

Needs root (debootstrap, chroot, mounts); every mount is made in a mount
namespace of its own, so nothing stays mounted after a step. The minimal root
is made once and kept in the build tree (debootstrap-cache/, made again after
a week); each test works on a copy of it in the build tree, deleted at the end
(KWEL_E2E_KEEP=1 keeps it).
"""

import fcntl
import glob
import hashlib
import os
import re
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile

import audio
import harness
import xdg
from kwelapp import TITLE, settings_text, shipped_with

USER = "alice"
PULSE_IN_ROOT = "/run/kwel-test/pulse.sock"
ENTRY = "/usr/share/applications/org.kwel.KWEL.desktop"


def log(msg):
    print(f"package: {msg}", flush=True)


def host_codename():
    with open("/etc/os-release") as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key == "VERSION_CODENAME":
                return value.strip('"')
    raise unittest.SkipTest("this machine's /etc/os-release names no release")


def apt_sources():
    """(URI, suite, components) of every binary package source apt uses here."""
    entries = []
    files = ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list"))
    for path in files:
        if not os.path.isfile(path):
            continue
        with open(path) as f:
            for line in f:
                words = re.sub(r"\[[^]]*\]", " ", line.split("#", 1)[0]).split()
                if len(words) >= 3 and words[0] == "deb":
                    entries.append((words[1], words[2], words[3:]))
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        with open(path) as f:
            text = f.read()
        for stanza in re.split(r"\n\s*\n", text):
            fields, key = {}, None
            for line in stanza.splitlines():
                if line.startswith("#"):
                    continue
                if line[:1] in " \t" and key:
                    fields[key] += " " + line.strip()
                elif ":" in line:
                    key, _, value = line.partition(":")
                    key = key.strip().lower()
                    fields[key] = value.strip()
            if "deb" not in fields.get("types", "").split():
                continue
            if fields.get("enabled", "yes").lower() == "no":
                continue
            for uri in fields.get("uris", "").split():
                for suite in fields.get("suites", "").split():
                    entries.append((uri, suite, fields.get("components", "").split()))
    return entries


def debian_sources(codename):
    """The sources of this release's main component: the release itself first."""
    wanted = (codename, codename + "-updates", codename + "-security")
    found = [(uri, suite) for uri, suite, comps in apt_sources()
             if suite in wanted and "main" in comps and uri.startswith(("http://", "https://"))]
    found.sort(key=lambda e: wanted.index(e[1]))
    if not found or found[0][1] != codename:
        raise AssertionError(f"apt on this machine uses no source of {codename} main")
    return found


ROOT_CACHE_DAYS = 7


def minbase_root(codename, mirror):
    """A minimal root of this release from that mirror, made by debootstrap once and
    shared by the tests: its path, with a shared lock on it held until the returned
    file is closed (no test makes it again while another copies it)."""
    cache = os.path.join(harness.build_dir(), "debootstrap-cache")
    os.makedirs(cache, exist_ok=True)
    key = codename + "-" + hashlib.sha256(mirror.encode()).hexdigest()[:12]
    root, ready = os.path.join(cache, key), os.path.join(cache, key + ".ready")
    lock = open(os.path.join(cache, key + ".lock"), "w")
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        fresh = os.path.exists(ready) and \
            time.time() - os.path.getmtime(ready) < ROOT_CACHE_DAYS * 86400
        if not fresh:
            log(f"making the minimal root {key} (debootstrap {codename} from {mirror})")
            for stale in (ready, root, root + ".tmp"):
                if os.path.isdir(stale):
                    shutil.rmtree(stale)
                elif os.path.exists(stale):
                    os.remove(stale)
            boot = subprocess.run(["debootstrap", "--variant=minbase", codename, root + ".tmp",
                                   mirror], capture_output=True, text=True, timeout=600)
            if boot.returncode != 0:
                raise AssertionError("debootstrap failed:\n" + boot.stdout[-3000:]
                                     + boot.stderr[-3000:])
            os.rename(root + ".tmp", root)
            open(ready, "w").close()
        fcntl.flock(lock, fcntl.LOCK_SH)
    except BaseException:
        lock.close()
        raise
    return root, lock


def environment_lacks():
    """What this machine lacks for the tests in a fresh root, each with how to provide
    it; empty when nothing is missing."""
    missing = []
    for tool in ("debootstrap", "lintian", "dpkg-shlibdeps", "cpack", "unshare", "git"):
        if not shutil.which(tool):
            missing.append(f"{tool} is not installed: scripts/deps.sh test installs it")
    if shutil.which("unshare"):
        out = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                             capture_output=True, text=True, timeout=30)
        if out.returncode != 0:
            with open("/proc/self/mountinfo") as f:
                root_mounted = any(line.split()[4] == "/" for line in f)
            if not root_mounted:
                missing.append(
                    "the root folder / is not a mount point (a chroot?), so no mount namespace "
                    "can make its mounts private (unshare: " + out.stderr.strip() + "): run the "
                    "tests on the machine itself or in a container, or bind-mount the chroot's "
                    "folder onto itself (mount --bind DIR DIR) before entering it")
            else:
                missing.append(
                    "no mount namespace can be made (unshare --mount: " + out.stderr.strip()
                    + "): the tests need the right to mount (CAP_SYS_ADMIN); run them as root "
                    "on the machine or in a privileged container")
    return missing


class FreshRoot(harness.SessionTestCase):
    """A session (X server, window manager, tray, sound server) and a fresh
    Debian root in the build tree that can reach them."""

    session_options = dict(wm=True, tray=True, pulse=True)

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("debootstrap, chroot and mounts need root")
        missing = environment_lacks()
        if missing:
            raise AssertionError("this machine cannot run the tests in a fresh Debian root:\n- "
                                 + "\n- ".join(missing))
        super().setUpClass()
        cls.t0 = time.monotonic()
        cls.work = tempfile.mkdtemp(prefix="package-test-", dir=harness.build_dir())
        cls.root = os.path.join(cls.work, "root")
        cls.uids = {}

    @classmethod
    def tearDownClass(cls):
        log(f"whole test {time.monotonic() - cls.t0:.0f} s")
        if os.environ.get("KWEL_E2E_KEEP"):
            print(f"package test kept in {cls.work}")
        else:
            # Nothing is mounted here: every mount lived in a namespace of its own.
            shutil.rmtree(cls.work, ignore_errors=True)
        super().tearDownClass()

    # ------------------------------------------------------------ helpers
    def in_root(self, argv, user=None, env=None, timeout=300, wait=True, check=True):
        """Runs argv inside the root with /proc, the X socket folder and the sound
        server's socket mounted, as root or as `user`, with a clean environment
        (env adds to it; a value None leaves a variable out)."""
        full = ["unshare", "--mount", "--propagation", "private"] + self.chroot_argv(
            argv, user, env)
        if not wait:
            with open(os.path.join(self.work, "programs.log"), "ab") as output:
                return self.session.popen(full, stdout=output, stderr=output)
        out = subprocess.run(full, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=timeout)
        if check and out.returncode != 0:
            raise AssertionError(f"{' '.join(argv)} failed in the root ({out.returncode}):\n"
                                 + out.stdout[-4000:] + out.stderr[-4000:])
        return out

    def chroot_argv(self, argv, user=None, env=None):
        """The command that, run in a mount namespace of its own, mounts what the
        root needs and runs argv in it."""
        x_dir = "/tmp/.X11-unix"
        sock = self.session.path("pulse.sock")
        setup = (
            'set -e; r="$1"; shift; x="$1"; shift; sock="$1"; shift\n'
            'mount -t proc proc "$r/proc"\n'
            'mkdir -p "$r/tmp/.X11-unix" "$r/run/kwel-test"\n'
            'mount --bind "$x" "$r/tmp/.X11-unix"\n'
            f'touch "$r{PULSE_IN_ROOT}"\n'
            f'mount --bind "$sock" "$r{PULSE_IN_ROOT}"\n'
            'exec chroot "$@"\n')
        home = f"/home/{user}" if user else "/root"
        base = {"PATH": "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin", "HOME": home,
                "LANG": "C.UTF-8", "DISPLAY": self.session.display,
                "PULSE_SERVER": "unix:" + PULSE_IN_ROOT, "DEBIAN_FRONTEND": "noninteractive"}
        if user:
            base["USER"] = base["LOGNAME"] = user
            base["XDG_RUNTIME_DIR"] = f"/run/user/{self.uids[user]}"
        base.update(env or {})
        base = {k: v for k, v in base.items() if v is not None}
        chroot_args = ([f"--userspec={user}:{user}"] if user else []) + [self.root]
        return ["sh", "-c", setup, "setup", self.root, x_dir, sock, *chroot_args,
                "/usr/bin/env", "-i", *[f"{k}={v}" for k, v in base.items()], *argv]

    def path(self, inside):
        return os.path.join(self.root, inside.lstrip("/"))

    def stop(self, proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait(10)

    def make_root(self):
        """A copy of the minimal root debootstrap makes from the mirror the machine's apt
        uses; its sources are this release's sources of the machine."""
        codename = host_codename()
        sources = debian_sources(codename)
        cached, lock = minbase_root(codename, sources[0][0])
        with lock:
            copy = subprocess.run(["cp", "-a", cached, self.root], capture_output=True,
                                  text=True, timeout=300)
        self.assertEqual(copy.returncode, 0, copy.stderr)
        with open(self.path("/etc/apt/sources.list"), "w") as f:
            for uri, suite in sources:
                f.write(f"deb {uri} {suite} main\n")
        # A download that breaks off is tried again rather than failing the test.
        with open(self.path("/etc/apt/apt.conf.d/80retries"), "w") as f:
            f.write('Acquire::Retries "3";\n')
        self.in_root(["apt-get", "update", "-q"])
        return f"a copy of the minimal root of {codename} from {sources[0][0]}"

    def add_user(self, name):
        """A new user with a home folder and, as a log-in gives, a runtime directory."""
        self.in_root(["useradd", "--create-home", "--shell", "/bin/sh", name])
        with open(self.path("/etc/passwd")) as f:
            uid, gid = next((int(p[2]), int(p[3])) for p in (line.split(":") for line in f)
                            if p[0] == name)
        self.in_root(["install", "-d", "-m", "0700", "-o", name, "-g", name, f"/run/user/{uid}"])
        self.uids[name] = uid
        return uid, gid

    def publish_source(self, where, uid=0, gid=0):
        """The source as a git repository in the root, as a clone would find it: the work
        tree's files, committed or not, in one commit. Its commit id."""
        dest = self.path(where)
        for rel in source_files():
            target = os.path.join(dest, rel)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(os.path.join(harness.REPO, rel), target)
        git = ["git", "-C", dest, "-c", "user.name=KWEL", "-c", "user.email=kwel@example.org"]
        for argv in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "the work tree"]):
            subprocess.run(git + argv, check=True, capture_output=True, timeout=60)
        commit = subprocess.run(git + ["rev-parse", "HEAD"], capture_output=True, text=True,
                                check=True).stdout.strip()
        # Owned by the user who clones it, as a repository of their own would be.
        subprocess.run(["chown", "-R", f"{uid}:{gid}", dest], check=True)
        return commit

    def packages(self):
        return set(self.in_root(["dpkg-query", "-W", "-f", "${Package}\n"]).stdout.split())

    def start_lap(self):
        self.step = time.monotonic()

    def lap(self, what):
        log(f"{what}: {time.monotonic() - self.step:.1f} s")
        self.step = time.monotonic()


class DebianPackage(FreshRoot):

    # -------------------------------------------------------------- test
    def test_package_installs_runs_and_removes_cleanly_on_a_fresh_debian(self):
        self.start_lap()
        lap = self.lap

        # The package, from the build tree's install rules.
        out = subprocess.run(["cpack", "--config", os.path.join(harness.build_dir(),
                                                                "CPackConfig.cmake"),
                              "-B", self.work], capture_output=True, text=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        debs = glob.glob(os.path.join(self.work, "kwel_*_*.deb"))
        self.assertEqual(len(debs), 1, os.listdir(self.work))
        deb = debs[0]
        fields = {f: subprocess.run(["dpkg-deb", "-f", deb, f], capture_output=True, text=True,
                                    check=True).stdout.strip()
                  for f in ("Package", "Version", "Architecture", "Depends")}
        arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                              check=True).stdout.strip()
        self.assertEqual(os.path.basename(deb),
                         f"kwel_{fields['Version']}_{arch}.deb")
        # Computed from the program's libraries: Qt, the sound server's library, the C++ runtime.
        depends = [d.split()[0] for d in fields["Depends"].split(", ")]
        for lib in ("libqt6widgets6", "libpulse0", "libstdc++6", "libc6"):
            self.assertIn(lib, depends)
        self.assertEqual([d for d in depends if d.endswith("-dev")], [])
        log(f"{os.path.basename(deb)}: {os.path.getsize(deb)} bytes, Depends: {fields['Depends']}")
        lap("package built")

        lint = subprocess.run(["lintian", "--pedantic", "--display-info", deb],
                              capture_output=True, text=True, timeout=300)
        tags = [line for line in lint.stdout.splitlines() if re.match(r"^[A-Z]: ", line)]
        log("lintian: " + ("; ".join(tags) or "no tags"))
        self.assertIn(lint.returncode, (0, 1), lint.stderr)  # 1: tags of a failing level
        self.assertEqual([t for t in tags if t[0] in "EW"], [],
                         "lintian errors or warnings")
        lap("lintian")

        # A fresh root, from the mirror the machine's apt uses.
        lap(self.make_root())

        before = self.packages()
        shutil.copy(deb, self.path("/tmp"))
        self.in_root(["apt-get", "install", "-y", "-q", "/tmp/" + os.path.basename(deb)],
                     timeout=600)
        pulled = sorted(self.packages() - before)
        log(f"apt-get install pulled {len(pulled)} packages")
        # Only what running needs: no headers, compilers or build tools.
        self.assertIn("kwel", pulled)
        build_tools = [p for p in pulled if p.endswith("-dev") or p in (
            "gcc", "g++", "cpp", "make", "cmake", "binutils", "pkg-config", "qt6-base-dev-tools")
            or re.match(r"^(gcc|g\+\+|cpp)-\d+$", p)]
        self.assertEqual(build_tools, [])
        files = self.in_root(["dpkg-query", "-L", "kwel"]).stdout.split("\n")
        files = [p for p in files if p and p != "/."]
        lap("apt-get install")

        # A new user starts KWEL from the menu entry.
        self.add_user(USER)
        entry = xdg.read_entry(self.path(ENTRY))
        argv = xdg.exec_argv(entry["Exec"])
        self.assertEqual((argv, entry["TryExec"]), (["/usr/bin/kwel"], "/usr/bin/kwel"))
        workdir = f"/home/{USER}/.local/share/kwel"
        proc = self.in_root(argv, user=USER, wait=False)
        self.addCleanup(self.stop, proc)
        self.session.search_window(TITLE, pid=proc.pid, timeout=20)
        for box in ("KWEL", "Fehler"):
            self.assertEqual(self.session.find_windows(box, pid=proc.pid), [], "an error box")
        self.assertEqual(os.readlink(f"/proc/{proc.pid}/cwd"), self.path(workdir))
        for name in ("KWEL.ico", "KWELwarning.ico", "settings.ini"):
            mine = self.path(f"{workdir}/{name}")
            with open(mine, "rb") as a, open(self.path(f"/usr/lib/kwel/template/{name}"),
                                                 "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        self.stop(proc)
        lap("first start from the menu entry")

        # Typed in a terminal, in a folder of the user's, kwel starts KWEL as the menu does.
        proc = self.in_root(["sh", "-c", "mkdir -p ~/projects && cd ~/projects && exec kwel"],
                            user=USER, wait=False)
        self.addCleanup(self.stop, proc)
        self.session.search_window(TITLE, pid=proc.pid, timeout=20)
        for box in ("KWEL", "Fehler"):
            self.assertEqual(self.session.find_windows(box, pid=proc.pid), [], "an error box")
        self.assertEqual(os.readlink(f"/proc/{proc.pid}/cwd"), self.path(workdir))
        self.assertEqual(os.readlink(f"/proc/{proc.pid}/exe"), self.path("/usr/lib/kwel/kwel"))
        self.stop(proc)
        lap("kwel typed in a terminal")

        # With a period of 2 s it counts and plays: two tones, one period apart.
        settings = settings_text(shipped_with(Timer=2, Frequency=440))
        self.in_root(["sh", "-c", f'printf "%s" "$1" > {workdir}/settings.ini', "sh", settings],
                     user=USER)
        with self.session.record("package.wav") as rec:
            proc = self.in_root(argv, user=USER, wait=False)
            self.addCleanup(self.stop, proc)
            self.session.search_window(TITLE, pid=proc.pid, timeout=20)
            time.sleep(7.5)
        self.stop(proc)
        tones = audio.find_tones(audio.read_wav(rec.path))
        self.assertGreaterEqual(len(tones), 2, tones)
        for tone in tones[:2]:
            self.assertAlmostEqual(tone.length_ms, 500, delta=15)
            self.assertAlmostEqual(tone.frequency_hz, 440, delta=3)
        gap = tones[1].onset_ms - tones[0].onset_ms
        self.assertAlmostEqual(gap, 3000, delta=100)
        lap("two tones recorded")

        # Starting at log-in: the user's own entry, which the removal leaves alone.
        self.in_root(["kwel", "--autostart", "on"], user=USER)
        autostart = self.path(f"/home/{USER}/.config/autostart/org.kwel.KWEL.desktop")
        self.assertEqual(xdg.exec_argv(xdg.read_entry(autostart)["Exec"]), ["/usr/bin/kwel"])
        with open(self.path(f"{workdir}/settings.ini")) as f:
            saved = f.read()

        # Installing it again changes nothing of the user's.
        self.in_root(["apt-get", "install", "--reinstall", "-y", "-q",
                      "/tmp/" + os.path.basename(deb)], timeout=300)
        with open(self.path(f"{workdir}/settings.ini")) as f:
            self.assertEqual(f.read(), saved)

        self.in_root(["apt-get", "remove", "-y", "-q", "kwel"])
        status = self.in_root(["dpkg-query", "-W", "-f", "${db:Status-Status}", "kwel"],
                              check=False).stdout
        # Not even configuration files are left, so there is nothing to purge.
        self.assertIn(status, ("", "not-installed"))
        left = [p for p in files if os.path.lexists(self.path(p))
                and not os.path.isdir(self.path(p))]
        self.assertEqual(left, [], "files of the package left behind")
        for folder in ("/usr/share/kwel", "/usr/share/doc/kwel"):
            self.assertFalse(os.path.exists(self.path(folder)), folder)
        # The user's folders are as they were; the autostart entry is skipped from now on.
        with open(self.path(f"{workdir}/settings.ini")) as f:
            self.assertEqual(f.read(), saved)
        for name in ("KWEL.ico", "KWELwarning.ico"):
            self.assertTrue(os.path.isfile(self.path(f"{workdir}/{name}")), name)
        self.assertTrue(os.path.isfile(autostart))
        try_exec = xdg.read_entry(autostart)["TryExec"]
        self.assertEqual(try_exec, "/usr/bin/kwel")
        self.assertFalse(os.path.exists(self.path(try_exec)))
        lap("apt-get install --reinstall and remove")



def source_files():
    """The repository's files, as a clone has them (committed or not, never ignored ones)."""
    out = subprocess.run(["git", "-C", harness.REPO, "ls-files", "-z", "--cached", "--others",
                          "--exclude-standard"], capture_output=True, timeout=60)
    if out.returncode != 0:
        raise unittest.SkipTest("the source tree is not a git work tree")
    return [p for p in out.stdout.decode().split("\0") if p and os.path.isfile(
        os.path.join(harness.REPO, p))]


def deps_list(which):
    out = subprocess.run(["bash", os.path.join(harness.REPO, "scripts", "deps.sh"), "--list",
                          which], capture_output=True, text=True, check=True)
    return set(out.stdout.split())


class SourceInstall(FreshRoot):
    """The README's set-up from source on a fresh Debian without sudo, step by
    step: root installs git, the user clones the source, root installs the
    packages with scripts/deps.sh run, the user starts KWEL with scripts/run.sh;
    then the README's installs, and kwel typed in a terminal."""

    def test_readme_set_up_from_source_on_a_fresh_debian(self):
        self.start_lap()
        self.lap(self.make_root())
        self.publish_source("/srv/kwel", *self.add_user("bob"))
        self.assertNotEqual(self.in_root(["sh", "-c", "command -v sudo"], check=False)
                            .returncode, 0, "the fresh root has sudo")
        self.assertNotEqual(self.in_root(["sh", "-c", "command -v git"], check=False)
                            .returncode, 0, "the fresh root has git")

        # Root: apt-get install git. The user: git clone, cd kwel.
        self.in_root(["apt-get", "install", "-y", "-q", "git"], timeout=600)
        self.in_root(["sh", "-c", "cd && git clone -q /srv/kwel kwel"], user="bob")
        self.lap("git installed, the source cloned")

        # As a user without sudo it says what to do and installs nothing.
        out = self.in_root(["sh", "-c", "cd ~/kwel && scripts/deps.sh run"], user="bob",
                           check=False)
        self.assertEqual(out.returncode, 1, out.stdout + out.stderr)
        self.assertIn("run this as root, or as a user who may use sudo", out.stderr)
        self.assertIn("su -c '/home/bob/kwel/scripts/deps.sh run'", out.stderr)

        # Root, in that folder, with no sudo on the machine: only what building and
        # running needs.
        before = self.packages()
        self.in_root(["sh", "-c", "cd /home/bob/kwel && scripts/deps.sh run"], timeout=900)
        pulled = self.packages() - before
        size = sum(int(line.split()[1]) for line in self.in_root(
            ["dpkg-query", "-W", "-f", "${Package} ${Installed-Size}\n"]).stdout.splitlines()
            if line.split()[0] in pulled)
        log(f"scripts/deps.sh run pulled {len(pulled)} packages, {size / 1024:.0f} MB installed")
        # Of what only the tests need, nothing is asked for; a few are dependencies of what
        # building needs (apt marks those as installed automatically).
        test_only = deps_list("test") - deps_list("run") - deps_list("package")
        manual = set(self.in_root(["apt-mark", "showmanual"]).stdout.split())
        self.assertEqual(sorted(pulled & test_only & manual), [], "test tools installed")
        self.assertTrue(deps_list("run") <= self.packages())
        self.lap("scripts/deps.sh run as root")

        # Root who runs scripts/run.sh instead, with no display (as after su -), is told
        # what to do; nothing is built as root in the user's folder.
        out = self.in_root(["sh", "-c", "cd /home/bob/kwel && scripts/run.sh"],
                           env={"DISPLAY": None}, timeout=120)
        self.assertIn("KWEL itself runs as the user at the", out.stderr)
        self.assertIn("/home/bob/kwel/scripts/run.sh", out.stderr)
        self.assertFalse(os.path.exists(self.path("/home/bob/kwel/build")), "built as root")

        # The user: scripts/run.sh finds everything installed, builds and starts KWEL.
        run_log = os.path.join(self.work, "run.sh.log")
        with open(run_log, "wb") as output:
            proc = self.session.popen(
                ["unshare", "--mount", "--propagation", "private"] + self.chroot_argv(
                    ["sh", "-c", "cd ~/kwel && exec scripts/run.sh"], user="bob",
                    env={"KWEL_JOBS": "4"}), stdout=output, stderr=output)
        self.addCleanup(self.stop, proc)
        try:
            self.session.search_window(TITLE, pid=proc.pid, timeout=600)
        finally:
            with open(run_log, errors="replace") as f:
                text = f.read()
        self.assertEqual(proc.poll(), None, text[-3000:])
        self.assertNotIn("Could NOT find", text)
        self.assertNotIn("deps: installing", text)
        self.assertFalse(os.path.exists(self.path("/home/bob/kwel/build/tests")),
                         "the tests were built")
        workdir = "/home/bob/.local/share/kwel"
        self.assertEqual(os.readlink(f"/proc/{proc.pid}/cwd"), self.path(workdir))
        self.stop(proc)
        self.lap("scripts/run.sh as the user")

        # The README's installs: for the user alone, twice, then as root into /usr/local.
        mine = settings_text(shipped_with(Timer=120, Frequency=55))
        with open(self.path(workdir + "/settings.ini"), "w") as f:
            f.write(mine)
        for _ in range(2):
            self.in_root(["sh", "-c", "cd ~/kwel && cmake --install build --prefix ~/.local"],
                         user="bob")
        with open(self.path(workdir + "/settings.ini")) as f:
            self.assertEqual(f.read(), mine)
        # In the same session, whose PATH was set before ~/.local/bin existed: the menu
        # entry as it is written, and kwel once ~/.profile has been read again, as the
        # README says.
        self.assertFalse(os.path.exists(self.path(workdir + "/template")))
        entry = xdg.read_entry(self.path("/home/bob/.local/share/applications/" +
                                         os.path.basename(ENTRY)))
        same_session = "PATH=/usr/local/bin:/usr/bin:/bin; export PATH; cd ~ && "
        for how, command in (("the menu entry", "exec " + shlex.join(xdg.exec_argv(entry["Exec"]))),
                             ("kwel after . ~/.profile", ". ~/.profile && exec kwel")):
            with self.subTest(how):
                proc = self.in_root(["sh", "-c", same_session + command], user="bob", wait=False)
                self.addCleanup(self.stop, proc)
                self.session.search_window(TITLE, pid=proc.pid, timeout=20)
                self.assertEqual(os.readlink(f"/proc/{proc.pid}/exe"),
                                 self.path("/home/bob/.local/lib/kwel/kwel"))
                self.assertEqual(os.readlink(f"/proc/{proc.pid}/cwd"), self.path(workdir))
                self.stop(proc)
        self.in_root(["sh", "-c", "cd /home/bob/kwel && cmake --install build"])
        cases = (
            # (how the user starts it, the program that must run)
            ("~/.local/bin/kwel", "exec ~/.local/bin/kwel", "/home/bob/.local/lib/kwel/kwel"),
            ("kwel typed in a terminal", "mkdir -p ~/projects && cd ~/projects && exec kwel",
             "/usr/local/lib/kwel/kwel"),
        )
        for how, command, program in cases:
            with self.subTest(how):
                proc = self.in_root(["sh", "-c", command], user="bob", wait=False)
                self.addCleanup(self.stop, proc)
                self.session.search_window(TITLE, pid=proc.pid, timeout=20)
                self.assertEqual(os.readlink(f"/proc/{proc.pid}/exe"), self.path(program))
                self.assertEqual(os.readlink(f"/proc/{proc.pid}/cwd"), self.path(workdir))
                self.stop(proc)
        with open(self.path(workdir + "/settings.ini")) as f:
            self.assertEqual(f.read(), mine)
        self.lap("cmake --install, as the user and as root; kwel")


class Release(FreshRoot):
    """The release on a fresh Debian. First the Windows zip alone: scripts/
    package-windows.sh asks only for what building KWEL needs, the cross
    compiler and zip, and the zip holds one folder KWEL-<version>. Then
    scripts/release.sh in a clone: the .deb, the zip, the source archive of
    the commit and their SHA-256 sums, in out/."""

    def test_windows_zip_and_release_on_a_fresh_debian(self):
        self.start_lap()
        self.lap(self.make_root())
        src = self.path("/root/kwel")
        for rel in source_files():
            dest = os.path.join(src, rel)
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            shutil.copy2(os.path.join(harness.REPO, rel), dest)

        before = self.packages()
        out = self.in_root(["sh", "-c", "cd /root/kwel && scripts/package-windows.sh"],
                           env={"KWEL_JOBS": "4"}, timeout=900)
        self.assertNotIn("CMake Warning", out.stdout + out.stderr)
        pulled = self.packages() - before
        asked = pulled & set(self.in_root(["apt-mark", "showmanual"]).stdout.split())
        self.assertEqual(sorted(asked - deps_list("windows-package")), [],
                         "more than the Windows package set installed")
        self.assertTrue(deps_list("windows-package") <= self.packages())
        log(f"scripts/package-windows.sh pulled {len(pulled)} packages")
        self.assertFalse(os.path.exists(os.path.join(src, "build-win-package", "tests")),
                         "the tests were built")
        self.lap("scripts/package-windows.sh as root")

        with open(os.path.join(harness.REPO, "CMakeLists.txt")) as f:
            version = re.search(r"project\(KWEL VERSION ([0-9.]+)", f.read())[1]
        name = f"KWEL-{version}"
        zip_files = [name + "/"] + [f"{name}/{f}" for f in (
            "KWEL.exe", "KWEL.ico", "KWELwarning.ico", "settings.ini", "README.txt")]
        with zipfile.ZipFile(os.path.join(src, "out", name + "-win64.zip")) as z:
            self.assertEqual(sorted(z.namelist()), sorted(zip_files))
            self.assertEqual(z.read(name + "/KWEL.exe")[:2], b"MZ")
            self.assertIn(f"Documents\\{name}".encode(), z.read(name + "/README.txt"))

        # The release, from a clean checkout. A work tree with a change is refused.
        commit = self.publish_source("/srv/kwel")
        git = ["git", "-C", self.path("/srv/kwel")]
        self.in_root(["apt-get", "install", "-y", "-q", "git"], timeout=600)
        self.in_root(["git", "clone", "-q", "/srv/kwel", "/root/release"])
        with open(self.path("/root/release/README.md"), "a") as f:
            f.write("a change\n")
        out = self.in_root(["sh", "-c", "cd /root/release && scripts/release.sh"], check=False)
        self.assertEqual(out.returncode, 1, out.stdout + out.stderr)
        self.assertIn("the work tree differs from its commit", out.stderr)
        self.in_root(["git", "-C", "/root/release", "checkout", "README.md"])
        out = self.in_root(["sh", "-c", "cd /root/release && scripts/release.sh"],
                           env={"KWEL_JOBS": "4"}, timeout=900)
        # A clean release says nothing to worry about.
        for remark in ("CMake Warning", "CMake Deprecation Warning"):
            self.assertNotIn(remark, out.stdout + out.stderr)
        self.lap("scripts/release.sh as root")

        release = self.path("/root/release/out")
        arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                              check=True).stdout.strip()
        artefacts = [f"kwel_{version}_{arch}.deb", f"{name}-win64.zip",
                     f"kwel-{version}.tar.gz"]
        with open(os.path.join(release, "SHA256SUMS")) as f:
            summed = [line.split()[1] for line in f]
        self.assertTrue(set(artefacts) <= set(summed), summed)
        self.assertTrue(set(os.listdir(release)) == set(summed) | {"SHA256SUMS"},
                        os.listdir(release))
        self.in_root(["sh", "-c", "cd /root/release/out && sha256sum -c --quiet SHA256SUMS"])
        deb = os.path.join(release, artefacts[0])
        self.assertEqual(subprocess.run(["dpkg-deb", "-f", deb, "Version"], capture_output=True,
                                        text=True, check=True).stdout.strip(), version)
        with zipfile.ZipFile(os.path.join(release, artefacts[1])) as z:
            self.assertEqual(sorted(z.namelist()), sorted(zip_files))
        listing = subprocess.run(["tar", "-tzf", os.path.join(release, artefacts[2])],
                                 capture_output=True, text=True, check=True).stdout.split()
        tracked = subprocess.run(git + ["ls-files"], capture_output=True, text=True,
                                 check=True).stdout.split()
        self.assertEqual(sorted(p for p in listing if not p.endswith("/")),
                         sorted(f"kwel-{version}/{p}" for p in tracked))
        self.assertIn(commit, subprocess.run(["sh", "-c", f"gzip -dc '{release}/{artefacts[2]}'"
                                              " | git get-tar-commit-id"], capture_output=True,
                                             text=True).stdout)
        self.lap("the release checked")


if __name__ == "__main__":
    unittest.main()
