#!/usr/bin/env python3
"""VELMAR.COM under DOSBox with keys as telnet callers send them.

Every answer, and the whole origin line, goes through the nullmodem in one
TCP write with its Enter (CR, CR LF or CR NUL), cursor keys and Delete among
the keys: the door takes them all, in order, although the emulated UART hands
them over one byte at a time. The host program gets the same writes over a
pseudo-terminal and must send the caller the same bytes and leave the same
files. A long burst at the entry prompt is taken whole: sixty characters,
then a bell for every one more.

Usage: test_dos_keys.py --com build/dos/VELMAR.COM --host build/velmar [unittest options]
Exits with 77 (skipped) when dosbox is not installed.
"""

import os
import sys
import time
import unittest

import test_dos as dos

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402  (the host program's pseudo-terminal runner)

ESC = b"\x1b"
PROMPTS = (b"Would you like to change it? ", b"   :", b"(Q)uit: ")
# The three answers, each one write: yes with CR LF; the line with leading
# blanks (refused), a cursor key, a Delete and CR NUL; a cursor key before
# the K and CR LF again.
WRITES = (b"y\r\n", b"  Greetings from the" + ESC + b"[D attic\x7fc\r\x00", ESC + b"[Ak\r\n")
KEPT = b"Greetings from the attic"
# Control bytes at an answer (SO, SI, FF, BEL, Ctrl-Z: ignored); the Linux
# console's F1 and F5, and F1 with Shift and with Ctrl, at the entry (a bell
# each), two bytes above 127 there that make no UTF-8 character (a bell
# each); SO and the console's F2 at the last answer.
KEY_WRITES = (b"\x0e\x0fy\x0c\x07\x1a\r",
              b"Keys " + ESC + b"[[A" + ESC + b"[[Eand " + ESC + b"O2P" + ESC + b"O1;5Pbytes\x9b\xe9\r",
              b"\x0ek" + ESC + b"[[B\r")
KEY_KEPT = b"Keys and bytes"
LONG_BURST = 2000


def burst(self, connection, data):
    """A script step: data in one write, once the door has had the time to
    end the text it was sending (it throws away what waits while it sends)."""
    time.sleep(dos.SETTLE)
    connection.sendall(data)


dos.Caller.burst = burst


def bursts_script(writes=WRITES):
    script = []
    for prompt, keys in zip(PROMPTS, writes):
        script += [("expect", prompt), ("burst", keys)]
    return script + [("expect", b"folders\r\n")]


def long_burst_script():
    letters = bytes(b"abcdefghijklmnopqrstuvwxyz"[i % 26] for i in range(LONG_BURST))
    return [("expect", PROMPTS[0]), ("burst", b"y\r"), ("expect", PROMPTS[1]), ("burst", letters + b"\r"),
            ("expect", PROMPTS[2]), ("burst", b"q\r"), ("expect", b"folders\r\n")]


SCENARIOS = {
    "bursts": lambda: dos.run_dos(dos.board(), ["update"], bursts_script()),
    "long_burst": lambda: dos.run_dos(dos.board(), ["update"], long_burst_script()),
    "keys": lambda: dos.run_dos(dos.board(), ["update"], bursts_script(KEY_WRITES)),
}

_scenarios = dos.Scenarios(SCENARIOS)
setUpModule = _scenarios.start
tearDownModule = _scenarios.stop
scenario = _scenarios.get


def host_with_writes(writes=WRITES):
    """The host program on the same board, the caller on a pseudo-terminal
    getting the same writes. Returns its Result and its board files."""
    board = harness.Board(cfg=dos.CONFIG, door=False, records=False)
    try:
        for name, data in dos.board().items():
            board.write(name, data)
        with harness.Run(board, ["update"]) as run:
            pos = 0
            for prompt, keys in zip(PROMPTS, writes):
                pos = run.wait_caller(prompt, after=pos)
                run.wait_idle()
                run.type_caller(keys)
            result = run.finish()
        folder = board.file("BOARD")
        files = {name: board.read(os.path.join("BOARD", name)) for name in os.listdir(folder)}
        return result, files
    finally:
        board.remove()


class Bursts(unittest.TestCase):
    def test_answers_and_line_each_in_one_write(self):
        run = scenario("bursts")
        self.assertEqual(run.exit_codes, [b"0\r\n"])
        self.assertEqual(run.received, (
            b"\r\n\r\nVelmar Version 1.0. \r\n"
            b"\r\n\r\nYour origin line is:\r\n   'Old origin of John Doe'\r\n\r\nWould you like to change it? "
            b"y\r\n"
            b"\r\n\r\nEnter new origin line:\r\nMust be from 10 to 60 characters in length:\r\n   :"
            b"\a\aGreetings from the\a attic\b \bc\r\n"
            b"\r\n\r\nI have 'Greetings from the attic'\r\n"
            b"\r\n\r\nShould I (K)eep, (T)ry again, (Q)uit: k\r\n" + dos.SETTING_ORIGINS))
        self.assertNotIn(ESC, run.screens[0])
        self.assertEqual(run.file("VELMAR.DAT"), dos.DATA.replace(b"Old origin of John Doe", KEPT))
        self.assertEqual(run.file("MESSAGES.RA")[:128], dos.written(0, KEPT))

    def test_host_program_takes_the_same_writes_alike(self):
        run = scenario("bursts")
        host, files = host_with_writes()
        self.assertEqual(host.code, 0, host)
        self.assertEqual(host.caller, run.received)
        for name in ("VELMAR.DAT", "MESSAGES.RA"):
            self.assertEqual(files[name], run.file(name), name)

    def test_control_bytes_function_keys_and_high_bytes(self):
        run = scenario("keys")
        self.assertEqual(run.exit_codes, [b"0\r\n"])
        self.assertIn(b"change it? y\r\n", run.received)
        self.assertIn(b"   :Keys \a\aand \a\abytes\a\a\r\n", run.received)
        self.assertIn(b"(Q)uit: k\r\n", run.received)
        self.assertEqual(run.file("VELMAR.DAT"), dos.DATA.replace(b"Old origin of John Doe", KEY_KEPT))
        host, files = host_with_writes(KEY_WRITES)
        self.assertEqual(host.code, 0, host)
        self.assertEqual(host.caller, run.received)
        for name in ("VELMAR.DAT", "MESSAGES.RA"):
            self.assertEqual(files[name], run.file(name), name)

    def test_long_burst_is_taken_whole(self):
        run = scenario("long_burst")
        self.assertEqual(run.exit_codes, [b"0\r\n"])
        letters = bytes(b"abcdefghijklmnopqrstuvwxyz"[i % 26] for i in range(60))
        self.assertIn(b"   :" + letters + b"\a" * (LONG_BURST - 60) + b"\r\n", run.received)
        self.assertEqual(run.file("VELMAR.DAT"), dos.DATA)


if __name__ == "__main__":
    dos.main()
