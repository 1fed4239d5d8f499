#!/usr/bin/env python3
"""The board's lock under DOSBox nodes where the field is hostile: clocks
that are stepped, shares that stall or restart, a disk that is full.

- A waiter whose BIOS tick count is stepped forward (40 s, 60 s: a resident
  program adds to 0040:006C a few seconds into the wait), and one whose host
  wall clock is stepped +60 s (libfaketime, read by DOSBox for the CMOS
  clock), while a live holder renews its lock every 2 s: the live lock is
  never broken and the wait does not end early (the run gives up after 35 s
  of real time, changing nothing).
- A host node on an SMB board (through smbnetfs) stopped by SIGSTOP in its
  folder pass, keeping its lock: a DOSBox waiter on the same share breaks it
  once it has watched it 30 s and writes its line; the stopped run,
  continued while another run holds the lock, writes no folder after that,
  leaves that lock alone and ends non-zero saying its lock was lost.
- smbd restarted (down 5 s) while a DOSBox run on the share waits for a
  lock: the run does not end for the restart; it takes the lock once it is
  free and ends 0.
- A board on a tmpfs with no byte free: the lock cannot be made, the run says
  so with the true reason at once, leaves neither VELMAR.LCK nor VELMAR.BRK,
  and the next run, once room is made, does not wait. The same on a share
  whose Samba forces a user who cannot create (force user = nobody): the
  create is refused but leaves an empty file.

Usage: test_dos_lockfield.py --com build/dos/VELMAR.COM --host build/velmar [unittest options]
Exits with 77 (skipped) when dosbox is not installed.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import types
import unittest

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "e2e"))

import harness  # noqa: E402
import smb_share  # noqa: E402
import test_dos  # noqa: E402
from test_dos import read_file, write_file  # noqa: E402
from test_smbd_outage_e2e import restart_smbd  # noqa: E402

WAIT = 150  # seconds for what a step expects, on a loaded machine
RECORD = 128
FOLDERS = 200
DEFAULT = b"Greetings from the night owls"
JOHN_LINE = b"John Doe's own origin line, kept here"
OTHERS = b"".join(b"CALLER %05d   Origin line of caller number %05d\r\n" % (n, n) for n in range(2000))
# A waiter gives up after 35 s of its own watching (a clock stepped forward
# may cost it the margin of a look: it ends no earlier than EARLIEST); it
# breaks a lock once it has watched it unchanged for 30 s.
GIVE_UP = 35
# A look credits the wait at most 4 s however far the clock stepped: the
# most that a step can take off the wait.
MAX_CREDIT = 4
EARLIEST = GIVE_UP - MAX_CREDIT
STALE = 30
HELD = b"The board's files stay locked by another run: D:\\VELMAR.LCK! Nothing is changed."
# A run that a holder stopped in its pass is tried afresh until one is.
ATTEMPTS = 100

# A resident program for the batch: the given number of timer ticks after it
# is loaded it steps the clock forward, once: by adding the given ticks to
# the BIOS tick count (0040:006C) in its handler of interrupt 1Ch, or, with
# the mode byte set, by setting the DOS time (function 2Dh) one minute
# later at the next call of interrupt 21h (never from inside the timer's
# interrupt, where DOS may be busy). Assembled from:
#   start: jmp install
#   old1c: dd 0 / old21: dd 0 / count: dw ticks (at 0Bh) / step: dd ticks
#         (at 0Dh) / mode: db 0 (at 11h) / pending: db 0
#   hook1c: cmp word cs:[count],0 / je chain1c / dec word cs:[count]
#         jnz chain1c / cmp byte cs:[mode],0 / jne later
#         push ax / push es / mov ax,40h / mov es,ax / mov ax,cs:[step]
#         add es:[6Ch],ax / mov ax,cs:[step+2] / adc es:[6Eh],ax / pop es
#         pop ax / jmp chain1c
#   later: mov byte cs:[pending],1
#   chain1c: jmp far cs:[old1c]
#   hook21: cmp byte cs:[pending],1 / jne chain21 / mov byte cs:[pending],0
#         push ax / push cx / push dx / mov ah,2Ch / pushf / call far cs:[old21]
#         add cl,1 / cmp cl,60 / jb set / sub cl,60 / inc ch / cmp ch,24
#         jb set / mov ch,0
#   set:  mov ah,2Dh / pushf / call far cs:[old21] / pop dx / pop cx / pop ax
#   chain21: jmp far cs:[old21]
#   install: the vectors of 1Ch and 21h kept (int 21h 35h), 1Ch set to
#         hook1c, and 21h to hook21 with the mode byte set (25h); resident
#         up to install (31h).
STEP_PROGRAM = bytes.fromhex(
    "e98c0000000000000000005b004404000000002e833e0b010074322eff0e0b01752b2e803e110100751d5006b840008ec0"
    "2ea10d012601066c002ea10f012611066e000758eb062ec6061201012eff2e03012e803e12010175302ec606120100505152"
    "b42c9c2eff1e070180c10180f93c720c80e93cfec580fd187202b500b42d9c2eff1e07015a59582eff2e0701b81c35cd21"
    "891e03018c060501b82135cd21891e07018c060901ba1301b81c25cd21803e1101007408ba5201b82125cd21ba9e01b104"
    "d3eab80031cd21")
TICKS_PER_MINUTE = 1092


def step_program(after_ticks, step_ticks=0, set_time=False):
    program = bytearray(STEP_PROGRAM)
    program[0x0B:0x0D] = after_ticks.to_bytes(2, "little")
    program[0x0D:0x11] = step_ticks.to_bytes(4, "little")
    program[0x11] = 1 if set_time else 0
    return bytes(program)


# What no run may leave in the board folder once it has ended: the lock, its
# guard, a work file or a data file set aside, or any file that a run names
# from its mark (VL and six hex digits).
RUN_FILE = re.compile(r"^VL[0-9A-F]{6}\.[0-9A-Z]{3}$", re.IGNORECASE)


def strays(folder):
    return sorted(name for name in os.listdir(folder) if harness.LEFT_BEHIND.match(name) or RUN_FILE.match(name))


def origins(ra):
    return [ra[i * RECORD + 67:i * RECORD + 67 + ra[i * RECORD + 66]] for i in range(len(ra) // RECORD)]


def every_other():
    """MESSAGES.RA whose even folders are used: each is a write of its own."""
    return b"".join(test_dos.folder(i, 0 if i % 2 else 10, 40, test_dos.OLD_ORIGIN) for i in range(FOLDERS))


def new_board(root, data=OTHERS + b"JOHN DOE   " + JOHN_LINE + b"\r\n"):
    board = os.path.join(root, "board")
    os.makedirs(board)
    write_file(os.path.join(board, "VELMAR.DAT"), data)
    write_file(os.path.join(board, "MESSAGES.RA"), every_other())
    return board


class DosNode:
    """VELMAR.COM runs in one DOSBox: C: its own folder, D: board (a host
    path, a share's mount, a tmpfs). Each run is (arguments, batch lines
    before it); run k's exit code goes to EXITk.TXT, its screen to
    SCREENk.TXT. programs: more .COM files on C: (name: bytes). variables:
    more for DOSBox's environment."""

    def __init__(self, root, name, board, runs=(("apply", ()),), programs=None, variables=None, first="JOHN",
                 last="DOE"):
        work = os.path.join(root, name)
        self.drive = os.path.join(work, "c")
        os.makedirs(self.drive)
        shutil.copy(test_dos.COM_FILE, os.path.join(self.drive, "VELMAR.COM"))
        write_file(os.path.join(self.drive, "LINGER.COM"), test_dos.LINGER_PROGRAM)
        for program, data in (programs or {}).items():
            write_file(os.path.join(self.drive, program), data)
        write_file(os.path.join(self.drive, "VELMAR.CFG"),
                   ("default %s\r\npath D:\\\r\nsecurity 20\r\ndoor C:\\DORINFO1.DEF\r\n" % DEFAULT.decode()).encode())
        write_file(os.path.join(self.drive, "DORINFO1.DEF"), harness.door_text(port="COM2", first=first, last=last))
        batch = ["@ECHO OFF"]
        for k, (arguments, before) in enumerate(runs):
            batch += list(before) + ["VELMAR.COM %s > SCREEN%d.TXT" % (arguments, k)] + test_dos.exit_chain(k)
        batch.append("LINGER.COM")
        write_file(os.path.join(self.drive, "RUN.BAT"), ("\r\n".join(batch) + "\r\n").encode())
        self.runs = len(runs)
        self.caller = test_dos.Caller([])
        self.started = time.monotonic()
        self.dosbox = test_dos.start_dosbox(work, [("c", self.drive), ("d", board)], self.caller.port,
                                            variables=variables)
        self.pid = self.dosbox.pid

    def finish(self, limit=test_dos.RUN_LIMIT):
        try:
            self.dosbox.wait(max(1, self.started + limit - time.monotonic()))
        except subprocess.TimeoutExpired:
            self.dosbox.kill()
            self.dosbox.wait()
        self.elapsed = time.monotonic() - self.started
        self.caller.stop()
        self.codes, self.screens = [], []
        for k in range(self.runs):
            code = read_file(os.path.join(self.drive, "EXIT%d.TXT" % k))
            self.codes.append(code.strip().decode() if code else None)
            self.screens.append(read_file(os.path.join(self.drive, "SCREEN%d.TXT" % k)) or b"")
        return self


class LockWatch(threading.Thread):
    """Samples a lock file until stop(): every content seen, and whether it
    was ever missing."""

    def __init__(self, path):
        super().__init__(daemon=True)
        self.path = path
        self.seen = set()
        self.missing = False
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            content = read_file(self.path)
            if content is None:
                self.missing = True
            else:
                self.seen.add(content)
            time.sleep(0.005)

    def stop(self):
        self.stopping.set()
        self.join(WAIT)


def faketime_library():
    for library in harness.FAKETIME_LIBRARIES:
        if os.path.exists(library):
            return library
    return None


# ---- Clocks stepped while a live holder renews ---------------------------------------


def stepped(how, amount):
    """A DOSBox apply run meets a lock that a live holder renews every 2 s
    (as a holder in a long pass does); a few seconds into its wait its clock
    is stepped forward: how is "ticks" (its BIOS tick count, by amount
    ticks) or "wall" (the host's wall clock under DOSBox, by amount
    seconds)."""

    def scenario():
        root = tempfile.mkdtemp(prefix="velmar-lockfield-")
        try:
            board = new_board(root)
            lock = os.path.join(board, "VELMAR.LCK")
            holder = harness.LiveHolder(lock, every=2.0)
            holder.start()
            watch = LockWatch(lock)
            watch.start()
            before = read_file(os.path.join(board, "MESSAGES.RA"))
            programs, variables, runs = {}, None, [("apply", ())]
            if how == "ticks":
                # Five seconds of ticks after it is loaded, right before the door.
                programs["STEP.COM"] = step_program(91, amount)
                runs = [("apply", ["STEP.COM"])]
            else:
                library = faketime_library()
                if not library:
                    return types.SimpleNamespace(skipped="libfaketime is not installed (scripts/setup installs "
                                                         "package faketime)")
                clock = os.path.join(root, "faketime.rc")
                write_file(clock, b"+0\n")
                variables = {"LD_PRELOAD": library, "FAKETIME_TIMESTAMP_FILE": clock, "FAKETIME_NO_CACHE": "1",
                             "DONT_FAKE_MONOTONIC": "1", "FAKETIME_DONT_FAKE_MONOTONIC": "1"}
            node = DosNode(root, "dos", board, runs, programs=programs, variables=variables)
            if how == "wall":
                # The step comes a few seconds into the wait (the machine
                # starts in about one).
                while time.monotonic() < node.started + 6 and node.dosbox.poll() is None:
                    time.sleep(0.1)
                write_file(clock, b"+%d\n" % amount)
            node.finish()
            watch.stop()
            holder.stop()
            return types.SimpleNamespace(skipped=None, node=node, seen=watch.seen, missing=watch.missing,
                                         changed=read_file(os.path.join(board, "MESSAGES.RA")) != before,
                                         left=sorted(os.listdir(board)), renewals=holder.renewals)
        finally:
            shutil.rmtree(root, ignore_errors=True)

    return scenario


# ---- A stopped holder on an SMB board -------------------------------------------------


def smb_stopped_holder():
    """A host node's apply run through smbnetfs, stopped in its folder pass;
    a DOSBox node on the same share (JOHN DOE, with a line of his own) runs
    apply meanwhile; once it has ended, the test takes the lock as a live
    run and the stopped run goes on."""
    root = tempfile.mkdtemp(prefix="velmar-lockfield-")
    try:
        board = new_board(root)
        try:
            share = smb_share.SmbShare(board)
            share.__enter__()
        except unittest.SkipTest as e:
            return types.SimpleNamespace(skipped=str(e))
        try:
            mount_ra = os.path.join(share.mount, "MESSAGES.RA")
            holder_node = harness.node_board(share.mount, "STOPPED", "HOLDER")
            holder = None
            for _ in range(ATTEMPTS):
                call = harness.Call(holder_node, args=["apply"])
                if harness.stop_inside(call.pid, lambda path: path == mount_ra):
                    holder = call
                    break
                call.finish()
            if holder is None:
                return types.SimpleNamespace(skipped=None, error="no host run was stopped in its folder pass")
            held = os.path.exists(os.path.join(board, "VELMAR.LCK"))
            node = DosNode(root, "dos", share.mount).finish()
            lock = os.path.join(board, "VELMAR.LCK")
            left_by_waiter = read_file(lock)
            if left_by_waiter is not None:
                os.remove(lock)
            live = harness.LiveHolder(lock, new=True)
            live.start()
            before = read_file(os.path.join(board, "MESSAGES.RA"))
            os.kill(holder.pid, signal.SIGCONT)
            holder.finish(WAIT)
            after = read_file(os.path.join(board, "MESSAGES.RA"))
            lock_after = read_file(lock)
            live.stop()
            if lock_after is not None:
                os.remove(lock)
            holder_node.remove()
            written = [i for i, (a, b) in enumerate(zip(origins(before), origins(after))) if a != b]
            return types.SimpleNamespace(skipped=None, error=None, held=held, node=node, holder=holder,
                                         mount=share.mount, left_by_waiter=left_by_waiter, written=written,
                                         lock_after=lock_after, folders=set(origins(before)[0::2]),
                                         left=strays(board))
        finally:
            share.__exit__(None, None, None)
    finally:
        shutil.rmtree(root, ignore_errors=True)


# ---- smbd restarted under a waiting run ----------------------------------------------------


SMBD_DOWN = 5  # seconds


def smbd_restart():
    """A DOSBox apply run on the share meets a lock that a live holder keeps
    for 20 s; 6 s after the machine's start smbd is killed, and started again
    5 s later; then the holder gives the lock back."""
    root = tempfile.mkdtemp(prefix="velmar-lockfield-")
    try:
        board = new_board(root)
        try:
            share = smb_share.SmbShare(board)
            share.__enter__()
        except unittest.SkipTest as e:
            return types.SimpleNamespace(skipped=str(e))
        try:
            lock = os.path.join(board, "VELMAR.LCK")
            holder = harness.LiveHolder(lock)
            holder.start()
            node = DosNode(root, "dos", share.mount)
            while time.monotonic() < node.started + 6 and node.dosbox.poll() is None:
                time.sleep(0.1)
            os.killpg(share.smbd.pid, signal.SIGKILL)
            share.smbd.wait()
            down = time.monotonic()
            while time.monotonic() < down + SMBD_DOWN:
                time.sleep(0.1)
            restart_smbd(share)
            while time.monotonic() < node.started + 20 and node.dosbox.poll() is None:
                time.sleep(0.1)
            holder.stop()
            os.remove(lock)
            node.finish()
            return types.SimpleNamespace(skipped=None, error=None, node=node, during=node.dosbox.returncode is not None,
                                         folders=set(origins(read_file(os.path.join(board, "MESSAGES.RA")))[0::2]),
                                         left=strays(board))
        finally:
            share.__exit__(None, None, None)
    finally:
        shutil.rmtree(root, ignore_errors=True)


# ---- A full disk -------------------------------------------------------------------------


def full_disk():
    """The board on a tmpfs of 64 KiB filled up: an apply run; then the
    batch removes the filler and a second apply run follows."""
    root = tempfile.mkdtemp(prefix="velmar-lockfield-")
    disk = os.path.join(root, "disk")
    os.makedirs(disk)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=65536,mode=0755", "velmar-full", disk],
                             capture_output=True)
    if mounted.returncode != 0:
        shutil.rmtree(root, ignore_errors=True)
        return types.SimpleNamespace(skipped="no tmpfs can be mounted here: %r" % mounted.stderr)
    try:
        write_file(os.path.join(disk, "VELMAR.DAT"), b"JOHN DOE   " + JOHN_LINE + b"\r\n")
        write_file(os.path.join(disk, "MESSAGES.RA"), every_other()[:20 * RECORD])
        with open(os.path.join(disk, "FILL.BIN"), "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\x00" * 512)
            except OSError:
                pass
        node = DosNode(root, "dos", disk, [("apply", ()), ("apply", ["DEL D:\\FILL.BIN"])]).finish()
        return types.SimpleNamespace(skipped=None, error=None, node=node, left=strays(disk),
                                     folders=set(origins(read_file(os.path.join(disk, "MESSAGES.RA")))[0::2]))
    finally:
        subprocess.run(["umount", disk], capture_output=True)
        shutil.rmtree(root, ignore_errors=True)


def refusing_share():
    """The board on a share whose Samba forces a user who cannot create
    (force user = nobody): its create answers "access denied" and still
    leaves an empty file. Two apply runs, one after the other."""
    root = tempfile.mkdtemp(prefix="velmar-lockfield-")
    try:
        board = new_board(root)
        os.chmod(root, 0o755)
        os.chmod(board, 0o777)
        try:
            share = smb_share.SmbShare(board, settings=["force user = nobody"])
            share.__enter__()
        except unittest.SkipTest as e:
            return types.SimpleNamespace(skipped=str(e))
        try:
            node = DosNode(root, "dos", share.mount, [("apply", ()), ("apply", ())]).finish()
            return types.SimpleNamespace(skipped=None, error=None, node=node, left=strays(board))
        finally:
            share.__exit__(None, None, None)
    finally:
        shutil.rmtree(root, ignore_errors=True)


SCENARIOS = {
    "ticks_40": stepped("ticks", 40 * TICKS_PER_MINUTE // 60),
    "ticks_60": stepped("ticks", TICKS_PER_MINUTE),
    "wall_60": stepped("wall", 60),
    "smb_stopped_holder": smb_stopped_holder,
    "smbd_restart": smbd_restart,
    "full_disk": full_disk,
    "refusing_share": refusing_share,
}

_scenarios = test_dos.Scenarios(SCENARIOS, lambda outcome: [outcome.error] if getattr(outcome, "error", None)
                                else [])
setUpModule = _scenarios.start
tearDownModule = _scenarios.stop


def scenario(name):
    outcome = _scenarios.get(name)
    if outcome.skipped:
        raise unittest.SkipTest(outcome.skipped)
    return outcome


def report(text):
    print("\n" + text, file=sys.stderr)


class SteppedClocks(unittest.TestCase):
    """A waiter's clock stepped forward while a live holder renews."""

    maxDiff = None

    CASES = [
        ("ticks_40", "the BIOS tick count stepped +40 s"),
        ("ticks_60", "the BIOS tick count stepped +60 s"),
        ("wall_60", "the host's wall clock stepped +60 s"),
    ]

    def test_a_clock_stepped_forward_breaks_no_live_lock_and_ends_no_wait_early(self):
        for name, label in self.CASES:
            with self.subTest(label):
                outcome = scenario(name)
                node = outcome.node
                broken = outcome.missing or any(not c.startswith(b"LIVE") for c in outcome.seen)
                report("DOSBox waiter, %s, the holder renewing every 2 s (%d times): exit %s after %.1f s; the live "
                       "lock broken: %s; folders written: %s"
                       % (label, outcome.renewals, node.codes[0], node.elapsed, "yes" if broken else "no",
                          "yes" if outcome.changed else "no"))
                faults = []
                if broken:
                    faults.append("the live lock was broken or written: %s" % sorted(outcome.seen)[:4])
                if outcome.changed:
                    faults.append("folders written beside a live lock")
                if node.codes[0] != "10" or HELD not in node.screens[0]:
                    faults.append("exit %s: %r" % (node.codes[0], node.screens[0][-200:]))
                # A step may cost the wait the margin of one look, no more.
                if node.elapsed < EARLIEST:
                    faults.append("the wait ended after %.1f s of real time" % node.elapsed)
                if outcome.left != ["MESSAGES.RA", "VELMAR.DAT", "VELMAR.LCK"]:
                    faults.append("the board holds %s" % outcome.left)
                self.assertEqual(faults, [])


class StoppedHolderOnSmb(unittest.TestCase):
    maxDiff = None

    def test_a_dosbox_waiter_breaks_the_lock_of_a_host_holder_stopped_on_smb(self):
        outcome = scenario("smb_stopped_holder")
        node, holder = outcome.node, outcome.holder
        report("a host holder on SMB stopped in its folder pass: the DOSBox waiter ended %s after %.1f s; the stopped "
               "run, continued, ended %s and wrote %d folders after the break"
               % (node.codes[0], node.elapsed, holder.code, len(outcome.written)))
        faults = []
        self.assertTrue(outcome.held, "the stopped host run held no lock")
        if node.codes[0] != "0" or outcome.folders != {JOHN_LINE}:
            faults.append("DOSBox waiter: exit %s, folders %s: %r" % (node.codes[0], sorted(outcome.folders)[:3],
                                                                      node.screens[0][-200:]))
        if node.elapsed < STALE:
            faults.append("the DOSBox waiter broke a lock it had watched for %.1f s only" % node.elapsed)
        if outcome.left_by_waiter is not None:
            faults.append("a lock was left after the DOSBox run: %r" % outcome.left_by_waiter)
        if outcome.written:
            # The stop came before the pass's first write through the share.
            faults.append("the stopped run wrote folders after its lock was broken: %s" % outcome.written[:8])
        if not (outcome.lock_after or b"").startswith(b"LIVE"):
            faults.append("the stopped run removed or wrote the lock of the run that held it: %r" % outcome.lock_after)
        lost = b"Lock file " + outcome.mount.encode() + b"\\VELMAR.LCK is no longer this run's!"
        if holder.code == 0 or lost not in holder.stdout:
            faults.append("stopped run: exit %s: %r" % (holder.code, holder.stdout[-300:]))
        if outcome.left:
            faults.append("left: %s" % outcome.left)
        self.assertEqual(faults, [])


class SmbdRestart(unittest.TestCase):
    maxDiff = None

    def test_a_run_waiting_through_an_smbd_restart_goes_on(self):
        outcome = scenario("smbd_restart")
        node = outcome.node
        report("smbd down %d s under a DOSBox run waiting for a lock: exit %s after %.1f s: %r"
               % (SMBD_DOWN, node.codes[0], node.elapsed, node.screens[0][-160:]))
        self.assertEqual((node.codes[0], outcome.folders, outcome.left), ("0", {JOHN_LINE}, []),
                         node.screens[0][-300:])


class FullDisk(unittest.TestCase):
    maxDiff = None

    def test_a_lock_that_a_full_disk_refuses_is_said_so_and_leaves_nothing(self):
        outcome = scenario("full_disk")
        node = outcome.node
        report("DOSBox on a full tmpfs: exit %s after %.1f s for both runs: %r; then with room: exit %s; left %s"
               % (node.codes[0], node.elapsed, node.screens[0][-160:], node.codes[1], outcome.left))
        faults = []
        said = re.compile(rb"I can't create lock file: D:\\VELMAR\.LCK!\r\nDOS error \d+: disk full\r\n$")
        if node.codes[0] != "10" or not said.search(node.screens[0]):
            faults.append("exit %s: %r" % (node.codes[0], node.screens[0][-300:]))
        if HELD in node.screens[0] + node.screens[1]:
            faults.append("a lock that nobody holds said as another run's")
        if node.codes[1] != "0" or outcome.folders != {JOHN_LINE}:
            faults.append("the run after: exit %s, folders %s: %r" % (node.codes[1], sorted(outcome.folders)[:3],
                                                                      node.screens[1][-200:]))
        if outcome.left:
            faults.append("left: %s" % outcome.left)
        self.assertEqual(faults, [])


class RefusingShare(unittest.TestCase):
    maxDiff = None

    def test_a_create_that_the_share_refuses_is_said_so_and_leaves_nothing(self):
        outcome = scenario("refusing_share")
        node = outcome.node
        report("DOSBox on Samba with force user = nobody: exits %s after %.1f s for both runs: %r; left %s"
               % (node.codes, node.elapsed, node.screens[0][-160:], outcome.left))
        said = b"I can't create lock file: D:\\VELMAR.LCK!\r\nDOS error 5: access denied\r\n"
        faults = []
        for k in range(2):
            if node.codes[k] != "10" or not node.screens[k].endswith(said):
                faults.append("run %d: exit %s: %r" % (k, node.codes[k], node.screens[k][-300:]))
        if outcome.left:
            faults.append("left: %s" % outcome.left)
        self.assertEqual(faults, [])


if __name__ == "__main__":
    test_dos.main()
