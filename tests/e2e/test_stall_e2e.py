"""A live holder of the board's lock that stalls for longer than a lock is
trusted (a process stopped, a session frozen, a slow network drive): the
other nodes take the lock over, and the stalled run, once it goes on, must
harm nothing and tell the truth.

A run is stopped (SIGSTOP) for 40 s at a moment found by watching its open
files: in its rewrite of a VELMAR.DAT of 30,000 lines (its work file open),
or in its folder pass (MESSAGES.RA open). Meanwhile other nodes keep lines;
then it goes on (SIGCONT) while another run (the test, renewing the lock)
holds the lock and two more callers wait for it: until that run gives the
lock back, the stalled run must leave that lock alone and write no board
file (but for one write that had passed its check when it was stopped). Then every other caller's line
is in VELMAR.DAT once, no file ever shrank (every caller is new, so
VELMAR.DAT only grows), every used folder holds one run's line whole, and
the stalled run's exit code is true: it lost the lock (exit 11 or 10, a
message that says so, its change not made) or it kept it (exit 0, its
change made).
"""

import os
import signal
import sys
import time
import unittest

import harness as h

BEFORE = b"".join(b"CALLER %05d   The origin line of caller number %05d\r\n" % (i, i) for i in range(30000))
USED = set(range(0, 200, 2))
STALL = 40  # seconds the run stays stopped
ATTEMPTS = 500  # runs tried until one is stopped at the moment asked for
DURING = 3  # callers who keep a line while the run is stopped
AFTER = 2  # and as it goes on
# What a run that lost its lock says last, after "Lock file <path>".
LOST_IN_REWRITE = b" is no longer this run's! This run's change is not made.\n"
LOST_IN_FOLDERS = b" is no longer this run's! This run writes no more folders.\n"


def other(n):
    return b"OTHER CALLER%d" % n, b"Other caller %d kept this line here" % n


class Stall(h.BoardCase):

    def stalled(self, args, inside):
        """A fresh board and a run of the stalled node's caller with args,
        stopped where inside(path of an open file, board folder) first holds:
        (board, node, call), after as many tries as that takes."""
        for attempt in range(ATTEMPTS):
            board = h.Board(cfg=False, door=False, records=h.some_used(USED), data=BEFORE)
            folder = os.path.realpath(board.path)
            node = h.node_board(board.path, "STALLED", "CALLER")
            line = b"The stalled caller keeps this line" if args == ["update"] else None
            call = h.Call(node, line, args=None if line else args)
            if h.stop_inside(call.pid, lambda path: inside(path, folder)):
                self.addCleanup(board.remove)
                self.addCleanup(node.remove)
                self.addCleanup(lambda: call.process.poll() is None and call.process.kill())
                self.attempts = attempt + 1
                return board, node, call
            call.finish()
            board.remove()
            node.remove()
        self.fail("no run was ever stopped at that moment in %d tries" % ATTEMPTS)

    def others_keep_lines(self, board, call, label):
        """While call stays stopped, DURING callers keep lines; then call
        goes on, AFTER more callers starting with it. Returns the other
        calls, all ended, and the shrinkings seen."""
        watch = h.SizeWatch([board.file("VELMAR.DAT"), board.file("MESSAGES.RA")])
        watch.start()
        stopped = time.monotonic()
        nodes = []
        for n in range(DURING + AFTER):
            first, last = other(n)[0].split(b" ")
            node = h.node_board(board.path, first.decode(), last.decode())
            self.addCleanup(node.remove)
            nodes.append(node)
        calls = [h.Call(nodes[n], other(n)[1]) for n in range(DURING)]
        for c in calls:
            c.finish()
        # The stall itself lasts STALL seconds, whatever the others do.
        while time.monotonic() < stopped + STALL:
            time.sleep(0.1)
        self.assertTrue(h.process_stopped(call.pid), "the stalled run was not stopped throughout")
        # It goes on while another run holds the lock (the test, renewing
        # it): it must leave the board's files and that lock alone.
        lock = board.file("VELMAR.LCK")
        try:
            holder = h.LiveHolder(lock, new=True)
        except FileExistsError:
            self.fail("a lock is left after the others ended: %r" % board.read("VELMAR.LCK"))
        holder.start()
        files = {name: board.read(name) for name in ("VELMAR.DAT", "MESSAGES.RA")}
        os.kill(call.pid, signal.SIGCONT)
        calls += [h.Call(nodes[n], other(n)[1]) for n in range(DURING, DURING + AFTER)]
        call.finish(timeout=60)
        # A write that had passed its check of the lock when the run was
        # stopped cannot be held back: at most that one goes through (a run
        # of used folders next to each other, here a single one, since every
        # other folder is unused). VELMAR.DAT stays as it was.
        changed = ["VELMAR.DAT"] if board.read("VELMAR.DAT") != files["VELMAR.DAT"] else []
        ra = board.read("MESSAGES.RA")
        records = [i for i in range(200) if ra[i * h.RECORD:(i + 1) * h.RECORD] !=
                   files["MESSAGES.RA"][i * h.RECORD:(i + 1) * h.RECORD]]
        if len(records) > 1:
            changed.append("MESSAGES.RA: %d folders" % len(records))
        lock_there = board.exists("VELMAR.LCK") and board.read("VELMAR.LCK").startswith(b"LIVE")
        holder.stop()
        if lock_there:
            os.remove(lock)
        for c in calls[DURING:]:
            c.finish()
        watch.stop()
        print("\n%s: stopped after %d tries for %d s; %d callers kept lines meanwhile, %d as it went on; "
              "stalled run exit %s, folders it wrote after going on %d; file sizes sampled %d times, shrunk %d "
              "times" % (label, self.attempts, STALL, DURING, AFTER, call.code, len(records), watch.samples,
                         len(watch.shrunk)), file=sys.stderr)
        self.assertEqual(changed, [], "the stalled run wrote while another run held the lock: %r" % call.stdout)
        self.assertTrue(lock_there, "the stalled run removed or wrote another run's lock: %r" % call.stdout)
        return calls, watch.shrunk

    def check(self, board, call, calls, shrunk, stalled_line):
        lines = h.data_lines(board.read("VELMAR.DAT"))
        faults = []
        for n, c in enumerate(calls):
            name, line = other(n)
            mine = [l for l in lines if l.startswith(name + b"   ")]
            if mine != [name + b"   " + line]:
                faults.append("other caller %d: its lines are %r (exit %s: %r)" % (n, mine, c.code, c.stdout[-200:]))
            elif c.code != 0 or b"Origin line changed" not in c.stdout:
                faults.append("other caller %d: exit %s, %r" % (n, c.code, c.stdout[-200:]))
        if stalled_line:
            stored = b"STALLED CALLER   " + stalled_line in lines
            wrong = h.untrue(call, stored)
            if wrong:
                faults.append("stalled run untrue: " + wrong)
        elif call.code not in (0, 10):
            faults.append("stalled run: exit %s, %r" % (call.code, call.stdout[-200:]))
        # The path statement gives the board folder its backslash.
        lost = b"Lock file " + board.path.encode() + b"\\VELMAR.LCK" + (LOST_IN_REWRITE if stalled_line else
                                                                       LOST_IN_FOLDERS)
        if call.code != 0 and not call.stdout.endswith(lost):
            faults.append("stalled run: exit %s without the message of a lost lock: %r"
                          % (call.code, call.stdout[-200:]))
        if call.code == 0 and b"Origin line changed" not in call.stdout:
            faults.append("stalled run: exit 0 without its change: %r" % call.stdout[-200:])
        others = [l for l in lines if l.startswith(b"CALLER ")]
        if others != h.data_lines(BEFORE):
            faults.append("the other lines: %d of %d there" % (len(others), len(h.data_lines(BEFORE))))
        if shrunk:
            faults.append("files shrank: %s" % shrunk[:5])
        ra = board.read("MESSAGES.RA")
        if len(ra) != 200 * h.RECORD:
            faults.append("MESSAGES.RA is %d bytes" % len(ra))
        origins = {board.record(i)[67:67 + board.record(i)[66]] for i in USED}
        written = {other(n)[1] for n, c in enumerate(calls) if c.code == 0}
        if call.code == 0:
            written.add(stalled_line or b"Greetings from the night owls")
        if len(origins) != 1 or not origins <= written:
            faults.append("the folders hold %r" % sorted(origins)[:4])
        left = h.left_behind(board.path)
        if left:
            faults.append("left in the board folder: %s" % left)
        self.assertEqual(faults, [])

    def test_holder_stopped_in_its_rewrite(self):
        board, _, call = self.stalled(["update"], lambda path, folder: bool(h.WORK_FILE.search(path)) and
                                      os.path.dirname(path) == folder)
        calls, shrunk = self.others_keep_lines(board, call, "stopped in its rewrite")
        self.check(board, call, calls, shrunk, b"The stalled caller keeps this line")

    def test_holder_stopped_in_its_folder_pass(self):
        board, _, call = self.stalled(["apply"], lambda path, folder: path == os.path.join(folder, "MESSAGES.RA"))
        calls, shrunk = self.others_keep_lines(board, call, "stopped in its folder pass")
        self.check(board, call, calls, shrunk, None)


if __name__ == "__main__":
    unittest.main()
