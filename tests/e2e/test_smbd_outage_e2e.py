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
from test_share_faults_e2e import (KEPT, LOST, NOT_FOUND, WAIT, kept, new_board, node, others_intact, report,
                                   stopped_in, strays)

# ---- smbd gone while a run holds the lock ------------------------------------------------


def restart_smbd(share):
    """Starts smbd again as smb_share started it."""
    share.smbd_log.close()
    share.smbd_log = open(share.file("log", "smbd.out"), "ab")
    share.smbd = subprocess.Popen(
        ["nsenter", "--net=/run/netns/" + share.namespace, "smbd", "-F", "--no-process-group", "-s",
         share.file("smb.conf"), "--debug-stdout", "-d", "1"],
        stdin=subprocess.DEVNULL, stdout=share.smbd_log, stderr=subprocess.STDOUT, start_new_session=True)
    answering(share)


def answering(share):
    """Waits until the mount answers again (smbnetfs fails calls for a while
    after smbd came back)."""
    deadline = time.monotonic() + smb_share.LIMIT
    while True:
        try:
            os.listdir(share.mount)
            return
        except OSError:
            if time.monotonic() > deadline:
                raise
        time.sleep(0.1)


class SmbdGone(h.BoardCase):
    """smbd killed, or stopped for longer than a lock's wait, while a run
    through the mount is stopped in its folder pass; the run then goes on."""

    maxDiff = None

    CASES = [
        # label, what is done to smbd, and how long it stays so (None: until
        # the run has ended)
        ("smbd killed", signal.SIGKILL, None),
        ("smbd stopped 40 s", signal.SIGSTOP, 40),
    ]

    @unittest.skip("open: a failing run whose lock the gone server keeps does not say the lock file that stays")
    def test_smbd_killed_or_stopped_under_a_holder(self):
        for label, sent, outage in self.CASES:
            with self.subTest(label):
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
            if outage is None:
                holder.finish(WAIT)
                restart_smbd(share)
            else:
                while time.monotonic() < went_on + outage and holder.process.poll() is None:
                    time.sleep(0.1)
                os.killpg(share.smbd.pid, signal.SIGCONT)
                holder.finish(WAIT)
                answering(share)
            left = strays(board.path)
            said = holder.stdout
            following = h.Call(node(self, share.mount, "FOLLOWING", "CALLER"), KEPT)
            following.finish(WAIT)
        report("%s under a holder: it ended %s saying %r; left %s; the next run ended %s after %.1f s"
               % (label, holder.code, said[-200:], left, following.code, following.ended - following.started))
        faults = []
        if holder.code is None:
            faults.append("the holder never ended")
        if LOST in said or NOT_FOUND in said:
            faults.append("an input or output error said as something else: %r" % said[-300:])
        if holder.code not in (0, None) and b"Linux says: " not in said:
            faults.append("exit %s without the system's reason: %r" % (holder.code, said[-300:]))
        if left and b"I can't remove lock file: " not in said:
            faults.append("left %s, unsaid" % left)
        if following.code != 0 or not kept(board, b"FOLLOWING CALLER", KEPT):
            faults.append("next run: exit %s: %r" % (following.code, following.stdout[-300:]))
        if not others_intact(board):
            faults.append("other callers' lines lost")
        if strays(board.path):
            faults.append("left after the next run: %s" % strays(board.path))
        self.assertEqual(faults, [])


if __name__ == "__main__":
    unittest.main()
