"""Machines that lack part of what the tests need: the harness prepares what it
can itself, and where it cannot, the test names the missing piece and how to
provide it. Each case is made real in a mount namespace of its own (a
container's /run without logind's folders; a chroot, whose root folder is no
mount point), so nothing on the machine changes. Needs root and unshare."""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

import harness

HERE = os.path.dirname(os.path.abspath(__file__))

# A PipeWire desktop that records one tone: what the PipeWire desktop tests do first.
RECORD_A_TONE = textwrap.dedent("""
    import audio, harness
    with harness.Session(pipewire=True) as s:
        with s.record() as rec:
            s.run([harness.tool("tone_play"), "440"], timeout=20)
        print("tones found:", len(audio.find_tones(audio.read_wav(rec.path))))
""")


def in_namespace(setup, argv, timeout=120):
    """Runs argv after the shell commands setup, in a private mount namespace."""
    return subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                           setup + ' && exec "$@"', "sh", *argv],
                          capture_output=True, text=True, timeout=timeout,
                          env=dict(os.environ, PYTHONPATH=HERE))


def needs_namespaces():
    if os.geteuid() != 0 or not shutil.which("unshare"):
        raise unittest.SkipTest("making mount namespaces needs root and unshare")


class LogindFolders(unittest.TestCase):
    """wireplumber ends without /run/systemd/{seats,sessions,users}; the PipeWire
    tests then failed with "waiting for the recorder", hiding why."""

    @classmethod
    def setUpClass(cls):
        needs_namespaces()

    def test_the_harness_makes_them_or_says_how(self):
        cases = (
            # (what /run/systemd is, the tone is recorded, what the failure says)
            ("an empty folder", "", True, None),
            ("a read-only empty folder", "-o ro", False,
             "mkdir -p /run/systemd/seats /run/systemd/sessions /run/systemd/users"),
        )
        for what, options, records, says in cases:
            with self.subTest(what):
                out = in_namespace(f"mount -t tmpfs {options} none /run/systemd",
                                   [sys.executable, "-c", RECORD_A_TONE])
                if records:
                    self.assertEqual(out.returncode, 0, out.stdout + out.stderr[-3000:])
                    # Recorded: the stream was linked to the sink.
                    self.assertRegex(out.stdout, r"tones found: [1-9]")
                else:
                    self.assertNotEqual(out.returncode, 0, out.stdout)
                    self.assertIn("wireplumber needs the folders", out.stderr)
                    self.assertIn(says, out.stderr)


class Chroot(unittest.TestCase):
    """In a chroot the root folder is no mount point, and no mount namespace can
    make its mounts private: the package tests say so, and what to do."""

    @classmethod
    def setUpClass(cls):
        needs_namespaces()

    def test_the_package_tests_name_the_chroot_and_the_remedy(self):
        with tempfile.TemporaryDirectory(prefix="kwel-chroot-") as jail:
            # The machine's own programs, seen through bind mounts in a folder that is
            # no mount point itself.
            binds = ["usr", "etc", "dev", harness.REPO.lstrip("/")]
            setup = [f'mkdir -p "{jail}/proc" "{jail}/tmp"',
                     f'mount -t proc proc "{jail}/proc"']
            for folder in binds:
                setup += [f'mkdir -p "{jail}/{folder}"', f'mount --bind "/{folder}" "{jail}/{folder}"']
            for link in ("bin", "sbin", "lib", "lib64"):
                if os.path.islink("/" + link):
                    setup.append(f'ln -s "{os.readlink("/" + link)}" "{jail}/{link}"')
            check = "import test_package; print('\\n'.join(test_package.environment_lacks()))"
            out = in_namespace(" && ".join(setup), [
                "chroot", jail, "/usr/bin/env", f"PYTHONPATH={HERE}", "PYTHONDONTWRITEBYTECODE=1",
                "/usr/bin/python3", "-c", check])
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("the root folder / is not a mount point (a chroot?)", out.stdout)
        self.assertIn("cannot change root filesystem propagation", out.stdout)
        self.assertIn("mount --bind DIR DIR", out.stdout)
        # In the machine itself, nothing of that is missing.
        here = subprocess.run([sys.executable, "-c", check], capture_output=True, text=True,
                              cwd=HERE, env=dict(os.environ, PYTHONPATH=HERE), timeout=60)
        self.assertNotIn("mount point", here.stdout)


class Leftovers(unittest.TestCase):
    """The test command runs under scripts/reaper.py, which fails the run when
    processes it started are still running at its end, and ends them."""

    REAPER = os.path.join(harness.REPO, "scripts", "reaper.py")

    def test_processes_left_behind_are_listed_ended_and_fail_the_run(self):
        cases = (
            # (what the command leaves, shell commands, exit status expected, left behind);
            # the pids of what is left go to the file $PIDS.
            ("nothing", "sleep 0.1 & wait", 0, False),
            ("nothing, and fails", "exit 3", 3, False),
            ("a child, and a daemon that left its parent",
             'sleep 300 & echo $! >>"$PIDS"; '
             '(setsid sh -c \'echo $$ >>"$PIDS"; exec sleep 301\' &); sleep 0.2; exit 3', 3, True),
            ("a process that ignores TERM",
             '(trap "" TERM; sh -c \'echo $PPID >>"$PIDS"\'; exec sleep 302) & sleep 0.2', 1,
             True),
        )
        for what, script, status, left in cases:
            with self.subTest(what), tempfile.NamedTemporaryFile("r") as pids:
                out = subprocess.run([sys.executable, self.REAPER, "sh", "-c", script],
                                     capture_output=True, text=True, timeout=30,
                                     stdin=subprocess.DEVNULL,
                                     env=dict(os.environ, PIDS=pids.name))
                started = [int(p) for p in pids.read().split()]
                self.assertEqual(out.returncode, status, out.stderr)
                if left:
                    self.assertIn("processes it started were still running at its end",
                                  out.stderr)
                    self.assertTrue(started)
                    for pid in started:
                        self.assertIn(f"  {pid} sleep", out.stderr)
                        self.assertFalse(os.path.exists(f"/proc/{pid}"), f"{pid} still runs")
                else:
                    self.assertEqual(out.stderr, "")


if __name__ == "__main__":
    unittest.main()
