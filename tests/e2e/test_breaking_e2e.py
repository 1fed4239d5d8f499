"""Several waiters on one dead lock at once: a VELMAR.LCK that no run
renews is there when they start (its content and time stamp fixed, and of
any kind), so all of them watch it go unchanged and judge it stale at about
the same moment. Exactly one may break it: were two runs ever inside the
lock at once, a line would be lost. So each round's runs all keep lines,
and after the round every caller whose run said exit 0 has their line in
VELMAR.DAT once, every other line is as it was, and no lock, guard or work
file is left. The rounds run side by side, each on a board of its own.
VELMAR_SEED repeats a plan.
"""

import os
import random
import sys
import threading
import time
import unittest

import harness as h

BEFORE = b"".join(b"CALLER %05d   The origin line of caller number %05d\r\n" % (i, i) for i in range(3000))
WAITERS = 5
# (content, time stamp from now) of each round's dead lock: as the old
# program left one, one bearing a mark, a short one, dated now, long ago,
# ahead of every clock.
DEAD = [(b"", 0), (b"D3ADRUN1", 0), (b"D3ADRUN2", -86400), (b"D3ADRUN3", 86400), (b"xy", -31),
        (b"D3ADRUN4", 3600), (b"\0" * 8, 0), (b"D3ADRUN5", -600)]
# The rule lets no run take a lock that it has watched for less than 30 s of
# its clock, which counts whole seconds.
WATCHED_AT_LEAST = 29


def caller(n):
    return b"WAITING CALLER%d" % n


def line(r, n):
    return b"Round %d, waiter %d kept this line" % (r, n)


class DeadLock(h.BoardCase):

    def one_round(self, r, content, stamp, rng, faults, figures):
        board = self.board(cfg=False, door=False, data=BEFORE)
        nodes = [h.node_board(board.path, "WAITING", "CALLER%d" % n) for n in range(WAITERS)]
        for node in nodes:
            self.addCleanup(node.remove)
        board.write("VELMAR.LCK", content)
        then = time.time() + stamp
        os.utime(board.file("VELMAR.LCK"), (then, then))
        delays = [rng.uniform(0, 0.2) for _ in nodes]
        calls = [None] * WAITERS

        def one(n):
            time.sleep(delays[n])
            calls[n] = h.Call(nodes[n], line(r, n))
            calls[n].finish()

        threads = [threading.Thread(target=one, args=(n,)) for n in range(WAITERS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        where = "round %d (lock %r, stamp %+d s)" % (r, content, stamp)
        lines = h.data_lines(board.read("VELMAR.DAT"))
        kept = 0
        for n, call in enumerate(calls):
            mine = [l for l in lines if l.startswith(caller(n) + b"   ")]
            stored = mine == [caller(n) + b"   " + line(r, n)]
            wrong = h.untrue(call, stored)
            if wrong or mine not in ([], [caller(n) + b"   " + line(r, n)]):
                faults.append("%s, waiter %d: %s; its lines %r" % (where, n, wrong, mine))
            elif call.code != 0:
                faults.append("%s, waiter %d: not kept: exit %s, %r" % (where, n, call.code, call.stdout[-200:]))
            kept += stored
        others = [l for l in lines if l.startswith(b"CALLER ")]
        if others != h.data_lines(BEFORE):
            faults.append("%s: other lines lost or garbled" % where)
        first = min(c.ended - c.started for c in calls)
        if first < WATCHED_AT_LEAST:
            faults.append("%s: a run ended %.1f s after its start: the dead lock was not watched" % (where, first))
        left = h.left_behind(board.path)
        if left:
            faults.append("%s: left in the board folder: %s" % (where, left))
        figures.append((kept, first))

    def test_of_several_waiters_on_a_dead_lock_one_breaks_it(self):
        seed = int(os.environ.get("VELMAR_SEED", time.time_ns() % 1000000))
        rng = random.Random(seed)
        faults = []
        figures = []
        rounds = [threading.Thread(target=self.one_round, args=(r, content, stamp, random.Random(rng.random()),
                                                                faults, figures))
                  for r, (content, stamp) in enumerate(DEAD)]
        for t in rounds:
            t.start()
        for t in rounds:
            t.join()
        kept = sum(k for k, _ in figures)
        print("\ndead lock (seed %d): %d rounds of %d waiters side by side, %d lines kept of %d, lines lost %d, "
              "first taking after %.1f s at the soonest" % (seed, len(DEAD), WAITERS, kept, len(DEAD) * WAITERS,
                                                            len(DEAD) * WAITERS - kept,
                                                            min(f for _, f in figures)), file=sys.stderr)
        self.assertEqual(len(figures), len(DEAD))
        self.assertEqual(faults, [], "seed %d" % seed)


if __name__ == "__main__":
    unittest.main()
