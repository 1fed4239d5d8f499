#!/usr/bin/env python3
"""The order of the durable steps of a real rewrite of VELMAR.DAT.

strace records the file system calls of the host program from the caller's
last key on. A power cut can only leave the old or the new data file if
every write of the run's work file comes before its fsync, the fsync
before its close, the close before the rename over VELMAR.DAT, and the
rename before an fsync of the board's directory (a descriptor opened with
O_DIRECTORY); and VELMAR.DAT itself is never written. Only these steps are
looked at: any other call between them (an fstat, an fchmod) is no matter.
"""

import ctypes
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import harness as h

WORK = "VLxxxxxx.TMP"  # every run's work file, as h.any_work writes it
DATA = "VELMAR.DAT"
NEW_LINE = b"Kept line, made durable"

# Yama's PR_SET_PTRACER: lets strace attach to the program without being its
# parent. Without Yama the call fails and nothing needs it.
PR_SET_PTRACER = 0x59616D61
PR_SET_PTRACER_ANY = ctypes.c_ulong(-1).value


def allow_any_tracer():
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PTRACER, ctypes.c_ulong(PR_SET_PTRACER_ANY), 0, 0, 0)


def strace_refusal():
    """Why strace cannot trace here, or None when it can."""
    if shutil.which("strace") is None:
        return "strace is not installed (scripts/setup installs it)"
    probe = subprocess.run(["strace", "-qq", "-o", os.devnull, "true"], capture_output=True)
    if probe.returncode != 0:
        return "ptrace is not permitted here: %s" % probe.stderr.decode(errors="replace").strip()
    return None


CALL = re.compile(r"^(?:\d+\s+)?(\w+)\((.*)\)\s+=\s+(-?\d+)(?:<([^>]*)>)?")
FD_ARG = re.compile(r"^(\d+)(?:<([^>]*)>)?")
QUOTED = re.compile(r'"((?:[^"\\]|\\.)*)"')
WRITES = {"write", "writev", "pwrite64", "pwritev", "pwritev2"}
SYNCS = {"fsync", "fdatasync"}
RENAMES = {"rename", "renameat", "renameat2"}
OPENS = {"open", "openat", "openat2", "creat"}


def base(path):
    return h.any_work(os.path.basename(path).encode()).decode()


def durable_steps(log, board):
    """The calls that durability rests on, in order, from a strace -y log:
    ("write", name), ("sync", name), ("close", name), ("rename", from, to)
    and ("sync", "<directory>") for the board's directory. Names are base
    names; failed calls are left out."""
    directories = set()  # descriptors opened with O_DIRECTORY on the board
    steps = []
    for line in log.splitlines():
        match = CALL.match(line)
        if not match or match.group(3).startswith("-"):
            continue
        name, args, result, result_path = match.groups()
        fd_match = FD_ARG.match(args)
        fd = fd_match.group(1) if fd_match else None
        fd_name = base(fd_match.group(2) or "") if fd_match else ""
        if name in OPENS:
            if "O_DIRECTORY" in args and result_path and os.path.realpath(result_path) == board:
                directories.add(result)
        elif name in WRITES:
            steps.append(("write", fd_name))
        elif name in SYNCS:
            steps.append(("sync", "<directory>" if fd in directories else fd_name))
        elif name == "close":
            directories.discard(fd)
            steps.append(("close", fd_name))
        elif name in RENAMES:
            names = [base(n) for n in QUOTED.findall(args)]
            steps.append(("rename", names[0], names[1]))
    return [s for s in steps if WORK in s or DATA in s or "<directory>" in s]


def first(steps, step, after=-1):
    for i in range(after + 1, len(steps)):
        if steps[i] == step:
            return i
    return None


def order_faults(steps):
    """What is out of the order that crash safety needs; empty when none."""
    faults = []
    if ("write", DATA) in steps:
        faults.append("VELMAR.DAT itself is written")
    writes = [i for i, s in enumerate(steps) if s == ("write", WORK)]
    if not writes:
        return faults + ["the work file is never written"]
    sync = first(steps, ("sync", WORK), writes[-1])
    if sync is None:
        return faults + ["no fsync of the work file after its last write"]
    close = first(steps, ("close", WORK), sync)
    if close is None:
        return faults + ["no close of the work file after its fsync"]
    rename = first(steps, ("rename", WORK, DATA))
    if rename is None or rename < close:
        return faults + ["the work file is not renamed over VELMAR.DAT after its close"]
    if first(steps, ("sync", "<directory>"), rename) is None:
        faults.append("no fsync of the board's directory after the rename")
    return faults


def board_for(case, data):
    return case.board(
        cfg=lambda here: h.cfg_text(path=here),
        door=h.door_text(first="Name", last="Surname"),
        records=h.some_used((0, 3)),
        data=data,
    )


def traced_rewrite(case, board, prompt):
    """Runs an update in which the caller keeps NEW_LINE, with strace
    attached from before the last key to the end; returns the durable steps."""
    log = os.path.join(tempfile.mkdtemp(prefix="velmar-strace-"), "trace")
    case.addCleanup(shutil.rmtree, os.path.dirname(log), True)
    with h.Run(board, ["update"], preexec_fn=allow_any_tracer) as run:
        pos = 0
        for wait, keys in ((prompt, b"Y\r"), (b"length:\r\n   :", NEW_LINE + b"\r"), (b"(Q)uit: ", b"K")):
            pos = run.wait_caller(wait, after=pos)
            run.answer_caller(keys)
        run.wait_idle()
        pid = run.process.pid
        tracer = subprocess.Popen(["strace", "-qq", "-y", "-s", "0", "-e", "trace=%file,%desc",
                                   "-e", "signal=none", "-o", log, "-p", str(pid)],
                                  stderr=subprocess.PIPE)
        try:
            attached = wait_traced(pid, tracer)
            if not attached:
                case.skipTest("strace cannot attach here: %s" % tracer.stderr.read().decode(errors="replace"))
            run.type_caller(b"\r")
            result = run.finish(timeout=60)
            tracer.wait(timeout=h.TIMEOUT)
        finally:
            if tracer.poll() is None:
                tracer.kill()
                tracer.wait()
            tracer.stderr.close()
    case.assertEqual(result.code, 0, result)
    with open(log) as f:
        return durable_steps(f.read(), os.path.realpath(board.path))


def wait_traced(pid, tracer):
    """Waits until the program has a tracer; False when strace gave up."""
    deadline = time.monotonic() + h.TIMEOUT
    while time.monotonic() < deadline:
        with open("/proc/%d/status" % pid) as f:
            status = f.read()
        if re.search(r"^TracerPid:\s*[1-9]", status, re.M):
            return True
        if tracer.poll() is not None:
            return False
        time.sleep(0.01)
    raise AssertionError("strace did not attach within %s s" % h.TIMEOUT)


class DurableOrder(h.BoardCase):
    @classmethod
    def setUpClass(cls):
        refusal = strace_refusal()
        if refusal:
            raise unittest.SkipTest(refusal)

    def test_rewrite_syncs_work_file_then_renames_then_syncs_directory(self):
        # Enough lines that the work file takes several writes.
        lines = b"".join(b"Caller %05d   Origin line of caller %05d\r\n" % (i, i) for i in range(3000))
        cases = (
            ("data file of many buffers", lines + b"Name Surname   The old line\r\n", b"change it? "),
            ("no data file yet", None, b"create one? "),
        )
        for title, data, prompt in cases:
            with self.subTest(title):
                board = board_for(self, data)
                steps = traced_rewrite(self, board, prompt)
                self.assertEqual(order_faults(steps), [], steps)
                self.assertTrue(board.read(DATA).endswith(b"Name Surname   " + NEW_LINE + b"\r\n"))
                self.assertEqual(board.work_files(), [])

    def test_checker_sees_each_step_out_of_order(self):
        # The checker itself, on orders a faulty program would make.
        good = [("write", WORK), ("write", WORK), ("sync", WORK), ("close", WORK), ("rename", WORK, DATA),
                ("sync", "<directory>")]
        self.assertEqual(order_faults(good), [])
        broken = {
            "no sync": [s for s in good if s != ("sync", WORK)],
            "sync before the last write": [good[0], good[2], good[1]] + good[3:],
            "close before sync": [good[0], good[1], good[3], good[2]] + good[4:],
            "rename before close": good[:3] + [good[4], good[3], good[5]],
            "no directory sync": good[:5],
            "directory synced before the rename": good[:4] + [good[5], good[4]],
            "data file written": [("write", DATA)] + good,
        }
        for title, steps in broken.items():
            with self.subTest(title):
                self.assertNotEqual(order_faults(steps), [])


class KeptMode(h.BoardCase):
    def test_rewrite_keeps_permissions_but_no_set_id_or_sticky_bit(self):
        # The new VELMAR.DAT takes the permission bits of the old one, never
        # a set-user-ID, set-group-ID or sticky bit: on a shared folder the
        # old file may be another user's program.
        board = board_for(self, b"Name Surname   The old line\r\n")
        os.chmod(board.file(DATA), 0o7640)
        if os.stat(board.file(DATA)).st_mode & 0o7777 != 0o7640:
            self.skipTest("this file system does not keep the set-id and sticky bits")
        with h.Run(board, ["update"]) as run:
            pos = 0
            for wait, keys in ((b"change it? ", b"Y\r"), (b"length:\r\n   :", NEW_LINE + b"\r"), (b"(Q)uit: ", b"K\r")):
                pos = run.wait_caller(wait, after=pos)
                run.answer_caller(keys)
            result = run.finish(timeout=60)
        self.assertEqual(result.code, 0, result)
        self.assertEqual(board.read(DATA), b"Name Surname   " + NEW_LINE + b"\r\n")
        self.assertEqual(oct(os.stat(board.file(DATA)).st_mode & 0o7777), oct(0o640))


if __name__ == "__main__":
    unittest.main(verbosity=2)
