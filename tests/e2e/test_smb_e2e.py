"""Nodes of a board on two machines, one of which reaches the board folder
over SMB: an smbd of the test's own serves it, smbnetfs mounts it
(smb_share.py).

Eight nodes keep a line each round, all at once: four on the folder itself,
four through the mount, every node's run logged into one VELMAR.LOG in the
board folder, which the nodes through the mount write through it. Through
this client a file that another client holds open cannot be removed for that
moment, and an open for append fails (and spoils the mount's next calls for
a moment): the lock must still be given back and the log still written.
After every round each caller's line is in VELMAR.DAT once and every other
line as it was (lines lost), every exit code true to what it said (untrue),
every run ended 0 (failed), and no lock, guard or work file is left in the
folder. At the end the log holds one whole line for every run. VELMAR_SEED
repeats a round plan.

The share's answers to create-new, removal of an open file, rename over,
sync and append are printed too.
"""

import os
import random
import re
import sys
import threading
import time
import unittest

import harness as h
import smb_share

OTHERS = b"".join(b"CALLER %05d   The origin line of caller number %05d\r\n" % (i, i) for i in range(3000))
USED = set(range(0, 200, 3))
LOG_LINE = re.compile(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| update \| (NODE CALLER\d) \| (.*) \| exit (\d+)$")


def name(n):
    return b"NODE CALLER%d" % n


def line(n, r):
    # One length for all, so that a folder written over by another run shows
    # nothing of the line it held.
    return b"Node %d kept this line in round %03d" % (n, r)


def origin(board, i):
    with open(board.file("MESSAGES.RA"), "rb") as f:
        f.seek(i * h.RECORD)
        record = f.read(h.RECORD)
    return record[67:67 + record[66]]


class SmbNodes(h.BoardCase):
    NODES = 8
    ROUNDS = 10

    def test_nodes_local_and_through_smb_lose_no_line(self):
        board = self.board(cfg=False, door=False, records=h.some_used(USED), data=OTHERS)
        with smb_share.SmbShare(board.path) as share:
            nodes = []
            for n in range(self.NODES):
                remote = n >= self.NODES // 2
                folder = share.mount if remote else board.path
                node = h.node_board(folder, "NODE", "CALLER%d" % n, log=os.path.join(folder, "VELMAR.LOG"))
                self.addCleanup(node.remove)
                nodes.append((node, "through SMB" if remote else "local"))
            self.rounds(board, nodes)

    def rounds(self, board, nodes):
        seed = int(os.environ.get("VELMAR_SEED", time.time_ns() % 1000000))
        rng = random.Random(seed)
        kept = [None] * len(nodes)
        faults = []
        lost = untrue = failed = runs = 0
        for r in range(self.ROUNDS):
            calls = [None] * len(nodes)
            delays = [rng.uniform(0, 0.03) for _ in nodes]

            def one(n):
                time.sleep(delays[n])
                calls[n] = h.Call(nodes[n][0], line(n, r))
                calls[n].finish()

            threads = [threading.Thread(target=one, args=(n,)) for n in range(len(nodes))]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            runs += len(calls)
            lines = h.data_lines(board.read("VELMAR.DAT"))
            others = [l for l in lines if not l.startswith(b"NODE ")]
            if others != h.data_lines(OTHERS):
                missing = len(set(h.data_lines(OTHERS)) - set(others))
                lost += missing
                faults.append("round %d: other callers' lines lost or garbled: %d missing" % (r, missing))
            for n, call in enumerate(calls):
                where = "round %d node %d (%s)" % (r, n, nodes[n][1])
                mine = [l for l in lines if l.startswith(name(n) + b"   ")]
                wrong = h.untrue(call, mine == [name(n) + b"   " + line(n, r)])
                if wrong:
                    untrue += 1
                    faults.append("%s: untrue: %s" % (where, wrong))
                if call.code != 0:
                    failed += 1
                    faults.append("%s: exit %s: %r" % (where, call.code, call.stdout[-300:]))
                if call.code == 0:
                    kept[n] = line(n, r)
                expected = [name(n) + b"   " + kept[n]] if kept[n] else []
                if mine != expected:
                    lost += 1
                    faults.append("%s: its lines in VELMAR.DAT are %r, not %r" % (where, mine, expected))
            origins = {origin(board, i) for i in USED}
            passed = {line(n, r) for n, call in enumerate(calls) if call.code == 0}
            if len(origins) != 1 or not origins <= passed:
                faults.append("round %d: the folders hold %r" % (r, sorted(origins)[:4]))
            left = h.left_behind(board.path)
            if left:
                faults.append("round %d: left in the board folder: %s" % (r, left))
                for f in left:
                    os.remove(board.file(f))

        entries = board.read("VELMAR.LOG").split(b"\r\n")
        if entries[-1] != b"":
            faults.append("the log ends in a line cut short: %r" % entries[-1][-120:])
        logged = {}
        for entry in entries[:-1]:
            match = LOG_LINE.match(entry)
            if not match:
                faults.append("a log line that is not whole: %r" % entry[:160])
                continue
            logged[match.group(1)] = logged.get(match.group(1), 0) + 1
        for n in range(len(nodes)):
            if logged.get(name(n), 0) != self.ROUNDS:
                faults.append("node %d (%s) has %d log lines, not %d"
                              % (n, nodes[n][1], logged.get(name(n), 0), self.ROUNDS))
        print("\nSMB (seed %d): %d nodes (%d local, %d through smbnetfs), %d rounds, %d runs: "
              "lines lost %d, untrue %d, failed %d; %d log lines"
              % (seed, len(nodes), sum(1 for n in nodes if n[1] == "local"),
                 sum(1 for n in nodes if n[1] != "local"), self.ROUNDS, runs, lost, untrue, failed,
                 len(entries) - 1), file=sys.stderr)
        for fault in faults:
            print("  " + fault, file=sys.stderr)
        self.assertEqual(len(faults), 0, "seed %d: %d faults (above)" % (seed, len(faults)))


class SmbAnswers(h.BoardCase):

    def test_what_the_share_answers(self):
        board = self.board(cfg=False, door=False, records=False)
        with smb_share.SmbShare(board.path) as share:
            answers = dict(smb_share.probe(board.path, share.mount))
        print("\nSMB through smbnetfs answers:\n" + "".join("  %s: %s\n" % a for a in answers.items()),
              file=sys.stderr)
        # What the lock stands on: a create-new over a file that is there
        # never succeeds.
        self.assertNotEqual(answers["create-new over a file that is there"], "ok")


if __name__ == "__main__":
    unittest.main()
