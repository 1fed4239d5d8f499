"""smbd killed, or stopped for longer than a lock's wait, while a run through
an smbnetfs mount holds the board's lock in its folder pass: what fails is
said as an input or output error with its reason, never as a lock lost to
another run or a file not found; a lock that stays is said; once smbd
answers again the next run keeps its line and nothing is left.
"""

import os
import signal
import subprocess
import time
import unittest

import harness as h
import smb_share
from test_share_faults_e2e import (KEPT, LOST, NOT_FOUND, WAIT, kept, lock_path, new_board, node, others_intact,
                                   report, stopped_in, strays)

# ---- smbd gone while a run holds the lock ------------------------------------------------

# Seconds for the run under a server that is gone: through a stopped smbd a
# call can wait out smbnetfs's time-out (about 20 s) before it fails: a run
# took 22 s unloaded, and up to 104 s on a loaded machine.
HOLDER_WAIT = 300


def group_alive(group):
    """True while a process of process group group is there and not yet
    ended (a zombie has given back its sockets)."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except (OSError, IndexError):
                continue
            if int(fields[2]) == group and fields[0] not in ("Z", "X"):
                return True
    return False


def restart_smbd(share):
    """Starts smbd again as smb_share started it, once every process of the
    killed one has ended (a child that still holds port 445 would make the
    new smbd fail)."""
    deadline = time.monotonic() + smb_share.LIMIT
    while group_alive(share.smbd.pid):
        if time.monotonic() > deadline:
            raise AssertionError("the killed smbd's processes did not end within %d s" % smb_share.LIMIT)
        time.sleep(0.1)
    share.smbd_log.close()
    share.smbd_log = open(share.file("log", "smbd.out"), "ab")
    share.smbd = subprocess.Popen(
        ["nsenter", "--net=/run/netns/" + share.namespace, "smbd", "-F", "--no-process-group", "-s",
         share.file("smb.conf"), "--debug-stdout", "-d", "1"],
        stdin=subprocess.DEVNULL, stdout=share.smbd_log, stderr=subprocess.STDOUT, start_new_session=True)
    answering(share)


def answering(share):
    """Waits until the mount answers again, steadily: smbnetfs fails calls
    for a while after smbd came back, and a next run whose first call met
    that would say it (rightly) and prove nothing. Every look is a read."""
    deadline = time.monotonic() + smb_share.LIMIT
    steady = 0
    while steady < 5:
        try:
            os.listdir(share.mount)
            with open(os.path.join(share.mount, "MESSAGES.RA"), "rb") as f:
                f.read(h.RECORD)
            steady += 1
        except OSError:
            steady = 0
            if time.monotonic() > deadline:
                raise
        time.sleep(0.2)


class SmbdGone(h.BoardCase):
    """smbd killed, or stopped for longer than a lock's wait, while a run
    through the mount is stopped in its folder pass; the run then goes on."""

    maxDiff = None

    CASES = [
        # label, what is done to smbd, how long at least it stays so (None:
        # it is started again), always until the run has ended; and the
        # cause of a case that is skipped
        ("smbd killed", signal.SIGKILL, None, None),
        ("smbd stopped 40 s", signal.SIGSTOP, 40, None),
    ]

    def test_smbd_killed_or_stopped_under_a_holder(self):
        for label, sent, outage, skipped in self.CASES:
            with self.subTest(label):
                if skipped:
                    self.skipTest(skipped)
                self.one(label, sent, outage)

    def one(self, label, sent, outage):
        board = new_board(self)
        with smb_share.SmbShare(board.path) as share:
            mount_ra = os.path.join(share.mount, "MESSAGES.RA")
            holder_node = node(self, share.mount, "HOLDING", "CALLER")
            holder = stopped_in(self, lambda: h.Call(holder_node, args=["apply"]), lambda path: path == mount_ra)
            os.killpg(share.smbd.pid, sent)
            if sent == signal.SIGKILL:
                share.smbd.wait()
            went_on = time.monotonic()
            os.kill(holder.pid, signal.SIGCONT)
            # smbd comes back only once the run has ended: a server that
            # answers again under a run that is still failing would make
            # what is left depend on the machine's load.
            holder.finish(HOLDER_WAIT)
            if outage is None:
                restart_smbd(share)
            else:
                time.sleep(max(0.0, went_on + outage - time.monotonic()))
                os.killpg(share.smbd.pid, signal.SIGCONT)
                answering(share)
            left = strays(board.path)
            said = holder.stdout
            following = h.Call(node(self, share.mount, "FOLLOWING", "CALLER"), KEPT)
            following.finish(WAIT)
        report("%s under a holder: it ended %s after %.1f s saying %r; left %s; the next run ended %s after %.1f s"
               % (label, holder.code, holder.ended - went_on, said[-300:], left, following.code,
                  following.ended - following.started))
        faults = []
        if holder.code is None:
            faults.append("the holder never ended")
        if LOST in said or NOT_FOUND in said:
            faults.append("an input or output error said as something else: %r" % said[-300:])
        if holder.code not in (0, None) and b"Linux says: " not in said:
            faults.append("exit %s without the system's reason: %r" % (holder.code, said[-300:]))
        # A lock file that stays is said, with the system's reason after
        # it, and only one that stays.
        stays = b"I can't remove lock file: " + lock_path(share.mount) + b"!\nLinux says: "
        if left and stays not in said:
            faults.append("left %s, unsaid: %r" % (left, said[-300:]))
        if not left and stays in said:
            faults.append("said a lock file that stays, and none is left")
        if following.code != 0 or not kept(board, b"FOLLOWING CALLER", KEPT):
            faults.append("next run: exit %s: %r" % (following.code, following.stdout[-300:]))
        if not others_intact(board):
            faults.append("other callers' lines lost")
        if strays(board.path):
            faults.append("left after the next run: %s" % strays(board.path))
        self.assertEqual(faults, [])


if __name__ == "__main__":
    unittest.main()
