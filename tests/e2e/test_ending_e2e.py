#!/usr/bin/env python3
"""A run of the host program asked to end from outside: SIGTERM (the board
ends the door), SIGHUP (the terminal closed), or, in a local call, the
keyboard's terminal gone (the window closed). Each ends the run at its wait
for the caller's answer, at once: nothing stored, the lock given back, the
run's log line written, saying why; a signal then ends the program itself
(the log gives the code a shell would), the keyboard gone with exit code 11. Which of the two
ends came (this one, or the time limit of the question much later) the log
line tells, so no test needs a clock.
"""

import re
import signal
import unittest

import harness as h

DATA = b"FIRST LAST   The old line of the caller\r\n"


class AskedToEnd(h.BoardCase):
    def board_with_log(self, port):
        return self.board(cfg=h.cfg_text() + b"log VELMAR.LOG\r\n", door=h.door_text(port=port), data=DATA)

    def check(self, board, result, code, said, logged_code):
        self.assertEqual(result.code, code, result)
        self.assertTrue(result.stdout.endswith(said), result.stdout)
        log = board.read("VELMAR.LOG")
        self.assertRegex(log, rb"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| update \| FIRST LAST \| failed: "
                         + re.escape(said[:-1]) + rb" \| exit %d\r\n$" % logged_code)
        self.assertEqual(board.read("VELMAR.DAT"), DATA)
        self.assertEqual(h.left_behind(board.path), [])

    def test_termination_signals_in_the_dialogue(self):
        for number in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(number).name):
                board = self.board_with_log("COM2")
                with h.Run(board, ["update"]) as run:
                    run.wait_caller(b"change it? ")
                    run.wait_idle()
                    run.signal(number)
                    result = run.finish(timeout=60)
                # Ended by the signal, as the board that sent it expects; the
                # log says it as a shell would.
                self.check(board, result, -number, b"Run ended by signal %d!\n" % number, 128 + number)

    def test_local_keyboard_whose_terminal_is_gone(self):
        board = self.board_with_log("COM0")
        with h.Run(board, ["update"], keyboard="pty") as run:
            run.wait_screen(b"change it? ")
            run.wait_idle()
            run.keyboard_pty.close()
            result = run.finish(timeout=60)
        self.check(board, result, 11, b"The keyboard's terminal is gone!\n", 11)


if __name__ == "__main__":
    unittest.main()
