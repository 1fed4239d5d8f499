"""Two users of one group sharing a board folder that the group may write,
one of them with umask 077: a lock that the first leaves behind when its
run is killed (in its lookup, holding the lock) is broken by the other once
it has watched it 30 s, and the other keeps its line.
"""

import os
import subprocess
import tempfile
import time
import unittest

import harness as h
from test_share_faults_e2e import ATTEMPTS, KEPT, OTHERS, STALE, USED, WAIT, kept, report, strays

# ---- Two users on one board ----------------------------------------------------------

BOARD_GROUP = 61730
HOLDER_USER = 61731
WAITER_USER = 61732


def as_user(uid, mask):
    def preexec():
        os.setgroups([BOARD_GROUP])
        os.setgid(BOARD_GROUP)
        os.setuid(uid)
        os.umask(mask)

    return preexec


@unittest.skipUnless(os.geteuid() == 0, "needs root: runs as two other users")
class TwoUsers(unittest.TestCase):
    """Two users of one group whose board folder the group may write; the
    first one's run is killed while it holds the lock, and the second waits."""

    maxDiff = None

    CASES = [
        # label, the killed run's umask, the waiter's
        ("the killed run's umask 077", 0o077, 0o022),
        ("the waiter's umask 077", 0o022, 0o077),
    ]

    def test_a_dead_lock_of_the_other_user_is_broken(self):
        for label, holder_mask, waiter_mask in self.CASES:
            with self.subTest(label):
                self.one(label, holder_mask, waiter_mask)

    def one(self, label, holder_mask, waiter_mask):
        root = tempfile.mkdtemp(prefix="velmar-users-")
        self.addCleanup(subprocess.run, ["rm", "-rf", root])
        os.chmod(root, 0o755)
        board = h.Board(cfg=False, door=False, records=h.some_used(USED), data=OTHERS * 10)
        self.addCleanup(board.remove)
        os.chmod(board.path, 0o2770)
        os.chown(board.path, 0, BOARD_GROUP)
        for name in ("MESSAGES.RA", "VELMAR.DAT"):
            os.chmod(board.file(name), 0o664)
            os.chown(board.file(name), 0, BOARD_GROUP)
        shared = os.path.join(root, "board")
        os.rename(board.path, shared)
        board.path = shared

        def user_node(uid, first):
            folder = h.node_board(shared, first, "CALLER")
            self.addCleanup(folder.remove)
            os.chmod(folder.path, 0o755)
            for name in os.listdir(folder.path):
                os.chmod(os.path.join(folder.path, name), 0o644)
            return folder

        def start(folder, uid, mask, line=None):
            process = subprocess.Popen([h.binary(), "update" if line else "apply"], cwd=folder.path,
                                       preexec_fn=as_user(uid, mask), stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            process.stdin.write(b"y\r" + line + b"\rk\r" if line else b"")
            process.stdin.close()
            process.stdin = None
            return process

        holder_folder = user_node(HOLDER_USER, "KILLED")
        data_path = os.path.join(shared, "VELMAR.DAT")
        killed = None
        for _ in range(ATTEMPTS):
            process = start(holder_folder, HOLDER_USER, holder_mask)
            if h.stop_inside(process.pid, lambda path: path == data_path):
                process.kill()
                process.communicate()
                killed = process
                break
            process.communicate()
        self.assertIsNotNone(killed, "no run was stopped in its lookup")
        lock = os.path.join(shared, "VELMAR.LCK")
        self.assertTrue(os.path.exists(lock), "the killed run left no lock")
        mode = os.stat(lock).st_mode & 0o777
        started = time.monotonic()
        waiter = start(user_node(WAITER_USER, "WAITING"), WAITER_USER, waiter_mask, KEPT)
        try:
            out, _ = waiter.communicate(timeout=WAIT)
        except subprocess.TimeoutExpired:
            waiter.kill()
            out, _ = waiter.communicate()
        waited = time.monotonic() - started
        report("two users, %s: the dead lock (mode %03o) broken by the other user's run, which ended %s after %.1f s"
               % (label, mode, waiter.returncode, waited))
        faults = []
        if waiter.returncode != 0 or not kept(board, b"WAITING CALLER", KEPT):
            faults.append("waiter: exit %s: %r" % (waiter.returncode, out[-300:]))
        if waited < STALE:
            faults.append("the lock was broken after %.1f s" % waited)
        if strays(shared):
            faults.append("left: %s" % strays(shared))
        self.assertEqual(faults, [])


if __name__ == "__main__":
    unittest.main()
