"""The board's lock where the file system under the board differs from a
local disk or fails, with real shares and disks: every run tells the truth,
loses no line, and leaves nothing that blocks the next one.

- A holder on an SMB board (the host program through smbnetfs) stopped
  (SIGSTOP) in its folder pass: a waiter through the same mount breaks its
  lock once it has watched it 30 s, and keeps its line; the stopped run,
  continued while another run holds the lock, writes no folder after that,
  leaves that lock alone and ends non-zero saying its lock was lost.
- A tmpfs with no byte free: the lock cannot be made, the run says so with
  the system's reason, leaves neither VELMAR.LCK nor VELMAR.BRK, and once
  room is made the next run keeps its line at once.
- Samba with "force user = nobody", whose create of the lock answers
  "permission denied" and still leaves an empty file: the same.

smbd killed or stopped under a holder: test_smbd_outage_e2e.py; two users on
one board: test_group_board_e2e.py.
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import unittest

import harness as h
import smb_share

USED = set(range(0, 200, 2))
OTHERS = b"".join(b"CALLER %05d   The origin line of caller number %05d\r\n" % (i, i) for i in range(3000))
# Runs tried until one is stopped at the moment asked for.
ATTEMPTS = 200
WAIT = 150  # seconds for a run that waits for a lock, on a loaded machine
# A waiter judges a lock dead once it has watched it unchanged for 30 s.
STALE = 30
LOST_IN_FOLDERS = b" is no longer this run's! This run writes no more folders.\n"
LOST = b" is no longer this run's!"
HELD = b"The board's files stay locked by another run: "
NOT_FOUND = b"Couldn't find file"
KEPT = b"The waiting caller keeps this line now"

# What no run may leave in the board folder once it has ended: the lock, its
# guard, a work file or a data file set aside, or any file that a run names
# from its mark (VL and six hex digits).
RUN_FILE = re.compile(r"^VL[0-9A-F]{6}\.[0-9A-Z]{3}$", re.IGNORECASE)


def strays(folder):
    return sorted(name for name in os.listdir(folder) if h.LEFT_BEHIND.match(name) or RUN_FILE.match(name))


def lock_path(folder):
    return folder.encode() + b"\\VELMAR.LCK"


def origins(ra):
    return [ra[i * h.RECORD + 67:i * h.RECORD + 67 + ra[i * h.RECORD + 66]] for i in range(len(ra) // h.RECORD)]


def new_board(case, data=OTHERS):
    board = case.board(cfg=False, door=False, records=h.some_used(USED), data=data)
    os.chmod(board.path, 0o755)
    return board


def node(case, board_path, first, last):
    folder = h.node_board(board_path, first, last)
    case.addCleanup(folder.remove)
    return folder


def end(call):
    """Ends a run that a failed test left stopped."""
    if call.process.poll() is None:
        call.process.kill()
    if call.stdout is None:
        call.finish()


def stopped_in(case, make_call, inside):
    """A run from make_call() stopped (SIGSTOP) where one of its open files
    satisfies inside, tried afresh until one is."""
    for _ in range(ATTEMPTS):
        call = make_call()
        if h.stop_inside(call.pid, inside):
            case.addCleanup(end, call)
            return call
        call.finish()
    case.fail("no run was stopped at that moment in %d tries" % ATTEMPTS)


def kept(board, name, line):
    lines = h.data_lines(board.read("VELMAR.DAT"))
    return [l for l in lines if l.startswith(name + b"   ")] == [name + b"   " + line]


def others_intact(board):
    return [l for l in h.data_lines(board.read("VELMAR.DAT")) if l.startswith(b"CALLER ")] == h.data_lines(OTHERS)


def report(text):
    print("\n" + text, file=sys.stderr)


# ---- A stopped holder on an SMB board ---------------------------------------------


class StoppedHolderOnSmb(h.BoardCase):
    maxDiff = None

    def test_a_waiter_through_smb_breaks_the_lock_of_a_stopped_holder(self):
        board = new_board(self)
        with smb_share.SmbShare(board.path) as share:
            mount_ra = os.path.join(share.mount, "MESSAGES.RA")
            holder_node = node(self, share.mount, "STOPPED", "HOLDER")
            holder = stopped_in(self, lambda: h.Call(holder_node, args=["apply"]), lambda path: path == mount_ra)
            self.assertTrue(board.exists("VELMAR.LCK"), "the stopped run holds no lock")
            waiter = h.Call(node(self, share.mount, "WAITING", "CALLER"), KEPT)
            waiter.finish(WAIT)
            waited = waiter.ended - waiter.started
            # The stopped run goes on while another run holds the lock.
            try:
                live = h.LiveHolder(board.file("VELMAR.LCK"), new=True)
            except FileExistsError:
                self.fail("a lock is left after the waiter ended (exit %s): %r"
                          % (waiter.code, waiter.stdout[-300:]))
            live.start()
            before = board.read("MESSAGES.RA")
            os.kill(holder.pid, signal.SIGCONT)
            holder.finish(WAIT)
            after = board.read("MESSAGES.RA")
            lock_after = board.read("VELMAR.LCK") if board.exists("VELMAR.LCK") else None
            live.stop()
            if lock_after is not None:
                os.remove(board.file("VELMAR.LCK"))
        written = [i for i, (a, b) in enumerate(zip(origins(before), origins(after))) if a != b]
        report("a holder through SMB stopped in its folder pass: the waiter through SMB ended %s after %.1f s; the "
               "stopped run, continued, ended %s and wrote %d folders after the break"
               % (waiter.code, waited, holder.code, len(written)))
        faults = []
        if waiter.code != 0 or not kept(board, b"WAITING CALLER", KEPT):
            faults.append("waiter: exit %s, line %s: %r" % (waiter.code, "kept" if kept(board, b"WAITING CALLER", KEPT)
                                                           else "absent", waiter.stdout[-300:]))
        if waited < STALE:
            faults.append("the waiter broke a lock it had watched for %.1f s only" % waited)
        # One write under way when the run stopped may land after the break.
        if len(written) > 1:
            faults.append("the stopped run wrote %d folders after its lock was broken" % len(written))
        if not (lock_after or b"").startswith(b"LIVE"):
            faults.append("the stopped run removed or wrote the lock of the run that held it: %r" % lock_after)
        if holder.code == 0 or not holder.stdout.endswith(b"Lock file " + lock_path(share.mount) + LOST_IN_FOLDERS):
            faults.append("stopped run: exit %s: %r" % (holder.code, holder.stdout[-300:]))
        if not others_intact(board):
            faults.append("other callers' lines lost")
        if strays(board.path):
            faults.append("left in the board folder: %s" % strays(board.path))
        self.assertEqual(faults, [])


# ---- Disks and shares that refuse -------------------------------------------------------


class Tmpfs:
    """A tmpfs of size bytes mounted on a folder of its own (root only)."""

    def __init__(self, size):
        self.path = tempfile.mkdtemp(prefix="velmar-full-")
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % size, "velmar-full", self.path],
                              capture_output=True)
        if done.returncode != 0:
            os.rmdir(self.path)
            raise unittest.SkipTest("no tmpfs can be mounted here: %r" % done.stderr)

    def fill(self):
        """Fills what is left with FILL.BIN."""
        with open(os.path.join(self.path, "FILL.BIN"), "wb", buffering=0) as f:
            try:
                while True:
                    f.write(b"\x00" * 512)
            except OSError:
                pass

    def close(self):
        subprocess.run(["umount", self.path], capture_output=True)
        os.rmdir(self.path)


class Refused(h.BoardCase):
    """A board on which the lock cannot be made: the run says why, leaves
    nothing, and the next run does not wait for a lock that nobody holds."""

    maxDiff = None

    def check(self, label, board_path, folder, reason, room=None):
        first = h.Call(node(self, board_path, "REFUSED", "CALLER"), KEPT)
        first.finish(WAIT)
        left = strays(folder)
        message = b"I can't create lock file: " + lock_path(board_path) + b"!\n" + reason + b"\n"
        second_node = node(self, board_path, "NEXT", "CALLER")
        if room:
            room()
        second = h.Call(second_node, KEPT if room else None)
        second.finish(WAIT)
        report("%s: the run ended %s after %.1f s saying %r; left %s; the next run ended %s after %.1f s"
               % (label, first.code, first.ended - first.started, first.stdout[-160:], left, second.code,
                  second.ended - second.started))
        faults = []
        if first.code != 10 or not first.stdout.endswith(message):
            faults.append("exit %s: %r" % (first.code, first.stdout[-300:]))
        if left:
            faults.append("left: %s" % left)
        if room:
            if second.code != 0 or b"Origin line changed" not in second.stdout:
                faults.append("next run: exit %s: %r" % (second.code, second.stdout[-300:]))
        elif second.code != 10 or not second.stdout.endswith(message):
            faults.append("next run: exit %s: %r" % (second.code, second.stdout[-300:]))
        if HELD in first.stdout + second.stdout:
            faults.append("a lock that nobody holds said as another run's")
        self.assertEqual(faults, [])

    def test_a_full_tmpfs(self):
        disk = Tmpfs(64 * 1024)
        self.addCleanup(disk.close)
        with open(os.path.join(disk.path, "MESSAGES.RA"), "wb") as f:
            f.write(h.messages(h.some_used(USED, count=20)))
        with open(os.path.join(disk.path, "VELMAR.DAT"), "wb") as f:
            f.write(OTHERS[:2000])
        disk.fill()
        self.check("a full tmpfs", disk.path, disk.path, b"Linux says: No space left on device",
                   room=lambda: os.remove(os.path.join(disk.path, "FILL.BIN")))

    def test_samba_that_forces_a_user_who_cannot_create(self):
        board = new_board(self)
        # Anyone may write the folder, but Samba's create as nobody is
        # refused all the same, and leaves an empty file.
        os.chmod(board.path, 0o777)
        with smb_share.SmbShare(board.path, settings=["force user = nobody"]) as share:
            self.check("Samba, force user = nobody", share.mount, board.path, b"Linux says: Permission denied")


if __name__ == "__main__":
    unittest.main()
