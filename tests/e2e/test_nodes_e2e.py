"""Several nodes on one board: each node runs the host program in its own
folder with its own VELMAR.CFG (path: the shared board folder; door: the
node's own DORINFO1.DEF), all of them on one VELMAR.DAT and one MESSAGES.RA.

The callers are local calls (COM0), keys on standard input, so that a node
can be held at any question while another one runs. First fixed
interleavings of two nodes, then a stress run of many nodes keeping lines
at random moments, then the lock itself: one left by a run that died, and
one that a live run keeps renewing.
"""

import os
import random
import re
import subprocess
import sys
import threading
import time
import unittest

import harness as h

OTHER_LINES = [b"CALLER %05d   The origin line of caller number %05d\r\n" % (i, i) for i in range(2000)]
OTHERS = b"".join(OTHER_LINES)
LONG = b"L" * 250 + b"\r\n"  # read in two pieces
LINE_A = b"Node one keeps this line"
LINE_B = b"Node two keeps this other line"


def data_lines(data):
    if not data:
        return []
    return data.split(b"\r\n")[:-1] if data.endswith(b"\r\n") else data.split(b"\r\n")


class Nodes(h.BoardCase):
    """A shared board folder and a folder per node."""

    def make_board(self, data=None, records=None):
        self.shared = self.board(cfg=False, door=False, records=records, data=data)
        return self.shared

    def node(self, first, last, log=False):
        shared = self.shared.path

        def cfg(here):
            door = os.path.join(here, "DORINFO1.DEF")
            text = h.cfg_text(path=shared) + b"door " + door.encode() + b"\r\n"
            if log:
                text += b"log " + os.path.join(shared, "VELMAR.LOG").encode() + b"\r\n"
            return text

        return self.board(cfg=cfg, door=h.door_text(port="COM0", first=first, last=last), records=False)

    def start(self, node, args=("update",)):
        return h.Run(node, list(args), com=None)

    def keep(self, run, line, found):
        """Drives a dialogue held at its opening question to a kept line."""
        run.wait_screen(b"change it? " if found else b"create one? ")
        pos = len(run.screen.bytes())
        run.type_key(b"y\r")
        pos = run.wait_screen(b"length:\n   :", after=pos)
        run.type_key(line + b"\r")
        pos = run.wait_screen(b"(Q)uit: ", after=pos)
        run.type_key(b"k\r")
        run.end_keys()
        return run.finish()

    def assert_clean(self):
        self.assertEqual(h.left_behind(self.shared.path), [])

    def assert_folders_hold(self, line):
        for i in range(200):
            record = self.shared.record(i)
            if record[0]:
                self.assertEqual(record[67:67 + record[66]], line, "folder %d" % i)


class TwoNodes(Nodes):

    def test_interleavings_lose_no_line(self):
        # (name, data before, A's caller has a line, B's caller has a line)
        cases = [
            ("both_new", OTHERS, False, False),
            ("both_changing", b"".join(OTHER_LINES[:500]) + b"ANN ADAMS   Ann's old line\r\n"
             + b"".join(OTHER_LINES[500:])
             + b"BOB BAKER   Bob's old line\r\n", True, True),
            ("long_line_ahead", LONG + b"BOB BAKER   Bob's old line\r\n" + OTHERS, False, True),
            ("no_data_file", None, False, False),
        ]
        for name, before, a_found, b_found in cases:
            with self.subTest(name):
                self.make_board(data=before)
                node_a = self.node("ANN", "ADAMS")
                node_b = self.node("BOB", "BAKER")
                with self.start(node_a) as a:
                    # A sits in the dialogue while B keeps a line, start to end.
                    a.wait_screen(b"change it? " if a_found else b"create one? ")
                    with self.start(node_b) as b:
                        result_b = self.keep(b, LINE_B, b_found)
                    result_a = self.keep(a, LINE_A, a_found)
                self.assertEqual((result_a.code, result_b.code), (0, 0), (result_a, result_b))
                lines = data_lines(self.shared.read("VELMAR.DAT"))
                self.assertEqual(lines.count(b"ANN ADAMS   " + LINE_A), 1)
                self.assertEqual(lines.count(b"BOB BAKER   " + LINE_B), 1)
                others = [l for l in lines if not l.startswith((b"ANN ADAMS", b"BOB BAKER"))]
                expected = [l for l in data_lines(before or b"")
                            if not l.startswith((b"ANN ADAMS", b"BOB BAKER"))]
                self.assertEqual(others, expected)
                self.assertEqual(len(lines), len(expected) + 2)
                if a_found:
                    self.assertEqual(lines.index(b"ANN ADAMS   " + LINE_A), 500)
                self.assert_folders_hold(LINE_A)
                self.assert_clean()

    def test_lookup_and_keep_wait_for_the_lock_and_then_both_go(self):
        before = OTHERS + b"ANN ADAMS   Ann's own line\r\n"
        self.make_board(data=before)
        node_a = self.node("ANN", "ADAMS")
        node_b = self.node("BOB", "BAKER")
        with self.start(node_b) as b:
            b.wait_screen(b"create one? ")
            b.type_key(b"y\r")
            b.wait_screen(b"length:\n   :")
            b.type_key(LINE_B + b"\r")
            pos = b.wait_screen(b"(Q)uit: ")
            # Another run holds the lock: B's rewrite and A's lookup wait.
            self.shared.write("VELMAR.LCK", b"")
            b.type_key(b"k\r")
            b.end_keys()
            with self.start(node_a, ["apply"]) as a:
                a.end_keys()
                a.wait_screen(b"User: 'ANN ADAMS'\n")
                time.sleep(0.3)  # both would have gone on by now without the lock
                self.assertNotIn(b"Origin:", a.screen.bytes())
                self.assertNotIn(b"Setting origins", b.screen.bytes()[pos:])
                self.assertEqual(self.shared.read("VELMAR.DAT"), before)
                os.remove(self.shared.file("VELMAR.LCK"))
                result_a = a.finish()
            result_b = b.finish()
        self.assertEqual((result_a.code, result_b.code), (0, 0), (result_a, result_b))
        self.assertIn(b"Origin: 2000 'Ann's own line'\n", result_a.stdout)
        self.assertEqual(self.shared.read("VELMAR.DAT"), before + b"BOB BAKER   " + LINE_B + b"\r\n")
        self.assert_clean()


class Stress(Nodes):
    NODES = 6
    ROUNDS = 12

    def test_many_nodes_keep_lines_at_random_moments(self):
        seed = int(os.environ.get("VELMAR_SEED", time.time_ns() % 1000000))
        rng = random.Random(seed)
        before = LONG + OTHERS * 5
        self.make_board(data=before, records=h.some_used(set(range(0, 200, 3))))
        names = [(b"NODE", b"CALLER%d" % n) for n in range(self.NODES)]
        nodes = [self.node(first.decode(), last.decode(), log=True) for first, last in names]
        last_kept = [None] * self.NODES
        faults = []
        runs = [0]
        lock = threading.Lock()

        def one_node(n, plan):
            for r, (mode, pauses) in enumerate(plan):
                line = b"Node %d kept this line in round %d" % (n, r)
                args = ["update"] if mode == "keep" else ["apply"]
                process = subprocess.Popen([h.binary()] + args, cwd=nodes[n].path, stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                if mode == "keep":
                    for answer, pause in zip((b"y\r", line + b"\r", b"k\r"), pauses):
                        time.sleep(pause)
                        process.stdin.write(answer)
                        process.stdin.flush()
                try:
                    out, _ = process.communicate(timeout=120)
                except subprocess.TimeoutExpired:
                    process.kill()
                    out, _ = process.communicate()
                with lock:
                    runs[0] += 1
                    where = "node %d round %d (%s)" % (n, r, mode)
                    if process.returncode != 0:
                        faults.append("%s: exit %s, %r" % (where, process.returncode, out[-300:]))
                        continue
                    expected = (b"'" + last_kept[n] + b"'\n") if last_kept[n] else b"Origin: DEFAULT\n"
                    if expected not in out:
                        faults.append("%s: lookup did not give %r: %r" % (where, expected, out[:200]))
                    if mode == "keep":
                        last_kept[n] = line
                    if b"Origin line changed in 67 folders" not in out:
                        faults.append("%s: folders not written: %r" % (where, out[-200:]))

        plans = [[(rng.choice(("keep", "keep", "apply")), [rng.uniform(0, 0.05) for _ in range(3)])
                  for _ in range(self.ROUNDS)] for _ in range(self.NODES)]
        threads = [threading.Thread(target=one_node, args=(n, plans[n])) for n in range(self.NODES)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

        lines = data_lines(self.shared.read("VELMAR.DAT"))
        kept = [l for l in lines if l.startswith(b"NODE ")]
        others = [l for l in lines if not l.startswith(b"NODE ")]
        lost_or_garbled = sum(1 for a, b in zip(others, data_lines(before)) if a != b)
        lost_or_garbled += abs(len(others) - len(data_lines(before)))
        for n, (first, last) in enumerate(names):
            mine = [l for l in kept if l.startswith(first + b" " + last + b"   ")]
            if last_kept[n] is None:
                self.assertEqual(mine, [])
            else:
                self.assertEqual(mine, [first + b" " + last + b"   " + last_kept[n]], "node %d" % n)
        print("\nstress (seed %d): %d nodes, %d runs, %d lines kept at the end, other lines lost or "
              "garbled: %d" % (seed, self.NODES, runs[0], len(kept), lost_or_garbled), file=sys.stderr)
        self.assertEqual(faults, [])
        self.assertEqual(lost_or_garbled, 0)
        # One whole log line a run, from every node.
        log = self.shared.read("VELMAR.LOG")
        self.assertTrue(log.endswith(b"\r\n"))
        entries = log[:-2].split(b"\r\n")
        self.assertEqual(len(entries), runs[0])
        shape = re.compile(rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| (update|apply) \| NODE CALLER\d \| "
                           rb"(line kept: Node \d kept this line in round \d+|own line|default line); "
                           rb"67 folders written \| exit 0$")
        for entry in entries:
            self.assertRegex(entry, shape)
        self.assertEqual(len(kept), sum(1 for k in last_kept if k))
        self.assertEqual(others, data_lines(before))
        self.assert_clean()
        # The last pass was one node's, whole.
        record = self.shared.record(0)
        line = record[67:67 + record[66]]
        self.assertIn(line, [k for k in last_kept if k] + [b"Greetings from the night owls"])
        self.assert_folders_hold(line)


class Lock(Nodes):
    """A lock that is there when the run starts. The run judges it by what
    it sees on its own clock: one that stays as it is for 30 s was left by a
    run that died, whatever its content or time stamp; one that another run
    keeps renewing is held."""

    def test_lock_of_a_run_that_died_is_taken_after_watching_it(self):
        # (content, time stamp from now): as the old program left one, a
        # mark dated ahead of every clock, a day old, now. Side by side.
        cases = [(b"", -31), (b"D3ADRUN1", 3600), (b"D3ADRUN2", -86400), (b"D3ADRUN3", 0)]
        outcomes = [None] * len(cases)

        def one(n, content, stamp):
            board = self.board(cfg=False, door=False, data=b"ANN ADAMS   Ann's own line\r\n")
            node = h.node_board(board.path, "ANN", "ADAMS")
            self.addCleanup(node.remove)
            board.write("VELMAR.LCK", content)
            then = time.time() + stamp
            os.utime(board.file("VELMAR.LCK"), (then, then))
            started = time.monotonic()
            with self.start(node, ["apply"]) as run:
                run.end_keys()
                result = run.finish(timeout=120)
            outcomes[n] = (board, result, time.monotonic() - started)

        threads = [threading.Thread(target=one, args=(n,) + case) for n, case in enumerate(cases)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for (content, stamp), (board, result, waited) in zip(cases, outcomes):
            with self.subTest(content=content, stamp=stamp):
                self.shared = board
                self.assertEqual(result.code, 0, result)
                self.assertIn(b"Origin: 0 'Ann's own line'\n", result.stdout)
                # Watched for 30 s of its clock, which counts whole seconds.
                self.assertGreaterEqual(waited, 29, result)
                self.assert_folders_hold(b"Ann's own line")
                self.assertEqual(h.left_behind(board.path), [])
        print("\ndead lock: taken after %s s" % ", ".join("%.1f" % o[2] for o in outcomes), file=sys.stderr)

    def test_lock_that_a_live_run_renews_ends_the_run_changing_nothing(self):
        before = b"ANN ADAMS   Ann's own line\r\n"
        self.make_board(data=before)
        node_a = self.node("ANN", "ADAMS")
        holder = h.LiveHolder(self.shared.file("VELMAR.LCK"))
        files = self.shared.listing()
        del files["VELMAR.LCK"]
        holder.start()
        try:
            started = time.monotonic()
            with self.start(node_a, ["apply"]) as run:
                run.end_keys()
                result = run.finish(timeout=120)
            waited = time.monotonic() - started
            lock = self.shared.read("VELMAR.LCK")
        finally:
            holder.stop()
        self.assertEqual(result.code, 10, result)
        # The path statement gives the board folder its backslash.
        lock_name = self.shared.path.encode() + b"\\VELMAR.LCK"
        self.assertTrue(result.stdout.endswith(
            b"The board's files stay locked by another run: " + lock_name + b"! Nothing is changed.\n"),
            result.stdout)
        # The holder's lock is its own still, and nothing else changed.
        self.assertTrue(lock.startswith(b"LIVE"), lock)
        after = self.shared.listing()
        del after["VELMAR.LCK"]
        self.assertEqual(after, files)
        # A lock that changes is never judged stale: the run gives up only
        # once 35 s of its clock (whole seconds) have passed.
        self.assertGreaterEqual(waited, 34)
        print("\nheld lock: renewed %d times, the run gave up after %.1f s" % (holder.renewals, waited),
              file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
