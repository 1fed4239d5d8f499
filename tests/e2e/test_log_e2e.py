#!/usr/bin/env python3
"""The run log of the host program on a real disk: a log line goes in whole,
in one write, or not at all (a file size limit as a full disk); what a
caller or a door file brings never adds a field to it; and a caller who
hangs up at a question is logged as a line gone, not as a silent caller.
"""

import os
import resource
import select
import shutil
import signal
import subprocess
import tempfile
import time
import tty
import unittest

import harness as h
from test_durability_e2e import CALL, FD_ARG, WRITES, strace_refusal

LOG = "VELMAR.LOG"
# An earlier run's line; the log holds more of these than MESSAGES.RA has
# bytes, so that a file size limit just above the log leaves the folder
# writes be.
EARLIER = b"2026-12-21 23:59:59 | default | A B | default line; 200 folders written | exit 0\r\n"
EARLIER_LINES = EARLIER * (200 * h.RECORD // len(EARLIER) + 1)


def log_board(case, door=None):
    return case.board(cfg=h.cfg_text() + b"log " + LOG.encode() + b"\r\n", door=door)


def fields(line):
    """The fields of a log line, without its date and time."""
    return line.split(b" | ")[1:]


def limit_file_size(limit):
    def preexec():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)

    return preexec


class FullDisk(h.BoardCase):
    def test_line_that_does_not_fit_is_taken_back(self):
        # Room for none, for a few and for all but the last byte of the line.
        board = log_board(self)
        for room in (0, 7, 80):
            with self.subTest(room=room):
                board.write(LOG, EARLIER_LINES)
                result = h.run(board, ["default"], preexec_fn=limit_file_size(len(EARLIER_LINES) + room))
                self.assertEqual(result.code, 0, result)
                self.assertTrue(result.stdout.endswith(b"I can't write log file: VELMAR.LOG!\nLinux says: File too large\n"),
                                result.stdout)
                self.assertEqual(board.read(LOG), EARLIER_LINES)
        # The next run's line is a line of its own.
        result = h.run(board, ["default"])
        self.assertEqual(result.code, 0, result)
        log = board.read(LOG)
        self.assertTrue(log.startswith(EARLIER_LINES))
        new = log[len(EARLIER_LINES):]
        self.assertEqual(new.count(b"\r\n"), 1, new)
        self.assertTrue(new.endswith(b" | default | FIRST LAST | default line; 200 folders written | exit 0\r\n"), new)


class OneWrite(h.BoardCase):
    @classmethod
    def setUpClass(cls):
        refusal = strace_refusal()
        if refusal:
            raise unittest.SkipTest(refusal)

    def test_line_goes_in_one_write(self):
        # Another node's line could come between two writes of one line.
        board = log_board(self)
        trace = os.path.join(tempfile.mkdtemp(prefix="velmar-strace-"), "trace")
        self.addCleanup(shutil.rmtree, os.path.dirname(trace), True)
        env = {k: v for k, v in os.environ.items() if not k.startswith("VELMAR_")}
        process = subprocess.run(["strace", "-qq", "-y", "-s", "0", "-e", "trace=%desc", "-o", trace,
                                  h.binary(), "apply"],
                                 cwd=board.path, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(process.returncode, 0, process.stderr)
        writes = []
        with open(trace) as f:
            for text in f:
                call = CALL.match(text)
                if not call or call.group(1) not in WRITES:
                    continue
                fd = FD_ARG.match(call.group(2))
                if fd and fd.group(2) and os.path.basename(fd.group(2)) == LOG:
                    writes.append(int(call.group(3)))
        line = board.read(LOG)
        self.assertEqual(writes, [len(line)], line)


class Fields(h.BoardCase):
    def test_forged_fields_stay_in_their_field(self):
        board = log_board(self)
        forged = b"nice | update | SYSOP | update refused"
        with h.Run(board, ["update"]) as run:
            pos = 0
            for prompt, keys in ((b"create one? ", b"Y\r"), (b"   :", forged + b"\r"), (b"(Q)uit: ", b"K\r")):
                pos = run.wait_caller(prompt, after=pos)
                run.answer_caller(keys)
            result = run.finish()
        self.assertEqual(result.code, 0, result)
        self.assertEqual(board.read("VELMAR.DAT"), b"FIRST LAST   " + forged + b"\r\n")
        line = board.read(LOG)
        self.assertEqual(fields(line), [b"update", b"FIRST LAST",
                                         b"line kept: nice / update / SYSOP / update refused; 200 folders written",
                                         b"exit 0\r\n"])

    def test_name_from_the_door_file_neither_steers_nor_splits(self):
        board = log_board(self, door=h.door_text(first="JO\x1b[2J|HN", last="\x9b" "0mSMITH\x0e"))
        result = h.run(board, ["apply"])
        self.assertEqual(result.code, 0, result)
        self.assertTrue(result.stdout.startswith(b"User: 'JO?[2J|HN ?0mSMITH?'\n"), result.stdout)
        self.assertEqual(fields(board.read(LOG))[:2], [b"apply", b"JO?[2J/HN ?0mSMITH?"])


class DeadLine(h.BoardCase):
    def test_caller_who_hangs_up_at_a_question(self):
        # Nothing more can reach the caller: the screen says so once, and
        # the log tells it from a caller who says nothing. The test holds
        # the caller's side alone, so that closing it hangs the line up.
        board = log_board(self)
        master, slave = os.openpty()
        tty.setraw(slave)
        env = {k: v for k, v in os.environ.items() if not k.startswith("VELMAR_")}
        env["VELMAR_COM2"] = os.ttyname(slave)
        process = subprocess.Popen([h.binary(), "update"], cwd=board.path, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            caller = b""
            deadline = time.monotonic() + h.TIMEOUT
            while not caller.endswith(b"create one? "):
                left = deadline - time.monotonic()
                self.assertGreater(left, 0, caller)
                if select.select([master], [], [], left)[0]:
                    caller += os.read(master, 4096)
        finally:
            os.close(slave)
            os.close(master)
        screen, _ = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 11, screen)
        self.assertEqual(screen.count(b"The caller's line is gone (COM2).\n"), 1, screen)
        self.assertTrue(screen.endswith(b"\n!!! Keyboard Timed out !!!\n"), screen)
        self.assertEqual(fields(board.read(LOG)), [b"update", b"FIRST LAST", b"line gone", b"exit 11\r\n"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
