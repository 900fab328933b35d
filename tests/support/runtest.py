#!/usr/bin/python3
"""Runs one test program for CTest and ends every process it leaves behind.

    runtest.py <program> [arguments...]

The runner is the test's parent and a child subreaper (prctl), so a process
the test started whose parent is gone (the test aborted, was killed, failed
a check before its clean-up, or the process daemonised) is handed to the
runner rather than to PID 1. Once the test program has exited, the runner
waits a little for the processes still below it to end by themselves, then
sends them SIGTERM (nginx's master takes its workers along, PostgreSQL shuts
down), and SIGKILL to whatever is left. Nothing a test started keeps CTest's
output open, and nothing stays on the machine. CTest's own time-out kills the
runner's whole tree, which includes those processes.

The runner ends the way the test did: with its exit status, or by the same
signal. A test that passed but left a process behind fails (exit status 1),
naming the process: a test that forgets a child would leave it on a
person's machine too.

Environment:
  TOLVA_TEST_GRACE_SECONDS  how long processes may take to end by themselves
                            once the test has exited (default 10)
"""

import ctypes
import os
import signal
import subprocess
import sys
import time

PR_SET_CHILD_SUBREAPER = 36


def descendants(root):
    """Process ids below `root`, zombies left out, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue
        # pid (comm) state ppid ...: comm may hold spaces and parentheses.
        fields = stat[stat.rfind(b")") + 2:].split()
        if fields[0] == b"Z":
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], [root]
    while todo:
        for pid in children.get(todo.pop(), []):
            found.append(pid)
            todo.append(pid)
    return found


def describe(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            args = f.read().rstrip(b"\0").split(b"\0")
        return f"{pid} {' '.join(a.decode(errors='replace') for a in args)[:200]}"
    except OSError:
        return str(pid)


def reap():
    """Collects the exit status of every child that has ended (ours to reap
    as the subreaper)."""
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def wait_gone(seconds):
    """Waits until nothing is left below the runner, at most `seconds`;
    returns what is left."""
    end = time.monotonic() + seconds
    while True:
        reap()
        left = descendants(os.getpid())
        if not left or time.monotonic() >= end:
            return left
        time.sleep(0.05)


def signal_all(pids, sig):
    for pid in pids:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print(f"runtest: prctl: {os.strerror(ctypes.get_errno())}", file=sys.stderr)
        return 2
    # The runner only waits: a signal meant for the test (Ctrl-C from a
    # terminal, a TERM from a supervisor) goes on to it.
    test = subprocess.Popen(sys.argv[1:])
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(sig, lambda s, _frame: test.send_signal(s))
    status = test.wait()

    grace = float(os.environ.get("TOLVA_TEST_GRACE_SECONDS", "10"))
    left = wait_gone(grace)
    if left:
        print(f"runtest: {os.path.basename(sys.argv[1])} left {len(left)} process(es) running:", file=sys.stderr)
        for pid in left:
            print(f"runtest:   {describe(pid)}", file=sys.stderr)
        signal_all(left, signal.SIGTERM)
        left = wait_gone(5)
        while left:
            signal_all(left, signal.SIGKILL)
            left = wait_gone(1)
        print("runtest: ended them", file=sys.stderr)
        if status == 0:
            status = 1

    if status < 0:
        # Ended by a signal: end the same way, so CTest reports it as such.
        sys.stdout.flush()
        sys.stderr.flush()
        if -status not in (signal.SIGKILL, signal.SIGSTOP):
            signal.signal(-status, signal.SIG_DFL)
        os.kill(os.getpid(), -status)
        return 128 - status
    return status


if __name__ == "__main__":
    sys.exit(main())
