"""A board whose files are in lower case, as a DOS network redirector that
lowercases every name keeps them (messages.ra, velmar.dat): the host program
makes its lock, its work file, a new data file and a new log in that case,
so that a DOS node on the redirector, which can only make lower-case names,
takes the same lock; and it finds a lock of either case.
"""

import os
import signal
import time
import unittest

import harness as h

HOLD = 3.0  # seconds another run holds the lock


def board_in(case, spelling, data=None):
    """A board folder whose MESSAGES.RA (and with data, VELMAR.DAT) are
    spelled in spelling, "lower" or "upper"."""
    board = case.board(cfg=False, door=False, records=False)
    spell = str.lower if spelling == "lower" else str.upper
    board.write(spell("MESSAGES.RA"), h.messages(h.some_used({0, 5, 9})))
    if data is not None:
        board.write(spell("VELMAR.DAT"), data)
    return board


class LowerCaseBoard(h.BoardCase):

    def test_what_a_run_makes_is_in_the_case_of_the_boards_files(self):
        data = b"".join(b"CALLER %05d   The origin line of caller number %05d\r\n" % (i, i) for i in range(20000))
        cases = [("a new data file", None), ("a rewrite", data)]
        for label, content in cases:
            with self.subTest(label):
                board = board_in(self, "lower", content)
                node = h.node_board(board.path, "JOHN", "DOE", log=board.file("VELMAR.LOG"))
                self.addCleanup(node.remove)
                call = h.Call(node, b"A line kept on a lower-case board")
                # While it writes its work file (under the lock) the lock
                # and the work file are in lower case, and nothing is in
                # upper case beside them.
                seen = None
                if content is not None:
                    if h.stop_inside(call.pid, lambda p: bool(h.WORK_FILE.search(p))):
                        seen = sorted(os.listdir(board.path))
                        os.kill(call.pid, signal.SIGCONT)
                self.assertEqual(call.finish(), 0, call.stdout)
                if content is not None:
                    self.assertIsNotNone(seen, "the run was never stopped in its rewrite")
                    self.assertIn("velmar.lck", seen)
                    self.assertEqual([n for n in seen if n != n.lower()], [], seen)
                    self.assertTrue(any(h.WORK_FILE.search("/" + n) for n in seen), seen)
                self.assertEqual(sorted(os.listdir(board.path)), ["messages.ra", "velmar.dat", "velmar.log"])
                self.assertIn(b"JOHN DOE   A line kept on a lower-case board\r\n", board.read("velmar.dat"))

    def test_a_lock_of_either_case_is_waited_for(self):
        cases = [("lower", "VELMAR.LCK"), ("lower", "velmar.lck"), ("upper", "velmar.lck"),
                 ("upper", "VELMAR.LCK")]
        outcomes = {}

        def one(spelling, lock):
            board = board_in(self, spelling)
            node = h.node_board(board.path, "JOHN", "DOE")
            self.addCleanup(node.remove)
            path = board.file(lock)
            holder = h.LiveHolder(path, every=0.2)
            holder.start()
            call = h.Call(node, args=["apply"])
            held_until = time.monotonic() + HOLD
            while time.monotonic() < held_until and call.process.poll() is None:
                time.sleep(0.01)
            waiting = call.process.poll() is None
            holder.stop()
            os.remove(path)
            outcomes[(spelling, lock)] = (waiting, call.finish(), call.stdout, holder.renewals,
                                          sorted(os.listdir(board.path)))

        for spelling, lock in cases:
            one(spelling, lock)
        for (spelling, lock), (waiting, code, stdout, renewals, names) in outcomes.items():
            with self.subTest(board=spelling, lock=lock):
                self.assertTrue(waiting, "the run did not wait for %s: %r" % (lock, stdout))
                self.assertEqual(code, 0, stdout)
                self.assertGreater(renewals, 0)
                self.assertEqual(names, ["messages.ra" if spelling == "lower" else "MESSAGES.RA"])


if __name__ == "__main__":
    unittest.main()
