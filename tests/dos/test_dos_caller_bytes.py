#!/usr/bin/env python3
"""VELMAR.COM under DOSBox, and the host program over a pseudo-terminal, with
bytes that are no text: a stored line that holds a terminal's controls goes
to the caller and the screen masked (the folders keep it as stored); telnet's
commands that a gateway passes raw through the nullmodem are no keys; a
multi-byte (UTF-8) character rings the bell once. Both programs send the
caller the same bytes and leave the same files.

Usage: test_dos_caller_bytes.py --com build/dos/VELMAR.COM --host build/velmar [unittest options]
Exits with 77 (skipped) when dosbox is not installed.
"""

import os
import sys
import unittest

import test_dos as dos
import test_dos_keys as keys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402  (the host program's pseudo-terminal runner)

ESC = b"\x1b"
# A title, a cleared screen, blinking red, an 8-bit CSI, Shift Out: what a
# stored line (edited in by hand, or planted) may hold.
CONTROLS = b"\x1b]0;pwned-title\x07\x1b[2J\x1b[5;31mRed line\x9b1m\x0e"
MASKED = b"?]0;pwned-title??[2J?[5;31mRed line?1m?"
ESCAPE_DATA = dos.DATA.replace(b"Old origin of John Doe", CONTROLS)

# NAWS 80x24 and TTYPE IS XTERM in the middle of the line, WILL NAWS and DO
# ECHO between letters, an o with umlaut in UTF-8, IAC IAC (the byte 255).
IAC = b"\xff"
TELNET_LINE = (b"Hello " + IAC + b"\xfa\x1f\x00\x50\x00\x18" + IAC + b"\xf0" + IAC + b"\xfa\x18\x00XTERM" + IAC
               + b"\xf0w\xc3\xb6r" + IAC + b"\xfb\x1fld" + IAC + b"\xfd\x01!" + IAC + IAC + b"\r")
TELNET_WRITES = (b"y" + IAC + b"\xf1\r", TELNET_LINE, IAC + b"\xfe\x01k\r")
TELNET_KEPT = b"Hello wrld!"
TELNET_ECHO = b"   :Hello w\arld!\a\r\n"


def escape_script():
    return [("expect", keys.PROMPTS[0]), ("burst", b"n\r"), ("expect", b"folders\r\n")]


SCENARIOS = {
    "escape": lambda: dos.run_dos(dos.board(VELMAR_DAT=ESCAPE_DATA), ["update"], escape_script()),
    "telnet": lambda: dos.run_dos(dos.board(), ["update"], keys.bursts_script(TELNET_WRITES)),
}

_scenarios = dos.Scenarios(SCENARIOS)
setUpModule = _scenarios.start
tearDownModule = _scenarios.stop
scenario = _scenarios.get


def host_run(files, writes):
    """The host program on the board of files, the caller on a
    pseudo-terminal sending each write at its prompt. Returns its Result
    and its board files."""
    board = harness.Board(cfg=dos.CONFIG, door=False, records=False)
    try:
        for name, data in files.items():
            board.write(name, data)
        with harness.Run(board, ["update"]) as run:
            pos = 0
            for prompt, data in zip(keys.PROMPTS, writes):
                pos = run.wait_caller(prompt, after=pos)
                run.wait_idle()
                run.type_caller(data)
            result = run.finish()
        folder = board.file("BOARD")
        return result, {name: board.read(os.path.join("BOARD", name)) for name in os.listdir(folder)}
    finally:
        board.remove()


class StoredControls(unittest.TestCase):
    # Before: the caller and the screen got the line raw; DOS's screen
    # (ANSI.SYS) cleared and turned blinking red.
    def test_shown_masked_kept_in_the_folders(self):
        run = scenario("escape")
        self.assertEqual(run.exit_codes, [b"0\r\n"])
        self.assertIn(b"Your origin line is:\r\n   '" + MASKED + b"'\r\n", run.received)
        self.assertIn(b"Your origin line is:\r\n   '" + MASKED + b"'\r\n", run.screens[0])
        for side in (run.received, run.screens[0]):
            self.assertNotIn(ESC, side)
            self.assertNotIn(b"\x9b", side)
        self.assertEqual(run.file("VELMAR.DAT"), ESCAPE_DATA)
        self.assertEqual(run.file("MESSAGES.RA")[:128], dos.written(0, CONTROLS))
        host, files = host_run(dos.board(VELMAR_DAT=ESCAPE_DATA), (b"n\r",))
        self.assertEqual(host.code, 0, host)
        self.assertEqual(host.caller, run.received)
        self.assertNotIn(ESC, host.stdout)
        self.assertIn(b"   '" + MASKED + b"'\n", host.stdout)
        self.assertEqual(files["MESSAGES.RA"], run.file("MESSAGES.RA"))


class TelnetAndCharacters(unittest.TestCase):
    # Before: the line was stored as "Hello P\x18XTERMw..." with a bell for
    # each byte of the o.
    def test_commands_are_no_keys_and_a_character_one_bell(self):
        run = scenario("telnet")
        self.assertEqual(run.exit_codes, [b"0\r\n"])
        self.assertIn(b"change it? y\r\n", run.received)
        self.assertIn(TELNET_ECHO, run.received)
        self.assertIn(b"I have '" + TELNET_KEPT + b"'", run.received)
        self.assertIn(b"(Q)uit: k\r\n", run.received)
        self.assertEqual(run.file("VELMAR.DAT"), dos.DATA.replace(b"Old origin of John Doe", TELNET_KEPT))
        host, files = host_run(dos.board(), TELNET_WRITES)
        self.assertEqual(host.code, 0, host)
        self.assertEqual(host.caller, run.received)
        for name in ("VELMAR.DAT", "MESSAGES.RA"):
            self.assertEqual(files[name], run.file(name), name)


if __name__ == "__main__":
    dos.main()
