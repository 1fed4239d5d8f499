"""Termination signals (SIGTERM, SIGINT, SIGHUP) at random moments of many
runs, the first milliseconds included, where the lock is being made: no
run may leave the lock, its breaking's guard or a work file behind, and
VELMAR.DAT holds its lines as before with the caller's line at most once.
Boards side by side, runs on each one after another. VELMAR_SEED repeats
a plan.
"""

import os
import random
import signal
import sys
import threading
import time
import unittest

import harness as h

BEFORE = b"".join(b"CALLER %05d   The origin line of caller number %05d\r\n" % (i, i) for i in range(3000))
BOARDS = 6
RUNS = 250  # on each board
EARLY = 0.012  # seconds: the first moments, where most signals go
SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


class Signals(h.BoardCase):

    def one_board(self, b, rng, faults, counts):
        board = self.board(cfg=False, door=False, data=BEFORE)
        node = h.node_board(board.path, "SIGNAL", "CALLER%d" % b)
        self.addCleanup(node.remove)
        name = b"SIGNAL CALLER%d   " % b
        for r in range(RUNS):
            keeping = rng.random() < 0.5
            number = rng.choice(SIGNALS)
            # A run lives for a few milliseconds: most signals come in its
            # first three, where the lock is made.
            delay = rng.choice((rng.uniform(0, 0.003), rng.uniform(0, 0.003), rng.uniform(0.003, EARLY),
                                rng.uniform(EARLY, 0.03)))
            line = b"Board %d run %04d kept this line" % (b, r)
            call = h.Call(node, line if keeping else None)
            time.sleep(delay)
            try:
                os.kill(call.pid, number)
            except ProcessLookupError:
                pass
            call.finish(timeout=60)
            where = "board %d run %d (%s, %s after %.1f ms)" % (b, r, "update" if keeping else "apply",
                                                                 signal.Signals(number).name, delay * 1000)
            counts["runs"] += 1
            counts["early"] += delay < EARLY
            counts["ended by the signal"] += call.code != 0
            left = h.left_behind(board.path)
            if left:
                counts["locks left"] += any(f.upper().endswith((".LCK", ".BRK", ".LIV")) for f in left)
                counts["work files left"] += any(f.upper().endswith(".TMP") for f in left)
                faults.append("%s: exit %s left %s" % (where, call.code, left))
                for f in left:
                    os.remove(board.file(f))
            lines = h.data_lines(board.read("VELMAR.DAT"))
            if [l for l in lines if not l.startswith(name)] != h.data_lines(BEFORE):
                faults.append("%s: the other lines lost or garbled" % where)
                board.write("VELMAR.DAT", BEFORE)
                continue
            mine = [l for l in lines if l.startswith(name)]
            if len(mine) > 1:
                faults.append("%s: the caller's lines %r" % (where, mine))
            if keeping and call.code == 0 and mine != [name + line]:
                faults.append("%s: exit 0, its line absent: %r" % (where, call.stdout[-200:]))

    def test_no_signal_leaves_the_lock(self):
        seed = int(os.environ.get("VELMAR_SEED", time.time_ns() % 1000000))
        rng = random.Random(seed)
        faults = []
        each = [{"runs": 0, "early": 0, "ended by the signal": 0, "locks left": 0, "work files left": 0} for _ in range(BOARDS)]
        boards = [threading.Thread(target=self.one_board, args=(b, random.Random(rng.random()), faults, each[b]))
                  for b in range(BOARDS)]
        for t in boards:
            t.start()
        for t in boards:
            t.join()
        counts = {k: sum(c[k] for c in each) for k in each[0]}
        print("\nsignals (seed %d): %d runs on %d boards, %d signalled in their first %d ms, %d not exit 0; "
              "runs that left a lock: %d, a work file: %d"
              % (seed, counts["runs"], BOARDS, counts["early"], EARLY * 1000, counts["ended by the signal"],
                 counts["locks left"], counts["work files left"]), file=sys.stderr)
        self.assertEqual(counts["runs"], BOARDS * RUNS)
        self.assertEqual(faults, [], "seed %d" % seed)


if __name__ == "__main__":
    unittest.main()
