"""Nodes whose clocks disagree keep lines on one board, as on a board of
several machines: the board's lock must hold whatever a node's calendar
clock says and whatever time stamp a file bears.

Eight nodes keep a line each round, all at once. Half of them run with a
calendar clock set off (libfaketime: 40 s ahead, 40 s behind, a day ahead),
their run clocks true; or, as nodes of a second machine, they reach the
board folder through an sshfs mount served by an sshd of the test's own,
their clocks 40 s ahead. After every round each caller's line is in
VELMAR.DAT once, every other line as it was, every exit code true to what
it said about the caller's line, and every used folder holds one run's line
whole. VELMAR_SEED repeats a round plan.
"""

import os
import random
import sys
import threading
import time
import unittest

import harness as h

OTHERS = b"".join(b"CALLER %05d   The origin line of caller number %05d\r\n" % (i, i) for i in range(10000))
USED = set(range(0, 200, 3))


def name(n):
    return b"NODE CALLER%d" % n


def line(n, r):
    # One length for all, so that a folder written over by another run shows
    # nothing of the line it held.
    return b"Node %d kept this line in round %03d" % (n, r)


class Field(h.BoardCase):
    NODES = 8
    ROUNDS = 5

    def rounds(self, shared, nodes, label):
        """Runs ROUNDS rounds of every node in nodes ((node folder, extra
        variables, what sets it apart) each) keeping a line at once on the
        board shared; asserts after each and prints the figures."""
        seed = int(os.environ.get("VELMAR_SEED", time.time_ns() % 1000000))
        rng = random.Random(seed)
        kept = [None] * len(nodes)  # each caller's line in VELMAR.DAT
        faults = []
        lost = 0
        runs = 0
        for r in range(self.ROUNDS):
            calls = [None] * len(nodes)

            delays = [rng.uniform(0, 0.03) for _ in nodes]

            def one(n):
                time.sleep(delays[n])
                calls[n] = h.Call(nodes[n][0], line(n, r), env=nodes[n][1])
                calls[n].wall = time.time()
                calls[n].finish()

            threads = [threading.Thread(target=one, args=(n,)) for n in range(len(nodes))]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            runs += len(calls)
            lines = h.data_lines(shared.read("VELMAR.DAT"))
            others = [l for l in lines if not l.startswith(b"NODE ")]
            if others != h.data_lines(OTHERS):
                faults.append("round %d: other callers' lines lost or garbled: %d of %d there"
                              % (r, len(set(others) & set(h.data_lines(OTHERS))), len(h.data_lines(OTHERS))))
                lost += abs(len(h.data_lines(OTHERS)) - len(others))
            for n, call in enumerate(calls):
                where = "round %d node %d (%s)" % (r, n, nodes[n][2])
                mine = [l for l in lines if l.startswith(name(n) + b"   ")]
                stored = mine == [name(n) + b"   " + line(n, r)]
                wrong = h.untrue(call, stored)
                if wrong:
                    faults.append("%s: untrue: %s" % (where, wrong))
                elif call.code != 0:
                    # Nothing held the lock for long: every caller should
                    # have kept the line.
                    faults.append("%s: not kept: exit %s, %r" % (where, call.code, call.stdout[-200:]))
                if call.code == 0:
                    kept[n] = line(n, r)
                expected = [name(n) + b"   " + kept[n]] if kept[n] else []
                if mine != expected:
                    lost += 1
                    faults.append("%s: its lines in VELMAR.DAT are %r, not %r" % (where, mine, expected))
            # The last folder pass was one run's, whole.
            origins = {self.origin(shared.path, i) for i in USED}
            passed = {line(n, r) for n, call in enumerate(calls) if call.code == 0}
            if len(origins) != 1 or not origins <= passed:
                faults.append("round %d: the folders hold %r" % (r, sorted(origins)[:4]))
            left = h.left_behind(shared.path)
            if left:
                faults.append("round %d: left in the board folder: %s" % (r, left))
                for f in left:
                    os.remove(shared.file(f))
            self.calls = calls
        print("\n%s (seed %d): %d nodes (%s), %d rounds, %d runs, lines lost %d, faults %d"
              % (label, seed, len(nodes), ", ".join(n[2] for n in nodes), self.ROUNDS, runs, lost, len(faults)),
              file=sys.stderr)
        self.assertEqual(faults, [], "seed %d" % seed)

    @staticmethod
    def origin(shared, i):
        with open(os.path.join(shared, "MESSAGES.RA"), "rb") as f:
            f.seek(i * h.RECORD)
            record = f.read(h.RECORD)
        return record[67:67 + record[66]]

    def shared_board(self):
        return self.board(cfg=False, door=False, records=h.some_used(USED), data=OTHERS)


class SkewedClocks(Field):

    def test_nodes_with_clocks_off_lose_no_line(self):
        skews = ["+40", "-40", "+1d", "+40"]
        board = self.shared_board()
        log = board.file("VELMAR.LOG")
        nodes = []
        for n in range(self.NODES):
            skew = skews[n] if n < len(skews) else None
            folder = h.node_board(board.path, "NODE", "CALLER%d" % n, log=log)
            self.addCleanup(folder.remove)
            nodes.append((folder, h.skewed_clock(skew) if skew else {}, skew or "true clock"))
        self.rounds(board, nodes, "clocks off")
        # The skews took hold: each node's log lines bear its own calendar
        # clock's time.
        offsets = {"+40": 40, "-40": -40, "+1d": 86400}
        entries = board.read("VELMAR.LOG").split(b"\r\n")[:-1]
        for n in range(self.NODES):
            stamps = [time.mktime(time.strptime(e[:19].decode(), "%Y-%m-%d %H:%M:%S"))
                      for e in entries if b"| " + name(n) + b" |" in e]
            self.assertEqual(len(stamps), self.ROUNDS, "node %d" % n)
            call = self.calls[n]
            skew = offsets.get(skews[n], 0) if n < len(skews) else 0
            self.assertLessEqual(abs(stamps[-1] - (call.wall + skew)), 15, "node %d's clock" % n)


class TwoMachines(Field):

    def test_nodes_on_a_share_with_clocks_ahead_lose_no_line(self):
        board = self.shared_board()
        with h.Share(board.path) as share:
            nodes = []
            for n in range(self.NODES):
                remote = n >= self.NODES // 2
                folder = h.node_board(share.mount if remote else board.path, "NODE", "CALLER%d" % n)
                self.addCleanup(folder.remove)
                nodes.append((folder, h.skewed_clock("+40") if remote else {},
                              "through sshfs, 40 s ahead" if remote else "local"))
            self.rounds(board, nodes, "two machines")


if __name__ == "__main__":
    unittest.main()
