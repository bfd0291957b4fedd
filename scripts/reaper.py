#!/usr/bin/python3
"""Runs a command as a child subreaper and fails if it leaves processes behind.

    scripts/reaper.py COMMAND [ARG...]

Every process the command starts, also one that leaves its parent (a daemon
that forks twice, a program whose test was killed at its time-out), stays a
descendant of this process: Linux hands an orphan to its nearest subreaper.
While the command runs, orphans that end are reaped. When it has ended, every
descendant still running is listed on stderr, ended (TERM, then KILL after
3 s) and the exit status is 1; otherwise it is the command's own. Only
descendants are ever looked at: processes of other users and sessions on the
machine are none of its business.
"""

import ctypes
import os
import signal
import subprocess
import sys
import time

PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def descendants(root):
    """(pid, command line) of every living descendant of root, parents first."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rpartition(")")[2].split()
        except OSError:
            continue
        if fields[0] != "Z":
            children.setdefault(int(fields[1]), []).append(int(name))
    found, todo = [], list(children.get(root, []))
    while todo:
        pid = todo.pop(0)
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        found.append((pid, cmdline))
        todo.extend(children.get(pid, []))
    return found


def reap_all():
    """Collects every child that has ended; the number still there."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return 0
        if pid == 0:
            return 1


def main(argv):
    if not argv:
        print("usage: reaper.py COMMAND [ARG...]", file=sys.stderr)
        return 2
    become_subreaper()
    child = subprocess.Popen(argv)
    # An interrupt reaches the command in the terminal's process group; this process
    # waits for it to end and then cleans up. A TERM is passed on.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, lambda *_: child.send_signal(signal.SIGTERM))
    status = None
    while status is None:
        try:
            pid, code = os.waitpid(-1, 0)
        except InterruptedError:
            continue
        if pid == child.pid:
            status = os.waitstatus_to_exitcode(code)
            child.returncode = status
    status = 128 - status if status < 0 else status

    left = descendants(os.getpid())
    if not left:
        return status
    print(f"{' '.join(argv)}: processes it started were still running at its end "
          "(now ended):", file=sys.stderr)
    for pid, cmdline in left:
        print(f"  {pid} {cmdline}", file=sys.stderr)
    for sig, grace in ((signal.SIGTERM, 3.0), (signal.SIGKILL, 5.0)):
        for pid, _ in descendants(os.getpid()):
            try:
                os.kill(pid, signal.SIGCONT)
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + grace
        while descendants(os.getpid()) and time.monotonic() < deadline:
            reap_all()
            time.sleep(0.05)
        reap_all()
        if not descendants(os.getpid()):
            break
    return status or 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
